// The MCU decoders' speculative reading against their careful (byte-wise)
// forms on the same streams: codes longer than the lookup, markers and block
// ends at every offset of the refill, restart markers, stuffed bytes, and
// where the input stands afterwards. Each case must come out exactly as the
// careful reader has it: coefficients, predictors, position, and any error.
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "program/decode/bit_window.h"
#include "program/decode/blocks.h"
#include "program/decode/idct.h"
#include "tests/decode_support.h"

using decodetest::DecodeTest;
using decodetest::Outcome;

namespace {

using CodeBook = std::map<int, jpegtest::HuffmanCode>;
using jpegtest::bitsOf;
const auto codesOf = jpegtest::huffmanCodes;

// Tables whose codes are all longer than the lookup's prefix.
const jpegtest::HuffmanDefinition& longDc() {
    static const jpegtest::HuffmanDefinition definition{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 0, 0},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 12)};
    return definition;
}
const jpegtest::HuffmanDefinition& longAc() {
    static const jpegtest::HuffmanDefinition definition{
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 4, 0, 2},
        std::string("\x00\x01\x02\x11\xF0\x21\x03\x31\x04\x12\x41\x05\x51\x22\x61\x13\x0A\x7F\xD1\x0F\x3A\xF5"
                    "\xA2\x64",
                    24)};
    return definition;
}

enum class Tables { usual, long_ };

struct Layout {
    const char* name;
    std::vector<std::pair<int, int>> factors;  // of the frame's components
    Tables tables;
    uint16_t restartInterval;
    // The frame component each scan entry names; none given, the frame's order.
    std::vector<int> names = {};

    int named(std::size_t entry) const { return names.empty() ? static_cast<int>(entry) : names[entry]; }
};

const Layout layouts[] = {
    {"grey", {{1, 1}}, Tables::usual, 0},
    {"4:2:0", {{2, 2}, {1, 1}, {1, 1}}, Tables::usual, 0},
    {"4:2:2, long codes", {{2, 1}, {1, 1}, {1, 1}}, Tables::long_, 0},
    {"4:4:4, restart every MCU", {{1, 1}, {1, 1}, {1, 1}}, Tables::usual, 1},
    {"grey, long codes, restart every 3", {{1, 1}}, Tables::long_, 3},
    // Scans naming one component twice or three times: every entry adds to the
    // predictor of the component it names.
    {"4:2:0, components 1 3 3", {{2, 2}, {1, 1}, {1, 1}}, Tables::usual, 0, {0, 2, 2}},
    {"4:2:0, components 1 2 1", {{2, 2}, {1, 1}, {1, 1}}, Tables::usual, 0, {0, 1, 0}},
    {"4:4:4, components 3 2 3, restart every 2", {{1, 1}, {1, 1}, {1, 1}}, Tables::usual, 2, {2, 1, 2}},
    {"4:2:2, long codes, components 1 1 1", {{2, 1}, {1, 1}, {1, 1}}, Tables::long_, 0, {0, 0, 0}},
    {"1x2 2x1 1x1, components 2 1 2", {{1, 2}, {2, 1}, {1, 1}}, Tables::usual, 0, {1, 0, 1}},
};

using Decoder = void (*)();
struct DecoderPair {
    const char* name;
    Decoder fast;
    Decoder careful;
};
const DecoderPair decoders[] = {
    {"full", decodeMcu, decodeMcuCarefully},
    {"luminance", decodeMcuLuminance, decodeMcuLuminanceCarefully},
    {"DC only", decodeMcuDc, decodeMcuDcCarefully},
};

// What a run leaves: every MCU's blocks and predictors, the position after
// the scan gives back what it holds, and how it ended.
struct Result {
    std::vector<std::vector<int16_t>> mcus;
    int consumed = 0;
    Outcome outcome;
};

