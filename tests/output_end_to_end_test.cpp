// The whole program on the emulated PC-98: the picture that ends up in video
// memory against libjpeg-turbo's decode of the same file, put through the same
// dither, at the place each output mode gives it; and every way out giving the
// screen and the editing keys back.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "display_harness.h"
#include "host/key_script.h"
#include "tests/simd_levels.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

using namespace displaytest;
using namespace simdtest;

#if MOSAIKA_HAVE_LIBJPEG

namespace {

namespace smp = fixtures::sampling;

// What the output of a mode should be: 8-bit RGB per output pixel, and which
// pixels to compare (the fitted modes' partial last column and line are not).
struct Expected {
    int width = 0, height = 0;
    std::vector<double> rgb;
    int compareWidth = 0, compareHeight = 0;
    int sourceColumn = 0;  // first source column shown (-o)
    // Row-major with three interleaved channels. The cast makes the arithmetic std::size_t before
    // the multiplication. Nothing checks the range, so callers keep x below width and y below
    // height.
    double at(int x, int y, int c) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]; }
};

// A one-component picture repeats its single value in all three channels, so grey and monochrome
// output can go through the same RGB dither as colour.
Expected fromPicture(const fixtures::Picture& p) {
    Expected e;
    e.width = e.compareWidth = p.width;
    e.height = e.compareHeight = p.height;
    e.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                e.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c] =
                    p.pixel(x, y)[p.components == 1 ? 0 : c];
    return e;
}

// An odd last column or line has no partner and is dropped: 1001x301 gives 500x150. All three
// channels are read, so the picture must have three components.
Expected halved(const fixtures::Picture& p) {
    Expected e;
    e.width = e.compareWidth = p.width / 2;
    e.height = e.compareHeight = p.height / 2;
    e.rgb.resize(static_cast<std::size_t>(e.width) * e.height * 3);
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = p.pixel(2 * x, 2 * y)[c] + p.pixel(2 * x + 1, 2 * y)[c] +
                          p.pixel(2 * x, 2 * y + 1)[c] + p.pixel(2 * x + 1, 2 * y + 1)[c];
                // Adding 2 before the integer division rounds to nearest, halves upwards: a sum of
                // 10 gives 3, a sum of 9 gives 2.
                e.rgb[(static_cast<std::size_t>(y) * e.width + x) * 3 + c] = (sum + 2) / 4;
            }
    return e;
}

// The exact area average the fitted scaler approximates in 1/128 steps.
Expected fitted(const fixtures::Picture& p, int s) {
    Expected e;
    // The size rounds up so that a partly covered last pixel still counts, while the compared size
    // rounds down and leaves it out. At s = 81, a width of 1000 gives 81000 / 128 = 632.8: 633
    // columns of output, 632 of them compared.
    e.width = (s * p.width + 127) / 128;
    e.height = (s * p.height + 127) / 128;
    e.compareWidth = s * p.width / 128;
    e.compareHeight = s * p.height / 128;
    e.rgb.assign(static_cast<std::size_t>(e.width) * e.height * 3, 0.0);
    auto weights = [s](int n, int outputs) {
        // weight of source pixel i in output pixel o, in 1/128
        std::vector<std::vector<std::pair<int, int>>> w(static_cast<std::size_t>(outputs));
        for (int i = 0; i < n; ++i) {
            // On an axis where an output pixel is 128 units long, source pixel i covers from
            // (inclusive) to to (exclusive). At s = 81, pixel 1 covers 81 to 162 and is split at
            // 128: 47 units go to output 0 and 34 to output 1.
            int from = i * s, to = from + s;
            // The - 1 keeps a pixel that ends exactly on a boundary out of the next output pixel.
            // The test against outputs keeps the index inside w.
            for (int o = from / 128; o <= (to - 1) / 128 && o < outputs; ++o) {
                int a = std::max(from, o * 128), b = std::min(to, o * 128 + 128);
                if (b > a) w[static_cast<std::size_t>(o)].push_back({i, b - a});
            }
        }
        return w;
    };
    // The area average is separable, so one table for the columns and one for the lines are
    // enough; a source pixel's share of an output pixel is the product of its two weights.
    auto wx = weights(p.width, e.width), wy = weights(p.height, e.height);
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (auto [sy, ky] : wy[static_cast<std::size_t>(y)])
                    for (auto [sx, kx] : wx[static_cast<std::size_t>(x)]) sum += p.pixel(sx, sy)[c] * kx * ky;
                // The weights of a fully covered output pixel add up to 128 in each direction,
                // hence the fixed divisor. A partial one adds up to less and comes out too dark:
                // at s = 81 and width 1000 the last column gets 81000 - 80896 = 104 of 128. That
                // is why it is not compared.
                e.rgb[(static_cast<std::size_t>(y) * e.width + x) * 3 + c] = sum / (128.0 * 128.0);
            }
    return e;
}

