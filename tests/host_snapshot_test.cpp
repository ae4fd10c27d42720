// What a run leaves in files: PNG snapshots of the monitor at every key read
// and every switch away from the board's picture, the raw video memory on
// every way out, and the port trace; and the board options that build the
// machine, refused in English with exit code 2 when they describe no board.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/outputs.h"
#include "machine/glyphs.h"
#include "machine/text_screen.h"
#include "tests/e2e_support.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

#include "tests/support/png_read.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<uint8_t> samplePicture() { return bytesOf(MOSAIKA_SOURCE_DIR "/samples/sample.jpg"); }

#if HAVE_PNG_READER
using pngtest::Png;
using pngtest::readPng;

// Each channel widened by repeating its top bits, from the words themselves.
std::vector<uint8_t> widened(const machine::Frame& frame) {
    std::vector<uint8_t> rgb;
    for (uint16_t w : frame.rgb565) {
        const unsigned r = w >> 11, g = (w >> 5) & 63, b = w & 31;
        rgb.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
        rgb.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
        rgb.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
    }
    return rgb;
}
#endif

TEST(SnapshotNames, CountReplacesEveryPercentD) {
    EXPECT_EQ(host::snapshotName("shot%d.png", 1), "shot1.png");
    EXPECT_EQ(host::snapshotName("shot%d.png", 12), "shot12.png");
    EXPECT_EQ(host::snapshotName("run%d/%d.png", 3), "run3/3.png");
    EXPECT_EQ(host::snapshotName("shot.png", 7), "shot.png");
    EXPECT_EQ(host::snapshotName("100%.png", 2), "100%.png");
}

#if HAVE_PNG_READER

TEST(Snapshot, AnInfoLevelZeroRunLeavesOneOfTheBoardsScreen) {
    ASSERT_TRUE(host::snapshotsAvailable());
    testrun::ScratchDirectory dir("snapshot-w0");
    dir.write("s.jpg", samplePicture());
    const fs::path shot = dir.path() / "shot.png";
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"--snapshot=" + shot.string(), "-w0", "s.jpg"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    ASSERT_EQ(r.snapshots, 1);
    const Png png = readPng(shot);
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 400);
    ASSERT_EQ(r.lastSnapshot.picture, machine::MonitorPicture::Accelerator);
    EXPECT_FALSE(r.lastSnapshot.blank);
    EXPECT_TRUE(png.rgb == widened(r.lastSnapshot));
    // The frame is the video memory from line 0, so the PNG is the picture drawn.
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 640; x += 5) {
            const uint16_t w = e2e::vramPixel(r.videoMemory, 640, x, y);
            const uint8_t* p = &png.rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
            ASSERT_EQ(p[0] >> 3, w >> 11) << x << "," << y;
            ASSERT_EQ(p[1] >> 2, (w >> 5) & 63) << x << "," << y;
            ASSERT_EQ(p[2] >> 3, w & 31) << x << "," << y;
        }
}

