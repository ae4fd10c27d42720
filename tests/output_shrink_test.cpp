// The fitted modes' vector passes against their plain forms: the tap kernels at every
// level against the running accumulation of the horizontal pass and the vertical step,
// the planar band conversions against the RGB ones, and multi-image runs that mix
// greyscale and colour pictures, whose video memory must not depend on the level.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "display_harness.h"
#include "program/decode/blocks.h"
#include "program/decode/colour.h"
#include "program/decode/kernels.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"
#include "program/output/shrink.h"
#include "tests/simd_levels.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

using namespace displaytest;
using namespace simdtest;

namespace {

// The horizontal pass as the running accumulation over the source pixels: complete
// outputs, the partial last one, then black.
std::vector<int> runningShrink(const uint8_t* plane, int width, int step, int count) {
    std::vector<int> out(static_cast<std::size_t>(count), 0);
    int acc = 0, o = 0, sum = 0;
    for (int x = 0; x < width && o < count; ++x) {
        acc += step;
        if (acc >= 128) {
            const int w1 = step + 128 - acc, w2 = acc - 128;
            out[static_cast<std::size_t>(o++)] = (plane[x] * w1 + sum) >> 7;
            sum = plane[x] * w2;
            acc -= 128;
        } else {
            sum += plane[x] * step;
        }
    }
    if (o < count) out[static_cast<std::size_t>(o)] = sum >> 7;
    return out;
}

// Planes of a band row: random, with runs of 0 and 255 that reach the sums' extremes.
std::vector<uint8_t> planesFor(int room, std::mt19937& random) {
    std::vector<uint8_t> row(static_cast<std::size_t>(3 * room));
    std::uniform_int_distribution<int> any(0, 255), run(0, 5);
    for (std::size_t k = 0; k < row.size(); ++k) {
        const int kind = static_cast<int>((k / 37) % 6);
        row[k] = static_cast<uint8_t>(kind == 0   ? 255
                                      : kind == 1 ? 0
                                      : kind == 2 ? 255 - run(random)
                                                  : any(random));
    }
    return row;
}

constexpr int16_t sentinel = 0x5A5A;
constexpr int spareRoom = 40;

struct Pass {
    std::vector<int16_t> sums[3];
    std::vector<uint8_t> out;
};

}  // namespace

