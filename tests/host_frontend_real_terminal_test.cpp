// The terminal front end in the terminals people use: xterm as a VT340
// (sixel) and kitty (its own graphics, software GL) on an X server of the
// test's own, and tmux (half blocks). The picture is read back from the
// terminal's window (import) or from tmux itself (capture-pane) and compared
// with the snapshot of the same moment; then the terminal is closed under the
// picture, which must end mosaika. Each skips when its program is missing.
// MOSAIKA_TEST_SHOTS=DIR keeps the screenshots there, to be looked at.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host_frontend_cells.h"
#include "tests/host_frontend_support.h"
#include "tests/host_frontend_x.h"
#include "tests/support/png_read.h"
#include "tests/support/viewer_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using frontendtest::findProgram;
using frontendtest::readFile;
using Clock = std::chrono::steady_clock;

const std::string samplePicture = std::string(MOSAIKA_SOURCE_DIR) + "/samples/sample.jpg";

// A shell word.
std::string quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What a command prints, its standard error dropped.
std::string output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char block[4096];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
        ::pclose(p);
    }
    return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A process that has ended (gone, or a zombie nobody has waited for yet).
bool ended(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The first child of a process, -1 while it has none.
pid_t firstChild(pid_t parent) {
    std::string children =
        readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
}

// The mosaika among the descendants of `top` (through a shell).
pid_t mosaikaBelow(pid_t top) {
    for (pid_t p = firstChild(top); p > 0; p = firstChild(p)) {
        std::string cmdline = readFile("/proc/" + std::to_string(p) + "/cmdline");
        if (cmdline.find("mosaika") != std::string::npos && cmdline.find("sh") != 0) return p;
    }
    return -1;
}

// Milliseconds from now until the process has ended, -1 after the limit.
long millisecondsUntilEnded(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
    const auto start = Clock::now();
    while (!ended(pid)) {
        if (Clock::now() - start > limit) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Orphans come to this process while a test lives, so that none is left
// running unseen and each can be waited for.
class Orphans {
   public:
    Orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Orphans() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

void keepShot(const fs::path& shot, const std::string& name) {
    const char* keep = std::getenv("MOSAIKA_TEST_SHOTS");
    if (keep && *keep) fs::copy_file(shot, fs::path(keep) / name, fs::copy_options::overwrite_existing);
}

#if HAVE_PNG_READER
using pngtest::Png;

// The picture found in a screenshot at a whole zoom: where it sits, how far
// it is from the picture (PSNR over its pixels) and how many pixels differ.
struct Found {
    int x = -1, y = -1, zoom = 0;
    double psnr = 0;
    long differing = -1;
};

Found findPicture(const Png& shot, const Png& picture, int zoom) {
    Found best;
    const int w = picture.width * zoom, h = picture.height * zoom;
    if (w > shot.width || h > shot.height) return best;
    auto at = [](const Png& p, int x, int y) {
        return &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
    };
    // A sparse grid of the picture's pixels picks the place; then all of them count.
    long bestError = -1;
    for (int oy = 0; oy + h <= shot.height; ++oy)
        for (int ox = 0; ox + w <= shot.width; ++ox) {
            long error = 0;
            for (int sy = 3; sy < picture.height && (bestError < 0 || error < bestError); sy += 17)
                for (int sx = 5; sx < picture.width; sx += 23) {
                    const uint8_t *a = at(picture, sx, sy), *b = at(shot, ox + sx * zoom, oy + sy * zoom);
                    for (int k = 0; k < 3; ++k) error += std::abs(a[k] - b[k]);
                }
            if (bestError < 0 || error < bestError) {
                bestError = error;
                best.x = ox, best.y = oy;
            }
        }
    best.zoom = zoom;
    double squares = 0;
    best.differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *a = at(picture, x / zoom, y / zoom), *b = at(shot, best.x + x, best.y + y);
            bool same = true;
            for (int k = 0; k < 3; ++k) {
                const double d = a[k] - b[k];
                squares += d * d;
                same &= a[k] == b[k];
            }
            best.differing += !same;
        }
    const double mse = squares / (3.0 * w * h);
    best.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return best;
}
#endif

// ---- terminals in windows: xterm and kitty ----

struct WindowedTerminal {
    const char* name;
    std::vector<std::string> command;  // the emulator, up to the program it runs
    std::vector<std::string> env;
    bool exact;  // the picture pixel for pixel (else within minimumPsnr)
    double minimumPsnr;
    bool throughShell;  // mosaika a shell's child, not the terminal's
};

void runInWindowedTerminal(const WindowedTerminal& t) {
#if !HAVE_PNG_READER
    GTEST_SKIP() << "needs libpng to read the screenshots";
#else
    if (findProgram(t.command[0]).empty()) GTEST_SKIP() << t.command[0] << " is not installed";
    if (findProgram("import").empty()) GTEST_SKIP() << "ImageMagick's import is not installed";
    frontendtest::PrivateXServer x("1600x1000x24");
    if (!x.ok()) GTEST_SKIP() << x.why();
    testrun::ScratchDirectory dir(std::string("real-") + t.name);
    const std::string d = dir.path().string();
    Orphans orphans;
    // The terminal's own window id comes from the program it runs.
    std::string run = std::string(t.throughShell ? "" : "exec ") + quoted(MOSAIKA_BINARY) +
                      " --display=terminal --snapshot=s%d.png " + quoted(samplePicture);
    if (t.throughShell) run += "; exit $?";
    std::vector<std::string> words(t.command.begin() + 1, t.command.end());
    words.insert(words.end(), {"sh", "-c", "echo $WINDOWID > wid; " + run});
    std::vector<std::string> env = t.env;
    env.push_back("DISPLAY=" + x.display());
    env.push_back(frontendtest::withoutLeakChecks());
    pid_t terminal = frontendtest::startChild(
        findProgram(t.command[0]), words,
        frontendtest::environmentWith(env,
                                      {"WAYLAND_DISPLAY", "TMUX", "COLORTERM", "TERM", "MOSAIKA_MODULE_DIR"}),
        d);
    ASSERT_GT(terminal, 0);
    // At the key wait after the picture: its snapshot is there.
    waitUntil([&] { return fs::exists(dir.path() / "s1.png") || ended(terminal); }, 30000ms);
    const bool atKeyWait = fs::exists(dir.path() / "s1.png");
    pid_t mosaika = mosaikaBelow(terminal);
    if (!atKeyWait && !fs::exists(dir.path() / "wid") && ended(terminal)) {
        // The emulator never ran the shell: it could not open its window (kitty needs OpenGL 3.3).
        frontendtest::Child end;
        frontendtest::waitFor(terminal, end, std::chrono::seconds(1));
        GTEST_SKIP() << t.name
                     << " did not start on this X server: " << readFile(d + "/child.err").substr(0, 300);
    }
    if (!atKeyWait || mosaika <= 0) {
        ::kill(terminal, SIGKILL);
        FAIL() << "no picture in " << t.name << ": " << readFile(d + "/child.err");
    }
    // The image has gone out whole once the terminal has had a moment for it.
    std::this_thread::sleep_for(1500ms);
    std::string wid = readFile(d + "/wid");
    wid = wid.substr(0, wid.find('\n'));
    ASSERT_FALSE(wid.empty());
    const fs::path shot = dir.path() / "shot.png";
    frontendtest::xTool(x.display(), "import -window " + wid + " png24:" + shot.string());
    keepShot(shot, std::string(t.name) + ".png");
    Png screen = pngtest::readPng(shot), snapshot = pngtest::readPng(dir.path() / "s1.png");
    EXPECT_TRUE(screen.ok && snapshot.ok);

    // Closing the terminal under the picture ends the run.
    const auto closed = Clock::now();
    ::kill(terminal, SIGTERM);
    const long gone = millisecondsUntilEnded(mosaika);
    if (gone < 0) ::kill(mosaika, SIGKILL);
    frontendtest::Child end;
    frontendtest::waitFor(terminal, end, std::chrono::seconds(10));
    EXPECT_GE(gone, 0) << "mosaika outlived " << t.name;
    EXPECT_LT(gone, 500) << "ms from closing " << t.name << " to the end of mosaika";
    (void)closed;

    if (!screen.ok || !snapshot.ok) return;
    Found found;
    for (int zoom = 4; zoom >= 1 && found.zoom == 0; --zoom) {
        Found f = findPicture(screen, snapshot, zoom);
        if (f.zoom && (t.exact ? f.differing == 0 : f.psnr >= t.minimumPsnr)) found = f;
    }
    std::printf(
        "%s: the picture at zoom %d at (%d, %d), %.1f dB, %ld pixels differ; closed to ended %ld ms\n",
        t.name, found.zoom, found.x, found.y, found.psnr, found.differing, gone);
    EXPECT_GT(found.zoom, 0) << t.name << " shows no picture like the snapshot at a whole zoom";
#endif
}

TEST(RealTerminals, XtermAsAVt340ShowsTheSixelsAndItsClosingEndsTheRun) {
#if !MOSAIKA_HAVE_CHAFA
    GTEST_SKIP() << "this mosaika was built without libchafa (sixels)";
#endif
    for (bool throughShell : {false, true}) {
        SCOPED_TRACE(throughShell ? "xterm -e sh -c mosaika" : "xterm -e mosaika");
        runInWindowedTerminal(
            {"xterm",
             {"xterm", "-ti", "vt340", "-geometry", "124x36", "-xrm", "XTerm*bellIsUrgent: false", "-e"},
             {},
             false,
             30.0,
             throughShell});
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

TEST(RealTerminals, KittyShowsThePicturePixelForPixelAndItsClosingEndsTheRun) {
    runInWindowedTerminal(
        {"kitty",
         {"kitty", "--config", "NONE", "-o", "initial_window_width=1400", "-o", "initial_window_height=900",
          "-o", "remember_window_size=no", "-o", "window_padding_width=0", "-o", "enable_audio_bell=no"},
         {"LIBGL_ALWAYS_SOFTWARE=1"},
         true,
         0,
         true});
}

// ---- tmux ----

// tmux on a server of the test's own.
class Tmux {
   public:
    explicit Tmux(const std::string& directory) : socket_(directory + "/tmux.socket") {}
    ~Tmux() { run("kill-server"); }
    std::string run(const std::string& args) const {
        return output("tmux -f /dev/null -S " + quoted(socket_) + " " + args);
    }

   private:
    std::string socket_;
};

TEST(RealTerminals, TmuxShowsTheBlocksCellForCellAndKeepsItsPane) {
    if (findProgram("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    testrun::ScratchDirectory dir("real-tmux");
    const std::string d = dir.path().string();
    Orphans orphans;
    Tmux tmux(d);
    tmux.run("new-session -d -x 160 -y 50 -s t -c " + quoted(d) + " sh");
    ASSERT_TRUE(waitUntil([&] { return !tmux.run("list-panes -t t").empty(); }, 5000ms))
        << "tmux did not start";
    const std::string title = tmux.run("display-message -p -t t '#{pane_title}'");
    // What the pane is sent, as tmux reads it.
    const std::string sent = d + "/sent";
    tmux.run("pipe-pane -t t -o " + quoted("cat > " + quoted(sent)));
    tmux.run("send-keys -t t " +
             quoted(quoted(MOSAIKA_BINARY) + " --display=terminal --snapshot=s%d.png " +
                    quoted(samplePicture) + "; echo END $?") +
             " Enter");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir.path() / "s1.png"); }, 20000ms)) << readFile(sent);
    // The frame is out, and the pane has been still for a moment.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string now = readFile(sent);
            std::size_t enter = now.find("\x1b[?1049h");
            return enter != std::string::npos && now.find("\x1b[?2026l", enter) != std::string::npos;
        },
        10000ms));
    for (std::size_t size = 0, now = readFile(sent).size(); now != size; now = readFile(sent).size()) {
        size = now;
        std::this_thread::sleep_for(300ms);
    }
    std::string bytes = readFile(sent);
    std::string shown = tmux.run("capture-pane -p -e -N -t t");
    EXPECT_EQ(bytes.find("\x1b_"), std::string::npos) << "an APC, which tmux would keep as the title";

    // What tmux shows, cell for cell, is what the bytes draw.
    frontendtest::CellScreen drawn(160, 50), captured(160, 50);
    std::size_t enter = bytes.find("\x1b[?1049h");
    ASSERT_NE(enter, std::string::npos) << bytes.substr(0, 400) << "\nshown:\n" << shown;
    drawn.play(bytes.substr(enter));
    std::string lines;
    for (char c : shown) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    captured.play("\x1b[H" + lines);
    long differing = 0, painted = 0;
    std::string first;
    for (int row = 0; row < 50; ++row)
        for (int column = 0; column < 160; ++column) {
            const frontendtest::CellScreen::Cell &a = drawn.at(column, row), &b = captured.at(column, row);
            if (!(a == b) && first.empty())
                first = "first at column " + std::to_string(column) + ", row " + std::to_string(row) +
                        ": drawn " + std::to_string(a.top[0]) + "," + std::to_string(a.top[1]) + "," +
                        std::to_string(a.top[2]) + "/" + std::to_string(a.bottom[0]) + "," +
                        std::to_string(a.bottom[1]) + "," + std::to_string(a.bottom[2]) + ", shown " +
                        std::to_string(b.top[0]) + "," + std::to_string(b.top[1]) + "," +
                        std::to_string(b.top[2]) + "/" + std::to_string(b.bottom[0]) + "," +
                        std::to_string(b.bottom[1]) + "," + std::to_string(b.bottom[2]);
            differing += !(a == b);
            painted += drawn.at(column, row).top[0] >= 0;
        }
    EXPECT_GT(painted, 160L * 45) << "the picture fills the pane";
    EXPECT_EQ(differing, 0) << "cells tmux shows otherwise than they were drawn; " << first;
#if HAVE_PNG_READER
    // And the cells are the snapshot's: each half the mean of its pixels, in
    // xterm's nearest of 256 (whose steps of up to 95 in the dark keep this
    // near 22 dB; a picture moved by a cell falls far below).
    Png snapshot = pngtest::readPng(dir.path() / "s1.png");
    if (snapshot.ok) {
        double squares = 0;
        long n = 0;
        for (int row = 0; row < 50; ++row)
            for (int column = 0; column < 160; ++column)
                for (int half = 0; half < 2; ++half) {
                    const int* got = half ? captured.at(column, row).bottom : captured.at(column, row).top;
                    const int x0 = column * 4, y0 = (row * 2 + half) * 4;
                    for (int k = 0; k < 3; ++k) {
                        long sum = 0;
                        for (int y = y0; y < y0 + 4; ++y)
                            for (int x = x0; x < x0 + 4; ++x)
                                sum +=
                                    snapshot.rgb[(static_cast<std::size_t>(y) * snapshot.width + x) * 3 + k];
                        const double dv = got[k] - sum / 16.0;
                        squares += dv * dv;
                        ++n;
                    }
                }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / n));
        std::printf("tmux: %ld cells drawn, as tmux shows them; %.1f dB against the snapshot's cell means\n",
                    painted, psnr);
        EXPECT_GT(psnr, 20) << "the cells are far from the picture";
    }
