// Putting the terminal back however the run ends: at the end, at exit, on
// the fatal signals, and around Ctrl+Z.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/run.h"
#include "machine/machine.h"
#include "native/terminal/internal.h"

namespace host::tty {

SavedTerminal saved;

void writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) loseTerminal();
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Safe in a signal handler.
void restoreTerminal() {
    if (saved.picture) {
        saved.picture = 0;
        // An image left open is ended first.
        static constexpr char endImage[] = "\x1b\\\x1b[?2026l";
        if (saved.kitty) {
            writeAll(saved.outFd, endImage, sizeof endImage - 1);
            if (saved.passthrough)
                writeAll(saved.outFd, kittyDeleteAllThroughTmux, sizeof kittyDeleteAllThroughTmux - 1);
            else
                writeAll(saved.outFd, kittyDeleteAll, sizeof kittyDeleteAll - 1);
        }
        writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    }
    if (saved.raw) {
        saved.raw = 0;
        ::tcsetattr(saved.inFd, TCSANOW, &saved.modes);
    }
}

bool terminalGone() {
    winsize ws{};
    return ::ioctl(saved.outFd, TIOCGWINSZ, &ws) != 0 && errno == EIO;
}

void loseTerminal() {
    const int e = errno;
    saved.lost = 1;
    saved.picture = 0;
    saved.raw = 0;
    // The run ends as a hang-up does: by SIGHUP, unless whoever started
    // mosaika (nohup) had it ignored, which leaves the break.
    struct sigaction hangUp {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN)
        machine::hostInterruptPending = 1;
    else
        endRunBySignal(SIGHUP);
    // Whatever the run still writes (the console text, the host's messages)
    // goes nowhere instead of failing on the dead terminal.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == saved.device) ::dup2(null, fd);
        }
        if (null > STDERR_FILENO) ::close(null);
    }
    errno = e;
}

void restoreAtExit() {
    std::fflush(stdout);
    restoreTerminal();
}

// SIGINT, SIGTERM, SIGHUP and every other signal that ends the process are
// the host's (host/run.h): its run ends by closing the front end. These faults
// end the process at once, with the terminal put back.
constexpr int fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousFatal[sizeof fatalSignals / sizeof fatalSignals[0]];
struct sigaction previousStop;
bool handlersInstalled = false;

void onFatal(int sig, siginfo_t* info, void*) {
    int e = errno;
    restoreTerminal();
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        if (fatalSignals[k] == sig) ::sigaction(sig, &previousFatal[k], nullptr);
    // Again, to whoever had it; but a fault comes again by itself when the
    // instruction is retried (unless someone sent it).
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || !info || info->si_code <= 0) ::raise(sig);
    errno = e;
}

// Ctrl+Z: the shell gets its terminal back, and the picture comes back on fg.
void onStop(int) {
    int e = errno;
    bool wasRaw = saved.raw, wasPicture = saved.picture;
    restoreTerminal();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);  // stopped here until continued
    struct sigaction again {};
    again.sa_handler = onStop;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    if (wasRaw) {
        termios raw{};
        if (::tcgetattr(saved.inFd, &raw) == 0) {
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_iflag &= static_cast<tcflag_t>(~IXON);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(saved.inFd, TCSANOW, &raw);
        }
        saved.raw = 1;
    }
    if (wasPicture) {
        writeAll(saved.outFd, enterSequence, sizeof enterSequence - 1);
        saved.picture = 1;
        saved.redrawAll = 1;
    }
    errno = e;
}

void installHandlers() {
    struct sigaction fatal {};
    fatal.sa_sigaction = onFatal;
    fatal.sa_flags = SA_SIGINFO;
    sigemptyset(&fatal.sa_mask);
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &fatal, &previousFatal[k]);
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &previousStop);
    handlersInstalled = true;
}

void removeHandlers() {
    if (!handlersInstalled) return;
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &previousFatal[k], nullptr);
    ::sigaction(SIGTSTP, &previousStop, nullptr);
    handlersInstalled = false;
}

}  // namespace host::tty