Expected blockMeans(const fixtures::MeanPicture& m) {
    Expected e;
    e.width = e.compareWidth = m.width;
    e.height = e.compareHeight = m.height;
    e.rgb.resize(m.rgb.size());
    // The means are real numbers and can lie between levels or outside the range of a byte, so
    // they are rounded first and then limited to 0..255.
    for (std::size_t k = 0; k < m.rgb.size(); ++k) e.rgb[k] = std::clamp(std::round(m.rgb[k]), 0.0, 255.0);
    return e;
}

// The differences are gathered after the reduction to 5, 6 and 5 bits. The level figures are in
// those coarse steps, and psnr is on the 0..255 scale.
struct Figures {
    int maxLevels[3] = {0, 0, 0};  // largest difference in the channel's own levels (5, 6, 5 bits)
    double psnr = 0;
    long pixels = 0;
    long beyond = 0;  // pixels off by more than two levels in any channel
};

// Compares the output lines in video memory with the expected picture put
// through the dither at each pixel's own position.
Figures compare(Rig& rig, const Expected& e, int firstOutputColumn) {
    Figures f;
    const DisplayGeometry& g = displayGeometry;
    double squares = 0;
    // Lines past linesInVram took the memory of the first ones: only the last
    // linesInVram lines drawn are still there.
    const int firstLine = std::max(0, e.height - g.linesInVram + 1);
    // The upper limit is compareHeight, not height, so a partial last line of the fitted modes is
    // left out even though it was drawn.
    for (int y = firstLine; y < e.compareHeight; ++y) {
        // k counts columns from the left edge of the output area, and x is the matching column of
        // the expected picture. The loop ends at whichever runs out first: 1100 columns of picture
        // in an output of 1008 are compared for k up to 1007.
        for (int k = 0; k < e.compareWidth - firstOutputColumn && k < g.outputWidth; ++k) {
            const int x = firstOutputColumn + k;
            int rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<int>(std::clamp(std::lround(e.at(x, y, c)), 0L, 255L));
            // The dither position is k, counted from the left margin, while the pixel is read at
            // leftMargin + k. A centred picture therefore has the same dither pattern as one at
            // the left edge.
            const uint16_t want = ditherWord(rgb[0], rgb[1], rgb[2], y, k);
            const uint16_t got = rig.pixel(g.leftMargin + k, y);
            const int levels[3][2] = {
                {want >> 11, got >> 11}, {(want >> 5) & 63, (got >> 5) & 63}, {want & 31, got & 31}};
            bool far = false;
            for (int c = 0; c < 3; ++c) {
                int d = std::abs(levels[c][0] - levels[c][1]);
                f.maxLevels[c] = std::max(f.maxLevels[c], d);
                far = far || d > 2;
                // Brings a difference in levels back to the 0..255 scale: one level of red or blue
                // is about 8.2, one of green about 4.0. Without this, green errors would weigh
                // about twice as much as they should.
                double scale = c == 1 ? 255.0 / 63 : 255.0 / 31;
                squares += (d * scale) * (d * scale);
            }
            // The bool adds 0 or 1, so a pixel counts once however many of its channels are off.
            f.beyond += far;
            ++f.pixels;
        }
    }
    // With no difference the quotient would divide by zero, so 99 dB is returned instead. That
    // also happens when no pixel was compared, which is why the caller checks the pixel count as
    // well.
    f.psnr =
        squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(f.pixels) / squares);
    return f;
}

// One row of the table: the picture to make, how to run the viewer on it, and the geometry
// expected afterwards. The table fills it by position, so a new field must keep the order of the
// initialisers.
struct Case {
    const char* label;
    fixtures::Sampling sampling;
    int width, height;
    std::vector<std::string> options;  // viewer options besides -w0 -i0
    int vram;
    // the set-up it should come to
    int16_t screenHeight, pitch, outputWidth, margin;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It makes a failure show the label instead of a dump of the bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

}  // namespace

