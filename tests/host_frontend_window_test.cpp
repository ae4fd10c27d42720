// The window front end on a private X server (Xvfb): the mosaika binary with a
// key script, the window's own picture read back at the end and compared with
// the snapshot of the same moment of the same run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/frontend.h"
#include "tests/host_frontend_support.h"
#include "tests/host_frontend_x.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

// Only when the build linked SDL2 in: its headers alone are not enough.
#if MOSAIKA_HAVE_SDL2 && __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
#define HAVE_SDL_EVENTS 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEAK_CHECKS 1
#endif
#endif
#if LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include "host/outputs.h"
#include "host/run.h"
#include "machine/machine.h"
#include "native/frontend_window.h"
#include "tests/e2e_support.h"
#include "tests/support/png_read.h"

namespace {

namespace fs = std::filesystem;
using frontendtest::Child;
using frontendtest::findProgram;
using frontendtest::PrivateXServer;
using frontendtest::xTool;

#if HAVE_PNG_READER
using pngtest::Png;
using pngtest::readPng;

// Where two pictures of one size first differ, or -1.
long firstDifference(const Png& a, const Png& b) {
    for (std::size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i]) return static_cast<long>(i / 3);
    return a.rgb.size() == b.rgb.size() ? -1 : 0;
}
#endif

TEST(WindowFrontEnd, ShowsWhatTheSnapshotShowsAtZoomTwo) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
#if !MOSAIKA_HAVE_LIBJPEG || !HAVE_PNG_READER
    GTEST_SKIP() << "needs libjpeg-turbo for the picture and libpng to read the PNGs";
#else
    PrivateXServer x;
    if (!x.ok()) GTEST_SKIP() << x.why();
    testrun::ScratchDirectory dir("window");
    fixtures::EncodeOptions options;
    dir.write("t.jpg", fixtures::encodeJpeg(fixtures::makePicture(640, 600, 3, 11), options));
    const std::string d = dir.path().string();
    // 640x600 on 640x400: the view starts at line 200; up held for 50 polls moves it to 150.
    Child run = frontendtest::runChild(
        MOSAIKA_BINARY,
        {"--display=window", "--zoom=2", "--snapshot=s%d.png", "--keys=up*50,return", "-d0", "t.jpg"},
        frontendtest::environmentWith(
            {"DISPLAY=" + x.display(), "MOSAIKA_WINDOW_CAPTURE=" + d + "/window.png",
             frontendtest::withoutLeakChecks()},
            {"WAYLAND_DISPLAY"}),
        d);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Snapshots: the key read of up (1), of return (2), the switch away at the end (3).
    Png before = readPng(dir.path() / "s1.png"), atEnd = readPng(dir.path() / "s2.png");
    Png window = readPng(dir.path() / "window.png");
    ASSERT_TRUE(before.ok && atEnd.ok);
    ASSERT_TRUE(window.ok) << "the window wrote no picture; stderr: " << run.err;
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 400);
    EXPECT_EQ(firstDifference(window, atEnd), -1) << "the window and the snapshot differ";
    // The view did move, and the window followed it.
    EXPECT_NE(firstDifference(window, before), -1);
    // Not a black window that happens to match: the picture has colour.
    long lit = 0;
    for (uint8_t v : window.rgb) lit += v > 32;
    EXPECT_GT(lit, static_cast<long>(window.rgb.size() / 4));
#endif
}

#if HAVE_SDL_EVENTS && MOSAIKA_HAVE_LIBJPEG
// The real window, with a person's key events put into its queue as the
// plan says: at each key wait the next step, its releases a while later.
class TypedWindow final : public host::FrontEnd {
   public:
    struct Step {
        std::vector<SDL_Event> atKeyWait;
        std::chrono::milliseconds later{0};
        std::vector<SDL_Event> thenRelease;
    };
    TypedWindow(std::unique_ptr<host::FrontEnd> window, std::vector<Step> plan)
        : window_(std::move(window)), plan_(std::move(plan)) {}

    std::vector<machine::Frame> framesAtKeyWaits;

