#include "program/decode/idct.h"

#include "program/decode/simd.h"

#if defined(__SSE2__)
#if defined(MOSAIKA_X86)
#include <immintrin.h>
#define MOSAIKA_IDCT_PAIRS 1
#else
#include <emmintrin.h>
#endif
#endif

namespace {

constexpr int16_t c23170 = 23170;  // cos(pi/4)/2
constexpr int16_t c32138 = 32138;  // cos(pi/16)/2
constexpr int16_t c27246 = 27246;  // cos(3pi/16)/2, also 1.175875602/(2 sqrt 2)
constexpr int16_t c18205 = 18205;  // cos(5pi/16)/2
constexpr int16_t c6393 = 6393;    // cos(7pi/16)/2
constexpr int16_t c30274 = 30274;  // cos(pi/8)/2
constexpr int16_t c12540 = 12540;  // cos(3pi/8)/2
constexpr int16_t c17734 = 17734;  // (cos(pi/8) - cos(3pi/8))/2
constexpr int16_t c21407 = 21407;  // (cos(pi/8) + cos(3pi/8))/2, as M15
// Odd part of the Loeffler-Ligtenberg-Moschytz factorisation over 2 sqrt 2.
constexpr int16_t c6920 = 6920;      // 0.298631336, M16
constexpr int16_t c23786 = 23786;    // 2.053119869, M15
constexpr int16_t c17799 = 17799;    // 3.072711026, M14
constexpr int16_t c17393 = 17393;    // 1.501321110, M15
constexpr int16_t cM20853 = -20853;  // -0.899976223, M16
constexpr int16_t cM29692 = -29692;  // -2.562915447, M15
constexpr int16_t cM22725 = -22725;  // -1.961570560, M15
constexpr int16_t cM9041 = -9041;    // -0.390180644, M16

inline int16_t add(int a, int b) { return static_cast<int16_t>(a + b); }
inline int16_t sub(int a, int b) { return static_cast<int16_t>(a - b); }

}  // namespace

void idct1d(int16_t* p, int s) {
    int16_t x0 = p[0], x1 = p[s], x2 = p[2 * s], x3 = p[3 * s];
    int16_t x4 = p[4 * s], x5 = p[5 * s], x6 = p[6 * s], x7 = p[7 * s];
    int16_t e0, e1, e2, e3, o0, o1, o2, o3;
    if (x5 | x6 | x7) {
        int16_t t0 = m16(x0, c23170), t4 = m16(x4, c23170);
        int16_t pe = add(t0, t4), qe = sub(t0, t4);
        int16_t z1 = m16(add(x2, x6), c12540);
        int16_t t3 = add(z1, m16(x2, c17734));
        int16_t t2 = sub(z1, m15(x6, c21407));
        e0 = add(pe, t3), e3 = sub(pe, t3), e1 = add(qe, t2), e2 = sub(qe, t2);
        int16_t w7 = m16(x7, c6920), w5 = m15(x5, c23786), w3 = m14(x3, c17799), w1 = m15(x1, c17393);
        int16_t y1 = m16(add(x7, x1), cM20853), y2 = m15(add(x5, x3), cM29692);
        int16_t z3 = add(x7, x3), z4 = add(x5, x1);
        int16_t z5 = m16(add(z3, z4), c27246);
        int16_t u3 = add(m15(z3, cM22725), z5), u4 = add(m16(z4, cM9041), z5);
        o3 = add(add(w7, y1), u3);
        o2 = add(add(w5, y2), u4);
        o1 = add(add(u3, y2), w3);
        o0 = add(add(u4, y1), w1);
    } else if (x4 | x3) {
        int16_t t0 = m16(x0, c23170), t4 = m16(x4, c23170);
        int16_t pe = add(t0, t4), qe = sub(t0, t4);
        int16_t a = m16(x2, c12540), b = m16(x2, c30274);
        e0 = add(pe, b), e3 = sub(pe, b), e1 = add(qe, a), e2 = sub(qe, a);
        o0 = add(m16(x1, c32138), m16(x3, c27246));
        o1 = sub(m16(x1, c27246), m16(x3, c6393));
        o2 = sub(m16(x1, c18205), m16(x3, c32138));
        o3 = sub(m16(x1, c6393), m16(x3, c18205));
    } else if (x2 | x1) {
        int16_t t = m16(x0, c23170);
        int16_t a = m16(x2, c12540), b = m16(x2, c30274);
        e0 = add(t, b), e3 = sub(t, b), e1 = add(t, a), e2 = sub(t, a);
        o0 = m16(x1, c32138), o1 = m16(x1, c27246), o2 = m16(x1, c18205), o3 = m16(x1, c6393);
    } else {
        int16_t t = m16(x0, c23170);
        for (int i = 0; i < 8; ++i) p[i * s] = t;
        return;
    }
    p[0] = add(e0, o0);
    p[7 * s] = sub(e0, o0);
    p[s] = add(e1, o1);
    p[6 * s] = sub(e1, o1);
    p[2 * s] = add(e2, o2);
    p[5 * s] = sub(e2, o2);
    p[3 * s] = add(e3, o3);
    p[4 * s] = sub(e3, o3);
}

