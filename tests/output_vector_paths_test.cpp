// The vector pixel paths against the scalar form: the dither tables against the
// thresholds of each position, each row kernel at every vector level the processor
// has against the pixel rule (pixel_rule.h) on tables of edge and random samples, the MCU conversions
// straight to words against the RGB band conversion put through the tables, and
// whole runs of the viewer whose video memory must not depend on the level or on
// the band holding only what is shown.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "display_harness.h"
#include "program/decode/blocks.h"
#include "program/decode/colour.h"
#include "program/decode/dither_tables.h"
#include "program/decode/kernels.h"
#include "program/decode/pixel_rule.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"
#include "tests/simd_levels.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

using namespace displaytest;
using namespace simdtest;

namespace {

// Puts the k-th 16-bit word together low byte first, so k counts words and not bytes, and the
// result depends on neither the host's byte order nor alignment. The bytes 0x34, 0x12 give 0x1234.
uint16_t wordAt(const uint8_t* p, int k) { return static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8); }

using pixel::greyLevel;

// The pixel rule's word for R, G, B bytes at a dither place.
uint16_t ruleWord(const uint8_t* rgb, int lineParity, int columnParity) {
    return pixel::wordOf({rgb[0], rgb[1], rgb[2]}, pixel::ditherPosition(lineParity, columnParity));
}

void colourPixel(uint8_t* out, int16_t y, int16_t cb, int16_t cr) {
    const pixel::Rgb c = pixel::colourOf(y, cb, cr);
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
}

// The 2 x 2 dither as the tables hold it, said another way: of a channel of `bits` bits,
// value v lies `loss` above level q = floor(top v / 255), and position p takes q + 1 where
// the loss reaches its threshold (none at the position of threshold 0).
TEST(DitherTables, RoundUpWhereTheLossReachesThePositionsThreshold) {
    buildDitherTables();
    struct Channel {
        const char* name;
        const uint16_t (*table)[256];
        int bits, shift;
        int threshold[4];
    } channels[] = {
        {"red", rgb565DitherTables.red, 5, 11, {2, 6, 0, 4}},
        {"green", rgb565DitherTables.green, 6, 5, {1, 3, 0, 2}},
        {"blue", rgb565DitherTables.blue, 5, 0, {2, 6, 0, 4}},
    };
    for (const Channel& ch : channels)
        for (int p = 0; p < 4; ++p)
            for (int v = 0; v < 256; ++v) {
                const int top = (1 << ch.bits) - 1;
                const int q = top * v / 255, loss = v - 255 * q / top;
                const int want = ch.threshold[p] != 0 && loss >= ch.threshold[p] ? q + 1 : q;
                ASSERT_EQ(ch.table[p][v], want << ch.shift) << ch.name << " position " << p << " value " << v;
            }
    // The rule's word is the three entries summed.
    for (int p = 0; p < 4; ++p)
        for (int v = 0; v < 256; ++v) {
            const uint8_t rgb[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                    static_cast<uint8_t>(v * 7)};
            ASSERT_EQ(ruleWord(rgb, p >> 1, p & 1), ditherWord(rgb[0], rgb[1], rgb[2], p >> 1, p & 1));
        }
}

// One row of 16 pixels through the rows kernel.
void rgb565Row16(const int16_t* yLeft, const int16_t* yRight, const int16_t* cb, const int16_t* cr,
                 uint8_t* out, int lineParity, int columnParity) {
    const int16_t* const left[1] = {yLeft};
    const int16_t* const right[1] = {yRight};
    uint8_t* const rows[1] = {out};
    pixelKernels.rows16(left, right, cb, cr, 1, 0, rows, 0, lineParity, columnParity);
}