    void show(const machine::Frame& frame) override {
        last_ = frame;
        window_->show(frame);
    }
    void takeInput(host::PersonKeys& keys, host::HostClock::time_point until) override {
        auto now = host::HostClock::now();
        bool keyWait = until - now > std::chrono::milliseconds(50);
        if (now > started_ + std::chrono::seconds(20) && !gaveUp_) {
            // A run that does not follow the plan is closed rather than left hanging.
            ADD_FAILURE() << "the run did not follow the plan; closed after step " << next_;
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
            gaveUp_ = true;
        }
        if (pending_ && now >= releaseAt_) {
            for (SDL_Event e : plan_[next_ - 1].thenRelease) SDL_PushEvent(&e);
            pending_ = false;
        }
        if (keyWait && !waiting_ && next_ < plan_.size()) {
            framesAtKeyWaits.push_back(last_);
            for (SDL_Event e : plan_[next_].atKeyWait) SDL_PushEvent(&e);
            releaseAt_ = now + plan_[next_].later;
            pending_ = !plan_[next_].thenRelease.empty();
            ++next_;
        }
        waiting_ = keyWait;
        window_->takeInput(keys, until);
    }
    void close() override { window_->close(); }

   private:
    std::unique_ptr<host::FrontEnd> window_;
    std::vector<Step> plan_;
    std::size_t next_ = 0;
    bool waiting_ = false, pending_ = false, gaveUp_ = false;
    host::HostClock::time_point releaseAt_{}, started_ = host::HostClock::now();
    machine::Frame last_;
};

SDL_Event key(SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event text(const char* typed) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
    return e;
}

SDL_Event quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

// The first line of the picture the frame shows, found in video memory.
int shownLine(const machine::Frame& frame, const std::vector<uint8_t>& vram, int lines) {
    for (int y = 0; y + frame.height <= lines; ++y) {
        bool same = true;
        for (int row = 0; row < frame.height && same; row += 31)
            for (int x = 0; x < frame.width && same; x += 7)
                same = frame.rgb565[static_cast<std::size_t>(row) * frame.width + x] ==
                       e2e::vramPixel(vram, 640, x, y + row);
        if (same) return y;
    }
    return -1;
}

