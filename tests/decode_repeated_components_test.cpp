// Scans whose component list names one frame component more than once: each
// entry's DC difference goes to the predictor of the component it names, and
// in mode 1 only the first entry's blocks count. The picture is the one the
// same coefficients give coded as an ordinary scan, whose components are
// copies of those the entries name and whose entries each have a predictor of
// their own; video memory must be that picture's in every output mode, at
// every vector level.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/simd_levels.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/viewer_run.h"

using namespace simdtest;

namespace {

using jpegtest::bitsOf;
using Code = jpegtest::HuffmanCode;
const auto codesOf = jpegtest::huffmanCodes;

// A value as its size category and the bits after the code.
int sizeOf(int value) {
    int size = 0;
    for (int a = value < 0 ? -value : value; a > 0; a >>= 1) ++size;
    return size;
}
std::string valueBits(int value, int size) {
    return bitsOf(static_cast<unsigned>(value < 0 ? value + (1 << size) - 1 : value), size);
}

// One block's terms: its DC value (not a difference) and AC terms by zig-zag position.
struct Block {
    int dc;
    std::vector<std::pair<int, int>> ac;
};

struct Layout {
    const char* name;
    std::vector<std::pair<int, int>> factors;  // of the frame's three components
    std::vector<int> names;                    // the component each scan entry names
    int width, height;
    uint16_t restartInterval;
};

const Layout layouts[] = {
    {"4:2:0, components 1 3 3", {{2, 2}, {1, 1}, {1, 1}}, {0, 2, 2}, 1300, 40, 0},
    {"4:2:0, components 1 2 1", {{2, 2}, {1, 1}, {1, 1}}, {0, 1, 0}, 700, 35, 0},
    {"4:4:4, components 3 2 3", {{1, 1}, {1, 1}, {1, 1}}, {2, 1, 2}, 1300, 17, 0},
    {"4:4:4, components 1 2 1, restart every 7", {{1, 1}, {1, 1}, {1, 1}}, {0, 1, 0}, 630, 25, 7},
    {"4:2:2, components 1 1 1", {{2, 1}, {1, 1}, {1, 1}}, {0, 0, 0}, 900, 22, 0},
};

// The coefficients of every block of the picture, MCU by MCU in coding order.
std::vector<Block> coefficients(const Layout& layout, unsigned seed) {
    std::mt19937 random(seed);
    const int mcuWidth =
        8 * std::max({layout.factors[0].first, layout.factors[1].first, layout.factors[2].first});
    const int mcuHeight =
        8 * std::max({layout.factors[0].second, layout.factors[1].second, layout.factors[2].second});
    const int mcus =
        ((layout.width + mcuWidth - 1) / mcuWidth) * ((layout.height + mcuHeight - 1) / mcuHeight);
    std::vector<Block> blocks;
    for (int m = 0; m < mcus; ++m)
        for (int named : layout.names) {
            const auto [h, v] = layout.factors[static_cast<std::size_t>(named)];
            for (int b = 0; b < h * v; ++b) {
                Block block{static_cast<int>(random() % 181) - 90, {}};
                for (int k = 1 + static_cast<int>(random() % 4); k < 64;
                     k += 1 + static_cast<int>(random() % 12))
                    block.ac.emplace_back(k, static_cast<int>(random() % 61) - 30);
                blocks.push_back(block);
            }
        }
    return blocks;
}

// The blocks as the luminance-only decoding sees them: it adds only the first
// entry's differences to its predictor, not those of a later entry naming the
// same component, so the first entry's DC values are the sums of its own
// differences in the layout's scan.
std::vector<Block> luminanceView(const Layout& layout, std::vector<Block> blocks) {
    int predictors[3] = {0, 0, 0};
    int luminance = 0;
    std::size_t next = 0;
    for (int m = 0; next < blocks.size(); ++m) {
        if (layout.restartInterval && m > 0 && m % layout.restartInterval == 0) {
            for (int& p : predictors) p = 0;
            luminance = 0;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const int named = layout.names[i];
            const auto [h, v] = layout.factors[static_cast<std::size_t>(named)];
            for (int n = 0; n < h * v; ++n) {
                Block& block = blocks[next++];
                const int difference = block.dc - predictors[named];
                predictors[named] = block.dc;
                if (i == 0) block.dc = luminance += difference;
            }
        }
    }
    return blocks;
}

// The picture's file: with `ordinary`, a frame of the components the entries
// name, in entry order, each entry its own; else the layout's frame and scan.
std::string pictureFile(const Layout& layout, const std::vector<Block>& blocks, bool ordinary) {
    const std::map<int, Code> dc[2] = {codesOf(jpegtest::lumaDc()), codesOf(jpegtest::chromaDc())};
    const std::map<int, Code> ac[2] = {codesOf(jpegtest::lumaAc()), codesOf(jpegtest::chromaAc())};
    std::vector<jpegtest::FrameComponent> frame;
    std::vector<jpegtest::ScanSelector> scan;
    for (int i = 0; i < 3; ++i) {
        const int source = ordinary ? layout.names[static_cast<std::size_t>(i)] : i;
        const auto [h, v] = layout.factors[static_cast<std::size_t>(source)];
        frame.push_back({i + 1, h, v, source == 0 ? 0 : 1});
        const int table = i == 0 ? 0 : 1;
        scan.push_back({(ordinary ? i : layout.names[static_cast<std::size_t>(i)]) + 1, table, table});
    }
    jpegtest::JpegBuilder b;
    b.soi()
        .dqt(0, jpegtest::flatQuant(4))
        .dqt(1, jpegtest::flatQuant(6))
        .dht(0x00, jpegtest::lumaDc())
        .dht(0x10, jpegtest::lumaAc())
        .dht(0x01, jpegtest::chromaDc())
        .dht(0x11, jpegtest::chromaAc())
        .sof(0xC0, layout.width, layout.height, frame);
    if (layout.restartInterval) b.dri(layout.restartInterval);
    b.sos(scan);
    int predictors[3] = {0, 0, 0};
    std::string bits;
    std::size_t next = 0;
    for (int m = 0; next < blocks.size(); ++m) {
        if (layout.restartInterval && m > 0 && m % layout.restartInterval == 0) {
            b.entropyBits(bits).marker(0xD0 + (m / layout.restartInterval - 1) % 8);
            bits.clear();
            for (int& p : predictors) p = 0;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const int named = layout.names[i];
            const auto [h, v] = layout.factors[static_cast<std::size_t>(named)];
            const int table = i == 0 ? 0 : 1;
            int& predictor = predictors[ordinary ? static_cast<int>(i) : named];
            for (int n = 0; n < h * v; ++n) {
                const Block& block = blocks[next++];
                const int difference = block.dc - predictor;
                predictor = block.dc;
                const int size = sizeOf(difference);
                const Code dcCode = dc[table].at(size);
                bits += bitsOf(dcCode.value, dcCode.length) + valueBits(difference, size);
                int k = 0;
                for (auto [position, value] : block.ac) {
                    if (value == 0) continue;
                    int run = position - k - 1;
                    for (; run > 15; run -= 16)
                        bits += bitsOf(ac[table].at(0xF0).value, ac[table].at(0xF0).length);
                    const int acSize = sizeOf(value);
                    const Code acCode = ac[table].at(run << 4 | acSize);
                    bits += bitsOf(acCode.value, acCode.length) + valueBits(value, acSize);
                    k = position;
                }
                if (k < 63) bits += bitsOf(ac[table].at(0x00).value, ac[table].at(0x00).length);
            }
        }
    }
    b.entropyBits(bits).eoi();
    return b.data();
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

const std::vector<std::vector<std::string>> optionSets = {
    {"-m0"}, {"-m0", "-o37"}, {"-m1"}, {"-m1", "-o3"}, {"-m2"}, {"-m2", "-o7"},
    {"-m3"}, {"-m3", "-o40"}, {"-m5"}, {"-m6"},        {"-m8"}, {"-m8", "-o9"},
};

// Video memory of repeated.jpg, and that of ordinary.jpg (luminance.jpg in mode 1).
void expectSameVideoMemory(const testrun::ScratchDirectory& dir, const std::vector<std::string>& extra) {
    for (auto options : optionSets) {
        options.insert(options.end(), extra.begin(), extra.end());
        std::string label;
        for (const auto& o : options) label += o + " ";
        SCOPED_TRACE(label);
        const char* reference = options.front() == "-m1" ? "luminance.jpg" : "ordinary.jpg";
        for (SimdLevel level : availableLevels()) {
            SCOPED_TRACE(nameOf(level));
            const auto want = videoMemoryAfter(dir.path().string(), options, reference, level, true);
            const auto got = videoMemoryAfter(dir.path().string(), options, "repeated.jpg", level, true);
            ASSERT_EQ(got.size(), want.size());
            std::size_t first = 0, wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && wrong++ == 0) first = i;
            EXPECT_EQ(wrong, 0u) << "first difference at byte " << first;
        }
    }
}

TEST(RepeatedComponents, EachEntryAddsToThePredictorOfTheComponentItNames) {
    unsigned seed = 3;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<Block> blocks = coefficients(layout, seed++);
        testrun::ScratchDirectory dir("repeated-components");
        dir.write("repeated.jpg", bytesOf(pictureFile(layout, blocks, false)));
        dir.write("ordinary.jpg", bytesOf(pictureFile(layout, blocks, true)));
        dir.write("luminance.jpg", bytesOf(pictureFile(layout, luminanceView(layout, blocks), true)));
        expectSameVideoMemory(dir, {});
    }
}

// With -y, pictures of such scans after one another and after an ordinary one:
// nothing of one picture's predictors is left for the next.
TEST(RepeatedComponents, PicturesAfterOneAnotherWithMultiImage) {
    const int pictures[] = {0, 3, 2};
    std::string repeated, ordinary, luminance;
    for (std::size_t p = 0; p < std::size(pictures); ++p) {
        const Layout& layout = layouts[pictures[p]];
        const std::vector<Block> blocks = coefficients(layout, 40 + static_cast<unsigned>(p));
        repeated += pictureFile(layout, blocks, p == 1);
        ordinary += pictureFile(layout, blocks, true);
        luminance += pictureFile(layout, p == 1 ? blocks : luminanceView(layout, blocks), true);
    }
    testrun::ScratchDirectory dir("repeated-components-y");
    dir.write("repeated.jpg", bytesOf(repeated));
    dir.write("ordinary.jpg", bytesOf(ordinary));
    dir.write("luminance.jpg", bytesOf(luminance));
    expectSameVideoMemory(dir, {"-y"});
}

}  // namespace
