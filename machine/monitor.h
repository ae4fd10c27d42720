// What the monitor shows, worked out from the machine state alone.
//
// The board's switch picks the PC-98 picture (640x400: black here, with the
// text screen drawn over it by Hardware::renderMonitor) or the accelerator's.
// The accelerator picture takes its size from the CRTC display-end registers, its line pitch from CR13/CR1B,
// its origin from the start address and its pixels from video memory, every
// address wrapped at the installed memory. It is black while the chip sleeps,
// the CRTC is stopped (CR17 bit 7), the attribute controller holds the palette
// (PAS clear), the sequencer blanks the screen (SR01 bit 5), or the pixel
// format is one this model does not draw (only the extended packed modes are:
// 16 bpp as 5:6:5 or 5:5:5 by the hidden DAC, and 8 bpp through the palette).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/boards.h"
#include "machine/cirrus.h"

namespace machine {

struct Frame {
    int width = 0;
    int height = 0;
    MonitorPicture picture = MonitorPicture::Pc98;
    bool blank = true;             // nothing but black
    std::vector<uint16_t> rgb565;  // width * height pixels, row by row

    // The same pixels as 8-bit R, G, B bytes; channels widen by bit replication.
    std::vector<uint8_t> rgb888() const;
};

inline uint8_t widen5(unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
inline uint8_t widen6(unsigned v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

enum class PixelFormat : uint8_t { None, Rgb565, Rgb555, Palette8 };
// The pixel format the sequencer and hidden DAC select.
PixelFormat pixelFormat(const CirrusRegisters& regs);

// board and chip are null for a machine without a board.
Frame renderMonitor(const Board* board, const CirrusChip* chip);

}  // namespace machine
