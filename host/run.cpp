#include "host/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "host/console_text.h"
#include "host/explain.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/outputs.h"
#include "machine/machine.h"
#include "program/base/console.h"
#include "program/driver/driver.h"

namespace host {

// ---- the host's signals ----

namespace {

// SIGINT and SIGTERM are the DOS break, however many come and whenever: the
// flag is all the handler touches, so a second one while the first waits
// changes nothing, and one that comes before the program has its own handler
// ends the program at its first call with exit code 2.
// A byte in this pipe wakes whoever waits in poll() for a person (a front end).
int wakePipe[2] = {-1, -1};
// Set while a front end opens: a library call there may wait without end (a
// window manager that never maps the window), and nothing of the run needs
// undoing yet, so the break ends the process at once.
volatile std::sig_atomic_t breakEndsRun = 0;

void onHostSignal(int) {
    if (breakEndsRun) {
        const char head[] = "mosaika: ", tail[] = " (exit 2)\n";
        (void)!::write(2, head, sizeof head - 1);
        (void)!::write(2, interruptedText, sizeof interruptedText - 1);
        (void)!::write(2, tail, sizeof tail - 1);
        ::_exit(2);
    }
    machine::hostInterruptPending = 1;
    if (wakePipe[1] >= 0) {
        const int e = errno;
        const char byte = 1;
        // A full pipe already holds a wake-up.
        (void)!::write(wakePipe[1], &byte, 1);
        errno = e;
    }
}

constexpr int breakSignals[] = {SIGINT, SIGTERM};

// Signals a test asks to be raised at a named point of the run
// (MOSAIKA_TEST_RAISE=POINT:SIGNAL*N,...), so bursts come at exact moments.
struct TestRaise {
    std::string point;
    int signal = 0;
    int count = 0;
    bool done = false;
};
std::vector<TestRaise> testRaises;

int signalNamed(std::string_view name) {
    if (name.substr(0, 3) == "SIG") name.remove_prefix(3);
    if (name == "INT") return SIGINT;
    if (name == "TERM") return SIGTERM;
    if (name == "HUP") return SIGHUP;
    if (name == "QUIT") return SIGQUIT;
    if (name == "PIPE") return SIGPIPE;
    return 0;
}

void readTestRaises() {
    static bool read = false;
    if (std::exchange(read, true)) return;
    const char* spec = std::getenv("MOSAIKA_TEST_RAISE");
    if (!spec) return;
    std::string_view rest = spec;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        std::size_t colon = item.find(':'), star = item.find('*');
        if (colon == std::string_view::npos) continue;
        TestRaise raise;
        raise.point = std::string(item.substr(0, colon));
        raise.signal =
            signalNamed(item.substr(colon + 1, star == std::string_view::npos ? star : star - colon - 1));
        raise.count =
            star == std::string_view::npos ? 1 : std::atoi(std::string(item.substr(star + 1)).c_str());
        if (raise.signal != 0 && raise.count > 0) testRaises.push_back(raise);
    }
}

}  // namespace

void installHostSignalHandlers() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onHostSignal;
    sigemptyset(&action.sa_mask);
    for (int s : breakSignals) sigaddset(&action.sa_mask, s);
    // Writes to standard output and the files go on after the handler.
    action.sa_flags = SA_RESTART;
    for (int s : breakSignals) {
        struct sigaction now {};
        ::sigaction(s, nullptr, &now);
        if (now.sa_handler != onHostSignal) ::sigaction(s, &action, nullptr);
    }
    // A reader that goes away (mosaika ... | head) is seen at the write, not felt as a signal.
    ::signal(SIGPIPE, SIG_IGN);
}

void installHostSignals() {
    installHostSignalHandlers();
    readTestRaises();
    testSignalPoint("start");
}

void keepHostSignals() { installHostSignalHandlers(); }

