// The display start (the window's mapping is inline in display.h).
#include "platform/platform.h"
#include "program/display/display.h"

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
