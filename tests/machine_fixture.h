// A machine with a board, driven through its PC-98 ports the way a program would.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/hardware.h"

namespace machine_test {

using machine::HardwareConfig;

// Fields not set here keep their HardwareConfig defaults. The vendor code matters beyond
// identification: wakeWithWindow writes it to the control port and showAccelerator writes it plus
// one, so the default gives 0xFA and then 0xFB.
inline HardwareConfig boardConfig(int kind, int offset = 0, int vramMegabytes = 2, int vendor = 0xFA) {
    HardwareConfig c;
    c.boardKind = kind;
    c.portOffset = offset;
    c.vramMegabytes = vramMegabytes;
    c.vendorCode = vendor;
    return c;
}

// One write through an index/data port pair. Tables of these are replayed from front to back, so
// an index may appear twice: sequencerTable writes 0x02 and then 0x03 to index 0x00.
struct IndexValue {
    uint8_t index, value;
};

// The register settings of the hi-colour modes, as a program writes them.
inline const std::vector<IndexValue> sequencerTable = {
    {0x00, 0x02}, {0x00, 0x03}, {0x01, 0x01}, {0x02, 0xFF}, {0x03, 0x00}, {0x04, 0x0E}, {0x05, 0x0F},
    {0x06, 0x12}, {0x07, 0x07}, {0x08, 0x00}, {0x09, 0x6C}, {0x0A, 0x59}, {0x0B, 0x4A}, {0x0C, 0x5B},
    {0x0D, 0x42}, {0x0E, 0x54}, {0x0F, 0x95}, {0x10, 0x00}, {0x11, 0x00}, {0x12, 0x00}, {0x13, 0x3F},
    {0x14, 0x00}, {0x15, 0x00}, {0x16, 0x21}, {0x17, 0x39}, {0x18, 0x02}, {0x19, 0x01}, {0x1A, 0x00},
    {0x1B, 0x2B}, {0x1C, 0x2F}, {0x1D, 0x1F}, {0x1E, 0x3B}, {0x1F, 0x1F}};

// CR00..CR1B for 640x400, 640x480, 800x600, 1024x768.
inline const uint8_t crtcTables[4][28] = {
    {0x65, 0x4F, 0x50, 0x8A, 0x58, 0xC0, 0xB6, 0x1F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x96, 0x0E, 0x8F, 0xA0, 0x00, 0x90, 0xB8, 0xE3, 0xFF, 0x00, 0x50, 0x22},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x9F, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0xEA, 0x8C, 0xDF, 0xA0, 0x00, 0xE7, 0x04, 0xE3, 0xFF, 0x00, 0x00, 0x22},
    {0x7F, 0x63, 0x64, 0x82, 0x6A, 0x1A, 0x72, 0xF0, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x58, 0x8C, 0x57, 0xC8, 0x00, 0x58, 0x72, 0xE3, 0xFF, 0x00, 0x00, 0x22},
    {0xA3, 0x7F, 0x80, 0x86, 0x85, 0x96, 0x24, 0xFD, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x02, 0x88, 0xFF, 0x00, 0x00, 0x00, 0x24, 0xE3, 0xFF, 0x00, 0x00, 0x32},
};

// Indexes 0x09 and 0x0A are the bank registers. The values left here are only a starting state, so
// a test that reaches video memory through the window sets its own banks first.
inline const std::vector<IndexValue> graphicsTable = {
    {0x00, 0x00}, {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}, {0x04, 0x00}, {0x05, 0x00},
    {0x06, 0x05}, {0x07, 0x0F}, {0x08, 0xFF}, {0x09, 0x7F}, {0x0A, 0x80}, {0x0B, 0x25},
    {0x0C, 0xFF}, {0x0D, 0x00}, {0x0E, 0x00}, {0x0F, 0x00}, {0x10, 0xFF}, {0x11, 0x00},
    {0x12, 0xFF}, {0x13, 0xFF}, {0x14, 0x00}, {0x15, 0x00}};

// Drives one Hardware through its ports. The helpers split the boards in two families: kinds up to
// 3 use the control port and 0x46E8, kinds from 4 use the indexed pair registers and 0x0904.
// board() and chip() dereference what the hardware returns without a check, so the configuration
// has to provide a board.
class Rig {
   public:
    explicit Rig(const HardwareConfig& config = {}) : hw(config) {}

    machine::Hardware hw;

    machine::Board& board() { return *hw.board(); }
    machine::CirrusChip& chip() { return *hw.chip(); }
    std::span<const uint8_t> vram() { return hw.videoMemory(); }
    uint8_t* vramDirect() { return hw.chip()->videoMemory(); }

    // A VGA register port (PC numbering) on this board's PC-98 ports.
    void out(uint16_t vga, uint8_t value) { hw.portOut(board().vgaPort(vga), value); }
    uint8_t in(uint16_t vga) { return hw.portIn(board().vgaPort(vga)); }
    void sr(uint8_t index, uint8_t value) { out(0x3C4, index), out(0x3C5, value); }
    void gr(uint8_t index, uint8_t value) { out(0x3CE, index), out(0x3CF, value); }
    void cr(uint8_t index, uint8_t value) { out(0x3D4, index), out(0x3D5, value); }
    // The comma operator fixes the order: the index is written before the data port is read. The
    // index stays selected afterwards, as it does after the writing overloads.
    uint8_t sr(uint8_t index) { return out(0x3C4, index), in(0x3C5); }
    uint8_t gr(uint8_t index) { return out(0x3CE, index), in(0x3CF); }
    uint8_t cr(uint8_t index) { return out(0x3D4, index), in(0x3D5); }

