// The terminal front end on a pseudo-terminal: the mosaika binary's output
// captured and read back as a terminal would show it, keys typed into it, and
// the terminal's modes compared before and after however the run ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/host_frontend_support.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

using namespace std::chrono_literals;

constexpr char enterPicture[] = "\x1b[?1049h";
constexpr char leavePicture[] = "\x1b[?1049l";

// The terminal the binary runs on: its size, and what it answers when asked
// about kitty graphics (an APC G query), sixel (the primary device
// attributes, attribute 4) and its cell size (CSI 16 t).
struct FakeTerminal {
    int columns = 80, rows = 24;
    int pixelsWide = 0, pixelsHigh = 0;  // as TIOCGWINSZ reports them
    std::vector<std::string> env = {"TERM=xterm-256color"};
    bool kitty = false, sixel = false;
    bool answers = true;  // false: a terminal that answers nothing
};

// The binary on a terminal of its own: standard input and output are the
// pseudo-terminal, standard error a file.
class PtyRun {
   public:
    PtyRun(const std::vector<std::string>& words, const std::string& directory, int columns = 80,
           int rows = 24)
        : PtyRun(words, directory, FakeTerminal{columns, rows}) {}
    PtyRun(const std::vector<std::string>& words, const std::string& directory, const FakeTerminal& terminal)
        : directory_(directory), terminal_(terminal) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        std::string slaveName = ::ptsname(master_);
        slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(terminal.columns);
        size.ws_row = static_cast<unsigned short>(terminal.rows);
        size.ws_xpixel = static_cast<unsigned short>(terminal.pixelsWide);
        size.ws_ypixel = static_cast<unsigned short>(terminal.pixelsHigh);
        ::ioctl(slave_, TIOCSWINSZ, &size);
        ::tcgetattr(slave_, &before_);
        std::vector<std::string> env =
            frontendtest::environmentWith(terminal.env, {"DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TERM"});
        std::string errPath = directory + "/child.err";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            int tty = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal of the new session
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(err, 2);
            ::close(master_);
            ::close(slave_);
            if (::chdir(directory.c_str()) != 0) ::_exit(126);
            frontendtest::execChild(MOSAIKA_BINARY, words, env);
        }
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PtyRun() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    const termios& before() const { return before_; }
    termios now() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // Reads until the text appears at or after `from`; its position, or npos.
    std::size_t waitFor(const std::string& text, std::size_t from = 0,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::size_t at = output_.find(text, from);
            if (at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() > deadline) return std::string::npos;
            drain(20);
        }
    }
    void type(const std::string& bytes) { (void)::write(master_, bytes.data(), bytes.size()); }

    // Waits for the child's end, reading what it still writes.
    frontendtest::Child finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
        frontendtest::Child result;
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            drain(10);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                result.timedOut = true;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
        }
        finished_ = true;
        drain(50);
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.out = output_;
        result.err = frontendtest::readFile(directory_ + "/child.err");
        return result;
    }

   private:
    void drain(int waitMs) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return;
        char block[8192];
        ssize_t n;
        while ((n = ::read(master_, block, sizeof block)) > 0)
            output_.append(block, static_cast<std::size_t>(n));
        answer();
    }

    // The fake terminal's answers to the questions in what came since the last look.
    void answer() {
        if (!terminal_.answers) return;
        for (;;) {
            std::size_t kitty = output_.find("\x1b_G", asked_), attributes = output_.find("\x1b[c", asked_);
            std::size_t at = std::min(kitty, attributes);
            if (at == std::string::npos) break;
            if (at == kitty) {
                std::size_t end = output_.find("\x1b\\", at);
                if (end == std::string::npos) break;
                std::string body = output_.substr(at, end - at);
                if (terminal_.kitty && body.find("a=q") != std::string::npos) type("\x1b_Gi=31;OK\x1b\\");
                asked_ = end + 2;
            } else {
                type(terminal_.sixel ? "\x1b[?62;4;22c" : "\x1b[?62;22c");
                asked_ = at + 3;
            }
        }
    }

    std::string directory_;
    FakeTerminal terminal_;
    std::size_t asked_ = 0;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
    termios before_{};
    std::string output_;
};

// The terminal's modes that matter to whoever uses it next.
::testing::AssertionResult sameModes(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_lflag != b.c_lflag || a.c_cflag != b.c_cflag)
        return ::testing::AssertionFailure() << "flags differ: lflag " << std::hex << a.c_lflag << " / "
                                             << b.c_lflag << ", iflag " << a.c_iflag << " / " << b.c_iflag;
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        return ::testing::AssertionFailure() << "c_cc differs";
    return ::testing::AssertionSuccess();
}