TEST(Snapshot, EveryKeyReadAndSwitchAwayIsNumbered) {
    testrun::ScratchDirectory dir("snapshot-keys");
    dir.write("s.jpg", samplePicture());
    // On 640x480: the key wait reads TAB (1), the pause switches to the PC-98
    // screen (2) and reads SPACE there (3), the wait reads RETURN (4), and the
    // end of the run switches away once more (5).
    const host::InProcessResult r = testrun::runIn(
        dir.path(),
        {"--snapshot=" + (dir.path() / "s%d.png").string(), "--keys=tab,space,return", "-d1", "s.jpg"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(r.snapshots, 5);
    const int expectedHeight[] = {480, 480, 400, 480, 480};
    std::vector<Png> shots;
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        shots.push_back(readPng(dir.path() / ("s" + std::to_string(k) + ".png")));
        ASSERT_TRUE(shots.back().ok);
        EXPECT_EQ(shots.back().width, 640);
        EXPECT_EQ(shots.back().height, expectedHeight[k - 1]);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "s6.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "s0.png"));
    // The PC-98 screen shows the run's few console lines from the top, and
    // nothing at the bottom; the board's frames agree.
    const std::vector<uint8_t>& text = shots[2].rgb;
    const std::size_t textLine = 640 * 16 * 3;
    EXPECT_TRUE(std::any_of(text.begin(), text.begin() + textLine, [](uint8_t b) { return b != 0; }));
    EXPECT_TRUE(std::all_of(text.end() - textLine, text.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(shots[0].rgb == shots[4].rgb);
    EXPECT_TRUE(shots[4].rgb == widened(r.lastSnapshot));

    // Without %d every snapshot has the one name and the last one stays.
    const fs::path one = dir.path() / "one.png";
    const host::InProcessResult again =
        testrun::runIn(dir.path(), {"--snapshot=" + one.string(), "--keys=tab,space,return", "-d1", "s.jpg"});
    ASSERT_EQ(again.snapshots, 5);
    const Png last = readPng(one);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.height, 480);
    EXPECT_TRUE(last.rgb == shots[4].rgb);
}

// A TAB pause's snapshot, cell by cell against the glyphs compiled into the
// program: every character of the report is its real glyph (none is a box),
// whatever font files the host has.
TEST(Snapshot, ATabPauseShowsTheShippedGlyphOfEveryCharacter) {
    testrun::ScratchDirectory dir("snapshot-glyphs");
    dir.write("s.jpg", samplePicture());
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"--snapshot=" + (dir.path() / "s%d.png").string(),
                                    "--keys=tab,space,return", "-i3", "-d1", "s.jpg"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // Shot 3 is the PC-98 screen of the pause, as shown by the monitor.
    const Png png = readPng(dir.path() / "s3.png");
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 400);
    machine::TextScreen screen;
    screen.write(r.console);
    const machine::Font font = machine::Font::shipped();
    auto lit = [&](int x, int y) {
        const uint8_t* p = &png.rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
        EXPECT_TRUE((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255))
            << x << "," << y;
        return p[0] != 0;
    };
    int wide = 0, katakana = 0;
    for (int row = 0; row < machine::textRows; ++row)
        for (int column = 0; column < machine::textColumns; ++column) {
            const machine::TextCell& cell = screen.cell(row, column);
            if (cell.part == machine::TextCell::Part::right) continue;
            SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column << " U+" << std::hex
                                              << uint32_t(cell.codePoint) << " in " << screen.rowText(row));
            const int width = cell.part == machine::TextCell::Part::left ? 16 : 8;
            const machine::Glyph g = font.find(cell.codePoint);
            ASSERT_EQ(g.width, width);
            wide += width == 16;
            katakana += cell.codePoint >= 0xFF61 && cell.codePoint <= 0xFF9F;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(lit(column * 8 + x, row * 16 + y), g.pixel(x, y)) << x << "," << y;
        }
    // The report's lines of kanji, kana and half-width katakana are on the screen.
    EXPECT_GT(wide, 20);
    EXPECT_GT(katakana, 20);
}

#if MOSAIKA_HAVE_LIBJPEG
TEST(Snapshot, TakesTheAcceleratorScreensOwnSize) {
    testrun::ScratchDirectory dir("snapshot-size");
    fixtures::EncodeOptions options;
    dir.write("big.jpg", fixtures::encodeJpeg(fixtures::makePicture(1100, 800, 3, 9), options));
    const fs::path shot = dir.path() / "big.png";
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"--vram=4", "--snapshot=" + shot.string(), "-d5", "-w0", "big.jpg"});
    ASSERT_EQ(r.exitCode, 0);
    const Png png = readPng(shot);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1024);
    EXPECT_EQ(png.height, 768);
    EXPECT_TRUE(png.rgb == widened(r.lastSnapshot));
}
#endif

