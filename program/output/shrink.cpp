#include "program/output/shrink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "program/decode/kernel_sets.h"

namespace {

ShrinkTaps taps;

// The vertical step of one value of one channel, output pixel o.
inline void verticalStep(const ShrinkStep& s, int c, int o, int h) {
    int16_t& sum = sumsOf(s, c)[o];
    const int total = h * s.w1 + sum;
    if (!s.out) {
        sum = static_cast<int16_t>(total);
        return;
    }
    sum = static_cast<int16_t>(h * s.w2);
    const auto level = static_cast<uint8_t>(total >> 7);
    if (s.sumPlanes == 1)
        s.out[3 * o] = s.out[3 * o + 1] = s.out[3 * o + 2] = level;
    else
        s.out[3 * o + c] = level;
}

}  // namespace

void scalar::shrinkStep(const ShrinkStep& s) {
    for (int c = 0; c < s.sumPlanes; ++c) {
        const uint8_t* plane = planeOf(s, c);
        for (int o = 0; o < s.count; ++o) {
            const int8_t* w = tapWeights(*s.taps, o);
            const uint8_t* p = plane + s.taps->start[o];
            int sum = 0;
            for (int i = 0; i < 16; ++i) sum += w[i] * p[i];
            verticalStep(s, c, o, sum >> 7);
        }
    }
}

namespace {
int8_t* tapWeights(ShrinkTaps& t, int o) { return const_cast<int8_t*>(tapWeights(std::as_const(t), o)); }
}  // namespace