// Encodes a generated picture, runs the viewer on it, then checks in turn the geometry, the
// display start, the pixels, the margins and the state left behind. The reference is decoded from
// the same JPEG bytes, not taken from the source picture, so the loss of the encoding does not
// count as an error.
TEST_P(EndToEnd, VideoMemoryHoldsThePicture) {
    const Case& c = GetParam();
    testrun::ScratchDirectory dir("output-e2e");
    fixtures::Picture source = fixtures::makePicture(c.width, c.height, c.sampling.components, 7);
    fixtures::EncodeOptions options;
    options.sampling = c.sampling;
    std::vector<uint8_t> jpeg = fixtures::encodeJpeg(source, options);
    dir.write("pic.jpg", jpeg);

    Rig rig(board(0, 0, c.vram), dir.path().string());
    std::vector<std::string> words = c.options;
    words.push_back("-w0");
    words.push_back("-i0");
    words.push_back("pic.jpg");
    // An assertion, because the checks below read displayGeometry and viewerSettings as the run
    // left them, which means little after a failed run.
    ASSERT_EQ(runViewer(rig, words), 0) << testrun::readable(rig.console());

    const DisplayGeometry& g = displayGeometry;
    EXPECT_EQ(g.screenHeight, c.screenHeight);
    EXPECT_EQ(g.linePitch, c.pitch);
    EXPECT_EQ(g.outputWidth, c.outputWidth);
    EXPECT_EQ(g.leftMargin, c.margin);
    EXPECT_GE(g.linesInVram, g.screenHeight);  // every line of the screen is memory of its own

    // The mode comes from the viewer's settings after the run, so cases without a -m option are
    // judged by the mode the viewer actually settled on.
    const int16_t mode = viewerSettings.outputMode;
    Expected expected;
    int firstColumn = 0;
    switch (mode) {
        case 1:
            expected = fromPicture(fixtures::referenceDecode(jpeg, 1));
            break;
        case 2:
            expected = halved(fixtures::referenceDecode(jpeg));
            break;
        case 5:
        case 6:
            // The horizontal scale serves both directions, so a picture scaled differently in
            // height would fail the comparison.
            expected = fitted(fixtures::referenceDecode(jpeg), g.scaleX);
            break;
        case 8:
            expected = blockMeans(fixtures::referenceBlockMeans(jpeg));
            break;
        default:
            expected = fromPicture(fixtures::referenceDecode(jpeg));
            firstColumn = viewerSettings.leftOffset;
            break;
    }
    // Output lines the display followed down to: the last one at the screen's bottom.
    const int lines = expected.height;
    const uint32_t bottom = lines > g.screenHeight ? static_cast<uint32_t>(lines - g.screenHeight) : 0;
    EXPECT_EQ(rig.displayStart(), bottom * static_cast<uint32_t>(g.linePitch / 2));

    Figures f = compare(rig, expected, firstColumn);
    std::printf("[figures] %-40s max levels R %d G %d B %d | PSNR %6.2f dB | %ld of %ld beyond 2 levels\n",
                c.label, f.maxLevels[0], f.maxLevels[1], f.maxLevels[2], f.psnr, f.beyond, f.pixels);
    EXPECT_GT(f.pixels, 0);
    // One red level of error in each pixel already gives about 34.6 dB, so both limits demand that
    // most pixels match exactly. The fitted modes get 2 dB more room because their reference is
    // the exact average, not the scaler's own steps.
    EXPECT_GE(f.psnr, mode == 5 || mode == 6 ? 38.0 : 40.0);
    EXPECT_EQ(f.beyond, 0);
    for (int c = 0; c < 3; ++c) EXPECT_LE(f.maxLevels[c], 2) << "channel " << c;

    // Outside the picture's columns the cleared memory shows black.
    if (g.leftMargin > 0) {
        // One column on either side of the picture is enough to catch a writer that starts too
        // early or runs past its width. The test on leftMargin also keeps the column from becoming
        // -1.
        for (int y = 0; y < std::min(lines, 64); ++y) {
            ASSERT_EQ(rig.pixel(g.leftMargin - 1, y), 0) << "line " << y;
            ASSERT_EQ(rig.pixel(g.leftMargin + g.outputWidth, y), 0) << "line " << y;
        }
    }
    // The end of the run gave the PC-98 its screen and keys back.
    EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
    EXPECT_TRUE(rig.hw().keys().allDefaults());
}