BreakEndsRun::BreakEndsRun() {
    // What is written so far must not wait in a buffer that _exit drops.
    std::fflush(stdout);
    std::fflush(stderr);
    breakEndsRun = 1;
}

BreakEndsRun::~BreakEndsRun() { breakEndsRun = 0; }

int hostSignalWakeFd() { return wakePipe[0]; }

bool testSignalsWanted() { return !testRaises.empty(); }

void testSignalPoint(std::string_view point) {
    for (TestRaise& r : testRaises) {
        if (r.done || r.point != point) continue;
        r.done = true;
        for (int k = 0; k < r.count; ++k) ::raise(r.signal);
    }
}

namespace {

// Exit code for a failure of the host itself, which no input should cause.
constexpr int internalFailure = 70;

// The end of one run's console output, enough for its last message.
struct ConsoleTail {
    static constexpr std::size_t kept = 2048;
    std::string bytes;
    void add(const char* data, std::size_t count) {
        bytes.append(data, count);
        if (bytes.size() > 4 * kept) bytes.erase(0, bytes.size() - kept);
    }
};

// The English lines of the notes the program writes, in order.
struct NoteLines {
    std::string lines;
    void written(const char* bytes, std::size_t count) {
        lines += noteLine(std::string_view(bytes, count), fileNameInUse());
    }
    static void sink(const char* bytes, std::size_t count, void* context) {
        static_cast<NoteLines*>(context)->written(bytes, count);
    }
};

struct TerminalConsole {
    ConsoleEncoding encoding;
    NoteLines notes;
    ConsoleText text;
    std::string converted;
    FrontEnd* frontEnd = nullptr;  // may show or hold the text itself
    ConsoleTail tail;
    // Standard output could not be written: a closed pipe, or errno of another failure.
    bool closedPipe = false;
    int writeError = 0;

