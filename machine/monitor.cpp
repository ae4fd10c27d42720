/*
 * Turns the board switch, the chip's registers and video memory into one 5:6:5 picture, keeping
 * nothing between calls. renderMonitor settles the size first and starts from a black frame, so
 * each early return still hands back a full-sized picture. The format from pixelFormat then
 * decides how bytes become pixels, and rgb888 widens a finished frame.
 */
#include "machine/monitor.h"

namespace machine {

std::vector<uint8_t> Frame::rgb888() const {
    std::vector<uint8_t> out(rgb565.size() * 3);
    uint8_t* o = out.data();
    for (uint16_t p : rgb565) {
        *o++ = widen5(p >> 11);
        *o++ = widen6((p >> 5) & 0x3F);
        *o++ = widen5(p & 0x1F);
    }
    return out;
}

// SR07 bits 3:1 give the depth and the hidden DAC must agree with it. SR07 = 0x07 is depth 3, and
// with the DAC at 0xC1 it gives Rgb565.
PixelFormat pixelFormat(const CirrusRegisters& regs) {
    uint8_t sr07 = regs.sr[0x07];
    if ((sr07 & 0x01) == 0) return PixelFormat::None;  // standard VGA modes are not drawn
    uint8_t depth = (sr07 >> 1) & 0x07;
    uint8_t dac = regs.hiddenDac;
    if (depth == 0) return (dac & 0x80) ? PixelFormat::None : PixelFormat::Palette8;
    if (depth == 1 || depth == 3) {
        if ((dac & 0x80) == 0) return PixelFormat::None;
        // With bit 6 clear the DAC's low four bits are not consulted.
        if ((dac & 0x40) == 0) return PixelFormat::Rgb555;
        switch (dac & 0x0F) {
            case 0x00:
                return PixelFormat::Rgb555;
            case 0x01:
                return PixelFormat::Rgb565;
            default:
                return PixelFormat::None;
        }
    }
    return PixelFormat::None;
}

namespace {

Frame blackFrame(int width, int height, MonitorPicture picture) {
    Frame f;
    f.width = width;
    f.height = height;
    f.picture = picture;
    f.blank = true;
    f.rgb565.assign(static_cast<std::size_t>(width) * height, 0);
    return f;
}

// Green gains a bit by repeating its top one, so 0x10 becomes 0x21 and 0x1F becomes 0x3F. Bit 15
// is dropped.
inline uint16_t rgb555To565(uint16_t p) {
    unsigned g5 = (p >> 5) & 0x1F;
    return static_cast<uint16_t>((p & 0x7C00) << 1 | (g5 << 1 | g5 >> 4) << 5 | (p & 0x1F));
}

}  // namespace

Frame renderMonitor(const Board* board, const CirrusChip* chip) {
    if (!board || !chip || board->picture() == MonitorPicture::Pc98)
        return blackFrame(640, 400, MonitorPicture::Pc98);

    const CirrusRegisters& regs = chip->regs;
    CrtcGeometry g = decodeCrtc(regs);
    PixelFormat format = pixelFormat(regs);
    int width = g.width;
    if (format != PixelFormat::Palette8 && ((regs.sr[0x07] >> 1) & 0x07) == 1)
        width /= 2;  // two clocks a pixel
    Frame f = blackFrame(width, g.height, MonitorPicture::Accelerator);

    bool shown = board->awake() && (regs.cr[0x17] & 0x80) && (regs.arIndex & 0x20) && !(regs.sr[0x01] & 0x20);
    if (!shown || format == PixelFormat::None) return f;

    const uint8_t* mem = static_cast<const CirrusChip*>(chip)->videoMemory();
    const uint32_t mask = chip->addressMask();
    uint16_t* out = f.rgb565.data();
    f.blank = false;
    for (int y = 0; y < f.height; ++y) {
        uint32_t line = (g.startBytes + static_cast<uint32_t>(y / g.scanRepeat) * g.pitchBytes) & mask;
        if (format == PixelFormat::Palette8) {
            for (int x = 0; x < width; ++x) {
                uint8_t index = mem[(line + x) & mask] & regs.pixelMask;
                // Palette entries must stay within 6 bits, or they spill into the next channel.
                // Red and blue lose their lowest bit.
                const uint8_t* rgb = &regs.palette[index * 3];
                *out++ = static_cast<uint16_t>((rgb[0] >> 1) << 11 | rgb[1] << 5 | rgb[2] >> 1);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // A pixel never straddles the wrap: every address here is even.
            uint32_t a = (line + 2u * x) & mask;
            uint16_t p = static_cast<uint16_t>(mem[a] | mem[a + 1] << 8);
            *out++ = format == PixelFormat::Rgb565 ? p : rgb555To565(p);
        }
    }
    return f;
}

}  // namespace machine