// The last four numbers are screen height, pitch, output width and left margin. A picture narrower
// than the screen is centred with the margin rounded down: (640 - 300) / 2 = 170 and (640 - 633) /
// 2 = 3.
const Case cases[] = {
    {"4:2:0 640x400 block mode (default)", smp::s420, 640, 400, {}, 2, 400, 640, 640, 0},
    {"4:4:4 300x200 colour, centred", smp::s444, 300, 200, {"-m0"}, 2, 400, 640, 300, 170},
    {"4:2:2 800x600 colour on 800x600", smp::s422, 800, 600, {"-m0", "-d3"}, 2, 600, 800, 800, 0},
    {"grey 641x401 colour mode, display follows", smp::grey, 641, 401, {"-m0"}, 2, 400, 644, 641, 0},
    {"4:2:0 640x400 monochrome", smp::s420, 640, 400, {"-m1"}, 2, 400, 640, 640, 0},
    {"4:2:0 1001x301 half size", smp::s420, 1001, 301, {"-m2"}, 2, 400, 640, 500, 70},
    {"4:1:1 2000x1000 one-eighth", smp::s411, 2000, 1000, {"-m8"}, 2, 400, 640, 250, 195},
    {"4:2:0 1280x800 fit screen", smp::s420, 1280, 800, {"-m6"}, 2, 400, 640, 640, 0},
    {"4:4:4 1000x600 fit width", smp::s444, 1000, 600, {"-m5"}, 2, 400, 640, 633, 3},
    {"3x1 696x300 block mode, generic writer", smp::s3x1, 696, 300, {}, 2, 400, 696, 696, 0},
    {"1x2 640x480 block mode, generic writer", smp::s1x2, 640, 480, {"-d1"}, 2, 480, 640, 640, 0},
    {"4:2:2 block mode 1100 wide cut at 1008", smp::s422, 1100, 200, {"-l1000"}, 2, 400, 1008, 1008, 0},
    {"4:2:0 640x1000 colour, display follows", smp::s420, 640, 1000, {"-m0"}, 2, 400, 640, 640, 0},
    {"4:2:0 1300x500 block mode on 1 MB", smp::s420, 1300, 500, {}, 1, 400, 1296, 1296, 0},
    {"4:4:4 900x700 colour on 4 MB 1024x768", smp::s444, 900, 700, {"-m0", "-d5"}, 4, 768, 1024, 900, 62},
};

// The tests are numbered by their place in the table, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Modes, EndToEnd, ::testing::ValuesIn(cases));

TEST(EndToEndBlockMode, SkipsMcusOutsideTheDrawingWindow) {
    testrun::ScratchDirectory dir("output-e2e-window");
    fixtures::Picture source = fixtures::makePicture(1100, 64, 3, 3);
    fixtures::EncodeOptions options;
    options.sampling = smp::s420;
    std::vector<uint8_t> jpeg = fixtures::encodeJpeg(source, options);
    dir.write("pic.jpg", jpeg);
    Rig rig(board(0), dir.path().string());
    // Pitch 1008: MCUs from x = 16 (the first at or after column 4) up to the
    // one ending at 1012 are drawn, at columns x - 4.
    ASSERT_EQ(runViewer(rig, {"-o4", "-l1000", "-w0", "-i0", "pic.jpg"}), 0);
    ASSERT_EQ(displayGeometry.linePitch, 1008);
    fixtures::Picture ref = fixtures::referenceDecode(jpeg);
    // 5 and 16 share no factor, so the thirteen lines visited all fall on different rows within a
    // 16-line MCU.
    for (int y = 0; y < 64; y += 5) {
        for (int column = 0; column < 1008; ++column) {
            // With 16-pixel MCUs the drawn source columns are 16 to 1007, which is 62 whole MCUs,
            // shown 4 columns further left. The next MCU would end past the pitch of 1008. Columns
            // 0 to 11 and 1004 to 1007 must stay black.
            const bool drawn = column >= 12 && column < 1004;
            if (!drawn) {
                ASSERT_EQ(rig.pixel(column, y), 0) << "line " << y << " column " << column;
                continue;
            }
            const uint8_t* p = ref.pixel(column + 4, y);
            // The dither goes by the source column, column + 4, not by the column on the screen:
            // the offset shifts the pattern together with the picture.
            const uint16_t want = ditherWord(p[0], p[1], p[2], y, column + 4);
            const uint16_t got = rig.pixel(column, y);
            ASSERT_LE(std::abs((want >> 11) - (got >> 11)), 3) << "line " << y << " column " << column;
            ASSERT_LE(std::abs(((want >> 5) & 63) - ((got >> 5) & 63)), 4)
                << "line " << y << " column " << column;
        }
    }
}

