// The chroma half of YCbCr to RGB in eight 16-bit lanes, shared by the RGB band
// rows and the straight-to-RGB565 kernels so that both compute the same products.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace chroma128 {

// Kept in the conversion's own terms: 1.402, 0.3441, 0.7141 and 1.772 in quarter units.
constexpr int16_t kCrToR = 22970;
constexpr int16_t kCbToG = 5638;
constexpr int16_t kCrToG = 11700;
constexpr int16_t kCbToB = 29032;

// A sum in quarter units back to a sample, clipped to 0..255.
inline __m128i clipQuarters(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(v, 2), _mm_setzero_si128()), _mm_set1_epi16(255));
}

// The chroma terms of eight chroma samples, each computed once.
struct ChromaTerms {
    __m128i red, green, blue;
};

inline ChromaTerms chromaTerms(__m128i cb, __m128i cr) {
    return {_mm_mulhi_epi16(cr, _mm_set1_epi16(kCrToR)),
            _mm_add_epi16(_mm_mulhi_epi16(cb, _mm_set1_epi16(kCbToG)),
                          _mm_mulhi_epi16(cr, _mm_set1_epi16(kCrToG))),
            _mm_mulhi_epi16(cb, _mm_set1_epi16(kCbToB))};
}

// Each chroma term of the low or high four samples for two neighbouring pixels.
inline ChromaTerms doubledLow(const ChromaTerms& t) {
    return {_mm_unpacklo_epi16(t.red, t.red), _mm_unpacklo_epi16(t.green, t.green),
            _mm_unpacklo_epi16(t.blue, t.blue)};
}
inline ChromaTerms doubledHigh(const ChromaTerms& t) {
    return {_mm_unpackhi_epi16(t.red, t.red), _mm_unpackhi_epi16(t.green, t.green),
            _mm_unpackhi_epi16(t.blue, t.blue)};
}

}  // namespace chroma128

#endif
