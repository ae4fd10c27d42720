// The pixel rule (pixel_rule.h) in vector lanes of 16 bits, written once for every
// width: PixelLanes<Ops> over one width's operations (Ops128 here, eight lanes; the
// AVX2 kernels add Ops256, sixteen). Everything here has internal linkage: each
// kernel file has its own copy, compiled with that file's instruction set.
#pragma once

#include <emmintrin.h>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <cstdint>

#include "program/decode/pixel_rule.h"

namespace {

struct Ops128 {
    using Vec = __m128i;
    static Vec set(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static Vec zero() { return _mm_setzero_si128(); }
    static Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
#if defined(__wasm_simd128__)
    // Bits s..s + 15 of each lane's product a x k (s = 14..16). WebAssembly has no high
    // product of 16-bit lanes, but its dot product of pairs is one instruction: with one
    // factor of each pair zero it is the exact 32-bit product of the other lane, the even
    // lanes' from a and the odd lanes' from a shifted down, each lane's bits then put in place.
    template <int s>
    static Vec productBits(Vec a, Vec k) {
        return bitsOfProducts<s>(wasm_i32x4_dot_i16x8(a, wasm_v128_and(k, wasm_i32x4_const_splat(0xFFFF))),
                                 wasm_i32x4_dot_i16x8(wasm_u32x4_shr(a, 16), wasm_u32x4_shr(k, 16)));
    }
    // The same by one factor k for every lane, given as k in the low 16 bits of each 32, zeros
    // above.
    template <int s>
    static Vec productBitsByEven(Vec a, Vec kEven) {
        return bitsOfProducts<s>(wasm_i32x4_dot_i16x8(a, kEven),
                                 wasm_i32x4_dot_i16x8(wasm_u32x4_shr(a, 16), kEven));
    }
    // Bits s..s + 15 of the 32-bit products of the even lanes (in even) and of the odd ones (in odd).
    template <int s>
    static Vec bitsOfProducts(v128_t even, v128_t odd) {
        return wasm_i16x8_shuffle(wasm_u32x4_shr(even, s), wasm_i32x4_shl(odd, 16 - s), 0, 9, 2, 11, 4, 13, 6,
                                  15);
    }
    static Vec mulhi(Vec a, Vec k) { return productBits<16>(a, k); }
    // floor(x / 255) of x up to 65279 (as a dither sum is) by shifts and adds, exactly: the
    // high product of unsigned lanes has no one instruction here either.
    static Vec over255(Vec x) {
        return wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_add(x, wasm_u16x8_shr(x, 8)), wasm_i16x8_splat(1)),
                              8);
    }
    // The high product of x by 257, (x + x / 256) / 256, for x up to 65279 (no carry).
    static Vec highBy257(Vec x) { return wasm_u16x8_shr(wasm_i16x8_add(x, wasm_u16x8_shr(x, 8)), 8); }
#else
    static Vec mulhi(Vec a, Vec k) { return _mm_mulhi_epi16(a, k); }
#endif
    static Vec mulhiUnsigned(Vec a, Vec k) { return _mm_mulhi_epu16(a, k); }
    static Vec mullo(Vec a, Vec k) { return _mm_mullo_epi16(a, k); }
    static Vec min(Vec a, Vec b) { return _mm_min_epi16(a, b); }
    static Vec max(Vec a, Vec b) { return _mm_max_epi16(a, b); }
    static Vec bitOr(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec bitAnd(Vec a, Vec b) { return _mm_and_si128(a, b); }
    template <int n>
    static Vec shiftArithmetic(Vec a) {
        return _mm_srai_epi16(a, n);
    }
    template <int n>
    static Vec shiftRight(Vec a) {
        return _mm_srli_epi16(a, n);
    }
    template <int n>
    static Vec shiftLeft(Vec a) {
        return _mm_slli_epi16(a, n);
    }
    static Vec loadAligned(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
};

inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
inline void storeLow8(uint8_t* out, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v); }

// The offsets of 16 lanes, built once: [line parity of lanes 0..7][of lanes 8..15][column
// parity of lane 0][red and blue, green][lane].
struct OffsetTable {
    alignas(32) int16_t lanes[2][2][2][2][16];
    constexpr OffsetTable() : lanes{} {
        for (int upper = 0; upper < 2; ++upper)
            for (int lower = 0; lower < 2; ++lower)
                for (int cp = 0; cp < 2; ++cp)
                    for (int k = 0; k < 16; ++k) {
                        const int p = pixel::ditherPosition(k < 8 ? upper : lower, cp + k);
                        lanes[upper][lower][cp][0][k] = pixel::redBlueDitherOffsets[p];
                        lanes[upper][lower][cp][1][k] = pixel::greenDitherOffsets[p];
                    }
    }
};
constexpr OffsetTable offsetTable;

// Grey levels to words: a level's three channels are equal, so red and blue are one
// channel, set at bits 11 and 0 by one product. Over 255 of at most 255 x 63 + 253 is
// the high product of one more by 257: these offsets carry the one more.
struct LevelOffsets {
    int16_t redBlue[16], green[16];
};
struct LevelOffsetTable {
    alignas(32) LevelOffsets lanes[2][2];  // [line parity][column parity of lane 0]
    constexpr LevelOffsetTable() : lanes{} {
        for (int lp = 0; lp < 2; ++lp)
            for (int cp = 0; cp < 2; ++cp)
                for (int k = 0; k < 16; ++k) {
                    const int p = pixel::ditherPosition(lp, cp + k);
                    lanes[lp][cp].redBlue[k] = static_cast<int16_t>(pixel::redBlueDitherOffsets[p] + 1);
                    lanes[lp][cp].green[k] = static_cast<int16_t>(pixel::greenDitherOffsets[p] + 1);
                }
    }
};
constexpr LevelOffsetTable levelOffsetTable;

template <class V>
struct PixelLanes {
    using Vec = typename V::Vec;