class SpeculativeTest : public DecodeTest {
   protected:
    void loadTables(Tables t) {
        const bool usual = t == Tables::usual;
        loadHuffman(0x00, usual ? jpegtest::lumaDc() : longDc());
        loadHuffman(0x10, usual ? jpegtest::lumaAc() : longAc());
        loadHuffman(0x01, usual ? jpegtest::chromaDc() : longDc());
        loadHuffman(0x11, usual ? jpegtest::chromaAc() : longAc());
        dc_[0] = codesOf(usual ? jpegtest::lumaDc() : longDc());
        ac_[0] = codesOf(usual ? jpegtest::lumaAc() : longAc());
        dc_[1] = codesOf(usual ? jpegtest::chromaDc() : longDc());
        ac_[1] = codesOf(usual ? jpegtest::chromaAc() : longAc());
    }

    // One block's codes: a DC difference, then AC codes up to an end of block
    // or the last position, runs past it included; `terms` bounds their number.
    std::string blockBits(std::mt19937& random, int table, int terms) {
        const CodeBook& dc = dc_[table];
        const CodeBook& ac = ac_[table];
        std::vector<int> acSymbols;
        for (const auto& [symbol, code] : ac) acSymbols.push_back(symbol);
        int s = static_cast<int>(random() % 12);
        std::string bits = bitsOf(dc.at(s)) + decodetest::bitsOf(static_cast<unsigned>(random()), s);
        for (int k = 1, n = 0;; ++n) {
            int rs = n < terms ? acSymbols[random() % acSymbols.size()] : 0x00;
            bits += bitsOf(ac.at(rs));
            int size = rs & 15, run = rs >> 4;
            if (size == 0 && run != 15) break;
            // Now and then all ones, which make 0xFF bytes and their stuffing.
            unsigned value = random() % 4 == 0 ? 0xFFFFu : static_cast<unsigned>(random());
            bits += decodetest::bitsOf(value, size);
            if (size == 0) {
                if ((k += 16) >= 64) break;
            } else if ((k += run) > 63 || ++k == 64) {
                break;
            }
        }
        return bits;
    }

    // The entropy-coded bytes of `mcus` MCUs of the layout, with restart
    // markers where its interval calls for them.
    std::string stream(const Layout& layout, int mcus, unsigned seed, int terms = 40) {
        std::mt19937 random(seed);
        std::string bytes, bits;
        int marker = 0;
        for (int m = 0; m < mcus; ++m) {
            if (layout.restartInterval && m > 0 && m % layout.restartInterval == 0) {
                bytes += decodetest::entropy(bits) + "\xFF" + static_cast<char>(0xD0 + (marker++ & 7));
                bits.clear();
            }
            for (std::size_t i = 0; i < layout.factors.size(); ++i) {
                const auto [h, v] = layout.factors[static_cast<std::size_t>(layout.named(i))];
                int blocks = h * v;
                for (int b = 0; b < blocks; ++b)
                    bits += blockBits(random, i == 0 ? 0 : 1, static_cast<int>(random() % (terms + 1)));
            }
        }
        return bytes + decodetest::entropy(bits);
    }

    void setUp(const Layout& layout) {
        setUpFrame(layout.factors, 16 * 3);
        for (std::size_t i = 0; i < layout.factors.size(); ++i) {
            const int named = layout.named(i);
            scanHeader.components[i].componentId = static_cast<uint16_t>(named + 1);
            scanHeader.components[i].componentIndex = static_cast<int16_t>(named);
            if (i > 0) scanHeader.components[i].dcTable = scanHeader.components[i].acTable = 1;
        }
        restartInterval = layout.restartInterval;
        restartCountdown = static_cast<int16_t>(layout.restartInterval + 1);
        std::memset(mcuBlocks, 0x55, sizeof mcuBlocks);
    }

    // With `unseen`, the MCUs it marks are decoded as ones that show nowhere,
    // and only their predictors are kept: nothing reads their blocks.
    Result decodeAll(Decoder decoder, int mcus, const std::vector<bool>* unseen = nullptr) {
        Result r;
        r.outcome = run([&] {
            for (int m = 0; m < mcus; ++m) {
                const bool hidden = unseen && (*unseen)[static_cast<std::size_t>(m)];
                samplesUnseen = hidden;
                decoder();
                samplesUnseen = false;
                std::vector<int16_t> snapshot;
                if (!hidden) snapshot.assign(&mcuBlocks[0][0][0][0], &mcuBlocks[0][0][0][0] + 3 * 4 * 4 * 64);
                for (int i = 0; i < 3; ++i) snapshot.push_back(frameHeader.components[i].dcPredictor);
                r.mcus.push_back(std::move(snapshot));
            }
            giveBackUnreadBytes();
        });
        samplesUnseen = false;
        r.consumed = consumed();
        return r;
    }

