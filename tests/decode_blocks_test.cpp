// The MCU decoders: coefficients by zig-zag position, dequantisation, the
// transform each block calls for, predictors, and the bounds of a block.
#include <cstring>
#include <map>
#include <random>

#include "program/decode/bit_window.h"
#include "program/decode/blocks.h"
#include "program/decode/idct.h"
#include "tests/decode_support.h"

using decodetest::DecodeTest;
using decodetest::entropy;
using jpegtest::sj;

namespace {

// Small tables that keep the bit strings readable.
//   DC: "0" size 0, "10" size 1, "110" size 4, "1110" size 17, "11110" size 16, "111110" size 2
//   AC: "00" end of block, "01" ZRL, "100" 0/1, "101" 13/1, "110" 15/1, "1110" 1/1, "1111" 0/2
const jpegtest::HuffmanDefinition smallDc{{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          std::string("\x00\x01\x04\x11\x10\x02", 6)};
const jpegtest::HuffmanDefinition smallAc{{0, 2, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          std::string("\x00\xF0\x01\xD1\xF1\x11\x02", 7)};

using Block = std::array<int16_t, 64>;

// Loads the small tables as DC table 0 and AC table 0 before each test, so the bit strings below
// can be read by hand.
class BlockTest : public DecodeTest {
   protected:
    void SetUp() override {
        loadHuffman(0x00, smallDc);
        loadHuffman(0x10, smallAc);
    }
    // Returns a copy, because the next MCU decoded overwrites mcuBlocks. The indices are the
    // component's place in the scan, then the block's column and row within the MCU.
    static Block blockAt(int entry, int h, int v) {
        Block b;
        std::memcpy(b.data(), mcuBlocks[entry][h][v], sizeof b);
        return b;
    }
    // Coefficients given by zig-zag position, transformed as the decoder must.
    static Block transformed(const std::vector<std::pair<int, int16_t>>& coefficients) {
        // The values must already be dequantised; places not given stay zero. The transform works
        // in place, so the same array goes in as coefficients and comes out as samples.
        Block b{};
        for (auto [k, value] : coefficients) b[zigZagOrder[k]] = value;
        inverseDctScalar(b.data());
        return b;
    }
    static Block filled(int16_t value) {
        Block b;
        b.fill(value);
        return b;
    }
};

TEST_F(BlockTest, DcOnlyBlockIsFilledWithoutTransform) {
    // With a quantiser of 64 the DC difference of 10 becomes 640.
    setUpFrame({{1, 1}}, 16 * 4);
    feed(
        entropy("110"
                "1010"
                "00"));  // DC +10, end of block
    decodeMcu();
    EXPECT_EQ(frameHeader.components[0].dcPredictor, 10);
    EXPECT_EQ(blockAt(0, 0, 0), filled(80));  // 640 >> 3, read as sample 128 + 5
}

TEST_F(BlockTest, BlocksEndWhereTheirCodesSay) {
    // A difference or coefficient of 1 dequantises to 800, so the expected blocks below are
    // written in multiples of q.
    const int16_t q = 16 * 50;
    struct {
        const char* name;
        std::string bits;  // two blocks of a 2x1 component
        Block first;
    } cases[] = {
        {"DC and zig-zag 1: reduced transform",
         "10"
         "1"
         "100"
         "1"
         "00",
         {}},
        {"a further term: full transform",
         "10"
         "1"
         "100"
         "1"
         "1111"
         "00"
         "00",
         {}},
        {"ZRL to exactly 64 ends without end of block",
         "10"
         "1"
         "01"
         "01"
         "101"
         "1"
         "100"
         "0"
         "01",
         {}},
        {"end of block at 63 zeroes the last place",
         "10"
         "1"
         "01"
         "01"
         "01"
         "101"
         "1"
         "00",
         {}},
        {"a run past 63 ends the block there",
         "10"
         "1"
         "01"
         "01"
         "01"
         "101"
         "0"
         "110"
         "1",
         {}},
        {"a ZRL past 63 ends the block there",
         "10"
         "1"
         "01"
         "01"
         "01"
         "01",
         {}},
    };
    // The expected blocks follow from counting k, the next zig-zag place, which starts at 1 after
    // the DC term. This first case compares with the reduced transform's own output, as the match
    // has to be exact.
    cases[0].first = [&] {
        Block b{};
        b[0] = q;
        b[1] = q;
        idctDcAndFirstAc(b.data());
        return b;
    }();
    // The size 2 bits "00" stand for -3, which lands on place 2.
    cases[1].first = transformed({{0, q}, {1, q}, {2, static_cast<int16_t>(-3 * q)}});
    // Two ZRLs move k from 1 to 33, the run of 13 puts +1 on 46, and -1 follows on 47. From k = 48
    // the last ZRL reaches 64 exactly, so no end of block is sent and the next bits already belong
    // to the second block.
    cases[2].first = transformed({{0, q}, {46, q}, {47, static_cast<int16_t>(-q)}});
    // Three ZRLs bring k to 49 and the run of 13 puts the value on 62. Only place 63 is left for
    // the end of block to clear.
    cases[3].first = transformed({{0, q}, {62, q}});
    // After the value on 62, k is 63 and a run of 15 would lead to 78. The value is dropped, but
    // its bit must still be read or the second block starts one bit early.
    cases[4].first = transformed({{0, q}, {62, static_cast<int16_t>(-q)}});
    // Four ZRLs lead from 1 to 65, past the end, so only the DC term remains.
    cases[5].first = transformed({{0, q}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpFrame({{2, 1}}, q);
        // Old contents that are not zero reveal a place the decoder forgets to write or clear;
        // with zeros there, the case ending at 63 could pass by luck.
        for (auto& value : mcuBlocks[0][0][0]) value = 0x5555;
        for (auto& value : mcuBlocks[0][0][1])
            value = 0x7777;  // right behind block (0, 0), not part of the MCU
        // The second block (DC -1, end of block) shows that the first left the bits in step.
        feed(entropy(c.bits + "10"
                              "0"
                              "00"));
        // The second block takes the predictor from 1 back to 0, so its samples are all zero. Bits
        // out of step after the first block would upset both that and the predictor.
        decodeMcu();
        EXPECT_EQ(blockAt(0, 0, 0), c.first);
        EXPECT_EQ(blockAt(0, 1, 0), filled(0));
        // A run past 63 that was stored anyway would show up here.
        EXPECT_EQ(blockAt(0, 0, 1), filled(0x7777));
        EXPECT_EQ(frameHeader.components[0].dcPredictor, 0);
    }
}

TEST_F(BlockTest, CoefficientsAreDequantisedByTheirZigZagPosition) {
    setUpFrame({{1, 1}});
    // Each place gets a step of its own (16, 32, 48, 64 and so on), so a table read in any other
    // order gives different products. Here +3 on place 1 becomes 96 and -1 on place 3 becomes -64.
    for (int k = 0; k < 64; ++k) quantTables[0].values[k] = static_cast<uint16_t>(16 * (k + 1));
    // DC +1; zig-zag 1 = +3 (size 2), zig-zag 3 = -1 after a run of 1, then end of block.
    feed(
        entropy("10"
                "1"
                "1111"
                "11"
                "1110"
                "0"
                "00"));
    decodeMcu();
    EXPECT_EQ(blockAt(0, 0, 0), transformed({{0, 16}, {1, 3 * 32}, {3, -1 * 64}}));
}

TEST_F(BlockTest, PredictorAndProductsWrapOnSixteenBits) {
    setUpFrame({{1, 1}});
    // One below the largest int16_t, so the first +1 still fits and the second wraps.
    frameHeader.components[0].dcPredictor = 32766;
    feed(
        entropy("10"
                "1"
                "00"  // 32767: 32767 * 16 keeps its low 16 bits, -16
                "10"
                "1"
                "00"  // wraps to -32768
                "10"
                "0"
                "00"  // and back to 32767
                ));
    decodeMcu();
    EXPECT_EQ(frameHeader.components[0].dcPredictor, 32767);
    // 32767 * 16 is 0x7FFF0; its low 16 bits are 0xFFF0, or -16, and -16 >> 3 gives -2.
    EXPECT_EQ(blockAt(0, 0, 0), filled(-2));
    decodeMcu();
    EXPECT_EQ(frameHeader.components[0].dcPredictor, -32768);
    decodeMcu();
    EXPECT_EQ(frameHeader.components[0].dcPredictor, 32767);
}

TEST_F(BlockTest, DcOnlyDecodingDividesTowardZeroAndSkipsTheTerms) {
    setUpFrame({{2, 1}});
    // The first block's -3 tells the two apart: -3 / 8 is 0, while -3 >> 3 would be -1.
    quantTables[0].values[0] = 3;  // not a multiple of 8, to tell division from a shift
    frameHeader.components[0].dcPredictor = 0;
    // Block 1: DC -1 and some coefficients; block 2: DC +10 (predictor 9), ZRLs past the end.
    feed(
        entropy("10"
                "0"
                "100"
                "1"
                "1111"
                "01"
                "101"
                "1"
                "00"
                "110"
                "1010"
                "01"
                "01"
                "01"
                "01"
                "10"
                "1"
                "00"
                "0"
                "00"));
    // The terms are not stored, but their codes and value bits must be read to find the next
    // block. In block 2 four ZRLs take k from 1 to 65, which ends it without an end of block;
    // reading on for one would swallow the next MCU's first bits.
    decodeMcuDc();
    EXPECT_EQ(mcuBlocks[0][0][0][0], 0);  // -3 / 8
    EXPECT_EQ(mcuBlocks[0][1][0][0], 3);  // 27 / 8
    EXPECT_EQ(frameHeader.components[0].dcPredictor, 9);
    // The next MCU starts where the first one ended.
    decodeMcuDc();
    // The first block adds 1 to 9 and the second, of size 0, leaves 10.
    EXPECT_EQ(frameHeader.components[0].dcPredictor, 10);
}

// The same colour MCU through the three decoders: the same bits are read, the
// luminance comes out the same, and only the luminance-only decoder leaves the
// chroma predictors alone.
TEST_F(BlockTest, TheThreeDecodersReadTheSameBits) {
    // Two luminance blocks with DC differences +14 and +1, the second with a ZRL among its terms.
    std::string y =
        "110"
        "1110"
        "100"
        "1"
        "1110"
        "0"
        "00"
        "10"
        "1"
        "01"
        "101"
        "1"
        "00";
    // The size 2 bits "01" stand for 1 - 3 = -2, so this block lowers its predictor by 2.
    std::string cb =
        "111110"
        "01"
        "1111"
        "10"
        "00";
    std::string cr =
        "10"
        "0"
        "110"
        "1"
        "100"
        "0"
        "00";
    // The marker bounds the data: a decoder that reads too many bits runs into it, and one that
    // stops early shows a smaller consumed count.
    std::string data = entropy(y + cb + cr) + "\xFF\xD9";
    struct Result {
        Block luminance[2];
        int16_t predictors[3];
        int consumed;
    };
    auto decodeWith = [&](void (*decoder)()) {
        // Each decoder starts from the same frame and bits. The predictors 100, 200 and 300
        // differ, so a component left alone or mixed up with another can be recognised.
        setUpFrame({{2, 1}, {1, 1}, {1, 1}}, 16 * 7);
        for (int i = 0; i < 3; ++i)
            frameHeader.components[i].dcPredictor = static_cast<int16_t>(100 * (i + 1));
        feed(data);
        decoder();
        // Must come before consumed(), which would otherwise count bytes the reader has fetched
        // but not used.
        giveBackUnreadBytes();
        Result r{{blockAt(0, 0, 0), blockAt(0, 1, 0)},
                 {frameHeader.components[0].dcPredictor, frameHeader.components[1].dcPredictor,
                  frameHeader.components[2].dcPredictor},
                 consumed()};
        return r;
    };
    Result full = decodeWith(decodeMcu);
    Result luminance = decodeWith(decodeMcuLuminance);
    Result dcOnly = decodeWith(decodeMcuDc);
    // Everything but the two marker bytes is used up.
    EXPECT_EQ(full.consumed, static_cast<int>(data.size()) - 2);
    EXPECT_EQ(luminance.consumed, full.consumed);
    EXPECT_EQ(dcOnly.consumed, full.consumed);
    EXPECT_EQ(full.predictors[0], 100 + 14 + 1);
    EXPECT_EQ(full.predictors[1], 200 - 2);
    EXPECT_EQ(full.predictors[2], 300 - 1);
    EXPECT_EQ(luminance.luminance[0], full.luminance[0]);
    EXPECT_EQ(luminance.luminance[1], full.luminance[1]);
    EXPECT_EQ(luminance.predictors[0], full.predictors[0]);
    EXPECT_EQ(luminance.predictors[1], 200);
    EXPECT_EQ(luminance.predictors[2], 300);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dcOnly.predictors[i], full.predictors[i]);
    // The second block's DC: 115 * 112 / 8 = 1610.
    EXPECT_EQ(dcOnly.luminance[1][0], static_cast<int16_t>(full.predictors[0] * 16 * 7 / 8));
}

TEST_F(BlockTest, DcSizeAboveSixteenEndsTheProgram) {
    // The luminance-only decoder is included because it must check the sizes of the chroma blocks
    // it skips too.
    for (void (*decoder)() : {decodeMcu, decodeMcuLuminance, decodeMcuDc}) {
        // The predictor has to start at 0 on every turn: if the last decoder's -32768 stayed,
        // adding -32768 again would wrap to 0 and fail the last check.
        setUpFrame({{1, 1}, {1, 1}, {1, 1}});
        // Size 16 is the largest there is; the chroma block then brings size 17.
        feed(
            entropy("11110"
                    "1000000000000000"
                    "00"
                    "1110"
                    "0000"));
        auto outcome = run(decoder);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.console, sj("ＤＣ差分の大きさ(17)が異常です。\n"));
        // The 16 bits 0x8000 are the difference -32768, so the luminance block was finished before
        // the chroma block ended the program.
        EXPECT_EQ(frameHeader.components[0].dcPredictor, -32768);
    }
}

// Random blocks of the usual tables, runs past the end included: the one-lookup
// path for a code with its value bits must decode exactly as the code-by-code one.
TEST_F(DecodeTest, FastLookupsDecodeAsTheCodeByCodePath) {
    const auto codesOf = jpegtest::huffmanCodes;
    loadHuffman(0x00, jpegtest::lumaDc());
    loadHuffman(0x10, jpegtest::lumaAc());
    loadHuffman(0x11, jpegtest::chromaAc());
    auto dcCodes = codesOf(jpegtest::lumaDc());
    std::mt19937 random(31);
    for (int tableNumber : {0, 1}) {
        SCOPED_TRACE(tableNumber);
        auto acCodes = codesOf(tableNumber ? jpegtest::chromaAc() : jpegtest::lumaAc());
        std::vector<int> acSymbols;
        for (auto& [symbol, code] : acCodes) acSymbols.push_back(symbol);
        const int blocks = 500;
        std::string bits;
        for (int b = 0; b < blocks; ++b) {
            int s = static_cast<int>(random() % 12);
            bits += decodetest::bitsOf(dcCodes[s].value, dcCodes[s].length) +
                    decodetest::bitsOf(static_cast<unsigned>(random()), s);
            // Short blocks are common in real data; some run on to the end.
            int limit = static_cast<int>(random() % 30);
            for (int k = 1, n = 0;; ++n) {
                int rs = n < limit ? acSymbols[random() % acSymbols.size()] : 0x00;
                bits += decodetest::bitsOf(acCodes[rs].value, acCodes[rs].length);
                int size = rs & 15, run = rs >> 4;
                if (size == 0 && run != 15) break;
                bits += decodetest::bitsOf(static_cast<unsigned>(random()), size);
                if (size == 0) {
                    if ((k += 16) >= 64) break;
                } else if ((k += run) > 63 || ++k == 64) {
                    break;
                }
            }
        }
        std::string data = entropy(bits) + "\xFF\xD9";
        ASSERT_LE(data.size(), sizeof inputBuffer.data);
        auto decodeAll = [&] {
            setUpFrame({{1, 1}}, 16 * 3);
            scanHeader.components[0].acTable = static_cast<uint16_t>(tableNumber);
            feed(data);
            std::vector<std::array<int16_t, 65>> out;
            for (int b = 0; b < blocks; ++b) {
                decodeMcu();
                std::array<int16_t, 65> r;
                std::memcpy(r.data(), mcuBlocks[0][0][0], 128);
                r[64] = frameHeader.components[0].dcPredictor;
                out.push_back(r);
            }
            giveBackUnreadBytes();
            EXPECT_EQ(consumed(), static_cast<int>(data.size()) - 2);
            return out;
        };
        auto fast = decodeAll();
        // Without the one-lookup tables every code takes the long way.
        std::memset(bitwindow::fastDc, 0, sizeof bitwindow::fastDc);
        std::memset(bitwindow::fastAc, 0, sizeof bitwindow::fastAc);
        std::memset(bitwindow::lookDc, 0, sizeof bitwindow::lookDc);
        std::memset(bitwindow::lookAc, 0, sizeof bitwindow::lookAc);
        std::memset(bitwindow::lookSkip, 0, sizeof bitwindow::lookSkip);
        auto slow = decodeAll();
        buildHuffmanLookahead(dcTables[0]);
        buildHuffmanLookahead(acTables[0]);
        buildHuffmanLookahead(acTables[1]);
        ASSERT_EQ(fast.size(), slow.size());
        for (int b = 0; b < blocks; ++b) ASSERT_EQ(fast[b], slow[b]) << "block " << b;
    }
}

}  // namespace
