// Generated JPEG files go through the whole walk; what reaches the writers is
// compared with libjpeg-turbo's decode of the same file (islow DCT, replicated
// chroma). The transform here is 16-bit fixed point, so the comparison allows a
// small difference and reports the largest one per channel and the PSNR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "platform/platform.h"
#include "program/decode/scan.h"
#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "tests/decoder/band_capture.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/segment_tools.h"
#include "tests/support/viewer_run.h"

namespace {

using fixtures::Sampling;
namespace smp = fixtures::sampling;

// Bounds measured on every case below, with margin (the figures are printed).
// libjpeg-turbo clamps Y, Cb and Cr to 0..255 before the colour conversion and
// this decoder converts them unclamped, so next to saturated colours the two may
// differ by more: those pixels count in the PSNR and the largest difference overall,
// while the tight bound holds wherever no Y, Cb or Cr sample was clamped. The grey
// rule divides by 16 truncating toward zero, which shows samples below 128 about
// one level brighter: grey output has a known positive bias.
// A wrong sample address, constant or rounding term breaks these by far.
struct Bounds {
    int maxUnclamped;
    int maxOverall;
    double minPsnr;
    double biasLow, biasHigh;  // mean signed difference per sample, checked from 50 pixels on
};
constexpr Bounds colourFull{5, 32, 45.0, -0.25, 0.25};
constexpr Bounds greyFull{3, 3, 46.0, 0.3, 0.85};
// compareEighth marks no pixel as clamped, so both largest differences are the same number there
// and share one limit.
constexpr Bounds colourEighth{2, 2, 52.0, -0.25, 0.25};
constexpr Bounds greyEighth{3, 3, 46.0, 0.3, 0.85};

// What one comparison found. Missing pixels enter none of the other figures, so a good PSNR means
// little unless missing is 0 as well.
struct Figures {
    int maxDiff[3] = {0, 0, 0};
    int maxDiffUnclamped[3] = {0, 0, 0};
    double psnr = 0;
    double bias = 0;
    long pixels = 0;
    long clamped = 0;   // pixels where the reference clamped a Y, Cb or Cr sample
    long missing = 0;   // reference pixels the writers never handed over
    long repeated = 0;  // pixels handed over more than once
};

// Turns a sum of squared differences into decibels: a mean square of 1 gives about 48.1. No
// samples give 0, which fails every bound, and an exact match gives 99 instead of a division by
// zero.
double psnrOf(double squaredSum, long samples) {
    if (samples == 0) return 0;
    double mse = squaredSum / samples;
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Compares the capture, from line `top`, with a reference picture of 1 or 3 components,
// over the columns [0, onlyWidth) when onlyWidth is not negative. ycc, when given, is
// the reference before colour conversion and marks the clamped pixels.
Figures compare(const CapturedPicture& got, const fixtures::Picture& ref, int top = 0, int onlyWidth = -1,
                const fixtures::Picture* ycc = nullptr, int fromX = 0) {
    Figures f;
    double squared = 0, signedSum = 0;
    // Narrows the comparison to the columns that were really drawn; the block mode may leave out
    // those at the right.
    int width = onlyWidth < 0 ? ref.width : std::min(onlyWidth, ref.width);
    for (int y = 0; y < ref.height; ++y)
        for (int x = fromX; x < width; ++x) {
            // The size is tested first, because the written index is valid only inside the
            // captured picture.
            if (x >= got.width || top + y >= got.height ||
                got.written[static_cast<std::size_t>(top + y) * got.width + x] == 0) {
                ++f.missing;
                continue;
            }
            if (got.written[static_cast<std::size_t>(top + y) * got.width + x] > 1) ++f.repeated;
            // A reference sample of exactly 0 or 255 counts as clamped, even if it reached that
            // value by itself. Such a pixel is held to the overall bound only.
            bool clamped = false;
            if (ycc)
                for (int c = 0; c < ycc->components; ++c)
                    clamped |= ycc->pixel(x, y)[c] == 0 || ycc->pixel(x, y)[c] == 255;
            if (clamped) ++f.clamped;
            const uint8_t* g = got.pixel(x, top + y);
            const uint8_t* r = ref.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                // A reference of one component serves all three channels, so grey output is
                // checked in R, G and B alike.
                int d = int{g[c]} - int{r[ref.components == 1 ? 0 : c]};
                f.maxDiff[c] = std::max(f.maxDiff[c], std::abs(d));
                if (!clamped) f.maxDiffUnclamped[c] = std::max(f.maxDiffUnclamped[c], std::abs(d));
                squared += double{1.0} * d * d;
                signedSum += d;
            }
            ++f.pixels;
        }
    f.psnr = psnrOf(squared, f.pixels * 3);
    // The sign is kept here, unlike in the PSNR, so a small shift in one direction shows even when
    // each difference is within its bound.
    f.bias = f.pixels ? signedSum / (f.pixels * 3) : 0;
    return f;
}

// Like compare, but against block means that are not whole numbers, and with no top line, column
// range or clamp marks.
Figures compareEighth(const CapturedPicture& got, const fixtures::MeanPicture& ref) {
    Figures f;
    double squared = 0, signedSum = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            if (x >= got.width || y >= got.height ||
                got.written[static_cast<std::size_t>(y) * got.width + x] == 0) {
                ++f.missing;
                continue;
            }
            if (got.written[static_cast<std::size_t>(y) * got.width + x] > 1) ++f.repeated;
            const uint8_t* g = got.pixel(x, y);
            const double* r = &ref.rgb[(static_cast<std::size_t>(y) * ref.width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                double d = g[c] - r[c];
                // Rounds a difference up, so that 2.3 counts as 3 and breaks a bound of 2. The
                // tiny amount taken off first keeps an exact 2 with floating-point noise from
                // becoming 3.
                int rounded = static_cast<int>(std::lround(std::ceil(std::fabs(d) - 1e-9)));
                f.maxDiff[c] = std::max(f.maxDiff[c], rounded);
                f.maxDiffUnclamped[c] = f.maxDiff[c];
                squared += d * d;
                signedSum += d;
            }
            ++f.pixels;
        }
    f.psnr = psnrOf(squared, f.pixels * 3);
    f.bias = f.pixels ? signedSum / (f.pixels * 3) : 0;
    return f;
}

// Prints the figures whether or not they meet the bounds, so the margin left can be read from a
// passing run.
void report(const std::string& label, const Figures& f) {
    std::printf(
        "[figures] %-34s max diff R %2d G %2d B %2d | unclamped %d %d %d | PSNR %6.2f dB | bias %+.3f | %ld "
        "px"
        " (%ld clamped)\n",
        label.c_str(), f.maxDiff[0], f.maxDiff[1], f.maxDiff[2], f.maxDiffUnclamped[0], f.maxDiffUnclamped[1],
        f.maxDiffUnclamped[2], f.psnr, f.bias, f.pixels, f.clamped);
    std::fflush(stdout);
}

// Every pixel handed over once, and within the bounds.
void expectClose(const Figures& f, const Bounds& b, const std::string& what) {
    // These two come first in meaning: the limits below say something about the whole picture only
    // if every reference pixel was handed over.
    EXPECT_EQ(f.missing, 0) << what;
    EXPECT_EQ(f.repeated, 0) << what;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_LE(f.maxDiffUnclamped[ch], b.maxUnclamped) << what << ", channel " << ch;
        EXPECT_LE(f.maxDiff[ch], b.maxOverall) << what << ", channel " << ch;
    }
    EXPECT_GE(f.psnr, b.minPsnr) << what;
    // In a handful of pixels the mean can lean either way by chance. The eighth of a 37 x 23
    // picture, for one, has only 5 x 3 pixels.
    if (f.pixels >= 50) {
        EXPECT_GE(f.bias, b.biasLow) << what;
        EXPECT_LE(f.bias, b.biasHigh) << what;
    }
}

