#include "program/decode/bit_reader.h"

#include <cstring>

#include "program/base/console.h"
#include "program/base/settings.h"
#include "program/decode/bit_window.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"

BitReader bitReader;

const uint16_t bitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
const uint16_t signThresholds[17] = {0,     0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080,
                                     0x100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000};
const int16_t negativeOffsets[17] = {0,    -1,    -3,    -7,    -15,   -31,    -63,    -127, -255,
                                     -511, -1023, -2047, -4095, -8191, -16383, -32767, 0};

namespace bitwindow {

FastCode fastDc[2][1 << fastBits];
FastCode fastAc[2][1 << fastBits];
uint32_t lookDc[2][1 << lookBits];
uint64_t lookAc[2][1 << lookBits];
uint32_t lookSkip[2][1 << skipBits];

namespace {

[[noreturn]] void failMarkerInData(uint8_t code) {
    failRestoringScreen(3, "データ中にマーカー(%X)が現れました。\n"_sj, code);
}

[[noreturn]] void failBadCode() { failRestoringScreen(3, "ハフマン符号が異常です。\n"_sj); }

// The symbol of a code of length l + 1 that the limits have accepted, or -1
// when a table that overfills its lengths points past its symbols.
int symbolOf(const HuffmanTable& table, int l, unsigned code) {
    if (code < 1024) return table.symbolByCode[code] & 0xFF;
    unsigned index = table.firstSymbol[l] + code - table.firstCode[l];
    if (index >= 256) return -1;
    return table.symbols[index] & 0xFF;
}

}  // namespace

void failDcSize(int size) { failRestoringScreen(3, "ＤＣ差分の大きさ(%d)が異常です。\n"_sj, size); }

void fillBytewise(Window& w) {
    const uint8_t* p = inputBuffer.readPointer;
    int left = inputBuffer.bytesLeft;
    while (w.count <= 56 && left > 0) {
        uint8_t b = *p;
        if (b == 0xFF) {
            if (left < 2 || p[1] != 0x00) break;
            p += 2;
            left -= 2;
        } else {
            ++p;
            --left;
        }
        w.buffer |= uint64_t{b} << (56 - w.count);
        w.count += 8;
    }
    inputBuffer.readPointer = p;
    inputBuffer.bytesLeft = static_cast<int16_t>(left);
}

void needBits(Window& w, int n) {
    if (w.count <= 56) fill(w);
    while (w.count < n) {
        uint8_t b = fetchByte();
        if (b == 0xFF) {
            uint8_t next = fetchByte();
            if (next != 0x00) failMarkerInData(next);
        }
        w.buffer |= uint64_t{b} << (56 - w.count);
        w.count += 8;
    }
}

int decodeSymbolSlow(Window& w, const HuffmanTable& table) {
    if (w.count < 16) fill(w);
    int l = table.minLengthIndex & 15;
    unsigned code;
    if (w.count >= 16) {
        // Every bit the longest code can need is in the window already.
        auto next16 = static_cast<unsigned>(w.buffer >> 48);
        code = next16 >> (15 - l);
        while (code >= table.codeLimit[l]) {
            if (l == 15) failBadCode();
            ++l;
            code = next16 >> (15 - l);
        }
        w.buffer <<= l + 1;
        w.count -= l + 1;
    } else {
        // Near a marker or the end of the block: take only the bits the code needs.
        code = take(w, l + 1);
        while (code >= table.codeLimit[l]) {
            if (l == 15) failBadCode();
            code = code * 2 + take(w, 1);
            ++l;
        }
    }
    int symbol = symbolOf(table, l, code);
    if (symbol < 0) failBadCode();
    return symbol;
}

namespace {

void takeBytewise(Stream& s) {
    s.buffer &= ~(~uint64_t{0} >> s.count);
    while (s.count <= 56) {
        if (s.p == s.end) break;
        uint8_t b = *s.p;
        if (b == 0xFF) {
            if (s.end - s.p < 2 || s.p[1] != 0x00) break;
            s.p += 2;
        } else {
            ++s.p;
        }
        s.buffer |= uint64_t{b} << (56 - s.count);
        s.count += 8;
    }
    if (s.count <= 56) s.count += padBits;
}

}  // namespace

#if defined(__wasm__)
void refillStreamBytewise(Stream& s) { takeBytewise(s); }
#else
Stream refillStreamBytewise(Stream s) {
    takeBytewise(s);
    return s;
}
#endif

namespace {

// The entry for a code of the given length and its symbol with the value
// bits following; 0 for a DC size above 16.
uint32_t entryFor(int length, int symbol, bool isAc) {
    int size = isAc ? symbol & 15 : symbol;
    int run = isAc ? symbol >> 4 : 0;
    if (size > 16) return 0;
    if (isAc && size == 0 && run != 15) return static_cast<uint32_t>(length);
    return static_cast<uint32_t>(size) << 16 | static_cast<uint32_t>(run) << 8 | valueBitsFollow |
           static_cast<uint32_t>(length);
}

}  // namespace

uint32_t canonicalEntry(uint64_t buffer, const HuffmanTable& table, bool isAc) {
    auto next16 = static_cast<unsigned>(buffer >> 48);
    for (int l = table.minLengthIndex & 15; l < 16; ++l) {
        unsigned code = next16 >> (15 - l);
        if (code < table.codeLimit[l]) {
            int symbol = symbolOf(table, l, code);
            return symbol < 0 ? 0 : entryFor(l + 1, symbol, isAc);
        }
    }
    return 0;
}

}  // namespace bitwindow

