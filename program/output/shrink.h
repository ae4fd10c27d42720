// The fitted modes' two passes over a planar band row at once: the horizontal
// shrink as taps, each output pixel the weighted sum of a window of 16 pixels,
// and the vertical step on the column sums.
#pragma once

#include <cstdint>

constexpr int shrinkWidest = 1024;

// Output pixel o of a plane is the sum over i < 16 of tap weight i times pixel
// start[o] + i, over 128; built for one step, width, output count and plane size.
struct ShrinkTaps {
    int step = 0, width = 0, count = -1, room = 0;
    // Every output's pixels lie in its window: otherwise the taps are not used.
    bool windowed = false;
    // Where the step divides 128 into k = 2 or 4 (otherwise 0), outputs 0 .. regular - 1
    // are each the sum of k whole pixels, over k.
    int pixelsPerOutput = 0, regular = 0;
    // Whole groups of 16 outputs; those past count have no weight.
    int32_t start[shrinkWidest + 16];
    // Below output inEight (a multiple of 16), each output's pixels lie in the first 8 of
    // its window.
    int inEight = 0;
    // Below output `paired` (a multiple of 16), output 2j + 1's window starts pairOffset = 0
    // or 8 after output 2j's: the pair's pixels lie in 16 + pairOffset bytes of the plane,
    // runs of 8 that serve both.
    int paired = 0, pairOffset = 0;
    // Output 16g + k (k < 8) has its weights at weights[8g + k][0..15], output 16g + k + 8
    // at weights[8g + k][16..31]: one 32-byte load serves the pair.
    alignas(32) int8_t weights[(shrinkWidest + 16) / 2][32];
    // The same weights of output o in order, as words, for kernels that multiply words.
    alignas(16) int16_t wordWeights[shrinkWidest + 16][16];
    // Where every output's pixels lie in 8 and a pair's in 16 from the pair's start: output
    // pairs 16g + 2j, + 1 and 16g + 8 + 2j, + 1 (j < 4) at entry 4g + j, low half then high
    // half of each table: 16 bytes from pairStart, shuffled by pairPick into the pair's two
    // windows, weighed by pairWeights.
    bool narrow = false;
    int32_t pairStart[(shrinkWidest + 16) / 2];
    alignas(32) int8_t pairPick[(shrinkWidest + 16) / 4][32];
    alignas(32) int8_t pairWeights[(shrinkWidest + 16) / 4][32];
};

// The taps for a step, width, count and plane size, rebuilt only when one changes.
const ShrinkTaps& shrinkTapsFor(int step, int width, int count, int room);
[[gnu::always_inline]] inline const int8_t* tapWeights(const ShrinkTaps& t, int o) {
    return t.weights[(o >> 4) * 8 + (o & 7)] + (o & 8) * 2;
}

// One source row through both passes. The row holds rowPlanes planes (1: grey, the
// value of every channel) of `room` bytes; the sums sumPlanes planes (1: grey).
// Each output value h of a channel makes total = h w1 + sum; with `out`, a line is
// completed: out takes total / 128 as interleaved R, G, B bytes and the sum becomes
// h w2; without it the sum becomes total.
struct ShrinkStep {
    const uint8_t* row;
    int room, rowPlanes;
    const ShrinkTaps* taps;
    int count;
    int16_t* sums[3];  // the first sumPlanes used
    int sumPlanes;
    int w1, w2;
    uint8_t* out;
};

// The kernels run a step through pixelKernels.shrinkStep; the scalar form is the reference.

[[gnu::always_inline]] inline const uint8_t* planeOf(const ShrinkStep& s, int c) {
    return s.row + (s.rowPlanes == 1 ? 0 : c) * s.room;
}
[[gnu::always_inline]] inline int16_t* sumsOf(const ShrinkStep& s, int c) { return s.sums[c]; }

// The tail of a row, fewer than a vector group's outputs, goes through a group of spare
// sums and bytes, so that the group reads and writes nothing past the step's count.
struct ShrinkSpare {
    alignas(32) int16_t sums[3][32];
    alignas(32) uint8_t out[3 * 32];
};
// The step of outputs first .. first + n - 1 over the spare's sums and bytes, and back.
ShrinkStep spareStep(const ShrinkStep& s, int first, int n, ShrinkSpare& spare);
void returnSpare(const ShrinkStep& s, int first, int n, const ShrinkSpare& spare);