// The table below fills this by position, so a new field belongs at the end, with a default.
struct Case {
    const char* label;
    Sampling sampling;
    int width;
    int height;
    int quality = 90;
    int restartInterval = 0;
    // No case sets both this and restartInterval; each leaves the other at 0.
    int restartInRows = 0;
    bool optimize = false;
    bool mergeTables = false;
};

// GoogleTest finds this by its name and uses it to show the parameter; otherwise it would print
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// At 641 x 401 one column and one row are left over after whole steps of 8 or 16, so the last MCUs
// are nearly all padding. The small sizes do the same within a few MCUs, and 1 x 1 has a single
// one.
const Case cases[] = {
    {"grey-641x401", smp::grey, 641, 401},
    {"444-641x401", smp::s444, 641, 401},
    {"422-641x401", smp::s422, 641, 401},
    {"420-641x401", smp::s420, 641, 401},
    {"411-641x401", smp::s411, 641, 401},
    {"1x2-641x401", smp::s1x2, 641, 401},
    {"3x1-641x401", smp::s3x1, 641, 401},
    {"grey2x2-641x401", smp::grey2x2, 641, 401},
    {"Y1x1C2x1-641x401", smp::chroma2x1, 641, 401},
    {"2x2-2x1-1x1-100x50", smp::chroma2x2Mixed, 100, 50},
    {"420-37x23", smp::s420, 37, 23},
    {"420-100x50", smp::s420, 100, 50},
    {"444-37x23", smp::s444, 37, 23},
    {"422-37x23", smp::s422, 37, 23},
    {"411-33x17", smp::s411, 33, 17},
    {"3x1-37x23", smp::s3x1, 37, 23},
    {"1x2-37x23", smp::s1x2, 37, 23},
    {"grey-37x23", smp::grey, 37, 23},
    {"grey2x2-37x23", smp::grey2x2, 37, 23},
    {"420-1x1", smp::s420, 1, 1},
    {"444-9x7", smp::s444, 9, 7},
    {"420-q100-100x50", smp::s420, 100, 50, 100},
    {"444-q100-37x23", smp::s444, 37, 23, 100},
    {"420-q25-100x50", smp::s420, 100, 50, 25},
    {"420-restart1-100x50", smp::s420, 100, 50, 90, 1},
    {"422-restart7-641x401", smp::s422, 641, 401, 90, 7},
    {"444-restartrows1-37x23", smp::s444, 37, 23, 90, 0, 1},
    {"grey-restart3-100x50", smp::grey, 100, 50, 90, 3},
    {"3x1-restart2-37x23", smp::s3x1, 37, 23, 90, 2},
    {"420-optimized-100x50", smp::s420, 100, 50, 90, 0, 0, true},
    {"420-merged-tables-100x50", smp::s420, 100, 50, 90, 0, 0, false, true},
    {"grey-merged-tables-37x23", smp::grey, 37, 23, 90, 0, 0, false, true},
    {"411-merged-restart5-100x50", smp::s411, 100, 50, 90, 5, 0, true, true},
};