TEST(Snapshot, AFileThatCannotBeWrittenIsReportedOnceAndEndsTheRunWith74) {
    testrun::ScratchDirectory dir("snapshot-unwritable");
    dir.write("s.jpg", samplePicture());
    // /dev/full takes the open and refuses the bytes.
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"--snapshot=/dev/full", "--keys=tab,return,return", "s.jpg"});
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_EQ(r.errors.find("mosaika: cannot write snapshot /dev/full: "), 0u) << r.errors;
    EXPECT_NE(r.errors.find("(exit 74)\n"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("mosaika:", 1), std::string::npos) << "reported once: " << r.errors;
    // The run ended at the first failure, and put the PC-98's screen back as a break does.
    EXPECT_LT(r.snapshots, 4);
    EXPECT_TRUE(r.editingKeysAtDefaults);
}

#endif  // HAVE_PNG_READER

TEST(VideoMemoryDump, IsWrittenOnEveryWayOut) {
    testrun::ScratchDirectory dir("dump-vram");
    const std::vector<uint8_t> sample = samplePicture();
    dir.write("s.jpg", sample);
    dir.write("cut.jpg",
              std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<long>(sample.size() / 2)));
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int exitCode;
        std::size_t megabytes;
    };
    const Case cases[] = {
        {"a normal end", {"-w0", "s.jpg"}, 0, 2},
        {"4 MB", {"--vram=4", "-w0", "s.jpg"}, 0, 4},
        {"1 MB on board kind 5", {"--vram=1", "--board=5", "-w0", "s.jpg"}, 0, 1},
        {"data cut short", {"-w0", "cut.jpg"}, 3, 2},
        {"a break while decoding", {"--keys=wait*5,ctrl+c", "-w0", "s.jpg"}, 2, 2},
        {"a file that is not there", {"-w0", "none.jpg"}, 2, 2},
        {"the usage text", {"-?"}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dump = dir.path() / "vram.bin";
        fs::remove(dump);
        std::vector<std::string> words = {"--dump-vram=" + dump.string()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const host::InProcessResult r = testrun::runIn(dir.path(), words);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.consoleUtf8;
        // Nothing but the English line of the program's own stop.
        EXPECT_EQ(r.errors.find("cannot write"), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.empty(), c.exitCode == 0) << r.errors;
        const std::vector<uint8_t> written = bytesOf(dump);
        ASSERT_EQ(written.size(), c.megabytes << 20);
        EXPECT_TRUE(written == r.videoMemory);
    }
}

TEST(PortTrace, StreamsEveryPortAccessInOrder) {
    testrun::ScratchDirectory dir("trace-ports");
    dir.write("s.jpg", samplePicture());
    const fs::path trace = dir.path() / "ports.txt";
    const host::InProcessResult r = testrun::runIn(
        dir.path(), {"--board=0", "--port-offset=2", "--trace-ports=" + trace.string(), "-w0", "s.jpg"});
    ASSERT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = linesOf(trace);
    // Detection as the viewer probes: the kind-3 pass finds nothing at
    // 0x51E1 + i for i = 0, then the kind-0 pass answers at offset 2 and is
    // woken and confirmed through CR27.
    ASSERT_GE(lines.size(), 100u);
    // The kind-3 pass reads every offset before the kind-0 pass starts.
    const std::vector<std::string> kind3 = {"in 51E1 FF", "in 51E3 FF", "in 51E5 FF", "in 51E7 FF",
                                            "in 51EB FF", "in 51ED FF", "in 51EF FF"};
    for (std::size_t k = 0; k < kind3.size(); ++k) EXPECT_EQ(lines[k], kind3[k]) << k;
    const std::vector<std::string> kind0 = {"out 40E1 7A", "in 40E1 FF",  "out 40E3 7A", "in 40E3 7A",
                                            "out 46E8 18", "out 42E2 01", "out 46E8 08", "out 42E2 EF",
                                            "out 54E2 27", "in 55E2 A8"};
    for (std::size_t k = 0; k < kind0.size(); ++k) EXPECT_EQ(lines[kind3.size() + k], kind0[k]) << k;
    // Only port accesses, every one a line; the run ends with the PC-98 display back.
    for (const std::string& l : lines)
        ASSERT_TRUE(l.rfind("in ", 0) == 0 || l.rfind("out ", 0) == 0 || l.rfind("inw ", 0) == 0) << l;
    EXPECT_EQ(lines.back(), "out 006A 01");
}

// Every host output that cannot be written ends the command with exit code 74
// and a message naming it: a missing directory before the program runs (and
// no file is made early), a full device when the bytes go out; the program's
// own failure keeps its exit code.
TEST(HostOutputs, ThatCannotBeWrittenEndTheCommandWith74) {
    testrun::ScratchDirectory dir("outputs-unwritable");
    const std::vector<uint8_t> sample = samplePicture();
    dir.write("s.jpg", sample);
    dir.write("cut.jpg",
              std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<long>(sample.size() / 2)));
    const std::string missing = (dir.path() / "missing").string();
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int exitCode;
        std::string message;  // the start of the host's first line
        bool programRan;
    };
    std::vector<Case> cases = {
        {"trace, missing directory",
         {"--trace-ports=" + missing + "/t.txt", "-w0", "s.jpg"},
         74,
         "mosaika: cannot write the port trace " + missing + "/t.txt: ",
         false},
        {"dump, missing directory",
         {"--dump-vram=" + missing + "/v.bin", "-w0", "s.jpg"},
         74,
         "mosaika: cannot write the video memory to " + missing + "/v.bin: there is no directory " + missing,
         false},
        {"dump into a directory",
         {"--dump-vram=" + dir.path().string(), "-w0", "s.jpg"},
         74,
         "mosaika: cannot write the video memory to " + dir.path().string() + ": it is a directory",
         false},
        {"dump, full device",
         {"--dump-vram=/dev/full", "-w0", "s.jpg"},
         74,
         "mosaika: cannot write the video memory to /dev/full: No space left on device (exit 74)",
         true},
        {"trace, full device",
         {"--trace-ports=/dev/full", "-w0", "s.jpg"},
         74,
         "mosaika: cannot write the port trace /dev/full: No space left on device (exit 74)",
         true},
        {"dump, full device, the program's own stop",
         {"--dump-vram=/dev/full", "-w0", "cut.jpg"},
         3,
         "mosaika: cut.jpg: the JPEG data ends early",
         true},
    };
    // Without libpng --snapshot is refused as an option.
    if (host::snapshotsAvailable())
        cases.push_back(
            {"snapshot, missing directory",
             {"--snapshot=" + missing + "/s%d.png", "-w0", "s.jpg"},
             74,
             "mosaika: cannot write snapshot " + missing + "/s1.png: there is no directory " + missing,
             false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::InProcessResult r = testrun::runIn(dir.path(), c.words);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
        EXPECT_EQ(r.errors.find(c.message), 0u) << r.errors;
        EXPECT_EQ(r.console.empty(), !c.programRan);
        EXPECT_FALSE(fs::exists(missing));
    }
    // The full device's message comes after the program's own line.
    const host::InProcessResult both =
        testrun::runIn(dir.path(), {"--dump-vram=/dev/full", "-w0", "cut.jpg"});
    EXPECT_NE(both.errors.find("\nmosaika: cannot write the video memory to /dev/full"), std::string::npos)
        << both.errors;
}