void inverseDctScalar(int16_t* block) {
    for (int r = 0; r < 8; ++r) idct1d(block + 8 * r, 1);
    for (int c = 0; c < 8; ++c) idct1d(block + c, 8);
}

bool samplesUnseen = false;

void idctDcAndFirstAc(int16_t* block) {
    if (samplesUnseen) return;
    int16_t x1 = block[1];
    int16_t t = m16(block[0], c23170);
#if defined(__SSE2__)
    if (simdLevel != SimdLevel::scalar) {
        // Columns 0-3 take t plus the odd terms, 4-7 t minus them in reverse order.
        __m128i odd = _mm_mulhi_epi16(
            _mm_set1_epi16(x1), _mm_setr_epi16(c32138, c27246, c18205, c6393, c6393, c18205, c27246, c32138));
        __m128i plus = _mm_add_epi16(_mm_set1_epi16(t), odd), minus = _mm_sub_epi16(_mm_set1_epi16(t), odd);
        __m128i row =
            _mm_mulhi_epi16(_mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(minus), _mm_castsi128_pd(plus))),
                            _mm_set1_epi16(c23170));
        for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), row);
        return;
    }
#endif
    static constexpr int16_t k[4] = {c32138, c27246, c18205, c6393};
    int16_t columns[8];
    for (int j = 0; j < 4; ++j) {
        int16_t odd = m16(x1, k[j]);
        columns[j] = m16(add(t, odd), c23170);
        columns[7 - j] = m16(sub(t, odd), c23170);
    }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block[8 * r + c] = columns[c];
}

#if defined(__SSE2__)

#if defined(MOSAIKA_IDCT_PAIRS)
// The constants of the AVX2 passes as sixteen words in memory, which the multiplies take as
// operands. Written nowhere, yet not const: the compiler would see their values and build
// each again with a broadcast, three instructions a use.
template <int16_t K>
struct IdctWide {
    alignas(32) static inline int16_t v[16] = {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K};
};
#endif

namespace {

// Lanes are rows (first pass) or columns (second pass); x[j] holds input j of each.
struct Lanes {
    __m128i x[8];
};

inline __m128i k16(int16_t k) { return _mm_set1_epi16(k); }
inline __m128i vm16(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, k16(k)); }
inline __m128i vm15(__m128i a, int16_t k) {
    __m128i kk = k16(k);
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, kk), 1),
                        _mm_srli_epi16(_mm_mullo_epi16(a, kk), 15));
}
inline __m128i vm14(__m128i a, int16_t k) {
    __m128i kk = k16(k);
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, kk), 2),
                        _mm_srli_epi16(_mm_mullo_epi16(a, kk), 14));
}
inline __m128i vadd(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i vsub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }

inline void butterfly(Lanes& out, __m128i e0, __m128i e1, __m128i e2, __m128i e3, __m128i o0, __m128i o1,
                      __m128i o2, __m128i o3) {
    out.x[0] = vadd(e0, o0);
    out.x[7] = vsub(e0, o0);
    out.x[1] = vadd(e1, o1);
    out.x[6] = vsub(e1, o1);
    out.x[2] = vadd(e2, o2);
    out.x[5] = vsub(e2, o2);
    out.x[3] = vadd(e3, o3);
    out.x[4] = vsub(e3, o3);
}

