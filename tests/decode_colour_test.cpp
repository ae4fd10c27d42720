// Upsampling and colour conversion into the band rows: the pixel formulas, the
// sampling geometry of the general routines, the fast routines against the
// general one, and that nothing outside the MCU's own pixels is written.
#include <array>
#include <random>
#include <vector>

#include "program/decode/blocks.h"
#include "program/decode/colour.h"
#include "program/decode/idct.h"
#include "program/decode/kernels.h"
#include "program/decode/pixel_rule.h"
#include "program/output/band.h"
#include "tests/decode_support.h"
#include "tests/simd_levels.h"

using decodetest::DecodeTest;

namespace {

using Pixel = std::array<uint8_t, 3>;

// Band rows with a guard on both sides, all bytes 0xEE until something writes them.
class TestBand {
   public:
    // Allocates each row as 48 guard bytes, 3 * pixels colour bytes and 48 more guard bytes, then
    // points the global bandBuffer at them. The conversion routines take no band argument, so the
    // band constructed last is the one they write to. Construct it before calling the routine and
    // keep it alive during the call.
    TestBand(int rows, int pixels)
        : rows_(rows), pixels_(pixels), bytes_(rows, std::vector<uint8_t>(3 * pixels + 2 * guard, 0xEE)) {
        // Each row pointer skips the left guard, so pixel 0 lies at byte 48 of the stored row.
        // Entries past the row count become null, and a count above 32 would leave the extra rows
        // without a pointer.
        for (int r = 0; r < 32; ++r) bandBuffer.rows[r] = r < rows ? bytes_[r].data() + guard : nullptr;
        bandBuffer.rowCount = static_cast<int16_t>(rows);
        bandBuffer.roundedWidth = static_cast<int16_t>(pixels);
    }
    Pixel at(int row, int pixel) const {
        const uint8_t* p = &bytes_[row][guard + 3 * pixel];
        return {p[0], p[1], p[2]};
    }
    bool untouched(int row, int pixel) const { return at(row, pixel) == Pixel{0xEE, 0xEE, 0xEE}; }
    // Everything outside rows [0, rows) x pixels [first, first + count) still holds 0xEE.
    bool onlyWrote(int rows, int first, int count) const {
        for (int r = 0; r < rows_; ++r)
            for (std::size_t i = 0; i < bytes_[r].size(); ++i) {
                // Division truncates toward zero, so guard bytes 46 and 47 also come out as pixel
                // 0, from -2 / 3 and -1 / 3. The separate comparison with guard below is what
                // keeps them outside. Right guard bytes get pixel numbers from pixels_ upward.
                int pixel = (static_cast<int>(i) - guard) / 3;
                bool inside =
                    static_cast<int>(i) >= guard && r < rows && pixel >= first && pixel < first + count;
                if (!inside && bytes_[r][i] != 0xEE) return false;
            }
        return true;
    }
    const std::vector<std::vector<uint8_t>>& bytes() const { return bytes_; }

