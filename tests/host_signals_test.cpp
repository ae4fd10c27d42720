// The mosaika binary under bursts of signals raised at named moments
// (MOSAIKA_TEST_RAISE), and with a standard output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "host/run.h"
#include "machine/machine.h"
#include "tests/host_frontend_support.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

using frontendtest::Child;

std::vector<uint8_t> sample() {
    std::ifstream in(MOSAIKA_SOURCE_DIR "/samples/sample.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Child runRaising(const std::string& raise, const std::vector<std::string>& words, const std::string& dir) {
    return frontendtest::runChild(
        MOSAIKA_BINARY, words,
        frontendtest::environmentWith({"MOSAIKA_TEST_RAISE=" + raise}, {"DISPLAY", "WAYLAND_DISPLAY"}), dir);
}

TEST(HostSignals, BurstsAtEveryMomentEndTheRunWithABreakNeverWithTheSignal) {
    testrun::ScratchDirectory dir("signals");
    dir.write("a.jpg", sample());
    dir.write("b.jpg", sample());
    const std::string interrupted = "interrupted (Ctrl+C, STOP, a signal or the window closed) (exit 2)\n";
    struct Case {
        const char* raise;
        std::vector<std::string> words;
        int exitCode;
        std::string lastLine;  // the end of standard error
        int filesShown;
    };
    const std::vector<Case> cases = {
        // Before the program has its own handler: its first call ends it.
        {"start:INT*50", {"--display=none", "-w0", "a.jpg"}, 2, "mosaika: " + interrupted, 0},
        {"start:TERM*3", {"--display=none", "-w0", "a.jpg"}, 2, "mosaika: " + interrupted, 0},
        {"parsed:INT*5,front-end:TERM*5,front-end:INT*40",
         {"--display=none", "-w0", "a.jpg"},
         2,
         "mosaika: " + interrupted,
         0},
        // At the key wait, with the EMS store and the PC-98's keys to give back.
        {"key-read:INT*100",
         {"--display=none", "--vram=1", "--keys=return", "a.jpg"},
         2,
         "mosaika: a.jpg: " + interrupted,
         1},
        {"key-read:TERM*2,key-read:INT*2",
         {"--display=none", "--keys=return", "a.jpg", "b.jpg"},
         2,
         "mosaika: a.jpg: " + interrupted,
         1},
        // Between two names: the list ends.
        {"next-run:INT*20",
         {"--display=none", "-w0", "a.jpg", "b.jpg"},
         2,
         "mosaika: b.jpg: " + interrupted,
         1},
        // After the last run there is nothing left to break.
        {"ended:INT*20", {"--display=none", "-w0", "a.jpg"}, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        const Child run = runRaising(c.raise, c.words, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        ASSERT_GE(run.err.size(), c.lastLine.size());
        EXPECT_EQ(run.err.substr(run.err.size() - c.lastLine.size()), c.lastLine) << run.err;
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
        EXPECT_EQ(count(run.out, "ファイル名 = "), c.filesShown) << run.out;
    }
}

// Opening the window may wait without end for a window manager that never maps
// it; a break there ends the run at once, and says so, instead of waiting too.
TEST(HostSignals, ABreakWhileTheWindowOpensEndsTheRunAtOnce) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
    testrun::ScratchDirectory dir("signals-window");
    dir.write("a.jpg", sample());
    const std::string interrupted =
        "mosaika: interrupted (Ctrl+C, STOP, a signal or the window closed) (exit 2)\n";
    for (const char* raise : {"window-open:INT", "window-open:TERM*3"}) {
        SCOPED_TRACE(raise);
        const Child run = runRaising(raise, {"--display=window", "a.jpg"}, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, interrupted);
        EXPECT_EQ(run.out, "");
    }
    // Any other signal that ends the process ends it there at once, by that signal.
    for (const char* raise : {"window-open:HUP", "window-open:USR1,window-open:INT"}) {
        SCOPED_TRACE(raise);
        const Child run = runRaising(raise, {"--display=window", "a.jpg"}, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, std::string(raise) == "window-open:HUP" ? SIGHUP : SIGUSR1) << run.err;
        EXPECT_EQ(run.err, "");
    }
    // Without the break the same run goes on to find no display.
    const Child plain = frontendtest::runChild(
        MOSAIKA_BINARY, {"--display=window", "a.jpg"},
        frontendtest::environmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}), dir.path().string());
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_NE(plain.err.find("cannot open a window"), std::string::npos) << plain.err;
}