    int kind() { return board().kind(); }
    uint16_t offset() { return static_cast<uint16_t>(board().portOffset()); }
    // Only kinds up to 3 are switched through this port by the helpers below. An offset of 2 on
    // kind 0 gives 0x40E3.
    uint16_t controlPort() {
        return static_cast<uint16_t>(kind() == 2 ? 0x0F5C + offset() : 0x40E1 + offset());
    }
    // The port that wakes the chip when 1 is written during setup. Kinds 4 and 5 have fixed
    // addresses and ignore the offset; kind 1 with offset 12 gives 0x42EC.
    uint16_t optionPort() {
        switch (kind()) {
            case 2:
                return static_cast<uint16_t>(0x0D02 + offset());
            case 4:
                return 0x0902;
            case 5:
                return 0xFF82;
            default:
                return static_cast<uint16_t>(0x42E0 + offset());
        }
    }
    // The data port is the next address up, 0x0FA3 or 0x0FAB.
    uint16_t pairIndexPort() { return kind() == 4 ? 0x0FA2 : 0x0FAA; }
    void pair(uint8_t index, uint8_t value) {
        hw.portOut(pairIndexPort(), index), hw.portOut(pairIndexPort() + 1, value);
    }
    uint8_t pair(uint8_t index) { return hw.portOut(pairIndexPort(), index), hw.portIn(pairIndexPort() + 1); }

    // The board's own wake-up sequence, then misc. output 0xEF.
    void wake() {
        // The option port is written between the two 0x46E8 writes, the first opening setup and
        // the second leaving it with the chip enabled. The same sequence with option value 0 puts
        // the chip to sleep.
        if (kind() <= 3) {
            hw.portOut(0x46E8, 0x18), hw.portOut(optionPort(), 0x01), hw.portOut(0x46E8, 0x08);
        } else {
            hw.portOut(0x0904, 0x00), hw.portOut(optionPort(), 0x01), hw.portOut(0x0904, 0x20);
        }
        // Bit 0 of the miscellaneous output register selects the colour addresses, so 0x3D4, 0x3D5
        // and 0x3DA, which the helpers use, respond only once it is set.
        out(0x3C2, 0xEF);
    }
    // Awake, with the memory window enabled (the vendor code, or the window at B0000).
    void wakeWithWindow() {
        // The two families enable the window at different moments: the pair register is set before
        // the wake-up, the control port after it.
        if (kind() >= 4) pair(1, 0x10);
        wake();
        if (kind() <= 3) hw.portOut(controlPort(), static_cast<uint8_t>(hw.config().vendorCode));
    }
    // Shows the accelerator picture through the board's own switch.
    void showAccelerator() {
        // This goes to the same port that wakeWithWindow wrote, so the new value replaces the
        // plain vendor code.
        if (kind() <= 3)
            hw.portOut(controlPort(), static_cast<uint8_t>(hw.config().vendorCode + 1));
        else
            pair(3, 0x03);
    }
    void writeHiddenDac(uint8_t value) {
        // Four reads of 0x3C6 in a row make the next write to that port reach the hidden DAC
        // register instead of the pixel mask. Another DAC access in between would break the count.
        for (int n = 0; n < 4; ++n) in(0x3C6);
        out(0x3C6, value);
    }
    // The hi-colour mode with CRTC table t (0: 640x400 ... 3: 1024x768), window enabled.
    void programMode(int t) {
        wakeWithWindow();
        out(0x3DA, 0x00);
        // Clears bit 7 of CR11, which write-protects CR00 to CR07. Three of the four tables set
        // that bit again (0x8C, 0x8C, 0x88), so without this a second programMode would keep the
        // old horizontal timing.
        cr(0x11, 0x00);
        // Reading 0x3DA resets the flip-flop of 0x3C0, so that the next write there is taken as an
        // index.
        in(0x3DA);
        writeHiddenDac(0xE1);
        // The order counts: 0x12 in SR06 unlocks the extended registers, and the table writes it
        // before them.
        for (auto [i, v] : sequencerTable) sr(i, v);
        for (int i = 0; i < 28; ++i) cr(static_cast<uint8_t>(i), crtcTables[t][i]);
        for (auto [i, v] : graphicsTable) gr(i, v);
        in(0x3DA);
        // Five index/value pairs for attribute registers 0x10 to 0x14, then a lone index write of
        // 0x20, which hands the palette back to the display. Without that last write the screen
        // stays black.
        for (uint8_t v : {0x10, 0x41, 0x11, 0x00, 0x12, 0x0F, 0x13, 0x00, 0x14, 0x00, 0x20}) out(0x3C0, v);
        // Eleven writes leave the flip-flop expecting data; this read returns it to the index
        // state.
        in(0x3DA);
        writeHiddenDac(0xE1);
        // With no four reads before it, this write goes to the pixel mask and lets all eight bits
        // through.
        out(0x3C6, 0xFF);
    }

    // Window byte access, as the program's byte and word moves would do it.
    uint8_t* window(uint16_t offset, uint16_t bytes) {
        return hw.memoryWindow(board().windowSegment(), offset, bytes);
    }
    // The pointer is used unchecked, so the window must be enabled first, by wakeWithWindow or
    // programMode.
    void poke(uint16_t offset, uint8_t value) { *window(offset, 1) = value; }
    uint8_t peek(uint16_t offset) { return *window(offset, 1); }
};

}  // namespace machine_test
