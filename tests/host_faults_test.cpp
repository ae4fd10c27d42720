// The mosaika binary among hostile surroundings: folders holding entries that
// DOS could not open, outputs on full disks, under file-size and memory limits,
// or with a link planted at their name.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host_frontend_support.h"
#include "tests/support/viewer_run.h"

namespace {

namespace fs = std::filesystem;
using frontendtest::Child;

std::vector<uint8_t> sample() {
    std::ifstream in(MOSAIKA_SOURCE_DIR "/samples/sample.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> environment() {
    return frontendtest::environmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
}

// The file names the viewer printed (the console as UTF-8), in order.
std::vector<std::string> namesShown(const std::string& console) {
    const std::string head = "ファイル名 = ";
    std::vector<std::string> names;
    for (std::size_t at = console.find(head); at != std::string::npos; at = console.find(head, at + 1)) {
        const std::size_t start = at + head.size();
        names.push_back(console.substr(start, console.find('\n', start) - start));
    }
    return names;
}

void bindSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_GE(fd, 0);
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Whatever the folder holds beside the pictures, first in the order or between
// them, a wildcard shows every picture in name order and ends well.
TEST(HostileFolders, AWildcardShowsEveryPictureAndPassesOverWhatCannotOpen) {
    testrun::ScratchDirectory dir("folder");
    const fs::path& d = dir.path();
    for (const char* good : {"b.jpg", "d.jpg", "f.jpg"}) dir.write(good, sample());
    fs::create_symlink("/nonexistent", d / "0.jpg");
    fs::create_symlink("c.jpg", d / "a.jpg");  // a.jpg -> c.jpg -> a.jpg
    fs::create_symlink("a.jpg", d / "c.jpg");
    bindSocket((d / "cs.jpg").string());
    ASSERT_EQ(::mkfifo((d / "e.jpg").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", d / "ez.jpg");
    fs::create_directory(d / "dir.jpg");
    fs::create_symlink("d.jpg", d / "g.jpg");  // a link to a picture is a picture
    const std::vector<std::string> expected = {"b.jpg", "d.jpg", "f.jpg", "g.jpg"};
    const Child run =
        frontendtest::runChild(MOSAIKA_BINARY, {"--display=none", "-w0", "*.jpg"}, environment(), d.string());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(namesShown(run.out), expected) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(HostileFolders, AWildcardPassesOverAFileThisProcessMayNotRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may read any file";
    testrun::ScratchDirectory dir("folder-unreadable");
    const fs::path& d = dir.path();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) dir.write(name, sample());
    ASSERT_EQ(::chmod((d / "a.jpg").c_str(), 0), 0);
    ASSERT_EQ(::chmod((d / "c.jpg").c_str(), 0200), 0);
    const Child run =
        frontendtest::runChild(MOSAIKA_BINARY, {"--display=none", "-w0", "*.jpg"}, environment(), d.string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(namesShown(run.out), std::vector<std::string>{"b.jpg"}) << run.out;
}

// A name given as such is still tried, and refused as before.
TEST(HostileFolders, ANameGivenAsSuchIsTriedAndRefused) {
    testrun::ScratchDirectory dir("folder-names");
    const fs::path& d = dir.path();
    fs::create_symlink("/nonexistent", d / "dangling.jpg");
    fs::create_symlink("loop.jpg", d / "loop.jpg");
    ASSERT_EQ(::mkfifo((d / "fifo.jpg").c_str(), 0644), 0);
    for (const char* name : {"dangling.jpg", "loop.jpg", "fifo.jpg"}) {
        SCOPED_TRACE(name);
        const Child run = frontendtest::runChild(MOSAIKA_BINARY, {"--display=none", "-w0", name},
                                                 environment(), d.string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find("ＪＰＥＧファイルをオープンできません。"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    }
}

}  // namespace
