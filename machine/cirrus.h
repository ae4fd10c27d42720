// The Cirrus Logic CL-GD54xx: its VGA and extension registers, the BitBLT
// engine and its video memory. Ports are the chip's own (PC) numbers,
// 0x3B4..0x3DA; the board decides which PC-98 port carries each of them.
#pragma once

#include <array>
#include <cstdint>

#include "machine/zero_memory.h"

namespace machine {

struct CirrusRegisters {
    uint8_t misc = 0x00;             // 0x3C2 write, 0x3CC read: bit 0 colour I/O, bit 1 CPU memory access
    uint8_t featureControl = 0x00;   // 0x3DA (0x3BA) write, 0x3CA read
    uint8_t subsystemEnable = 0x01;  // 0x3C3

    uint8_t srIndex = 0;  // sequencer, 0x3C4/0x3C5
    std::array<uint8_t, 32> sr{};
    bool extensionsUnlocked = true;  // SR06; the chip starts unlocked

    uint8_t grIndex = 0;  // graphics controller, 0x3CE/0x3CF (GR20-GR33: BitBLT)
    std::array<uint8_t, 64> gr{};

    uint8_t crIndex = 0;  // CRTC, 0x3D4/0x3D5 in colour mode, 0x3B4/0x3B5 in mono mode
    std::array<uint8_t, 64> cr{};

    uint8_t arIndex = 0;      // attribute controller: bits 4:0 register, bit 5 palette address source (PAS)
    bool arDataNext = false;  // the flip-flop: the next 0x3C0 write is data
    std::array<uint8_t, 32> ar{};

    uint8_t pixelMask = 0xFF;  // 0x3C6
    uint8_t hiddenDac = 0x00;
    uint8_t pixelMaskReads = 0;  // reads of 0x3C6 in a row; the fourth opens the hidden DAC

    uint8_t dacReadIndex = 0, dacWriteIndex = 0, dacComponent = 0;  // 0x3C7/0x3C8/0x3C9
    bool dacReading = false;
    std::array<uint8_t, 768> palette{};  // 6-bit red, green, blue per entry

    uint32_t statusReads = 0;  // input status 1 reads; its retrace and blank bits follow this count
};

// The picture the CRTC and sequencer describe, decoded from their registers.
struct CrtcGeometry {
    int width;              // (CR01 + 1) * 8 character clocks of pixels
    int height;             // vertical display end + 1
    uint32_t pitchBytes;    // (CR13 | CR1B bit 4 << 8) * 8
    uint32_t startAddress;  // the 20-bit start address in 4-byte units
    uint32_t startBytes;    // startAddress * 4
    int scanRepeat;         // rasters per memory line: CR09 max scan line + 1, doubled by CR09 bit 7
};
CrtcGeometry decodeCrtc(const CirrusRegisters& regs);

class CirrusChip {
   public:
    // vramBytes: a power of two up to 4 MB; video memory starts zeroed and
    // takes host memory only where it is written.
    CirrusChip(uint8_t chipId, uint32_t vramBytes);

    uint8_t read(uint16_t port);
    // The graphics controller's pair first: a program maps the window through
    // it for every line it draws.
    void write(uint16_t port, uint8_t value) {
        if (port == 0x3CF)
            writeGraphics(value);
        else if (port == 0x3CE)
            regs.grIndex = value & 0x3F;
        else
            writeOther(port, value);
    }

    CirrusRegisters regs;

    uint8_t chipId() const { return chipId_; }
    // All of video memory for a caller that may write anywhere in it.
    uint8_t* videoMemory() {
        markWritten(0, videoMemoryBytes());
        return vram_.data();
    }
    const uint8_t* videoMemory() const { return vram_.data(); }
    // bytes at address (inside video memory, no wrap) that the caller may write.
    uint8_t* writableVideoMemory(uint32_t address, uint32_t bytes) {
        // A line drawn mostly lies in one page that is marked already.
        const uint32_t page = address >> pageShift;
        if (bytes != 0 && page == (address + bytes - 1) >> pageShift && pageWritten(page))
            return vram_.data() + address;
        return markedVideoMemory(address, bytes);
    }
    // Window bytes [offset, offset + bytes) when they lie in one 16 KB half of
    // the window whose video memory is one run of pages already marked written;
    // else null, for the general way. The pixel writers' case, once per line drawn.
    uint8_t* windowSpan(uint32_t offset, uint32_t bytes) const {
        const uint32_t half = offset >> 14, inHalf = offset & 0x3FFF;
        if (half > 1 || bytes == 0 || inHalf + bytes > 0x4000 || !cpuMemoryEnabled()) return nullptr;
        uint8_t* const run = halfRuns_[half];
        return run ? run + inHalf : nullptr;
    }
    uint32_t videoMemoryBytes() const { return static_cast<uint32_t>(vram_.size()); }
    uint32_t addressMask() const { return static_cast<uint32_t>(vram_.size() - 1); }

    // Video memory is kept in pages of 4 KB; a page nobody may have written
    // still holds zeros, so a fill of zeros over it has nothing to do.
    static constexpr uint32_t pageShift = 12;
    static constexpr uint32_t largestVideoMemory = 4u << 20;
    bool pageWritten(uint32_t page) const { return (written_[page >> 6] >> (page & 63)) & 1; }
    // Whether the count (1..64) pages from page on, inside video memory, are all marked.
    bool allPagesWritten(uint32_t page, uint32_t count) const {
        const uint32_t bit = page & 63;
        const uint64_t wanted = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        uint64_t marks = written_[page >> 6] >> bit;
        if (bit + count > 64) marks |= written_[(page >> 6) + 1] << (64 - bit);
        return (marks & wanted) == wanted;
    }
    uint32_t pagesWritten() const;
    // bytes from address (inside video memory, no wrap) may have been written.
    void markWritten(uint32_t address, uint32_t bytes) {
        if (bytes == 0) return;
        const uint32_t first = address >> pageShift, last = (address + bytes - 1) >> pageShift;
        bool fresh = false;
        for (uint32_t p = first; p <= last; ++p) {
            // Mostly set already: no store then.
            const uint64_t bit = uint64_t{1} << (p & 63);
            if (!(written_[p >> 6] & bit)) written_[p >> 6] |= bit, fresh = true;
        }
        // Runs through these pages may have become whole, a half of the window with them.
        if (fresh) findRunStarts(first, last), findHalfRuns();
    }

