// The bit reader kept in registers by the MCU decoders: a 64-bit window over
// the entropy-coded data, refilled several bytes at a time. Two forms: the
// careful window first, which every MCU can fall back on, and the
// speculative stream further down, which the decoders try first.
//
// The careful window only ever takes bytes early that a byte-wise reader would take
// anyway and that can be given back: bytes of the current input block, never
// a 0xFF unless its stuffed zero is in the same block. A marker, the end of the
// block and a 0xFF at its end stop the refill; only bits that are really
// needed then go through fetchByte, which refills the block and reports
// markers exactly as a byte-wise reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "program/decode/bit_reader.h"
#include "program/jpeg/input_buffer.h"

namespace bitwindow {

// The eight bytes at p as one big-endian number. WebAssembly has no byte swap:
// there the shifts would be fourteen instructions, a shuffle is one.
inline uint64_t bigEndian64(const uint8_t* p) {
#if defined(__wasm_simd128__)
    const v128_t bytes = wasm_v128_load64_zero(p);
    return wasm_u64x2_extract_lane(
        wasm_i8x16_shuffle(bytes, bytes, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0);
#else
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 | uint64_t{p[3]} << 32 |
           uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 | uint64_t{p[6]} << 8 | uint64_t{p[7]};
#endif
}

struct Window {
    uint64_t buffer;  // unread bits at the top, zeros below
    int count;
};

// A code and the value bits after it, read in one lookup of the next fastBits
// bits: the DC difference or AC coefficient ready to use. A code that fits
// when its value bits do not still comes out of the lookup, with the value's
// size to read after it.
constexpr int fastBits = 10;
struct FastCode {
    int16_t value;   // the extended value (0 for a ZRL or an end of block), or the size still to read
    uint8_t length;  // bits the lookup takes; 0 when the code itself is longer than fastBits
    uint8_t run;     // AC: zeros before the value (a ZRL is 15 zeros and a zero); flags below
};
constexpr uint8_t valueFollows = 0x40;  // value holds the size of the value bits after the code
constexpr uint8_t endOfBlock = 0x80;
// Built with each table (buildHuffmanLookahead), per DC and AC table number.
extern FastCode fastDc[2][1 << fastBits];
extern FastCode fastAc[2][1 << fastBits];

inline Window load() { return Window{bitReader.bitBuffer, bitReader.bitCount}; }
inline void store(const Window& w) {
    bitReader.bitBuffer = w.buffer;
    bitReader.bitCount = static_cast<int16_t>(w.count);
}

// Byte-wise part of the refill: up to a 0xFF that is not followed by a stuffed
// zero inside the block, or the end of the block.
void fillBytewise(Window& w);
// Takes bytes until at least n (up to 16) bits are unread; fetches through
// fetchByte once the block runs dry, and ends the program on a marker.
void needBits(Window& w, int n);
// Canonical decoding, bit by bit from the shortest length, for codes the
// lookahead does not resolve.
int decodeSymbolSlow(Window& w, const HuffmanTable& table);
[[noreturn]] void failDcSize(int size);

// The slow paths work on a copy, so that the caller's window never has its
// address taken and stays in registers.
inline void fillBytewiseOutOfLine(Window& w) {
    Window copy = w;
    fillBytewise(copy);
    w = copy;
}

inline void needBitsOutOfLine(Window& w, int n) {
    Window copy = w;
    needBits(copy, n);
    w = copy;
}

// Fills the window to 56..63 bits where the block allows; called with count <= 56.
inline void fill(Window& w) {
    if (inputBuffer.bytesLeft >= 8) {
        const uint8_t* p = inputBuffer.readPointer;
        const uint64_t v = bigEndian64(p);
        uint64_t inverted = ~v;
        // No byte of the eight is 0xFF: take as many whole ones as fit.
        if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
            int take = (63 - w.count) >> 3;
            int filled = w.count + 8 * take;
            w.buffer |= (v >> w.count) & ~(~uint64_t{0} >> filled);
            w.count = filled;
            inputBuffer.readPointer = p + take;
            inputBuffer.bytesLeft = static_cast<int16_t>(inputBuffer.bytesLeft - take);
            return;
        }
    }
    fillBytewiseOutOfLine(w);
}

// The symbol of the next code: one lookup of the next 9 bits for short codes.
inline int decodeSymbol(Window& w, const HuffmanTable& table) {
    if (w.count < 32) fill(w);
    unsigned entry = table.lookahead[w.buffer >> 55];
    unsigned length = entry >> 8;
    // A zero entry (longer code) fails the test as length - 1 wraps.
    if (length - 1 < static_cast<unsigned>(w.count)) {
        w.buffer <<= length;
        w.count -= static_cast<int>(length);
        return static_cast<int>(entry & 0xFF);
    }
    Window copy = w;
    int symbol = decodeSymbolSlow(copy, table);
    w = copy;
    return symbol;
}

// The next n bits, n = 1..16.
inline unsigned take(Window& w, int n) {
    if (w.count < n) needBitsOutOfLine(w, n);
    auto v = static_cast<unsigned>(w.buffer >> (64 - n));
    w.buffer <<= n;
    w.count -= n;
    return v;
}

inline void skip(Window& w, int n) {
    if (w.count < n) needBitsOutOfLine(w, n);
    w.buffer <<= n;
    w.count -= n;
}

// A code of the fast table when it and its value bits are in the window; the
// caller decodes it the long way otherwise.
inline bool takeFast(Window& w, const FastCode* fast, FastCode& code) {
    if (w.count < 32) fill(w);
    code = fast[w.buffer >> (64 - fastBits)];
    if (code.length - 1u < static_cast<unsigned>(w.count)) {
        w.buffer <<= code.length;
        w.count -= code.length;
        return true;
    }
    return false;
}

// A DC difference: its size category from the table, then its bits.
inline int16_t dcDifference(Window& w, const HuffmanTable& table, const FastCode* fast) {
    FastCode code;
    if (takeFast(w, fast, code)) {
        if (code.run == 0) return code.value;
        return extend(static_cast<uint16_t>(take(w, code.value)), code.value);
    }
    int s = decodeSymbol(w, table);
    if (s == 0) return 0;
    if (s > 16) failDcSize(s);
    return extend(static_cast<uint16_t>(take(w, s)), s);
}

inline void skipDcDifference(Window& w, const HuffmanTable& table, const FastCode* fast) {
    FastCode code;
    if (takeFast(w, fast, code)) {
        if (code.run != 0) skip(w, code.value);
        return;
    }
    int s = decodeSymbol(w, table);
    if (s == 0) return;
    if (s > 16) failDcSize(s);
    skip(w, s);
}

// Reads the AC codes of a block and drops them.
inline void skipAcCoefficients(Window& w, const HuffmanTable& table, const FastCode* fast) {
    int k = 1;
    while (k < 64) {
        FastCode code;
        if (takeFast(w, fast, code)) {
            int run = code.run;
            if (run >= valueFollows) {
                if (run == endOfBlock) return;
                skip(w, code.value);
                run &= 15;
            }
            k += run + 1;
            continue;
        }
        int rs = decodeSymbol(w, table);
        int size = rs & 15;
        int run = rs >> 4;
        if (size == 0) {
            if (run != 15) return;
            k += 16;
        } else {
            skip(w, size);
            k += run + 1;
        }
    }
}

}  // namespace bitwindow