   private:
    static constexpr int guard = 48;
    int rows_, pixels_;
    std::vector<std::vector<uint8_t>> bytes_;
};

// Turns a value in quarters of a level into a byte, dropping the fraction: 514 gives 128, 1226
// gives 306 and is held at 255, and a negative value gives 0.
uint8_t clipQuarter(int16_t v) { return v < 0 ? 0 : (v >> 2) > 255 ? 255 : static_cast<uint8_t>(v >> 2); }

// The colour formula, to tell which samples a pixel was made from.
Pixel colourOf(int16_t y, int16_t cb, int16_t cr) {
    // Luminance is in sixteenths of a level around zero. Adding 2048 shifts it up by 128 levels,
    // the shift by 2 leaves quarters, and the final 2 is half a level for rounding: y = 0 gives
    // 514, which clips to 128. The inner cast wraps on purpose of the 16-bit arithmetic: 32767 +
    // 2048 becomes -30721, which ends as 0.
    auto base = static_cast<int16_t>((static_cast<int16_t>(y + 2048) >> 2) + 2);
    // The factors are scaled by 16384, because m16 drops 16 bits and the result must stay in
    // quarters: 22970 / 16384 is 1.402. With cr = 2032 red gains 712 and clips to 255, while green
    // loses 362, so 514 - 362 = 152 gives 38.
    return {clipQuarter(static_cast<int16_t>(base + m16(cr, 22970))),
            clipQuarter(static_cast<int16_t>(base - m16(cb, 5638) - m16(cr, 11700))),
            clipQuarter(static_cast<int16_t>(base + m16(cb, 29032)))};
}

// The routines under test read their samples from the global mcuBlocks, indexed by entry,
// horizontal block, vertical block and sample. The helpers below write there directly, so call
// them after setUpFrame and before the conversion.
class ColourTest : public DecodeTest {
   protected:
    void fillEntry(int entry, int16_t value) {
        for (auto& h : mcuBlocks[entry])
            for (auto& v : h)
                for (auto& s : v) s = value;
    }
    // With full set, samples span all 16-bit values and the sums wrap. Otherwise they stay within
    // 2600 of zero, a little beyond the -2048 to 2032 that grey output can show, so both plain and
    // clipped pixels occur.
    void fillRandom(std::mt19937& random, bool full) {
        std::uniform_int_distribution<int> any(-32768, 32767), samples(-2600, 2600);
        for (auto& e : mcuBlocks)
            for (auto& h : e)
                for (auto& v : h)
                    for (auto& s : v) s = static_cast<int16_t>(full ? any(random) : samples(random));
    }
    // Sample (row, column) of a component within the MCU.
    static int16_t& sample(int entry, int row, int column) {
        // The horizontal block index comes before the vertical one, the reverse of the argument
        // order. Row 9, column 10 is block [1][1], sample 1 * 8 + 2 = 10.
        return mcuBlocks[entry][column / 8][row / 8][(row % 8) * 8 + column % 8];
    }
};

struct Layout {
    const char* name;
    // One (horizontal, vertical) sampling pair per component, in the order luminance, Cb, Cr. The
    // fast routine beside it handles just this layout, so the two must be changed together.
    std::vector<std::pair<int, int>> factors;
    void (*fast)(int16_t);
};

const Layout fastLayouts[] = {
    {"1x1", {{1, 1}, {1, 1}, {1, 1}}, convertMcu1x1},
    {"2x1", {{2, 1}, {1, 1}, {1, 1}}, convertMcu2x1},
    {"2x2", {{2, 2}, {1, 1}, {1, 1}}, convertMcu2x2},
};

TEST_F(ColourTest, ColourPixelsOfTheWorkedExamples) {
    struct {
        int16_t y, cb, cr;
        Pixel rgb;
    } cases[] = {
        {0, 0, 0, {128, 128, 128}},   {2032, 0, 0, {255, 255, 255}}, {-2048, 0, 0, {0, 0, 0}},
        {0, 0, 2032, {255, 38, 128}}, {0, 2032, 0, {128, 85, 255}},  {0, -2048, -2048, {0, 255, 0}},
        {32767, 0, 0, {0, 0, 0}},  // the level shift wraps on 16 bits
    };
    struct Routine {
        const char* name;
        std::vector<std::pair<int, int>> factors;
        void (*convert)(int16_t);
        int rows, pixels;  // what the routine writes at x = 16
        // Equals x for the full-size routines. The eighth-size one writes one pixel where they
        // write eight, so x = 16 starts at pixel 2.
        int firstPixel;
    };
    const Routine routines[] = {
        {"1x1", {{1, 1}, {1, 1}, {1, 1}}, convertMcu1x1, 8, 8, 16},
        {"2x1", {{2, 1}, {1, 1}, {1, 1}}, convertMcu2x1, 8, 16, 16},
        {"2x2", {{2, 2}, {1, 1}, {1, 1}}, convertMcu2x2, 16, 16, 16},
        {"general 4:1:1", {{4, 1}, {1, 1}, {1, 1}}, convertMcuGeneral, 8, 32, 16},
        {"general 1x2", {{1, 2}, {1, 1}, {1, 1}}, convertMcuGeneral, 16, 8, 16},
        {"eighth 4:2:0", {{2, 2}, {1, 1}, {1, 1}}, convertMcuEighth, 2, 2, 2},
    };
    for (const auto& routine : routines) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routine.name) + " " + std::to_string(c.y) + "," + std::to_string(c.cb) +
                         "," + std::to_string(c.cr));
            setUpFrame(routine.factors);
            fillEntry(0, c.y);
            fillEntry(1, c.cb);
            fillEntry(2, c.cr);
            // A fresh band for each case brings back the 0xEE filling; otherwise pixels left by
            // the previous case could hide a missing write. Constant samples make the result
            // independent of upsampling, so this test covers the formula and the extent written.
            TestBand band(32, 64);
            routine.convert(16);
            for (int r = 0; r < routine.rows; ++r)
                for (int p = 0; p < routine.pixels; ++p) ASSERT_EQ(band.at(r, routine.firstPixel + p), c.rgb);
            EXPECT_TRUE(band.onlyWrote(routine.rows, routine.firstPixel, routine.pixels));
        }
    }
}