#endif
    // The run ends; the pane is as it was.
    tmux.run("send-keys -t t Enter");
    ASSERT_TRUE(waitUntil([&] { return tmux.run("capture-pane -p -t t").find("END 0") != std::string::npos; },
                          10000ms))
        << tmux.run("capture-pane -p -t t");
    EXPECT_EQ(tmux.run("display-message -p -t t '#{pane_title}'"), title);
    EXPECT_EQ(tmux.run("display-message -p -t t '#{alternate_on}'"), "0\n");

    // Closing the window under a picture ends mosaika.
    tmux.run("new-window -d -t t:2 -c " + quoted(d) + " " +
             quoted("exec " + quoted(MOSAIKA_BINARY) + " --display=terminal --snapshot=w%d.png " +
                    quoted(samplePicture)));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir.path() / "w1.png"); }, 20000ms));
    const pid_t mosaika = std::atoi(tmux.run("display-message -p -t t:2 '#{pane_pid}'").c_str());
    ASSERT_GT(mosaika, 0);
    tmux.run("kill-window -t t:2");
    const long gone = millisecondsUntilEnded(mosaika);
    if (gone < 0) ::kill(mosaika, SIGKILL);
    std::printf("tmux: closed to ended %ld ms\n", gone);
    EXPECT_GE(gone, 0) << "mosaika outlived its tmux window";
    EXPECT_LT(gone, 500);
}