TEST(EndToEndBlockMode, DrawsWhatTheBandPathDraws) {
    // The block writers convert and dither exactly as the colour conversion into
    // band rows and the full-size writer do: the same file gives the same video memory.
    struct Case {
        fixtures::Sampling sampling;
        int16_t width, height;
    };
    // 203 lines leave the last MCU row incomplete. The 3x1 picture is 624 wide, 26 MCUs of 24
    // pixels; at 630 its whole MCUs would take 648, more than the pitch of 640 asserted below.
    const Case cases[] = {
        {smp::s444, 630, 203},           {smp::s422, 630, 203},     {smp::s420, 630, 203},
        {smp::s411, 630, 203},           {smp::s1x2, 630, 203},     {smp::s3x1, 624, 203},
        {smp::chroma2x2Mixed, 630, 203}, {smp::chroma2x1, 630, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampling.name);
        testrun::ScratchDirectory dir("output-e2e-same");
        fixtures::EncodeOptions options;
        options.sampling = c.sampling;
        dir.write("pic.jpg", fixtures::encodeJpeg(fixtures::makePicture(c.width, c.height, 3, 9), options));
        std::vector<uint8_t> memory[2];
        for (int run = 0; run < 2; ++run) {
            Rig rig(board(0), dir.path().string());
            ASSERT_EQ(runViewer(rig, {run == 0 ? "-m0" : "-m3", "-w0", "-i0", "pic.jpg"}), 0);
            ASSERT_EQ(displayGeometry.linePitch, 640);
            // Copied because the rig ends with this pass of the loop. All of video memory is
            // taken, so a stray write outside the picture shows up too.
            memory[run].assign(rig.vram(), rig.vram() + rig.vramBytes());
        }
        std::size_t differing = 0, first = memory[0].size();
        for (std::size_t k = 0; k < memory[0].size(); ++k)
            if (memory[0][k] != memory[1][k]) {
                ++differing;
                first = std::min(first, k);
            }
        EXPECT_EQ(differing, 0u) << "first at line " << first / 1280 << " column " << first % 1280 / 2;
    }
}

