// The scan drivers: which frames they take, the band they allocate and free,
// and the stops for lack of memory and unknown modes.
#include <string>
#include <vector>

#include "program/output/band.h"
#include "tests/decode_support.h"
#include "tests/support/viewer_run.h"

using decodetest::DecodeTest;
using jpegtest::sj;

namespace {

// A baseline picture of flat mid-grey blocks: every block codes DC 0 and an end of block.
std::string flatPicture(int width, int height, const std::vector<jpegtest::FrameComponent>& components,
                        int mcuBlocks) {
    int hMax = 1, vMax = 1;
    for (const auto& c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    int mcus = components.size() == 1
                   ? ((width + 7) / 8) * ((height + 7) / 8)
                   : ((width + 8 * hMax - 1) / (8 * hMax)) * ((height + 8 * vMax - 1) / (8 * vMax));
    std::string bits;
    for (int i = 0; i < mcus * mcuBlocks; ++i)
        bits +=
            "00"
            "1010";
    std::vector<jpegtest::ScanSelector> scan;
    for (const auto& c : components) scan.push_back({c.id, 0, 0});
    jpegtest::JpegBuilder b;
    b.soi().standardTables().sof(0xC0, width, height, components).sos(scan).entropyBits(bits).eoi();
    return b.data();
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

struct RunCase {
    const char* name;
    std::string file;
    std::vector<std::string> machineOptions;
    int exitCode;
    const char* ending;  // what the console ends with
};

TEST(ScanDriver, RefusesLayoutsAndBandsItCannotHold) {
    const std::vector<jpegtest::FrameComponent> grey{{1, 1, 1, 0}};
    const std::vector<jpegtest::FrameComponent> colour{{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    jpegtest::JpegBuilder twoComponents;
    twoComponents.soi()
        .standardTables()
        .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}})
        .sos({{1, 0, 0}, {2, 0, 0}});
    twoComponents.entropyBits("001010001010").eoi();
    jpegtest::JpegBuilder separateScans;
    separateScans.soi()
        .standardTables()
        .sof(0xC0, 16, 16, colour)
        .sos({{1, 0, 0}})
        .entropyBits("001010")
        .eoi();
    const RunCase cases[] = {
        {"two components", twoComponents.data(), {}, 4, "色空間が未知なので表示できません。\n"},
        {"a colour frame in separate scans",
         separateScans.data(),
         {},
         4,
         "Non-interleave はサポートしていません。\n"},
        // A row is at most 32767 bytes, 10922 pixels, after rounding up to whole MCUs.
        {"grey rows rounded up past the limit",
         flatPicture(10921, 8, grey, 1),
         {},
         4,
         "メモリーが足りません。\n"},
        {"colour rows rounded up past the limit",
         flatPicture(10913, 16, colour, 6),
         {},
         4,
         "メモリーが足りません。\n"},
        {"far memory runs out",
         flatPicture(64, 64, colour, 6),
         {"--far-memory=2000"},
         4,
         "メモリーが足りません。\n"},
        {"the widest grey band there is", flatPicture(10920, 8, grey, 1), {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testrun::ScratchDirectory directory("scan");
        directory.write("pic.jpg", bytesOf(c.file));
        std::vector<std::string> words = c.machineOptions;
        words.push_back("-w0");
        words.push_back("pic.jpg");
        auto result = testrun::runIn(directory.path(), words);
        EXPECT_EQ(result.exitCode, c.exitCode) << testrun::readable(result.console) << result.errors;
        std::string ending = sj(c.ending);
        ASSERT_GE(result.console.size(), ending.size());
        EXPECT_EQ(result.console.substr(result.console.size() - ending.size()), ending)
            << testrun::readable(result.console);
    }
}

class ScanDriverTest : public DecodeTest {
   protected:
    // The file's own walk up to the scan, on bytes put straight into the input buffer.
    decodetest::Outcome walk(const std::string& file) {
        feed(file);
        return run([] { walkFile(); });
    }
};

TEST_F(ScanDriverTest, BandHoldsOneMcuRowAndIsFreedAfterTheScan) {
    // 100 x 50 in 4:2:0: MCUs of 16 x 16, rows rounded to 112 pixels, 16 rows of 336 bytes.
    pictureTop = 1;  // a later picture of the file: no display set-up
    viewerSettings.infoLevel = 0;
    viewerSettings.outputMode = 0;
    std::size_t before = machine_.farHeap.bytesInUse();
    auto outcome = walk(flatPicture(100, 50, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, 6));
    EXPECT_FALSE(outcome.ended) << outcome.console;
    EXPECT_EQ(bandBuffer.rowCount, 16);
    EXPECT_EQ(bandBuffer.roundedWidth, 112);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(bandBuffer.rows[r], nullptr);
    EXPECT_EQ(machine_.farHeap.bytesInUse(), before);
    // The walk went on after the scan: the input stands behind EOI.
    EXPECT_EQ(inputBuffer.bytesLeft, 0);
}

TEST_F(ScanDriverTest, UnknownModeStopsOnceTheBandIsThere) {
    pictureTop = 1;
    for (int16_t mode : {4, 7, 9}) {
        viewerSettings.outputMode = mode;
        machine_.farHeap.releaseAll();
        auto outcome = walk(flatPicture(16, 8, {{1, 1, 1, 0}}, 1));
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, 4);
        std::string ending = sj("その機能は未サポートです。\n");
        ASSERT_GE(outcome.console.size(), ending.size());
        EXPECT_EQ(outcome.console.substr(outcome.console.size() - ending.size()), ending);
        EXPECT_GT(machine_.farHeap.bytesInUse(), 0u) << "mode " << mode;
    }
}

}  // namespace