// Every step the display set-up can choose from 8 up, widths from a few MCUs to the widest
// that fits 1024 outputs, the exact output count and counts cut short or running past the
// picture, both plane sizes a band can have: each vector level gives the sums and the
// completed line of the scalar form, which gives those of the running accumulation.
TEST(ShrinkKernels, EveryLevelGivesTheRunningAccumulation) {
    std::mt19937 random(7);
    const int steps[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  19, 20,
                         25, 26, 31, 32, 33, 47, 63, 64, 65, 96, 100, 127};
    for (int step : steps) {
        const int widest = 1024 * 128 / step;
        for (int width : {43, 1000, 1999, widest - 5, widest}) {
            const int exact = std::min(1024, (width * step + 127) / 128);
            for (int count : {exact, std::max(0, exact - 37), std::min(1024, exact + 21)}) {
                for (int room : {(width + 15) / 16 * 16, (width + 7) / 8 * 8 + 8}) {
                    SCOPED_TRACE("step " + std::to_string(step) + " width " + std::to_string(width) +
                                 " count " + std::to_string(count) + " room " + std::to_string(room));
                    const ShrinkTaps& taps = shrinkTapsFor(step, width, count, room);
                    ASSERT_TRUE(taps.windowed);
                    // From 18 up (and at 16, exactly 8 each) every output's pixels lie in 8, so the pairs'
                    // kernel takes them.
                    if (count > 0) {
                        ASSERT_EQ(taps.narrow, step >= 18 || step == 16);
                    }
                    // At 32 and 64 each output is the mean of 4 or 2 whole pixels, a kernel of its own up
                    // to the last output that has them all; widths that are no multiple of 4 or 2 end it
                    // inside a vector group.
                    ASSERT_EQ(taps.pixelsPerOutput, step == 32 ? 4 : step == 64 ? 2 : 0);
                    // Where every output's pixels lie in 8, they lie in the first 8 of each window; from 12
                    // to 17 pairs of outputs share their windows' bytes (from 12 to 15 windows 8 apart, at
                    // 17 the same window). Either holds up to the last groups of 16, where the plane ends.
                    const int laidOut = step == 16 || step >= 18 ? taps.inEight : taps.paired;
                    if (step <= 17 && step != 16) {
                        ASSERT_EQ(taps.inEight, 0);
                    } else {
                        ASSERT_EQ(taps.paired, 0);
                    }
                    if (step > 11) {
                        ASSERT_GE(laidOut, std::min(count, width * step / 128 - 16) / 16 * 16);
                    } else if (width >= 1000) {
                        ASSERT_EQ(laidOut, 0);
                    }
                    ASSERT_LE(laidOut, (count + 15) / 16 * 16);
                    if (taps.paired > 0 && width >= 1000) {
                        ASSERT_EQ(taps.pairOffset, step <= 15 ? 8 : 0);
                    }
                    const std::vector<uint8_t> row = planesFor(room, random);
                    std::vector<int> h[3];
                    for (int c = 0; c < 3; ++c)
                        h[c] = runningShrink(row.data() + c * room, width, step, count);

                    for (const auto& [rowPlanes, sumPlanes] : {std::pair{3, 3}, {1, 1}, {1, 3}})
                        for (bool complete : {false, true}) {
                            SCOPED_TRACE(std::to_string(rowPlanes) + " row planes, " +
                                         std::to_string(sumPlanes) + " sum planes" +
                                         (complete ? ", completing" : ", gathering"));
                            std::uniform_int_distribution<int> weight(1, 127);
                            const int w1 = weight(random);
                            const int w2 =
                                complete ? std::uniform_int_distribution<int>(0, 127 - w1)(random) : 0;
                            // Sums that leave room for the row's weight, as the vertical pass keeps them.
                            std::uniform_int_distribution<int> gathered(0, 255 * (128 - w1));
                            Pass start;
                            for (auto& s : start.sums) {
                                s.assign(static_cast<std::size_t>(count + spareRoom), sentinel);
                                for (int o = 0; o < count; ++o)
                                    s[static_cast<std::size_t>(o)] = static_cast<int16_t>(gathered(random));
                            }
                            start.out.assign(static_cast<std::size_t>(3 * count + spareRoom), 0xEE);

                            Pass expected = start;
                            for (int c = 0; c < sumPlanes; ++c)
                                for (int o = 0; o < count; ++o) {
                                    const int v = h[rowPlanes == 1 ? 0 : c][static_cast<std::size_t>(o)];
                                    int16_t& sum = expected.sums[c][static_cast<std::size_t>(o)];
                                    const int total = v * w1 + sum;
                                    sum = static_cast<int16_t>(complete ? v * w2 : total);
                                    if (!complete) continue;
                                    for (int ch = 0; ch < 3; ++ch)
                                        if (sumPlanes == 1 || ch == c)
                                            expected.out[static_cast<std::size_t>(3 * o + ch)] =
                                                static_cast<uint8_t>(total >> 7);
                                }

                            for (SimdLevel level : availableLevels()) {
                                SCOPED_TRACE(nameOf(level));
                                Pass got = start;
                                const ShrinkStep pass{
                                    row.data(), room,
                                    rowPlanes,  &taps,
                                    count,      {got.sums[0].data(), got.sums[1].data(), got.sums[2].data()},
                                    sumPlanes,  w1,
                                    w2,         complete ? got.out.data() : nullptr};
                                kernelsOf(level)->shrinkStep(pass);
                                for (int c = 0; c < 3; ++c)
                                    ASSERT_EQ(got.sums[c], expected.sums[c]) << "channel " << c;
                                ASSERT_EQ(got.out, expected.out);
                            }
                        }
                }
            }
        }
    }
}

