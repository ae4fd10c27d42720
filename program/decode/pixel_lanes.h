// The pixel rule (pixel_rule.h) in eight 16-bit lanes, for the SSE2 kernels and the
// 128-bit steps of the AVX2 ones. Everything here has internal linkage: each kernel
// file has its own copy, compiled with that file's instruction set.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "program/decode/pixel_rule.h"

namespace {

inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
inline void storeLow8(uint8_t* out, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v); }

// ---- The pixel rule in eight lanes ----

struct Terms {
    __m128i red, green, blue;
};

inline Terms chromaTerms(__m128i cb, __m128i cr) {
    return {_mm_mulhi_epi16(cr, _mm_set1_epi16(pixel::crToRed)),
            _mm_add_epi16(_mm_mulhi_epi16(cb, _mm_set1_epi16(pixel::cbToGreen)),
                          _mm_mulhi_epi16(cr, _mm_set1_epi16(pixel::crToGreen))),
            _mm_mulhi_epi16(cb, _mm_set1_epi16(pixel::cbToBlue))};
}

// Each chroma term of the low or high four samples for two neighbouring pixels.
inline Terms doubledLow(const Terms& t) {
    return {_mm_unpacklo_epi16(t.red, t.red), _mm_unpacklo_epi16(t.green, t.green),
            _mm_unpacklo_epi16(t.blue, t.blue)};
}
inline Terms doubledHigh(const Terms& t) {
    return {_mm_unpackhi_epi16(t.red, t.red), _mm_unpackhi_epi16(t.green, t.green),
            _mm_unpackhi_epi16(t.blue, t.blue)};
}

inline __m128i lumaQuarters(__m128i y) {
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(y, _mm_set1_epi16(pixel::lumaBias)), 2),
                         _mm_set1_epi16(pixel::quarterRounding));
}

// Channel values in quarter units, before the clip.
struct Quarters {
    __m128i red, green, blue;
};
inline Quarters quarters(__m128i y, const Terms& t) {
    const __m128i base = lumaQuarters(y);
    return {_mm_add_epi16(base, t.red), _mm_sub_epi16(base, t.green), _mm_add_epi16(base, t.blue)};
}

inline __m128i clip255(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}
inline __m128i clipQuarters(__m128i v) { return clip255(_mm_srai_epi16(v, 2)); }

struct Rgb {
    __m128i r, g, b;
};
inline Rgb rgbOf(__m128i y, const Terms& t) {
    const Quarters q = quarters(y, t);
    return {clipQuarters(q.red), clipQuarters(q.green), clipQuarters(q.blue)};
}

// The grey level before its clip, which a saturating byte pack can make: (y + 8) / 16
// toward zero (negative values raised by 15 before the shift), plus 128.
inline __m128i greyUnclipped(__m128i y) {
    const __m128i t = _mm_add_epi16(y, _mm_set1_epi16(pixel::greyRounding));
    const __m128i q =
        _mm_srai_epi16(_mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15))), 4);
    return _mm_add_epi16(q, _mm_set1_epi16(128));
}
inline __m128i grey(__m128i y) { return clip255(greyUnclipped(y)); }

// ---- The dither ----

// The offsets of 16 lanes, built once: [line parity of lanes 0..7][of lanes 8..15][column
// parity of lane 0][red and blue, green][lane]. The AVX2 kernels read them too.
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

struct Offsets {
    __m128i redBlue, green;
};
inline Offsets offsetsOf(int lineParity, int columnParity) {
    const auto& l = offsetTable.lanes[lineParity & 1][lineParity & 1][columnParity & 1];
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(l[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(l[1]))};
}

// floor((v * top + offset) / 255): the division is a high product by 0x8081 and a shift by 7.
inline __m128i ditherChannel(__m128i v, int16_t top, __m128i offset) {
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(top)), offset);
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

inline __m128i pack565(__m128i r, __m128i g, __m128i b, const Offsets& o) {
    return _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(ditherChannel(r, pixel::redBlueTop, o.redBlue), pixel::redShift),
                     _mm_slli_epi16(ditherChannel(g, pixel::greenTop, o.green), pixel::greenShift)),
        ditherChannel(b, pixel::redBlueTop, o.redBlue));
}

inline __m128i wordsOf(__m128i y, const Terms& t, const Offsets& o) {
    const Rgb c = rgbOf(y, t);
    return pack565(c.r, c.g, c.b, o);
}

// Rounded means of pixel pairs 2k, 2k + 1 of both rows; a0/b0 hold pixels 0..7, a1/b1 8..15.
inline __m128i halfMean(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low = _mm_madd_epi16(_mm_add_epi16(a0, b0), ones);
    const __m128i high = _mm_madd_epi16(_mm_add_epi16(a1, b1), ones);
    return _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(2)), 2);
}

// Grey levels to words: a level's three channels are equal, so red and blue are one
// channel, set at bits 11 and 0 by one product. Over 255 of at most 255 x 63 + 253 is
// the high product of one more by 257: the offsets carry the one more.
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

inline __m128i levelWords(__m128i levels, const LevelOffsets& o) {
    const __m128i v = _mm_unpacklo_epi8(levels, _mm_setzero_si128());
    const __m128i over255 = _mm_set1_epi16(257);
    const __m128i redBlue =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(pixel::redBlueTop)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(o.redBlue))),
                        over255);
    const __m128i green =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(pixel::greenTop)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(o.green))),
                        over255);
    return _mm_or_si128(_mm_mullo_epi16(redBlue, _mm_set1_epi16(1 << pixel::redShift | 1)),
                        _mm_slli_epi16(green, pixel::greenShift));
}

}  // namespace
