// The bit reader: stuffing, markers in the data, where the input stands after
// a scan, Huffman codes of every length, restart markers.
#include "platform/platform.h"
#include "program/decode/bit_reader.h"
#include "program/decode/bit_window.h"
#include "program/decode/blocks.h"
#include "tests/decode_support.h"

using decodetest::bitsOf;
using decodetest::DecodeTest;
using decodetest::entropy;
using jpegtest::sj;

namespace {

// The next n (0..16) bits, first bit most significant, and the symbol of the next code
// of a table, each through the decoders' bit window and back into the reader.
uint16_t receiveBits(int n) {
    if (n == 0) return 0;
    bitwindow::Window w = bitwindow::load();
    auto v = static_cast<uint16_t>(bitwindow::take(w, n));
    bitwindow::store(w);
    return v;
}

uint16_t decodeSymbol(const HuffmanTable& table) {
    bitwindow::Window w = bitwindow::load();
    auto symbol = static_cast<uint16_t>(bitwindow::decodeSymbol(w, table));
    bitwindow::store(w);
    return symbol;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<int> widths;
    std::vector<unsigned> values;
    int consumedAfter;  // input bytes behind the reader once the scan gives back what it holds
};

class BitReaderTest : public DecodeTest {};

TEST_F(BitReaderTest, ReadsFieldsAndStandsBehindTheLastUsedByte) {
    const ReadCase cases[] = {
        {"stuffed pair is one 0xFF", std::string("\xFF\x00\x12", 3), {8, 8}, {0xFF, 0x12}, 3},
        {"part of a byte", "\xAB\xCD", {4}, {0xA}, 1},
        {"twelve bits over two bytes", "\xAB\xCD\xEF", {12}, {0xABC}, 2},
        {"field across a stuffed byte", std::string("\x12\xFF\x00\x34", 4), {12, 8}, {0x12F, 0xF3}, 4},
        {"sixteen bits from an empty buffer", "\x80\x01\x55", {16}, {0x8001}, 2},
        {"sixteen ones after one bit", std::string("\xFF\x00\xFF\x00\x80", 5), {1, 16}, {1, 0xFFFF}, 5},
        {"zero bits take nothing", "\x5A", {0, 3, 0}, {0, 2, 0}, 1},
        {"a used 0xFF leaves the input behind its stuffed zero",
         std::string("\xFF\x00\xFF\xD9", 4),
         {4},
         {0xF},
         2},
        {"stuffed byte left whole goes back with its zero",
         std::string("\x0F\xFF\x00\x11", 4),
         {8},
         {0x0F},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.bytes);
        for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(receiveBits(c.widths[i]), c.values[i]);
        giveBackUnreadBytes();
        EXPECT_EQ(consumed(), c.consumedAfter);
        EXPECT_LT(bitReader.bitCount, 8);
    }
}

TEST_F(BitReaderTest, ExtendFollowsTheSizeCategories) {
    struct {
        uint16_t v;
        int s;
        int16_t expected;
    } cases[] = {{0, 0, 0},           {0, 1, -1}, {1, 1, 1},           {0, 2, -3},
                 {3, 2, 3},           {1, 3, -6}, {4, 3, 4},           {0, 15, -32767},
                 {0x7FFF, 15, 32767}, {0, 16, 0}, {0x7FFF, 16, 32767}, {0x8000, 16, -32768}};
    for (const auto& c : cases) EXPECT_EQ(extend(c.v, c.s), c.expected) << c.v << " size " << c.s;
}

TEST_F(BitReaderTest, MarkerIsAnErrorOnlyWhenItsBitsAreNeeded) {
    // The last code ends inside 0xA5's bits: no error, and the walk resumes on the marker.
    feed("\xA5\xFF\xD9");
    auto outcome = run([] { EXPECT_EQ(receiveBits(8), 0xA5); });
    EXPECT_FALSE(outcome.ended);
    giveBackUnreadBytes();
    EXPECT_EQ(consumed(), 1);

    // A short code in the last byte must not look past it, although a lookup peeks at 9 bits.
    loadHuffman(0x00, jpegtest::lumaDc());
    feed("\x3F\xFF\xD9");  // "00" = category 0, then padding
    outcome = run([] { EXPECT_EQ(decodeSymbol(dcTables[0]), 0); });
    EXPECT_FALSE(outcome.ended);
    giveBackUnreadBytes();
    EXPECT_EQ(consumed(), 1);

    struct {
        const char* name;
        std::string bytes;
        std::function<void()> read;
        const char* message;
    } needed[] = {
        {"field runs into EOI", "\xA5\xFF\xD9",
         [] {
             receiveBits(8);
             receiveBits(1);
         },
         "データ中にマーカー(D9)が現れました。\n"},
        {"code runs into EOI", "\xFF\xD9", [] { decodeSymbol(dcTables[0]); },
         "データ中にマーカー(D9)が現れました。\n"},
        {"RST where none is expected", "\xC0\xFF\xD0", [] { receiveBits(16); },
         "データ中にマーカー(D0)が現れました。\n"},
    };
    for (const auto& c : needed) {
        SCOPED_TRACE(c.name);
        feed(c.bytes);
        outcome = run(c.read);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.console, sj(c.message));
    }
}

