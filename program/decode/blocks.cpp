#include "program/decode/blocks.h"

#include <cstring>

#include "program/decode/bit_window.h"
#include "program/decode/idct.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"

alignas(16) McuBlocks mcuBlocks;

const uint8_t zigZagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

using bitwindow::Window;

inline void applyRestartRule() {
    if (restartInterval != 0) {
        restartCountdown = static_cast<int16_t>(restartCountdown - 1);
        if (restartCountdown <= 0) handleRestart();
    }
}

// One block: DC difference, AC coefficients in zig-zag order, dequantised, then
// the transform that the coded terms call for.
inline Window decodeBlock(Window w, int16_t* block, int16_t& predictor, const uint16_t* q,
                          const HuffmanTable& dc, const bitwindow::FastCode* fastDc, const HuffmanTable& ac,
                          const bitwindow::FastCode* fastAc) {
    predictor = static_cast<int16_t>(predictor + bitwindow::dcDifference(w, dc, fastDc));
    auto dcTerm = static_cast<int16_t>(predictor * static_cast<int16_t>(q[0]));
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = dcTerm;
    int k = 1;
    for (;;) {
        int run;
        int16_t value;
        bitwindow::FastCode code;
        if (bitwindow::takeFast(w, fastAc, code)) {
            run = code.run;
            value = code.value;
            if (run >= bitwindow::valueFollows) {
                if (run == bitwindow::endOfBlock) break;
                run &= 15;
                int size = code.value;
                if (k + run > 63) {
                    bitwindow::skip(w, size);
                } else {
                    value = extend(static_cast<uint16_t>(bitwindow::take(w, size)), size);
                }
            }
        } else {
            int rs = bitwindow::decodeSymbol(w, ac);
            int size = rs & 15;
            run = rs >> 4;
            if (size == 0) {
                if (run != 15) break;
                value = 0;  // a ZRL: 15 zeros and one more
            } else if (k + run > 63) {
                bitwindow::skip(w, size);
                value = 0;
            } else {
                value = extend(static_cast<uint16_t>(bitwindow::take(w, size)), size);
            }
        }
        k += run;
        // A run past the last position ends the block there.
        if (k > 63) {
            inverseDct(block);
            return w;
        }
        block[zigZagOrder[k]] = static_cast<int16_t>(value * static_cast<int16_t>(q[k]));
        if (++k == 64) {
            inverseDct(block);
            return w;
        }
    }
    // End of block.
    if (k == 1) {
        auto sample = static_cast<int16_t>(dcTerm >> 3);
        for (int i = 0; i < 64; ++i) block[i] = sample;
    } else if (k == 2) {
        idctDcAndFirstAc(block);
    } else {
        inverseDct(block);
    }
    return w;
}

inline void skipBlock(Window& w, const HuffmanTable& dc, const bitwindow::FastCode* fastDc,
                      const HuffmanTable& ac, const bitwindow::FastCode* fastAc) {
    bitwindow::skipDcDifference(w, dc, fastDc);
    bitwindow::skipAcCoefficients(w, ac, fastAc);
}

void decodeMcuCareful() {
    Window w = bitwindow::load();
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        ComponentSpec& comp = frameHeader.components[entry.componentIndex & 3];
        const uint16_t* q = quantTables[comp.quantTable & 3].values;
        const HuffmanTable& dc = dcTables[entry.dcTable & 1];
        const HuffmanTable& ac = acTables[entry.acTable & 1];
        const bitwindow::FastCode* fastDc = bitwindow::fastDc[entry.dcTable & 1];
        const bitwindow::FastCode* fastAc = bitwindow::fastAc[entry.acTable & 1];
        int hCount = comp.hSampling, vCount = comp.vSampling;
        for (int v = 0; v < vCount; ++v)
            for (int h = 0; h < hCount; ++h)
                w = decodeBlock(w, mcuBlocks[i][h][v], comp.dcPredictor, q, dc, fastDc, ac, fastAc);
    }
    bitwindow::store(w);
}

