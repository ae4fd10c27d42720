// The block mode: each MCU from its YCbCr samples straight into video memory.
#include <algorithm>
#include <random>
#include <string>

#include "display_harness.h"
#include "program/decode/blocks.h"
#include "program/output/output.h"

using namespace displaytest;

namespace {

// Expected colour after clipping, 0 to 255 in each channel.
struct Rgb {
    int r, g, b;
};

// Keeps the upper 16 bits of a product, which rounds towards minus infinity: 22970 * 2032 =
// 46,675,040 gives 712, and a product of -1 gives -1, not 0.
int16_t hi(int32_t p) { return static_cast<int16_t>(p >> 16); }
// Turns quarter units into 8 bits. Negative sums become 0 and results above 255 become 255.
uint8_t clip(int16_t v) { return v < 0 ? 0 : static_cast<uint8_t>(std::min(v >> 2, 255)); }

// The JFIF conversion in quarter units with 16-bit sums.
Rgb ycc(int16_t y, int16_t cb, int16_t cr) {
    // Samples are in sixteenths of a level, centred on zero. Adding 2048 (128 levels) and shifting
    // by 2 gives quarter units, and the final 2 is half a level for rounding: y = 0 gives 514,
    // which clip turns into 128.
    const auto base = static_cast<int16_t>(static_cast<int16_t>(static_cast<int16_t>(y + 2048) >> 2) + 2);
    return {clip(static_cast<int16_t>(base + hi(22970 * cr))),
            clip(static_cast<int16_t>(base - hi(5638 * cb) - hi(11700 * cr))),
            clip(static_cast<int16_t>(base + hi(29032 * cb)))};
}

void setUpBlockMode(int16_t width, int16_t height, uint16_t hMax, uint16_t vMax) {
    viewerSettings.outputMode = 3;
    picture(width, height, hMax, vMax);
    setUpDisplay();
}

// Fills all of mcuBlocks, also the blocks a layout has no use for, so that a writer reading the
// wrong block gets a wrong colour. The range is sixteen times -128 to 127.
void fillBlocks(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-2048, 2032);
    for (auto& entry : mcuBlocks)
        for (auto& column : entry)
            for (auto& block : column)
                for (auto& s : block) s = static_cast<int16_t>(sample(random));
}

// The sample of component c that pixel (r, k) of the MCU takes: block rows by
// the vertical ratio, each sample repeated ceil(Hmax / Hc) times along the row.
int16_t sampleOf(int c, int r, int k) {
    const int hMax = frameHeader.maxHSampling, vMax = frameHeader.maxVSampling;
    const int h = frameHeader.components[c].hSampling, v = frameHeader.components[c].vSampling;
    // With a vertical ratio of 1 to 2, pixel rows 6 and 7 both take sample row 3.
    const int row = r * v / vMax;
    // The repeat rounds up. Two samples against a maximum of three give (3 + 2 - 1) / 2 = 2, so
    // the 24 pixels of the MCU use only sample columns 0 to 11 of the 16.
    const int repeat = (hMax + h - 1) / h;
    const int column = k / repeat;
    // The block is chosen by column first, then by row. Within it the 64 samples lie row by row.
    return mcuBlocks[c][column / 8][row / 8][(row % 8) * 8 + column % 8];
}

// The dither position is the one inside the MCU, not the one on the screen, so a picture that
// starts at an odd line keeps the pattern of its MCU rows.
uint16_t expectedPixel(int r, int k) {
    Rgb rgb = ycc(sampleOf(0, r, k), sampleOf(1, r, k), sampleOf(2, r, k));
    return ditherWord(rgb.r, rgb.g, rgb.b, r, k);
}

void draw(int writer, int16_t x, int16_t bandTop) {
    switch (writer) {
        case 0:
            drawMcu1x1(x, bandTop);
            break;
        case 1:
            drawMcu2x1(x, bandTop);
            break;
        case 2:
            drawMcu2x2(x, bandTop);
            break;
        default:
            drawMcuGeneric(x, bandTop);
            break;
    }
}

}  // namespace