// Codes of the usual luminance DC table (T.81 Table K.3): 2 to 9 bits.
TEST_F(BitReaderTest, DecodesEveryCodeOfTheLuminanceDcTable) {
    loadHuffman(0x00, jpegtest::lumaDc());
    EXPECT_EQ(dcTables[0].minLength, 2);
    const char* codes[12] = {"00",   "010",   "011",    "100",     "101",      "110",
                             "1110", "11110", "111110", "1111110", "11111110", "111111110"};
    std::string bits;
    for (int i = 11; i >= 0; --i) bits += codes[i];
    for (int i = 0; i < 12; ++i) bits += codes[i];
    feed(entropy(bits));
    for (int i = 11; i >= 0; --i) EXPECT_EQ(decodeSymbol(dcTables[0]), i);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(decodeSymbol(dcTables[0]), i);
}

// 16-bit codes of the usual luminance AC table (T.81 Table K.5), numerically far above 1024.
TEST_F(BitReaderTest, FindsSixteenBitCodesThroughTheirLength) {
    loadHuffman(0x10, jpegtest::lumaAc());
    struct {
        const char* code;
        int symbol;
    } cases[] = {{"1010", 0x00},
                 {"1111111110000010", 0x09},
                 {"1111111111111110", 0xFA},
                 {"11111111001", 0xF0},
                 {"111111110101", 0x33}};
    for (const auto& c : cases) {
        // Alone, before a marker (the careful path), and in the middle of a long run of data.
        feed(entropy(c.code) + "\xFF\xD9");
        EXPECT_EQ(decodeSymbol(acTables[0]), c.symbol) << c.code;
        std::string bits = std::string("0101") + c.code + "0011";
        feed(entropy(bits + bits + bits));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(receiveBits(4), 5);
            EXPECT_EQ(decodeSymbol(acTables[0]), c.symbol) << c.code;
            EXPECT_EQ(receiveBits(4), 3);
        }
    }
}

