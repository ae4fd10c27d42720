/*
 * Models the chip's register ports and tracks which pages of video memory have been written. read
 * and writeOther switch on the PC port number and pass the indexed CRTC, sequencer and graphics
 * registers to helpers that apply locks and side effects. Page marks feed runStarts_, which feeds
 * halfRuns_, the direct pointers windowSpan hands out, so a change to the marks or the bank
 * registers has to refresh what depends on it, in that order.
 */
#include "machine/cirrus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace machine {

namespace {
// Index widths as the chip decodes them.
constexpr uint8_t srIndexMask = 0x1F;
// The masks keep an index inside its register array, 64 entries here, and inside the 64-bit sets
// that writeGraphics tests with a shift.
constexpr uint8_t grIndexMask = 0x3F;
constexpr uint8_t crIndexMask = 0x3F;
// Extension registers that SR06 locks against writes.
constexpr uint8_t firstLockedSr = 0x07;
// Has to agree with lockedGraphics in the class: while locked, writeGraphics stores directly to an
// index that mask leaves out, without reaching the check against this value.
constexpr uint8_t firstLockedGr = 0x09;
constexpr uint8_t firstLockedCr = 0x19;
}  // namespace

CrtcGeometry decodeCrtc(const CirrusRegisters& r) {
    const auto& cr = r.cr;
    CrtcGeometry g;
    g.width = (cr[0x01] + 1) * 8;
    // CR07 supplies bits 8 and 9 of the last line's number, from its bits 1 and 6: CR12 = 0xDF
    // with CR07 = 0x02 gives 0x1DF + 1 = 480 lines.
    g.height = (cr[0x12] | (cr[0x07] & 0x02) << 7 | (cr[0x07] & 0x40) << 3) + 1;
    g.pitchBytes = static_cast<uint32_t>(cr[0x13] | (cr[0x1B] & 0x10) << 4) * 8;
    // The high bits are scattered: CR1B bit 0 gives bit 16, CR1B bits 2 and 3 give 17 and 18, and
    // CR1D bit 7 gives 19.
    g.startAddress = static_cast<uint32_t>(cr[0x0D] | cr[0x0C] << 8 | (cr[0x1B] & 0x01) << 16 |
                                           (cr[0x1B] & 0x0C) << 15 | (cr[0x1D] & 0x80) << 12);
    g.startBytes = g.startAddress * 4;
    g.scanRepeat = ((cr[0x09] & 0x1F) + 1) * ((cr[0x09] & 0x80) ? 2 : 1);
    return g;
}

CirrusChip::CirrusChip(uint8_t chipId, uint32_t vramBytes) : chipId_(chipId) {
    // The power of two matters because addressMask() is the size minus one and wraps addresses by
    // masking.
    if (vramBytes == 0 || (vramBytes & (vramBytes - 1)) != 0 || vramBytes > largestVideoMemory)
        throw std::invalid_argument("video memory size must be a power of two up to 4 MB");
    vram_ = ZeroMemory(vramBytes);
}

uint32_t CirrusChip::pagesWritten() const {
    uint32_t n = 0;
    for (uint64_t word : written_) n += static_cast<uint32_t>(__builtin_popcountll(word));
    return n;
}

void CirrusChip::findRunStarts(uint32_t firstPage, uint32_t lastPage) {
    const uint32_t pages = videoMemoryBytes() >> pageShift;
    // A run is four pages, so a newly marked page can complete runs that start up to three pages
    // earlier: marking page 10 tests from page 7. Runs reaching past the end of memory get no bit.
    const uint32_t from = firstPage < pagesPerRun ? 0 : firstPage - (pagesPerRun - 1);
    for (uint32_t p = from; p <= lastPage && p + pagesPerRun <= pages; ++p)
        if (allPagesWritten(p, pagesPerRun)) runStarts_[p >> 6] |= uint64_t{1} << (p & 63);
}

// The window's addresses always start a page: banks step by 4 or 16 KB.
void CirrusChip::findHalfRun(uint32_t half) { halfRuns_[half] = runAt(windowAddress(half << 14)); }

uint8_t* CirrusChip::markedVideoMemory(uint32_t address, uint32_t bytes) {
    markWritten(address, bytes);
    return vram_.data() + address;
}