// The speculative path of the MCU decoders. It reads only bytes of the current
// input block, never calls fetchByte and never ends the program: at a marker,
// at the end of the block or at a 0xFF whose stuffed zero is not in the block
// it goes on with zero bits (padBits of them), and a bad code or DC size only
// marks the stream as spoilt. The caller keeps the MCU's result only when it
// used real bits and nothing was spoilt; otherwise it decodes the MCU again
// the careful way, which reads, refills and reports exactly as a byte-wise
// reader would.
namespace bitwindow {

// One entry per lookBits-bit prefix. Low byte: the bits to take (bits 0-5)
// and how to read the entry; second byte: AC zeros before the value; top
// half: the value itself, extended, when its bits fit the prefix as well, or
// else the size of the value bits after the code. An entry with neither flag
// is an AC end of block (bits 0-5 its code) or, when 0, a code to find the
// canonical way (longer than the prefix, or no code at all).
constexpr int lookBits = 10;
constexpr uint32_t resolved = 0x40;         // bits 0-5 take code and value; the top half is the value
constexpr uint32_t valueBitsFollow = 0x80;  // bits 0-5 take the code; the top half is the size
extern uint32_t lookDc[2][1 << lookBits];
// AC entries: the low half as above; for a resolved code, bits 32-37 the bits
// of that code alone, and a second code behind it: either a coefficient
// (bits 40-47 its distance from the first, the top 16 bits its value; bits
// 0-5 then count both codes) or an end of block (pairEnds, with a distance
// of pairEndsDistance, which takes any pair past the last position, so that
// the decoder's one test of the distance also finds the end). With neither,
// the distance is 0 and the value the first one's.
constexpr uint64_t pairEnds = uint64_t{1} << 38;
constexpr uint64_t pairEndsDistance = 0x80;
extern uint64_t lookAc[2][1 << lookBits];
// The fields of an entry, as the decoders read them.
constexpr unsigned entryBits(uint64_t e) { return e & 63; }
constexpr std::size_t entryZeros(uint64_t e) { return (e >> 8) & 0xFF; }
constexpr int16_t entryValue(uint64_t e) { return static_cast<int16_t>(e >> 16); }
constexpr unsigned firstCodeBits(uint64_t e) { return (e >> 32) & 63; }
constexpr std::size_t secondDistance(uint64_t e) { return (e >> 40) & 0xFF; }
constexpr int16_t secondValue(uint64_t e) { return static_cast<int16_t>(e >> 48); }
// For skipping AC codes: one or two codes with their value bits. Bits 0-5
// the bits to take, bit 6 resolved, bit 7 set when the last code is an end of
// block; second byte the positions all advance; then the bits and the advance
// of the first code alone. 0 for a first code to find the canonical way.
constexpr int skipBits = 11;
constexpr uint32_t skipEnds = 0x80;
extern uint32_t lookSkip[2][1 << skipBits];

struct Stream {
    uint64_t buffer;  // unread bits at the top
    int count;        // unread bits; padBits more once the block ran out
    const uint8_t* p;
    const uint8_t* end;
};
// More than an MCU can use (three components of up to 4 x 4 blocks, each at
// most 64 codes of 32 bits), so that padding is added at most once per MCU
// and a count between 64 and padBits at its end means padding was used.
constexpr int padBits = 1 << 20;
static_assert(padBits > 3 * 16 * 64 * 32 + 64);
// A spoilt stream's count: no refill for the rest of the MCU, and its end
// finds padding used.
constexpr int spoiltCount = padBits - 1;

inline Stream openStream() {
    int left = inputBuffer.bytesLeft > 0 ? inputBuffer.bytesLeft : 0;
    return Stream{bitReader.bitBuffer, bitReader.bitCount, inputBuffer.readPointer,
                  inputBuffer.readPointer + left};
}

// Whether the MCU decoded from real bits only; if so the reader takes the
// stream's position.
inline bool closeStream(Stream& s) {
    if (s.count >= 64) {
        if (s.count < padBits) return false;
        s.count -= padBits;
    }
    bitReader.bitBuffer = s.buffer & ~(~uint64_t{0} >> s.count);
    bitReader.bitCount = static_cast<int16_t>(s.count);
    inputBuffer.readPointer = s.p;
    inputBuffer.bytesLeft = static_cast<int16_t>(s.end - s.p);
    return true;
}

// Byte-wise part of refillStream; pads once the block gives no more. On
// WebAssembly the stream goes by address, to a copy (below): passed by value,
// it is the argument's memory itself and stays in memory all through the MCU.
#if defined(__wasm__)
void refillStreamBytewise(Stream& s);
#else
Stream refillStreamBytewise(Stream s);
#endif
// A code the lookup does not resolve, decoded canonically from the next 16
// bits, as an entry with its value following; 0 where the bits match no code
// or a DC size is above 16.
uint32_t canonicalEntry(uint64_t buffer, const HuffmanTable& table, bool isAc);

// At least 32 unread bits (real or padding) afterwards: one code with its value.
// Before a lookup only its prefix needs to be there; the refill to 32 bits
// waits until an entry turns out to need more, which keeps the refills few.
inline void refillStream(Stream& s) {
    if (s.end - s.p >= 8) {
        const uint8_t* p = s.p;
        const uint64_t v = bigEndian64(p);
        uint64_t inverted = ~v;
        if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
            // The bits below the whole bytes taken are those of the next bytes,
            // which the next refill puts in the same places.
            s.buffer |= v >> s.count;
            s.p = p + ((63 - s.count) >> 3);
            s.count |= 56;
            return;
        }
    }
#if defined(__wasm__)
    Stream copy = s;
    refillStreamBytewise(copy);
    s = copy;
#else
    s = refillStreamBytewise(s);
#endif
}