TEST(RealTerminals, InsideTmuxNoApcGoesOutButThroughItsPassthrough) {
    if (findProgram("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    testrun::ScratchDirectory dir("real-tmux-apc");
    const std::string d = dir.path().string();
    Tmux tmux(d);
    tmux.run("new-session -d -x 160 -y 50 -s t -c " + quoted(d) + " sh");
    ASSERT_TRUE(waitUntil([&] { return !tmux.run("list-panes -t t").empty(); }, 5000ms))
        << "tmux did not start";
    const std::string title = tmux.run("display-message -p -t t '#{pane_title}'");
    struct Case {
        const char* graphics;
        bool passthrough;
        int exitCode;
        bool wrapped;  // the kitty query (and images) go out inside tmux's passthrough
    };
    const Case cases[] = {
        {"auto", false, 0, false},
        {"auto", true, 0, true},  // the query, wrapped; no kitty answers through a detached tmux
        {"blocks", true, 0, true},
        {"kitty", true, 0, true},
        {"kitty", false, 2, false},  // refused: nothing would pass
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.graphics) + (c.passthrough ? ", passthrough on" : ", passthrough off"));
        tmux.run(std::string("set-option -g allow-passthrough ") + (c.passthrough ? "on" : "off"));
        const std::string sent = d + "/sent" + std::to_string(++n);
        tmux.run("pipe-pane -t t -o " + quoted("cat > " + quoted(sent)));
        const std::string marker = "END" + std::to_string(n);
        tmux.run("send-keys -t t " +
                 quoted(quoted(MOSAIKA_BINARY) + " --display=terminal --terminal-graphics=" + c.graphics +
                        " --keys=space " + quoted(samplePicture) + "; echo END$((" + std::to_string(n) +
                        ")) $?") +
                 " Enter");
        std::string screen;
        ASSERT_TRUE(waitUntil(
            [&] {
                screen = tmux.run("capture-pane -p -t t");
                return screen.find(marker + " ") != std::string::npos;
            },
            15000ms))
            << screen;
        tmux.run("pipe-pane -t t");
        EXPECT_NE(screen.find(marker + " " + std::to_string(c.exitCode)), std::string::npos) << screen;
        const std::string bytes = readFile(sent);
        std::size_t raw = 0, wrapped = 0;
        for (std::size_t at = bytes.find("\x1b_"); at != std::string::npos; at = bytes.find("\x1b_", at + 1))
            ++(at > 0 && bytes[at - 1] == '\x1b' ? wrapped : raw);
        EXPECT_EQ(raw, 0u) << "an APC tmux would keep as the title";
        EXPECT_EQ(wrapped > 0, c.wrapped) << wrapped << " APCs through the passthrough";
        EXPECT_EQ(tmux.run("display-message -p -t t '#{pane_title}'"), title);
        EXPECT_EQ(tmux.run("display-message -p -t t '#{alternate_on}'"), "0\n");
    }
}

}  // namespace
