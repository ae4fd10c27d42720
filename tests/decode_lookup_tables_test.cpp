// The lookup tables built with each Huffman table hold, entry for entry, what
// the canonical decoder answers for every prefix: checked against a builder
// that asks it once per prefix, on standard, optimised, random and malformed
// tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "program/decode/bit_reader.h"
#include "program/decode/bit_window.h"
#include "program/jpeg/tables.h"
#include "tests/support/jpeg_builder.h"

namespace {

using namespace bitwindow;

// The builder as it was: one canonical search per prefix and width.
namespace reference {

// Finds the symbol of a code that already passed the limit for length index l, which is the code
// length minus one. Codes below 1024 come from the direct table; longer ones are placed by their
// offset from the first code of that length. The subtraction is unsigned, so an offset that lands
// outside the 256 symbols, even by wrapping, gives -1.
int symbolOf(const HuffmanTable& table, int l, unsigned code) {
    if (code < 1024) return table.symbolByCode[code] & 0xFF;
    unsigned index = table.firstSymbol[l] + code - table.firstCode[l];
    if (index >= 256) return -1;
    return table.symbols[index] & 0xFF;
}

// Packs a code without its value bits: the code length in the low 6 bits, the run from bit 8 and
// the size from bit 16. A zero result means the slower path must handle the prefix.
uint32_t entryFor(int length, int symbol, bool isAc) {
    // An AC symbol holds run and size in its two nibbles, while a DC symbol is the size itself.
    // Symbol 200 is therefore run 12, size 8 as AC, but an impossible size as DC, which the next
    // check turns into an empty entry.
    int size = isAc ? symbol & 15 : symbol;
    int run = isAc ? symbol >> 4 : 0;
    if (size > 16) return 0;
    // Size 0 with a run below 15 ends the block, so the entry is the bare length without
    // valueBitsFollow. Run 15 with size 0 (symbol 0xF0) is a stretch of 16 zeros and goes on like
    // a coefficient.
    if (isAc && size == 0 && run != 15) return static_cast<uint32_t>(length);
    return static_cast<uint32_t>(size) << 16 | static_cast<uint32_t>(run) << 8 | valueBitsFollow |
           static_cast<uint32_t>(length);
}

// A code found at the start of a prefix, with its length in bits. Length 0 means that no code with
// a symbol was found; the symbol is then 0 as well.
struct ShortCode {
    int length;
    int symbol;
};

// Tries the lengths upwards from the table's shortest and takes the first whose leading bits are
// below that length's limit, which is the canonical decoding rule. Codes longer than the given
// width are not found.
ShortCode shortCode(const HuffmanTable& table, unsigned prefix, int bits) {
    // The mask keeps the start inside the 16 length entries even when the stored index is random.
    for (int l = table.minLengthIndex & 15; l < bits; ++l) {
        unsigned code = prefix >> (bits - 1 - l);
        if (code < table.codeLimit[l]) {
            int symbol = symbolOf(table, l, code);
            // A code without a symbol ends the search as "no code"; longer lengths are not tried
            // after it.
            return symbol < 0 ? ShortCode{0, 0} : ShortCode{l + 1, symbol};
        }
    }
    return {0, 0};
}

// Fills one entry per prefix in one of three forms: all zero when there is no usable code, code
// and value together when both fit in fastBits, or the code alone with the size in the value field
// and valueFollows set in the run.
void buildFastCodes(const HuffmanTable& table, FastCode* fast, bool isAc) {
    for (unsigned prefix = 0; prefix < (1u << fastBits); ++prefix) {
        FastCode entry{0, 0, 0};
        ShortCode c = shortCode(table, prefix, fastBits);
        int size = isAc ? c.symbol & 15 : c.symbol;
        int run = isAc ? c.symbol >> 4 : 0;
        if (c.length != 0 && size <= 16) {
            if (c.length + size <= fastBits) {
                // Drops the bits after the value and masks off the code before it. With a 3-bit
                // code and size 2, the shift is fastBits - 5 and two bits are kept.
                unsigned bits = (prefix >> (fastBits - c.length - size)) & bitMasks[size];
                entry.length = static_cast<uint8_t>(c.length + size);
                entry.value = size ? extend(static_cast<uint16_t>(bits), size) : 0;
                // An end of block has size 0, so it always fits and takes this branch; the marker
                // replaces its run.
                entry.run = isAc && size == 0 && run != 15 ? endOfBlock : static_cast<uint8_t>(run);
            } else {
                entry.length = static_cast<uint8_t>(c.length);
                entry.value = static_cast<int16_t>(size);
                entry.run = static_cast<uint8_t>(valueFollows | run);
            }
        }
        fast[prefix] = entry;
    }
}

// Decodes one symbol from the given number of bits and, when its value bits fit too, replaces the
// size with the finished value. For 8 bits 10110110, a 3-bit code with symbol 0x12 leaves value
// bits 10, so the entry holds value 2, run 1 and length 5.
uint32_t singleEntry(const HuffmanTable& table, unsigned prefix, int bits, bool isAc) {
    ShortCode c = shortCode(table, prefix, bits);
    uint32_t e = c.length ? entryFor(c.length, c.symbol, isAc) : 0;
    unsigned length = e & 63, size = e >> 16;
    if ((e & valueBitsFollow) && length + size <= static_cast<unsigned>(bits)) {
        unsigned value = (prefix >> (bits - length - size)) & bitMasks[size];
        auto extended = static_cast<uint16_t>(extend(static_cast<uint16_t>(value), static_cast<int>(size)));
        e = static_cast<uint32_t>(extended) << 16 | (e & 0xFF00) | resolved | (length + size);
    }
    return e;
}

// Extends a resolved first coefficient with whatever follows it in the same prefix. An end of
// block is not resolved, so nothing is paired after it: the next bits belong to another block.
void buildAcEntries(const HuffmanTable& table, uint64_t* look) {
    for (unsigned prefix = 0; prefix < (1u << lookBits); ++prefix) {
        uint32_t first = singleEntry(table, prefix, lookBits, true);
        uint64_t e = first;
        if (first & resolved) {
            unsigned bits = first & 63;
            auto value = static_cast<uint64_t>(first >> 16);
            // Bits 32 and up keep the first coefficient's own length, and the top 16 bits repeat
            // its value. With the gap field still 0, a lone coefficient's second half describes
            // that same coefficient again.
            e |= uint64_t{bits} << 32 | value << 48;
            int rest = lookBits - static_cast<int>(bits);
            // The second symbol sees only the bits the first left over, so it is resolved only if
            // it fits entirely in them.
            uint32_t second = rest > 0 ? singleEntry(table, prefix & bitMasks[rest], rest, true) : 0;
            if (second & resolved) {
                // The distance from the first coefficient to the second is the zeros between them
                // plus one: run 2 gives gap 3.
                uint64_t gap = ((second >> 8) & 0xFF) + 1;
                // The mask clears the repeated value and the low 6 length bits before the second
                // value and the combined length go in. Lengths of 5 and 4 bits give 9, while bits
                // 32 and up still say 5.
                e = (e & 0x0000FFFFFFFFFFC0u) | (bits + (second & 63)) | uint64_t{second >> 16} << 48 |
                    gap << 40;
            } else if (second != 0 && !(second & valueBitsFollow)) {
                // The second symbol is an end of block: the length covers both, and
                // pairEndsDistance takes the place of the gap. A second symbol whose value does
                // not fit leaves the entry a single one.
                e = (e & ~uint64_t{63}) | (bits + (second & 63)) | pairEnds | pairEndsDistance << 40;
            }
        }
        look[prefix] = e;
    }
}

// What passing over one AC symbol costs: the bits of code and value, and the coefficient positions
// moved. Zero bits means no code was found.
struct Skip {
    unsigned bits;
    unsigned advance;
    bool ends;
};

// The value itself is not needed, so bits may exceed the width of the prefix. A 4-bit code with
// symbol 0x23 takes 7 bits and advances 3 positions.
Skip skipOf(const HuffmanTable& table, unsigned prefix, int bits) {
    ShortCode c = shortCode(table, prefix, bits);
    if (c.length == 0) return {0, 0, false};
    unsigned size = c.symbol & 15, run = c.symbol >> 4;
    if (size == 0 && run != 15) return {static_cast<unsigned>(c.length), 0, true};
    return {c.length + size, run + 1, false};
}

// Packs the first symbol's advance and bits into the upper half, and the totals for one or two
// symbols into the lower half, so a reader can take either step.
void buildSkipEntries(const HuffmanTable& table, uint32_t* skip) {
    for (unsigned prefix = 0; prefix < (1u << skipBits); ++prefix) {
        Skip first = skipOf(table, prefix, skipBits);
        if (first.bits == 0) {
            skip[prefix] = 0;
            continue;
        }
        Skip both = first;
        int rest = skipBits - static_cast<int>(first.bits);
        if (!first.ends && rest > 0) {
            Skip second = skipOf(table, prefix & bitMasks[rest], rest);
            // The second symbol counts only when its value bits also lie inside the prefix; the
            // first has no such condition. After an end of block no second one is sought.
            if (second.bits != 0 && second.bits <= static_cast<unsigned>(rest))
                both = {first.bits + second.bits, first.advance + second.advance, second.ends};
        }
        skip[prefix] = first.advance << 24 | first.bits << 16 | both.advance << 8 |
                       (both.ends ? skipEnds : 0) | resolved | both.bits;
    }
}

}  // namespace reference

// The table the DHT parser stores for these counts and symbols.
HuffmanTable expand(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    HuffmanTable table;
    std::memset(&table, 0, sizeof table);
    uint16_t code = 0, counted = 0;
    for (int length = 0; length < 16; ++length) {
        uint16_t count = counts[length];
        table.firstSymbol[length] = counted;
        table.firstCode[length] = code;
        for (uint16_t k = 0; k < count; ++k) {
            auto value = static_cast<uint16_t>(code + k);
            // Codes beyond the supplied symbols keep the 0 from the memset, and codes of 1024 or
            // more are reached through firstSymbol and firstCode instead.
            if (value < 1024 && counted + k < symbols.size())
                table.symbolByCode[value] = symbols[counted + k];
        }
        code = static_cast<uint16_t>(code + count);
        // The limit is one past the last code. A length without codes gets twice the previous
        // limit, which admits no prefix that a shorter length had not already matched.
        table.codeLimit[length] = code;
        counted = static_cast<uint16_t>(counted + count);
        code = static_cast<uint16_t>(code * 2);
    }
    uint16_t minLength = 16;
    for (int length = 0; length < 16; ++length)
        if (table.firstSymbol[length] > 0) {
            // The first length index with symbols counted before it equals the shortest code
            // length in bits, as indices start at 0. If none is found, 16 stands, which also
            // covers a table without codes.
            minLength = static_cast<uint16_t>(length);
            break;
        }
    table.minLength = minLength;
    table.minLengthIndex = static_cast<uint16_t>(minLength - 1);
    for (std::size_t k = 0; k < symbols.size() && k < 256; ++k) table.symbols[k] = symbols[k];
    table.isDefined = -1;
    return table;
}

// Takes a table definition whose first byte is skipped, followed by 16 counts and then the
// symbols, so it needs at least 17 bytes.
HuffmanTable expand(const std::vector<uint8_t>& dht) {
    return expand(dht.data() + 1, std::vector<uint8_t>(dht.begin() + 17, dht.end()));
}

HuffmanTable expand(const jpegtest::HuffmanDefinition& definition) {
    return expand(definition.counts.data(),
                  std::vector<uint8_t>(definition.symbols.begin(), definition.symbols.end()));
}

// Builds the table as DC table n and as AC table n and compares every entry of
// every lookup with the reference builder; the first difference fails.
void expectSameLookups(const HuffmanTable& table, int n, const std::string& name) {
    SCOPED_TRACE(name);
    static FastCode fast[1 << fastBits];
    static uint32_t dc[1 << lookBits];
    static uint64_t ac[1 << lookBits];
    static uint32_t skip[1 << skipBits];
    for (bool isAc : {false, true}) {
        HuffmanTable& built = isAc ? acTables[n] : dcTables[n];
        built = table;
        // The fill pattern exposes entries the builder leaves unwritten, which could otherwise
        // pass as zeros.
        std::memset(built.lookahead, 0xA5, sizeof built.lookahead);
        buildHuffmanLookahead(built);
        for (unsigned prefix = 0; prefix < 512; ++prefix) {
            // The expected values are computed from the input table, not from the built copy, so a
            // change the builder made to its own fields could not hide a difference.
            reference::ShortCode c = reference::shortCode(table, prefix, 9);
            // The code length sits in the high byte and the symbol in the low one: a 4-bit code
            // for 0x11 gives 0x0411.
            auto expected = static_cast<uint16_t>(c.length ? (c.length << 8 | c.symbol) : 0);
            ASSERT_EQ(built.lookahead[prefix], expected) << "lookahead " << prefix;
        }
        reference::buildFastCodes(table, fast, isAc);
        const FastCode* got = isAc ? fastAc[n] : fastDc[n];
        for (unsigned prefix = 0; prefix < (1u << fastBits); ++prefix) {
            ASSERT_EQ(got[prefix].value, fast[prefix].value) << "fast value " << prefix << " ac " << isAc;
            ASSERT_EQ(got[prefix].length, fast[prefix].length) << "fast length " << prefix << " ac " << isAc;
            ASSERT_EQ(got[prefix].run, fast[prefix].run) << "fast run " << prefix << " ac " << isAc;
        }
        if (isAc) {
            reference::buildAcEntries(table, ac);
            for (unsigned prefix = 0; prefix < (1u << lookBits); ++prefix)
                ASSERT_EQ(lookAc[n][prefix], ac[prefix]) << "lookAc " << prefix;
            reference::buildSkipEntries(table, skip);
            for (unsigned prefix = 0; prefix < (1u << skipBits); ++prefix)
                ASSERT_EQ(lookSkip[n][prefix], skip[prefix]) << "lookSkip " << prefix;
        } else {
            for (unsigned prefix = 0; prefix < (1u << lookBits); ++prefix)
                dc[prefix] = reference::singleEntry(table, prefix, lookBits, false);
            for (unsigned prefix = 0; prefix < (1u << lookBits); ++prefix)
                ASSERT_EQ(lookDc[n][prefix], dc[prefix]) << "lookDc " << prefix;
        }
    }
}

TEST(LookupTables, StandardAndOptimisedTablesMatchThePerPrefixBuilder) {
    expectSameLookups(expand(jpegtest::lumaDc()), 0, "standard luma DC");
    expectSameLookups(expand(jpegtest::lumaAc()), 0, "standard luma AC");
    expectSameLookups(expand(jpegtest::chromaDc()), 1, "standard chroma DC");
    expectSameLookups(expand(jpegtest::chromaAc()), 1, "standard chroma AC");
    // Optimised tables of a re-encoded photograph: long codes up to 16 bits.
    const std::vector<uint8_t> optimised[] = {
        {0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
        {0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
         0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
         0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33,
         0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34,
         0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55,
         0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76,
         0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96,
         0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5,
         0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4,
         0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1,
         0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA},
        {0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
        {0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
         0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
         0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
         0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29,
         0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54,
         0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
         0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94,
         0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3,
         0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2,
         0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
         0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA},
    };
    // The slot follows the index, not the definition's first byte; each table is tried as both DC
    // and AC in any case.
    for (int k = 0; k < 4; ++k)
        expectSameLookups(expand(optimised[k]), k & 1, "optimised " + std::to_string(k));
}

TEST(LookupTables, EdgeTablesMatchThePerPrefixBuilder) {
    struct Case {
        const char* name;
        // Must have 16 entries, since expand reads that many through a bare pointer.
        std::vector<uint8_t> counts;
        std::vector<uint8_t> symbols;
    };
    std::vector<uint8_t> many(256);
    // The factor 37 is odd, so the 256 products modulo 256 are all different and each byte value
    // appears exactly once as a symbol.
    for (int k = 0; k < 256; ++k) many[k] = static_cast<uint8_t>(k * 37 + 11);
    // The over-full case with 200 codes per length reaches 13 bits with first code 1200 and symbol
    // index 400, so symbolOf returns -1 there. In the case with one code per length, the 11-bit
    // code is 2046, the first to leave the direct table.
    const Case cases[] = {
        {"no codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"one 1-bit code", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00}},
        {"one 16-bit code", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x11}},
        {"16-bit codes only", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, many},
        {"over-full first length", {3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
        {"over-full points past the symbols",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200},
         many},
        {"codes of one length at the lookup edge", {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0}, many},
        {"sizes above 16",
         {0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {17, 200, 0xF0, 0x0F, 0x10, 0xFF, 0, 0x3A}},
        {"one code per length",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xF0, 0x21, 0x31, 0x41}},
    };
    for (const Case& c : cases) expectSameLookups(expand(c.counts.data(), c.symbols), 0, c.name);
}

TEST(LookupTables, RandomAndMalformedTablesMatchThePerPrefixBuilder) {
    // A fixed seed gives the same tables in each run, so the trial number in a failure message is
    // enough to find the table again.
    std::mt19937 random(20261220);
    for (int trial = 0; trial < 3000; ++trial) {
        uint8_t counts[16] = {};
        std::vector<uint8_t> symbols;
        int shape = trial % 4;
        int total = 0;
        for (int l = 0; l < 16; ++l) {
            // Shape 0 allows at most the number of codes a length can have, shape 1 up to 256 at
            // any length, which soon over-fills the code space, and shapes 2 and 3 give sparse
            // tables with many empty lengths.
            int limit = shape == 0 ? (1 << (l + 1)) : shape == 1 ? 256 : 20;
            if (limit > 256) limit = 256;
            int count = static_cast<int>(random() % static_cast<unsigned>(limit + 1));
            if (shape >= 2 && random() % 3 == 0) count = 0;
            if (shape == 0 && total + count > 256) count = 256 - total;
            // A count of 256 would wrap to 0 in a byte, so it is stored as 255, and the total adds
            // the stored count.
            counts[l] = static_cast<uint8_t>(count > 255 ? 255 : count);
            total += counts[l];
        }
        // Fewer symbols than codes at times, so codes point past them.
        int symbolCount = total > 256 || random() % 4 == 0 ? static_cast<int>(random() % 257) : total;
        for (int k = 0; k < symbolCount; ++k) symbols.push_back(static_cast<uint8_t>(random()));
        HuffmanTable table = expand(counts, symbols);
        if (trial % 7 == 0) {
            // Fields no parser would store: the builders must still agree.
            for (auto& v : table.codeLimit) v = static_cast<uint16_t>(random());
            // A first code above the code being looked up makes the subtraction in symbolOf wrap,
            // which the sequential codes from expand do not normally do.
            for (auto& v : table.firstCode) v = static_cast<uint16_t>(random() % 4096);
            table.minLengthIndex = static_cast<uint16_t>(random());
        }
        expectSameLookups(table, trial & 1, "random " + std::to_string(trial));
        // A failed ASSERT returns only from the helper, so without this check the remaining trials
        // would still run.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