namespace {

// The canonical decoder's answer for a code among the first `bits` bits of
// prefix: its length and symbol, or length 0 when it is longer.
struct ShortCode {
    int length;
    int symbol;
};

// The first code the canonical decoder finds among the top widest bits of
// each prefix: its length and symbol, or 0 and 0 when none is that short or
// the table points past its symbols. A narrower lookup of `bits` bits sees the
// same comparisons on the same top bits, so it finds the same code where that
// is at most `bits` long, and none otherwise.
constexpr int widest = bitwindow::skipBits;
static_assert(widest >= 9 && widest >= bitwindow::fastBits && widest >= bitwindow::lookBits);
struct FoundCode {
    int16_t length;
    int16_t symbol;
};
FoundCode foundCodes[1 << widest];

void fillFound(unsigned first, unsigned count, FoundCode found) {
    for (unsigned k = 0; k < count; ++k) foundCodes[first + k] = found;
}

// The code of l + 1 bits that the decoder reaches when every shorter one was
// refused: accepted, it answers every prefix it starts; refused, its longer
// codes are tried, unless none of them can be accepted or they do not fit.
void findFrom(const HuffmanTable& table, int l, unsigned code) {
    unsigned first = code << (widest - 1 - l), count = 1u << (widest - 1 - l);
    if (code < table.codeLimit[l]) {
        // Past the symbols the decoder refuses the code, at any width.
        int symbol = bitwindow::symbolOf(table, l, code);
        FoundCode found{0, 0};
        if (symbol >= 0) found = {static_cast<int16_t>(l + 1), static_cast<int16_t>(symbol)};
        fillFound(first, count, found);
        return;
    }
    bool anyLonger = false;
    for (int j = l + 1; j < widest; ++j)
        if ((code << (j - l)) < table.codeLimit[j]) anyLonger = true;
    if (!anyLonger) {
        fillFound(first, count, {0, 0});
        return;
    }
    findFrom(table, l + 1, code * 2);
    findFrom(table, l + 1, code * 2 + 1);
}

void findCodes(const HuffmanTable& table) {
    int shortest = table.minLengthIndex & 15;
    if (shortest >= widest) {
        fillFound(0, 1u << widest, {0, 0});
        return;
    }
    for (unsigned code = 0; code < (2u << shortest); ++code) findFrom(table, shortest, code);
}

// The code at the top of `bits` (1..widest) bits of prefix, from findCodes.
inline ShortCode shortCode(unsigned prefix, int bits) {
    FoundCode found = foundCodes[prefix << (widest - bits)];
    bool fits = found.length <= bits;
    return {fits ? found.length : 0, fits ? found.symbol : 0};
}

// The prefixes from `prefix` on (the start of a run) that share the entry of a
// lookup of `bits` bits: those of the same code, or of the same code and value
// where its value bits fit as well; one where no code fits.
inline unsigned runOf(unsigned prefix, int bits, bool isAc) {
    ShortCode c = shortCode(prefix, bits);
    if (c.length == 0) return 1;
    int size = isAc ? c.symbol & 15 : c.symbol;
    bool hasValue = size <= 16 && !(isAc && size == 0 && (c.symbol >> 4) != 15);
    int fixed = hasValue && c.length + size <= bits ? c.length + size : c.length;
    return 1u << (bits - fixed);
}

// Each table is filled a run of equal entries at a time: make(prefix, run)
// gives the entry of a run's first prefix and its length.
template <typename Entry, typename Make>
inline void fillByRuns(Entry* table, unsigned count, Make make) {
    for (unsigned prefix = 0; prefix < count;) {
        unsigned run = 1;
        Entry entry = make(prefix, run);
        for (unsigned k = 0; k < run; ++k) table[prefix + k] = entry;
        prefix += run;
    }
}

void buildFastCodes(bitwindow::FastCode* fast, bool isAc) {
    using bitwindow::fastBits;
    fillByRuns(fast, 1u << fastBits, [isAc](unsigned prefix, unsigned& runLength) {
        runLength = runOf(prefix, fastBits, isAc);
        bitwindow::FastCode entry{0, 0, 0};
        ShortCode c = shortCode(prefix, fastBits);
        int size = isAc ? c.symbol & 15 : c.symbol;
        int run = isAc ? c.symbol >> 4 : 0;
        if (c.length != 0 && size <= 16) {
            if (c.length + size <= fastBits) {
                unsigned bits = (prefix >> (fastBits - c.length - size)) & bitMasks[size];
                entry.length = static_cast<uint8_t>(c.length + size);
                entry.value = size ? extend(static_cast<uint16_t>(bits), size) : 0;
                entry.run =
                    isAc && size == 0 && run != 15 ? bitwindow::endOfBlock : static_cast<uint8_t>(run);
            } else {
                entry.length = static_cast<uint8_t>(c.length);
                entry.value = static_cast<int16_t>(size);
                entry.run = static_cast<uint8_t>(bitwindow::valueFollows | run);
            }
        }
        return entry;
    });
}

// Only codes that fit the lookup get an entry; the rest go the canonical way.
// Where the value bits fit as well, the entry holds the value.
// The entry for the code at the top of `bits` bits of prefix.
inline uint32_t singleEntry(unsigned prefix, int bits, bool isAc) {
    using namespace bitwindow;
    ShortCode c = shortCode(prefix, bits);
    uint32_t e = c.length ? entryFor(c.length, c.symbol, isAc) : 0;
    unsigned length = e & 63, size = e >> 16;
    if ((e & valueBitsFollow) && length + size <= static_cast<unsigned>(bits)) {
        unsigned value = (prefix >> (bits - length - size)) & bitMasks[size];
        auto extended = static_cast<uint16_t>(extend(static_cast<uint16_t>(value), static_cast<int>(size)));
        e = static_cast<uint32_t>(extended) << 16 | (e & 0xFF00) | resolved | (length + size);
    }
    return e;
}

void buildDcEntries(uint32_t* look) {
    fillByRuns(look, 1u << bitwindow::lookBits, [](unsigned prefix, unsigned& runLength) {
        runLength = runOf(prefix, bitwindow::lookBits, false);
        return singleEntry(prefix, bitwindow::lookBits, false);
    });
}

// A resolved first code takes a second one along where it fits behind it:
// a coefficient, or an end of block.
void buildAcEntries(uint64_t* look) {
    using namespace bitwindow;
    // A pair's entries run as those of its second code do.
    fillByRuns(look, 1u << lookBits, [](unsigned prefix, unsigned& runLength) {
        uint32_t first = singleEntry(prefix, lookBits, true);
        uint64_t e = first;
        runLength = runOf(prefix, lookBits, true);
        if (first & resolved) {
            unsigned bits = first & 63;
            auto value = static_cast<uint64_t>(first >> 16);
            // Alone, the second store repeats the first.
            e |= uint64_t{bits} << 32 | value << 48;
            int rest = lookBits - static_cast<int>(bits);
            runLength = rest > 0 ? runOf(prefix & bitMasks[rest], rest, true) : 1;
            uint32_t second = rest > 0 ? singleEntry(prefix & bitMasks[rest], rest, true) : 0;
            if (second & resolved) {
                uint64_t gap = ((second >> 8) & 0xFF) + 1;
                e = (e & 0x0000FFFFFFFFFFC0u) | (bits + (second & 63)) | uint64_t{second >> 16} << 48 |
                    gap << 40;
            } else if (second != 0 && !(second & valueBitsFollow)) {
                e = (e & ~uint64_t{63}) | (bits + (second & 63)) | pairEnds | pairEndsDistance << 40;
            }
        }
        return e;
    });
}

// What skipping the AC code (and value) at the top of `bits` bits of prefix
// takes: its bits and the positions it advances, 0 bits where the code does
// not fit; an end of block advances 0.
struct Skip {
    unsigned bits;
    unsigned advance;
    bool ends;
};

inline Skip skipOf(unsigned prefix, int bits) {
    ShortCode c = shortCode(prefix, bits);
    if (c.length == 0) return {0, 0, false};
    unsigned size = c.symbol & 15, run = c.symbol >> 4;
    if (size == 0 && run != 15) return {static_cast<unsigned>(c.length), 0, true};
    return {c.length + size, run + 1, false};
}

// Two codes per entry where the second fits behind the first; the decoder
// takes only the first where it reaches the end of the block.
void buildSkipEntries(uint32_t* skip) {
    using namespace bitwindow;
    // Values are skipped, not read: an entry runs as its first code does, or
    // where a second one follows, as that one does.
    fillByRuns(skip, 1u << skipBits, [](unsigned prefix, unsigned& runLength) -> uint32_t {
        Skip first = skipOf(prefix, skipBits);
        if (first.bits == 0) return 0;
        runLength = 1u << (skipBits - shortCode(prefix, skipBits).length);
        Skip both = first;
        int rest = skipBits - static_cast<int>(first.bits);
        if (!first.ends && rest > 0) {
            unsigned low = prefix & bitMasks[rest];
            int secondLength = shortCode(low, rest).length;
            runLength = secondLength ? 1u << (rest - secondLength) : 1;
            Skip second = skipOf(low, rest);
            if (second.bits != 0 && second.bits <= static_cast<unsigned>(rest))
                both = {first.bits + second.bits, first.advance + second.advance, second.ends};
        }
        return first.advance << 24 | first.bits << 16 | both.advance << 8 | (both.ends ? skipEnds : 0) |
               resolved | both.bits;
    });
}

}  // namespace