    // ---- Colour ----

    // The chroma terms of a pixel (pixel::ChromaTerms), or its channels in quarter units.
    struct Terms {
        Vec red, green, blue;
    };
    static Terms chromaTerms(Vec cb, Vec cr) {
        return {V::mulhi(cr, V::set(pixel::crToRed)),
                V::add(V::mulhi(cb, V::set(pixel::cbToGreen)), V::mulhi(cr, V::set(pixel::crToGreen))),
                V::mulhi(cb, V::set(pixel::cbToBlue))};
    }
    // Channel values in quarter units, before the clip.
    static Terms quarters(Vec y, const Terms& t) {
        const Vec base = V::add(V::template shiftArithmetic<2>(V::add(y, V::set(pixel::lumaBias))),
                                V::set(pixel::quarterRounding));
        return {V::add(base, t.red), V::sub(base, t.green), V::add(base, t.blue)};
    }
    static Vec clip255(Vec v) { return V::min(V::max(v, V::zero()), V::set(255)); }
    static Vec clipQuarters(Vec v) { return clip255(V::template shiftArithmetic<2>(v)); }

    struct Rgb {
        Vec r, g, b;
    };
    static Rgb rgbOf(Vec y, const Terms& t) {
        const Terms q = quarters(y, t);
        return {clipQuarters(q.red), clipQuarters(q.green), clipQuarters(q.blue)};
    }

    // ---- Grey ----

    // (y + 8) / 16 toward zero: negative values are raised by 15 before the shift.
    static Vec greyQuotient(Vec y) {
        const Vec t = V::add(y, V::set(pixel::greyRounding));
        return V::template shiftArithmetic<4>(
            V::add(t, V::bitAnd(V::template shiftArithmetic<15>(t), V::set(15))));
    }
    // The grey level before its clip, which a saturating byte pack can make.
    static Vec greyUnclipped(Vec y) { return V::add(greyQuotient(y), V::set(128)); }
    static Vec grey(Vec y) { return clip255(greyUnclipped(y)); }

    // ---- The dither ----

    struct Offsets {
        Vec redBlue, green;
    };
    // Lanes 0..7 at line parity lineParity, lanes 8..15 (if any) at lowerParity.
    static Offsets offsetsOf(int lineParity, int lowerParity, int columnParity) {
        const auto& l = offsetTable.lanes[lineParity & 1][lowerParity & 1][columnParity & 1];
        return {V::loadAligned(l[0]), V::loadAligned(l[1])};
    }

    // floor((v * top + offset) / 255): the division is a high product by 0x8081 and a shift by 7.
    static Vec ditherChannel(Vec v, int top, Vec offset) {
        const Vec x = V::add(V::mullo(v, V::set(top)), offset);
        if constexpr (requires { V::over255(x); })
            return V::over255(x);
        else
            return V::template shiftRight<7>(V::mulhiUnsigned(x, V::set(0x8081)));
    }
    static Vec pack565(Vec r, Vec g, Vec b, const Offsets& o) {
        return V::bitOr(
            V::bitOr(V::template shiftLeft<pixel::redShift>(ditherChannel(r, pixel::redBlueTop, o.redBlue)),
                     V::template shiftLeft<pixel::greenShift>(ditherChannel(g, pixel::greenTop, o.green))),
            ditherChannel(b, pixel::redBlueTop, o.redBlue));
    }
    static Vec wordsOf(Vec y, const Terms& t, const Offsets& o) {
        const Rgb c = rgbOf(y, t);
        return pack565(c.r, c.g, c.b, o);
    }

    // The words of levels 0..255, one a lane, with a line's LevelOffsets in redBlue and green.
    static Vec highBy257(Vec x) {
        if constexpr (requires { V::highBy257(x); })
            return V::highBy257(x);
        else
            return V::mulhiUnsigned(x, V::set(257));
    }
    static Vec levelWords(Vec v, Vec redBlueOffset, Vec greenOffset) {
        const Vec redBlue = highBy257(V::add(V::mullo(v, V::set(pixel::redBlueTop)), redBlueOffset));
        const Vec green = highBy257(V::add(V::mullo(v, V::set(pixel::greenTop)), greenOffset));
        return V::bitOr(V::mullo(redBlue, V::set(1 << pixel::redShift | 1)),
                        V::template shiftLeft<pixel::greenShift>(green));
    }
    static Vec levelWords(Vec v, const LevelOffsets& o) {
        return levelWords(v, V::loadAligned(o.redBlue), V::loadAligned(o.green));
    }
};

using P8 = PixelLanes<Ops128>;

// ---- Eight lanes only ----

// Each chroma term of the low or high four samples for two neighbouring pixels.
inline P8::Terms doubledLow(const P8::Terms& t) {
    return {_mm_unpacklo_epi16(t.red, t.red), _mm_unpacklo_epi16(t.green, t.green),
            _mm_unpacklo_epi16(t.blue, t.blue)};
}
inline P8::Terms doubledHigh(const P8::Terms& t) {
    return {_mm_unpackhi_epi16(t.red, t.red), _mm_unpackhi_epi16(t.green, t.green),
            _mm_unpackhi_epi16(t.blue, t.blue)};
}

// Rounded means of pixel pairs 2k, 2k + 1 of both rows; a0/b0 hold pixels 0..7, a1/b1 8..15.
inline __m128i halfMean(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low = _mm_madd_epi16(_mm_add_epi16(a0, b0), ones);
    const __m128i high = _mm_madd_epi16(_mm_add_epi16(a1, b1), ones);
    return _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(2)), 2);
}

}  // namespace