void CirrusChip::fillRun(uint32_t address, uint32_t bytes, uint8_t value) {
    if (value != 0) {
        std::memset(writableVideoMemory(address, bytes), value, bytes);
        return;
    }
    // Zeros need writing only over pages that may hold something else.
    const uint32_t end = address + bytes;
    // Goes page by page and marks nothing, since unmarked pages stay zero: 0x1000 bytes from
    // 0x1800 are handled as 0x1800 to 0x1FFF and 0x2000 to 0x27FF.
    while (address < end) {
        uint32_t page = address >> pageShift;
        uint32_t pageEnd = std::min(end, (page + 1) << pageShift);
        if (pageWritten(page)) std::memset(vram_.data() + address, 0, pageEnd - address);
        address = pageEnd;
    }
}

uint8_t CirrusChip::read(uint16_t port) {
    // The CRTC and input status answer at 0x3Dx in colour mode and 0x3Bx in mono mode.
    bool colour = (regs.misc & 0x01) != 0;
    switch (port) {
        case 0x3B4:
        case 0x3D4:
            if (colour != (port == 0x3D4)) return 0xFF;
            return regs.crIndex;
        case 0x3B5:
        case 0x3D5:
            if (colour != (port == 0x3D5)) return 0xFF;
            return readCrtc();
        case 0x3BA:
        case 0x3DA:
            if (colour != (port == 0x3DA)) return 0xFF;
            return readInputStatus();
        case 0x3C0:
            return regs.arIndex;
        case 0x3C1:
            return regs.ar[regs.arIndex & 0x1F];
        case 0x3C2:
            return 0x00;  // input status 0: no switch sense, no interrupt
        case 0x3C3:
            return regs.subsystemEnable;
        case 0x3C4:
            return regs.srIndex;
        case 0x3C5:
            return readSequencer();
        case 0x3C6:
            // The count stops at 4, so the fourth and later reads return the hidden DAC until a
            // write here or an access to 0x3C7 to 0x3C9 restarts it.
            if (regs.pixelMaskReads < 4) ++regs.pixelMaskReads;
            return regs.pixelMaskReads == 4 ? regs.hiddenDac : regs.pixelMask;
        case 0x3C7:
            restartHiddenDacCount();
            return regs.dacReading ? 0x03 : 0x00;
        case 0x3C8:
            restartHiddenDacCount();
            return regs.dacWriteIndex;
        case 0x3C9: {
            restartHiddenDacCount();
            uint8_t v = regs.palette[regs.dacReadIndex * 3 + regs.dacComponent];
            // After the third component the entry advances; the 8-bit index goes from 255 to 0,
            // which keeps the palette position below 768.
            if (++regs.dacComponent == 3) regs.dacComponent = 0, ++regs.dacReadIndex;
            return v;
        }
        case 0x3CA:
            return regs.featureControl;
        case 0x3CC:
            return regs.misc;
        case 0x3CE:
            return regs.grIndex;
        case 0x3CF:
            return readGraphics();
        default:
            return 0xFF;
    }
}

void CirrusChip::writeOther(uint16_t port, uint8_t value) {
    bool colour = (regs.misc & 0x01) != 0;
    switch (port) {
        case 0x3B4:
        case 0x3D4:
            if (colour == (port == 0x3D4)) regs.crIndex = value & crIndexMask;
            break;
        case 0x3B5:
        case 0x3D5:
            if (colour == (port == 0x3D5)) writeCrtc(value);
            break;
        case 0x3BA:
        case 0x3DA:
            if (colour == (port == 0x3DA)) regs.featureControl = value;
            break;
        case 0x3C0:
            // One port takes index and data in turn; reading input status puts the turn back to
            // index, so a program can start from a known state.
            if (regs.arDataNext)
                regs.ar[regs.arIndex & 0x1F] = value;
            else
                regs.arIndex = value & 0x3F;
            regs.arDataNext = !regs.arDataNext;
            break;
        case 0x3C2:
            regs.misc = value;
            break;
        case 0x3C3:
            regs.subsystemEnable = value;
            break;
        case 0x3C4:
            regs.srIndex = value & srIndexMask;
            break;
        case 0x3C5:
            writeSequencer(value);
            break;
        case 0x3C6:
            if (regs.pixelMaskReads == 4) {
                // While the extensions are locked the value is dropped and does not reach the
                // pixel mask either. The count restarts below, so each hidden DAC write needs four
                // fresh reads.
                if (regs.extensionsUnlocked) regs.hiddenDac = value;
            } else {
                regs.pixelMask = value;
            }
            restartHiddenDacCount();
            break;
        case 0x3C7:
            restartHiddenDacCount();
            regs.dacReadIndex = value, regs.dacComponent = 0, regs.dacReading = true;
            break;
        case 0x3C8:
            restartHiddenDacCount();
            regs.dacWriteIndex = value, regs.dacComponent = 0, regs.dacReading = false;
            break;
        case 0x3C9:
            restartHiddenDacCount();
            regs.palette[regs.dacWriteIndex * 3 + regs.dacComponent] = value & 0x3F;
            if (++regs.dacComponent == 3) regs.dacComponent = 0, ++regs.dacWriteIndex;
            break;
        case 0x3CE:
            regs.grIndex = value & grIndexMask;
            break;
        case 0x3CF:
            writeGraphics(value);
            break;
        default:
            break;
    }
}