TEST_F(ColourTest, GreyPixelsTruncateTowardZero) {
    // The expected grey is (y + 8) / 16 + 128, clipped, with C++ division. For -9 that is -1 / 16
    // = 0, so 128, where a floor would give 127. For -2048 it is -2040 / 16 = -127, so 1, although
    // the colour formula gives 0 for the same luminance.
    struct {
        int16_t y;
        uint8_t grey;
    } cases[] = {{0, 128}, {-8, 128}, {-9, 128},  {-24, 127},  {-2048, 1}, {2032, 255},
                 {7, 128}, {8, 129},  {-2200, 0}, {2100, 255}, {32767, 0}};
    struct Routine {
        const char* name;
        std::pair<int, int> luminance;
        void (*convert)(int16_t);
        int rows, pixels, firstPixel;
    };
    const Routine routines[] = {
        {"grey 1x1", {1, 1}, convertMcuGrey, 8, 8, 8},
        {"grey 2x2", {2, 2}, convertMcuGrey, 16, 16, 8},
        {"resampled", {1, 1}, convertMcuGreyResampled, 8, 8, 8},
        {"eighth", {1, 1}, convertMcuGreyEighth, 1, 1, 1},
    };
    for (const auto& routine : routines) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routine.name) + " " + std::to_string(c.y));
            setUpFrame({routine.luminance});
            fillEntry(0, c.y);
            TestBand band(32, 64);
            routine.convert(8);
            for (int r = 0; r < routine.rows; ++r)
                for (int p = 0; p < routine.pixels; ++p)
                    ASSERT_EQ(band.at(r, routine.firstPixel + p), (Pixel{c.grey, c.grey, c.grey}));
            EXPECT_TRUE(band.onlyWrote(routine.rows, routine.firstPixel, routine.pixels));
        }
    }
}

// At every vector level.
TEST_F(ColourTest, FastRoutinesMatchTheGeneralOne) {
    simdtest::LevelGuard guard;
    std::mt19937 random(99);
    for (SimdLevel level : simdtest::availableLevels()) {
        simdtest::useLevel(level);
        for (const auto& layout : fastLayouts) {
            for (int trial = 0; trial < 400; ++trial) {
                SCOPED_TRACE(std::string(layout.name) + " trial " + std::to_string(trial) + " " +
                             simdtest::nameOf(level));
                setUpFrame(layout.factors);
                fillRandom(random, trial % 2 == 0);
                auto x = static_cast<int16_t>(8 * frameHeader.maxHSampling * (trial % 3));
                TestBand a(32, 64);
                layout.fast(x);
                auto fastBytes = a.bytes();
                TestBand b(32, 64);
                convertMcuGeneral(x);
                ASSERT_EQ(fastBytes, b.bytes());
            }
        }
    }
}