// Rows of samples: edges of the clipping and of the 16-bit sums, then random ones.
std::vector<std::array<int16_t, 16>> sampleRows(unsigned seed) {
    // The 25 values are in rising order; the loop below spreads them over the rows, so
    // neighbouring pixels get very different samples.
    static constexpr int16_t edges[] = {-32768, -32767, -4096, -2049, -2048, -2047, -9,   -8,   -1,
                                        0,      1,      7,     8,     1020,  1021,  2031, 2032, 2033,
                                        2047,   2048,   4095,  8191,  16384, 32766, 32767};
    std::vector<std::array<int16_t, 16>> rows;
    constexpr int edgeCount = static_cast<int>(sizeof edges / sizeof edges[0]);
    // Starts 0, 3, ... 24 give nine edge rows. They do not depend on the seed, so sets made with
    // different seeds differ in their random rows alone.
    for (int start = 0; start < edgeCount; start += 3) {
        std::array<int16_t, 16> row{};
        // The step 7 shares no factor with 25, so the 16 samples of a row are 16 different edges.
        // Row 0 begins -32768, -8, 1021, 8191, -2049.
        for (int k = 0; k < 16; ++k) row[k] = edges[(start + k * 7) % edgeCount];
        rows.push_back(row);
    }
    std::mt19937 random(seed);
    // The usual range reaches somewhat past the edges near -2048 and 2047, so it gives values on
    // both sides of them.
    std::uniform_int_distribution<int> any(-32768, 32767), usual(-2600, 2600);
    for (int n = 0; n < 400; ++n) {
        std::array<int16_t, 16> row{};
        // Rows n = 0, 4, 8 and so on take the whole 16-bit range, 100 of the 400. Both
        // distributions stay within int16_t, so the cast loses nothing.
        for (auto& s : row) s = static_cast<int16_t>(n % 4 == 0 ? any(random) : usual(random));
        rows.push_back(row);
    }
    return rows;
}