// Every 16-bit string against a plain reading of T.81's decoding procedure:
// the symbol, and how many bits the code took.
TEST_F(BitReaderTest, LookupAgreesWithCodeByCodeDecodingForEveryBitString) {
    jpegtest::HuffmanDefinition incomplete{{0, 1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 1},
                                           "\x05\x06\x07\x08\x09\x0A\x0B\x0C"};
    struct {
        const char* name;
        jpegtest::HuffmanDefinition definition;
    } tables[] = {{"luminance DC", jpegtest::lumaDc()},
                  {"luminance AC", jpegtest::lumaAc()},
                  {"chrominance AC", jpegtest::chromaAc()},
                  {"incomplete", incomplete}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        loadHuffman(0x11, t.definition);
        // The reference: codes in order of length, each length starting at twice the end of the last.
        struct Code {
            unsigned value;
            int length;
            int symbol;
        };
        std::vector<Code> codes;
        unsigned code = 0;
        std::size_t k = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < t.definition.counts[length - 1]; ++i)
                codes.push_back({code++, length, static_cast<uint8_t>(t.definition.symbols[k++])});
            code <<= 1;
        }
        int checked = 0;
        for (unsigned pattern = 0; pattern < 65536; ++pattern) {
            const Code* match = nullptr;
            for (const auto& c : codes)
                if ((pattern >> (16 - c.length)) == c.value) {
                    match = &c;
                    break;
                }
            if (!match) continue;
            // The code's 16 bits, then a byte that shows where reading went on.
            feed(entropy(bitsOf(pattern, 16) + "01011010"));
            ASSERT_EQ(decodeSymbol(acTables[1]), match->symbol) << std::hex << pattern;
            int rest = 16 - match->length;
            ASSERT_EQ(receiveBits(rest), pattern & ((1u << rest) - 1)) << std::hex << pattern;
            ASSERT_EQ(receiveBits(8), 0x5A) << std::hex << pattern;
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(BitReaderTest, StringMatchingNoCodeEndsTheProgram) {
    loadHuffman(0x00, jpegtest::lumaDc());
    // Sixteen ones match no code of the table; near a marker the bits run out first.
    struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"all sixteen bits at hand", std::string("\xFF\x00\xFF\x00\x12", 5), "ハフマン符号が異常です。\n"},
        {"in a long run of data", std::string("\xFF\x00\xFF\x00\x12\x34\x56\x78\x9A\xBC", 10),
         "ハフマン符号が異常です。\n"},
        {"bits run into a marker", std::string("\xFF\x00\xFF\xD9", 4),
         "データ中にマーカー(D9)が現れました。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.bytes);
        auto outcome = run([] { decodeSymbol(dcTables[0]); });
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.console, sj(c.message));
    }
    // A table without codes (stored from the middle of a segment) matches nothing.
    HuffmanTable& empty = dcTables[1];
    empty = {};
    empty.isDefined = -1;
    empty.minLength = 16;
    empty.minLengthIndex = 15;
    buildHuffmanLookahead(empty);
    feed(std::string("\x12\x34\x56", 3));
    auto outcome = run([] { decodeSymbol(dcTables[1]); });
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(outcome.console, sj("ハフマン符号が異常です。\n"));
}

// The reader across the end of a 16384-byte block: stuffing split over two
// blocks, a code split over two blocks, and the input left on the marker.
TEST_F(BitReaderTest, CrossesInputBlocksAndLeavesTheMarkerToTheWalk) {
    loadHuffman(0x10, jpegtest::lumaAc());
    jpegtest::ScratchDirectory directory;
    std::string bytes(16383, '\x55');
    bytes += std::string("\xFF", 1);  // last byte of the first block; its stuffed zero opens the next
    bytes += std::string("\x00", 1);
    bytes += std::string(16382, '\x33');
    // A 16-bit code over the second block's end: "1111111110000010" (symbol 0x09).
    bytes += "\xFF";
    bytes += std::string("\x00\x82", 2);
    bytes += "\x7F\xFF\xD9";
    jpegtest::writeFile("blocks.bin", bytes);
    inputBuffer.fileHandle = dosOpenRead("blocks.bin");
    ASSERT_GE(inputBuffer.fileHandle, 0);
    inputBuffer.bytesLeft = 0;
    auto outcome = run([] {
        for (int i = 0; i < 16383; ++i) ASSERT_EQ(receiveBits(8), 0x55);
        EXPECT_EQ(receiveBits(4), 0xF);
        EXPECT_EQ(receiveBits(8), 0xF3);
        EXPECT_EQ(receiveBits(4), 0x3);
        for (int i = 0; i < 16381; ++i) ASSERT_EQ(receiveBits(8), 0x33);
        EXPECT_EQ(decodeSymbol(acTables[0]), 0x09);
        EXPECT_EQ(receiveBits(1), 0);
        giveBackUnreadBytes();
        EXPECT_EQ(fetchByte(), 0xFF);
        EXPECT_EQ(fetchByte(), 0xD9);
    });
    EXPECT_FALSE(outcome.ended) << outcome.console;
    dosClose(inputBuffer.fileHandle);
}