TEST(BlockWriters, ConvertTheJfifColours) {
    struct Case {
        int16_t y, cb, cr;
        Rgb rgb;
    };
    // The case 0, -2048, -2048 reaches both limits: red is 514 - 718 = -204 and becomes 0, and
    // green is 514 + 177 + 366 = 1057, level 264, and becomes 255.
    const Case cases[] = {
        {0, 0, 0, {128, 128, 128}},       {2032, 0, 0, {255, 255, 255}}, {-2048, 0, 0, {0, 0, 0}},
        {0, 0, 2032, {255, 38, 128}},     {0, 2032, 0, {128, 85, 255}},  {0, -2048, -2048, {0, 255, 0}},
        {-800, 1500, -900, {0, 86, 244}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.cb << " " << c.cr);
        Rig rig(board(0));
        setUpBlockMode(8, 8, 1, 1);
        for (int i = 0; i < 64; ++i) {
            mcuBlocks[0][0][0][i] = c.y;
            mcuBlocks[1][0][0][i] = c.cb;
            mcuBlocks[2][0][0][i] = c.cr;
        }
        drawMcu1x1(0, 0);
        const int margin = displayGeometry.leftMargin;
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(rig.pixel(margin + k, r), ditherWord(c.rgb.r, c.rgb.g, c.rgb.b, r, k))
                    << r << "," << k;
    }
}

// Each case draws a single MCU of random samples on black memory and checks its place, its
// clipping at the picture's edge, the sampling of every component and the number of window
// mappings.
TEST(BlockWriters, PlaceClipAndSampleEveryLayout) {
    struct Case {
        const char* what;
        int writer;  // 0 1x1, 1 2x1, 2 2x2, 3 generic
        uint16_t h[3], v[3];
        int16_t width, height, x, bandTop, leftOffset, pictureTop;
        int cols, rows;  // what is drawn
        int mapsPerRow;  // window mappings per MCU row
    };
    const Case cases[] = {
        {"1x1, last column of a 630-wide picture", 0, {1, 1, 1}, {1, 1, 1}, 630, 16, 624, 0, 0, 0, 6, 8, 1},
        {"1x1 inside the picture", 0, {1, 1, 1}, {1, 1, 1}, 630, 16, 64, 8, 0, 0, 8, 8, 1},
        {"2x1, whole MCU", 1, {2, 1, 1}, {1, 1, 1}, 636, 16, 608, 0, 0, 0, 16, 8, 1},
        {"2x1, 636 wide: the left half whole, four of the right",
         1,
         {2, 1, 1},
         {1, 1, 1},
         636,
         16,
         624,
         0,
         0,
         0,
         12,
         8,
         2},
        {"2x1, an edge MCU of fewer than eight columns",
         1,
         {2, 1, 1},
         {1, 1, 1},
         630,
         16,
         624,
         0,
         0,
         0,
         6,
         8,
         1},
        {"2x2, whole MCU", 2, {2, 1, 1}, {2, 1, 1}, 640, 48, 32, 16, 0, 0, 16, 16, 1},
        {"2x2, right and bottom edge", 2, {2, 1, 1}, {2, 1, 1}, 637, 45, 624, 32, 0, 0, 13, 13, 2},
        {"2x1 from source column 100", 1, {2, 1, 1}, {1, 1, 1}, 1000, 16, 112, 0, 100, 0, 16, 8, 1},
        {"1x1 below an odd picture top: the MCU row's parity",
         0,
         {1, 1, 1},
         {1, 1, 1},
         640,
         16,
         8,
         8,
         0,
         1,
         8,
         8,
         1},
        {"generic 2x2/2x1/1x1, 636 wide", 3, {2, 2, 1}, {2, 1, 1}, 636, 300, 624, 0, 0, 0, 12, 16, 1},
        {"generic, 300 lines high: the last band",
         3,
         {2, 2, 1},
         {2, 1, 1},
         636,
         300,
         16,
         288,
         0,
         0,
         16,
         12,
         1},
        {"generic 1x2: chroma rows shared by two lines",
         3,
         {1, 1, 1},
         {2, 1, 1},
         640,
         32,
         8,
         0,
         0,
         0,
         8,
         16,
         1},
        {"generic 3x1: each chroma sample over three pixels",
         3,
         {3, 1, 1},
         {1, 1, 1},
         640,
         16,
         24,
         8,
         0,
         0,
         24,
         8,
         1},
        {"generic 4x1 luminance, 2x1 chroma", 3, {4, 2, 2}, {1, 1, 1}, 640, 16, 32, 0, 0, 0, 32, 8, 1},
        {"generic, chroma finer than luminance", 3, {1, 2, 2}, {1, 1, 1}, 640, 16, 16, 0, 0, 0, 16, 8, 1},
        {"generic 3 and 2 of 3 (4:3 repeat)", 3, {3, 2, 1}, {1, 1, 1}, 640, 16, 0, 0, 0, 0, 24, 8, 1},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(board(0));
        const uint16_t hMax = *std::max_element(c.h, c.h + 3), vMax = *std::max_element(c.v, c.v + 3);
        setUpBlockMode(c.width, c.height, hMax, vMax);
        // The set-up was given only the largest factors. sampleOf needs each component's own.
        for (int k = 0; k < 3; ++k) sampling(k, c.h[k], c.v[k]);
        rig.fillVram(0x00);
        viewerSettings.leftOffset = c.leftOffset;
        pictureTop = c.pictureTop;
        fillBlocks(seed++);
        // The trace starts after the fill, so only the port writes of the writer are counted.
        rig.startTrace();
        draw(c.writer, c.x, c.bandTop);

        std::size_t maps = 0;
        for (const auto& e : rig.portAccesses())
            maps += e.kind == machine::TraceEntry::Kind::Out && e.port == acceleratorInfo.port3CE &&
                    e.value == 0x09;
        // For the 2x2 corner case this is 13 rows of two mappings, 26 in all.
        EXPECT_EQ(maps, static_cast<std::size_t>(c.rows * c.mapsPerRow));

        // x counts source columns. With x = 112, an offset of 100 and no margin the MCU starts at
        // screen column 12.
        const int column0 = c.x - c.leftOffset + displayGeometry.leftMargin;
        // Goes one line below the MCU and one column to either side, all of which must still be
        // black.
        for (int r = 0; r <= 8 * vMax; ++r) {
            const int line = c.bandTop + c.pictureTop + r;
            for (int k = -1; k <= 8 * hMax; ++k) {
                const bool drawn = r < c.rows && k >= 0 && k < c.cols;
                const uint16_t expected = drawn ? expectedPixel(r, k) : 0;
                ASSERT_EQ(rig.pixel(column0 + k, line), expected) << "MCU row " << r << " column " << k;
            }
        }
    }
}

