// The PC-98's own display ports and the graphics functions of its BIOS.
//   0x6A  mode flip-flop 2: a value with bits 7:3 clear sets flip-flop
//         (bits 2:1) to bit 0 (flip-flop 2, the EGC, only while flip-flop 3
//         allows it); other values are commands, kept as the last one seen.
//   0x5C-0x5F read: the free-running 24-bit timer counter (a word at 0x5E
//         gives bits 23:8). It advances by 256 counts at every read, so bit 3
//         of the word at 0x5E flips every eight reads and waits on it end.
//   0x5F write: I/O wait (counted).
//   0xA4 / 0xA6: graphics display page / drawing page (bit 0).
//   0x7C: graphic charger mode; writing it restarts the tile index.
#pragma once

#include <array>
#include <cstdint>

#include "machine/bus.h"

namespace machine {

struct Pc98DisplayRegisters {
    std::array<uint8_t, 4> modeFlipFlops{1, 0, 0, 0};  // flip-flop 0 set: 16-colour graphics
    uint8_t lastModeCommand = 0x00;
    uint32_t timerCounter = 0;  // 24 bits
    uint32_t ioWaits = 0;
    uint8_t displayPage = 0;  // 0xA4
    uint8_t drawingPage = 0;  // 0xA6
    uint8_t grcgMode = 0;     // 0x7C
    uint8_t grcgTileIndex = 0;
    // INT 18h graphics state.
    bool graphicsDisplayOn = true;
    uint8_t biosDisplayFlag = 0x80;  // the BIOS flag byte at 0000:054C; bit 7 graphics display on
    uint8_t graphicsArea = 0xC0;     // CH of the last function 42h: bits 7:6 the area shown
};

class Pc98Display : public PortDevice {
   public:
    static constexpr uint32_t timerStep = 0x100;

    void attach(Bus& bus);
    uint8_t portRead(uint16_t port) override;
    void portWrite(uint16_t port, uint8_t value) override;
    std::optional<uint16_t> portReadWord(uint16_t port) override;

    // INT 18h functions 40h (start graphics display), 41h (stop) and 42h (area, CH).
    void graphicsDisplayStart();
    void graphicsDisplayStop();
    void graphicsDisplayArea(uint8_t ch) { regs.graphicsArea = ch; }

    Pc98DisplayRegisters regs;

   private:
    uint32_t advanceTimer();
};

}  // namespace machine