inline void takeBits(Stream& s, unsigned n) {
    s.buffer <<= n;
    s.count -= static_cast<int>(n);
}

// extend() without a branch on the sign: the top bit of the size bits (0 for
// a negative value) selects the offset, and size 0 has an offset of 0.
inline int16_t extendBits(unsigned v, unsigned size) {
    unsigned negative = ((v * 2) >> size) - 1;
    return static_cast<int16_t>(v + (static_cast<unsigned>(negativeOffsets[size]) & negative));
}

// Takes the code and value bits of a valueBitsFollow entry; the value.
inline int16_t takeFollowing(Stream& s, uint32_t e) {
    takeBits(s, e & 63);
    unsigned size = e >> 16;
    // Two shifts, since one of 64 - 0 would not shift at all.
    auto v = static_cast<unsigned>((s.buffer >> 1) >> (63 - size));
    takeBits(s, size);
    return extendBits(v, size);
}

// The entry for a code the lookup leaves to the canonical way, or an end of
// block in its place for a spoilt stream.
inline uint32_t canonical(Stream& s, const HuffmanTable& table, bool isAc) {
    uint32_t e = canonicalEntry(s.buffer, table, isAc);
    if (e == 0) {
        s.count = spoiltCount;
        e = 1;
    }
    return e;
}