// A terminal's screen rebuilt from the output after `from`: the colours of
// the upper and lower halves of each cell written with U+2580.
struct Screen {
    int columns, rows;
    struct Cell {
        int top[3] = {-1, -1, -1}, bottom[3] = {-1, -1, -1};
    };
    std::vector<Cell> cells;
    int halfBlocks = 0;

    Screen(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}
    Cell& at(int column, int row) { return cells[static_cast<std::size_t>(row) * columns + column]; }

    void play(const std::string& out) {
        int row = 0, column = 0;
        int fg[3] = {-1, -1, -1}, bg[3] = {-1, -1, -1};
        for (std::size_t i = 0; i < out.size();) {
            if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
                if (end >= out.size()) break;
                std::string params = out.substr(i + 2, end - i - 2);
                char final = out[end];
                i = end + 1;
                std::vector<int> n;
                for (std::size_t s = 0; s <= params.size();) {
                    std::size_t e = params.find(';', s);
                    if (e == std::string::npos) e = params.size();
                    n.push_back(std::atoi(params.substr(s, e - s).c_str()));
                    s = e + 1;
                }
                if (final == 'H') {
                    row = (n.size() > 0 && n[0] > 0 ? n[0] : 1) - 1;
                    column = (n.size() > 1 && n[1] > 0 ? n[1] : 1) - 1;
                } else if (final == 'm' && n.size() == 5 && n[1] == 2 && (n[0] == 38 || n[0] == 48)) {
                    int* target = n[0] == 38 ? fg : bg;
                    for (int k = 0; k < 3; ++k) target[k] = n[2 + k];
                } else if (final == 'J') {
                    for (Cell& c : cells) c = Cell{};
                }
                continue;
            }
            if (out.compare(i, 3, "\xE2\x96\x80") == 0) {
                if (row < rows && column < columns) {
                    Cell& c = at(column, row);
                    std::memcpy(c.top, fg, sizeof fg);
                    std::memcpy(c.bottom, bg, sizeof bg);
                }
                ++halfBlocks;
                if (column < columns - 1) ++column;  // no autowrap
                i += 3;
                continue;
            }
            ++i;
        }
    }
};

bool near(const int rgb[3], int r, int g, int b) {
    return std::abs(rgb[0] - r) < 40 && std::abs(rgb[1] - g) < 40 && std::abs(rgb[2] - b) < 40;
}

#if MOSAIKA_HAVE_LIBJPEG
// 640x400 in four flat fields: red | blue above line 208, green | white below;
// the edges at block boundaries so that the decode keeps them sharp.
std::vector<uint8_t> fourFields() {
    fixtures::Picture p;
    p.width = 640;
    p.height = 400;
    p.components = 3;
    p.samples.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* s = p.pixel(x, y);
            bool left = x < 320, top = y < 208;
            s[0] = top ? (left ? 255 : 0) : (left ? 0 : 255);
            s[1] = top ? 0 : 255;
            s[2] = top ? (left ? 0 : 255) : (left ? 0 : 255);
        }
    fixtures::EncodeOptions options;
    options.sampling = fixtures::sampling::s444;
    options.quality = 95;
    return fixtures::encodeJpeg(p, options);
}
#endif