// Case C. With x3 = x4 = 0 its arithmetic is exactly that of case B, and with
// x1 = x2 too that of case A, so it serves every lane whose x5..x7 are zero.
[[gnu::always_inline]] inline void passShort(const Lanes& in, Lanes& out) {
    const __m128i* x = in.x;
    __m128i t0 = vm16(x[0], c23170), t4 = vm16(x[4], c23170);
    __m128i pe = vadd(t0, t4), qe = vsub(t0, t4);
    __m128i a = vm16(x[2], c12540), b = vm16(x[2], c30274);
    __m128i o0 = vadd(vm16(x[1], c32138), vm16(x[3], c27246));
    __m128i o1 = vsub(vm16(x[1], c27246), vm16(x[3], c6393));
    __m128i o2 = vsub(vm16(x[1], c18205), vm16(x[3], c32138));
    __m128i o3 = vsub(vm16(x[1], c6393), vm16(x[3], c18205));
    butterfly(out, vadd(pe, b), vadd(qe, a), vsub(qe, a), vsub(pe, b), o0, o1, o2, o3);
}

// Case D.
[[gnu::always_inline]] inline void passFull(const Lanes& in, Lanes& out) {
    const __m128i* x = in.x;
    __m128i t0 = vm16(x[0], c23170), t4 = vm16(x[4], c23170);
    __m128i pe = vadd(t0, t4), qe = vsub(t0, t4);
    __m128i z1 = vm16(vadd(x[2], x[6]), c12540);
    __m128i t3 = vadd(z1, vm16(x[2], c17734));
    __m128i t2 = vsub(z1, vm15(x[6], c21407));
    __m128i w7 = vm16(x[7], c6920), w5 = vm15(x[5], c23786), w3 = vm14(x[3], c17799);
    __m128i w1 = vm15(x[1], c17393);
    __m128i y1 = vm16(vadd(x[7], x[1]), cM20853), y2 = vm15(vadd(x[5], x[3]), cM29692);
    __m128i z3 = vadd(x[7], x[3]), z4 = vadd(x[5], x[1]);
    __m128i z5 = vm16(vadd(z3, z4), c27246);
    __m128i u3 = vadd(vm15(z3, cM22725), z5), u4 = vadd(vm16(z4, cM9041), z5);
    __m128i o3 = vadd(vadd(w7, y1), u3);
    __m128i o2 = vadd(vadd(w5, y2), u4);
    __m128i o1 = vadd(vadd(u3, y2), w3);
    __m128i o0 = vadd(vadd(u4, y1), w1);
    butterfly(out, vadd(pe, t3), vadd(qe, t2), vsub(qe, t2), vsub(pe, t3), o0, o1, o2, o3);
}

// Each lane gets the result of its own case. A lane of zeros comes out as zeros
// in either case, so it does not force the other one to be computed.
[[gnu::always_inline]] inline void pass(const Lanes& in, Lanes& out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i high = _mm_or_si128(_mm_or_si128(in.x[5], in.x[6]), in.x[7]);
    __m128i low =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(in.x[0], in.x[1]), _mm_or_si128(in.x[2], in.x[3])), in.x[4]);
    __m128i shortLanes = _mm_cmpeq_epi16(high, zero);
    int needsFull = ~_mm_movemask_epi8(shortLanes) & 0xFFFF;
    int needsShort = _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi16(low, zero), shortLanes));
    if (needsFull == 0) {
        passShort(in, out);
    } else if (needsShort == 0) {
        passFull(in, out);
    } else {
        Lanes full;
        passFull(in, full);
        passShort(in, out);
        for (int j = 0; j < 8; ++j)
            out.x[j] =
                _mm_or_si128(_mm_and_si128(shortLanes, out.x[j]), _mm_andnot_si128(shortLanes, full.x[j]));
    }
}

// passShort on lanes whose x4 is zero as well, from x0..x3 alone: the same arithmetic, as
// the products of zero are zero.
[[gnu::always_inline]] inline void passTopLeft(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i* out) {
    __m128i t0 = vm16(x0, c23170);
    __m128i a = vm16(x2, c12540), b = vm16(x2, c30274);
    __m128i o0 = vadd(vm16(x1, c32138), vm16(x3, c27246));
    __m128i o1 = vsub(vm16(x1, c27246), vm16(x3, c6393));
    __m128i o2 = vsub(vm16(x1, c18205), vm16(x3, c32138));
    __m128i o3 = vsub(vm16(x1, c6393), vm16(x3, c18205));
    __m128i e0 = vadd(t0, b), e1 = vadd(t0, a), e2 = vsub(t0, a), e3 = vsub(t0, b);
    out[0] = vadd(e0, o0);
    out[7] = vsub(e0, o0);
    out[1] = vadd(e1, o1);
    out[6] = vsub(e1, o1);
    out[2] = vadd(e2, o2);
    out[5] = vsub(e2, o2);
    out[3] = vadd(e3, o3);
    out[4] = vsub(e3, o3);
}

