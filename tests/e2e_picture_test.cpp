// The whole path, from the command line through the host to the emulated video
// memory: generated JPEG files in every output mode, several sampling layouts
// and every screen size, read back from the video memory at the place the
// mode puts them and compared with libjpeg-turbo's decode of the same file
// (islow DCT, no fancy upsampling) put through the same dither. The monitor's
// last frame before the run gave the screen back must show the video memory
// from the display start that follows the drawing down the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"

namespace {

namespace smp = fixtures::sampling;

struct Case {
    const char* label;
    fixtures::Sampling sampling;
    int width, height;
    std::vector<std::string> words;  // options before "-w0 -i0 pic.jpg"
    int mode;                        // the output mode the picture is shown in
    int vram;                        // MB
    // The set-up the run must come to.
    int screenWidth, screenHeight, pitch, margin;
    int scale = 0;       // modes 5 and 6
    int leftOffset = 0;  // -o
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// What a mode should leave: the 8-bit picture it shows and the part of it to compare.
struct Expected {
    int width = 0, height = 0;  // of rgb
    std::vector<double> rgb;
    int compareColumns = 0, compareLines = 0;
    int lines = 0;                   // output lines written
    int drawnFrom = 0, drawnTo = 0;  // video-memory columns holding the picture
    int firstColumn = 0;             // picture column shown at drawnFrom
    double at(int x, int y, int c) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]; }
};

Expected fromPicture(const fixtures::Picture& p) {
    Expected e;
    e.width = p.width;
    e.height = p.height;
    e.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                e.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c] =
                    p.pixel(x, y)[p.components == 1 ? 0 : c];
    return e;
}

Expected fromBlockMeans(const fixtures::MeanPicture& m) {
    Expected e;
    e.width = m.width;
    e.height = m.height;
    e.rgb.resize(m.rgb.size());
    for (std::size_t k = 0; k < m.rgb.size(); ++k) e.rgb[k] = std::clamp(m.rgb[k], 0.0, 255.0);
    return e;
}

Expected halved(const fixtures::Picture& p) {
    Expected e;
    e.width = p.width / 2;
    e.height = p.height / 2;
    e.rgb.resize(static_cast<std::size_t>(e.width) * e.height * 3);
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < 3; ++c)
                e.rgb[(static_cast<std::size_t>(y) * e.width + x) * 3 + c] =
                    (p.pixel(2 * x, 2 * y)[c] + p.pixel(2 * x + 1, 2 * y)[c] + p.pixel(2 * x, 2 * y + 1)[c] +
                     p.pixel(2 * x + 1, 2 * y + 1)[c] + 2) /
                    4;
    return e;
}

// The exact area average: output pixel o covers source [o * 128 / s, (o + 1) * 128 / s).
Expected boxFiltered(const fixtures::Picture& p, int s) {
    Expected e;
    e.width = s * p.width / 128;
    e.height = s * p.height / 128;
    e.rgb.assign(static_cast<std::size_t>(e.width) * e.height * 3, 0.0);
    auto weights = [s](int outputs) {
        std::vector<std::vector<std::pair<int, int>>> w(static_cast<std::size_t>(outputs));
        for (int o = 0; o < outputs; ++o)
            for (int i = o * 128 / s; i * s < (o + 1) * 128; ++i) {
                int k = std::min((i + 1) * s, (o + 1) * 128) - std::max(i * s, o * 128);
                if (k > 0) w[static_cast<std::size_t>(o)].push_back({i, k});
            }
        return w;
    };
    auto wx = weights(e.width), wy = weights(e.height);
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (auto [sy, ky] : wy[static_cast<std::size_t>(y)])
                    for (auto [sx, kx] : wx[static_cast<std::size_t>(x)]) sum += p.pixel(sx, sy)[c] * kx * ky;
                e.rgb[(static_cast<std::size_t>(y) * e.width + x) * 3 + c] = sum / (128.0 * 128.0);
            }
    return e;
}