void clearHuffmanTables() {
    std::memset(dcTables, 0, sizeof dcTables);
    std::memset(acTables, 0, sizeof acTables);
    std::memset(bitwindow::fastDc, 0, sizeof bitwindow::fastDc);
    std::memset(bitwindow::fastAc, 0, sizeof bitwindow::fastAc);
    std::memset(bitwindow::lookDc, 0, sizeof bitwindow::lookDc);
    std::memset(bitwindow::lookAc, 0, sizeof bitwindow::lookAc);
    std::memset(bitwindow::lookSkip, 0, sizeof bitwindow::lookSkip);
}

void buildHuffmanLookahead(HuffmanTable& table) {
    // The same comparisons as the canonical decoder, for every prefix, so every
    // path agrees on any table, well-formed or not.
    findCodes(table);
    fillByRuns(table.lookahead, 512, [](unsigned prefix, unsigned& runLength) {
        ShortCode c = shortCode(prefix, 9);
        runLength = c.length ? 1u << (9 - c.length) : 1;
        return static_cast<uint16_t>(c.length ? (c.length << 8 | c.symbol) : 0);
    });
    for (int n = 0; n < 2; ++n) {
        if (&table == &dcTables[n]) buildFastCodes(bitwindow::fastDc[n], false);
        if (&table == &acTables[n]) buildFastCodes(bitwindow::fastAc[n], true);
        if (&table == &dcTables[n]) buildDcEntries(bitwindow::lookDc[n]);
        if (&table == &acTables[n]) {
            buildAcEntries(bitwindow::lookAc[n]);
            buildSkipEntries(bitwindow::lookSkip[n]);
        }
    }
}