inline void transpose(const __m128i* in, __m128i* out) {
    __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
    __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
    __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
    __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    out[0] = _mm_unpacklo_epi64(b0, b4);
    out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5);
    out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6);
    out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7);
    out[7] = _mm_unpackhi_epi64(b3, b7);
}

#if defined(MOSAIKA_IDCT_PAIRS)

// ---- AVX2: two blocks side by side, block a in the low 128 bits of each lane group, b in the high. ----

#define MOSAIKA_IDCT_AVX2 __attribute__((target("avx2")))
// Helpers go inline whatever their size, so that no pass spills its registers to a Lanes2 in memory.
#define MOSAIKA_IDCT_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

struct Lanes2 {
    __m256i x[8];
};

template <int16_t K>
MOSAIKA_IDCT_AVX2_INLINE __m256i k16x2() {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(IdctWide<K>::v));
}
template <int16_t K>
MOSAIKA_IDCT_AVX2_INLINE __m256i wm16(__m256i a) {
    return _mm256_mulhi_epi16(a, k16x2<K>());
}
template <int16_t K>
MOSAIKA_IDCT_AVX2_INLINE __m256i wm15(__m256i a) {
    __m256i kk = k16x2<K>();
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, kk), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, kk), 15));
}
template <int16_t K>
MOSAIKA_IDCT_AVX2_INLINE __m256i wm14(__m256i a) {
    __m256i kk = k16x2<K>();
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, kk), 2),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, kk), 14));
}
MOSAIKA_IDCT_AVX2_INLINE __m256i wadd(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
MOSAIKA_IDCT_AVX2_INLINE __m256i wsub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }

MOSAIKA_IDCT_AVX2_INLINE void butterfly2(Lanes2& out, __m256i e0, __m256i e1, __m256i e2, __m256i e3,
                                         __m256i o0, __m256i o1, __m256i o2, __m256i o3) {
    out.x[0] = wadd(e0, o0);
    out.x[7] = wsub(e0, o0);
    out.x[1] = wadd(e1, o1);
    out.x[6] = wsub(e1, o1);
    out.x[2] = wadd(e2, o2);
    out.x[5] = wsub(e2, o2);
    out.x[3] = wadd(e3, o3);
    out.x[4] = wsub(e3, o3);
}

// The arithmetic of passShort and passFull, lane for lane.
MOSAIKA_IDCT_AVX2_INLINE void passShort2(const Lanes2& in, Lanes2& out) {
    const __m256i* x = in.x;
    __m256i t0 = wm16<c23170>(x[0]), t4 = wm16<c23170>(x[4]);
    __m256i pe = wadd(t0, t4), qe = wsub(t0, t4);
    __m256i a = wm16<c12540>(x[2]), b = wm16<c30274>(x[2]);
    __m256i o0 = wadd(wm16<c32138>(x[1]), wm16<c27246>(x[3]));
    __m256i o1 = wsub(wm16<c27246>(x[1]), wm16<c6393>(x[3]));
    __m256i o2 = wsub(wm16<c18205>(x[1]), wm16<c32138>(x[3]));
    __m256i o3 = wsub(wm16<c6393>(x[1]), wm16<c18205>(x[3]));
    butterfly2(out, wadd(pe, b), wadd(qe, a), wsub(qe, a), wsub(pe, b), o0, o1, o2, o3);
}

