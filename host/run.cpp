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
#include <optional>
#include <string_view>
#include <utility>

#include "host/console_text.h"
#include "host/explain.h"
#include "host/file_copies.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/outputs.h"
#include "host/screen_notes.h"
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
// Every other signal whose default ends the process ends the run the same way
// (the screen, the EMS pages and the outputs finished, the terminal put back),
// and then the process by that signal: endAsSignalled.
// A byte in this pipe wakes whoever waits in poll() for a person (a front end).
int wakePipe[2] = {-1, -1};
// Set while a front end opens: a library call there may wait without end (a
// window manager that never maps the window), and nothing of the run needs
// undoing yet, so the break ends the process at once.
volatile std::sig_atomic_t breakEndsRun = 0;
// The first signal other than the break's that came: the process ends by it.
volatile std::sig_atomic_t endingSignal = 0;

constexpr int breakSignals[] = {SIGINT, SIGTERM};
// Those that end the process by default, besides the break's and the faults'.
constexpr int endingSignals[] = {
    SIGHUP,    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
    SIGXFSZ,   SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// A fault leaves no run to finish: the unfinished outputs go, and the fault
// goes on to whoever had it before (the default, or a sanitizer's report).
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction beforeFault[std::size(faultSignals)];

bool isBreakSignal(int s) { return s == SIGINT || s == SIGTERM; }

// Every signal this host takes for its own: the break's, the ending ones and the real-time ones.
template <typename Each>
void forEachHandled(Each each) {
    for (int s : breakSignals) each(s);
    for (int s : endingSignals) each(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
#endif
}

// The signals that were ignored when the process began (nohup, a background
// job of a script): they stay ignored, as the parent asked.
sigset_t ignoredAtStart;
bool startSeen = false;

void onFault(int sig, siginfo_t* info, void*) {
    const int e = errno;
    removeUnfinishedOutputs();
    for (std::size_t k = 0; k < std::size(faultSignals); ++k)
        if (faultSignals[k] == sig) ::sigaction(sig, &beforeFault[k], nullptr);
    // Sent by someone: again, to whoever had it. A fault comes again by itself
    // when the instruction is retried.
    if (!info || info->si_code <= 0) ::raise(sig);
    errno = e;
}

void breakTheRun() {
    machine::hostInterruptPending = 1;
    if (wakePipe[1] >= 0) {
        const int e = errno;
        const char byte = 1;
        // A full pipe already holds a wake-up.
        (void)!::write(wakePipe[1], &byte, 1);
        errno = e;
    }
}

void onHostSignal(int sig, siginfo_t* info, void*) {
    // A file-size limit sends SIGXFSZ from the process itself, and the write
    // fails with EFBIG: that is an output failure, seen at the write.
    if (sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
    if (breakEndsRun) {
        removeUnfinishedOutputs();
        if (!isBreakSignal(sig)) {
            ::signal(sig, SIG_DFL);
            ::raise(sig);  // delivered as the handler returns
            return;
        }
        const char head[] = "mosaika: ", tail[] = " (exit 2)\n";
        (void)!::write(2, head, sizeof head - 1);
        (void)!::write(2, interruptedText, sizeof interruptedText - 1);
        (void)!::write(2, tail, sizeof tail - 1);
        ::_exit(2);
    }
    if (isBreakSignal(sig))
        breakTheRun();
    else
        endRunBySignal(sig);
}

// Signals a test asks to be raised at a named point of the run
// (MOSAIKA_TEST_RAISE=POINT:SIGNAL*N,...), so bursts come at exact moments.
struct TestRaise {
    std::string point;
    int signal = 0;
    int count = 0;
    bool done = false;
};
std::vector<TestRaise> testRaises;

struct SignalName {
    int number;
    const char* name;
};
constexpr SignalName signalNames[] = {
    {SIGHUP, "HUP"},       {SIGQUIT, "QUIT"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
    {SIGALRM, "ALRM"},     {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGPROF, "PROF"},
    {SIGVTALRM, "VTALRM"}, {SIGSYS, "SYS"},   {SIGTRAP, "TRAP"}, {SIGIO, "IO"},
#ifdef SIGPWR
    {SIGPWR, "PWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
    {SIGINT, "INT"},       {SIGTERM, "TERM"}, {SIGPIPE, "PIPE"}, {SIGABRT, "ABRT"},
};

int signalNamed(std::string_view name) {
    if (name.substr(0, 3) == "SIG") name.remove_prefix(3);
    for (const SignalName& n : signalNames)
        if (name == n.name) return n.number;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    if (name.substr(0, 5) == "RTMIN") {
        const int offset =
            name.size() > 6 && name[5] == '+' ? std::atoi(std::string(name.substr(6)).c_str()) : 0;
        if (SIGRTMIN + offset <= SIGRTMAX) return SIGRTMIN + offset;
    }
#endif
    return 0;
}

void readTestRaises() {
    static bool read = false;
    if (std::exchange(read, true)) return;
    const char* asked = std::getenv("MOSAIKA_TEST_RAISE");
    if (!asked) return;
    std::string_view rest = asked;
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
    struct sigaction action {};
    action.sa_sigaction = onHostSignal;
    sigemptyset(&action.sa_mask);
    forEachHandled([&](int s) { sigaddset(&action.sa_mask, s); });
    // Writes to standard output and the files go on after the handler.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    if (!startSeen) {
        startSeen = true;
        sigemptyset(&ignoredAtStart);
        // One call a signal takes it and tells what the parent left there. The
        // signals stay blocked meanwhile, so one the parent ignored and that
        // comes now is dropped when it is ignored again, never handled.
        sigset_t blocked, before;
        sigfillset(&blocked);
        ::sigprocmask(SIG_BLOCK, &blocked, &before);
        struct sigaction fault {};
        fault.sa_sigaction = onFault;
        fault.sa_flags = SA_SIGINFO;
        sigemptyset(&fault.sa_mask);
        for (std::size_t k = 0; k < std::size(faultSignals); ++k)
            if (::sigaction(faultSignals[k], &fault, &beforeFault[k]) == 0 &&
                beforeFault[k].sa_handler == SIG_IGN) {
                sigaddset(&ignoredAtStart, faultSignals[k]);
                ::sigaction(faultSignals[k], &beforeFault[k], nullptr);
            }
        forEachHandled([&](int s) {
            struct sigaction was {};
            if (::sigaction(s, &action, &was) == 0 && was.sa_handler == SIG_IGN) {
                sigaddset(&ignoredAtStart, s);
                ::sigaction(s, &was, nullptr);
            }
        });
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    } else {
        forEachHandled([&](int s) {
            struct sigaction now {};
            ::sigaction(s, nullptr, &now);
            if (sigismember(&ignoredAtStart, s)) {
                // Ignored it stays, whoever (a front end) took it since.
                if (now.sa_handler != SIG_IGN) ::signal(s, SIG_IGN);
            } else if (now.sa_sigaction != onHostSignal) {
                ::sigaction(s, &action, nullptr);
            }
        });
    }
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    // A reader that goes away (mosaika ... | head) is seen at the write, not felt as a signal.
    ::signal(SIGPIPE, SIG_IGN);
}

void installHostSignals() {
    // Taken already before main (native/main.cpp) unless this host skipped that.
    if (!startSeen) installHostSignalHandlers();
    readTestRaises();
    testSignalPoint("start");
}

void keepHostSignals() { installHostSignalHandlers(); }

int hostEndingSignal() { return endingSignal; }

void endRunBySignal(int sig) {
    if (endingSignal == 0) endingSignal = sig;
    breakTheRun();
}

std::string hostSignalName(int sig) {
    for (const SignalName& n : signalNames)
        if (n.number == sig) return std::string("SIG") + n.name;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
#endif
    return "signal " + std::to_string(sig);
}

void endAsSignalled() {
    const int sig = endingSignal;
    if (sig == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    removeUnfinishedOutputs();
    ::signal(sig, SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(sig);
    // Only a signal someone keeps blocked in another thread gets here.
    ::_exit(128 + sig);
}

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

constexpr char outOfMemory[] = "mosaika: the host ran out of memory (exit 70)\n";

// A run the host could not go on with (its memory ran out) ends as a break
// does: the program's own handler gives the screen and the EMS pages back.
// False when it could not end so either.
bool endAsABreak(machine::Machine& m) {
    if (!m.breakHandler) return true;
    try {
        m.raiseBreak();
    } catch (const machine::ProcessEnd&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Runs the viewer to its end; the machine takes back every file and far block
// it handed out, however the program ended.
int runViewer(Program program, machine::Machine& m, const std::vector<std::string>& viewerWords,
              std::string& errors) {
    std::vector<const char*> argv;
    argv.push_back("MOSAIKA");
    for (const std::string& w : viewerWords) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int code = 0;
    bool givenBack = true;
    {
        CurrentMachine running(m);
        try {
            program(static_cast<int>(argv.size()) - 1, argv.data());
        } catch (const machine::ProcessEnd& end) {
            code = end.exitCode;
        } catch (const std::bad_alloc&) {
            errors += outOfMemory;
            code = internalFailure;
            givenBack = endAsABreak(m);
        } catch (const std::exception& e) {
            errors += "mosaika: internal failure: " + escapeForMessage(e.what()) + "\n";
            code = internalFailure;
        } catch (...) {
            errors += "mosaika: internal failure\n";
            code = internalFailure;
        }
    }
    m.releaseProcessResources();
    // What the program could not give back itself, the host has taken back.
    std::string leftOver = m.takeHostMessages();
    if (givenBack) errors += leftOver;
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
    CopyChoice copies;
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
    std::optional<FileCopies> copies;
    std::optional<ScreenNotes> screenNotes;
    if (program == mosaikaMain) {
        copies.emplace(m.dos, host.copies, host.notes);
        screenNotes.emplace(m, *copies, host.notes);
    }
    int result = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (k > 0) {
            outputs.beginRun();
            testSignalPoint("next-run");
        }
        host.newRun();
        if (screenNotes) screenNotes->runBegins(runs[k]);
        std::string endOfRun;
        const int code = runViewer(program, m, runs[k], endOfRun);
        const bool viewer = program == mosaikaMain;
        if (screenNotes) screenNotes->runEnded(code);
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
            for (const std::string& w : runs[k])
                if (!isOptionWord(w)) facts.givenName = w;
            if (!facts.fileName.empty()) facts.hostPath = m.dos.hostPath(facts.fileName);
            facts.copyRefusal = copies->refusal(facts.fileName);
            std::vector<MessageValue> refused;
            const StopMessage* stop = findStopMessage(console, code, refused);
            // The run's own line names a refused word; the note would only repeat it.
            if (stop && std::string_view(stop->english) == "{word1}" && !refused.empty())
                std::erase(unmapped, refused[0].text);
            // Ended by a signal, not by the person's break: the process ends by it as well.
            if (isBreak && hostEndingSignal())
                errors += "mosaika: " +
                          (facts.fileName.empty() ? std::string() : shownFileName(facts.fileName) + ": ") +
                          "ended by " + hostSignalName(hostEndingSignal()) + "\n";
            else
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

namespace {

int runMainUnguarded(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        printHostLines("mosaika: " + line.error + " (exit 2)\n");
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
    std::string notice;
    std::unique_ptr<FrontEnd> frontEnd = openFrontEnd(line.options, errors, notice);
    if (!frontEnd && !errors.empty()) {
        printHostLines("mosaika: " + errors + " (exit 2)\n");
        return 2;
    }
    // A front end that took the break's signals for itself gives them back.
    if (frontEnd) keepHostSignals();
    if (!notice.empty())
        printHostLines(notice);
    else if (!frontEnd && line.options.display == DisplayChoice::automatic &&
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
    host.copies = line.options.copies;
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

// An exception that nothing catches, or one that could not even be made (too
// little memory for the exception itself): the host failed. exit, not _exit,
// so that a front end puts the terminal back on the way out.
[[noreturn]] void onTerminate() {
    const char* text = "mosaika: internal failure (exit 70)\n";
    if (std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            text = outOfMemory;
        } catch (...) {
        }
    } else if (void* probe = std::malloc(1 << 16)) {
        std::free(probe);
    } else {
        text = outOfMemory;
    }
    removeUnfinishedOutputs();
    std::fflush(stdout);
    (void)!::write(2, text, std::strlen(text));
    std::exit(internalFailure);
}

}  // namespace

int runMain(int argc, char** argv) {
    std::set_terminate(onTerminate);
    try {
        return runMainUnguarded(argc, argv);
    } catch (const std::bad_alloc&) {
        // Building the machine, or anything around the runs: nothing of the
        // program needs giving back, and the message needs no memory.
        std::fflush(stdout);
        (void)!::write(2, outOfMemory, sizeof outOfMemory - 1);
        return internalFailure;
    }
}

namespace {

InProcessResult runHere(Program program, const std::vector<std::string>& words,
                        const std::string& currentDirectory, FrontEnd* frontEnd, bool paced,
                        bool severalNames, const std::function<void(machine::Machine&)>& watching = {},
                        const ResultParts& parts = {}) {
    InProcessResult result;
    CommandLine line = parseCommandLine(words);
    if (!line.error.empty()) {
        result.errors = escapeLines("mosaika: " + line.error + " (exit 2)\n");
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
    RunOutputs outputs(m, line.options.outputs, parts.snapshots);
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
    host.copies = line.options.copies;
    {
        std::unique_ptr<LiveDisplay> live;
        if (frontEnd) live = std::make_unique<LiveDisplay>(m, *frontEnd, paced);
        if (watching) watching(m);
        result.exitCode =
            runCommand(program, m, outputs, line.viewerWords, severalNames, host, result.errors);
    }
    outputs.finish(result.errors);
    if (outputs.failed() && result.exitCode == 0) result.exitCode = outputFailure;
    if (parts.console) {
        result.console = m.consoleOutput;
        result.consoleUtf8 = consoleToUtf8(result.console);
    }
    if (parts.videoMemory) {
        std::span<const uint8_t> memory = m.hardware.videoMemory();
        result.videoMemory.assign(memory.begin(), memory.end());
    }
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
                                    const std::function<void(machine::Machine&)>& watching,
                                    const ResultParts& parts) {
    return runHere(mosaikaMain, words, currentDirectory, &frontEnd, paced, true, watching, parts);
}

InProcessResult runInProcess(const std::vector<std::string>& words, const std::string& currentDirectory) {
    return runHere(mosaikaMain, words, currentDirectory, nullptr, false, true);
}

InProcessResult runInProcess(const std::vector<std::string>& words) { return runInProcess(words, {}); }

}  // namespace host