// Every kernel at every level, for every dither parity, against the pixel rule
// applied to the colour formula, computed here pixel by pixel.
TEST(RowKernels, EveryLevelGivesThePixelRule) {
    buildDitherTables();
    LevelGuard guard;
    const auto ys = sampleRows(1), cbs = sampleRows(2), crs = sampleRows(3), ys2 = sampleRows(4);
    const auto cbs2 = sampleRows(5), crs2 = sampleRows(6);
    for (SimdLevel level : availableLevels()) {
        useLevel(level);
        SCOPED_TRACE(nameOf(level));
        for (std::size_t n = 0; n < ys.size(); ++n) {
            const int16_t* y = ys[n].data();
            const int16_t* cb = cbs[n].data();
            const int16_t* cr = crs[n].data();
            const int16_t* yB = ys2[n].data();
            const int16_t* cbB = cbs2[n].data();
            const int16_t* crB = crs2[n].data();
            for (int lp = 0; lp < 2; ++lp)
                for (int cp = 0; cp < 2; ++cp) {
                    uint8_t out[32], out1[32];
                    uint8_t rgb[16][3], rgbB[16][3];

                    rgb565Row16(y, y + 8, cb, cr, out, lp, cp);
                    for (int c = 0; c < 16; ++c) {
                        colourPixel(rgb[c], y[c], cb[c / 2], cr[c / 2]);
                        ASSERT_EQ(wordAt(out, c), ruleWord(rgb[c], lp, cp + c)) << "row16 " << n << " " << c;
                    }

                    pixelKernels.rowPair8(y, cb, cr, out, out1, lp, cp);
                    for (int c = 0; c < 8; ++c) {
                        colourPixel(rgb[c], y[c], cb[c], cr[c]);
                        colourPixel(rgbB[c], y[8 + c], cb[8 + c], cr[8 + c]);
                        ASSERT_EQ(wordAt(out, c), ruleWord(rgb[c], lp, cp + c)) << "pair, first " << n;
                        ASSERT_EQ(wordAt(out1, c), ruleWord(rgbB[c], lp ^ 1, cp + c)) << "pair, second " << n;
                    }
                    // The same pair through the rows kernel, at an offset into each row.
                    uint8_t rowsOut[2][40];
                    uint8_t* const rowsOf[2] = {rowsOut[0], rowsOut[1]};
                    pixelKernels.rows8(y, cb, cr, rowsOf, 8, 2, lp, cp);
                    for (int c = 0; c < 8; ++c) {
                        ASSERT_EQ(wordAt(rowsOut[0] + 8, c), ruleWord(rgb[c], lp, cp + c)) << "rows8 " << n;
                        ASSERT_EQ(wordAt(rowsOut[1] + 8, c), ruleWord(rgbB[c], lp ^ 1, cp + c))
                            << "rows8 " << n;
                    }

                    // Half size: the rounded mean of each 2 x 2 square, then the rule.
                    auto mean = [](const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1,
                                   uint8_t* m) {
                        for (int ch = 0; ch < 3; ++ch)
                            m[ch] = static_cast<uint8_t>((a0[ch] + a1[ch] + b0[ch] + b1[ch] + 2) / 4);
                    };
                    pixelKernels.half16(y, y + 8, yB, yB + 8, cb, cr, cbB, crB, out, lp, cp);
                    for (int c = 0; c < 16; ++c) {
                        colourPixel(rgb[c], y[c], cb[c / 2], cr[c / 2]);
                        colourPixel(rgbB[c], yB[c], cbB[c / 2], crB[c / 2]);
                    }
                    for (int k = 0; k < 8; ++k) {
                        uint8_t m[3];
                        mean(rgb[2 * k], rgb[2 * k + 1], rgbB[2 * k], rgbB[2 * k + 1], m);
                        ASSERT_EQ(wordAt(out, k), ruleWord(m, lp, cp + k)) << "half16 " << n << " " << k;
                    }
                    pixelKernels.half8(y, yB, cb, cr, cbB, crB, out, lp, cp);
                    for (int c = 0; c < 8; ++c) {
                        colourPixel(rgb[c], y[c], cb[c], cr[c]);
                        colourPixel(rgbB[c], yB[c], cbB[c], crB[c]);
                    }
                    for (int k = 0; k < 4; ++k) {
                        uint8_t m[3];
                        mean(rgb[2 * k], rgb[2 * k + 1], rgbB[2 * k], rgbB[2 * k + 1], m);
                        ASSERT_EQ(wordAt(out, k), ruleWord(m, lp, cp + k)) << "half8 " << n << " " << k;
                    }
                    // A grey block of these rows: 2m from y, 2m + 1 from yB, each shifted by m.
                    int16_t block[4][4][64];
                    for (int m = 0; m < 4; ++m)
                        for (int c = 0; c < 8; ++c) {
                            block[0][0][16 * m + c] = y[(c + 3 * m) & 15];
                            block[0][0][16 * m + 8 + c] = yB[(c + 3 * m) & 15];
                        }
                    uint8_t halfRows[8][16];
                    std::memset(halfRows, 0xEE, sizeof halfRows);
                    uint8_t* const halfOut[8] = {halfRows[0], halfRows[1], halfRows[2], halfRows[3],
                                                 halfRows[4], halfRows[5], halfRows[6], halfRows[7]};
                    pixelKernels.greyHalfMcu(block, 1, 1, halfOut, 4, lp, cp);
                    for (int r = 0; r < 8; ++r)
                        for (int b = 0; b < 16; ++b) {
                            if (r % 2 == 0 && b >= 4 && b < 12) continue;
                            ASSERT_EQ(halfRows[r][b], 0xEE) << "grey half, row " << r << " byte " << b;
                        }
                    for (int m = 0; m < 4; ++m)
                        for (int k = 0; k < 4; ++k) {
                            const int16_t* p = &block[0][0][16 * m + 2 * k];
                            const uint8_t g = pixel::meanOfFour(greyLevel(p[0]), greyLevel(p[1]),
                                                                greyLevel(p[8]), greyLevel(p[9]));
                            const uint8_t grey[3] = {g, g, g};
                            ASSERT_EQ(wordAt(halfRows[2 * m] + 4, k), ruleWord(grey, lp ^ (m & 1), cp + k))
                                << "grey half " << n << " rows " << 2 * m << " pair " << k;
                        }
                }
        }
    }
}

