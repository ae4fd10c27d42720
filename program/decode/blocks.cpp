#include "program/decode/blocks.h"

#include <cstring>

#if defined(MOSAIKA_MCU_CHECK)
#include <cstdio>
#include <cstdlib>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What an MCU decoder keeps of each block: all of it, the luminance alone, or the DC terms.
enum class Kind { full, luminance, dcOnly };

// The byte-wise reader's decoders: the reference, and the way on wherever an
// attempt (below) gives up.
template <Kind kind>
void decodeMcuCareful() {
    Window w = bitwindow::load();
    for (int i = 0; i < frameHeader.componentCount && i < 3; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        ComponentHeader& comp = frameHeader.components[entry.componentIndex & 3];
        const uint16_t* q = quantTables[comp.quantTable & 3].values;
        const HuffmanTable& dc = dcTables[entry.dcTable & 1];
        const HuffmanTable& ac = acTables[entry.acTable & 1];
        const bitwindow::FastCode* fastDc = bitwindow::fastDc[entry.dcTable & 1];
        const bitwindow::FastCode* fastAc = bitwindow::fastAc[entry.acTable & 1];
        const int hCount = comp.hSampling, vCount = comp.vSampling;
        for (int v = 0; v < vCount; ++v)
            for (int h = 0; h < hCount; ++h) {
                if (kind == Kind::full || (kind == Kind::luminance && i == 0)) {
                    w = decodeBlock(w, mcuBlocks[i][h][v], comp.dcPredictor, q, dc, fastDc, ac, fastAc);
                } else if (kind == Kind::luminance) {
                    skipBlock(w, dc, fastDc, ac, fastAc);
                } else {
                    comp.dcPredictor =
                        static_cast<int16_t>(comp.dcPredictor + bitwindow::dcDifference(w, dc, fastDc));
                    auto dcTerm = static_cast<int16_t>(comp.dcPredictor * static_cast<int16_t>(q[0]));
                    mcuBlocks[i][h][v][0] = static_cast<int16_t>(dcTerm / 8);
                    bitwindow::skipAcCoefficients(w, ac, fastAc);
                }
            }
    }
    bitwindow::store(w);
}

// The speculative forms (see bit_window.h) of the three decoders, on local
// predictors so that a failed attempt leaves nothing behind.
using bitwindow::Stream;

// Eight vector stores of a register, written out: filling a block must cost
// those stores and nothing more, with no call and no start-up.
inline void fillBlock(int16_t* block, int16_t value) {
#if defined(__SSE2__) && defined(__wasm__)
    // Stores of zeros the compiler would make one memory.fill, which the
    // browser runs as a call out of the compiled code; volatile stores stay stores.
    __m128i v = _mm_set1_epi16(value);
    auto* p = reinterpret_cast<volatile __m128i*>(block);
    p[0] = v;
    p[1] = v;
    p[2] = v;
    p[3] = v;
    p[4] = v;
    p[5] = v;
    p[6] = v;
    p[7] = v;
#elif defined(__SSE2__)
    __m128i v = _mm_set1_epi16(value);
    auto* p = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(p + 0, v);
    _mm_store_si128(p + 1, v);
    _mm_store_si128(p + 2, v);
    _mm_store_si128(p + 3, v);
    _mm_store_si128(p + 4, v);
    _mm_store_si128(p + 5, v);
    _mm_store_si128(p + 6, v);
    _mm_store_si128(p + 7, v);
#else
    for (int i = 0; i < 64; ++i) block[i] = value;
#endif
}

// The blocks of an attempt that need a transform, run once it is kept: two at a time
// where the vector level has room for both; those with terms in the top left 4 x 4
// only on their own list, for the shorter transform.
struct Transforms {
    int16_t* blocks[3 * 16];
    int16_t* topLeft[3 * 16];
    int count = 0;
    int topLeftCount = 0;
    void add(int16_t* block) { blocks[count++] = block; }
    void addTopLeft(int16_t* block) { topLeft[topLeftCount++] = block; }
    void run() const {
        int i = 0;
        for (; i + 1 < count; i += 2) inverseDctPair(blocks[i], blocks[i + 1]);
        int j = 0;
        // A block left over from either list goes with one of the other, as the full transform
        // leaves a top left block as its own does.
        if (i < count) {
            if (topLeftCount > 0)
                inverseDctPair(blocks[i], topLeft[j++]);
            else
                inverseDct(blocks[i]);
        }
        for (; j + 1 < topLeftCount; j += 2) inverseDctTopLeftPair(topLeft[j], topLeft[j + 1]);
        if (j < topLeftCount) inverseDctTopLeft(topLeft[j]);
    }
};

