/*
 * Transforms an 8 x 8 block in place in 16-bit arithmetic, rows first and then columns over the
 * row results. Each line of eight goes through idct1d, which picks one of four cases from its zero
 * inputs. The cases floor differently, so the choice is part of the exact result the vector forms
 * must match.
 */
#include "program/decode/idct.h"

namespace {

using namespace idct;

// Sums wrap to 16 bits at each step, as the vector lanes do.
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
        // x2 gets 12540 + 17734 = 30274 in all, but floored in two parts: with x6 = 0, x2 = 3
        // gives 0 + 0 here and 1 by c30274 below.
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
        // A lone DC floors once per pass: 64 gives 22 along its row, then 7 in all 64 samples.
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

// The inline wrappers in idct.h test this; the functions above transform regardless.
bool samplesUnseen = false;
