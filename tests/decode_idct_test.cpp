// The 16-bit inverse DCT: products, the four cases of the one-dimensional
// transform, the reduced transform, and the vector form against the plain one.
#include <array>
#include <random>
#include <vector>

#include "program/decode/idct.h"
#include "program/decode/kernels.h"
#include "tests/decode_support.h"
#include "tests/simd_levels.h"

namespace {

using Values = std::array<int16_t, 8>;
using Block = std::array<int16_t, 64>;

TEST(Idct, ProductsFloorTowardMinusInfinity) {
    struct {
        int16_t (*product)(int16_t, int16_t);
        int16_t a, k, expected;
    } cases[] = {
        {m16, 640, 23170, 226},   {m16, 226, 23170, 79},        {m16, -1, 23170, -1},
        {m16, 100, 32138, 49},    {m16, -49, 23170, -18},       {m16, 49, 23170, 17},
        {m16, 0, -9041, 0},       {m16, -32768, -20853, 10426}, {m15, 1000, 21407, 653},
        {m15, -1, 23786, -1},     {m15, -32768, -29692, 29692},  // kept to 16 bits
        {m14, 1000, 17799, 1086}, {m14, -1000, 17799, -1087},   {m14, 32767, 17799, -29940},  // wraps
    };
    for (const auto& c : cases) EXPECT_EQ(c.product(c.a, c.k), c.expected) << c.a << " x " << c.k;
}

// Rows whose zero pattern picks each case, with inputs for which the other cases
// give other results (figures worked out by hand from the formulas).
TEST(Idct, EachRowTakesTheCaseOfItsZeroTerms) {
    struct {
        const char* name;
        Values in, out;
    } cases[] = {
        {"x0 only: A", {640, 0, 0, 0, 0, 0, 0, 0}, {226, 226, 226, 226, 226, 226, 226, 226}},
        {"x1 only: B", {0, 1000, 0, 0, 0, 0, 0, 0}, {490, 415, 277, 97, -97, -277, -415, -490}},
        {"x0, x1: B", {300, -777, 0, 0, 0, 0, 0, 0}, {-276, -218, -110, 30, 182, 322, 430, 488}},
        {"x1, x2: B", {-50, 1000, -700, 0, 0, 0, 0, 0}, {148, 263, 393, 403, 209, -161, -567, -832}},
        {"x2, x4: C", {0, 0, 3, 0, 1000, 0, 0, 0}, {354, -353, -353, 352, 352, -353, -353, 354}},
        {"x0, x3: C", {200, 0, 0, -901, 0, 0, 0, 0}, {-305, 158, 512, 321, -181, -372, -18, 445}},
        {"x5 only: D", {0, 0, 0, 0, 0, 1000, 0, 0}, {277, -492, 95, 415, -415, -95, 492, -277}},
        {"x6 only: D", {0, 0, 0, 0, 0, 0, -1234, 0}, {-237, 570, -570, 237, 237, -570, 570, -237}},
        {"x0, x7: D", {100, 0, 0, 0, 0, 0, 0, -999}, {-64, 311, -381, 522, -452, 451, -241, 134}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As a row, and as a column of a block whose other columns are zero.
        Values row = c.in;
        idct1d(row.data(), 1);
        EXPECT_EQ(row, c.out);
        Block column{};
        for (int i = 0; i < 8; ++i) column[8 * i + 3] = c.in[i];
        idct1d(column.data() + 3, 8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(column[8 * i + 3], c.out[i]);
        EXPECT_EQ(column[8 * 2 + 2], 0);
    }
}

TEST(Idct, FlatBlockGivesSeventyNineEverywhere) {
    for (void (*transform)(int16_t*) : {inverseDct, inverseDctScalar}) {
        Block b{};
        b[0] = 640;
        transform(b.data());
        for (int16_t v : b) EXPECT_EQ(v, 79);
    }
}

TEST(Idct, ReducedTransformMatchesTheFullOne) {
    Block b{};
    b[0] = 0;
    b[1] = 100;
    idctDcAndFirstAc(b.data());
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(b[8 * r + 0], 17);
        EXPECT_EQ(b[8 * r + 7], -18);
    }
    // Exactly what the full transform gives for a block of those two terms, whatever the
    // other 62 places held before.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(-32768, 32767), moderate(-4000, 4000);
    for (int i = 0; i < 20000; ++i) {
        Block full{};
        full[0] = static_cast<int16_t>(i < 10000 ? moderate(random) : any(random));
        full[1] = static_cast<int16_t>(i < 10000 ? moderate(random) : any(random));
        Block reduced;
        for (auto& v : reduced) v = static_cast<int16_t>(any(random));
        reduced[0] = full[0];
        reduced[1] = full[1];
        inverseDctScalar(full.data());
        idctDcAndFirstAc(reduced.data());
        ASSERT_EQ(reduced, full) << i;
    }
}

// Blocks with terms in the top left 4 x 4 only, sparse and dense, moderate and
// wrapping: the shorter transforms, alone and in pairs, and the reduced one, must
// give what the plain transform gives, at every level (the reduced one whatever
// the other 62 places held before).
TEST(Idct, ShorterTransformsMatchThePlainOneAtEveryLevel) {
    const std::vector<SimdLevel> levels = simdtest::availableLevels();
    std::mt19937 random(99);
    std::uniform_int_distribution<int> any(-32768, 32767), moderate(-3000, 3000), pick(0, 99);
    Block previous{}, previousPlain{};
    inverseDctScalar(previousPlain.data());
    for (int i = 0; i < 50000; ++i) {
        Block b{};
        int density = pick(random);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (pick(random) < density)
                    b[8 * r + c] = static_cast<int16_t>(i % 3 == 0 ? any(random) : moderate(random));
        Block plain = b;
        inverseDctScalar(plain.data());
        for (SimdLevel level : levels) {
            const PixelKernels& k = *kernelsOf(level);
            Block alone = b, first = previous, second = b;
            k.inverseDctTopLeft(alone.data());
            k.inverseDctTopLeftPair(first.data(), second.data());
            Block reduced;
            for (auto& v : reduced) v = static_cast<int16_t>(any(random));
            reduced[0] = b[0];
            reduced[1] = b[1];
            Block reducedPlain{};
            reducedPlain[0] = b[0];
            reducedPlain[1] = b[1];
            k.idctDcAndFirstAc(reduced.data());
            inverseDctScalar(reducedPlain.data());
            ASSERT_EQ(alone, plain) << "block " << i << ", level " << int(level);
            ASSERT_EQ(first, previousPlain) << "pair ending at block " << i << ", level " << int(level);
            ASSERT_EQ(second, plain) << "pair ending at block " << i << ", level " << int(level);
            ASSERT_EQ(reduced, reducedPlain) << "block " << i << ", level " << int(level);
        }
        previous = b;
        previousPlain = plain;
    }
}

// Random blocks whose rows (and so the columns after the first pass) mix all four
// cases, as real blocks do: the vector form must give each lane its own case, and
// two blocks transformed together each what it gets alone, at every level.
TEST(Idct, VectorFormIsBitIdenticalToThePlainOne) {
    const std::vector<SimdLevel> levels = simdtest::availableLevels();
    Block previous{}, previousPlain{};
    inverseDctScalar(previousPlain.data());
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> any(-32768, 32767), moderate(-2500, 2500), pick(0, 99);
    // Terms a row keeps for each case: A x0; B x0..x2; C x0..x4; D all.
    const int keep[4] = {1, 3, 5, 8};
    for (int i = 0; i < 200000; ++i) {
        Block b;
        int pattern = pick(random);
        for (int r = 0; r < 8; ++r) {
            int rowCase = pattern < 25 ? pattern % 4 : pick(random) % 4;  // some blocks one case throughout
            bool zeroRow = pick(random) < 30;
            for (int c = 0; c < 8; ++c) {
                int16_t v = static_cast<int16_t>(pattern % 2 ? moderate(random) : any(random));
                if (c >= keep[rowCase] || zeroRow) v = 0;
                // Single terms: a row with x1 alone, x4 alone, x5 alone.
                if (pattern >= 90 && c != 0 && c != 1 + pattern % 7) v = 0;
                b[8 * r + c] = v;
            }
        }
        Block plain = b;
        inverseDctScalar(plain.data());
        for (SimdLevel level : levels) {
            const PixelKernels& k = *kernelsOf(level);
            Block alone = b, first = previous, second = b;
            k.inverseDct(alone.data());
            k.inverseDctPair(first.data(), second.data());
            ASSERT_EQ(alone, plain) << "block " << i << ", level " << int(level);
            ASSERT_EQ(first, previousPlain) << "pair ending at block " << i << ", level " << int(level);
            ASSERT_EQ(second, plain) << "pair ending at block " << i << ", level " << int(level);
        }
        previous = b;
        previousPlain = plain;
    }
}

// Pairs of blocks whose terms fill every shape of rows 0..r, columns 0..c, the far corner
// always set, with moderate, wrapping and extreme values: the pair picks the case of each
// pass from where the terms of both blocks lie, and each block must come out as the plain
// transform leaves it.
TEST(Idct, PairsOfEveryShapeMatchThePlainOne) {
    const std::vector<SimdLevel> levels = simdtest::availableLevels();
    std::mt19937 random(515);
    std::uniform_int_distribution<int> any(-32768, 32767), moderate(-3000, 3000), pick(0, 99);
    const int16_t extremes[] = {-32768, 32767, -32767, -1, 1, 16384, -16384};
    auto fill = [&](int rows, int columns, int kind) {
        Block b{};
        int density = pick(random);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                bool corner = r == rows - 1 && c == columns - 1;
                if (!corner && pick(random) >= density) continue;
                int16_t v = kind == 0   ? static_cast<int16_t>(moderate(random))
                            : kind == 1 ? static_cast<int16_t>(any(random))
                                        : extremes[pick(random) % 7];
                b[8 * r + c] = v != 0 ? v : int16_t{1};
            }
        return b;
    };
    for (int shapeA = 0; shapeA < 64; ++shapeA)
        for (int shapeB = 0; shapeB < 64; ++shapeB)
            for (int kind = 0; kind < 3; ++kind) {
                Block a = fill(1 + shapeA / 8, 1 + shapeA % 8, kind),
                      b = fill(1 + shapeB / 8, 1 + shapeB % 8, kind);
                Block plainA = a, plainB = b;
                inverseDctScalar(plainA.data());
                inverseDctScalar(plainB.data());
                for (SimdLevel level : levels) {
                    Block first = a, second = b;
                    kernelsOf(level)->inverseDctPair(first.data(), second.data());
                    ASSERT_EQ(first, plainA) << "shapes " << shapeA << " and " << shapeB << ", kind " << kind
                                             << ", level " << int(level);
                    ASSERT_EQ(second, plainB) << "shapes " << shapeA << " and " << shapeB << ", kind " << kind
                                              << ", level " << int(level);
                }
            }
}

// A level's single and pair forms on blocks a and b (as a pair) against the scalar results.
::testing::AssertionResult fullFormsMatch(const PixelKernels& k, const Block& a, const Block& b,
                                          const Block& plainA, const Block& plainB) {
    Block alone = a, first = a, second = b;
    k.inverseDct(alone.data());
    k.inverseDctPair(first.data(), second.data());
    if (alone != plainA) return ::testing::AssertionFailure() << "the single form differs";
    if (first != plainA) return ::testing::AssertionFailure() << "the pair's first block differs";
    if (second != plainB) return ::testing::AssertionFailure() << "the pair's second block differs";
    return ::testing::AssertionSuccess();
}

// Every value of a single term in each place of row 0 and of column 0, at every level: each
// factor's product (at 14, 15 or 16 bits, however a level forms it) meets all 65536 inputs
// in the first pass, in the short case (places 1-4) and the long one (5-7), and the sums of
// two terms (x2 + x6, x5 + x3 ...) are single values too. The pair's other block holds the
// complement, so both halves of a wide level see every input.
TEST(Idct, EverySingleTermMatchesThePlainOne) {
    const std::vector<SimdLevel> levels = simdtest::availableLevels();
    for (int place = 0; place < 15; ++place) {
        const int at = place < 8 ? place : 8 * (place - 7);
        const bool topLeft = at % 8 < 4 && at / 8 < 4;
        for (int v = -32768; v <= 32767; ++v) {
            Block a{}, b{};
            a[at] = static_cast<int16_t>(v);
            b[at] = static_cast<int16_t>(~v);
            Block plainA = a, plainB = b;
            inverseDctScalar(plainA.data());
            inverseDctScalar(plainB.data());
            for (SimdLevel level : levels) {
                const PixelKernels& k = *kernelsOf(level);
                ASSERT_TRUE(fullFormsMatch(k, a, b, plainA, plainB))
                    << "place " << at << ", value " << v << ", level " << int(level);
                Block alone, first, second;
                if (topLeft) {
                    first = a, second = b;
                    k.inverseDctTopLeftPair(first.data(), second.data());
                    ASSERT_EQ(first, plainA) << "place " << at << ", value " << v << ", level " << int(level);
                    ASSERT_EQ(second, plainB)
                        << "place " << at << ", value " << v << ", level " << int(level);
                    alone = a;
                    k.inverseDctTopLeft(alone.data());
                    ASSERT_EQ(alone, plainA) << "place " << at << ", value " << v << ", level " << int(level);
                }
                if (at <= 1) {
                    alone = a;
                    k.idctDcAndFirstAc(alone.data());
                    ASSERT_EQ(alone, plainA) << "place " << at << ", value " << v << ", level " << int(level);
                }
            }
        }
    }
}

// Every value of a single term in row 0's places of the short case, beside a row of the long
// case (one whose other columns then take the long case as well, and one whose rows 5-7 stay
// zero): the first pass mixes both cases in one block, and a short lane must get what its
// own case gives however a level shares the long case's work with it.
TEST(Idct, EverySingleShortTermBesideALongRowMatchesThePlainOne) {
    const std::vector<SimdLevel> levels = simdtest::availableLevels();
    struct Companion {
        int at;
        int16_t value;
    };
    const Companion companions[] = {{8 * 5 + 5, 700}, {8 * 4 + 7, -1234}, {8 * 1 + 6, 32767}};
    for (const Companion& c : companions)
        for (int at = 0; at < 5; ++at)
            for (int v = -32768; v <= 32767; ++v) {
                Block a{}, b{};
                a[at] = static_cast<int16_t>(v);
                b[at] = static_cast<int16_t>(~v);
                a[c.at] = b[c.at] = c.value;
                Block plainA = a, plainB = b;
                inverseDctScalar(plainA.data());
                inverseDctScalar(plainB.data());
                for (SimdLevel level : levels) {
                    ASSERT_TRUE(fullFormsMatch(*kernelsOf(level), a, b, plainA, plainB))
                        << "place " << at << " beside " << c.at << ", value " << v << ", level "
                        << int(level);
                }
            }
}

}  // namespace