// A block of the MCU: where it goes, the tables it is read with, and the first
// scan entry naming its component, whose copy of the predictor it adds to.
struct PlannedBlock {
    int16_t* block;
    const uint32_t* lookDc;
    const uint64_t* lookAc;
    const uint32_t* lookSkip;
    const uint16_t* q;
    uint8_t entry;
    uint8_t dcTable;
    uint8_t acTable;
};

// Inlined into its one caller so that the stream stays in registers.
[[gnu::always_inline]] inline void streamBlock(Stream& s, Transforms& t, const PlannedBlock& pb,
                                               int16_t& predictor) {
    int16_t* const block = pb.block;
    const uint16_t* const q = pb.q;
    const uint64_t* const lookAc = pb.lookAc;
    predictor =
        static_cast<int16_t>(predictor + bitwindow::streamDcDifference(s, pb.lookDc, dcTables[pb.dcTable]));
    auto dcTerm = static_cast<int16_t>(predictor * static_cast<int16_t>(q[0]));
    if (s.count < bitwindow::lookBits) bitwindow::refillStream(s);
    uint64_t e = lookAc[s.buffer >> (64 - bitwindow::lookBits)];
    // An end of block right after the DC term: no coefficients to clear, no transform.
    if ((e & (bitwindow::resolved | bitwindow::valueBitsFollow)) == 0 && e != 0) {
        bitwindow::takeBits(s, bitwindow::entryBits(e));
        fillBlock(block, static_cast<int16_t>(dcTerm >> 3));
        return;
    }
    fillBlock(block, 0);
    block[0] = dcTerm;
    // Positions as unsigned words, which index without widening.
    std::size_t k = 1;
    for (;;) {
        int16_t value;
        if (e & bitwindow::resolved) [[likely]] {
            std::size_t first = k + bitwindow::entryZeros(e);
            std::size_t second = first + bitwindow::secondDistance(e);
            if (second < 63) [[likely]] {
                bitwindow::takeBits(s, bitwindow::entryBits(e));
                block[zigZagOrder[first]] =
                    static_cast<int16_t>(bitwindow::entryValue(e) * static_cast<int16_t>(q[first]));
                block[zigZagOrder[second]] =
                    static_cast<int16_t>(bitwindow::secondValue(e) * static_cast<int16_t>(q[second]));
                k = second + 1;
                if (s.count < bitwindow::lookBits) bitwindow::refillStream(s);
                e = lookAc[s.buffer >> (64 - bitwindow::lookBits)];
                continue;
            }
            // A code and the end of block, unless the code reaches the last position.
            if ((e & bitwindow::pairEnds) && first < 63) {
                bitwindow::takeBits(s, bitwindow::entryBits(e));
                block[zigZagOrder[first]] =
                    static_cast<int16_t>(bitwindow::entryValue(e) * static_cast<int16_t>(q[first]));
                k = first + 1;
                break;
            }
            // Near the end of the block the first code goes alone.
            bitwindow::takeBits(s, bitwindow::firstCodeBits(e));
            value = bitwindow::entryValue(e);
        } else {
            if (s.count < 32) bitwindow::refillStream(s);
            if (e == 0) e = bitwindow::canonical(s, acTables[pb.acTable], true);
            if (!(e & bitwindow::valueBitsFollow)) {
                bitwindow::takeBits(s, bitwindow::entryBits(e));
                break;
            }
            value = bitwindow::takeFollowing(s, static_cast<uint32_t>(e));
        }
        k += bitwindow::entryZeros(e);
        // The last position, or a run past it, ends the block there.
        if (k >= 63) [[unlikely]] {
            if (k == 63) block[zigZagOrder[63]] = static_cast<int16_t>(value * static_cast<int16_t>(q[63]));
            t.add(block);
            return;
        }
        block[zigZagOrder[k]] = static_cast<int16_t>(value * static_cast<int16_t>(q[k]));
        ++k;
        if (s.count < bitwindow::lookBits) bitwindow::refillStream(s);
        e = lookAc[s.buffer >> (64 - bitwindow::lookBits)];
    }
    // Zig-zag positions 0-9 make the top left 4 x 4.
    if (k == 1) {
        fillBlock(block, static_cast<int16_t>(dcTerm >> 3));
    } else if (k == 2) {
        idctDcAndFirstAc(block);
    } else if (k <= 10) {
        t.addTopLeft(block);
    } else {
        t.add(block);
    }
}

// What the attempts need of the scan, worked out again only when a header it
// comes from has changed: the blocks of the MCU in coding order.
struct McuPlan {
    // The header words the plan was made from.
    uint16_t componentCount = 0xFFFF;
    uint64_t scanEntries[3];
    uint64_t frameComponents[4];  // all but the predictor
    int entryCount;
    int blockCount;
    int firstEntryBlocks;
    // The predictors of the entries; those past the last entry, and those
    // naming a component an earlier entry names, point at a spare, so that
    // all three are read and written without a loop.
    int16_t* predictorOf[3];
    PlannedBlock blocks[3 * 16];
};
McuPlan plan;
int16_t sparePredictor;

