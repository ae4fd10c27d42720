// The vector passes of the inverse DCT, written once over a vector's operations
// (V): the SSE2 kernels run them on one block in eight 16-bit lanes, the AVX2
// kernels on two blocks side by side, one in each 128-bit half. Lanes are rows
// (first pass) or columns (second pass); x[j] holds input j of each. Every lane
// gives exactly idct1d's result for its inputs.
#pragma once

#include "program/decode/idct.h"

namespace idctpass {

using namespace idct;

#define MOSAIKA_PASS [[gnu::always_inline]] inline

template <class V>
struct Lanes {
    typename V::Vec x[8];
};

// Bits s..s + 15 of each lane's product a x K (s = 14, 15, 16): in one step where the
// vector has one (V::productBits), else from the high and low halves of the product.
template <class V, int s, int16_t K>
MOSAIKA_PASS typename V::Vec productAt(typename V::Vec a) {
    const auto k = V::template factor<K>();
    if constexpr (requires { V::template productBits<s>(a, k); })
        return V::template productBits<s>(a, k);
    else if constexpr (s == 16)
        return V::mulhi(a, k);
    else
        return V::bitOr(V::template shiftLeft<16 - s>(V::mulhi(a, k)),
                        V::template shiftRight<s>(V::mullo(a, k)));
}
template <class V, int16_t K>
MOSAIKA_PASS typename V::Vec vm16(typename V::Vec a) {
    return productAt<V, 16, K>(a);
}
template <class V, int16_t K>
MOSAIKA_PASS typename V::Vec vm15(typename V::Vec a) {
    return productAt<V, 15, K>(a);
}
template <class V, int16_t K>
MOSAIKA_PASS typename V::Vec vm14(typename V::Vec a) {
    return productAt<V, 14, K>(a);
}

template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void butterfly(Vec* out, Vec e0, Vec e1, Vec e2, Vec e3, Vec o0, Vec o1, Vec o2, Vec o3) {
    out[0] = V::add(e0, o0);
    out[7] = V::sub(e0, o0);
    out[1] = V::add(e1, o1);
    out[6] = V::sub(e1, o1);
    out[2] = V::add(e2, o2);
    out[5] = V::sub(e2, o2);
    out[3] = V::add(e3, o3);
    out[4] = V::sub(e3, o3);
}

// The odd part of idct1d's middle case, o0..o3 from x1 and x3.
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void oddShort(Vec x1, Vec x3, Vec* o) {
    o[0] = V::add(vm16<V, c32138>(x1), vm16<V, c27246>(x3));
    o[1] = V::sub(vm16<V, c27246>(x1), vm16<V, c6393>(x3));
    o[2] = V::sub(vm16<V, c18205>(x1), vm16<V, c32138>(x3));
    o[3] = V::sub(vm16<V, c6393>(x1), vm16<V, c18205>(x3));
}

// The odd part of idct1d's case of any x5..x7.
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void oddFull(const Vec* x, Vec* o) {
    const auto w7 = vm16<V, c6920>(x[7]), w5 = vm15<V, c23786>(x[5]), w3 = vm14<V, c17799>(x[3]);
    const auto w1 = vm15<V, c17393>(x[1]);
    const auto y1 = vm16<V, cM20853>(V::add(x[7], x[1])), y2 = vm15<V, cM29692>(V::add(x[5], x[3]));
    const auto z3 = V::add(x[7], x[3]), z4 = V::add(x[5], x[1]);
    const auto z5 = vm16<V, c27246>(V::add(z3, z4));
    const auto u3 = V::add(vm15<V, cM22725>(z3), z5), u4 = V::add(vm16<V, cM9041>(z4), z5);
    o[3] = V::add(V::add(w7, y1), u3);
    o[2] = V::add(V::add(w5, y2), u4);
    o[1] = V::add(V::add(u3, y2), w3);
    o[0] = V::add(V::add(u4, y1), w1);
}

// idct1d's middle case. With x3 = x4 = 0 its arithmetic is exactly that of the
// case of x1 and x2 alone, and with x1 = x2 = 0 too that of the DC case, so it
// serves every lane whose x5..x7 are zero.
template <class V>
MOSAIKA_PASS void passShort(const Lanes<V>& in, Lanes<V>& out) {
    const auto* x = in.x;
    const auto t0 = vm16<V, c23170>(x[0]), t4 = vm16<V, c23170>(x[4]);
    const auto pe = V::add(t0, t4), qe = V::sub(t0, t4);
    const auto a = vm16<V, c12540>(x[2]), b = vm16<V, c30274>(x[2]);
    typename V::Vec o[4];
    oddShort<V>(x[1], x[3], o);
    butterfly<V>(out.x, V::add(pe, b), V::add(qe, a), V::sub(qe, a), V::sub(pe, b), o[0], o[1], o[2], o[3]);
}

// idct1d's case of any x5..x7; where shortLanes is set, the middle case instead. The two
// cases share x0 and x4's terms, and with x6 = 0 the long case's z1 and t2 are the middle
// one's a: only its b and its odd part are worked out apart.
template <class V, bool mixed>
MOSAIKA_PASS void passLong(const Lanes<V>& in, typename V::Vec shortLanes, Lanes<V>& out) {
    const auto* x = in.x;
    const auto t0 = vm16<V, c23170>(x[0]), t4 = vm16<V, c23170>(x[4]);
    const auto pe = V::add(t0, t4), qe = V::sub(t0, t4);
    const auto z1 = vm16<V, c12540>(V::add(x[2], x[6]));
    auto t3 = V::add(z1, vm16<V, c17734>(x[2]));
    const auto t2 = V::sub(z1, vm15<V, c21407>(x[6]));
    typename V::Vec o[4];
    oddFull<V>(x, o);
    if constexpr (mixed) {
        t3 = V::select(shortLanes, vm16<V, c30274>(x[2]), t3);
        typename V::Vec s[4];
        oddShort<V>(x[1], x[3], s);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) o[j] = V::select(shortLanes, s[j], o[j]);
    }
    butterfly<V>(out.x, V::add(pe, t3), V::add(qe, t2), V::sub(qe, t2), V::sub(pe, t3), o[0], o[1], o[2],
                 o[3]);
}

