// Running the viewer on the emulated machine: the mosaika binary and tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/monitor.h"

namespace machine {
class Machine;
}

namespace host {

// The mosaika binary: machine options (--...) are taken out, the rest goes to the viewer.
int runMain(int argc, char** argv);

// The host's signals for the whole process: SIGINT and SIGTERM become the DOS
// break (any number of them, at any time); every other signal whose default
// ends the process (SIGHUP, SIGQUIT, SIGUSR1, ...) breaks the same way and is
// kept for endAsSignalled; a closed standard output is seen at the write
// (SIGPIPE ignored), a file-size limit too (the limit's SIGXFSZ is passed
// over, the write fails with EFBIG). A signal ignored when the process began
// stays ignored. A fault (SIGSEGV, SIGABRT, ...) removes the unfinished
// outputs and goes on to the handler it had before. Only system calls and
// plain globals: the binary calls it before any library has initialised
// itself, the C++ runtime included.
void installHostSignalHandlers();
// The handlers (again, where not yet), then the test hook's own start: first thing in main.
void installHostSignals();
// Puts them back where something else (a front end) replaced them, and the
// ignored ones ignored again.
void keepHostSignals();
// The signal other than SIGINT or SIGTERM that ended the run, or 0.
int hostEndingSignal();
// The run ends as a break does, and then the process by the signal, as if it
// had come (unless one came first): a front end whose terminal is gone ends
// the run so with SIGHUP. Safe in a signal handler.
void endRunBySignal(int signal);
// "SIGHUP", "SIGRTMIN+3".
std::string hostSignalName(int signal);
// After the run has ended as a break and everything is put back: the process
// ends by the signal that ended the run, if one did; returns when none did.
void endAsSignalled();
// While one lives, SIGINT or SIGTERM ends the process at once with exit code 2
// instead of becoming the break: around library calls that may wait without end
// before anything of the run needs undoing (opening a window).
class BreakEndsRun {
   public:
    BreakEndsRun();
    ~BreakEndsRun();
    BreakEndsRun(const BreakEndsRun&) = delete;
    BreakEndsRun& operator=(const BreakEndsRun&) = delete;
};
// Readable (a byte for each signal) once SIGINT or SIGTERM has come: a front
// end waiting for a person in poll() adds it to notice the break at once, and
// reads it empty. -1 before installHostSignals or when no pipe could be made.
int hostSignalWakeFd();
// A named moment of the run (start, parsed, front-end, key-read, key-wait and
// key-wait#N: the terminal front end about to wait for a person, the first or
// N-th time, window-open: the window about to be opened, next-run, ended, poll#N: the program's N-th poll of
// the keyboard or console): raises the signals that MOSAIKA_TEST_RAISE=POINT:SIGNAL*N,... asks for there,
// once, so that tests send bursts at exact moments.
void testSignalPoint(std::string_view point);
// Whether MOSAIKA_TEST_RAISE asked for anything.
bool testSignalsWanted();

struct InProcessResult {
    int exitCode = -1;
    std::string console;      // the bytes the viewer wrote (Shift-JIS)
    std::string consoleUtf8;  // the same as the utf8 console shows them
    std::string errors;       // the host's own messages (English, UTF-8), as on stderr
    std::string output;       // the host's own standard output (--help)
    // The machine as the program left it, for tests that want no files.
    std::vector<uint8_t> videoMemory;  // the installed video memory (empty without a board)
    machine::Frame monitor;            // what the monitor shows at the end
    machine::Frame lastSnapshot;       // what it showed at the last snapshot moment
    int snapshots = 0;                 // snapshot moments: key reads, switches away from the board
    bool editingKeysAtDefaults = false;
};

// Runs the program in this process with the given words (UTF-8, machine options
// included), as the binary would (several file names: a run for each), keeping
// the console bytes instead of printing them.
InProcessResult runInProcess(const std::vector<std::string>& words);
// The same with relative DOS names starting at currentDirectory (a host path).
InProcessResult runInProcess(const std::vector<std::string>& words, const std::string& currentDirectory);

// A program for the PC-98: argv[1..argc-1] are its words in CP932; it ends
// through the end-of-process service.
using Program = void (*)(int argc, const char* const* argv);
// As runInProcess, with another program in place of the viewer (host tests),
// or the viewer itself, in one run with the words as given.
InProcessResult runProgramInProcess(Program program, const std::vector<std::string>& words,
                                    const std::string& currentDirectory = {});

// What a run's result keeps of the machine at its end: everything for the
// tests; a front end that showed the run itself needs less.
struct ResultParts {
    bool videoMemory = true;  // videoMemory
    bool console = true;      // console and consoleUtf8
    bool snapshots = true;    // lastSnapshot, snapshots (the files asked for are written either way)
};

class FrontEnd;
// As runInProcess with a front end watching the machine, paced as for a person
// when paced is set (front-end tests).
InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced);
// The same, with watching called once the front end watches the machine and
// before the program starts (the web page chains its own hooks there), and
// only the parts of the result asked for.
InProcessResult runWatchedInProcess(const std::vector<std::string>& words,
                                    const std::string& currentDirectory, FrontEnd& frontEnd, bool paced,
                                    const std::function<void(machine::Machine&)>& watching,
                                    const ResultParts& parts = {});

}  // namespace host