// Restart markers with a grey frame and a colour one: each MCU codes a DC difference of +1 and an
// end of block, so a block's samples show its predictor (twice the predictor with Q[0] = 16).
class RestartTest : public DecodeTest {
   protected:
    void SetUp() override {
        loadHuffman(0x00, jpegtest::lumaDc());
        loadHuffman(0x10, jpegtest::lumaAc());
    }
    static std::string mcuBits(int components) {
        std::string bits;
        for (int i = 0; i < components; ++i)
            bits +=
                "0101"
                "1010";  // +1, end of block
        return bits;
    }
};

TEST_F(RestartTest, MarkersComeBeforeEveryIntervalAndResetThePredictors) {
    struct {
        const char* name;
        int components;
        std::string beforeMarker[2];
        int markers[2];
        const char* console;
    } cases[] = {
        {"grey", 1, {"", ""}, {0xD0, 0xD1}, ""},
        {"colour", 3, {"", ""}, {0xD0, 0xD1}, ""},
        {"fill bytes", 1, {"\xFF\xFF", "\xFF"}, {0xD0, 0xD1}, ""},
        {"extra bytes", 1, {"\x12\x34", std::string("\x00", 1)}, {0xD0, 0xD1}, ""},
        {"numbers out of sequence", 1, {"", ""}, {0xD5, 0xD2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        for (int interval = 0; interval < 3; ++interval) {
            data += entropy(mcuBits(c.components) + mcuBits(c.components) + mcuBits(c.components) +
                            mcuBits(c.components));
            if (interval < 2)
                data += c.beforeMarker[interval] + "\xFF" + static_cast<char>(c.markers[interval]);
        }
        data += "\xFF\xD9";
        std::vector<std::pair<int, int>> factors(c.components, {1, 1});
        setUpFrame(factors);
        restartInterval = 4;
        restartCountdown = 5;
        feed(data);
        auto outcome = run([&] {
            for (int mcu = 1; mcu <= 12; ++mcu) {
                decodeMcu();
                int expected = (mcu - 1) % 4 + 1;
                for (int i = 0; i < c.components; ++i) {
                    EXPECT_EQ(frameHeader.components[i].dcPredictor, expected) << "MCU " << mcu;
                    EXPECT_EQ(mcuBlocks[i][0][0][63], 2 * expected) << "MCU " << mcu;
                }
            }
            giveBackUnreadBytes();
            EXPECT_EQ(fetchByte(), 0xFF);
            EXPECT_EQ(fetchByte(), 0xD9);
        });
        EXPECT_FALSE(outcome.ended) << outcome.console;
        EXPECT_EQ(outcome.console, c.console);
    }
}

TEST_F(RestartTest, InfoLevelFiveMarksEachRestartOnOneLine) {
    setUpFrame({{1, 1}});
    viewerSettings.infoLevel = 5;
    restartInterval = 1;
    restartCountdown = 2;
    std::string data;
    for (int marker : {0xD3, 0xD4, 0xD7}) data += entropy(mcuBits(1)) + "\xFF" + static_cast<char>(marker);
    data += entropy(mcuBits(1));
    feed(data);
    auto outcome = run([] {
        for (int mcu = 0; mcu < 4; ++mcu) decodeMcu();
    });
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.console, "RST3: RST4: RST7: ");
}

TEST_F(RestartTest, WrongMarkersAtARestartEndTheProgram) {
    struct {
        const char* name;
        std::string between;
        uint16_t interval;
        int mcus;
        const char* message;
    } cases[] = {
        {"EOI where a restart is due", "\xFF\xD9", 1, 2, "データ中に予期しないマーカー(D9)が現れました。\n"},
        {"stuffed pair before the marker", std::string("\x12\xFF\x00\xFF\xD0", 5), 1, 2,
         "データ中に予期しないマーカー(0)が現れました。\n"},
        {"restart markers without DRI", "\xFF\xD0", 0, 2, "データ中にマーカー(D0)が現れました。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpFrame({{1, 1}});
        restartInterval = c.interval;
        restartCountdown = static_cast<int16_t>(c.interval + 1);
        feed(entropy(mcuBits(1)) + c.between + entropy(mcuBits(1)));
        auto outcome = run([&] {
            for (int mcu = 0; mcu < c.mcus; ++mcu) decodeMcu();
        });
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.console, sj(c.message));
    }
}

}  // namespace