int maxHSampling(const fixtures::Sampling& s) { return *std::max_element(s.h, s.h + s.components); }

// The mode's picture, where it lands, and how much of it is compared (the
// fitted modes' partial last column and line, and the half-size padding line,
// are not).
Expected expectedFor(const Case& c, const std::vector<uint8_t>& jpeg) {
    const int w = c.width, h = c.height, pitch = c.pitch;
    Expected e;
    switch (c.mode) {
        case 1:
            e = fromPicture(fixtures::referenceDecode(jpeg, 1));
            e.compareColumns = std::min(w, pitch);
            e.compareLines = e.lines = h;
            break;
        case 2:
            e = halved(fixtures::referenceDecode(jpeg));
            e.compareColumns = std::min(w / 2, pitch);
            e.compareLines = h / 2;
            e.lines = (h + 1) / 2;
            break;
        case 5:
        case 6:
            e = boxFiltered(fixtures::referenceDecode(jpeg), c.scale);
            e.compareColumns = std::min(e.width, pitch);
            e.compareLines = e.height;
            e.lines = (h * c.scale + 127) / 128;
            e.drawnTo = std::min(pitch, (w * c.scale + 127) / 128);
            break;
        case 8:
            // libjpeg-turbo's own 1/8 decode gives subsampled chroma a 2x2
            // transform with AC terms; the DC terms alone are what this mode shows.
            e = fromBlockMeans(fixtures::referenceBlockMeans(jpeg));
            e.compareColumns = std::min(e.width, c.screenWidth);
            e.compareLines = e.lines = e.height;
            break;
        default:
            e = fromPicture(fixtures::referenceDecode(jpeg));
            e.compareLines = e.lines = h;
            if (c.mode == 3 && c.sampling.components == 3) {
                // Whole MCUs inside the drawing window [L, pitch + L) only.
                const int mcu = 8 * maxHSampling(c.sampling), l = c.leftOffset;
                const int firstX = (l + mcu - 1) / mcu * mcu;
                int lastX = firstX;
                while (lastX + mcu < w && lastX + 2 * mcu <= pitch + l) lastX += mcu;
                e.firstColumn = firstX;
                e.drawnFrom = firstX - l;
                e.drawnTo = lastX - l + std::min(mcu, w - lastX);
            } else {
                e.firstColumn = c.leftOffset;
                e.drawnTo = std::min(w, pitch);
            }
            e.compareColumns = e.drawnTo - e.drawnFrom;
            break;
    }
    if (e.drawnTo == 0) e.drawnTo = e.compareColumns;
    return e;
}

class PictureInVideoMemory : public ::testing::TestWithParam<Case> {};