TEST(BlockWriters, PrepareTheBandBeforeItsMcus) {
    // 1 MB, 600 wide: 819 lines of 640 pixels, each output line narrower than the pitch.
    Rig rig(board(0, 0, 1));
    setUpBlockMode(600, 900, 2, 2);
    ASSERT_EQ(displayGeometry.linesInVram, 819);
    rig.fillVram(0x77);
    prepareBlockBand(384);  // lines 384-399: the screen does not move yet
    EXPECT_EQ(rig.displayStart(), 0u);
    prepareBlockBand(400);
    EXPECT_EQ(rig.displayStart(), 16u * 320);  // the band's last line, 415, at the bottom
    EXPECT_EQ(rig.pixel(5, 405), 0x7777);      // below linesInVram nothing is cleared
    rig.startTrace();
    prepareBlockBand(816);
    // The band's last line is 831, and 831 - 399 = 432.
    EXPECT_EQ(rig.displayStart(), 432u * 320);
    // The display moves once, after the recycled lines are cleared.
    const std::string t = rig.trace();
    // The first and the last match are the same one, so there is a single move for all sixteen
    // lines. The order is the reverse of prepareOutputLine, which moves the display before it
    // clears.
    EXPECT_EQ(t.find("out 54E0 0D"), t.rfind("out 54E0 0D"));
    EXPECT_GT(t.find("out 54E0 0D"), t.rfind("out 4EE0 09"));
    for (int line = 819; line < 832; ++line)
        for (int x = 0; x < 640; x += 7) ASSERT_EQ(rig.pixel(x, line), 0) << "line " << line << " x " << x;
    EXPECT_EQ(rig.pixel(5, 818), 0x7777);
    // The picture's last band stops at its last line.
    prepareBlockBand(896);
    EXPECT_EQ(rig.displayStart(), 500u * 320);
}