// The levels kernel takes every sample value to greyLevel, a byte a pixel, and the
// level kernel every level and dither parity to the pixel rule, for runs of any length
// and start; neither writes a byte outside its rows.
TEST(RowKernels, GreyLevelsGiveThePixelRuleForEveryValue) {
    buildDitherTables();
    LevelGuard guard;
    std::vector<int16_t> samples(65536);
    for (int v = 0; v < 65536; ++v) samples[static_cast<std::size_t>(v)] = static_cast<int16_t>(v - 32768);
    std::vector<uint8_t> levels(300);
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<uint8_t>((i * 37 + i / 256) & 255);
    for (int v = 0; v < 256; ++v) levels[static_cast<std::size_t>(v)] = static_cast<uint8_t>(255 - v);
    for (SimdLevel level : availableLevels()) {
        useLevel(level);
        SCOPED_TRACE(nameOf(level));
        // MCUs of h x v blocks, block (h, v) at rows 8 v .. 8 v + 7 from byte 4 + 8 h.
        for (int h : {1, 2, 3})
            for (int v : {1, 2}) {
                const std::size_t mcuSamples = static_cast<std::size_t>(64 * h * v);
                for (std::size_t base = 0; base + mcuSamples <= samples.size(); base += mcuSamples) {
                    static int16_t blocks[4][4][64];
                    for (int j = 0; j < h; ++j)
                        for (int i = 0; i < v; ++i)
                            std::memcpy(blocks[j][i], samples.data() + base + 64 * (j * v + i), 128);
                    uint8_t bytes[16][40];
                    std::memset(bytes, 0xEE, sizeof bytes);
                    uint8_t* rows[16];
                    for (int r = 0; r < 16; ++r) rows[r] = bytes[r];
                    pixelKernels.greyLevelMcu(blocks, h, v, rows, 4);
                    for (int r = 0; r < 16; ++r)
                        for (int b = 0; b < 40; ++b) {
                            const bool inside = r < 8 * v && b >= 4 && b < 4 + 8 * h;
                            const int16_t y =
                                inside ? blocks[(b - 4) / 8][r / 8][8 * (r & 7) + (b - 4) % 8] : 0;
                            ASSERT_EQ(bytes[r][b], inside ? greyLevel(y) : 0xEE)
                                << "y " << y << " row " << r << " byte " << b << " of " << h << "x" << v;
                        }
                }
            }
        for (int start : {0, 1, 7, 16, 33})
            for (int count : {0, 1, 2, 15, 16, 17, 31, 32, 33, 200, 256})
                for (int lp = 0; lp < 2; ++lp)
                    for (int cp = 0; cp < 2; ++cp) {
                        std::vector<uint8_t> out(2 * 256 + 64, 0xEE);
                        pixelKernels.greyFromLevels(levels.data() + start, count, out.data() + 32, lp, cp);
                        for (int b = 0; b < static_cast<int>(out.size()); ++b) {
                            if (b >= 32 && b < 32 + 2 * count) continue;
                            ASSERT_EQ(out[static_cast<std::size_t>(b)], 0xEE)
                                << "byte " << b << " of a run of " << count;
                        }
                        for (int c = 0; c < count; ++c) {
                            const uint8_t g = levels[static_cast<std::size_t>(start + c)];
                            const uint8_t rgb[3] = {g, g, g};
                            ASSERT_EQ(wordAt(out.data() + 32, c), ruleWord(rgb, lp, cp + c))
                                << "level " << int{g} << " at " << c << " of " << count << ", start "
                                << start;
                        }
                    }
    }
}