TEST_P(PictureInVideoMemory, MatchesTheReferenceAtItsPlace) {
    const Case& c = GetParam();
    testrun::ScratchDirectory dir("e2e-picture");
    fixtures::Picture source = fixtures::makePicture(c.width, c.height, c.sampling.components, 21);
    fixtures::EncodeOptions options;
    options.sampling = c.sampling;
    const std::vector<uint8_t> jpeg = fixtures::encodeJpeg(source, options);
    dir.write("pic.jpg", jpeg);
    std::vector<std::string> words = c.words;
    for (const char* w : {"-w0", "-i0", "pic.jpg"}) words.push_back(w);
    const host::InProcessResult r = testrun::runIn(dir.path(), words);
    ASSERT_EQ(r.exitCode, 0) << r.consoleUtf8 << r.errors;
    ASSERT_EQ(r.videoMemory.size(), static_cast<std::size_t>(c.vram) << 20);

    const Expected e = expectedFor(c, jpeg);
    const std::vector<uint8_t>& vram = r.videoMemory;

    // The picture, dithered at each pixel's own position: the line's parity and
    // the column's within the run (in the block mode, within the MCU).
    e2e::LevelFigures f;
    const bool blockWriter = c.mode == 3 && c.sampling.components == 3;
    for (int y = 0; y < e.compareLines; ++y)
        for (int k = 0; k < e.compareColumns; ++k) {
            const int x = e.firstColumn + k;
            int rgb[3];
            for (int ch = 0; ch < 3; ++ch)
                rgb[ch] = static_cast<int>(std::clamp(std::lround(e.at(x, y, ch)), 0L, 255L));
            const uint16_t want = e2e::dither(rgb[0], rgb[1], rgb[2], y, blockWriter ? x : k);
            f.add(want, e2e::vramPixel(vram, c.pitch, c.margin + e.drawnFrom + k, y));
        }
    f.print(c.label);
    EXPECT_GT(f.pixels, 0);
    // Bounds from the figures measured on these cases (printed above): no
    // channel more than one level off, about 80 % of the words exact (64 % in
    // the fitted modes, whose 1/128 weights truncate against the exact area
    // average). A word put one pixel off or dithered at the wrong position
    // leaves half the words or fewer exact; a wrong sample, many levels off.
    const bool fitted = c.mode == 5 || c.mode == 6;
    for (int ch = 0; ch < 3; ++ch) EXPECT_LE(f.maxLevels[ch], 2) << "channel " << ch;
    EXPECT_GE(f.exactShare(), fitted ? 0.58 : 0.74);
    EXPECT_LE(f.beyondShare(), 0.0005);
    EXPECT_GE(f.psnr(), fitted ? 38.0 : 40.5);

    // Beside the picture, on every line it wrote, video memory stays black.
    long stray = 0;
    for (int y = 0; y < e.lines; ++y)
        for (int x = 0; x < c.pitch; ++x) {
            const bool inside = x >= c.margin + e.drawnFrom && x < c.margin + e.drawnTo;
            if (!inside && e2e::vramPixel(vram, c.pitch, x, y) != 0) ++stray;
        }
    EXPECT_EQ(stray, 0) << "words written outside columns " << c.margin + e.drawnFrom << " to "
                        << c.margin + e.drawnTo;

    // The screen as the monitor showed it just before the run switched it back:
    // the mode's resolution, lines of `pitch` pixels, its top line the one that
    // leaves the picture's last line at the bottom.
    ASSERT_EQ(r.snapshots, 1);
    const machine::Frame& shown = r.lastSnapshot;
    ASSERT_EQ(shown.picture, machine::MonitorPicture::Accelerator);
    ASSERT_EQ(shown.width, c.screenWidth);
    ASSERT_EQ(shown.height, c.screenHeight);
    const int top = std::max(0, e.lines - c.screenHeight);
    long wrong = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            wrong += shown.rgb565[static_cast<std::size_t>(y) * shown.width + x] !=
                     e2e::vramPixel(vram, c.pitch, x, top + y);
    EXPECT_EQ(wrong, 0) << "the screen does not show video memory from line " << top;

    // And the run gave the PC-98 its screen and keys back.
    EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
    EXPECT_TRUE(r.editingKeysAtDefaults);
}