std::vector<uint8_t> makeFile(const Case& c) {
    // The same case gives the same picture in each run: 100 x 50 at quality 90 has seed 3240.
    // Cases that differ only in restarts or tables therefore share their pixels.
    unsigned seed = static_cast<unsigned>(c.width * 31 + c.height + c.quality);
    fixtures::Picture picture = fixtures::makePicture(c.width, c.height, c.sampling.components, seed);
    fixtures::EncodeOptions options;
    options.sampling = c.sampling;
    options.quality = c.quality;
    options.restartInterval = c.restartInterval;
    options.restartInRows = c.restartInRows;
    options.optimizeCoding = c.optimize;
    std::vector<uint8_t> jpeg = fixtures::encodeJpeg(picture, options);
    // Puts several tables into one segment, which the decoder has to read one after another. The
    // file is taken apart and written again, so the reference decoder sees the merged form too.
    if (c.mergeTables) {
        auto list = segments::parse(jpeg);
        int dht = segments::mergeBeforeScan(list, segments::marker::DHT);
        int dqt = segments::mergeBeforeScan(list, segments::marker::DQT);
        // Even a grey file has a DC and an AC Huffman table, but it may have just one quantisation
        // table, hence the lower limit for DQT. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_GE(dht, 2) << "the merge found too few DHT segments";
        EXPECT_GE(dqt, 1);
        jpeg = segments::serialise(list);
    }
    return jpeg;
}

