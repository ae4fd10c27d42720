// The whole program on every board the machine options can build: each kind
// at several port offsets, with every memory size, chip and vendor code, is
// found, identified and sized as the adapter report says, and shows the
// picture; the boards the viewer cannot use, and every fatal stop once the
// display is up, end with the screen and the editing keys given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "program/driver/driver.h"
#include "tests/e2e_support.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

std::vector<uint8_t> samplePicture() {
    std::ifstream in(MOSAIKA_SOURCE_DIR "/samples/sample.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex2(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct BoardCase {
    int kind, offset, vram;
    int vendor;        // the code the board takes
    const char* chip;  // --chip, or nullptr for the default
};

std::string label(const BoardCase& b) {
    return "kind " + std::to_string(b.kind) + " offset " + std::to_string(b.offset) + " " +
           std::to_string(b.vram) + " MB vendor " + hex2(b.vendor) +
           (b.chip ? std::string(" chip ") + b.chip : "");
}

TEST(EveryBoard, IsFoundIdentifiedSizedAndShowsThePicture) {
    testrun::ScratchDirectory dir("e2e-boards");
    dir.write("s.jpg", samplePicture());
    std::vector<BoardCase> boards;
    const int sizes[] = {1, 2, 4};
    int turn = 0;
    for (int kind : {0, 1, 3})
        for (int offset : {0, 6, 10, 14})
            for (int vram : sizes) boards.push_back({kind, offset, vram, turn++ % 2 ? 0xB2 : 0xFA, nullptr});
    for (int offset : {0, 8, 14})
        for (int vram : sizes) boards.push_back({2, offset, vram, turn++ % 2 ? 0xB2 : 0xFA, nullptr});
    for (int kind : {4, 5})
        for (int vram : sizes) boards.push_back({kind, 0, vram, 0xFA, nullptr});
    // Chips other than 0xA8 size their memory with other DRAM settings.
    for (int vram : sizes) {
        boards.push_back({0, 2, vram, 0xFA, "0xA0"});
        boards.push_back({3, 4, vram, 0xB2, "0xB8"});
        boards.push_back({4, 0, vram, 0xFA, "0xAC"});
    }

    const std::vector<uint8_t> sample = samplePicture();
    for (const BoardCase& b : boards) {
        SCOPED_TRACE(label(b));
        std::vector<std::string> words = {"--board=" + std::to_string(b.kind),
                                          "--port-offset=" + std::to_string(b.offset),
                                          "--vram=" + std::to_string(b.vram), "--vendor=0x" + hex2(b.vendor)};
        if (b.chip) words.push_back(std::string("--chip=") + b.chip);
        for (const char* w : {"-i2", "-w0", "s.jpg"}) words.push_back(w);
        const host::InProcessResult r = testrun::runIn(dir.path(), words);
        ASSERT_EQ(r.exitCode, 0) << r.consoleUtf8 << r.errors;

        // The adapter report of info level 2.
        const int offset = b.kind >= 4 ? 0 : b.offset;
        EXPECT_TRUE(e2e::consoleHas(r, "使用Ｉ／Ｏポート番号は XX" + hex2(offset + 0xE0) + " , XX" +
                                           hex2(offset + 0xE1) + " , 46E8 です"))
            << r.consoleUtf8;
        const int code = b.kind >= 4 ? 0 : b.vendor;
        EXPECT_TRUE(e2e::consoleHas(r, "ベンダー別初期化コードは " + hex2(code) + " です")) << r.consoleUtf8;
        EXPECT_TRUE(e2e::consoleHas(r, "実装メモリー量は " + std::to_string(b.vram) + " MB です"))
            << r.consoleUtf8;

        // The picture went into video memory and was on the screen.
        ASSERT_EQ(r.videoMemory.size(), static_cast<std::size_t>(b.vram) << 20);
        const machine::Frame& shown = r.lastSnapshot;
        ASSERT_EQ(shown.picture, machine::MonitorPicture::Accelerator);
        ASSERT_EQ(shown.width, 640);
        ASSERT_EQ(shown.height, 400);
        EXPECT_FALSE(shown.blank);
        long wrong = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                wrong += shown.rgb565[static_cast<std::size_t>(y) * 640 + x] !=
                         e2e::vramPixel(r.videoMemory, 640, x, y);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
        EXPECT_TRUE(r.editingKeysAtDefaults);
    }
}

// A control port that keeps what is written and reads it back but passes
// nothing to the board: detection finds the board, yet no vendor code enables
// its window. (The machine options only build boards that take 0xFA or 0xB2.)
class DeafControlPort : public machine::PortDevice {
   public:
    uint8_t portRead(uint16_t) override { return latch_; }
    void portWrite(uint16_t, uint8_t value) override { latch_ = value; }

   private:
    uint8_t latch_ = 0xFF;
};

DeafControlPort deafControlPort;
uint16_t deafPort = 0;

void viewerOnBoardTakingNoCode(int argc, const char* const* argv) {
    machine::current().hardware.bus().claim(deafPort, &deafControlPort);
    mosaikaMain(argc, argv);
}

struct UnusableCase {
    const char* what;
    std::vector<std::string> words;
    uint16_t deafControlPort;  // 0: the board as the options build it
    const char* message;
    bool acceleratorShown;  // the monitor was switched to the board before the stop
    bool cBusBoard = true;  // kinds 0-3, whose restore ends at port 0x6A
};

TEST(UnusableBoard, EndsWithOneAndTheScreenBack) {
    testrun::ScratchDirectory dir("e2e-unusable");
    dir.write("s.jpg", samplePicture());
    const std::string noBoard = "グラフィック・アクセラレータを認識できません";
    const std::string noCode = "グラフィック・アクセラレータボードを識別できません";
    const std::string oneMegabyte = "１ＭＢのＶＲＡＭではこの解像度は指定できません。";
    std::vector<UnusableCase> cases = {
        {"no board", {"--no-board"}, 0, noBoard.c_str(), false, false},
        {"no board, a dump asked for", {"--no-board", "--dump-vram=v.bin"}, 0, noBoard.c_str(), false, false},
        {"kind 0 taking no code", {"--board=0"}, 0x40E1, noCode.c_str(), false},
        {"kind 2 at offset 6 taking no code",
         {"--board=2", "--port-offset=6"},
         0x0F62,
         noCode.c_str(),
         false},
    };
#if MOSAIKA_HAVE_LIBJPEG
    // Big enough that the 1024x768 type is not lowered.
    fixtures::EncodeOptions options;
    dir.write("big.jpg", fixtures::encodeJpeg(fixtures::makePicture(1024, 700, 3, 4), options));
    cases.push_back({"1 MB at 1024x768", {"--vram=1", "-d5"}, 0, oneMegabyte.c_str(), true});
    cases.push_back(
        {"1 MB at 1024x768 NiFF", {"--vram=1", "-d6", "--board=4"}, 0, oneMegabyte.c_str(), true, false});
#endif
    for (const UnusableCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = c.words;
        words.push_back("--trace-ports=" + (dir.path() / "trace.txt").string());
        words.push_back("-w0");
        words.push_back(c.message == oneMegabyte ? "big.jpg" : "s.jpg");
        deafPort = c.deafControlPort;
        const host::InProcessResult r =
            c.deafControlPort
                ? host::runProgramInProcess(viewerOnBoardTakingNoCode, words, dir.path().string())
                : testrun::runIn(dir.path(), words);
        EXPECT_EQ(r.exitCode, 1) << r.consoleUtf8 << r.errors;
        EXPECT_TRUE(e2e::consoleHas(r, c.message)) << r.consoleUtf8;
        EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
        EXPECT_TRUE(r.editingKeysAtDefaults);
        // A switch back from the board's picture is a snapshot moment.
        EXPECT_EQ(r.snapshots, c.acceleratorShown ? 1 : 0);
        const std::vector<std::string> trace = lines((dir.path() / "trace.txt").string());
        if (c.words[0] == std::string("--no-board")) {
            EXPECT_TRUE(r.videoMemory.empty());
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "v.bin"));
            // Probed, then nothing: the restore leaves a machine without a board alone.
            ASSERT_FALSE(trace.empty());
            for (const std::string& line : trace) EXPECT_NE(line.substr(0, 8), "out 006A") << line;
        } else if (c.cBusBoard) {
            // Kinds 0-3 end with the misc. output's memory access off and port 0x6A back at 1.
            ASSERT_GE(trace.size(), 2u);
            EXPECT_EQ(trace.back(), "out 006A 01");
            const std::string& misc = trace[trace.size() - 2];
            ASSERT_EQ(misc.substr(0, 4), "out ");
            EXPECT_EQ(std::stoi(misc.substr(9), nullptr, 16) & 0x02, 0) << misc;
        }
    }
}