// The geometry columns are worked out by hand from the set-up rules: screen
// from -d (lowered for small output), pitch from the output width rounded to
// 4 (block mode: to the MCU width), raised to the screen, cut at the width
// limit; margin centring a narrower output.
const Case cases[] = {
    {"4:2:0 641x401 colour, display follows", smp::s420, 641, 401, {"-m0"}, 0, 2, 640, 400, 644, 0},
    {"4:4:4 300x200 colour centred on 640x480",
     smp::s444,
     300,
     200,
     {"-m0", "-d1"},
     0,
     2,
     640,
     480,
     640,
     170},
    {"grey 1000x700 colour on 800x600", smp::grey, 1000, 700, {"-m0", "-d3"}, 0, 2, 800, 600, 1000, 0},
    {"4:2:2 1100x800 colour on 1024x768 4 MB",
     smp::s422,
     1100,
     800,
     {"-m0", "-d5", "--vram=4"},
     0,
     4,
     1024,
     768,
     1100,
     0},
    {"4:4:4 1400x300 colour cut at 1300 on 1 MB",
     smp::s444,
     1400,
     300,
     {"-m0", "--vram=1"},
     0,
     1,
     640,
     400,
     1300,
     0},
    {"4:2:0 2500x300 colour cut at 2044", smp::s420, 2500, 300, {"-m0"}, 0, 2, 640, 400, 2044, 0},
    {"4:2:0 640x400 monochrome", smp::s420, 640, 400, {"-m1"}, 1, 2, 640, 400, 640, 0},
    {"1x2 500x300 monochrome on 640x480", smp::s1x2, 500, 300, {"-m1", "-d1"}, 1, 2, 640, 480, 640, 70},
    {"4:2:0 1001x601 half size", smp::s420, 1001, 601, {"-m2"}, 2, 2, 640, 400, 640, 70},
    {"4:4:4 2000x1400 half size on 640x480", smp::s444, 2000, 1400, {"-m2", "-d1"}, 2, 2, 640, 480, 1000, 0},
    {"grey 1600x1200 half size, -d5 lowered to 800x600",
     smp::grey,
     1600,
     1200,
     {"-m2", "-d5", "--vram=4"},
     2,
     4,
     800,
     600,
     800,
     0},
    {"4:2:0 641x401 block mode", smp::s420, 641, 401, {}, 3, 2, 640, 400, 656, 0},
    {"4:4:4 900x300 block mode from column 100",
     smp::s444,
     900,
     300,
     {"-o100"},
     3,
     2,
     640,
     400,
     904,
     0,
     0,
     100},
    {"4:2:2 1300x120 block mode -o100 -l1000, MCUs skipped both sides",
     smp::s422,
     1300,
     120,
     {"-o100", "-l1000"},
     3,
     2,
     640,
     400,
     1008,
     0,
     0,
     100},
    {"grey 700x500 block mode on 640x480", smp::grey, 700, 500, {"-d1"}, 3, 2, 640, 480, 704, 0},
    {"1x2 800x600 block mode on 800x600", smp::s1x2, 800, 600, {"-d3"}, 3, 2, 800, 600, 800, 0},
    {"4:2:0 1024x768 block mode on 1024x768 4 MB",
     smp::s420,
     1024,
     768,
     {"-d5", "--vram=4"},
     3,
     4,
     1024,
     768,
     1024,
     0},
    {"4:4:4 1000x600 fit width", smp::s444, 1000, 600, {"-m5"}, 5, 2, 640, 400, 640, 3, 81},
    {"4:2:0 1280x800 fit screen", smp::s420, 1280, 800, {"-m6"}, 6, 2, 640, 400, 640, 0, 64},
    {"4:2:2 2000x900 fit screen on 800x600",
     smp::s422,
     2000,
     900,
     {"-m6", "-d3"},
     6,
     2,
     800,
     600,
     800,
     1,
     51},
    {"grey 1500x900 fit width on 1024x768 4 MB",
     smp::grey,
     1500,
     900,
     {"-m5", "-d5", "--vram=4"},
     5,
     4,
     1024,
     768,
     1024,
     2,
     87},
    {"4:2:0 5200x800 one-eighth cut at the screen", smp::s420, 5200, 800, {"-m8"}, 8, 2, 640, 400, 652, 0},
    {"1x2 2000x3400 one-eighth, display follows", smp::s1x2, 2000, 3400, {"-m8"}, 8, 2, 640, 400, 640, 195},
    {"grey 3000x2000 one-eighth on 640x480", smp::grey, 3000, 2000, {"-m8", "-d1"}, 8, 2, 640, 480, 640, 132},
};

INSTANTIATE_TEST_SUITE_P(EveryMode, PictureInVideoMemory, ::testing::ValuesIn(cases));

}  // namespace

#endif  // MOSAIKA_HAVE_LIBJPEG