void buildHuffmanLookaheads() {
    for (HuffmanTable& table : dcTables)
        if (table.isDefined) buildHuffmanLookahead(table);
    for (HuffmanTable& table : acTables)
        if (table.isDefined) buildHuffmanLookahead(table);
}

void giveBackUnreadBytes() {
    int whole = bitReader.bitCount >> 3;
    const uint8_t* p = inputBuffer.readPointer;
    int left = inputBuffer.bytesLeft;
    // The whole bytes were all taken from the current block, so p stays in it.
    for (int i = 0; i < whole && p > inputBuffer.data; ++i) {
        --p;
        ++left;
        // A zero right behind 0xFF was its stuffing: the pair goes back together.
        if (*p == 0x00 && p > inputBuffer.data && p[-1] == 0xFF) {
            --p;
            ++left;
        }
    }
    inputBuffer.readPointer = p;
    inputBuffer.bytesLeft = static_cast<int16_t>(left);
    int fraction = bitReader.bitCount & 7;
    bitReader.bitCount = static_cast<int16_t>(fraction);
    bitReader.bitBuffer &= ~(~uint64_t{0} >> fraction);
}

void handleRestart() {
    giveBackUnreadBytes();
    while (fetchByte() != 0xFF) {
    }
    uint8_t code;
    do code = fetchByte();
    while (code == 0xFF);
    if (code < 0xD0 || code > 0xD7)
        failRestoringScreen(3, "データ中に予期しないマーカー(%X)が現れました。\n"_sj, code);
    if (viewerSettings.infoLevel >= 5) printFormat("RST%d: ", code - 0xD0);
    restartCountdown = static_cast<int16_t>(restartInterval);
    bitReader.bitBuffer = 0;
    bitReader.bitCount = 0;
    for (int i = 0; i < frameHeader.componentCount && i < 4; ++i) frameHeader.components[i].dcPredictor = 0;
}