TEST(BoardOptions, DescribingNoBoardAreRefusedWithExitCodeTwo) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const Case cases[] = {
        {{"--board=6"}, "board kind 6 does not exist (0 to 5)"},
        {{"--board=-1"}, "board kind -1 does not exist (0 to 5)"},
        {{"--board=x"}, "--board needs a number"},
        {{"--port-offset=8"}, "port offset 8 is not one board kind 0 allows (0, 2, 4, 6, 10, 12, 14)"},
        {{"--board=2", "--port-offset=16"},
         "port offset 16 is not one board kind 2 allows (0, 2, 4, ..., 14)"},
        {{"--port-offset=2", "--board=4"}, "port offset 2 is not one board kind 4 allows (only 0)"},
        {{"--chip=zz"}, "--chip needs a number, such as 0xA8"},
        {{"--chip=0x100"}, "chip id 256 is not a byte"},
        {{"--board=1", "--chip=0xA8"}, "board kind 1 carries the 0x98 chip, not 0xA8"},
        {{"--chip=0x9B"}, "a kind-0 board with the 0x98 chip is board kind 1"},
        {{"--vendor=0x12"}, "vendor code 0x12 is not one a board accepts (0xFA or 0xB2)"},
        {{"--vram=3"}, "video memory of 3 MB is not fitted (1, 2 or 4)"},
        {{"--vram"}, "--vram needs a value: --vram=1|2|4"},
        {{"--no-board=yes"}, "--no-board takes no value: '--no-board=yes'"},
        {{"--snapshot="}, "--snapshot needs a file name"},
        {{"--dump-vram="}, "--dump-vram needs a file name"},
        {{"--trace-ports"}, "--trace-ports needs a value: --trace-ports=FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::vector<std::string> words = c.words;
        words.push_back("x.jpg");
        const host::InProcessResult r = host::runInProcess(words);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.errors, std::string("mosaika: ") + c.message + " (exit 2)\n");
        EXPECT_EQ(r.console, "");
    }
    // The options that do describe a board are listed by --help.
    const host::InProcessResult help = host::runInProcess({"--help"});
    for (const char* name :
         {"--board=K", "--port-offset=I", "--chip=0xNN", "--vendor=0xFA|0xB2", "--vram=1|2|4", "--no-board",
          "--snapshot=FILE.png", "--dump-vram=FILE", "--trace-ports=FILE"})
        EXPECT_NE(help.output.find(std::string("  ") + name + " "), std::string::npos) << name;
}

