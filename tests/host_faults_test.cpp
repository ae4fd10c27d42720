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
#include <thread>
#include <vector>

#include "tests/host_frontend_support.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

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

// ---- outputs ----

// The binary under sh, which sets limits first: sh -c 'SETUP && exec mosaika WORDS'.
Child runUnder(const std::string& setup, const std::vector<std::string>& words, const fs::path& dir) {
    std::vector<std::string> all = {"-c", setup + " && exec \"$0\" \"$@\"", MOSAIKA_BINARY};
    all.insert(all.end(), words.begin(), words.end());
    return frontendtest::runChild("/bin/sh", all, environment(), dir.string());
}

// The names in dir beginning with a dot: an output's temporary file left behind.
std::vector<std::string> leftBehind(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

std::string contents(const fs::path& path) { return frontendtest::readFile(path.string()); }

bool isWholePng(const std::string& bytes) {
    static const std::string signature = "\x89PNG\r\n\x1a\n", end = std::string("IEND\xae\x42\x60\x82", 8);
    return bytes.size() > 64 && bytes.compare(0, signature.size(), signature) == 0 &&
           bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}

// A full disk: a tmpfs of 64 KB in a mount namespace of the run's own. What
// was there before stays as it was, each failure names its path and the
// system's reason, and no temporary file is left.
TEST(HostOutputs, OnAFullDiskAnOutputIsWholeOrNotThere) {
    testrun::ScratchDirectory dir("full-disk");
    dir.write("a.jpg", sample());
    const fs::path full = dir.path() / "full";
    fs::create_directory(full);
    const std::string mount = "mount -t tmpfs -o size=64k none \"$0\" && cd \"$0\"";
    const Child probe = frontendtest::runChild(
        "/bin/sh",
        {"-c", "command -v unshare >/dev/null && unshare -m sh -c '" + mount + "' \"$0\"", full.string()},
        environment(), dir.path().string());
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no tmpfs could be mounted in a private mount namespace (unshare -m)";
    struct Case {
        std::vector<std::string> outputs;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"--snapshot=s.png", "--dump-vram=v.bin"},
         {"mosaika: cannot write snapshot s.png: No space left on device (exit 74)\n",
          "mosaika: cannot write the video memory to v.bin: No space left on device (exit 74)\n"}},
        {{"--trace-ports=t.txt"},
         {"mosaika: cannot write the port trace t.txt: No space left on device (exit 74)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs[0]);
        // Inside the namespace: the old files, the run, then what the disk holds.
        std::string script = mount + " && for f in s.png v.bin t.txt; do printf old > $f; done && \"$1\"";
        for (std::size_t k = 0; k < c.outputs.size() + 3; ++k)
            script += " \"$" + std::to_string(k + 2) + "\"";
        script += "; echo \"exit $?\" >&3; ls -A >&3; cat s.png v.bin t.txt >&3";
        std::vector<std::string> words = {"-c",           "unshare -m sh -c '" + script + "' \"$@\" 3>report",
                                          "sh",           full.string(),
                                          MOSAIKA_BINARY, "--display=none",
                                          "-w0",          (dir.path() / "a.jpg").string()};
        words.insert(words.end(), c.outputs.begin(), c.outputs.end());
        const Child run = frontendtest::runChild("/bin/sh", words, environment(), dir.path().string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(contents(dir.path() / "report"), "exit 74\ns.png\nt.txt\nv.bin\noldoldold");
        for (const std::string& line : c.lines) EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Write Error"), std::string::npos);
    }
}

// A file-size limit (ulimit -f) is an output failure like a full disk, not a
// signal that kills the run: exit 74, the path and the reason named.
TEST(HostOutputs, AFileSizeLimitIsAnOutputFailure) {
    testrun::ScratchDirectory dir("file-size");
    dir.write("a.jpg", sample());
    struct Case {
        std::vector<std::string> words;
        const char* name;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--snapshot=s.png", "-w0"},
         "s.png",
         "mosaika: cannot write snapshot s.png: File too large (exit 74)\n"},
        {{"--dump-vram=v.bin", "-w0"},
         "v.bin",
         "mosaika: cannot write the video memory to v.bin: File too large (exit 74)\n"},
        {{"--trace-ports=t.txt", "-w0"},
         "t.txt",
         "mosaika: cannot write the port trace t.txt: File too large (exit 74)\n"},
        {{"--snapshot=s%d.png", "--keys=tab,tab,return"},
         "s1.png",
         "mosaika: cannot write snapshot s1.png: File too large (exit 74)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"--display=none", "a.jpg"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Child run = runUnder("ulimit -f 8", words, dir.path());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 74) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / c.name));
        EXPECT_EQ(leftBehind(dir.path()), std::vector<std::string>{});
    }
}

// A link planted at an output's name is replaced by the output, never written
// through; a device at the name is written as it is.
TEST(HostOutputs, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    testrun::ScratchDirectory dir("planted");
    dir.write("a.jpg", sample());
    const fs::path& d = dir.path();
    for (const char* name : {"s.png", "v.bin", "t.txt"}) {
        const std::string victim = std::string("victim-") + name;
        dir.write(victim, {'k', 'e', 'e', 'p'});
        fs::create_symlink(victim, d / name);
    }
    const Child run = runUnder("umask 027",
                               {"--display=none", "--keys=return", "--snapshot=s.png", "--dump-vram=v.bin",
                                "--trace-ports=t.txt", "a.jpg"},
                               d);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"s.png", "v.bin", "t.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(contents(d / (std::string("victim-") + name)), "keep");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / name)));
        // Made as a file made in place would be: 0666 less the umask.
        struct stat st {};
        ASSERT_EQ(::stat((d / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    EXPECT_TRUE(isWholePng(contents(d / "s.png")));
    EXPECT_GT(fs::file_size(d / "v.bin"), 4u);
    EXPECT_NE(contents(d / "t.txt").find("out "), std::string::npos);
    EXPECT_EQ(leftBehind(d), std::vector<std::string>{});
}

// However the run ends, no temporary file stays: finished and in place for a
// break and for a signal that ends the run, removed for a fault.
TEST(HostOutputs, NoTemporaryFileStaysWhateverTheWayOut) {
    testrun::ScratchDirectory dir("ways-out");
    dir.write("a.jpg", sample());
    const fs::path& d = dir.path();
    const std::vector<std::string> words = {"--display=none",    "--keys=return",       "--snapshot=s.png",
                                            "--dump-vram=v.bin", "--trace-ports=t.txt", "a.jpg"};
    const Child plain = runUnder("true", words, d);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string dump = contents(d / "v.bin");
    ASSERT_GT(dump.size(), 0u);
    struct Case {
        const char* raise;
        int exitCode;  // -1: ended by the signal
        int signal;
        bool snapshot;  // the snapshot's moment came
        bool others;    // the dump and the trace are there
    };
    const std::vector<Case> cases = {
        {"key-read:INT", 2, 0, true, true},       {"key-read:HUP", -1, SIGHUP, true, true},
        {"poll#3:QUIT", -1, SIGQUIT, true, true}, {"start:USR2", -1, SIGUSR2, false, true},
        {"ended:HUP", -1, SIGHUP, true, true},    {"key-read:ABRT", -1, SIGABRT, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        for (const char* name : {"s.png", "v.bin", "t.txt"}) fs::remove(d / name);
        std::vector<std::string> all = {"-c", "ulimit -c 0 && exec \"$0\" \"$@\"", MOSAIKA_BINARY};
        all.insert(all.end(), words.begin(), words.end());
        const Child run = frontendtest::runChild(
            "/bin/sh", all,
            frontendtest::environmentWith({std::string("MOSAIKA_TEST_RAISE=") + c.raise},
                                          {"DISPLAY", "WAYLAND_DISPLAY"}),
            d.string());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(leftBehind(d), std::vector<std::string>{});
        EXPECT_EQ(fs::exists(d / "s.png"), c.snapshot);
        if (c.snapshot) {
            EXPECT_TRUE(isWholePng(contents(d / "s.png")));
        }
        EXPECT_EQ(fs::exists(d / "t.txt"), c.others);
        // The dump is the machine's memory at the end, whole.
        EXPECT_EQ(fs::exists(d / "v.bin"), c.others);
        if (c.others) {
            EXPECT_EQ(fs::file_size(d / "v.bin"), dump.size());
        }
    }
}

// SIGHUP sent from outside at any moment of a run that decodes and writes:
// the process ends by it (or ends well, when the run was over first), and
// each output is whole, or not there when its moment had not come.
TEST(HostOutputs, AHangupFromOutsideAtAnyMomentLeavesWholeOutputs) {
    testrun::ScratchDirectory dir("hangup");
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("p.jpg", fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
#else
    dir.write("p.jpg", sample());
#endif
    const fs::path& d = dir.path();
    const std::vector<std::string> words = {"--display=none",   "--vram=1",          "-w0",
                                            "--snapshot=s.png", "--dump-vram=v.bin", "p.jpg"};
    const Child plain = frontendtest::runChild(MOSAIKA_BINARY, words, environment(), d.string());
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto dumpSize = fs::file_size(d / "v.bin");
    for (int delay : {0, 1, 3, 6, 10, 20, 40, 80}) {
        SCOPED_TRACE(delay);
        for (const char* name : {"s.png", "v.bin"}) fs::remove(d / name);
        Child run;
        const pid_t pid = frontendtest::startChild(MOSAIKA_BINARY, words, environment(), d.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(pid, SIGHUP);
        frontendtest::waitFor(pid, run, std::chrono::seconds(60));
        ASSERT_FALSE(run.timedOut);
        run.err = contents(d / "child.err");
        if (run.signal == 0) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
        } else {
            EXPECT_EQ(run.signal, SIGHUP) << run.err;
        }
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
        EXPECT_EQ(leftBehind(d), std::vector<std::string>{});
        if (fs::exists(d / "s.png")) {
            EXPECT_TRUE(isWholePng(contents(d / "s.png")));
        }
        // Only a signal that comes before the handler exists (right after exec) leaves no dump.
        if (run.err.find("ended by SIGHUP") != std::string::npos) {
            EXPECT_TRUE(fs::exists(d / "v.bin"));
        }
        if (fs::exists(d / "v.bin")) {
            EXPECT_EQ(fs::file_size(d / "v.bin"), dumpSize);
        }
    }
}

// ---- memory ----

#if defined(__SANITIZE_ADDRESS__)
#define MOSAIKA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOSAIKA_UNDER_ASAN 1
#endif
#endif

// A memory limit met anywhere, building the machine, decoding, storing lines
// in EMS or writing the dump: exit 70 and the message, every EMS page given
// back by the run itself, never an abort.
TEST(HostMemory, RunningOutOfMemoryAnywhereEndsWithExit70) {
#ifdef MOSAIKA_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
    testrun::ScratchDirectory dir("memory");
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("p.jpg", fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
#else
    dir.write("p.jpg", sample());
#endif
    bool ended = false, ranOut = false;
    // From too little for anything up to where runs end well again and again.
    int wellInARow = 0;
    for (int kilobytes = 4096; kilobytes <= 65536 && wellInARow < 16; kilobytes += 256) {
        SCOPED_TRACE(kilobytes);
        const Child run =
            runUnder("ulimit -v " + std::to_string(kilobytes),
                     {"--display=none", "--vram=1", "--keys=down,down,return", "--dump-vram=v.bin", "p.jpg"},
                     dir.path());
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0) << run.err;
        // Too little for the loader to map the C library: nothing of mosaika ran.
        if (run.exitCode == 127 && run.err.find("error while loading shared libraries") != std::string::npos)
            continue;
        EXPECT_EQ(run.err.find("still holds"), std::string::npos) << run.err;
        if (run.exitCode == 0) {
            ended = true;
            ++wellInARow;
            EXPECT_EQ(run.err, "");
        } else {
            ranOut = true;
            wellInARow = 0;
            EXPECT_EQ(run.exitCode, 70) << run.err;
            EXPECT_NE(run.err.find("mosaika: the host ran out of memory (exit 70)\n"), std::string::npos)
                << run.err;
        }
    }
    // The limits reach from too little to enough.
    EXPECT_TRUE(ranOut);
    EXPECT_TRUE(ended);
}

}  // namespace