    void put(const char* bytes, std::size_t count) {
        if (frontEnd && frontEnd->console(std::string_view(bytes, count))) return;
        if (closedPipe || writeError) return;
        if (std::fwrite(bytes, 1, count, stdout) != count) failed(errno);
    }
    void failed(int error) {
        if (closedPipe || writeError) return;
        if (error == EPIPE)
            closedPipe = true;
        else
            writeError = error ? error : EIO;
        // Nobody reads the rest: the run ends as a break ends it.
        machine::hostInterruptPending = 1;
    }
    bool outputFailed() const { return closedPipe || writeError; }
};

void writeToTerminal(const char* bytes, std::size_t count, void* context) {
    auto& terminal = *static_cast<TerminalConsole*>(context);
    terminal.tail.add(bytes, count);
    terminal.notes.written(bytes, count);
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
            errors += "mosaika: internal failure: " + escapeForMessage(e.what()) + "\n";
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

bool isOptionWord(const std::string& w) { return !w.empty() && (w[0] == '-' || w[0] == '/'); }

// The viewer's words for each run: with two file names or more, one run per
// name, in order, each with every option (as typed at the prompt in turn).
// One name, none, or a request for the usage: a single run as given.
std::vector<std::vector<std::string>> runsOf(const std::vector<std::string>& words) {
    std::size_t names = 0;
    bool usage = false;
    for (const std::string& w : words) {
        if (!isOptionWord(w)) ++names;
        if (w == "-?" || w == "/?") usage = true;
    }
    if (names < 2 || usage) return {words};
    std::vector<std::vector<std::string>> runs;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (isOptionWord(words[k])) continue;
        std::vector<std::string> run;
        for (std::size_t j = 0; j < words.size(); ++j)
            if (j == k || isOptionWord(words[j])) run.push_back(words[j]);
        runs.push_back(std::move(run));
    }
    return runs;
}

// What the command's runs see of the host around them.
struct CommandHost {
    // This run's console output (CP932), or its end.
    std::function<std::string_view()> console;
    std::function<void()> newRun;
    // The English lines of the program's notes so far (viewer runs only).
    std::string* notes = nullptr;
    // Standard output failed: nobody reads, or it cannot be written.
    std::function<bool()> outputClosed;
    std::function<bool()> outputFailed;
    // The host's messages so far are handed on (printed, or kept).
    std::function<void(std::string&)> report;
};

// Every run of the command on one machine. The exit code: that of the last
// run that failed, or 0; a break ends the list with 2, ESC at a key wait ends
// it, and an output that cannot be written ends it with 74.
int runCommand(Program program, machine::Machine& m, RunOutputs& outputs,
               const std::vector<std::string>& words, bool severalNames, const CommandHost& host,
               std::string& errors) {
    const std::vector<std::vector<std::string>> runs =
        severalNames ? runsOf(words) : std::vector<std::vector<std::string>>{words};
    // A run that a failed output stopped: its break is the host's, not the person's.
    bool outputsStopped = false;
    outputs.onFailure = [&outputsStopped] {
        outputsStopped = true;
        machine::hostInterruptPending = 1;
    };
    // Words that look like host paths but name nothing: said once, unless a run refused them already.
    std::vector<std::string> unmapped;
    if (program == mosaikaMain)
        for (const std::string& w : words)
            if (looksLikeHostPath(w)) unmapped.push_back(w);
    auto noteUnmapped = [&] {
        for (const std::string& w : unmapped) errors += unmappedPathNote(w);
        unmapped.clear();
        host.report(errors);
    };
    int result = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (k > 0) {
            outputs.beginRun();
            testSignalPoint("next-run");
        }
        host.newRun();
        std::string endOfRun;
        const int code = runViewer(program, m, runs[k], endOfRun);
        const bool viewer = program == mosaikaMain;
        std::vector<MessageValue> values;
        const std::string_view console = host.console();
        const bool isBreak = code == 2 && !findStopMessage(console, code, values);
        const bool hostFailed = outputsStopped || outputs.failed() || host.outputFailed();
        // The notes came during the run, the machine's own lines at its end.
        if (viewer && host.notes) errors += std::exchange(*host.notes, {});
        errors += endOfRun;
        // The break that the host itself asked for is no stop of the program's.
        if ((hostFailed || host.outputClosed()) && (code == 0 || isBreak)) {
            machine::hostInterruptPending = 0;
            host.report(errors);
            return hostFailed ? outputFailure : result;
        }
        if (viewer) {
            StopFacts facts;
            facts.exitCode = code;
            facts.console = console;
            facts.fileName = fileNameInUse();
            if (facts.fileName.empty() && runs.size() > 1) {
                for (const std::string& w : runs[k])
                    if (!isOptionWord(w)) facts.fileName = w;
            }
            if (!facts.fileName.empty()) facts.hostPath = m.dos.hostPath(facts.fileName);
            std::vector<MessageValue> refused;
            const StopMessage* stop = findStopMessage(console, code, refused);
            // The run's own line names a refused word; the note would only repeat it.
            if (stop && std::string_view(stop->english) == "{word1}" && !refused.empty())
                std::erase(unmapped, refused[0].text);
            errors += stopLine(facts);
        }
        host.report(errors);
        if (code != 0) result = code;
        if (isBreak || hostFailed || host.outputClosed()) {
            noteUnmapped();
            return code;
        }
        if (viewer && code == 0 && lastKey == 27) break;
    }
    noteUnmapped();
    return result;
}

// When auto finds no front end, the run shows nothing: say why, and how to see the picture.
std::string nothingShown(const HostSurroundings& host) {
    const char* why = !host.windowBuiltIn  ? "this mosaika was built without SDL2"
                      : !host.displayThere ? "no display is named (DISPLAY, WAYLAND_DISPLAY)"
                                           : "the display did not answer";
    return std::string("mosaika: nothing is shown: ") + why +
           ", and standard output is not a terminal; for a picture give --snapshot=FILE.png, or "
           "--display=terminal from a terminal\n";
}