void decodeMcuLuminanceCareful() {
    Window w = bitwindow::load();
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        ComponentSpec& comp = frameHeader.components[entry.componentIndex & 3];
        const HuffmanTable& dc = dcTables[entry.dcTable & 1];
        const HuffmanTable& ac = acTables[entry.acTable & 1];
        const bitwindow::FastCode* fastDc = bitwindow::fastDc[entry.dcTable & 1];
        const bitwindow::FastCode* fastAc = bitwindow::fastAc[entry.acTable & 1];
        int hCount = comp.hSampling, vCount = comp.vSampling;
        if (i == 0) {
            const uint16_t* q = quantTables[comp.quantTable & 3].values;
            for (int v = 0; v < vCount; ++v)
                for (int h = 0; h < hCount; ++h)
                    w = decodeBlock(w, mcuBlocks[0][h][v], comp.dcPredictor, q, dc, fastDc, ac, fastAc);
        } else {
            for (int b = 0; b < hCount * vCount; ++b) skipBlock(w, dc, fastDc, ac, fastAc);
        }
    }
    bitwindow::store(w);
}

void decodeMcuDcCareful() {
    Window w = bitwindow::load();
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        ComponentSpec& comp = frameHeader.components[entry.componentIndex & 3];
        auto q0 = static_cast<int16_t>(quantTables[comp.quantTable & 3].values[0]);
        const HuffmanTable& dc = dcTables[entry.dcTable & 1];
        const HuffmanTable& ac = acTables[entry.acTable & 1];
        const bitwindow::FastCode* fastDc = bitwindow::fastDc[entry.dcTable & 1];
        const bitwindow::FastCode* fastAc = bitwindow::fastAc[entry.acTable & 1];
        int hCount = comp.hSampling, vCount = comp.vSampling;
        for (int v = 0; v < vCount; ++v)
            for (int h = 0; h < hCount; ++h) {
                comp.dcPredictor =
                    static_cast<int16_t>(comp.dcPredictor + bitwindow::dcDifference(w, dc, fastDc));
                auto dcTerm = static_cast<int16_t>(comp.dcPredictor * q0);
                mcuBlocks[i][h][v][0] = static_cast<int16_t>(dcTerm / 8);
                bitwindow::skipAcCoefficients(w, ac, fastAc);
            }
    }
    bitwindow::store(w);
}

// The speculative forms (see bit_window.h) of the three decoders, on local
// predictors so that a failed attempt leaves nothing behind.
using bitwindow::Stream;

// A copy of a constant block of zeros, which the compiler makes a few vector
// stores where a memset of 128 bytes may become a slow string instruction.
inline void clearBlock(int16_t* block) {
    alignas(16) static constexpr int16_t zeros[64] = {};
    std::memcpy(block, zeros, sizeof zeros);
}

// The blocks of an attempt that need the full transform, run once it is kept: two at a time
// where the vector level has room for both.
struct Transforms {
    int16_t* blocks[3 * 16];
    int count = 0;
    void add(int16_t* block) { blocks[count++] = block; }
    void run() const {
        int i = 0;
        for (; i + 1 < count; i += 2) inverseDctPair(blocks[i], blocks[i + 1]);
        if (i < count) inverseDct(blocks[i]);
    }
};

// Inlined into its one caller so that the stream stays in registers.
[[gnu::always_inline]] inline Stream streamBlock(Stream s, Transforms& t, int16_t* block, int16_t& predictor,
                                                 const uint16_t* q, const HuffmanTable& dc,
                                                 const uint32_t* lookDc, const HuffmanTable& ac,
                                                 const uint64_t* lookAc) {
    predictor = static_cast<int16_t>(predictor + bitwindow::streamDcDifference(s, lookDc, dc));
    auto dcTerm = static_cast<int16_t>(predictor * static_cast<int16_t>(q[0]));
    clearBlock(block);
    block[0] = dcTerm;
    int k = 1;
    for (;;) {
        if (s.count < 32) bitwindow::refillStream(s);
        uint64_t e = lookAc[s.buffer >> (64 - bitwindow::lookBits)];
        int16_t value;
        if (e & bitwindow::resolved) [[likely]] {
            int first = k + static_cast<int>((e >> 8) & 0xFF);
            int second = first + static_cast<int>((e >> 40) & 0xFF);
            if (second < 63) [[likely]] {
                bitwindow::takeBits(s, e & 63);
                block[zigZagOrder[first]] =
                    static_cast<int16_t>(static_cast<int16_t>(e >> 16) * static_cast<int16_t>(q[first]));
                block[zigZagOrder[second]] =
                    static_cast<int16_t>(static_cast<int16_t>(e >> 48) * static_cast<int16_t>(q[second]));
                k = second + 1;
                if (e & bitwindow::pairEnds) break;
                continue;
            }
            // Near the end of the block the first code goes alone.
            bitwindow::takeBits(s, (e >> 32) & 63);
            value = static_cast<int16_t>(e >> 16);
        } else {
            if (e == 0) e = bitwindow::canonical(s, ac, true);
            if (!(e & bitwindow::valueBitsFollow)) {
                bitwindow::takeBits(s, e & 63);
                break;
            }
            value = bitwindow::takeFollowing(s, static_cast<uint32_t>(e));
        }
        k += static_cast<int>((e >> 8) & 0xFF);
        // The last position, or a run past it, ends the block there.
        if (k >= 63) [[unlikely]] {
            if (k == 63) block[zigZagOrder[63]] = static_cast<int16_t>(value * static_cast<int16_t>(q[63]));
            t.add(block);
            return s;
        }
        block[zigZagOrder[k]] = static_cast<int16_t>(value * static_cast<int16_t>(q[k]));
        ++k;
    }
    if (k == 1) {
        auto sample = static_cast<int16_t>(dcTerm >> 3);
        for (int i = 0; i < 64; ++i) block[i] = sample;
    } else if (k == 2) {
        idctDcAndFirstAc(block);
    } else {
        t.add(block);
    }
    return s;
}