MOSAIKA_IDCT_AVX2_INLINE void passFull2(const Lanes2& in, Lanes2& out) {
    const __m256i* x = in.x;
    __m256i t0 = wm16<c23170>(x[0]), t4 = wm16<c23170>(x[4]);
    __m256i pe = wadd(t0, t4), qe = wsub(t0, t4);
    __m256i z1 = wm16<c12540>(wadd(x[2], x[6]));
    __m256i t3 = wadd(z1, wm16<c17734>(x[2]));
    __m256i t2 = wsub(z1, wm15<c21407>(x[6]));
    __m256i w7 = wm16<c6920>(x[7]), w5 = wm15<c23786>(x[5]), w3 = wm14<c17799>(x[3]);
    __m256i w1 = wm15<c17393>(x[1]);
    __m256i y1 = wm16<cM20853>(wadd(x[7], x[1])), y2 = wm15<cM29692>(wadd(x[5], x[3]));
    __m256i z3 = wadd(x[7], x[3]), z4 = wadd(x[5], x[1]);
    __m256i z5 = wm16<c27246>(wadd(z3, z4));
    __m256i u3 = wadd(wm15<cM22725>(z3), z5), u4 = wadd(wm16<cM9041>(z4), z5);
    __m256i o3 = wadd(wadd(w7, y1), u3);
    __m256i o2 = wadd(wadd(w5, y2), u4);
    __m256i o1 = wadd(wadd(u3, y2), w3);
    __m256i o0 = wadd(wadd(u4, y1), w1);
    butterfly2(out, wadd(pe, t3), wadd(qe, t2), wsub(qe, t2), wsub(pe, t3), o0, o1, o2, o3);
}

// Each lane of either block gets the result of its own case, as in pass.
MOSAIKA_IDCT_AVX2_INLINE void pass2(const Lanes2& in, Lanes2& out) {
    __m256i high = _mm256_or_si256(_mm256_or_si256(in.x[5], in.x[6]), in.x[7]);
    if (_mm256_testz_si256(high, high)) return passShort2(in, out);
    __m256i shortLanes = _mm256_cmpeq_epi16(high, _mm256_setzero_si256());
    __m256i low = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(in.x[0], in.x[1]), _mm256_or_si256(in.x[2], in.x[3])), in.x[4]);
    // No lane of the short case holds a term.
    if (_mm256_testz_si256(shortLanes, low)) return passFull2(in, out);
    Lanes2 full;
    passFull2(in, full);
    passShort2(in, out);
    // Written out: as a loop, both sets of lanes go through memory.
    out.x[0] = _mm256_blendv_epi8(full.x[0], out.x[0], shortLanes);
    out.x[1] = _mm256_blendv_epi8(full.x[1], out.x[1], shortLanes);
    out.x[2] = _mm256_blendv_epi8(full.x[2], out.x[2], shortLanes);
    out.x[3] = _mm256_blendv_epi8(full.x[3], out.x[3], shortLanes);
    out.x[4] = _mm256_blendv_epi8(full.x[4], out.x[4], shortLanes);
    out.x[5] = _mm256_blendv_epi8(full.x[5], out.x[5], shortLanes);
    out.x[6] = _mm256_blendv_epi8(full.x[6], out.x[6], shortLanes);
    out.x[7] = _mm256_blendv_epi8(full.x[7], out.x[7], shortLanes);
}

MOSAIKA_IDCT_AVX2_INLINE void passTopLeft2(__m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i* out) {
    __m256i t0 = wm16<c23170>(x0);
    __m256i a = wm16<c12540>(x2), b = wm16<c30274>(x2);
    __m256i o0 = wadd(wm16<c32138>(x1), wm16<c27246>(x3));
    __m256i o1 = wsub(wm16<c27246>(x1), wm16<c6393>(x3));
    __m256i o2 = wsub(wm16<c18205>(x1), wm16<c32138>(x3));
    __m256i o3 = wsub(wm16<c6393>(x1), wm16<c18205>(x3));
    __m256i e0 = wadd(t0, b), e1 = wadd(t0, a), e2 = wsub(t0, a), e3 = wsub(t0, b);
    out[0] = wadd(e0, o0);
    out[7] = wsub(e0, o0);
    out[1] = wadd(e1, o1);
    out[6] = wsub(e1, o1);
    out[2] = wadd(e2, o2);
    out[5] = wsub(e2, o2);
    out[3] = wadd(e3, o3);
    out[4] = wsub(e3, o3);
}

// Rows r and r + 1 of both blocks, from one 32-byte load of each: row r of a in the low
// half of first and of b in its high half, row r + 1 likewise in second.
MOSAIKA_IDCT_AVX2_INLINE void loadTwoRows(const int16_t* a, const int16_t* b, int r, __m256i& first,
                                          __m256i& second) {
    __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * r));
    __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * r));
    first = _mm256_permute2x128_si256(ra, rb, 0x20);
    second = _mm256_permute2x128_si256(ra, rb, 0x31);
}