    // The bytes as the current input block.
    Result decodeFed(const Layout& layout, Decoder decoder, const std::string& bytes, int mcus,
                     const std::vector<bool>* unseen = nullptr) {
        setUp(layout);
        // Behind the bytes, zeros that would decode as codes if they were read.
        std::memset(inputBuffer.data, 0, sizeof inputBuffer.data);
        feed(bytes);
        return decodeAll(decoder, mcus, unseen);
    }

    // The bytes from a file, behind `offset` bytes skipped first, so that the
    // blocks of the buffered reader end where the offset puts them.
    Result decodeFromFile(const Layout& layout, Decoder decoder, const std::string& bytes, int offset,
                          int mcus) {
        jpegtest::ScratchDirectory directory;
        jpegtest::writeFile("scan.bin", std::string(static_cast<std::size_t>(offset), '\x5A') + bytes);
        setUp(layout);
        inputBuffer.fileHandle = dosOpenRead("scan.bin");
        EXPECT_GE(inputBuffer.fileHandle, 0);
        inputBuffer.bytesLeft = 0;
        bitReader.bitBuffer = 0;
        bitReader.bitCount = 0;
        if (offset > 0) skipBytes(static_cast<uint16_t>(offset));
        Result r = decodeAll(decoder, mcus);
        // The position, from the start of the scan's bytes: what is left unread.
        int rest = inputBuffer.bytesLeft > 0 ? inputBuffer.bytesLeft : 0;
        uint8_t scratch[4096];
        for (int16_t n; (n = dosRead(inputBuffer.fileHandle, scratch, sizeof scratch)) > 0;) rest += n;
        r.consumed = static_cast<int>(bytes.size()) - rest;
        dosClose(inputBuffer.fileHandle);
        inputBuffer.fileHandle = -1;
        return r;
    }

    static void expectSame(const Result& fast, const Result& careful) {
        EXPECT_EQ(fast.outcome.ended, careful.outcome.ended);
        EXPECT_EQ(fast.outcome.exitCode, careful.outcome.exitCode);
        EXPECT_EQ(fast.outcome.console, careful.outcome.console);
        EXPECT_EQ(fast.consumed, careful.consumed);
        ASSERT_EQ(fast.mcus.size(), careful.mcus.size());
        for (std::size_t m = 0; m < fast.mcus.size(); ++m)
            ASSERT_EQ(fast.mcus[m], careful.mcus[m]) << "MCU " << m;
    }

    CodeBook dc_[2], ac_[2];
};

// Whole streams in one block, ending in a marker, with a byte after it: the
// marker stops every refill, and the input must stand on it afterwards.
TEST_F(SpeculativeTest, WholeStreamsDecodeAsTheCarefulReader) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        loadTables(layout.tables);
        const int mcus = 60;
        std::string bytes = stream(layout, mcus, 7) + std::string("\xFF\xD9\x00", 3);
        for (const DecoderPair& d : decoders) {
            SCOPED_TRACE(d.name);
            Result careful = decodeFed(layout, d.careful, bytes, mcus);
            ASSERT_FALSE(careful.outcome.ended) << careful.outcome.console;
            EXPECT_EQ(careful.consumed, static_cast<int>(bytes.size()) - 3);
            expectSame(decodeFed(layout, d.fast, bytes, mcus), careful);
        }
    }
}

// The stream cut short at every byte near its end, a marker or the end of
// the input behind the cut: an error exactly where the careful reader needs
// the bits behind the cut, and the same position where it does not.
TEST_F(SpeculativeTest, MarkersAndTheEndOfTheInputAtEveryOffsetOfTheRefill) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        loadTables(layout.tables);
        const int mcus = 12;
        std::string whole = stream(layout, mcus, 11, 6);
        for (const char* tail : {"\xFF\xD9", ""}) {
            SCOPED_TRACE(*tail ? "marker" : "end of the input");
            int errors = 0;
            for (int cut = 1; cut <= 24 && cut < static_cast<int>(whole.size()); ++cut) {
                SCOPED_TRACE(cut);
                std::string bytes = whole.substr(0, whole.size() - static_cast<std::size_t>(cut)) + tail;
                for (const DecoderPair& d : decoders) {
                    SCOPED_TRACE(d.name);
                    Result careful = decodeFed(layout, d.careful, bytes, mcus);
                    if (careful.outcome.ended) ++errors;
                    expectSame(decodeFed(layout, d.fast, bytes, mcus), careful);
                }
            }
            // The cuts reach into bits the last MCUs need.
            EXPECT_GT(errors, 0);
        }
    }
}

