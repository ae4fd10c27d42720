// The BitBLT engine, video memory to video memory. The operation finishes
// within the write that starts it.
#include <cstring>

#include "machine/cirrus.h"

namespace machine {

namespace {

// The raster operations of the engine, on a source byte s and a destination byte d.
inline uint8_t applyRop(uint8_t rop, uint8_t s, uint8_t d) {
    switch (rop) {
        case 0x00:
            return 0x00;
        case 0x05:
            return s & d;
        case 0x06:
            return d;
        case 0x09:
            return s & ~d;
        case 0x0B:
            return ~d;
        case 0x0D:
            return s;
        case 0x0E:
            return 0xFF;
        case 0x50:
            return ~s & d;
        case 0x59:
            return s ^ d;
        case 0x6D:
            return s | d;
        case 0x90:
            return ~(s | d);
        case 0x95:
            return ~(s ^ d);
        case 0xAD:
            return s | ~d;
        case 0xD0:
            return ~s;
        case 0xD6:
            return ~s | d;
        case 0xDA:
            return ~(s & d);
        default:
            return d;  // unknown codes leave the destination alone
    }
}

}  // namespace

void CirrusChip::runBitBlt() {
    const auto& gr = regs.gr;
    ++bitBltsRun;
    uint8_t mode = gr[0x30];
    // Colour expansion and transfers from or to system memory are not modelled.
    if (mode & 0x86) return;

    // Width 13 bits on every chip; height 10 bits, 11 from the 5436 on.
    uint32_t width = (gr[0x20] | (gr[0x21] & 0x1F) << 8) + 1u;
    uint32_t heightMask = chipId_ >= 0xAC ? 0x07 : 0x03;
    uint32_t height = (gr[0x22] | (gr[0x23] & heightMask) << 8) + 1u;
    uint32_t dstPitch = gr[0x24] | (gr[0x25] & 0x1F) << 8;
    uint32_t srcPitch = gr[0x26] | (gr[0x27] & 0x1F) << 8;
    uint32_t dst = gr[0x28] | gr[0x29] << 8 | (gr[0x2A] & 0x3F) << 16;
    uint32_t src = gr[0x2C] | gr[0x2D] << 8 | (gr[0x2E] & 0x3F) << 16;
    uint8_t rop = gr[0x32];
    bool backwards = (mode & 0x01) != 0;

    uint8_t* mem = vram_.data();  // the copies below mark what they write
    const uint32_t mask = addressMask();
    const uint32_t size = videoMemoryBytes();

    if (rop == 0x06) return;
    if (rop == 0x00 || rop == 0x0E) {
        // Fills: the source does not matter; each line in at most two runs (split at the wrap).
        uint8_t fill = rop == 0x00 ? 0x00 : 0xFF;
        for (uint32_t line = 0; line < height; ++line) {
            uint32_t lineStart = backwards ? dst - line * dstPitch : dst + line * dstPitch;
            uint32_t first = backwards ? lineStart - (width - 1) : lineStart;
            uint32_t left = width >= size ? size : width;
            uint32_t at = first & mask;
            while (left > 0) {
                uint32_t run = size - at < left ? size - at : left;
                fillRun(at, run, fill);
                left -= run;
                at = 0;
            }
        }
        return;
    }

    // Byte by byte, in the engine's own order, so overlapping copies act as on the chip.
    for (uint32_t line = 0; line < height; ++line) {
        uint32_t d = backwards ? dst - line * dstPitch : dst + line * dstPitch;
        uint32_t s = backwards ? src - line * srcPitch : src + line * srcPitch;
        // The line's destination, in at most two runs split at the wrap.
        uint32_t first = (backwards ? d - (width - 1) : d) & mask;
        uint32_t left = width >= size ? size : width;
        uint32_t head = size - first < left ? size - first : left;
        markWritten(first, head);
        markWritten(0, left - head);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t da = (backwards ? d - x : d + x) & mask;
            uint32_t sa = (backwards ? s - x : s + x) & mask;
            mem[da] = applyRop(rop, mem[sa], mem[da]);
        }
    }
}

}  // namespace machine