// Sets an environment variable for one scope.
class EnvironmentFor {
   public:
    EnvironmentFor(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentFor() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

   private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(WindowFrontEnd, KeyPressesAndReleasesDriveTheViewerAndClosingIsTheBreak) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
    PrivateXServer x;
    if (!x.ok()) GTEST_SKIP() << x.why();
#if LEAK_CHECKS
    // The X libraries keep memory to the end of the process.
    __lsan_disable();
#endif
    {
        EnvironmentFor display("DISPLAY", x.display().c_str());
        EnvironmentFor wayland("WAYLAND_DISPLAY", nullptr);
        std::string error;
        std::unique_ptr<host::FrontEnd> window = host::openWindow(1, error);
        ASSERT_TRUE(window) << error;
        testrun::ScratchDirectory dir("window-keys");
        fixtures::EncodeOptions options;
        dir.write("t.jpg", fixtures::encodeJpeg(fixtures::makePicture(640, 600, 3, 5), options));
        using Step = TypedWindow::Step;
        std::vector<Step> plan = {
            // Up held for 100 ms: about 20 lines at 200 a second.
            {{key(SDLK_UP, true)}, std::chrono::milliseconds(100), {key(SDLK_UP, false)}},
            // SHIFT with down: one line, however long down is held.
            {{key(SDLK_LSHIFT, true), key(SDLK_DOWN, true)},
             std::chrono::milliseconds(100),
             {key(SDLK_DOWN, false), key(SDLK_LSHIFT, false)}},
            // TAB: the PC-98 screen until a key is typed.
            {{key(SDLK_TAB, true), key(SDLK_TAB, false)}, {}, {}},
            {{text("x")}, {}, {}},
            // The window closed.
            {{quit()}, {}, {}},
        };
        TypedWindow typed(std::move(window), std::move(plan));
        host::InProcessResult r =
            host::runWatchedInProcess({"-d0", "t.jpg"}, dir.path().string(), typed, true);
        typed.close();
        machine::hostInterruptPending = 0;
        EXPECT_EQ(r.exitCode, 2) << r.errors;
        EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
        EXPECT_TRUE(r.editingKeysAtDefaults);
        ASSERT_EQ(typed.framesAtKeyWaits.size(), 5u);
        std::vector<int> lines;
        for (int k : {0, 1, 2, 4}) lines.push_back(shownLine(typed.framesAtKeyWaits[k], r.videoMemory, 600));
        EXPECT_EQ(lines[0], 200);
        int held = lines[0] - lines[1];
        EXPECT_GE(held, 5);
        EXPECT_LE(held, 22);
        EXPECT_EQ(lines[2] - lines[1], 1);
        EXPECT_EQ(typed.framesAtKeyWaits[3].picture, machine::MonitorPicture::Pc98);
        EXPECT_EQ(lines[3], lines[2]);
    }
#if LEAK_CHECKS
    __lsan_enable();
#endif
}
#endif

TEST(WindowFrontEnd, AWindowWithNoDisplayIsRefused) {
    testrun::ScratchDirectory dir("nowindow");
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        int exitCode;
        std::string inErrors;
    };
    const std::string refusal = host::windowBuiltIn() ? "mosaika: cannot open a window"
                                                      : "mosaika: --display=window is not available";
    const std::vector<Case> cases = {
        {{"--display=window", "x.jpg"}, {}, 2, refusal},
        // auto with neither a display nor a terminal shows nothing and runs.
        {{"--display=auto", "x.jpg"}, {}, 2, ""},
        {{"x.jpg"}, {}, 2, ""},
    };
    for (const Case& c : cases) {
        Child run = frontendtest::runChild(MOSAIKA_BINARY, c.words,
                                           frontendtest::environmentWith({frontendtest::withoutLeakChecks()},
                                                                         {"DISPLAY", "WAYLAND_DISPLAY"}),
                                           d);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.words[0] << ": " << run.err;
        if (c.inErrors.empty()) {
            // The viewer ran: its banner and its message for the missing file.
            EXPECT_NE(run.out.find("MOSAIKA"), std::string::npos) << c.words[0];
            EXPECT_EQ(run.err.find("window"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find(c.inErrors), 0u) << run.err;
            EXPECT_EQ(run.out, "") << c.words[0];
        }
    }
}

// ---- the modules ----

// The executable maps none of what only a window, a sixel terminal or a
// snapshot needs; those come from modules beside it, named when missing.
TEST(Modules, TheExecutableLinksNoneOfThemAndAMissingOneIsNamed) {
    std::string ldd = findProgram("ldd");
    if (ldd.empty()) GTEST_SKIP() << "ldd is not installed";
    std::string libraries;
    if (std::FILE* p = ::popen(("ldd " + std::string(MOSAIKA_BINARY) + " 2>&1").c_str(), "r")) {
        char block[4096];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, p)) > 0) libraries.append(block, n);
        ::pclose(p);
    }
    ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    for (const char* library : {"libSDL2", "libchafa", "libglib", "libpng", "libX11", "libz."})
        EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in\n" << libraries;

    testrun::ScratchDirectory dir("modules");
    const std::string d = dir.path().string();
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("v.jpg", fixtures::encodeJpeg(fixtures::makePicture(64, 48, 3, 2), fixtures::EncodeOptions{}));
#endif
    // A snapshot needs a picture to be taken of.
#if MOSAIKA_HAVE_LIBJPEG
    const bool pictureThere = true;
#else
    const bool pictureThere = false;
#endif
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        const char* module;
        bool needed;  // built in, so the run asks for it
    };
    const Case cases[] = {
        {{"--display=window", "--keys=return", "v.jpg"},
         {"DISPLAY=:999"},
         "mosaika-window.so",
         host::windowBuiltIn()},
        {{"--display=none", "--snapshot=s.png", "--keys=return", "v.jpg"},
         {},
         "mosaika-png.so",
         host::snapshotsAvailable() && pictureThere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        if (!c.needed) continue;
        std::vector<std::string> env = c.env;
        env.push_back("MOSAIKA_MODULE_DIR=" + d + "/nowhere");
        env.push_back(frontendtest::withoutLeakChecks());
        Child run = frontendtest::runChild(MOSAIKA_BINARY, c.words, frontendtest::environmentWith(env), d);
        ASSERT_FALSE(run.timedOut);
        EXPECT_NE(run.err.find(std::string("cannot load the module ") + c.module + ": it is not in " + d +
                               "/nowhere (named by MOSAIKA_MODULE_DIR)"),
                  std::string::npos)
            << run.err;
    }
}

// ---- on a desktop with a window manager ----

