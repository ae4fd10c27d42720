// The banked 32 KB window onto video memory and the display start.
#include "platform/platform.h"
#include "program/display/display.h"

uint16_t mapVideoMemory(int16_t x, int16_t y) {
    const uint32_t address =
        static_cast<uint32_t>((int32_t{x} + int32_t{y} * displayGeometry.programmedPitch) * 2);
    const uint32_t bank = address >> 14;
    // GR0A shows the next 16 KB, so a whole line is reachable from the offset.
    // The pairs are written here rather than through writeGraphics: this runs
    // for every line drawn.
    const uint16_t index = acceleratorInfo.port3CE, data = acceleratorInfo.port3CF;
    portOut(index, 0x09);
    portOut(data, static_cast<uint8_t>(bank));
    portOut(index, 0x0A);
    portOut(data, static_cast<uint8_t>(bank + 1));
    return static_cast<uint16_t>(address & 0x3FFF);
}

void setDisplayStart(int16_t x, int16_t y) {
    // The start address counts 4-byte units (two pixels), in 20 bits.
    const uint32_t start =
        static_cast<uint32_t>(int32_t{y} * (displayGeometry.programmedPitch / 2) + int32_t{x} / 2);
    writeCrtc(0x0D, static_cast<uint8_t>(start));
    writeCrtc(0x0C, static_cast<uint8_t>(start >> 8));
    const uint8_t high = static_cast<uint8_t>(start >> 16);
    const uint8_t cr1b = readCrtc(0x1B);
    portOut(acceleratorInfo.port3D5,
            static_cast<uint8_t>((cr1b & 0xF2) | ((high << 1) & 0x0C) | (high & 0x01)));
    const uint8_t cr1d = readCrtc(0x1D);
    portOut(acceleratorInfo.port3D5, static_cast<uint8_t>((cr1d & 0x7F) | ((high << 4) & 0x80)));
}