// MCUs that show nowhere, alone and in runs, among shown ones: whatever way
// the attempt reads them, the predictors, the position and any error must be
// the full decoding's, and the shown MCUs after them come out the same; also
// with the stream cut short near its end, and with restart markers.
TEST_F(SpeculativeTest, UnseenMcusLeaveWhatTheFullDecodingLeaves) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        loadTables(layout.tables);
        const int mcus = 40;
        std::vector<bool> unseen(mcus);
        for (int m = 0; m < mcus; ++m)
            unseen[static_cast<std::size_t>(m)] = m % 7 == 2 || (m >= 10 && m < 16) || m >= 34;
        std::string whole = stream(layout, mcus, 17, 12);
        // The last MCUs are unseen ones, so the cuts reach into their bits.
        int errors = 0;
        for (int cut : {0, 1, 2, 3, 5, 8}) {
            SCOPED_TRACE(cut);
            std::string bytes = whole.substr(0, whole.size() - static_cast<std::size_t>(cut)) + "\xFF\xD9";
            for (const DecoderPair& d : decoders) {
                SCOPED_TRACE(d.name);
                Result careful = decodeFed(layout, d.careful, bytes, mcus, &unseen);
                if (cut == 0) {
                    ASSERT_FALSE(careful.outcome.ended) << careful.outcome.console;
                }
                if (careful.outcome.ended) ++errors;
                expectSame(decodeFed(layout, d.fast, bytes, mcus, &unseen), careful);
                // The shown MCUs as a run with none unseen has them.
                Result all = decodeFed(layout, d.careful, bytes, mcus);
                for (std::size_t m = 0; m < careful.mcus.size(); ++m) {
                    if (!unseen[m]) {
                        ASSERT_EQ(careful.mcus[m], all.mcus[m]) << "MCU " << m;
                    }
                }
            }
        }
        EXPECT_GT(errors, 0);
    }
}

// A stream read from a file: the buffered reader's block ends at many
// offsets inside MCUs, one of them right behind a 0xFF whose stuffed zero
// opens the next block.
TEST_F(SpeculativeTest, BlockEndsInsideMcusAndStuffedPairs) {
    const Layout& layout = layouts[1];
    loadTables(layout.tables);
    const int mcus = 700;
    std::string bytes = stream(layout, mcus, 5) + "\xFF\xD9";
    ASSERT_GT(bytes.size(), sizeof inputBuffer.data + 64);
    std::vector<int> offsets;
    for (int offset = 0; offset < 12; ++offset) offsets.push_back(offset);
    // The first 0xFF of the stream behind the 2000th byte, made the block's last byte.
    std::size_t ff = bytes.find('\xFF', 2000);
    ASSERT_NE(ff, std::string::npos);
    ASSERT_LT(ff, sizeof inputBuffer.data - 1);
    offsets.push_back(static_cast<int>(sizeof inputBuffer.data - 1 - ff));
    for (int offset : offsets) {
        SCOPED_TRACE(offset);
        for (const DecoderPair& d : decoders) {
            SCOPED_TRACE(d.name);
            Result careful = decodeFromFile(layout, d.careful, bytes, offset, mcus);
            ASSERT_FALSE(careful.outcome.ended) << careful.outcome.console;
            EXPECT_EQ(careful.consumed, static_cast<int>(bytes.size()) - 2);
            expectSame(decodeFromFile(layout, d.fast, bytes, offset, mcus), careful);
        }
    }
}