// This and streamSkipAc are inlined even where the compiler would rather call
// them: a call takes the stream's address, which keeps it in memory all through the MCU.
[[gnu::always_inline]] inline int16_t streamDcDifference(Stream& s, const uint32_t* look,
                                                         const HuffmanTable& table) {
    if (s.count < lookBits) refillStream(s);
    uint32_t e = look[s.buffer >> (64 - lookBits)];
    if (e & resolved) [[likely]] {
        takeBits(s, e & 63);
        return static_cast<int16_t>(e >> 16);
    }
    if (s.count < 32) refillStream(s);
    if (!(e & valueBitsFollow)) {
        e = canonical(s, table, false);
        if (!(e & valueBitsFollow)) return 0;
    }
    return takeFollowing(s, e);
}

[[gnu::always_inline]] inline void streamSkipAc(Stream& s, const uint32_t* look, const HuffmanTable& table) {
    int k = 1;
    for (;;) {
        // A skipped value need not be in the prefix: up to 26 bits for one entry.
        if (s.count < 32) refillStream(s);
        uint32_t e = look[s.buffer >> (64 - skipBits)];
        if (e & resolved) [[likely]] {
            const int next = k + static_cast<int>((e >> 8) & 0xFF);
            // Both codes advance no further than the first alone, so one test
            // finds the rare entry that reaches the end.
            if (next >= 64) [[unlikely]] {
                // A first code that reaches the end leaves the second to the next block.
                takeBits(s, k + static_cast<int>(e >> 24) >= 64 ? (e >> 16) & 0xFF : e & 63);
                return;
            }
            takeBits(s, e & 63);
            if (e & skipEnds) return;
            k = next;
        } else {
            e = canonical(s, table, true);
            takeBits(s, e & 63);
            if (!(e & valueBitsFollow)) return;  // end of block
            takeBits(s, e >> 16);
            k += static_cast<int>((e >> 8) & 0xFF) + 1;
            if (k >= 64) return;
        }
    }
}

}  // namespace bitwindow