#if MOSAIKA_HAVE_LIBJPEG

TEST(UnusableBoard, OneMegabyteAt1024x768IsTheUsersToAskForWithAWidthLimit) {
    // A limit from the command line is used as given, without the 1 MB check.
    testrun::ScratchDirectory dir("e2e-one-megabyte");
    fixtures::EncodeOptions options;
    dir.write("big.jpg", fixtures::encodeJpeg(fixtures::makePicture(1024, 700, 3, 4), options));
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"--vram=1", "-d5", "-l1024", "-w0", "big.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.consoleUtf8;
    EXPECT_EQ(r.lastSnapshot.width, 1024);
    EXPECT_EQ(r.lastSnapshot.height, 768);
    EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
}

struct StopCase {
    const char* what;
    std::vector<std::string> words;
    int exitCode;
    const char* message;  // UTF-8, or nullptr
};

// The fatal stops that can come once the board shows the picture, and the
// other ways out of a run with the display up.
TEST(EveryWayOut, GivesTheScreenAndTheKeysBack) {
    testrun::ScratchDirectory dir("e2e-stops");
    fixtures::EncodeOptions options;
    const std::vector<uint8_t> good = fixtures::encodeJpeg(fixtures::makePicture(320, 240, 3, 5), options);
    const std::vector<uint8_t> tall = fixtures::encodeJpeg(fixtures::makePicture(640, 1200, 3, 6), options);
    dir.write("good.jpg", good);
    dir.write("tall.jpg", tall);
    // Cut inside the entropy-coded data.
    dir.write("cut.jpg",
              std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3)));
    // A marker in the middle of the entropy-coded data.
    std::vector<uint8_t> marked = good;
    std::size_t at = marked.size() / 2;
    while (marked[at - 1] == 0xFF) ++at;
    marked[at] = 0xFF;
    marked[at + 1] = 0x05;
    dir.write("marker.jpg", marked);
    // A band row of 10928 pixels (3 x 10928 = 32784 bytes > 32767) after a good file.
    fixtures::EncodeOptions grey;
    grey.sampling = fixtures::sampling::grey;
    const std::vector<uint8_t> wide = fixtures::encodeJpeg(fixtures::makePicture(10921, 16, 1, 7), grey);
    dir.write("a1.jpg", good);
    dir.write("a2.jpg", wide);
    dir.write("wide.jpg", wide);
    // The widest grey picture whose row fits: 10920 pixels, 32760 bytes.
    dir.write("widest.jpg", fixtures::encodeJpeg(fixtures::makePicture(10920, 16, 1, 8), grey));
    // Two pictures in one file, the second too wide.
    std::vector<uint8_t> pair = good;
    pair.insert(pair.end(), wide.begin(), wide.end());
    dir.write("pair.jpg", pair);

    const char* outOfMemory = "メモリーが足りません。";
    const StopCase cases[] = {
        {"a normal end after the key wait", {"--keys=return", "good.jpg"}, 0, nullptr},
        {"a normal end, no key wait", {"-w0", "good.jpg"}, 0, nullptr},
        {"ESC in a wildcard run", {"--keys=esc", "a?.jpg"}, 0, nullptr},
        {"the data cut short", {"-w0", "cut.jpg"}, 3, nullptr},
        {"a marker in the data", {"-w0", "marker.jpg"}, 3, "データ中にマーカー(5)が現れました。"},
        {"a 32784-byte row in the second file of a wildcard run", {"-w0", "a?.jpg"}, 4, outOfMemory},
        {"a 32784-byte row in the second picture of a file", {"-w0", "-y", "pair.jpg"}, 4, outOfMemory},
        {"a break while decoding", {"-w0", "--keys=wait*10,ctrl+c", "tall.jpg"}, 2, nullptr},
        {"STOP while decoding", {"-w0", "--keys=wait*10,stop", "tall.jpg"}, 2, nullptr},
    };
    for (const StopCase& c : cases) {
        for (int kind : {0, 2, 5}) {
            SCOPED_TRACE(std::string(c.what) + ", board kind " + std::to_string(kind));
            std::vector<std::string> words = {"--board=" + std::to_string(kind)};
            words.insert(words.end(), c.words.begin(), c.words.end());
            const host::InProcessResult r = testrun::runIn(dir.path(), words);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.consoleUtf8 << r.errors;
            if (c.message) {
                EXPECT_TRUE(e2e::consoleHas(r, c.message)) << r.consoleUtf8;
            }
            // The board's picture was up, and the run switched the monitor back.
            EXPECT_GE(r.snapshots, 1);
            EXPECT_EQ(r.lastSnapshot.picture, machine::MonitorPicture::Accelerator);
            EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
            EXPECT_TRUE(r.editingKeysAtDefaults);
        }
    }

    // Before any set-up the same row ends the run the same way, with nothing to give back.
    const host::InProcessResult first = testrun::runIn(dir.path(), {"-w0", "wide.jpg"});
    EXPECT_EQ(first.exitCode, 4);
    EXPECT_TRUE(e2e::consoleHas(first, outOfMemory)) << first.consoleUtf8;
    EXPECT_EQ(first.snapshots, 0);
    EXPECT_TRUE(first.editingKeysAtDefaults);
    // One pixel less fits.
    const host::InProcessResult widest = testrun::runIn(dir.path(), {"-w0", "-m0", "widest.jpg"});
    EXPECT_EQ(widest.exitCode, 0) << widest.consoleUtf8;
}

#endif  // MOSAIKA_HAVE_LIBJPEG

}  // namespace