#if MOSAIKA_HAVE_LIBJPEG
// A burst at every 4th poll of a tall picture on a 1 MB board, from the first
// until the run is over: decoding, storing lines in EMS and the key wait all
// end with the break, every EMS page given back.
TEST(HostSignals, ABurstAtAnyPollEndsWithTheBreakAndEveryPageBack) {
    testrun::ScratchDirectory dir("signals-polls");
    dir.write("tall.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
    int breaks = 0;
    bool ranToTheEnd = false;
    for (int poll = 1; poll < 4 * 200 && !ranToTheEnd; poll += 4) {
        SCOPED_TRACE(poll);
        const Child run =
            runRaising("poll#" + std::to_string(poll) + ":INT*8",
                       {"--display=none", "--vram=1", "--keys=return", "tall.jpg"}, dir.path().string());
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.signal, 0);
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
        if (run.exitCode == 0) {
            // No poll that late: the run was over before it.
            ranToTheEnd = true;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.err;
            ++breaks;
        }
    }
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_GT(breaks, 10);
}
#endif

// The binary on a pseudo-terminal of its own (standard input and output, and
// standard error too when asked; else a file), read until it ends.
struct TerminalRun {
    bool ok = false;
    int status = 0;
    std::string out, err;
    termios before{}, after{};
};

// How the parent starts it: signals it ignores (as nohup does), and keys typed
// once the picture is up.
struct Parent {
    std::vector<int> ignored;
    std::string typed;
};

TerminalRun runOnTerminal(const std::vector<std::string>& words, const std::vector<std::string>& env,
                          const std::string& dir, bool errorsToo, const Parent& parent = {}) {
    TerminalRun run;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
    const std::string slaveName = ::ptsname(master);
    int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return run;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::tcgetattr(slave, &run.before);
    const std::string errPath = dir + "/child.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int tty = ::open(slaveName.c_str(), O_RDWR);
        int err = errorsToo ? tty : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(err, 2);
        ::close(master);
        ::close(slave);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        for (int s : parent.ignored) ::signal(s, SIG_IGN);
        // Signals that dump core end it here without leaving one.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        frontendtest::execChild(MOSAIKA_BINARY, words, env);
    }
    // Read what it writes until it ends (a terminal that is not read would stop it).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timedOut = false, typed = parent.typed.empty();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char block[8192];
            ssize_t n = ::read(master, block, sizeof block);
            if (n > 0) run.out.append(block, static_cast<std::size_t>(n));
        }
        if (!typed && run.out.find("\x1b[?1049h") != std::string::npos)
            typed = ::write(master, parent.typed.data(), parent.typed.size()) ==
                    static_cast<ssize_t>(parent.typed.size());
        if (::waitpid(pid, &run.status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &run.status, 0);
            break;
        }
    }
    for (;;) {
        pollfd p{master, POLLIN, 0};
        char block[8192];
        ssize_t n = ::poll(&p, 1, 20) > 0 ? ::read(master, block, sizeof block) : 0;
        if (n <= 0) break;
        run.out.append(block, static_cast<std::size_t>(n));
    }
    ::tcgetattr(slave, &run.after);
    ::close(master);
    ::close(slave);
    if (!errorsToo) run.err = frontendtest::readFile(errPath);
    run.ok = !timedOut;
    return run;
}