// Below a step of 9 an output may gather more pixels than a window holds: the taps say so,
// and the scaler takes its plain pass.
TEST(ShrinkKernels, StepsWhoseOutputsOutgrowAWindowAreRefused) {
    EXPECT_FALSE(shrinkTapsFor(7, 7000, 383, 7008).windowed);
    EXPECT_FALSE(shrinkTapsFor(1, 30000, 235, 30000).windowed);
    EXPECT_TRUE(shrinkTapsFor(8, 7000, 438, 7008).windowed);  // exactly 16 whole pixels each
    EXPECT_FALSE(shrinkTapsFor(32, 8, 2, 8).windowed);        // a plane narrower than a window
}

namespace {

// Band rows of three planes of `pixels` bytes, with room on both sides.
class PlanarRows {
   public:
    PlanarRows(int rows, int pixels) : pixels_(pixels), bytes_(static_cast<std::size_t>(rows)) {
        for (auto& r : bandBuffer.rows) r = nullptr;
        for (int r = 0; r < rows; ++r) {
            bytes_[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(3 * pixels + 64), 0xEE);
            bandBuffer.rows[r] = bytes_[static_cast<std::size_t>(r)].data() + 32;
        }
        bandBuffer.rowCount = static_cast<int16_t>(rows);
        bandBuffer.roundedWidth = static_cast<int16_t>(pixels);
    }
    ~PlanarRows() {
        for (auto& r : bandBuffer.rows) r = nullptr;
    }
    PlanarRows(const PlanarRows&) = delete;
    PlanarRows& operator=(const PlanarRows&) = delete;

    // Byte b of the row, counted from the start of its red plane (negative: before it).
    uint8_t at(int row, int b) const {
        return bytes_[static_cast<std::size_t>(row)][static_cast<std::size_t>(32 + b)];
    }
    int pixels() const { return pixels_; }
    int size(int row) const { return static_cast<int>(bytes_[static_cast<std::size_t>(row)].size()) - 32; }

   private:
    int pixels_;
    std::vector<std::vector<uint8_t>> bytes_;
};

struct PlanarLayout {
    const char* label;
    int h0, v0;
    bool grey;
    void (*rgb)(int16_t);
    void (*planar)(int16_t);
};

}  // namespace

// Each planar conversion, at every vector level, puts the RGB conversion's channels into
// the three planes at the MCU's columns (a greyscale picture's grey into the red plane
// alone) and writes nothing else, on samples at the edges of the clip and of 16-bit sums.
TEST(PlanarConversions, HoldTheRgbBandsChannels) {
    LevelGuard guard;
    const PlanarLayout layouts[] = {
        {"1x1", 1, 1, false, convertMcu1x1, convertMcu1x1Planar},
        {"2x1", 2, 1, false, convertMcu2x1, convertMcu2x1Planar},
        {"2x2", 2, 2, false, convertMcu2x2, convertMcu2x2Planar},
        {"grey", 1, 1, true, convertMcuGrey, convertMcuGreyPlanar},
        {"grey 2x2", 2, 2, true, convertMcuGrey, convertMcuGreyPlanar},
    };
    static constexpr int16_t edges[] = {-32768, -30721, -30720, -4096, -2049, -2048, -2047, -24,  -9,
                                        -8,     -1,     0,      1,     7,     8,     1020,  1021, 2031,
                                        2032,   2033,   2047,   4095,  30719, 30720, 32767};
    std::mt19937 random(17);
    std::uniform_int_distribution<int> any(-32768, 32767), usual(-2600, 2600), edge(0, 24);
    constexpr int x = 16;  // a second MCU column, so that the place matters
    for (const PlanarLayout& l : layouts) {
        SCOPED_TRACE(l.label);
        setMcuFrame(l.h0, l.v0, l.grey);
        const int rows = 8 * l.v0, pixels = 8 * l.h0, room = x + pixels + 8;
        for (int trial = 0; trial < 60; ++trial) {
            for (auto& e : mcuBlocks)
                for (auto& h : e)
                    for (auto& v : h)
                        for (auto& s : v)
                            s = static_cast<int16_t>(trial % 3 == 0   ? edges[edge(random)]
                                                     : trial % 3 == 1 ? any(random)
                                                                      : usual(random));
            useLevel(SimdLevel::scalar);
            std::vector<std::vector<uint8_t>> rgb(static_cast<std::size_t>(rows));
            {
                PlanarRows band(rows, room);  // 3 room bytes a row: enough for the RGB rows too
                l.rgb(x);
                for (int r = 0; r < rows; ++r)
                    for (int b = 0; b < 3 * pixels; ++b)
                        rgb[static_cast<std::size_t>(r)].push_back(band.at(r, 3 * x + b));
            }
            for (SimdLevel level : availableLevels()) {
                if (!kernelsOf(level)->planar1x1) continue;
                useLevel(level);
                SCOPED_TRACE(nameOf(level));
                PlanarRows band(rows, room);
                l.planar(x);
                for (int r = 0; r < rows; ++r)
                    for (int b = -32; b < band.size(r); ++b) {
                        const int plane = b < 0 ? -1 : b / room, column = b - plane * room;
                        const bool inside = plane >= 0 && plane < 3 && column >= x && column < x + pixels &&
                                            (!l.grey || plane == 0);
                        const uint8_t want = inside ? rgb[static_cast<std::size_t>(r)]
                                                         [static_cast<std::size_t>(3 * (column - x) + plane)]
                                                    : 0xEE;
                        ASSERT_EQ(band.at(r, b), want) << "row " << r << " byte " << b << " trial " << trial;
                    }
            }
        }
    }
}