// Band rows with room on both sides; words and RGB bytes of the same MCU.
class BandRows {
   public:
    // Points the global bandBuffer at this object's storage, so a conversion writes into the
    // BandRows built last, and that object must be alive while it runs. The outer vector has its
    // full size from the start and each row is sized once, so the pointers handed out stay valid.
    BandRows(int rows, int pixels) : bytes_(static_cast<std::size_t>(rows)) {
        // Pointers left by an earlier, possibly taller band are cleared, so bandBuffer does not
        // keep addresses of storage that is gone.
        for (int r = 0; r < 32; ++r) bandBuffer.rows[r] = nullptr;
        for (int r = 0; r < rows; ++r) {
            // Three bytes a pixel are enough for RGB; words and grey levels use less of the same
            // row. The 64 extra bytes make a 32-byte margin on each side, and the fill shows any
            // stray write.
            bytes_[r].assign(static_cast<std::size_t>(3 * pixels + 64), 0xEE);
            // Pixel 0 of the band is byte 32 of the stored row, which is why the checks on a
            // snapshot add 32 to their indexes.
            bandBuffer.rows[r] = bytes_[r].data() + 32;
        }
        bandBuffer.rowCount = static_cast<int16_t>(rows);
        bandBuffer.roundedWidth = static_cast<int16_t>(pixels);
    }
    // Returns a copy with the margins included, so the contents can be examined after bandBuffer
    // has been pointed at another band.
    std::vector<std::vector<uint8_t>> snapshot() const { return bytes_; }

   private:
    std::vector<std::vector<uint8_t>> bytes_;
};

// One MCU shape with the conversions that must agree on it. The functions read their samples from
// the global mcuBlocks and write to bandBuffer, so their arguments give just the place and the
// dither parities.
struct Layout {
    const char* label;
    int h0, v0;  // luminance sampling; chroma 1x1 (ignored for grey)
    bool grey;
    // Takes the pixel column at which the MCU begins.
    void (*rgb)(int16_t);
    // Takes the pixel column, then the line and column parity of the MCU's first pixel.
    void (*words)(int16_t, int, int);
    // Takes the column in full-size pixels as well; the output begins at half that column.
    void (*half)(int16_t, int, int);
};

// Every sample of the MCU's blocks: each fourth trial over the whole 16-bit range,
// the others over what a real transform gives.
void fillBlocks(std::mt19937& random, int trial) {
    // The same two ranges as the sample rows; the trial number picks one of them for the whole
    // MCU.
    std::uniform_int_distribution<int> any(-32768, 32767), usual(-2600, 2600);
    // All blocks are filled whether or not the layout uses them, so no samples of an earlier trial
    // remain.
    for (auto& e : mcuBlocks)
        for (auto& h : e)
            for (auto& v : h)
                for (auto& s : v) s = static_cast<int16_t>(trial % 4 == 0 ? any(random) : usual(random));
}