// Every chroma value, at every level: each of the four chroma products (however a level
// forms it) meets all 65536 inputs, cb and cr running through them in different orders.
TEST_F(ColourTest, EveryChromaValueGivesTheFormulasColour) {
    simdtest::LevelGuard guard;
    for (SimdLevel level : simdtest::availableLevels()) {
        simdtest::useLevel(level);
        setUpFrame({{1, 1}, {1, 1}, {1, 1}});
        for (int first = 0; first < 65536; first += 64) {
            for (int i = 0; i < 64; ++i) {
                const int v = first + i;
                mcuBlocks[0][0][0][i] = static_cast<int16_t>((v * 37) % 4096 - 2048);
                mcuBlocks[1][0][0][i] = static_cast<int16_t>(v - 32768);
                mcuBlocks[2][0][0][i] =
                    static_cast<int16_t>((static_cast<uint32_t>(v) * 40503u + 12345u) & 0xFFFFu);
            }
            TestBand band(8, 8);
            convertMcu1x1(0);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(band.at(i / 8, i % 8),
                          colourOf(mcuBlocks[0][0][0][i], mcuBlocks[1][0][0][i], mcuBlocks[2][0][0][i]))
                    << "cb " << mcuBlocks[1][0][0][i] << ", cr " << mcuBlocks[2][0][0][i] << ", "
                    << simdtest::nameOf(level);
        }
    }
}

// The words kernel at every level: every channel value at every dither position (with no
// chroma, red, green and blue are the luminance's level, each of 0..255 in turn), and lines
// sharing a chroma row (chroma halved vertically), each with its own luminance.
TEST_F(ColourTest, WordsOfEveryChannelValueAndSharedChromaRow) {
    simdtest::LevelGuard guard;
    std::mt19937 random(8);
    std::uniform_int_distribution<int> usual(-2600, 2600);
    for (SimdLevel level : simdtest::availableLevels()) {
        simdtest::useLevel(level);
        for (int chroma = 0; chroma < 2; ++chroma)
            for (int first = 0; first < 256; first += 16) {
                // Lines 0..3 of a left and a right block; line r takes levels first + 16 r + c.
                int16_t blocks[2][64] = {}, cb[16], cr[16];
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 16; ++c)
                        blocks[c / 8][8 * r + c % 8] =
                            static_cast<int16_t>(16 * (((first + 16 * r + c) & 255) - 128));
                for (int i = 0; i < 16; ++i) {
                    cb[i] = static_cast<int16_t>(chroma ? usual(random) : 0);
                    cr[i] = static_cast<int16_t>(chroma ? usual(random) : 0);
                }
                const int16_t* const left[1] = {blocks[0]};
                const int16_t* const right[1] = {blocks[1]};
                for (int lp = 0; lp < 2; ++lp)
                    for (int cp = 0; cp < 2; ++cp) {
                        uint8_t out[4][40];
                        uint8_t* const rows[4] = {out[0], out[1], out[2], out[3]};
                        pixelKernels.rows16(left, right, cb, cr, 4, 1, rows, 4, lp, cp);
                        for (int r = 0; r < 4; ++r)
                            for (int c = 0; c < 16; ++c) {
                                const int16_t y = blocks[c / 8][8 * r + c % 8];
                                const int chromaAt = 8 * (r / 2) + c / 2;
                                const pixel::Rgb rgb = pixel::colourOf(y, cb[chromaAt], cr[chromaAt]);
                                if (!chroma) {
                                    ASSERT_EQ(rgb.red, (first + 16 * r + c) & 255);
                                }
                                const uint16_t word =
                                    static_cast<uint16_t>(out[r][4 + 2 * c] | out[r][5 + 2 * c] << 8);
                                ASSERT_EQ(word,
                                          pixel::wordOf(rgb, pixel::ditherPosition(lp ^ (r & 1), cp + c)))
                                    << "line " << r << " pixel " << c << " from " << first << ", "
                                    << simdtest::nameOf(level);
                            }
                    }
            }
    }
}

