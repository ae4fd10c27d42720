/*
 * Answers the display and timer ports by updating one register block, regs, which the BIOS
 * graphics calls share. attach must claim the ports on the bus before reads and writes arrive
 * here. Timer reads change state too, since each one moves the counter.
 */
#include "machine/pc98_display.h"

namespace machine {

void Pc98Display::attach(Bus& bus) {
    for (uint16_t port : {0x5C, 0x5D, 0x5E, 0x5F, 0x6A, 0x7C, 0xA4, 0xA6}) bus.claim(port, this);
}

// Returns the count before the step. At 0xFFFF00 the next step wraps to 0.
uint32_t Pc98Display::advanceTimer() {
    uint32_t now = regs.timerCounter;
    regs.timerCounter = (regs.timerCounter + timerStep) & 0xFFFFFF;
    return now;
}

uint8_t Pc98Display::portRead(uint16_t port) {
    switch (port) {
        case 0x5C:
            return static_cast<uint8_t>(advanceTimer());
        // 0x5D is the high half of the word at 0x5C and 0x5E the low half of the word at 0x5E, so
        // both give bits 15:8.
        case 0x5D:
        case 0x5E:
            return static_cast<uint8_t>(advanceTimer() >> 8);
        case 0x5F:
            return static_cast<uint8_t>(advanceTimer() >> 16);
        default:
            return 0xFF;  // the display ports are write only
    }
}

// A word takes both halves from one count and steps once, where two byte reads would step twice.
std::optional<uint16_t> Pc98Display::portReadWord(uint16_t port) {
    if (port == 0x5C) return static_cast<uint16_t>(advanceTimer());
    if (port == 0x5E) return static_cast<uint16_t>(advanceTimer() >> 8);
    return std::nullopt;
}

void Pc98Display::portWrite(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x5F:
            ++regs.ioWaits;
            break;
        case 0x6A:
            if ((value & 0xF8) == 0) {
                unsigned flipFlop = (value >> 1) & 3;
                // From the initial state 0x05 is ignored, but after 0x07 sets flip-flop 3 it sets
                // flip-flop 2.
                if (flipFlop == 2 && !regs.modeFlipFlops[3]) break;
                regs.modeFlipFlops[flipFlop] = value & 1;
            } else {
                regs.lastModeCommand = value;
            }
            break;
        case 0x7C:
            regs.grcgMode = value;
            regs.grcgTileIndex = 0;
            break;
        case 0xA4:
            regs.displayPage = value & 1;
            break;
        case 0xA6:
            regs.drawingPage = value & 1;
            break;
        default:
            break;
    }
}

void Pc98Display::graphicsDisplayStart() {
    regs.graphicsDisplayOn = true;
    regs.biosDisplayFlag |= 0x80;
}

void Pc98Display::graphicsDisplayStop() {
    regs.graphicsDisplayOn = false;
    regs.biosDisplayFlag &= 0x7F;
}

}  // namespace machine