TEST(TerminalFrontEnd, DrawsThePictureOnTheAlternateScreenAndPutsTheTerminalBack) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal");
    dir.write("f.jpg", fourFields());
    FakeTerminal terminal;
    terminal.env.push_back("COLORTERM=truecolor");
    PtyRun run({"--display=terminal", "--keys=space", "f.jpg"}, dir.path().string(), terminal);
    ASSERT_TRUE(run.ok());
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err, "");
    const std::string& out = end.out;
    std::size_t enter = out.find(enterPicture), leave = out.rfind(leavePicture);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    EXPECT_EQ(out.find(enterPicture, enter + 1), std::string::npos) << "one picture, entered once";
    // The console text is on the main screen, before the picture.
    std::size_t banner = out.find("MOSAIKA for PC98");
    ASSERT_NE(banner, std::string::npos);
    EXPECT_LT(banner, enter);
    EXPECT_NE(out.find("\x1b[38;2;", enter), std::string::npos);
    EXPECT_NE(out.find("\x1b[48;2;", enter), std::string::npos);
    // Nothing is drawn on the main screen.
    EXPECT_EQ(out.substr(0, enter).find("\xE2\x96\x80"), std::string::npos);
    EXPECT_EQ(out.substr(leave).find("\xE2\x96\x80"), std::string::npos);
    EXPECT_TRUE(sameModes(run.before(), run.now()));

    // 640x400 in 80x24 cells: 76x48 half-block pixels from column 2.
    Screen screen(80, 24);
    screen.play(out.substr(enter, leave - enter));
    EXPECT_GE(screen.halfBlocks, 76 * 24);
    for (int row = 0; row < 24; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(near(screen.at(0, row).top, 0, 0, 0) && near(screen.at(79, row).bottom, 0, 0, 0));
        for (int column : {4, 20, 34, 42, 60, 75}) {
            SCOPED_TRACE(column);
            bool left = column < 38;
            const Screen::Cell& c = screen.at(column, row);
            // Pixel rows 0-24 are above line 208 of the frame, 25 on below it: row 12 holds both.
            const int* halves[2] = {c.top, c.bottom};
            for (int h = 0; h < 2; ++h) {
                bool top = 2 * row + h < 25;
                int r = top ? (left ? 255 : 0) : (left ? 0 : 255);
                int g = top ? 0 : 255;
                int b = top ? (left ? 0 : 255) : (left ? 0 : 255);
                EXPECT_TRUE(near(halves[h], r, g, b)) << (h ? "lower " : "upper ") << halves[h][0] << ","
                                                      << halves[h][1] << "," << halves[h][2];
            }
        }
    }
#endif
}

TEST(TerminalFrontEnd, KeysTypedIntoTheTerminalDriveTheViewerAndTabShowsTheConsole) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-keys");
    dir.write("f.jpg", fourFields());
    PtyRun run({"--display=terminal", "f.jpg"}, dir.path().string(), 100, 30);
    ASSERT_TRUE(run.ok());
    // The key wait, on the picture; the keyboard is raw while the run lasts.
    std::size_t first = run.waitFor(enterPicture);
    ASSERT_NE(first, std::string::npos) << run.output();
    ASSERT_NE(run.waitFor("\xE2\x96\x80", first), std::string::npos);
    termios during = run.now();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C stays the interrupt";
    // TAB: the PC-98 screen, which is the console text on the main screen.
    run.type("\t");
    std::size_t back = run.waitFor(leavePicture, first);
    ASSERT_NE(back, std::string::npos);
    // Any key: the picture again; return ends the run.
    run.type("x");
    std::size_t again = run.waitFor(enterPicture, back);
    ASSERT_NE(again, std::string::npos);
    run.type("\r");
    frontendtest::Child end = run.finish();
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_NE(end.out.find(leavePicture, again), std::string::npos);
    EXPECT_TRUE(sameModes(run.before(), run.now()));
#endif
}

TEST(TerminalFrontEnd, TheTerminalComesBackAfterABreakOrAFatalSignal) {
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("terminal-signals");
    dir.write("f.jpg", fourFields());
    struct Case {
        const char* name;
        int signal;    // sent to the process, or 0: Ctrl+C typed at the terminal
        int exitCode;  // when it exits by itself
    };
    const Case cases[] = {
        {"Ctrl+C, the DOS break", 0, 2}, {"SIGTERM", SIGTERM, -1}, {"SIGHUP", SIGHUP, -1},
        {"SIGSEGV", SIGSEGV, -1},        {"SIGABRT", SIGABRT, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRun run({"--display=terminal", "f.jpg"}, dir.path().string());
        ASSERT_TRUE(run.ok());
        std::size_t first = run.waitFor(enterPicture);
        ASSERT_NE(first, std::string::npos) << run.output();
        ASSERT_NE(run.waitFor("\xE2\x96\x80", first), std::string::npos);
        EXPECT_FALSE(sameModes(run.before(), run.now())) << "the keyboard is raw while the picture is up";
        if (c.signal == 0)
            run.type("\x03");
        else
            ::kill(run.pid(), c.signal);
        frontendtest::Child end = run.finish();
        ASSERT_FALSE(end.timedOut);
        if (c.signal == 0) {
            EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
        } else {
            // Ended by the signal, or by a sanitizer's report of it (which may abort).
            EXPECT_TRUE(end.signal == c.signal || end.signal == SIGABRT || end.exitCode > 0)
                << end.signal << " " << end.exitCode;
        }
        EXPECT_NE(end.out.find(leavePicture, first), std::string::npos);
        EXPECT_TRUE(sameModes(run.before(), run.now()));
    }
#endif
}

}  // namespace