struct Predictors {
    int16_t values[3];
};

inline Predictors predictors() {
    Predictors p{};
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i)
        p.values[i] = frameHeader.components[scanHeader.components[i].componentIndex & 3].dcPredictor;
    return p;
}

// Kept only where the attempt used real bits; the predictors follow.
inline bool finish(Stream& s, const Predictors& p) {
    if (!bitwindow::closeStream(s)) return false;
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i)
        frameHeader.components[scanHeader.components[i].componentIndex & 3].dcPredictor = p.values[i];
    return true;
}

enum class Kind { full, luminance, dcOnly };

template <Kind kind>
bool streamMcu() {
    Stream s = bitwindow::openStream();
    Predictors p = predictors();
    Transforms transforms;
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        const ComponentSpec& comp = frameHeader.components[entry.componentIndex & 3];
        const HuffmanTable& dc = dcTables[entry.dcTable & 1];
        const HuffmanTable& ac = acTables[entry.acTable & 1];
        const uint32_t* lookDc = bitwindow::lookDc[entry.dcTable & 1];
        const uint64_t* lookAc = bitwindow::lookAc[entry.acTable & 1];
        const uint32_t* lookSkip = bitwindow::lookSkip[entry.acTable & 1];
        const uint16_t* q = quantTables[comp.quantTable & 3].values;
        int hCount = comp.hSampling, vCount = comp.vSampling;
        if (kind == Kind::full || (kind == Kind::luminance && i == 0)) {
            for (int v = 0; v < vCount; ++v)
                for (int h = 0; h < hCount; ++h)
                    s = streamBlock(s, transforms, mcuBlocks[i][h][v], p.values[i], q, dc, lookDc, ac,
                                    lookAc);
        } else if (kind == Kind::luminance) {
            for (int b = 0; b < hCount * vCount; ++b) {
                bitwindow::streamDcDifference(s, lookDc, dc);
                bitwindow::streamSkipAc(s, lookSkip, ac);
            }
        } else {
            auto q0 = static_cast<int16_t>(q[0]);
            for (int v = 0; v < vCount; ++v)
                for (int h = 0; h < hCount; ++h) {
                    p.values[i] =
                        static_cast<int16_t>(p.values[i] + bitwindow::streamDcDifference(s, lookDc, dc));
                    auto dcTerm = static_cast<int16_t>(p.values[i] * q0);
                    mcuBlocks[i][h][v][0] = static_cast<int16_t>(dcTerm / 8);
                    bitwindow::streamSkipAc(s, lookSkip, ac);
                }
        }
    }
    if (!finish(s, p)) return false;
    transforms.run();
    return true;
}

}  // namespace

void decodeMcu() {
    applyRestartRule();
    if (!streamMcu<Kind::full>()) decodeMcuCareful();
}

void decodeMcuLuminance() {
    applyRestartRule();
    if (!streamMcu<Kind::luminance>()) decodeMcuLuminanceCareful();
}

void decodeMcuDc() {
    applyRestartRule();
    if (!streamMcu<Kind::dcOnly>()) decodeMcuDcCareful();
}

void decodeMcuBytewise() {
    applyRestartRule();
    decodeMcuCareful();
}

void decodeMcuLuminanceBytewise() {
    applyRestartRule();
    decodeMcuLuminanceCareful();
}

void decodeMcuDcBytewise() {
    applyRestartRule();
    decodeMcuDcCareful();
}