TEST_F(ColourTest, GreyRoutinesAgreeWhenTheLuminanceIsFullSize) {
    simdtest::LevelGuard guard;
    std::mt19937 random(5);
    for (SimdLevel level : simdtest::availableLevels()) {
        simdtest::useLevel(level);
        for (std::pair<int, int> factors : {std::pair{1, 1}, {2, 2}, {3, 1}, {4, 4}, {1, 3}}) {
            for (int trial = 0; trial < 100; ++trial) {
                setUpFrame({factors});
                fillRandom(random, trial % 2 == 1);
                TestBand a(32, 160);
                convertMcuGrey(32);
                auto fast = a.bytes();
                TestBand b(32, 160);
                convertMcuGreyResampled(32);
                ASSERT_EQ(fast, b.bytes())
                    << factors.first << "x" << factors.second << " " << simdtest::nameOf(level);
            }
        }
    }
}

// Which samples each pixel of the general routines is made from.
TEST_F(ColourTest, GeneralRoutineReplicatesSamples) {
    struct {
        const char* name;
        std::vector<std::pair<int, int>> factors;
        // The source sample (row, column) of component k for band row i, pixel p.
        int (*sourceRow)(int k, int i);
        // Both mappings are written out by hand for each layout instead of being computed from the
        // factors, so the expected geometry does not repeat the routine's own arithmetic.
        int (*sourceColumn)(int k, int p);
    } cases[] = {
        // Luminance 1x2: rows 2m and 2m+1 share chroma row m, row i takes luminance row i.
        {"luminance 1x2",
         {{1, 2}, {1, 1}, {1, 1}},
         [](int k, int i) { return k == 0 ? i : i / 2; },
         [](int, int p) { return p; }},
        // Hmax 3: the component at H = 2 serves each sample to two pixels, the one at 1 to three.
        {"Hmax 3 with H 2",
         {{3, 1}, {2, 1}, {1, 1}},
         [](int, int i) { return i; },
         [](int k, int p) { return k == 0   ? p
                                   : k == 1 ? p / 2
                                            : p / 3; }},
        // Chroma finer than luminance.
        {"luminance 1x1, chroma 2x2 and 2x1",
         {{1, 1}, {2, 2}, {2, 1}},
         [](int k, int i) { return k == 2   ? i / 2
                                   : k == 0 ? i / 2
                                            : i; },
         [](int k, int p) { return k == 0 ? p / 2 : p; }},
        {"4:2:0",
         {{2, 2}, {1, 1}, {1, 1}},
         [](int k, int i) { return k == 0 ? i : i / 2; },
         [](int k, int p) { return k == 0 ? p : p / 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpFrame(c.factors);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> samples(-2048, 2032);
        for (auto& e : mcuBlocks)
            for (auto& h : e)
                for (auto& v : h)
                    for (auto& s : v) s = static_cast<int16_t>(samples(random));
        // setUpFrame has set the sampling maxima, which give the MCU's size in pixels. The band is
        // three MCUs wide and the MCU goes in the middle one, so writes too far left or right land
        // on pixels that must still hold 0xEE.
        int rows = 8 * frameHeader.maxVSampling, pixels = 8 * frameHeader.maxHSampling;
        TestBand band(32, 3 * pixels);
        auto x = static_cast<int16_t>(pixels);
        convertMcuGeneral(x);
        for (int i = 0; i < rows; ++i)
            for (int p = 0; p < pixels; ++p) {
                // For Hmax 3, pixel 5 takes luminance column 5, Cb column 2 and Cr column 1. The
                // last pixel, 23, takes Cb column 11, so columns 12 to 15 of that component reach
                // no pixel.
                Pixel expected = colourOf(sample(0, c.sourceRow(0, i), c.sourceColumn(0, p)),
                                          sample(1, c.sourceRow(1, i), c.sourceColumn(1, p)),
                                          sample(2, c.sourceRow(2, i), c.sourceColumn(2, p)));
                ASSERT_EQ(band.at(i, pixels + p), expected) << "row " << i << " pixel " << p;
            }
        EXPECT_TRUE(band.onlyWrote(rows, pixels, pixels));
    }
    // The grey form follows the luminance alone: 2x1 luminance in a 2x2 frame.
    setUpFrame({{2, 1}, {2, 2}, {1, 1}});
    // A ramp that rises by one grey level per column and eight per row, from 1 to 72. Neighbouring
    // samples differ in both directions, so taking the wrong row or column changes the pixel.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 16; ++column)
            sample(0, row, column) = static_cast<int16_t>(16 * (8 * row + column) - 2048);
    TestBand band(32, 48);
    convertMcuGreyResampled(16);
    for (int i = 0; i < 16; ++i)
        for (int p = 0; p < 16; ++p) {
            // The luminance has half the frame's vertical factor, so each of its rows serves two
            // band rows. Its horizontal factor is the maximum, so columns map one to one.
            int y = 16 * (8 * (i / 2) + p) - 2048;
            auto grey = static_cast<uint8_t>((y + 8) / 16 + 128);
            ASSERT_EQ(band.at(i, 16 + p), (Pixel{grey, grey, grey})) << i << "," << p;
        }
    EXPECT_TRUE(band.onlyWrote(16, 16, 16));
}

TEST_F(ColourTest, EighthSizeTakesOnePixelPerBlock) {
    // 4:2:0 at x = 32: pixels 4 and 5 of rows 0 and 1, one per luminance block, one chroma block for all.
    setUpFrame({{2, 2}, {1, 1}, {1, 1}});
    const int16_t y[2][2] = {{-1000, 0}, {500, 2000}};  // [v][h]
    // Only sample 0 of each block is set, since the expected pixels depend on that one alone.
    for (int v = 0; v < 2; ++v)
        for (int h = 0; h < 2; ++h) mcuBlocks[0][h][v][0] = y[v][h];
    mcuBlocks[1][0][0][0] = 700;
    mcuBlocks[2][0][0][0] = -300;
    TestBand band(16, 16);
    convertMcuEighth(32);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(band.at(i, 4 + j), colourOf(y[i][j], 700, -300)) << i << "," << j;
    EXPECT_TRUE(band.onlyWrote(2, 4, 2));

    // Chroma 2x1 under a 2x2 luminance: pixel j takes chroma block j, both rows chroma row 0.
    setUpFrame({{2, 2}, {2, 1}, {1, 1}});
    for (int v = 0; v < 2; ++v)
        for (int h = 0; h < 2; ++h) mcuBlocks[0][h][v][0] = y[v][h];
    // Component 2 is not set again, yet the expected colours below still use -300. The second half
    // therefore relies on setUpFrame leaving the samples in mcuBlocks alone.
    mcuBlocks[1][0][0][0] = 100;
    mcuBlocks[1][1][0][0] = -900;
    TestBand second(16, 16);
    convertMcuEighth(0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(second.at(i, j), colourOf(y[i][j], j == 0 ? 100 : -900, -300)) << i << "," << j;
    EXPECT_TRUE(second.onlyWrote(2, 0, 2));
}

// The words of every grey level at both line parities and both column parities of the run's
// first pixel, runs of whole groups of eight and with a tail, at every level: each must be the
// rule's word for that level and dither position.
TEST_F(ColourTest, GreyWordsOfEveryLevel) {
    simdtest::LevelGuard guard;
    std::vector<uint8_t> levels(256 + 8);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>(i * 97 + 13);
    for (SimdLevel level : simdtest::availableLevels()) {
        simdtest::useLevel(level);
        for (int count : {256, 259})
            for (int lp = 0; lp < 2; ++lp)
                for (int cp = 0; cp < 2; ++cp) {
                    std::vector<uint8_t> out(2 * levels.size(), 0xEE);
                    pixelKernels.greyFromLevels(levels.data(), count, out.data(), lp, cp);
                    for (int c = 0; c < count; ++c) {
                        const uint8_t g = levels[static_cast<std::size_t>(c)];
                        const auto word = static_cast<uint16_t>(out[2 * c] | out[2 * c + 1] << 8);
                        ASSERT_EQ(word, pixel::wordOf({g, g, g}, pixel::ditherPosition(lp, cp + c)))
                            << "level " << int{g} << " at " << c << ", " << simdtest::nameOf(level);
                    }
                    ASSERT_EQ(out[2 * count], 0xEE) << simdtest::nameOf(level);
                }
    }
}

}  // namespace