bool hasFileName(const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (!isOptionWord(w)) return true;
    return false;
}

// Every host message reaches standard error through here: nothing in one can drive the terminal.
void printHostLines(const std::string& lines) {
    if (lines.empty()) return;
    const std::string safe = escapeLines(lines);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
    std::fflush(stderr);
}

// Host text on standard output (--help, --version): written, or exit code 74.
int printHostText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        if (error == EPIPE) return 0;
        printHostLines("mosaika: cannot write standard output: " + std::string(std::strerror(error)) +
                       " (exit " + std::to_string(outputFailure) + ")\n");
        return outputFailure;
    }
    return 0;
}

}  // namespace

int runMain(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        printHostLines("mosaika: " + line.error + "\n");
        return 2;
    }
    if (line.options.help) return printHostText(helpText());
    if (line.options.version) return printHostText(versionText());
    testSignalPoint("parsed");
    machine::Machine m(line.options.machine);
    TerminalConsole terminal;
    terminal.encoding = line.options.console;
    m.keepConsoleOutput = false;
    m.consoleSink = writeToTerminal;
    m.consoleSinkContext = &terminal;
    RunOutputs outputs(m, line.options.outputs, false);
    std::string errors;
    if (!outputs.start(errors)) {
        printHostLines("mosaika: " + errors + " (exit " + std::to_string(outputFailure) + ")\n");
        return outputFailure;
    }
    std::unique_ptr<FrontEnd> frontEnd = openFrontEnd(line.options, errors);
    if (!frontEnd && !errors.empty()) {
        printHostLines("mosaika: " + errors + "\n");
        return 2;
    }
    // A front end that took the break's signals for itself gives them back.
    keepHostSignals();
    if (!frontEnd && line.options.display == DisplayChoice::automatic &&
        line.options.outputs.snapshot.empty() && hasFileName(line.viewerWords))
        printHostLines(nothingShown(hostSurroundings()));
    terminal.frontEnd = frontEnd.get();
    m.beforeConsoleKeyRead = [previous = m.beforeConsoleKeyRead] {
        if (previous) previous();
        testSignalPoint("key-read");
    };
    testSignalPoint("front-end");

    CommandHost host;
    host.console = [&terminal] { return std::string_view(terminal.tail.bytes); };
    host.newRun = [&terminal] { terminal.tail.bytes.clear(); };
    host.notes = &terminal.notes.lines;
    host.outputClosed = [&terminal] { return terminal.closedPipe; };
    host.outputFailed = [&terminal] {
        if (!terminal.outputFailed() && std::fflush(stdout) != 0) terminal.failed(errno);
        return terminal.writeError != 0;
    };
    // With a front end up, the host's lines wait until it has put the host back.
    const bool holdMessages = frontEnd != nullptr;
    host.report = [&](std::string& text) {
        if (holdMessages || text.empty()) return;
        std::fflush(stdout);
        printHostLines(text);
        text.clear();
    };
    int code = 0;
    {
        // A person at the front end sets the pace; a key script never waits.
        std::unique_ptr<LiveDisplay> live;
        if (frontEnd) live = std::make_unique<LiveDisplay>(m, *frontEnd, true);
        // poll#N: the program's N-th poll of the keyboard or the console (decoding, storing, the viewer).
        if (testSignalsWanted())
            m.keyboard.onPoll = [previous = m.keyboard.onPoll,
                                 polls = 0](machine::Keyboard::Poll kind) mutable {
                if (previous) previous(kind);
                testSignalPoint("poll#" + std::to_string(++polls));
            };
        code = runCommand(mosaikaMain, m, outputs, line.viewerWords, true, host, errors);
    }
    testSignalPoint("ended");
    outputs.finish(errors);
    // A run that ended well still failed when what it leaves could not be written.
    if (outputs.failed() && code == 0) code = outputFailure;
    if (terminal.encoding == ConsoleEncoding::utf8) {
        std::string tail;
        terminal.text.finish(tail);
        terminal.put(tail.data(), tail.size());
    }
    if (std::fflush(stdout) != 0 && !terminal.outputFailed()) terminal.failed(errno);
    if (frontEnd) frontEnd->close();
    if (terminal.writeError) {
        errors +=
            "mosaika: cannot write standard output: " + std::string(std::strerror(terminal.writeError)) +
            " (exit " + std::to_string(outputFailure) + ")\n";
        if (code == 0) code = outputFailure;
    }
    printHostLines(errors);
    return code;
}