// The MCU conversions straight to words give, at every level, the words that the
// tables make of the RGB band conversion's pixels; the half-size ones the words of
// the half-size writer's rounded means.
TEST(WordConversions, MatchTheRgbBandThroughTheTables) {
    buildDitherTables();
    LevelGuard guard;
    const Layout layouts[] = {
        {"1x1", 1, 1, false, convertMcu1x1, convertMcu1x1To565, convertMcu1x1ToHalf565},
        {"2x1", 2, 1, false, convertMcu2x1, convertMcu2x1To565, convertMcu2x1ToHalf565},
        {"2x2", 2, 2, false, convertMcu2x2, convertMcu2x2To565, convertMcu2x2ToHalf565},
        {"grey", 1, 1, true, convertMcuGrey, nullptr, convertMcuGreyToHalf565},
        {"grey 2x2", 2, 2, true, convertMcuGrey, nullptr, convertMcuGreyToHalf565},
    };
    std::mt19937 random(11);
    constexpr int x = 16;  // a second MCU column, so that the place matters
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.label);
        setMcuFrame(l.h0, l.v0, l.grey);
        const int rows = 8 * l.v0, pixels = 8 * l.h0;
        for (int trial = 0; trial < 40; ++trial) {
            fillBlocks(random, trial);
            useLevel(SimdLevel::scalar);
            BandRows rgbBand(rows, x + pixels);
            l.rgb(x);
            const auto rgb = rgbBand.snapshot();
            auto rgbAt = [&](int r, int c) { return &rgb[r][32 + 3 * c]; };
            for (SimdLevel level : availableLevels()) {
                useLevel(level);
                SCOPED_TRACE(nameOf(level));
                for (int lp = 0; lp < 2; ++lp)
                    for (int cp = 0; cp < 2; ++cp) {
                        BandRows words(rows, x + pixels);
                        if (l.words) l.words(x, lp, cp);
                        const auto w = words.snapshot();
                        for (int r = 0; r < rows && l.words; ++r) {
                            for (int c = 0; c < pixels; ++c)
                                ASSERT_EQ(wordAt(&w[r][32], x + c), ruleWord(rgbAt(r, x + c), lp + r, cp + c))
                                    << "row " << r << " column " << c;
                            // Nothing beside the MCU's own words.
                            for (int b = 0; b < static_cast<int>(w[r].size()); ++b) {
                                const bool outside = b < 32 + 2 * x || b >= 32 + 2 * (x + pixels);
                                ASSERT_TRUE(!outside || w[r][b] == 0xEE) << "byte " << b;
                            }
                        }

                        BandRows half(rows, x + pixels);
                        l.half(x, lp, cp);
                        const auto hw = half.snapshot();
                        for (int r = 0; r < rows; r += 2) {
                            for (int k = 0; k < pixels / 2; ++k) {
                                uint8_t m[3];
                                for (int ch = 0; ch < 3; ++ch)
                                    m[ch] = static_cast<uint8_t>(
                                        (rgbAt(r, x + 2 * k)[ch] + rgbAt(r, x + 2 * k + 1)[ch] +
                                         rgbAt(r + 1, x + 2 * k)[ch] + rgbAt(r + 1, x + 2 * k + 1)[ch] + 2) /
                                        4);
                                ASSERT_EQ(wordAt(&hw[r][32 + x], k), ruleWord(m, lp + r / 2, cp + k))
                                    << "half, rows " << r << " pair " << k;
                            }
                            for (int b = 0; b < static_cast<int>(hw[r].size()); ++b) {
                                const bool outside = b < 32 + x || b >= 32 + x + pixels;
                                ASSERT_TRUE(!outside || hw[r][b] == 0xEE) << "byte " << b;
                            }
                            for (uint8_t b : hw[r + 1]) ASSERT_EQ(b, 0xEE);
                        }
                    }
            }
        }
    }
}

// The grey levels of a whole MCU land at byte c of each band row, as the RGB band's
// grey conversion has them, and nowhere else.
TEST(WordConversions, GreyLevelsMatchTheRgbBand) {
    LevelGuard guard;
    const Layout layouts[] = {
        {"grey", 1, 1, true, convertMcuGrey, nullptr, nullptr},
        {"grey 2x2", 2, 2, true, convertMcuGrey, nullptr, nullptr},
        {"grey 2x1", 2, 1, true, convertMcuGrey, nullptr, nullptr},
        {"grey 3x2", 3, 2, true, convertMcuGrey, nullptr, nullptr},
    };
    std::mt19937 random(12);
    constexpr int x = 16;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.label);
        setMcuFrame(l.h0, l.v0, l.grey);
        const int rows = 8 * l.v0, pixels = 8 * l.h0;
        for (int trial = 0; trial < 20; ++trial) {
            fillBlocks(random, trial);
            useLevel(SimdLevel::scalar);
            BandRows rgbBand(rows, x + pixels);
            l.rgb(x);
            const auto rgb = rgbBand.snapshot();
            for (SimdLevel level : availableLevels()) {
                useLevel(level);
                SCOPED_TRACE(nameOf(level));
                BandRows band(rows, x + pixels);
                convertMcuGreyLevels(x);
                const auto got = band.snapshot();
                for (int r = 0; r < rows; ++r)
                    for (int b = 0; b < static_cast<int>(got[r].size()); ++b) {
                        const int c = b - 32;
                        const bool inside = c >= x && c < x + pixels;
                        ASSERT_EQ(got[r][b], inside ? rgb[r][32 + 3 * c] : 0xEE)
                            << "row " << r << " byte " << b;
                    }
            }
        }
    }
}

#if MOSAIKA_HAVE_LIBJPEG