// Restart markers shifted through every offset of the refill: a few fill bits
// more before each marker move it along the bytes.
TEST_F(SpeculativeTest, RestartMarkersAtEveryOffset) {
    Layout layout{"grey, restart every 2", {{1, 1}}, Tables::usual, 2};
    loadTables(layout.tables);
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        const int mcus = 10;
        std::string bytes = stream(layout, mcus, seed, 3 + static_cast<int>(seed)) + "\xFF\xD9";
        for (const DecoderPair& d : decoders) {
            SCOPED_TRACE(d.name);
            Result careful = decodeFed(layout, d.careful, bytes, mcus);
            ASSERT_FALSE(careful.outcome.ended) << careful.outcome.console;
            expectSame(decodeFed(layout, d.fast, bytes, mcus), careful);
        }
    }
}

// Bits that match no code, and a DC size above 16, in the middle of a long
// stream: the speculative reader must hand them to the careful one, which
// ends the program with its message.
TEST_F(SpeculativeTest, BadCodesEndTheProgramAsTheCarefulReaderDoes) {
    const Layout& layout = layouts[0];
    // Sixteen ones are no code of either table: a zero entry of the lookup
    // with the usual tables, the canonical search with the long ones.
    for (Tables tables : {Tables::usual, Tables::long_}) {
        SCOPED_TRACE(tables == Tables::usual ? "usual tables" : "long codes");
        loadTables(tables);
        std::string bytes = stream(layout, 20, 3) + decodetest::entropy("11111111111111111111111111111111") +
                            stream(layout, 20, 4) + "\xFF\xD9";
        for (const DecoderPair& d : decoders) {
            SCOPED_TRACE(d.name);
            Result careful = decodeFed(layout, d.careful, bytes, 40);
            EXPECT_TRUE(careful.outcome.ended);
            EXPECT_EQ(careful.outcome.exitCode, 3);
            EXPECT_EQ(careful.outcome.console, jpegtest::sj("ハフマン符号が異常です。\n"));
            EXPECT_EQ(careful.mcus.size(), 20u);
            expectSame(decodeFed(layout, d.fast, bytes, 40), careful);
        }
    }
}

// Header words changed between two MCUs, from the 4:2:0 layout with luminance
// tables 0 and chroma tables 1.
struct Change {
    const char* name;
    void (*apply)();
    std::vector<std::pair<int, int>> factors;  // of the scan's entries afterwards
    std::vector<int> tables;                   // the DC and AC table number of each
};
const Change headerChanges[] = {
    {"quantisation table of a component",
     [] { frameHeader.components[1].quantTable = 1; },
     layouts[1].factors,
     {0, 1, 1}},
    {"tables of the first entry",
     [] { scanHeader.components[0].dcTable = scanHeader.components[0].acTable = 1; },
     layouts[1].factors,
     {1, 1, 1}},
    {"tables of the second entry",
     [] { scanHeader.components[1].dcTable = scanHeader.components[1].acTable = 0; },
     layouts[1].factors,
     {0, 0, 1}},
    {"sampling factors",
     [] { frameHeader.components[0].hSampling = 1; },
     {{1, 2}, {1, 1}, {1, 1}},
     {0, 1, 1}},
    {"components of the entries",
     [] {
         scanHeader.components[1].componentIndex = 2;
         scanHeader.components[2].componentIndex = 1;
     },
     layouts[1].factors,
     {0, 1, 1}},
    {"component count", [] { frameHeader.componentCount = 1; }, {{2, 2}}, {0}},
};