// The sampling the decoder works with: a one-component frame is 1x1.
int effectiveHMax(const Sampling& s) { return s.components == 1 ? 1 : std::max({s.h[0], s.h[1], s.h[2]}); }
// The tallest component sets the height of an MCU row, so this value times 8 is the distance
// between two band tops.
int effectiveVMax(const Sampling& s) { return s.components == 1 ? 1 : std::max({s.v[0], s.v[1], s.v[2]}); }

std::vector<int> expectedBandTops(const Case& c) {
    std::vector<int> tops;
    // Starts a band at each MCU row that begins inside the picture: 50 lines with a step of 16
    // give 0, 16, 32 and 48.
    for (int top = 0; top < c.height; top += 8 * effectiveVMax(c.sampling)) tops.push_back(top);
    return tops;
}

// The fixed writers need both chroma components at 1x1. Any other chroma sampling, or a luminance
// of 1x2, 3x1 or 4x1, goes to the generic one. Reads components 1 and 2, so it is meant for colour
// only.
const char* expectedBlockWriter(const Sampling& s) {
    if (s.h[1] == 1 && s.v[1] == 1 && s.h[2] == 1 && s.v[2] == 1) {
        if (s.h[0] == 1 && s.v[0] == 1) return "drawMcu1x1";
        if (s.h[0] == 2 && s.v[0] == 1) return "drawMcu2x1";
        if (s.h[0] == 2 && s.v[0] == 2) return "drawMcu2x2";
    }
    return "drawMcuGeneric";
}

std::string sjisToText(const std::string& s) { return testrun::readable(s); }

// Makes one file per case and lets each test run the viewer on it in one or more modes. The
// capture is global, so it is valid from one run to the next reset only.
class DecodeCompare : public ::testing::TestWithParam<Case> {
   protected:
    void SetUp() override {
        resetBandCapture();
        jpeg_ = makeFile(GetParam());
        name_ = dir_.write("test.jpg", jpeg_);
    }

    // Runs the viewer on the case's file. It clears the capture first, so a test that runs two
    // modes does not add their counts, and turns the faults the writers stored into test failures.
    host::InProcessResult run(const std::vector<std::string>& options) {
        resetBandCapture();
        std::vector<std::string> words = options;
        words.push_back("-w0");
        words.push_back("-i0");
        words.push_back(name_);
        auto result = testrun::runIn(dir_.path(), words);
        EXPECT_EQ(result.exitCode, 0) << sjisToText(result.console);
        for (const auto& f : bandCapture.faults) ADD_FAILURE() << "writer: " << f;
        return result;
    }

    const Bounds& fullBounds() const { return GetParam().sampling.components == 1 ? greyFull : colourFull; }

    const fixtures::Picture& reference() {
        // Decoded at the first use and kept; a width of 0 means not decoded yet.
        // FittedModesAreHandedFullSizeRows asks for it twice.
        if (reference_.width == 0) reference_ = fixtures::referenceDecode(jpeg_, 3);
        return reference_;
    }
    const fixtures::Picture& ycc() {
        if (ycc_.width == 0) ycc_ = fixtures::referenceDecodeYcc(jpeg_);
        return ycc_;
    }

    // Expects one call per MCU row, in order from the top, and no other writer's band in the list.
    // A writer that was never called reads as 0, since the map adds the missing name.
    void expectBandWriter(const char* writer) {
        const Case& c = GetParam();
        EXPECT_EQ(bandCapture.calls[writer], static_cast<int>(expectedBandTops(c).size())) << writer;
        EXPECT_EQ(bandCapture.bandTops, expectedBandTops(c));
    }

    testrun::ScratchDirectory dir_{"decode"};
    std::vector<uint8_t> jpeg_;
    std::string name_;
    fixtures::Picture reference_, ycc_;
};