namespace smp = fixtures::sampling;

// One picture to show: its size, its sampling and the name the test instance gets.
struct RunCase {
    const char* label;
    fixtures::Sampling sampling;
    int width, height;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

// Holds no state of its own; it only ties the tests to their RunCase parameter.
class VectorRuns : public ::testing::TestWithParam<RunCase> {};

// Pictures wider than the line, so that whole MCUs go unseen, at left offsets that
// cut MCUs and take odd dither phases, in every mode and at every level: video
// memory is that of the scalar path with the band holding every MCU in RGB.
TEST_P(VectorRuns, VideoMemoryIsThatOfTheScalarRgbBand) {
    const RunCase& c = GetParam();
    testrun::ScratchDirectory dir("vector-runs");
    fixtures::Picture source = fixtures::makePicture(c.width, c.height, c.sampling.components, 5);
    fixtures::EncodeOptions encode;
    encode.sampling = c.sampling;
    dir.write("pic.jpg", fixtures::encodeJpeg(source, encode));
    // Each set costs one reference run and one run for every available level.
    const std::vector<std::vector<std::string>> optionSets = {{"-m0"},
                                                              {"-m0", "-o37"},
                                                              {"-m0", "-o-5"},
                                                              {"-m1", "-o3"},
                                                              {"-m2"},
                                                              {"-m2", "-o6"},
                                                              {"-m2", "-o7"},
                                                              {"-m2", "-o-2"},
                                                              {"-m3"},
                                                              {"-m3", "-o40"},
                                                              {"-m5"},
                                                              {"-m6"},
                                                              {"-m8", "-o9"},
                                                              {"-m0", "-d5"},
                                                              {"-m3", "-d5", "-o3"},
                                                              {"-m0", "-l640", "-o37"},
                                                              {"-m1", "-l640"},
                                                              {"-m2", "-l640", "-o6"},
                                                              {"-m3", "-l640", "-o17"},
                                                              {"-m0", "-l640", "-o1000"}};
    for (const auto& options : optionSets) {
        std::string label;
        // Joins the options for the failure trace, for example "-m0 -o37 ".
        for (const auto& o : options) label += o + " ";
        SCOPED_TRACE(label);
        const auto reference =
            videoMemoryAfter(dir.path().string(), options, "pic.jpg", SimdLevel::scalar, false);
        for (SimdLevel level : availableLevels()) {
            SCOPED_TRACE(nameOf(level));
            // The scalar level is among these too. It differs from the reference only in the
            // display-only band, so a failure there points at the band and not at a vector kernel.
            const auto got = videoMemoryAfter(dir.path().string(), options, "pic.jpg", level, true);
            // The sizes must agree before the search below, which indexes both buffers up to
            // got.size().
            ASSERT_EQ(got.size(), reference.size());
            // Finds the first differing byte, and ends at the size when there is none. Reporting
            // that one index keeps a failure readable, where comparing the vectors directly could
            // print their contents.
            std::size_t first = 0;
            while (first < got.size() && got[first] == reference[first]) ++first;
            // A mismatch does not stop the test, so the remaining levels and option sets still
            // report.
            EXPECT_EQ(first, got.size()) << "first difference at byte " << first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VectorRuns,
                         ::testing::Values(RunCase{"s444_1400x37", smp::s444, 1400, 37},
                                           RunCase{"s422_1300x41", smp::s422, 1300, 41},
                                           RunCase{"s420_1250x45", smp::s420, 1250, 45},
                                           RunCase{"s411_700x20", smp::s411, 700, 20},
                                           RunCase{"grey_1100x29", smp::grey, 1100, 29},
                                           RunCase{"grey2x2_1100x35", smp::grey2x2, 1100, 35},
                                           // the fitted modes at a step of 13, 8 to 11 pixels a column
                                           RunCase{"s444_5200x9", smp::s444, 5200, 9},
                                           // the fitted modes at a step below 8, a band row at its widest
                                           RunCase{"s420_10900x18", smp::s420, 10900, 18}),
                         [](const ::testing::TestParamInfo<RunCase>& i) {
                             // GoogleTest builds the test name from this label, so labels must be
                             // unique and contain only letters, digits and underscores.
                             return std::string(i.param.label);
                         });

// The binary at the level MOSAIKA_SIMD names (unset: the default), dumping video memory.
struct BinaryRun {
    // Stays -1 in meaning as well: a process that ended by a signal has no exit code and is
    // reported with this value.
    int exitCode = -1;
    std::vector<uint8_t> vram;
    std::string err;
};

// Starts the real program in a child process, because the level is read from the environment. A
// null level means that the variable is removed, not that it is left as it was.
BinaryRun runBinaryAt(const char* level, const std::filesystem::path& dir,
                      const std::vector<std::string>& words) {
    BinaryRun result;
    const std::string dump = (dir / "vram.bin").string(), errPath = (dir / "stderr").string();
    // An earlier dump in the same directory is removed first, so a run that ends before dumping
    // yields an empty vram and not stale bytes.
    std::filesystem::remove(dump);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The environment is changed after the fork, in the child alone. Unsetting matters as
        // well, since the test process may itself have been started with the variable set.
        if (level)
            ::setenv("MOSAIKA_SIMD", level, 1);
        else
            ::unsetenv("MOSAIKA_SIMD");
        // Truncation keeps one run's messages from mixing with those of the run before.
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err, 2);
        // This vector owns the strings that argv points into, so it has to be complete before argv
        // is built: growing it later could move them.
        std::vector<std::string> all{MOSAIKA_BINARY, "--display=none", "--dump-vram=" + dump};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (auto& w : all) argv.push_back(w.data());
        // execv needs a null pointer at the end. It returns only on failure, and then the child
        // leaves with 127 through _exit, without running the exit handlers or flushing the buffers
        // it inherited from the test.
        argv.push_back(nullptr);
        ::execv(MOSAIKA_BINARY, argv.data());
        ::_exit(127);
    }
    // The dump and the messages are read after the child has ended, when both files are complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // If the dump does not exist, the stream yields no characters and vram stays empty.
    std::ifstream in(dump, std::ios::binary);
    result.vram.assign(std::istreambuf_iterator<char>(in), {});
    std::ifstream errIn(errPath);
    result.err.assign(std::istreambuf_iterator<char>(errIn), {});
    return result;
}

// The level the host takes from the environment: a wrong name ends the run before the
// viewer starts; the scalar level and the default one fill video memory alike.
TEST(SimdEnvironment, ChoosesTheLevelOfTheWholeProgram) {
    testrun::ScratchDirectory dir("simd-environment");
    fixtures::EncodeOptions encode;
    encode.sampling = smp::s420;
    dir.write("pic.jpg", fixtures::encodeJpeg(fixtures::makePicture(900, 70, 3, 9), encode));
    const std::string picture = "c:" + (dir.path() / "pic.jpg").string();

    // A name that stands for no level: the run must end with code 2, name the variable on stderr
    // and leave no dump.
    const BinaryRun bad = runBinaryAt("sse5", dir.path(), {"-w0", "-i0", picture});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("MOSAIKA_SIMD"), std::string::npos) << bad.err;
    EXPECT_TRUE(bad.vram.empty());

    for (const char* mode : {"-m0", "-m3", "-m6"}) {
        const BinaryRun scalar = runBinaryAt("scalar", dir.path(), {"-w0", "-i0", mode, picture});
        const BinaryRun best = runBinaryAt(nullptr, dir.path(), {"-w0", "-i0", mode, picture});
        // The exit codes come first, so that a failed run is reported with its messages and not as
        // a difference in pixels.
        ASSERT_EQ(scalar.exitCode, 0) << scalar.err;
        ASSERT_EQ(best.exitCode, 0) << best.err;
        // Two empty dumps would compare equal, so the comparison below means something only after
        // this check.
        ASSERT_FALSE(scalar.vram.empty());
        EXPECT_TRUE(scalar.vram == best.vram) << mode;
    }
}

#endif

}  // namespace