TEST(EndToEndExits, EveryWayOutGivesTheScreenAndKeysBack) {
    testrun::ScratchDirectory dir("output-e2e-exits");
    fixtures::Picture source = fixtures::makePicture(320, 240, 3, 5);
    fixtures::EncodeOptions options;
    std::vector<uint8_t> good = fixtures::encodeJpeg(source, options);
    dir.write("good.jpg", good);
    // Cut in the entropy-coded data: the end of the file comes after the set-up.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    dir.write("cut.jpg", cut);
    // A second file whose header is broken, after a good first one.
    std::vector<uint8_t> broken = good;
    // Looks for the baseline frame header, marker FF C0. Its component count is nine bytes from
    // the start of the marker, after marker (2), length (2), precision (1), height (2) and width
    // (2). If none were found, a2.jpg would stay valid and the wildcard case would fail on its
    // exit code.
    for (std::size_t k = 0; k + 1 < broken.size(); ++k)
        if (broken[k] == 0xFF && broken[k + 1] == 0xC0) {
            broken[k + 9] = 7;  // seven components
            break;
        }
    dir.write("a1.jpg", good);
    dir.write("a2.jpg", broken);

    struct Case {
        const char* what;
        std::vector<std::string> words;
        int exitCode;
        bool displayUsed;
    };
    const Case cases[] = {
        {"a normal end", {"-w0", "good.jpg"}, 0, true},
        {"-i0: no key wait", {"-i0", "good.jpg"}, 0, true},
        {"data cut short", {"-w0", "cut.jpg"}, 3, true},
        {"a broken header in the second file of a wildcard run", {"-w0", "a?.jpg"}, 3, true},
        {"a file that cannot be opened", {"-w0", "none.jpg"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(board(2, 4), dir.path().string());
        EXPECT_EQ(runViewer(rig, c.words), c.exitCode) << testrun::readable(rig.console());
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        EXPECT_TRUE(rig.hw().keys().allDefaults());
        // firstUse is 0 once a run has set up the display. The file that cannot be opened must end
        // before that point.
        EXPECT_EQ(displayGeometry.firstUse == 0, c.displayUsed);
        if (c.displayUsed) {
            EXPECT_FALSE(rig.chip().cpuMemoryEnabled());
            // Default keys at the end would also be seen if the viewer had never touched them; the
            // number of writes shows that it did.
            EXPECT_GT(rig.hw().keys().writes, 9u);  // installed, then put back
        }
    }
}

// The key script counts console polls, so the wait decides where the break arrives. With 25 polls
// a picture, wait*3 and wait*10 fall in the first one, and wait*30 falls 5 polls into the second.
TEST(EndToEndExits, ABreakWhileDecodingGivesTheScreenAndKeysBack) {
    testrun::ScratchDirectory dir("output-e2e-break");
    fixtures::EncodeOptions options;
    std::vector<uint8_t> picture = fixtures::encodeJpeg(fixtures::makePicture(640, 400, 3, 4), options);
    dir.write("b1.jpg", picture);
    dir.write("b2.jpg", picture);
    struct Case {
        const char* what;
        const char* keys;
        std::vector<std::string> words;
        bool reachedSecondFile;
    };
    // 640x400 at 4:2:0 polls the console 25 times, once per MCU row.
    const Case cases[] = {
        {"Ctrl+C in the first picture", "wait*3,ctrl+c", {"-w0", "b1.jpg"}, false},
        {"STOP in the first picture", "wait*10,stop", {"-m0", "-w0", "b1.jpg"}, false},
        {"Ctrl+C in the second file of a wildcard run", "wait*30,ctrl+c", {"-w0", "b?.jpg"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key script is part of the machine's configuration, so it has to be parsed into
        // config before the rig is built from it.
        machine::MachineConfig config = Rig::machineWith(board(3, 6), dir.path().string());
        std::string error;
        ASSERT_TRUE(host::parseKeyScript(c.keys, config.keys, error)) << error;
        Rig rig(config);
        EXPECT_EQ(runViewer(rig, c.words), 2) << testrun::readable(rig.console());
        // The console naming b2.jpg is the sign that the run got past the first file; the
        // single-file cases must not show it.
        EXPECT_EQ(rig.console().find("b2.jpg") != std::string::npos, c.reachedSecondFile);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        EXPECT_TRUE(rig.hw().keys().allDefaults());
        EXPECT_FALSE(rig.chip().cpuMemoryEnabled());
    }
}

#endif  // MOSAIKA_HAVE_LIBJPEG

// Stands outside the libjpeg condition and reads a ready-made picture instead of encoding one, so
// it also runs in builds without that library.
TEST(EndToEndExits, NoBoardEndsWithOneAndTouchesNothing) {
    testrun::ScratchDirectory dir("output-e2e-noboard");
    std::vector<uint8_t> file;
    {
        // The sample picture of the repository.
        std::FILE* f = std::fopen(MOSAIKA_SOURCE_DIR "/samples/sample.jpg", "rb");
        ASSERT_NE(f, nullptr);
        // An int, not a char: EOF must stay distinct from the byte FF, which begins each JPEG
        // marker and would otherwise end the loop at once.
        int ch;
        while ((ch = std::fgetc(f)) != EOF) file.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
    }
    dir.write("s.jpg", file);
    Rig rig(noBoard(), dir.path().string());
    EXPECT_EQ(runViewer(rig, {"-w0", "s.jpg"}), 1);
    // The console is searched as raw bytes, so the message has to be in the PC-98's Shift JIS
    // encoding, not the encoding of this source.
    EXPECT_NE(rig.console().find(std::string("グラフィック・アクセラレータを認識できません"_sj.data())),
              std::string::npos);
    EXPECT_TRUE(rig.hw().keys().allDefaults());
    // Stricter than the check before it, which would also pass if the keys had been changed and
    // put back.
    EXPECT_EQ(rig.hw().keys().writes, 0u);
}