TEST_P(DecodeCompare, FullSizeColourMatchesLibjpeg) {
    const Case& c = GetParam();
    run({"-m0"});
    expectBandWriter("writeBandFull");
    // The YCbCr reference is handed over too, so that pixels next to clamped samples get the wider
    // bound.
    Figures f = compare(bandCapture.full, reference(), 0, -1, &ycc());
    report(std::string(c.label) + " mode 0", f);
    expectClose(f, fullBounds(), "mode 0");
}

TEST_P(DecodeCompare, MonochromeIsTheLuminance) {
    const Case& c = GetParam();
    run({"-m1"});
    expectBandWriter("writeBandFull");
    // Colour files are compared with a one-component decode here. With no YCbCr reference no pixel
    // counts as clamped, so the tight bound holds for the whole picture.
    Figures f = compare(bandCapture.full, fixtures::referenceDecode(jpeg_, 1));
    report(std::string(c.label) + " mode 1", f);
    long coloured = 0;
    // Looks only where capture and picture overlap; lines that were not delivered are reported by
    // the comparison below.
    for (int y = 0; y < std::min(bandCapture.full.height, c.height); ++y)
        for (int x = 0; x < std::min(bandCapture.full.width, c.width); ++x) {
            const uint8_t* p = bandCapture.full.pixel(x, y);
            if (p[0] != p[1] || p[1] != p[2]) ++coloured;
        }
    EXPECT_EQ(coloured, 0) << "mode 1 rows must be grey";
    // The grey bounds apply to colour files as well, because the output of this mode is grey for
    // them too.
    expectClose(f, greyFull, "mode 1");
}

TEST_P(DecodeCompare, HalfSizeWriterIsHandedFullSizeRows) {
    const Case& c = GetParam();
    // What is checked is the input of the halving, so the reference is the full-size picture.
    run({"-m2"});
    expectBandWriter("writeBandHalf");
    Figures f = compare(bandCapture.full, reference(), 0, -1, &ycc());
    report(std::string(c.label) + " mode 2", f);
    expectClose(f, fullBounds(), "mode 2");
}

TEST_P(DecodeCompare, FittedModesAreHandedFullSizeRows) {
    const Case& c = GetParam();
    for (const char* mode : {"-m5", "-m6"}) {
        run({mode});
        // The display set-up turns a picture that fits into mode 0.
        bool scaled = bandCapture.calls["writeBandScaled"] > 0;
        // The flush is expected once for a scaled picture and not at all for one that fits, which
        // goes through the plain full-size writer.
        expectBandWriter(scaled ? "writeBandScaled" : "writeBandFull");
        EXPECT_EQ(bandCapture.calls["flushScaledOutput"], scaled ? 1 : 0) << mode;
        Figures f = compare(bandCapture.full, reference(), 0, -1, &ycc());
        if (std::string(mode) == "-m6") report(std::string(c.label) + " mode 6", f);
        expectClose(f, fullBounds(), mode);
    }
}

TEST_P(DecodeCompare, EighthSizeIsTheBlockMeans) {
    const Case& c = GetParam();
    run({"-m8"});
    expectBandWriter("writeBandEighth");
    // The reference is the mean of each 8 x 8 block, so the result has one pixel per block, edge
    // blocks included.
    Figures f = compareEighth(bandCapture.eighth, fixtures::referenceBlockMeans(jpeg_));
    report(std::string(c.label) + " mode 8", f);
    expectClose(f, c.sampling.components == 1 ? greyEighth : colourEighth, "mode 8");
}

// The block mode through the viewer's own walk, with a line pitch wide enough for
// the whole picture unless the display set-up chooses one.
int16_t blockModeLeftOffset = 0;

// A small main program for the block mode: it sets the state directly instead of reading options,
// walks the file and ends with code 0, or 2 if the file is not named or cannot be opened.
void blockModeProgram(int argc, const char* const* argv) {
    initialiseState();
    // The settings follow initialiseState, so that nothing it sets can replace them.
    viewerSettings.outputMode = 3;
    viewerSettings.leftOffset = blockModeLeftOffset;
    viewerSettings.infoLevel = 0;
    viewerSettings.waitForKey = 0;
    displayGeometry.linePitch = 4096;
    // The code below goes on as if the check had passed, so it relies on endProcess not coming
    // back.
    if (argc < 2) endProcess(2);
    int16_t handle = dosOpenRead(argv[1]);
    if (handle < 0) endProcess(2);
    inputBuffer.fileHandle = handle;
    // No bytes are waiting at the start, so reading begins with the file itself.
    inputBuffer.bytesLeft = 0;
    walkFile();
    dosClose(handle);
    endProcess(0);
}