namespace {

InProcessResult runHere(Program program, const std::vector<std::string>& words,
                        const std::string& currentDirectory, FrontEnd* frontEnd, bool paced,
                        bool severalNames, const std::function<void(machine::Machine&)>& watching = {}) {
    InProcessResult result;
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        result.errors = escapeLines("mosaika: " + line.error + "\n");
        result.exitCode = 2;
        return result;
    }
    if (line.options.help || line.options.version) {
        result.output = line.options.help ? helpText() : versionText();
        result.exitCode = 0;
        return result;
    }
    if (!currentDirectory.empty()) line.options.machine.currentDirectory = currentDirectory;
    machine::Machine m(line.options.machine);
    RunOutputs outputs(m, line.options.outputs, true);
    std::string startError;
    if (!outputs.start(startError)) {
        result.errors =
            escapeLines("mosaika: " + startError + " (exit " + std::to_string(outputFailure) + ")\n");
        result.exitCode = outputFailure;
        return result;
    }
    std::size_t runStart = 0;
    CommandHost host;
    host.console = [&] { return std::string_view(m.consoleOutput).substr(runStart); };
    host.newRun = [&] { runStart = m.consoleOutput.size(); };
    NoteLines notes;
    if (program == mosaikaMain) {
        m.consoleSink = NoteLines::sink;
        m.consoleSinkContext = &notes;
        host.notes = &notes.lines;
    }
    host.outputClosed = [] { return false; };
    host.outputFailed = [] { return false; };
    host.report = [](std::string&) {};
    {
        std::unique_ptr<LiveDisplay> live;
        if (frontEnd) live = std::make_unique<LiveDisplay>(m, *frontEnd, paced);
        if (watching) watching(m);
        result.exitCode =
            runCommand(program, m, outputs, line.viewerWords, severalNames, host, result.errors);
    }
    outputs.finish(result.errors);
    if (outputs.failed() && result.exitCode == 0) result.exitCode = outputFailure;
    result.console = m.consoleOutput;
    result.consoleUtf8 = consoleToUtf8(result.console);
    std::span<const uint8_t> memory = m.hardware.videoMemory();
    result.videoMemory.assign(memory.begin(), memory.end());
    result.monitor = m.hardware.renderMonitor();
    result.lastSnapshot = outputs.lastSnapshot();
    result.snapshots = outputs.snapshotCount();
    result.editingKeysAtDefaults = m.hardware.keys().allDefaults();
    result.errors = escapeLines(result.errors);
    return result;
}

}  // namespace

InProcessResult runProgramInProcess(Program program, const std::vector<std::string>& words,
                                    const std::string& currentDirectory) {
    return runHere(program, words, currentDirectory, nullptr, false, false);
}

InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced) {
    return runHere(mosaikaMain, words, currentDirectory, &frontEnd, paced, true);
}

InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced,
                                    const std::function<void(machine::Machine&)>& watching) {
    return runHere(mosaikaMain, words, currentDirectory, &frontEnd, paced, true, watching);
}

InProcessResult runInProcess(const std::vector<std::string>& words, const std::string& currentDirectory) {
    return runHere(mosaikaMain, words, currentDirectory, nullptr, false, true);
}

InProcessResult runInProcess(const std::vector<std::string>& words) { return runInProcess(words, {}); }

}  // namespace host