// openbox on the display: it frames windows, tells their frame's size and
// honours the position a program asks for.
class WindowManager {
   public:
    explicit WindowManager(const std::string& display) {
        std::string openbox = findProgram("openbox");
        if (openbox.empty()) {
            why_ = "openbox is not installed";
            return;
        }
        for (const char* tool : {"xdotool", "xwininfo", "xprop", "import"})
            if (findProgram(tool).empty()) {
                why_ = std::string(tool) + " is not installed";
                return;
            }
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execl(openbox.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once it has announced itself on the root window (a loaded machine
        // may take seconds to start it).
        for (int wait = 0; wait < 600; ++wait) {
            if (xTool(display, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                std::string::npos) {
                ready_ = true;
                waitUntilItFrames(display);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        why_ = "openbox did not start";
    }
    ~WindowManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return ready_; }
    const std::string& why() const { return why_; }

   private:
    // openbox announces itself before it is ready to map windows: one mapped in
    // that moment stays unmapped for good. So a first window (xmessage, where
    // installed) has to be framed before the program's is asked for.
    static void waitUntilItFrames(const std::string& display) {
        std::string xmessage = findProgram("xmessage");
        if (xmessage.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return;
        }
        pid_t probe = ::fork();
        if (probe == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execl(xmessage.c_str(), "xmessage", "-name", "wmprobe", "probe", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int wait = 0; wait < 200; ++wait) {
            std::string ids = xTool(display, "xdotool search --classname wmprobe");
            std::size_t end = ids.find('\n');
            if (end != std::string::npos &&
                xTool(display, "xprop -id " + ids.substr(0, end) + " _NET_FRAME_EXTENTS").find(" = ") !=
                    std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (probe > 0) {
            ::kill(probe, SIGTERM);
            ::waitpid(probe, nullptr, 0);
        }
    }

    pid_t pid_ = -1;
    bool ready_ = false;
    std::string why_;
};

struct Placed {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;       // the window's inside, on the screen
    int left = 0, right = 0, top = 0, bottom = 0;  // its frame
    std::string title;
    bool operator==(const Placed&) const = default;
};

int numberAfter(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

std::optional<Placed> placement(const std::string& display, const std::string& id) {
    Placed p;
    p.id = id;
    std::string info = xTool(display, "xwininfo -id " + id);
    p.x = numberAfter(info, "Absolute upper-left X:");
    p.y = numberAfter(info, "Absolute upper-left Y:");
    p.width = numberAfter(info, "Width:");
    p.height = numberAfter(info, "Height:");
    if (p.width <= 0) return std::nullopt;
    std::string extents = xTool(display, "xprop -id " + id + " _NET_FRAME_EXTENTS");
    if (std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &p.left, &p.right,
                    &p.top, &p.bottom) != 4)
        p.left = p.right = p.top = p.bottom = 0;
    std::string name = xTool(display, "xprop -id " + id + " _NET_WM_NAME");
    std::size_t open = name.find('"'), close = name.rfind('"');
    if (open != std::string::npos && close > open) p.title = name.substr(open + 1, close - open - 1);
    return p;
}

// The program's window once its title has `titled` in it and it has kept
// still for a moment (the window manager has done with it).
std::optional<Placed> settledWindow(const std::string& display, const std::string& titled) {
    std::optional<Placed> last;
    auto stillSince = std::chrono::steady_clock::now();
    auto deadline = stillSince + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string ids = xTool(display, "xdotool search --class mosaika");
        std::optional<Placed> now;
        std::size_t end = ids.find('\n');
        if (end != std::string::npos) now = placement(display, ids.substr(0, end));
        if (now && now->title.find(titled) == std::string::npos) now.reset();
        if (!now || !last || !(*now == *last)) {
            last = now;
            stillSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stillSince > std::chrono::milliseconds(400)) {
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

#if HAVE_PNG_READER
// The screen as it is now.
Png grabScreen(const std::string& display, const fs::path& file) {
    xTool(display, "import -window root png24:" + file.string());
    return readPng(file);
}

// Where the screen's region first differs from the picture scaled by factor
// at (x, y) with black all round it within the region; -1 when nowhere.
long differenceFromScaled(const Png& screen, int rx, int ry, int rw, int rh, const Png& picture, int factor,
                          int x, int y) {
    for (int sy = 0; sy < rh; ++sy)
        for (int sx = 0; sx < rw; ++sx) {
            const uint8_t* got =
                &screen.rgb[(static_cast<std::size_t>(ry + sy) * screen.width + rx + sx) * 3];
            int px = sx - x, py = sy - y;
            uint8_t want[3] = {0, 0, 0};
            if (px >= 0 && py >= 0 && px < picture.width * factor && py < picture.height * factor) {
                const uint8_t* p =
                    &picture.rgb[(static_cast<std::size_t>(py / factor) * picture.width + px / factor) * 3];
                std::memcpy(want, p, 3);
            }
            if (std::memcmp(got, want, 3) != 0) return static_cast<long>(sy) * rw + sx;
        }
    return -1;
}
#endif

// Ends the child with the break (SIGINT) and waits for it.
int interruptAndWait(pid_t pid) {
    ::kill(pid, SIGINT);
    Child end;
    frontendtest::waitFor(pid, end, std::chrono::seconds(20));
    return end.exitCode;
}

TEST(WindowOnADesktop, TheFirstZoomIsTheLargestWholeWindowTheDesktopHoldsCentred) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    testrun::ScratchDirectory dir("window-desktop");
    dir.write("v.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(1024, 768, 3, 4), fixtures::EncodeOptions{}));
    struct Case {
        const char* mode;
        int width, height;
        const char* zoom;  // --zoom, or nullptr
    };
    const Case cases[] = {
        {"-d0", 640, 400, nullptr},
        {"-d5", 1024, 768, nullptr},
        {"-d0", 640, 400, "--zoom=1"},
        {"-d5", 1024, 768, "--zoom=4"},  // more than fits: what fits
    };
    // On the larger screen the PC-98 screen, shown first, opens at zoom 2; a
    // 1024x768 picture then steps down to the zoom that fits.
    struct Screen {
        const char* geometry;  // for Xvfb
        int width, height;
    };
    for (Screen screen : {Screen{"1280x1024x24", 1280, 1024}, Screen{"1600x1200x24", 1600, 1200}}) {
        SCOPED_TRACE(screen.geometry);
        PrivateXServer x(screen.geometry);
        if (!x.ok()) GTEST_SKIP() << x.why();
        WindowManager wm(x.display());
        if (!wm.ok()) GTEST_SKIP() << wm.why();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (c.zoom ? std::string(" ") + c.zoom : ""));
            std::vector<std::string> words = {"--display=window", c.mode, "v.jpg"};
            if (c.zoom) words.insert(words.begin(), c.zoom);
            pid_t pid = frontendtest::startChild(
                MOSAIKA_BINARY, words,
                frontendtest::environmentWith({"DISPLAY=" + x.display(), frontendtest::withoutLeakChecks()},
                                              {"WAYLAND_DISPLAY"}),
                dir.path().string());
            std::string size = std::to_string(c.width) + "\u00D7" + std::to_string(c.height);
            std::optional<Placed> w = settledWindow(x.display(), size);
            EXPECT_EQ(interruptAndWait(pid), 2);
            ASSERT_TRUE(w) << "no window titled with " << size << "; "
                           << frontendtest::readFile(dir.path().string() + "/child.err");
            EXPECT_EQ(w->title, "MOSAIKA \u2014 v.jpg \u2014 " + size);
            EXPECT_GT(w->top, 0) << "openbox frames the window";
            // The largest zoom whose framed window the screen holds.
            int fits = 8;
            while (fits > 1 && (c.width * fits + w->left + w->right > screen.width ||
                                c.height * fits + w->top + w->bottom > screen.height))
                --fits;
            int zoom = c.zoom ? std::min(fits, c.zoom[7] - '0') : fits;
            EXPECT_EQ(w->width, c.width * zoom);
            EXPECT_EQ(w->height, c.height * zoom);
            // The frame within the screen, centred on it.
            int frameX = w->x - w->left, frameY = w->y - w->top;
            int frameW = w->width + w->left + w->right, frameH = w->height + w->top + w->bottom;
            EXPECT_GE(frameX, 0);
            EXPECT_GE(frameY, 0);
            EXPECT_LE(frameX + frameW, screen.width);
            EXPECT_LE(frameY + frameH, screen.height);
            EXPECT_LE(std::abs(frameX - (screen.width - frameX - frameW)), 1);
            EXPECT_LE(std::abs(frameY - (screen.height - frameY - frameH)), 1);
        }
    }
#endif
}

TEST(WindowOnADesktop, AResizedOrFullScreenWindowShowsThePictureAtAWholeFactorLetterboxed) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
#if !MOSAIKA_HAVE_LIBJPEG || !HAVE_PNG_READER
    GTEST_SKIP() << "needs libjpeg-turbo for the picture and libpng to read the PNGs";
#else
    PrivateXServer x("1600x1200x24");
    if (!x.ok()) GTEST_SKIP() << x.why();
    WindowManager wm(x.display());
    if (!wm.ok()) GTEST_SKIP() << wm.why();
    testrun::ScratchDirectory dir("window-resize");
    dir.write("v.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 400, 3, 6), fixtures::EncodeOptions{}));
    pid_t pid = frontendtest::startChild(
        MOSAIKA_BINARY, {"--display=window", "--zoom=1", "--snapshot=s%d.png", "-d0", "v.jpg"},
        frontendtest::environmentWith({"DISPLAY=" + x.display(), frontendtest::withoutLeakChecks()},
                                      {"WAYLAND_DISPLAY"}),
        dir.path().string());
    std::optional<Placed> first = settledWindow(x.display(), "640\u00D7400");
    ASSERT_TRUE(first) << frontendtest::readFile(dir.path().string() + "/child.err");
    // The title as plain X tools read it (WM_NAME in Latin-1) beside the UTF-8 one.
    EXPECT_NE(xTool(x.display(), "xdotool search --name 'v.jpg'").find(first->id), std::string::npos);
    EXPECT_EQ(xTool(x.display(), "xprop -id " + first->id + " WM_NAME")
                  .find("WM_NAME(STRING) = \"MOSAIKA - v.jpg - 640"),
              0u);
    // The snapshot of the key read the program waits at.
    Png snapshot = readPng(dir.path() / "s1.png");
    ASSERT_TRUE(snapshot.ok);
    ASSERT_EQ(snapshot.width, 640);

    // Resized by hand: the largest whole factor the new size holds, black bars round it.
    struct Size {
        int width, height, factor;
    };
    for (Size size : {Size{1100, 900, 1}, Size{1300, 850, 2}, Size{1500, 1100, 2}, Size{700, 1000, 1}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        xTool(x.display(), "xdotool windowsize " + first->id + " " + std::to_string(size.width) + " " +
                               std::to_string(size.height));
        std::optional<Placed> resized = settledWindow(x.display(), "640\u00D7400");
        ASSERT_TRUE(resized);
        ASSERT_EQ(resized->width, size.width);
        ASSERT_EQ(resized->height, size.height);
        Png screen = grabScreen(x.display(), dir.path() / "resized.png");
        ASSERT_TRUE(screen.ok);
        ASSERT_GE(resized->x, 0);
        ASSERT_LE(resized->x + size.width, screen.width) << "the window is on the screen";
        ASSERT_LE(resized->y + size.height, screen.height) << "the window is on the screen";
        EXPECT_EQ(differenceFromScaled(screen, resized->x, resized->y, size.width, size.height, snapshot,
                                       size.factor, (size.width - 640 * size.factor) / 2,
                                       (size.height - 400 * size.factor) / 2),
                  -1);
    }

    // Ctrl+plus: zoom 2 (1280x800); again: no larger than the desktop holds; Ctrl+minus: zoom 1.
    struct Zoom {
        const char* keys;
        int width, height;
    };
    for (Zoom z :
         {Zoom{"ctrl+equal", 1280, 800}, Zoom{"ctrl+plus", 1280, 800}, Zoom{"ctrl+minus", 640, 400}}) {
        SCOPED_TRACE(z.keys);
        xTool(x.display(), "xdotool windowactivate --sync " + first->id + " key " + z.keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::optional<Placed> zoomed = settledWindow(x.display(), "640\u00D7400");
        ASSERT_TRUE(zoomed);
        EXPECT_EQ(zoomed->width, z.width);
        EXPECT_EQ(zoomed->height, z.height);
        EXPECT_GE(zoomed->x - zoomed->left, 0);
        EXPECT_GE(zoomed->y - zoomed->top, 0);
        EXPECT_LE(zoomed->x + zoomed->width + zoomed->right, 1600);
        EXPECT_LE(zoomed->y + zoomed->height + zoomed->bottom, 1200);
    }

    // F10: by any factor, 1000x700 holds 1000x625 (no bars at the sides); F10 again: zoom 1.
    xTool(x.display(), "xdotool windowsize " + first->id + " 1000 700");
    xTool(x.display(), "xdotool windowactivate --sync " + first->id + " key F10");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::optional<Placed> any = settledWindow(x.display(), "640\u00D7400");
    ASSERT_TRUE(any);
    ASSERT_EQ(any->width, 1000);
    Png stretched = grabScreen(x.display(), dir.path() / "any.png");
    ASSERT_TRUE(stretched.ok);
    auto lit = [&](int wx, int wy) {
        const uint8_t* p =
            &stretched.rgb[(static_cast<std::size_t>(any->y + wy) * stretched.width + any->x + wx) * 3];
        return p[0] + p[1] + p[2] > 0;
    };
    // The test picture is not black at any of these points (its black bar is at the bottom right).
    EXPECT_TRUE(lit(0, 350) && lit(999, 350)) << "the picture spans the window's width";
    EXPECT_FALSE(lit(500, 30) || lit(500, 670)) << "black bars above and below";
    EXPECT_TRUE(lit(500, 40) && lit(500, 660));
    xTool(x.display(), "xdotool windowactivate --sync " + first->id + " key F10");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(settledWindow(x.display(), "640\u00D7400"));
    Png whole = grabScreen(x.display(), dir.path() / "whole.png");
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(differenceFromScaled(whole, any->x, any->y, 1000, 700, snapshot, 1, 180, 150), -1);

    // F11: the whole screen, the picture at zoom 2 (1280x800) in the middle of 1600x1200.
    xTool(x.display(), "xdotool windowactivate --sync " + first->id + " key F11");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::optional<Placed> full = settledWindow(x.display(), "640\u00D7400");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1600);
    EXPECT_EQ(full->height, 1200);
    Png screen = grabScreen(x.display(), dir.path() / "full.png");
    ASSERT_TRUE(screen.ok);
    EXPECT_EQ(differenceFromScaled(screen, 0, 0, 1600, 1200, snapshot, 2, 160, 200), -1);
    // F11 again: the window as it was before, its size and its place.
    xTool(x.display(), "xdotool windowactivate --sync " + first->id + " key F11");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::optional<Placed> back = settledWindow(x.display(), "640\u00D7400");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, any->width);
    EXPECT_EQ(back->height, any->height);
    EXPECT_EQ(back->x, any->x);
    EXPECT_EQ(back->y, any->y);

    // TAB: the PC-98's own screen, named so.
    xTool(x.display(), "xdotool key Tab");
    EXPECT_TRUE(settledWindow(x.display(), "PC-98 screen"));
    EXPECT_EQ(interruptAndWait(pid), 2);
#endif
}

TEST(WindowFrontEnd, TheXServerGoingAwayEndsTheRunAsAHangUpDoes) {
    if (!host::windowBuiltIn()) GTEST_SKIP() << "this mosaika was built without SDL2";
#if !MOSAIKA_HAVE_LIBJPEG
    GTEST_SKIP() << "needs libjpeg-turbo for the picture";
#else
    PrivateXServer x("1280x1024x24");
    if (!x.ok()) GTEST_SKIP() << x.why();
    testrun::ScratchDirectory dir("window-server-gone");
    dir.write("v.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 400, 3, 6), fixtures::EncodeOptions{}));
    pid_t pid = frontendtest::startChild(
        MOSAIKA_BINARY, {"--display=window", "--snapshot=s%d.png", "--dump-vram=vram.bin", "v.jpg"},
        frontendtest::environmentWith({"DISPLAY=" + x.display(), frontendtest::withoutLeakChecks()},
                                      {"WAYLAND_DISPLAY"}),
        dir.path().string());
    // At the key wait, the picture up.
    for (int wait = 0; wait < 1000 && !fs::exists(dir.path() / "s1.png"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir.path() / "s1.png"))
        << frontendtest::readFile(dir.path().string() + "/child.err");
    const auto gone = std::chrono::steady_clock::now();
    x.stop();
    Child end;
    frontendtest::waitFor(pid, end, std::chrono::seconds(10));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone)
            .count();
    std::printf("the X server gone to the end of mosaika: %ld ms\n", static_cast<long>(took));
    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, SIGHUP) << "exit code " << end.exitCode << ": "
                                  << frontendtest::readFile(dir.path().string() + "/child.err");
    EXPECT_LT(took, 1000);
    // The run ended as a break does: what it leaves was written.
    EXPECT_TRUE(fs::exists(dir.path() / "vram.bin"));
#endif
}

}  // namespace