TEST_P(DecodeCompare, BlockModeDrawsTheDecodedSamples) {
    const Case& c = GetParam();
    // This test does not go through run(), so it clears the capture and reports the faults itself.
    resetBandCapture();
    auto result = host::runProgramInProcess(blockModeProgram, {name_}, dir_.path().string());
    ASSERT_EQ(result.exitCode, 0) << sjisToText(result.console);
    for (const auto& f : bandCapture.faults) ADD_FAILURE() << "writer: " << f;
    int compareWidth = c.width;
    if (c.sampling.components == 1) {
        // A greyscale picture shows as in mode 0, through the band.
        expectBandWriter("writeBandFull");
        EXPECT_EQ(bandCapture.calls["prepareBlockBand"], 0);
    } else {
        EXPECT_EQ(bandCapture.calls["prepareBlockBand"], static_cast<int>(expectedBandTops(c).size()));
        EXPECT_EQ(bandCapture.bandTops, expectedBandTops(c));
        const char* writer = expectedBlockWriter(c.sampling);
        int step = 8 * effectiveHMax(c.sampling);
        int pitch = bandCapture.linePitchAtBlockBand;
        int columnsDrawn = 0;
        // Only MCUs that fit wholly into the line pitch are drawn. At 641 pixels with a step of
        // 16, a pitch of 640 leaves 40 of the 41 columns.
        for (int x = 0; x < c.width && x + step <= pitch; x += step) ++columnsDrawn;
        EXPECT_EQ(bandCapture.calls[writer], columnsDrawn * static_cast<int>(expectedBandTops(c).size()))
            << writer;
        // A sampling must reach exactly one MCU writer; a stray call to another would mean that
        // the choice changed within the picture.
        for (const char* other : {"drawMcu1x1", "drawMcu2x1", "drawMcu2x2", "drawMcuGeneric"}) {
            if (std::string(other) == writer) continue;
            EXPECT_EQ(bandCapture.calls[other], 0) << other;
        }
        // The last MCU may reach past the picture, so the width is limited: 41 columns of 16 make
        // 656, but 641 are compared.
        compareWidth = std::min(c.width, columnsDrawn * step);
        if (compareWidth == 0) GTEST_SKIP() << "line pitch " << pitch << " leaves no MCU to draw";
    }
    Figures f = compare(bandCapture.full, reference(), 0, compareWidth, &ycc());
    report(std::string(c.label) + " mode 3", f);
    expectClose(f, fullBounds(), "mode 3");
}