// Rows r and r + 1 of each block with one 32-byte store: fewer store operations than
// a store and an extract to memory for each row.
MOSAIKA_IDCT_AVX2_INLINE void storeTwoRows(int16_t* a, int16_t* b, int r, __m256i first, __m256i second) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 8 * r),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 8 * r),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

MOSAIKA_IDCT_AVX2_INLINE void storeRows(int16_t* a, int16_t* b, const __m256i* out) {
    storeTwoRows(a, b, 0, out[0], out[1]);
    storeTwoRows(a, b, 2, out[2], out[3]);
    storeTwoRows(a, b, 4, out[4], out[5]);
    storeTwoRows(a, b, 6, out[6], out[7]);
}

// inverseDctTopLeft on two blocks at once, block a in the low half.
MOSAIKA_IDCT_AVX2 void inverseDctTopLeftPairAvx2(int16_t* a, int16_t* b) {
    __m256i r[4];
    loadTwoRows(a, b, 0, r[0], r[1]);
    loadTwoRows(a, b, 2, r[2], r[3]);
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpacklo_epi16(r[2], r[3]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a1), b1 = _mm256_unpackhi_epi32(a0, a1);
    __m256i mid[8];
    passTopLeft2(b0, _mm256_srli_si256(b0, 8), b1, _mm256_srli_si256(b1, 8), mid);
    __m256i c0 = _mm256_unpacklo_epi16(mid[0], mid[1]), c1 = _mm256_unpacklo_epi16(mid[2], mid[3]);
    __m256i c2 = _mm256_unpacklo_epi16(mid[4], mid[5]), c3 = _mm256_unpacklo_epi16(mid[6], mid[7]);
    __m256i d0 = _mm256_unpacklo_epi32(c0, c1), d1 = _mm256_unpackhi_epi32(c0, c1);
    __m256i d2 = _mm256_unpacklo_epi32(c2, c3), d3 = _mm256_unpackhi_epi32(c2, c3);
    __m256i out[8];
    passTopLeft2(_mm256_unpacklo_epi64(d0, d2), _mm256_unpackhi_epi64(d0, d2), _mm256_unpacklo_epi64(d1, d3),
                 _mm256_unpackhi_epi64(d1, d3), out);
    storeRows(a, b, out);
}

// The transpose of each 128-bit half on its own.
MOSAIKA_IDCT_AVX2_INLINE void transpose2(const __m256i* in, __m256i* out) {
    __m256i a0 = _mm256_unpacklo_epi16(in[0], in[1]), a1 = _mm256_unpackhi_epi16(in[0], in[1]);
    __m256i a2 = _mm256_unpacklo_epi16(in[2], in[3]), a3 = _mm256_unpackhi_epi16(in[2], in[3]);
    __m256i a4 = _mm256_unpacklo_epi16(in[4], in[5]), a5 = _mm256_unpackhi_epi16(in[4], in[5]);
    __m256i a6 = _mm256_unpacklo_epi16(in[6], in[7]), a7 = _mm256_unpackhi_epi16(in[6], in[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    out[0] = _mm256_unpacklo_epi64(b0, b4);
    out[1] = _mm256_unpackhi_epi64(b0, b4);
    out[2] = _mm256_unpacklo_epi64(b1, b5);
    out[3] = _mm256_unpackhi_epi64(b1, b5);
    out[4] = _mm256_unpacklo_epi64(b2, b6);
    out[5] = _mm256_unpackhi_epi64(b2, b6);
    out[6] = _mm256_unpacklo_epi64(b3, b7);
    out[7] = _mm256_unpackhi_epi64(b3, b7);
}

MOSAIKA_IDCT_AVX2 void inverseDctPairAvx2(int16_t* a, int16_t* b) {
    __m256i rows[8];
    loadTwoRows(a, b, 0, rows[0], rows[1]);
    loadTwoRows(a, b, 2, rows[2], rows[3]);
    loadTwoRows(a, b, 4, rows[4], rows[5]);
    loadTwoRows(a, b, 6, rows[6], rows[7]);
    // Zero rows 5-7 give zero rows 5-7 after the first pass, and so the short case for
    // every column; known from the loads, the branch settles long before the column pass.
    const __m256i bottom = _mm256_or_si256(_mm256_or_si256(rows[5], rows[6]), rows[7]);
    const bool shortColumns = _mm256_testz_si256(bottom, bottom);
    Lanes2 byRow, rowOut, byColumn, out;
    transpose2(rows, byRow.x);
    pass2(byRow, rowOut);
    transpose2(rowOut.x, byColumn.x);
    if (shortColumns)
        passShort2(byColumn, out);
    else
        pass2(byColumn, out);
    storeRows(a, b, out.x);
}

#endif

}  // namespace

void inverseDct(int16_t* block) {
    if (samplesUnseen) return;
    if (simdLevel == SimdLevel::scalar) {
        inverseDctScalar(block);
        return;
    }
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    Lanes byRow, rowOut, byColumn, out;
    transpose(rows, byRow.x);  // x[j] = element j of every row
    pass(byRow, rowOut);
    transpose(rowOut.x, byColumn.x);  // x[j] = row j, lanes are columns
    pass(byColumn, out);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), out.x[r]);
}

