#include "host/run.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "host/console_text.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/outputs.h"
#include "machine/machine.h"
#include "program/driver/driver.h"

namespace host {

namespace {

// Exit code for a failure of the host itself, which no input should cause.
constexpr int internalFailure = 70;

struct TerminalConsole {
    ConsoleEncoding encoding;
    ConsoleText text;
    std::string converted;
    FrontEnd* frontEnd = nullptr;  // may show or hold the text itself

    void put(const char* bytes, std::size_t count) {
        if (frontEnd && frontEnd->console(std::string_view(bytes, count))) return;
        std::fwrite(bytes, 1, count, stdout);
    }
};

void writeToTerminal(const char* bytes, std::size_t count, void* context) {
    auto& terminal = *static_cast<TerminalConsole*>(context);
    if (terminal.encoding == ConsoleEncoding::sjis) {
        terminal.put(bytes, count);
        return;
    }
    terminal.converted.clear();
    terminal.text.convert(bytes, count, terminal.converted);
    terminal.put(terminal.converted.data(), terminal.converted.size());
}

class CurrentMachine {
   public:
    explicit CurrentMachine(machine::Machine& m) { machine::setCurrent(&m); }
    ~CurrentMachine() { machine::setCurrent(nullptr); }
    CurrentMachine(const CurrentMachine&) = delete;
    CurrentMachine& operator=(const CurrentMachine&) = delete;
};

// Runs the viewer to its end; the machine takes back every file and far block
// it handed out, however the program ended.
int runViewer(Program program, machine::Machine& m, const std::vector<std::string>& viewerWords,
              std::string& errors) {
    std::vector<const char*> argv;
    argv.push_back("MOSAIKA");
    for (const std::string& w : viewerWords) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int code = 0;
    {
        CurrentMachine running(m);
        try {
            program(static_cast<int>(argv.size()) - 1, argv.data());
        } catch (const machine::ProcessEnd& end) {
            code = end.exitCode;
        } catch (const std::bad_alloc&) {
            errors += "mosaika: the host ran out of memory\n";
            code = internalFailure;
        } catch (const std::exception& e) {
            errors += std::string("mosaika: internal failure: ") + e.what() + "\n";
            code = internalFailure;
        } catch (...) {
            errors += "mosaika: internal failure\n";
            code = internalFailure;
        }
    }
    m.releaseProcessResources();
    errors += m.takeHostMessages();
    return code;
}

}  // namespace

int runMain(int argc, char** argv) {
    // A reader that goes away (mosaika ... | head) ends the output, not the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl+C at the host's terminal reaches the program as the DOS break.
    machine::installHostInterruptHandler();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        std::fprintf(stderr, "mosaika: %s\n", line.error.c_str());
        return 2;
    }
    if (line.options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    machine::Machine m(line.options.machine);
    TerminalConsole terminal{line.options.console, {}, {}};
    m.keepConsoleOutput = false;
    m.consoleSink = writeToTerminal;
    m.consoleSinkContext = &terminal;
    RunOutputs outputs(m, line.options.outputs, false);
    std::string errors;
    if (!outputs.start(errors)) {
        std::fprintf(stderr, "mosaika: %s\n", errors.c_str());
        return 2;
    }
    std::unique_ptr<FrontEnd> frontEnd = openFrontEnd(line.options, errors);
    if (!frontEnd && !errors.empty()) {
        std::fprintf(stderr, "mosaika: %s\n", errors.c_str());
        return 2;
    }
    terminal.frontEnd = frontEnd.get();
    int code = 0;
    {
        // A person at the front end sets the pace; a key script never waits.
        std::unique_ptr<LiveDisplay> live;
        if (frontEnd) live = std::make_unique<LiveDisplay>(m, *frontEnd, true);
        code = runViewer(mosaikaMain, m, line.viewerWords, errors);
    }
    outputs.finish(errors);
    if (terminal.encoding == ConsoleEncoding::utf8) {
        std::string tail;
        terminal.text.finish(tail);
        terminal.put(tail.data(), tail.size());
    }
    std::fflush(stdout);
    if (frontEnd) frontEnd->close();
    if (!errors.empty()) std::fputs(errors.c_str(), stderr);
    return code;
}

namespace {

InProcessResult runHere(Program program, const std::vector<std::string>& words,
                        const std::string& currentDirectory, FrontEnd* frontEnd, bool paced,
                        const std::function<void(machine::Machine&)>& watching = {}) {
    InProcessResult result;
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        result.errors = "mosaika: " + line.error + "\n";
        result.exitCode = 2;
        return result;
    }
    if (line.options.help) {
        result.output = helpText();
        result.exitCode = 0;
        return result;
    }
    if (!currentDirectory.empty()) line.options.machine.currentDirectory = currentDirectory;
    machine::Machine m(line.options.machine);
    RunOutputs outputs(m, line.options.outputs, true);
    std::string startError;
    if (!outputs.start(startError)) {
        result.errors = "mosaika: " + startError + "\n";
        result.exitCode = 2;
        return result;
    }
    {
        std::unique_ptr<LiveDisplay> live;
        if (frontEnd) live = std::make_unique<LiveDisplay>(m, *frontEnd, paced);
        if (watching) watching(m);
        result.exitCode = runViewer(program, m, line.viewerWords, result.errors);
    }
    outputs.finish(result.errors);
    result.console = m.consoleOutput;
    result.consoleUtf8 = consoleToUtf8(result.console);
    std::span<const uint8_t> memory = m.hardware.videoMemory();
    result.videoMemory.assign(memory.begin(), memory.end());
    result.monitor = m.hardware.renderMonitor();
    result.lastSnapshot = outputs.lastSnapshot();
    result.snapshots = outputs.snapshotCount();
    result.editingKeysAtDefaults = m.hardware.keys().allDefaults();
    return result;
}

}  // namespace

InProcessResult runProgramInProcess(Program program, const std::vector<std::string>& words,
                                    const std::string& currentDirectory) {
    return runHere(program, words, currentDirectory, nullptr, false);
}

InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced) {
    return runHere(mosaikaMain, words, currentDirectory, &frontEnd, paced);
}

InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced,
                                    const std::function<void(machine::Machine&)>& watching) {
    return runHere(mosaikaMain, words, currentDirectory, &frontEnd, paced, watching);
}

InProcessResult runInProcess(const std::vector<std::string>& words, const std::string& currentDirectory) {
    return runProgramInProcess(mosaikaMain, words, currentDirectory);
}

InProcessResult runInProcess(const std::vector<std::string>& words) { return runInProcess(words, {}); }

}  // namespace host
