// The window front end on a private X server (Xvfb): the mosaika binary with a
// key script, the window's own picture read back at the end and compared with
// the snapshot of the same moment of the same run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "tests/host_frontend_support.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

#if __has_include(<png.h>)
#include <png.h>
#define HAVE_PNG_READER 1
#endif

namespace {

namespace fs = std::filesystem;
using frontendtest::Child;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// An X server of the test's own, on the display number it picks itself.
class PrivateXServer {
   public:
    PrivateXServer() {
        std::string xvfb = findProgram("Xvfb");
        if (xvfb.empty()) {
            why_ = "Xvfb is not installed";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            why_ = "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            why_ = "Xvfb did not start";
            stop();
            return;
        }
        display_ = ":" + number;
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& display() const { return display_; }

   private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    std::string display_, why_;
};

#if HAVE_PNG_READER
struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool ok = false;
};

Png readPng(const fs::path& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    return out;
}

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

}  // namespace