INSTANTIATE_TEST_SUITE_P(Generated, DecodeCompare, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.label;
                             // Test names may hold only letters, digits and underscores, so
                             // "420-37x23" becomes "420_37x23". The labels must still differ after
                             // that, or GoogleTest refuses the names.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// With a left offset the block mode draws only the MCUs that lie wholly inside the
// window from the offset on; the others are decoded and dropped.
TEST(BlockMode, LeftOffsetDropsTheMcusBeforeIt) {
    fixtures::EncodeOptions options;
    options.sampling = smp::s420;
    auto jpeg = fixtures::encodeJpeg(fixtures::makePicture(300, 40, 3, 21), options);
    testrun::ScratchDirectory dir("offset");
    dir.write("offset.jpg", jpeg);
    resetBandCapture();
    // The program function takes nothing but its arguments, so the offset reaches it through this
    // variable. It is set back right after the run, before an ASSERT can leave the test and pass
    // it on to the next one.
    blockModeLeftOffset = 100;
    auto result = host::runProgramInProcess(blockModeProgram, {"offset.jpg"}, dir.path().string());
    blockModeLeftOffset = 0;
    ASSERT_EQ(result.exitCode, 0) << sjisToText(result.console);
    for (const auto& f : bandCapture.faults) ADD_FAILURE() << "writer: " << f;
    int pitch = bandCapture.linePitchAtBlockBand;
    // With at least 300 columns behind the offset no MCU is lost on the right, so only the left
    // side is tested here.
    ASSERT_GE(pitch, 300);
    // 16-pixel MCUs: the first one drawn starts at 112, the last is clipped at the picture's edge.
    int firstDrawn = -1, endDrawn = 0, drawnPerRow = 0;
    for (int x = 0; x < 300; x += 16) {
        // Repeats the window rule: 96 begins before the offset and is dropped, 112 is the first to
        // stay. From 112 to 288 that makes 12 MCUs a row.
        if (x < 100 || x + 16 > 100 + pitch) continue;
        if (firstDrawn < 0) firstDrawn = x;
        endDrawn = std::min(300, x + 16);
        ++drawnPerRow;
    }
    ASSERT_EQ(firstDrawn, 112);
    // 40 lines make three MCU rows of 16, so 36 calls are expected.
    EXPECT_EQ(bandCapture.calls["drawMcu2x2"], drawnPerRow * 3);
    // Dropped MCUs must leave no mark at all, so the count is tested and not the colour, which
    // could be black by chance.
    for (int y = 0; y < bandCapture.full.height; ++y)
        for (int x = 0; x < firstDrawn && x < bandCapture.full.width; ++x)
            ASSERT_EQ(bandCapture.full.written[static_cast<std::size_t>(y) * bandCapture.full.width + x], 0)
                << "pixel " << x << "," << y << " drawn left of the offset";
    auto ycc = fixtures::referenceDecodeYcc(jpeg);
    // Compares columns 112 to 299 only; those to the left would count as missing.
    Figures f = compare(bandCapture.full, fixtures::referenceDecode(jpeg, 3), 0, endDrawn, &ycc, firstDrawn);
    report("420-300x40 mode 3 offset 100", f);
    expectClose(f, colourFull, "offset 100");
}

// Two pictures in one file (-y) are stacked: the second starts `height` lines below
// the first, and the first picture's restart interval does not carry over.
TEST(MultiImage, SecondPictureStartsBelowTheFirst) {
    fixtures::EncodeOptions first;
    first.sampling = smp::s420;
    // The second picture sets no interval. If this 1 stayed in force, the decoder would look for
    // restart markers that its data does not have.
    first.restartInterval = 1;
    fixtures::EncodeOptions second;
    second.sampling = smp::s444;
    auto a = fixtures::encodeJpeg(fixtures::makePicture(100, 50, 3, 7), first);
    auto b = fixtures::encodeJpeg(fixtures::makePicture(100, 37, 3, 8), second);
    std::vector<uint8_t> both = a;
    // The files are simply joined, so an end marker and a new start marker lie between the two
    // pictures.
    both.insert(both.end(), b.begin(), b.end());
    testrun::ScratchDirectory dir("multi");
    dir.write("two.jpg", both);
    resetBandCapture();
    auto result = testrun::runIn(dir.path(), {"-m0", "-w0", "-i0", "-y", "two.jpg"});
    ASSERT_EQ(result.exitCode, 0) << sjisToText(result.console);
    for (const auto& f : bandCapture.faults) ADD_FAILURE() << "writer: " << f;
    auto ya = fixtures::referenceDecodeYcc(a), yb = fixtures::referenceDecodeYcc(b);
    Figures fa = compare(bandCapture.full, fixtures::referenceDecode(a, 3), 0, -1, &ya);
    Figures fb = compare(bandCapture.full, fixtures::referenceDecode(b, 3), 50, -1, &yb);
    report("multi-image, first 420 100x50", fa);
    report("multi-image, second 444 100x37", fb);
    expectClose(fa, colourFull, "first picture");
    expectClose(fb, colourFull, "second picture");
    // 50 and 37 lines stacked without a gap, and nothing written below them.
    EXPECT_EQ(bandCapture.full.height, 87);
}

}  // namespace