inline uint64_t headerWords(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
static_assert(sizeof(ScanComponent) == 8 && sizeof(ComponentHeader) == 10);

[[gnu::noinline]] void makePlan() {
    plan.componentCount = frameHeader.componentCount;
    for (int i = 0; i < 3; ++i) plan.scanEntries[i] = headerWords(&scanHeader.components[i]);
    for (int i = 0; i < 4; ++i) plan.frameComponents[i] = headerWords(&frameHeader.components[i]);
    plan.entryCount = frameHeader.componentCount < 3 ? frameHeader.componentCount : 3;
    plan.blockCount = 0;
    plan.firstEntryBlocks = 0;
    for (int16_t*& p : plan.predictorOf) p = &sparePredictor;
    for (int i = 0; i < plan.entryCount; ++i) {
        const ScanComponent& entry = scanHeader.components[i];
        ComponentHeader& comp = frameHeader.components[entry.componentIndex & 3];
        int first = 0;
        while ((scanHeader.components[first].componentIndex & 3) != (entry.componentIndex & 3)) ++first;
        if (first == i) plan.predictorOf[i] = &comp.dcPredictor;
        const int dcTable = entry.dcTable & 1, acTable = entry.acTable & 1;
        for (int v = 0; v < comp.vSampling; ++v)
            for (int h = 0; h < comp.hSampling; ++h)
                plan.blocks[plan.blockCount++] = {mcuBlocks[i][h][v],
                                                  bitwindow::lookDc[dcTable],
                                                  bitwindow::lookAc[acTable],
                                                  bitwindow::lookSkip[acTable],
                                                  quantTables[comp.quantTable & 3].values,
                                                  static_cast<uint8_t>(first),
                                                  static_cast<uint8_t>(dcTable),
                                                  static_cast<uint8_t>(acTable)};
        if (i == 0) plan.firstEntryBlocks = plan.blockCount;
    }
}

// Set between startMcuRows and endMcuRows, over which no header changes: the
// plan made at the start holds for every MCU.
bool planFixed = false;

inline const McuPlan& currentPlan() {
    if (planFixed) [[likely]]
        return plan;
    // The headers compared word by word without a loop: this runs for every MCU.
    const ScanComponent* e = scanHeader.components;
    const ComponentHeader* c = frameHeader.components;
    const uint64_t* se = plan.scanEntries;
    const uint64_t* fc = plan.frameComponents;
    uint64_t changed = (frameHeader.componentCount ^ plan.componentCount) | (headerWords(e) ^ se[0]) |
                       (headerWords(e + 1) ^ se[1]) | (headerWords(e + 2) ^ se[2]) |
                       (headerWords(c) ^ fc[0]) | (headerWords(c + 1) ^ fc[1]) |
                       (headerWords(c + 2) ^ fc[2]) | (headerWords(c + 3) ^ fc[3]);
    if (changed != 0) [[unlikely]]
        makePlan();
    return plan;
}

template <Kind kind>
bool streamMcu() {
    const McuPlan& m = currentPlan();
    Stream s = bitwindow::openStream();
    int16_t predictors[3] = {*m.predictorOf[0], *m.predictorOf[1], *m.predictorOf[2]};
    Transforms transforms;
    int b = 0;
    // Nothing reads the blocks of an MCU that shows nowhere: only the
    // predictors and the stream position go on from it, as from the blocks
    // a decoder does not keep.
    const bool unseen = samplesUnseen;
    if (kind != Kind::dcOnly && !unseen) {
        const int decoded = kind == Kind::full ? m.blockCount : m.firstEntryBlocks;
        for (; b < decoded; ++b) {
            const PlannedBlock& pb = m.blocks[b];
            streamBlock(s, transforms, pb, predictors[pb.entry]);
        }
    }
    // The rest in one loop, so that the stream stays in registers.
    const int predicted = kind == Kind::luminance ? m.firstEntryBlocks : m.blockCount;
    for (; b < m.blockCount; ++b) {
        const PlannedBlock& pb = m.blocks[b];
        const int16_t difference = bitwindow::streamDcDifference(s, pb.lookDc, dcTables[pb.dcTable]);
        if (b < predicted) {
            int16_t& predictor = predictors[pb.entry];
            predictor = static_cast<int16_t>(predictor + difference);
            if (kind == Kind::dcOnly) {
                auto dcTerm = static_cast<int16_t>(predictor * static_cast<int16_t>(pb.q[0]));
                pb.block[0] = static_cast<int16_t>(dcTerm / 8);
            }
        }
        bitwindow::streamSkipAc(s, pb.lookSkip, acTables[pb.acTable]);
    }
    // Kept only where the attempt used real bits; the predictors follow.
    if (!bitwindow::closeStream(s)) return false;
    *m.predictorOf[0] = predictors[0];
    *m.predictorOf[1] = predictors[1];
    *m.predictorOf[2] = predictors[2];
    transforms.run();
    return true;
}

#if defined(MOSAIKA_MCU_CHECK)
// What the MCU decoders change of the reader and the predictors.
struct DecoderState {
    BitReader reader;
    const uint8_t* readPointer;
    int16_t bytesLeft;
    int16_t predictors[4];
    static DecoderState now() {
        DecoderState s{bitReader, inputBuffer.readPointer, inputBuffer.bytesLeft, {}};
        for (int i = 0; i < 4; ++i) s.predictors[i] = frameHeader.components[i].dcPredictor;
        return s;
    }
    void restore() const {
        bitReader = reader;
        inputBuffer.readPointer = readPointer;
        inputBuffer.bytesLeft = bytesLeft;
        for (int i = 0; i < 4; ++i) frameHeader.components[i].dcPredictor = predictors[i];
    }
    // The position as the end of the scan would leave it, which does not
    // depend on how far a reader had run ahead.
    DecoderState givenBack() const {
        const DecoderState saved = now();
        restore();
        giveBackUnreadBytes();
        DecoderState r = now();
        saved.restore();
        return r;
    }
    bool samePosition(const DecoderState& o) const {
        return readPointer == o.readPointer && bytesLeft == o.bytesLeft &&
               reader.bitCount == o.reader.bitCount && reader.bitBuffer == o.reader.bitBuffer;
    }
};

[[noreturn]] void attemptDiffers(const char* what) {
    std::fprintf(stderr, "==fuzz== the kept attempt and the careful decoder leave different %s\n", what);
    std::abort();
}

// The attempt, and where it is kept, the careful decoding of the same MCU from
// the same state: the same blocks (all of those the decoder keeps, only the DC
// terms, or none of an unseen MCU), predictors and position. The run goes on
// from the attempt's state, as it does in every other build.
template <Kind kind>
bool attempt() {
    const DecoderState before = DecoderState::now();
    if (!streamMcu<kind>()) return false;
    const DecoderState fast = DecoderState::now();
    const McuPlan& m = plan;
    const int kept = samplesUnseen ? 0 : kind == Kind::luminance ? m.firstEntryBlocks : m.blockCount;
    const int terms = kind == Kind::dcOnly ? 1 : 64;
    static int16_t attemptBlocks[3 * 16][64];
    for (int b = 0; b < kept; ++b) std::memcpy(attemptBlocks[b], m.blocks[b].block, terms * sizeof(int16_t));
    before.restore();
    mcuCheckRunning = true;
    decodeMcuCareful<kind>();
    mcuCheckRunning = false;
    const DecoderState careful = DecoderState::now();
    for (int b = 0; b < kept; ++b)
        if (std::memcmp(attemptBlocks[b], m.blocks[b].block, terms * sizeof(int16_t)) != 0)
            attemptDiffers("blocks");
    if (std::memcmp(fast.predictors, careful.predictors, sizeof fast.predictors) != 0)
        attemptDiffers("predictors");
    if (!fast.givenBack().samePosition(careful.givenBack())) attemptDiffers("positions");
    fast.restore();
    return true;
}
#else
template <Kind kind>
bool attempt() {
    return streamMcu<kind>();
}
#endif

}  // namespace

#if defined(MOSAIKA_MCU_CHECK)
bool mcuCheckRunning = false;
#endif

void startMcuRows() {
    makePlan();
    planFixed = true;
}

void endMcuRows() { planFixed = false; }

void decodeMcu() {
    applyRestartRule();
    if (!attempt<Kind::full>()) decodeMcuCareful<Kind::full>();
}

void decodeMcuLuminance() {
    applyRestartRule();
    if (!attempt<Kind::luminance>()) decodeMcuCareful<Kind::luminance>();
}

void decodeMcuDc() {
    applyRestartRule();
    if (!attempt<Kind::dcOnly>()) decodeMcuCareful<Kind::dcOnly>();
}

void decodeMcuCarefully() {
    applyRestartRule();
    decodeMcuCareful<Kind::full>();
}

void decodeMcuLuminanceCarefully() {
    applyRestartRule();
    decodeMcuCareful<Kind::luminance>();
}

void decodeMcuDcCarefully() {
    applyRestartRule();
    decodeMcuCareful<Kind::dcOnly>();
}