bool inverseDctIsVectorised() { return simdLevel != SimdLevel::scalar; }

namespace {

// Out of line, so that the way to the AVX2 forms saves no registers.
[[gnu::noinline]] void inverseDctOneByOne(int16_t* a, int16_t* b) {
    inverseDct(a);
    inverseDct(b);
}

[[gnu::noinline]] void inverseDctTopLeftOneByOne(int16_t* a, int16_t* b) {
    inverseDctTopLeft(a);
    inverseDctTopLeft(b);
}

}  // namespace

void inverseDctPair(int16_t* a, int16_t* b) {
    if (samplesUnseen) return;
#if defined(MOSAIKA_IDCT_PAIRS)
    if (simdLevel == SimdLevel::avx2) return inverseDctPairAvx2(a, b);
#endif
    inverseDctOneByOne(a, b);
}

// The first pass sees rows 0-3 only, the lanes of rows 4-7 being zeros that
// come out as zeros; every lane of both passes takes the short case, x4..x7 being 0.
void inverseDctTopLeft(int16_t* block) {
    if (samplesUnseen) return;
    if (simdLevel == SimdLevel::scalar) {
        inverseDctScalar(block);
        return;
    }
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * i));
    // Low lanes: columns 0 and 2 of rows 0-3; high lanes columns 1 and 3, which shift down.
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpacklo_epi16(r[2], r[3]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    __m128i mid[8];  // lanes 0-3: output j of rows 0-3; the high lanes are never read
    passTopLeft(b0, _mm_srli_si128(b0, 8), b1, _mm_srli_si128(b1, 8), mid);
    __m128i c0 = _mm_unpacklo_epi16(mid[0], mid[1]), c1 = _mm_unpacklo_epi16(mid[2], mid[3]);
    __m128i c2 = _mm_unpacklo_epi16(mid[4], mid[5]), c3 = _mm_unpacklo_epi16(mid[6], mid[7]);
    __m128i d0 = _mm_unpacklo_epi32(c0, c1), d1 = _mm_unpackhi_epi32(c0, c1);
    __m128i d2 = _mm_unpacklo_epi32(c2, c3), d3 = _mm_unpackhi_epi32(c2, c3);
    __m128i out[8];
    passTopLeft(_mm_unpacklo_epi64(d0, d2), _mm_unpackhi_epi64(d0, d2), _mm_unpacklo_epi64(d1, d3),
                _mm_unpackhi_epi64(d1, d3), out);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
}

void inverseDctTopLeftPair(int16_t* a, int16_t* b) {
    if (samplesUnseen) return;
#if defined(MOSAIKA_IDCT_PAIRS)
    if (simdLevel == SimdLevel::avx2) return inverseDctTopLeftPairAvx2(a, b);
#endif
    inverseDctTopLeftOneByOne(a, b);
}

#else

void inverseDct(int16_t* block) {
    if (!samplesUnseen) inverseDctScalar(block);
}

bool inverseDctIsVectorised() { return false; }

void inverseDctPair(int16_t* a, int16_t* b) {
    inverseDct(a);
    inverseDct(b);
}

void inverseDctTopLeft(int16_t* block) { inverseDct(block); }

void inverseDctTopLeftPair(int16_t* a, int16_t* b) { inverseDctPair(a, b); }

#endif