// The binary itself: the options reach runMain the same way.
TEST(MosaikaBinaryOutputs, SnapshotDumpAndTraceFromTheCommandLine) {
    testrun::ScratchDirectory dir("binary-outputs");
    dir.write("s.jpg", samplePicture());
    const fs::path d = dir.path();
    const std::string command =
        "cd '" + d.string() +
        "' && '" MOSAIKA_BINARY
        "' --board=3 --port-offset=12 --vram=1 --snapshot=shot%d.png --dump-vram=v.bin "
        "--trace-ports=t.txt -w0 -i0 s.jpg > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(bytesOf(d / "err.txt").empty());
    EXPECT_EQ(fs::file_size(d / "v.bin"), 1u << 20);
    EXPECT_EQ(host::snapshotsAvailable(), fs::exists(d / "shot1.png"));
    EXPECT_FALSE(fs::exists(d / "shot2.png"));
    const std::vector<std::string> trace = linesOf(d / "t.txt");
    ASSERT_FALSE(trace.empty());
    // Kind 3 answers at 0x51E1 + 12 with 0xC2.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "in 51ED C2"), trace.end());
    EXPECT_EQ(trace.back(), "out 006A 01");

    const int refused = std::system(
        ("cd '" + d.string() + "' && '" MOSAIKA_BINARY "' --board=9 s.jpg > out2.txt 2> err2.txt").c_str());
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 2);
    const std::vector<uint8_t> err = bytesOf(d / "err2.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "mosaika: board kind 9 does not exist (0 to 5) (exit 2)\n");
    EXPECT_TRUE(bytesOf(d / "out2.txt").empty());
}

}  // namespace