uint8_t CirrusChip::readInputStatus() {
    // Bit 0 (display inactive) and bit 3 (vertical retrace) run through their
    // four combinations read by read, so every wait for either edge ends.
    regs.arDataNext = false;
    uint32_t n = regs.statusReads++;
    // Successive reads return 0, 1, 8, 9 and then repeat.
    return static_cast<uint8_t>((n & 1) | (n & 2) << 2);
}

uint8_t CirrusChip::readSequencer() {
    uint8_t index = regs.srIndex;
    if (index == 0x06) return regs.extensionsUnlocked ? 0x12 : 0x0F;
    return regs.sr[index];
}

void CirrusChip::writeSequencer(uint8_t value) {
    uint8_t index = regs.srIndex;
    if (index == 0x06) {
        // Only bits 0, 1, 2 and 4 count for the key: 0x12 and 0x1A both unlock, while any other
        // pattern in those bits locks.
        setExtensionLock((value & 0x17) == 0x12);
        regs.sr[index] = value;
        return;
    }
    if (index >= firstLockedSr && !regs.extensionsUnlocked) return;
    regs.sr[index] = value;
}

uint8_t CirrusChip::readGraphics() { return regs.gr[regs.grIndex]; }

void CirrusChip::writeGraphicsExtension(uint8_t value) {
    uint8_t index = regs.grIndex;
    if (index >= firstLockedGr && !regs.extensionsUnlocked) return;
    if (index == 0x31) {
        // Start (bit 1) runs the whole operation at once, so busy (bit 0) never
        // reads set; reset (bit 2) just clears the status.
        regs.gr[0x31] = value & 0xF8;
        // Reset wins over start: 0x02 runs the operation, 0x06 only clears the status.
        if ((value & 0x06) == 0x02) runBitBlt();
        return;
    }
    // Stored before the refresh below, because findHalfRun works from the register values.
    regs.gr[index] = value;
    // The window's halves that the register moves: in dual mode GR09 the first
    // and GR0A the second, else GR09 both; the bank step both.
    if (index == 0x09) {
        findHalfRun(0);
        if (!dualBanks()) findHalfRun(1);
    } else if (index == 0x0A) {
        // With single banks GR0A is stored but moves nothing; a later GR0B write that turns dual
        // mode on picks it up.
        if (dualBanks()) findHalfRun(1);
    } else if (index == 0x0B) {
        findDualBankGraphics();
        findHalfRuns();
    }
}

uint8_t CirrusChip::readCrtc() {
    switch (regs.crIndex) {
        case 0x24:
            return regs.arDataNext ? 0x80 : 0x00;
        case 0x26:
            return regs.arIndex & 0x3F;
        case 0x27:
            return chipId_;
        default:
            return regs.cr[regs.crIndex];
    }
}

void CirrusChip::writeCrtc(uint8_t value) {
    uint8_t index = regs.crIndex;
    if (index >= 0x24 && index <= 0x27) return;  // status and identification: read only
    if (index >= firstLockedCr && !regs.extensionsUnlocked) return;
    if (index <= 0x07 && (regs.cr[0x11] & 0x80)) {
        // Protected; only the line-compare bit 8 (CR07 bit 4) still changes.
        if (index == 0x07) regs.cr[0x07] = static_cast<uint8_t>((regs.cr[0x07] & ~0x10) | (value & 0x10));
        return;
    }
    regs.cr[index] = value;
}

}  // namespace machine