    // The CPU reaches video memory only with misc. output bit 1 set.
    bool cpuMemoryEnabled() const { return (regs.misc & 0x02) != 0; }
    bool dualBanks() const { return (regs.gr[0x0B] & 0x01) != 0; }
    int bankShift() const { return 12 + ((regs.gr[0x0B] >> 4) & 2); }  // 16 KB banks with bit 5
    // Video-memory address of byte w (below 0x8000) of the 32 KB window: the
    // first 16 KB through GR09 and the second through GR0A in dual mode,
    // GR09 throughout otherwise; wrapped at the installed memory.
    uint32_t windowAddress(uint32_t w) const {
        uint32_t bank = regs.gr[0x09], inBank = w;
        if (w >= 0x4000 && dualBanks()) bank = regs.gr[0x0A], inBank = w - 0x4000;
        return ((bank << bankShift()) + inBank) & addressMask();
    }

    // Counters for tests and reports.
    uint32_t bitBltsRun = 0;

   private:
    uint8_t readSequencer();
    void writeSequencer(uint8_t value);
    void writeOther(uint16_t port, uint8_t value);
    uint8_t readGraphics();
    void writeGraphics(uint8_t value) {
        const uint8_t index = regs.grIndex;
        const uint64_t bit = uint64_t{1} << index;
        if (dualBankGraphics_ & bit) {
            // The pixel writers' case, for every line drawn: GR09 moves the first
            // half of the window and GR0A the second, without a branch on the bank.
            regs.gr[index] = value;
            halfRuns_[index - 0x09] = runAt((uint32_t{value} << bankShift()) & addressMask());
            return;
        }
        if (guardedGraphics_ & bit)
            writeGraphicsExtension(value);
        else
            regs.gr[index] = value;
    }
    // The graphics registers whose writes do more than store: the banks GR09 and
    // GR0A and their mode GR0B (the window's runs follow them), GR31 (starts the
    // BitBLT) and, while SR06 locks them, every extension register from GR09 on.
    static constexpr uint64_t alwaysGuardedGraphics =
        uint64_t{1} << 0x09 | uint64_t{1} << 0x0A | uint64_t{1} << 0x0B | uint64_t{1} << 0x31;
    static constexpr uint64_t lockedGraphics = ~uint64_t{0} << 0x09;
    static constexpr uint64_t bankGraphics = uint64_t{1} << 0x09 | uint64_t{1} << 0x0A;
    void setExtensionLock(bool unlocked) {
        regs.extensionsUnlocked = unlocked;
        guardedGraphics_ = unlocked ? alwaysGuardedGraphics : alwaysGuardedGraphics | lockedGraphics;
        findDualBankGraphics();
    }
    // GR09 and GR0A each move one half of the window while the banks are dual
    // and the extensions unlocked: then writeGraphics serves them itself.
    void findDualBankGraphics() {
        dualBankGraphics_ = regs.extensionsUnlocked && dualBanks() ? bankGraphics : 0;
    }
    void writeGraphicsExtension(uint8_t value);
    uint8_t readCrtc();
    void writeCrtc(uint8_t value);
    uint8_t readInputStatus();
    void restartHiddenDacCount() { regs.pixelMaskReads = 0; }
    void runBitBlt();  // cirrus_bitblt.cpp
    // writableVideoMemory past its one-page case, out of line.
    uint8_t* markedVideoMemory(uint32_t address, uint32_t bytes);

    // Writes and zero fills of the BitBLT engine, in runs that never wrap.
    void fillRun(uint32_t address, uint32_t bytes, uint8_t value);

    uint8_t chipId_;
    uint64_t guardedGraphics_ = alwaysGuardedGraphics;  // the chip starts unlocked
    uint64_t dualBankGraphics_ = 0;                     // GR0B starts with single banks
    ZeroMemory vram_;
    std::array<uint64_t, (largestVideoMemory >> pageShift) / 64> written_{};
    // Where each 16 KB half of the window lies in video memory while that is one
    // run of pages marked written, else null: found again whenever the banks,
    // their mode or the marks change, so it never describes an older state.
    std::array<uint8_t*, 2> halfRuns_{};
    // Bit p: the 16 KB from page p are all marked and inside video memory.
    // Kept with the marks (which are only ever set), so that a bank's run is
    // one bit to test.
    std::array<uint64_t, (largestVideoMemory >> pageShift) / 64> runStarts_{};
    static constexpr uint32_t pagesPerRun = 0x4000 >> pageShift;
    // Video memory from start (a page's first byte) when its 16 KB are one marked run, else null.
    uint8_t* runAt(uint32_t start) {
        const uint32_t page = start >> pageShift;
        return (runStarts_[page >> 6] >> (page & 63)) & 1 ? vram_.data() + start : nullptr;
    }
    void findRunStarts(uint32_t firstPage, uint32_t lastPage);
    void findHalfRun(uint32_t half);
    void findHalfRuns() {
        findHalfRun(0);
        findHalfRun(1);
    }
};

}  // namespace machine