// The terminal front end on a pseudo-terminal: bursts before the program runs,
// at the key read, and just as the front end begins to wait for a person
// (key-wait: the flag was seen clear, so only the wake-up ends the wait) all
// end with exit code 2, the terminal's modes back and every EMS page released.
TEST(HostSignals, ABurstOnTheTerminalEndsWithTheTerminalPutBack) {
    testrun::ScratchDirectory dir("signals-terminal");
    dir.write("a.jpg", sample());
#if MOSAIKA_HAVE_LIBJPEG
    // Taller than a 1 MB board holds: the key wait keeps the other lines in EMS.
    dir.write("tall.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
#endif
    struct Case {
        const char* raise;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"start:INT*30", {"--display=terminal", "a.jpg"}},
        {"front-end:INT*30,front-end:TERM*3", {"--display=terminal", "a.jpg"}},
        {"key-read:INT*60", {"--display=terminal", "a.jpg"}},
        {"key-wait:INT*2", {"--display=terminal", "a.jpg"}},
        {"key-wait#60:INT*50,key-wait#60:TERM*5", {"--display=terminal", "a.jpg"}},
        {"key-wait#30:TERM*2", {"--display=terminal", "-m6", "a.jpg"}},
#if MOSAIKA_HAVE_LIBJPEG
        {"key-wait#200:INT*20,key-wait#200:TERM*2", {"--display=terminal", "--vram=1", "tall.jpg"}},
        {"poll#9:INT*3", {"--display=terminal", "--vram=1", "tall.jpg"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        const TerminalRun run =
            runOnTerminal(c.words,
                          frontendtest::environmentWith(
                              {"TERM=xterm-256color", std::string("MOSAIKA_TEST_RAISE=") + c.raise},
                              {"DISPLAY", "WAYLAND_DISPLAY"}),
                          dir.path().string(), false);
        ASSERT_TRUE(run.ok);
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.err;
        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
        EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
        EXPECT_EQ(std::memcmp(run.after.c_cc, run.before.c_cc, sizeof run.after.c_cc), 0);
        // An alternate screen that went up came down again.
        EXPECT_EQ(count(run.out, "\x1b[?1049h"), count(run.out, "\x1b[?1049l")) << run.out.size();
        EXPECT_NE(run.err.find("(exit 2)\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
    }
}

// Every signal whose default ends the process, at the terminal's key wait:
// the run ends as a break does (the terminal's modes as before, the alternate
// screen down, the EMS pages back), the line names the signal, and then the
// process ends by it, as whoever sent it expects.
TEST(HostSignals, EverySignalThatEndsTheProcessPutsTheTerminalBackFirst) {
    testrun::ScratchDirectory dir("signals-ending");
    dir.write("a.jpg", sample());
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("tall.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
    const std::vector<std::string> stored = {"--display=terminal", "--vram=1", "tall.jpg"};
    const std::string storedName = "tall.jpg";
#else
    const std::vector<std::string> stored = {"--display=terminal", "a.jpg"};
    const std::string storedName = "a.jpg";
#endif
    const std::vector<std::string> plain = {"--display=terminal", "a.jpg"};
    struct Case {
        int signal;
        std::string raise;
        const std::vector<std::string>& words;
        std::string line;  // the end of standard error
    };
    const std::vector<Case> cases = {
        {SIGHUP, "key-wait#20:HUP", plain, "mosaika: a.jpg: ended by SIGHUP\n"},
        {SIGQUIT, "key-wait#20:QUIT", plain, "mosaika: a.jpg: ended by SIGQUIT\n"},
        {SIGXFSZ, "key-wait#20:XFSZ", plain, "mosaika: a.jpg: ended by SIGXFSZ\n"},
        {SIGXCPU, "key-wait#20:XCPU", plain, "mosaika: a.jpg: ended by SIGXCPU\n"},
        {SIGALRM, "key-wait#20:ALRM", plain, "mosaika: a.jpg: ended by SIGALRM\n"},
        {SIGUSR1, "key-wait#20:USR1", plain, "mosaika: a.jpg: ended by SIGUSR1\n"},
        {SIGUSR2, "key-wait#20:USR2", plain, "mosaika: a.jpg: ended by SIGUSR2\n"},
        {SIGVTALRM, "key-wait#20:VTALRM", plain, "mosaika: a.jpg: ended by SIGVTALRM\n"},
        {SIGPROF, "key-wait#20:PROF", plain, "mosaika: a.jpg: ended by SIGPROF\n"},
        {SIGSYS, "key-wait#20:SYS", plain, "mosaika: a.jpg: ended by SIGSYS\n"},
        {SIGTRAP, "key-wait#20:TRAP", plain, "mosaika: a.jpg: ended by SIGTRAP\n"},
        {SIGPWR, "key-wait#20:PWR", plain, "mosaika: a.jpg: ended by SIGPWR\n"},
        {SIGSTKFLT, "key-wait#20:STKFLT", plain, "mosaika: a.jpg: ended by SIGSTKFLT\n"},
        {SIGIO, "key-wait#20:IO", plain, "mosaika: a.jpg: ended by SIGIO\n"},
        {SIGRTMIN + 2, "key-wait#20:RTMIN+2", plain, "mosaika: a.jpg: ended by SIGRTMIN+2\n"},
        // The first signal decides, whatever breaks come with it or after it.
        {SIGHUP, "key-wait#30:HUP*3,key-wait#30:INT*5,key-wait#30:QUIT", stored,
         "mosaika: " + storedName + ": ended by SIGHUP\n"},
        {SIGUSR1, "poll#9:USR1", stored, "mosaika: " + storedName + ": ended by SIGUSR1\n"},
        // Before the program runs: it ends at its first call, and so does the process.
        {SIGQUIT, "start:QUIT", plain, "mosaika: ended by SIGQUIT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        const TerminalRun run = runOnTerminal(
            c.words,
            frontendtest::environmentWith({"TERM=xterm-256color", "MOSAIKA_TEST_RAISE=" + c.raise},
                                          {"DISPLAY", "WAYLAND_DISPLAY"}),
            dir.path().string(), false);
        ASSERT_TRUE(run.ok);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "exit " << WEXITSTATUS(run.status) << ": " << run.err;
        EXPECT_EQ(WTERMSIG(run.status), c.signal);
        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
        EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
        EXPECT_EQ(std::memcmp(run.after.c_cc, run.before.c_cc, sizeof run.after.c_cc), 0);
        EXPECT_EQ(count(run.out, "\x1b[?1049h"), count(run.out, "\x1b[?1049l")) << run.out.size();
        EXPECT_EQ(count(run.out, "\x1b[?25l") > 0, run.out.rfind("\x1b[?25h") > run.out.rfind("\x1b[?25l"));
        ASSERT_GE(run.err.size(), c.line.size());
        EXPECT_EQ(run.err.substr(run.err.size() - c.line.size()), c.line) << run.err;
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
    }
}

// Signals the parent ignored stay ignored (nohup, a background job of a
// script): the run goes on with the picture up and the keys raw, and a key
// typed then ends it.
TEST(HostSignals, ASignalTheParentIgnoredStaysIgnored) {
    testrun::ScratchDirectory dir("signals-ignored");
    dir.write("a.jpg", sample());
    struct Case {
        int ignored;
        const char* raise;
    };
    for (const Case& c : {Case{SIGHUP, "key-wait:HUP*3,key-wait#10:HUP"}, Case{SIGINT, "key-wait#5:INT*3"},
                          Case{SIGTERM, "key-read:TERM"}, Case{SIGQUIT, "front-end:QUIT,key-wait#3:QUIT"}}) {
        SCOPED_TRACE(c.raise);
        Parent parent;
        parent.ignored = {c.ignored};
        parent.typed = "\x1b";  // ESC ends the key wait, and the list
        const TerminalRun run =
            runOnTerminal({"--display=terminal", "a.jpg"},
                          frontendtest::environmentWith(
                              {"TERM=xterm-256color", std::string("MOSAIKA_TEST_RAISE=") + c.raise},
                              {"DISPLAY", "WAYLAND_DISPLAY"}),
                          dir.path().string(), false, parent);
        ASSERT_TRUE(run.ok) << "the key was not read";
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
        EXPECT_EQ(count(run.out, "\x1b[?1049h"), 1);
        EXPECT_EQ(count(run.out, "\x1b[?1049l"), 1);
    }
    // Without a front end, the same: the ignored break does not end the run.
    for (const char* name : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(name);
        const int number = std::string(name) == "INT"    ? SIGINT
                           : std::string(name) == "TERM" ? SIGTERM
                                                         : SIGHUP;
        // The child inherits the disposition across fork and exec.
        struct sigaction was {};
        ::sigaction(number, nullptr, &was);
        ::signal(number, SIG_IGN);
        const Child run = frontendtest::runChild(
            MOSAIKA_BINARY, {"--display=none", "--keys=return", "a.jpg"},
            frontendtest::environmentWith(
                {std::string("MOSAIKA_TEST_RAISE=start:") + name + ",key-read:" + name + "*4"},
                {"DISPLAY", "WAYLAND_DISPLAY"}),
            dir.path().string());
        ::sigaction(number, &was, nullptr);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(count(run.out, "ファイル名 = "), 1) << run.out;
    }
}

// On the terminal the English line comes once the terminal is put back, where it stays to be read.
TEST(EnglishLineOnTheTerminal, ComesAfterThePictureIsTakenDown) {
    testrun::ScratchDirectory dir("english-terminal");
    const std::vector<uint8_t> whole = sample();
    dir.write("a.jpg", whole);
    dir.write("cut.jpg",
              std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    // The first picture's key wait puts the picture up; the second name stops while it is up.
    const TerminalRun run =
        runOnTerminal({"--display=terminal", "--keys=return", "a.jpg", "cut.jpg"},
                      frontendtest::environmentWith({"TERM=xterm-256color"}, {"DISPLAY", "WAYLAND_DISPLAY"}),
                      dir.path().string(), true);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
    const std::size_t up = run.out.find("\x1b[?1049h"), down = run.out.rfind("\x1b[?1049l");
    const std::size_t line = run.out.find("mosaika: cut.jpg: the JPEG data ends early");
    ASSERT_NE(up, std::string::npos) << run.out;
    ASSERT_NE(down, std::string::npos);
    ASSERT_NE(line, std::string::npos) << run.out;
    EXPECT_GT(line, down);
}

// A standard output that cannot be written ends with 74 and says so; a reader
// that went away ends the run quietly.
TEST(HostSignals, StandardOutputThatCannotBeWritten) {
    testrun::ScratchDirectory dir("stdout-failures");
    dir.write("a.jpg", sample());
    auto runInto = [&](int outFd, const std::vector<std::string>& words) {
        Child result;
        const std::string errPath = dir.path().string() + "/child.err";
        pid_t pid = ::fork();
        if (pid == 0) {
            int in = ::open("/dev/null", O_RDONLY);
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(outFd, 1);
            ::dup2(err, 2);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            frontendtest::execChild(MOSAIKA_BINARY, words,
                                    frontendtest::environmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"}));
        }
        frontendtest::waitFor(pid, result, std::chrono::seconds(60));
        result.err = frontendtest::readFile(errPath);
        return result;
    };
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--display=none", "-w0", "-i3", "a.jpg"},
          std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
        SCOPED_TRACE(words[0]);
        const Child r = runInto(full, words);
        EXPECT_EQ(r.exitCode, 74) << r.err;
        EXPECT_NE(r.err.find("mosaika: cannot write standard output: No space left on device (exit 74)\n"),
                  std::string::npos)
            << r.err;
    }
    ::close(full);

    // A pipe whose reader has gone: the first write fails with EPIPE.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const Child closed = runInto(ends[1], {"--display=none", "-w0", "-i3", "a.jpg"});
    ::close(ends[1]);
    EXPECT_EQ(closed.signal, 0);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(closed.err, "");
}

}  // namespace

namespace {

// auto with neither a display nor a terminal: the run goes on and says that
// nothing is shown and how to get a picture, unless a snapshot was asked for.
TEST(HostDisplay, AutoWithNothingToShowOnSaysSo) {
    testrun::ScratchDirectory dir("nothing-shown");
    dir.write("a.jpg", sample());
    const std::vector<std::string> env = frontendtest::environmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    const Child bare = frontendtest::runChild(MOSAIKA_BINARY, {"-w0", "a.jpg"}, env, dir.path().string());
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.err.find("mosaika: nothing is shown: "), 0u) << bare.err;
    EXPECT_NE(bare.err.find("--snapshot=FILE.png"), std::string::npos);
    EXPECT_NE(bare.err.find("--display=terminal"), std::string::npos);
    const Child none =
        frontendtest::runChild(MOSAIKA_BINARY, {"--display=none", "-w0", "a.jpg"}, env, dir.path().string());
    EXPECT_EQ(none.err, "");
    const Child version = frontendtest::runChild(MOSAIKA_BINARY, {"--version"}, env, dir.path().string());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("mosaika 1.03", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
}

}  // namespace

namespace {

// The handler only marks the break and wakes a front end's poll(), as often as signals come.
TEST(HostSignals, EachSignalMarksTheBreakAndWakesAWaitingFrontEnd) {
    struct sigaction oldInt {
    }, oldTerm{};
    ::sigaction(SIGINT, nullptr, &oldInt);
    ::sigaction(SIGTERM, nullptr, &oldTerm);
    host::installHostSignals();
    const int fd = host::hostSignalWakeFd();
    ASSERT_GE(fd, 0);
    char drain[64];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    machine::hostInterruptPending = 0;
    for (int k = 0; k < 3; ++k) ::raise(SIGINT);
    ::raise(SIGTERM);
    EXPECT_EQ(machine::hostInterruptPending, 1);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_EQ(::read(fd, drain, sizeof drain), 4);
    machine::hostInterruptPending = 0;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
}

}  // namespace

namespace {

// A front end that lost its terminal ends the run as a signal would: marked,
// woken, and the first such signal kept for the end of the process.
TEST(HostSignals, AFrontEndEndsTheRunAsASignalWould) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In a child of its own: the ending signal stays for the rest of a process.
        host::installHostSignals();
        const int fd = host::hostSignalWakeFd();
        char drain[64];
        while (fd >= 0 && ::read(fd, drain, sizeof drain) > 0) {
        }
        machine::hostInterruptPending = 0;
        host::endRunBySignal(SIGHUP);
        ::raise(SIGUSR1);
        pollfd p{fd, POLLIN, 0};
        const bool woken = fd >= 0 && ::poll(&p, 1, 0) == 1;
        if (!woken || machine::hostInterruptPending != 1 || host::hostEndingSignal() != SIGHUP) ::_exit(1);
        host::endAsSignalled();
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

}  // namespace