#if MOSAIKA_HAVE_LIBJPEG

namespace {

namespace smp = fixtures::sampling;

struct Part {
    fixtures::Sampling sampling;
    int width, height;
};

std::vector<uint8_t> multiImage(const std::vector<Part>& parts) {
    std::vector<uint8_t> file;
    unsigned seed = 3;
    for (const Part& p : parts) {
        fixtures::EncodeOptions encode;
        encode.sampling = p.sampling;
        const auto one = fixtures::encodeJpeg(
            fixtures::makePicture(p.width, p.height, p.sampling.components, seed++), encode);
        file.insert(file.end(), one.begin(), one.end());
    }
    return file;
}

}  // namespace

// With -y the pictures of a file run on through one scaler: a greyscale picture after a
// colour one takes over a line in progress whose channels differ, and a colour picture
// after a greyscale one takes over a grey line. Video memory at every level, and with the
// whole band held, is that of the scalar level's RGB band.
TEST(FittedMultiImage, GreyAndColourPicturesShareTheLineInProgress) {
    const std::vector<std::vector<Part>> files = {
        {{smp::s420, 1300, 41}, {smp::grey, 1300, 37}, {smp::s422, 1300, 23}},
        {{smp::grey, 2100, 19}, {smp::s444, 2100, 27}, {smp::grey, 2100, 30}},
        {{smp::grey2x2, 1700, 35}, {smp::s420, 1000, 21}},
    };
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        testrun::ScratchDirectory dir("fitted-multi-image");
        dir.write("pics.jpg", multiImage(files[f]));
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-m5", "-y"}, {"-m6", "-y"}, {"-m5"}, {"-m6", "-y", "-l640"}}) {
            std::string label;
            for (const auto& o : options) label += o + " ";
            SCOPED_TRACE(label);
            const auto reference =
                videoMemoryAfter(dir.path().string(), options, "pics.jpg", SimdLevel::scalar, false);
            for (SimdLevel level : availableLevels())
                for (bool displayOnly : {true, false}) {
                    SCOPED_TRACE(std::string(nameOf(level)) + (displayOnly ? "" : ", whole band"));
                    const auto got =
                        videoMemoryAfter(dir.path().string(), options, "pics.jpg", level, displayOnly);
                    ASSERT_EQ(got.size(), reference.size());
                    std::size_t first = 0;
                    while (first < got.size() && got[first] == reference[first]) ++first;
                    EXPECT_EQ(first, got.size()) << "first difference at byte " << first;
                }
        }
    }
}

#endif