// Each lane gets the result of its own case. A lane of zeros comes out as zeros
// in either case, so it does not force the other one to be computed.
template <class V>
MOSAIKA_PASS void pass(const Lanes<V>& in, Lanes<V>& out) {
    const auto high = V::bitOr(V::bitOr(in.x[5], in.x[6]), in.x[7]);
    if (V::allZero(high)) return passShort<V>(in, out);
    const auto shortLanes = V::zeroLanes(high);
    const auto low = V::bitOr(V::bitOr(V::bitOr(in.x[0], in.x[1]), V::bitOr(in.x[2], in.x[3])), in.x[4]);
    // No lane of the short case holds a term.
    if (V::noneWhere(shortLanes, low)) return passLong<V, false>(in, shortLanes, out);
    passLong<V, true>(in, shortLanes, out);
}

// The transpose of eight lanes of 16-bit values (of each 128-bit half on its own).
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void transpose(const Vec* in, Vec* out) {
    const Vec a0 = V::low16(in[0], in[1]), a1 = V::high16(in[0], in[1]);
    const Vec a2 = V::low16(in[2], in[3]), a3 = V::high16(in[2], in[3]);
    const Vec a4 = V::low16(in[4], in[5]), a5 = V::high16(in[4], in[5]);
    const Vec a6 = V::low16(in[6], in[7]), a7 = V::high16(in[6], in[7]);
    const Vec b0 = V::low32(a0, a2), b1 = V::high32(a0, a2);
    const Vec b2 = V::low32(a1, a3), b3 = V::high32(a1, a3);
    const Vec b4 = V::low32(a4, a6), b5 = V::high32(a4, a6);
    const Vec b6 = V::low32(a5, a7), b7 = V::high32(a5, a7);
    out[0] = V::low64(b0, b4);
    out[1] = V::high64(b0, b4);
    out[2] = V::low64(b1, b5);
    out[3] = V::high64(b1, b5);
    out[4] = V::low64(b2, b6);
    out[5] = V::high64(b2, b6);
    out[6] = V::low64(b3, b7);
    out[7] = V::high64(b3, b7);
}

// Rows 0..7 of a block (of each half) through both passes, in place.
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void transform(Vec* rows) {
    // Zero rows 5-7 give zero rows 5-7 after the first pass, and so the short case for
    // every column: known from the rows as loaded.
    const bool shortColumns = V::allZero(V::bitOr(V::bitOr(rows[5], rows[6]), rows[7]));
    Lanes<V> byRow, rowOut, byColumn, out;
    transpose<V>(rows, byRow.x);
    pass<V>(byRow, rowOut);
    transpose<V>(rowOut.x, byColumn.x);
    if (shortColumns)
        passShort<V>(byColumn, out);
    else
        pass<V>(byColumn, out);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) rows[r] = out.x[r];
}

// passShort on lanes whose x4 is zero as well, from x0..x3 alone: the same arithmetic, as
// the products of zero are zero.
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void passTopLeft(Vec x0, Vec x1, Vec x2, Vec x3, Vec* out) {
    const Vec t0 = vm16<V, c23170>(x0);
    const Vec a = vm16<V, c12540>(x2), b = vm16<V, c30274>(x2);
    Vec o[4];
    oddShort<V>(x1, x3, o);
    butterfly<V>(out, V::add(t0, b), V::add(t0, a), V::sub(t0, a), V::sub(t0, b), o[0], o[1], o[2], o[3]);
}

// A block whose terms lie in rows and columns 0-3, from its rows 0-3 (columns 0-3 in the
// low 64 bits of each half; what lies above them is never read) to its eight rows. The
// first pass sees rows 0-3 only, the lanes of rows 4-7 being zeros that come out as
// zeros; every lane of both passes takes the short case, x4..x7 being 0.
template <class V, class Vec = typename V::Vec>
MOSAIKA_PASS void transformTopLeft(Vec r0, Vec r1, Vec r2, Vec r3, Vec* out) {
    // Low lanes: columns 0 and 2 of rows 0-3; high lanes columns 1 and 3, which shift down.
    const Vec a0 = V::low16(r0, r1), a1 = V::low16(r2, r3);
    const Vec b0 = V::low32(a0, a1), b1 = V::high32(a0, a1);
    Vec mid[8];  // lanes 0-3: output j of rows 0-3; the high lanes are never read
    passTopLeft<V>(b0, V::upperHalf(b0), b1, V::upperHalf(b1), mid);
    const Vec c0 = V::low16(mid[0], mid[1]), c1 = V::low16(mid[2], mid[3]);
    const Vec c2 = V::low16(mid[4], mid[5]), c3 = V::low16(mid[6], mid[7]);
    const Vec d0 = V::low32(c0, c1), d1 = V::high32(c0, c1);
    const Vec d2 = V::low32(c2, c3), d3 = V::high32(c2, c3);
    passTopLeft<V>(V::low64(d0, d2), V::high64(d0, d2), V::low64(d1, d3), V::high64(d1, d3), out);
}

#undef MOSAIKA_PASS

}  // namespace idctpass