// With t = q s + r, the weight left of t is s (p0 + ... + p(q-1)) + p(q) r; output o is
// that at 128 (o + 1) less that at 128 o, both clipped to the row's end.
const ShrinkTaps& shrinkTapsFor(int step, int width, int count, int room) {
    ShrinkTaps& t = taps;
    if (t.step == step && t.width == width && t.count == count && t.room == room) return t;
    t.step = step;
    t.width = width;
    t.count = count;
    t.room = room;
    std::memset(t.start, 0, sizeof t.start);
    std::memset(t.weights, 0, sizeof t.weights);
    std::memset(t.wordWeights, 0, sizeof t.wordWeights);
    std::memset(t.pairStart, 0, sizeof t.pairStart);
    std::memset(t.pairPick, 0, sizeof t.pairPick);
    std::memset(t.pairWeights, 0, sizeof t.pairWeights);
    t.narrow = false;
    t.paired = t.pairOffset = t.inEight = 0;
    t.windowed = step >= 1 && step <= 127 && width >= 1 && room >= 16 && width <= room && count >= 0 &&
                 count <= shrinkWidest;
    if (!t.windowed) return t;
    if (step == 32 || step == 64) {
        t.pixelsPerOutput = 128 / step;
        t.regular = std::min(count, width / t.pixelsPerOutput);
    } else {
        t.pixelsPerOutput = t.regular = 0;
    }
    const long end = static_cast<long>(width) * step;
    // Each output's first pixel and weights from there; no pixels: no weight.
    static int first[shrinkWidest + 16], pixelCount[shrinkWidest + 16];
    static int16_t weights[shrinkWidest + 16][16];
    std::memset(first, 0, sizeof first);
    std::memset(pixelCount, 0, sizeof pixelCount);
    std::memset(weights, 0, sizeof weights);
    t.narrow = true;
    for (int o = 0; o < count; ++o) {
        const long t0 = std::min(128L * o, end), t1 = std::min(128L * (o + 1), end);
        if (t0 == t1) {
            first[o] = o > 0 ? first[o - 1] : 0;
            continue;
        }
        const int q0 = static_cast<int>(t0 / step), q1 = static_cast<int>(t1 / step);
        const int left = static_cast<int>(t0 % step), right = static_cast<int>(t1 % step);
        const int pixels = q1 - q0 + (right > 0 ? 1 : 0);
        if (pixels > 16) {
            t.windowed = false;
            return t;
        }
        if (pixels > 8) t.narrow = false;
        first[o] = q0;
        pixelCount[o] = pixels;
        for (int i = 0; i < q1 - q0; ++i) weights[o][i] = static_cast<int16_t>(step);
        weights[o][0] = static_cast<int16_t>(weights[o][0] - left);
        if (right > 0) weights[o][q1 - q0] = static_cast<int16_t>(weights[o][q1 - q0] + right);
    }
    // Each window ends inside the plane, and starts at its output's first pixel where it can.
    // Up to the first group of 16 outputs that cannot: where every output's pixels lie in 8,
    // they lie in the first 8 of the window; otherwise pairs of outputs 2j and 2j + 1 take
    // 16 + d bytes from the even one's start, windows d = 0 or 8 apart (the d that pairs more).
    const auto groupsBelow = [&](int o) { return o >= count ? (count + 15) / 16 * 16 : o / 16 * 16; };
    const auto pairStart = [&](int pair, int d) {
        int low = 0, high = room - 16 - d;
        for (int o = pair; o < pair + 2 && o < count; ++o)
            if (pixelCount[o] > 0) {
                low = std::max(low, first[o] + pixelCount[o] - 16 - d * (o - pair));
                high = std::min(high, first[o] - d * (o - pair));
            }
        return low <= high ? high : -1;
    };
    const auto pairedBelow = [&](int d) {
        int pair = 0;
        while (pair < count && pairStart(pair, d) >= 0) pair += 2;
        return groupsBelow(pair);
    };
    if (!t.narrow) {
        t.pairOffset = pairedBelow(8) >= pairedBelow(0) ? 8 : 0;
        t.paired = pairedBelow(t.pairOffset);
    }
    for (int pair = 0; pair < t.paired && pair < count; pair += 2) {
        t.start[pair] = pairStart(pair, t.pairOffset);
        t.start[pair + 1] = t.start[pair] + t.pairOffset;
    }
    for (int o = t.paired; o < count; ++o) t.start[o] = std::min(first[o], room - 16);
    if (t.narrow) {
        int o = 0;
        while (o < count && first[o] + pixelCount[o] - t.start[o] <= 8) ++o;
        t.inEight = groupsBelow(o);
    }
    for (int o = 0; o < count; ++o) {
        // Pixels past an output's last weigh nothing.
        if (pixelCount[o] == 0) continue;
        const int shift = first[o] - t.start[o];
        int8_t* w = tapWeights(t, o);
        for (int i = 0; i + shift < 16; ++i) {
            w[shift + i] = static_cast<int8_t>(weights[o][i]);
            t.wordWeights[o][shift + i] = weights[o][i];
        }
    }
    for (int o = count; o < shrinkWidest + 16; ++o) first[o] = count > 0 ? first[count - 1] : 0;
    if (!t.narrow) return t;
    for (int o = 0; o < count; o += 2) {
        const int g = o >> 4, j = (o & 7) >> 1, half = (o & 8) ? 16 : 0;
        // Both windows of 8 inside the pair's 16 bytes and inside the plane.
        const int start0 = std::min(first[o], room - 8), start1 = std::min(first[o + 1], room - 8);
        const int pairStart = std::min(start0, room - 16);
        const int shift0 = first[o] - pairStart, shift1 = first[o + 1] - pairStart;
        if (start1 - pairStart > 8 || start1 < pairStart) {
            t.narrow = false;
            return t;
        }
        t.pairStart[o >> 1] = pairStart;
        int8_t* pick = t.pairPick[4 * g + j] + half;
        int8_t* w = t.pairWeights[4 * g + j] + half;
        for (int i = 0; i < 8; ++i) {
            pick[i] = static_cast<int8_t>(start0 - pairStart + i);
            pick[8 + i] = static_cast<int8_t>(start1 - pairStart + i);
            const int at0 = start0 - pairStart + i - shift0, at1 = start1 - pairStart + i - shift1;
            w[i] = static_cast<int8_t>(at0 >= 0 && at0 < 16 ? weights[o][at0] : 0);
            w[8 + i] = static_cast<int8_t>(at1 >= 0 && at1 < 16 && o + 1 < count ? weights[o + 1][at1] : 0);
        }
    }
    return t;
}

ShrinkStep spareStep(const ShrinkStep& s, int first, int n, ShrinkSpare& spare) {
    for (int c = 0; c < s.sumPlanes; ++c) {
        std::memset(spare.sums[c], 0, sizeof spare.sums[c]);
        std::memcpy(spare.sums[c], sumsOf(s, c) + first, static_cast<std::size_t>(n) * 2);
    }
    ShrinkStep t = s;
    for (int c = 0; c < 3; ++c) t.sums[c] = spare.sums[c];
    t.out = s.out ? spare.out : nullptr;
    return t;
}

void returnSpare(const ShrinkStep& s, int first, int n, const ShrinkSpare& spare) {
    for (int c = 0; c < s.sumPlanes; ++c)
        std::memcpy(sumsOf(s, c) + first, spare.sums[c], static_cast<std::size_t>(n) * 2);
    if (s.out) std::memcpy(s.out + 3 * first, spare.out, static_cast<std::size_t>(n) * 3);
}