// The attempts keep what they need of the headers from one MCU to the next: a
// header word changed between two MCUs must take effect at the second, as it
// does for the careful reader. The bits after the change follow the new headers.
// In rows, the first three MCUs make the rows of one scan and the last two
// those of the next, the change coming between the two, and the MCU between
// them is decoded on its own; two of the MCUs are unseen ones.
TEST_F(SpeculativeTest, HeaderChangesBetweenMcusTakeEffectAtOnce) {
    const Layout& before = layouts[1];  // 4:2:0, luminance tables 0, chroma tables 1
    loadTables(before.tables);
    for (bool inRows : {false, true})
        for (const Change& change : headerChanges)
            for (unsigned seed : {7u, 11u, 13u}) {
                SCOPED_TRACE(inRows ? "in rows" : "MCU by MCU");
                SCOPED_TRACE(change.name);
                SCOPED_TRACE(seed);
                std::mt19937 random(seed);
                std::string bits;
                for (int m = 0; m < 6; ++m)
                    for (std::size_t i = 0; i < (m < 3 ? before.factors.size() : change.factors.size());
                         ++i) {
                        auto [h, v] = m < 3 ? before.factors[i] : change.factors[i];
                        int table = m < 3 ? (i == 0 ? 0 : 1) : change.tables[i];
                        for (int b = 0; b < h * v; ++b)
                            bits += blockBits(random, table, static_cast<int>(random() % 12));
                    }
                std::string bytes = decodetest::entropy(bits) + "\xFF\xD9";
                for (const DecoderPair& d : decoders) {
                    SCOPED_TRACE(d.name);
                    Result results[2];
                    for (int pass = 0; pass < 2; ++pass) {
                        Decoder decoder = pass == 0 ? d.careful : d.fast;
                        setUp(before);
                        quantTables[1].isDefined = -1;
                        for (int i = 0; i < 64; ++i)
                            quantTables[1].values[i] = static_cast<uint16_t>(16 * (i + 2));
                        std::memset(inputBuffer.data, 0, sizeof inputBuffer.data);
                        feed(bytes);
                        Result& r = results[pass];
                        r.outcome = run([&] {
                            for (int m = 0; m < 6; ++m) {
                                if (inRows && (m == 0 || m == 4)) startMcuRows();
                                if (m == 3) change.apply();
                                const bool hidden = inRows && (m == 1 || m == 4);
                                samplesUnseen = hidden;
                                decoder();
                                samplesUnseen = false;
                                if (inRows && (m == 2 || m == 5)) endMcuRows();
                                std::vector<int16_t> snapshot;
                                if (!hidden)
                                    snapshot.assign(&mcuBlocks[0][0][0][0],
                                                    &mcuBlocks[0][0][0][0] + 3 * 4 * 4 * 64);
                                for (int i = 0; i < 3; ++i)
                                    snapshot.push_back(frameHeader.components[i].dcPredictor);
                                r.mcus.push_back(std::move(snapshot));
                            }
                            giveBackUnreadBytes();
                        });
                        samplesUnseen = false;
                        endMcuRows();
                        r.consumed = consumed();
                    }
                    ASSERT_FALSE(results[0].outcome.ended) << results[0].outcome.console;
                    EXPECT_EQ(results[0].consumed, static_cast<int>(bytes.size()) - 2);
                    expectSame(results[1], results[0]);
                }
            }
}

// The largest MCU there is (three components of 4 x 4 blocks) with tables
// whose all-zero code is 16 bits long and has the largest value after it:
// the zeros behind a marker must never pass for real bits, however many
// the MCU takes.
TEST_F(SpeculativeTest, TheLargestMcuRunsIntoAMarker) {
    jpegtest::HuffmanDefinition dc{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                                   std::string("\x10\x00", 2)};
    jpegtest::HuffmanDefinition ac{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                                   std::string("\x0F\x00", 2)};
    loadHuffman(0x00, dc);
    loadHuffman(0x10, ac);
    Layout layout{"4x4 everywhere", {{4, 4}, {4, 4}, {4, 4}}, Tables::usual, 0};
    for (const std::string& bytes : {std::string("\xFF\xD9", 2), std::string("\x00\x00\x00\xFF\xD9", 5)}) {
        for (const DecoderPair& d : decoders) {
            SCOPED_TRACE(d.name);
            setUp(layout);
            for (int i = 0; i < 3; ++i)
                scanHeader.components[i] = {static_cast<uint16_t>(i + 1), 0, 0, static_cast<int16_t>(i)};
            feed(bytes);
            Result careful = decodeAll(d.careful, 1);
            EXPECT_TRUE(careful.outcome.ended);
            EXPECT_EQ(careful.outcome.console, jpegtest::sj("データ中にマーカー(D9)が現れました。\n"));
            setUp(layout);
            for (int i = 0; i < 3; ++i)
                scanHeader.components[i] = {static_cast<uint16_t>(i + 1), 0, 0, static_cast<int16_t>(i)};
            feed(bytes);
            expectSame(decodeAll(d.fast, 1), careful);
        }
    }
}

}  // namespace
