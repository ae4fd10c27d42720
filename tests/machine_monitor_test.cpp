// What the monitor shows: the PC-98 picture, or the accelerator picture as the
// CRTC, sequencer, attribute controller and hidden DAC describe it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/machine_fixture.h"

using machine::Frame;
using machine::MonitorPicture;
using machine_test::boardConfig;
using machine_test::Rig;

namespace {

// A pixel at (x, y) of a pitch-wide grid, through the window as the pixel writers reach it.
void drawLine(Rig& rig, int y, int pitch, const std::vector<uint16_t>& pixels) {
    uint32_t a = uint32_t(y) * pitch * 2;
    uint8_t bank = uint8_t(a >> 14);
    rig.gr(0x09, bank);
    rig.gr(0x0A, uint8_t(bank + 1));
    uint8_t* p = rig.window(uint16_t(a & 0x3FFF), uint16_t(pixels.size() * 2));
    std::memcpy(p, pixels.data(), pixels.size() * 2);
}

// Repeatable test pixels. The unsigned product wraps, which is well defined, and the seed changes
// every value, so rows drawn with different seeds can be told apart.
std::vector<uint16_t> pattern(int count, int seed) {
    std::vector<uint16_t> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = static_cast<uint16_t>(i * 2654435761u >> 7) ^ uint16_t(seed * 40503);
    return v;
}

void setStart(Rig& rig, uint32_t s) {
    // The start address counts units of four bytes, two pixels, and is spread over four registers.
    // Bit 16 goes to CR1B bit 0, bits 17 and 18 to CR1B bits 2 and 3, bit 19 to CR1D bit 7. For
    // 262080 (0x3FFC0) that is 0xC0, 0xFF and 0x05 in CR1B. The masks keep the other bits, among
    // them the pitch bit in CR1B.
    rig.cr(0x0D, uint8_t(s)), rig.cr(0x0C, uint8_t(s >> 8));
    uint8_t h = uint8_t(s >> 16);
    rig.cr(0x1B, uint8_t((rig.cr(0x1B) & 0xF2) | ((h << 1) & 0x0C) | (h & 0x01)));
    rig.cr(0x1D, uint8_t((rig.cr(0x1D) & 0x7F) | ((h << 4) & 0x80)));
}

std::vector<uint16_t> row(const Frame& f, int y) {
    return {f.rgb565.begin() + y * f.width, f.rgb565.begin() + (y + 1) * f.width};
}

TEST(Monitor, ShowsThePc98PictureUntilTheBoardSwitches) {
    Rig rig(boardConfig(0));
    rig.programMode(0);
    // The chip is already awake and programmed here, yet the picture changes only with the board's
    // own switch.
    Frame f = rig.hw.renderMonitor();
    EXPECT_EQ(f.picture, MonitorPicture::Pc98);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 400);
    rig.showAccelerator();
    EXPECT_EQ(rig.hw.renderMonitor().picture, MonitorPicture::Accelerator);
}

TEST(Monitor, AcceleratorPictureHasTheCrtcSizeAndVideoMemoryPixels) {
    const int widths[] = {640, 640, 800, 1024}, heights[] = {400, 480, 600, 768};
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        // Each size runs on a different board kind: 0, 1, 2 and 5. The largest needs 1024 * 768 *
        // 2 = 1572864 bytes, which fits in the 2 MB.
        Rig rig(boardConfig(t == 3 ? 5 : t, 0, 2));
        rig.programMode(t);
        rig.showAccelerator();
        int w = widths[t], h = heights[t];
        for (int y : {0, 1, h / 2, h - 1}) drawLine(rig, y, w, pattern(w, y + 1));
        Frame f = rig.hw.renderMonitor();
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        EXPECT_FALSE(f.blank);
        for (int y : {0, 1, h / 2, h - 1}) EXPECT_EQ(row(f, y), pattern(w, y + 1)) << y;
        EXPECT_EQ(row(f, 2), std::vector<uint16_t>(w, 0));
    }
}

TEST(Monitor, WiderPitchAndStartAddressChooseTheVisiblePart) {
    Rig rig(boardConfig(0, 0, 2));
    rig.programMode(0);
    rig.showAccelerator();
    // A 1300-pixel pitch: CR13 = 0x45 with CR1B bit 4.
    rig.cr(0x13, 0x45);
    // Bit 4 of CR1B is bit 8 of the pitch: 0x145 is 325 units of eight bytes, so 2600 bytes or
    // 1300 pixels.
    rig.cr(0x1B, rig.cr(0x1B) | 0x10);
    const int pitch = 1300;
    for (int y = 100; y < 103; ++y) drawLine(rig, y, pitch, pattern(pitch, y));
    // Show from (400, 100): start = y * pitch / 2 + x / 2.
    setStart(rig, 100 * pitch / 2 + 400 / 2);
    Frame f = rig.hw.renderMonitor();
    for (int y = 0; y < 3; ++y) {
        auto full = pattern(pitch, 100 + y);
        EXPECT_EQ(row(f, y), std::vector<uint16_t>(full.begin() + 400, full.begin() + 1040)) << y;
    }
}

TEST(Monitor, LinesBeyondTheInstalledMemoryWrapAndShowWhereTheyWereDrawn) {
    // 1 MB at pitch 640 holds 819.2 lines: line 819 starts 256 bytes before the
    // end and runs on at address 0.
    Rig rig(boardConfig(1, 12, 1));
    rig.programMode(0);
    rig.showAccelerator();
    for (int y = 815; y < 825; ++y) drawLine(rig, y, 640, pattern(640, y));
    // 262080 * 4 = 1048320, which is 256 bytes or 128 pixels before the end of memory.
    setStart(rig, 819 * 320);  // start 262080
    Frame f = rig.hw.renderMonitor();
    for (int y = 0; y < 6; ++y) EXPECT_EQ(row(f, y), pattern(640, 819 + y)) << y;
    auto vram = rig.vram();
    EXPECT_EQ(vram[0], pattern(640, 819)[128] & 0xFF);  // the 129th pixel of line 819 is at address 0
}

TEST(Monitor, PictureIsBlackWhileSwitchedOffAnyWay) {
    struct Case {
        const char* what;
        void (*off)(Rig&);
    };
    // Each case undoes one setting of a working mode, so each condition is shown to blank the
    // picture by itself.
    const Case cases[] = {
        {"palette owned by the CPU (PAS clear)", [](Rig& r) { r.in(0x3DA), r.out(0x3C0, 0x00); }},
        {"screen off (SR01 bit 5)", [](Rig& r) { r.sr(0x01, 0x21); }},
        {"CRTC stopped (CR17 bit 7)", [](Rig& r) { r.cr(0x17, 0x63); }},
        {"standard VGA mode (SR07 bit 0)", [](Rig& r) { r.sr(0x07, 0x00); }},
        {"hidden DAC not in a hi-colour mode", [](Rig& r) { r.writeHiddenDac(0x00); }},
        {"chip asleep",
         [](Rig& r) {
             r.hw.portOut(0x46E8, 0x18), r.hw.portOut(r.optionPort(), 0), r.hw.portOut(0x46E8, 0x08);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(boardConfig(0));
        rig.programMode(1);
        rig.showAccelerator();
        drawLine(rig, 0, 640, pattern(640, 3));
        // Without this check a picture that was black from the start would pass every case.
        ASSERT_FALSE(rig.hw.renderMonitor().blank);
        c.off(rig);
        Frame f = rig.hw.renderMonitor();
        EXPECT_TRUE(f.blank);
        EXPECT_EQ(f.picture, MonitorPicture::Accelerator);
        // A blank frame still has the size that the CRTC registers describe.
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 480);
        EXPECT_EQ(row(f, 0), std::vector<uint16_t>(640, 0));
    }
}

TEST(Monitor, OtherPixelFormatsAndScanDoubling) {
    Rig rig(boardConfig(4));
    rig.programMode(0);
    rig.showAccelerator();
    drawLine(rig, 0, 640, {0x7FFF, 0x4210, 0x001F, 0x03E0});
    rig.writeHiddenDac(0xC0);  // 5:5:5
    Frame f = rig.hw.renderMonitor();
    EXPECT_EQ(f.rgb565[0], 0xFFFF);
    // 0x4210 has 16 in each five-bit channel. Green widens to six bits by repeating its top bit,
    // 16 * 2 + 1 = 33, which gives 0x8430.
    EXPECT_EQ(f.rgb565[1], 0x8430);
    EXPECT_EQ(f.rgb565[2], 0x001F);
    EXPECT_EQ(f.rgb565[3], 0x07E0);

    // 8 bits a pixel through the palette, masked by the pixel mask.
    rig.sr(0x07, 0x01);
    rig.writeHiddenDac(0x00);
    // The index is written once, then red, green and blue follow as six-bit values; 0x3F in red
    // alone becomes 0xF800.
    rig.out(0x3C8, 0x10);
    for (uint8_t v : {0x3F, 0x00, 0x00}) rig.out(0x3C9, v);
    rig.out(0x3C8, 0xFF);
    for (uint8_t v : {0x00, 0x3F, 0x00}) rig.out(0x3C9, v);
    rig.gr(0x09, 0), rig.gr(0x0A, 1);
    rig.poke(0, 0x10), rig.poke(1, 0xFF);
    f = rig.hw.renderMonitor();
    EXPECT_EQ(f.rgb565[0], 0xF800);
    EXPECT_EQ(f.rgb565[1], 0x07E0);
    // 0xFF & 0x10 is 0x10, so the second pixel now takes the red entry.
    rig.out(0x3C6, 0x10);
    EXPECT_EQ(rig.hw.renderMonitor().rgb565[1], 0xF800);

    // Double scan shows each memory line twice.
    rig.sr(0x07, 0x07);
    // The pixel mask is still 0x10, but 16-bit pixels do not go through the palette and come out
    // whole.
    rig.writeHiddenDac(0xE1);
    drawLine(rig, 1, 640, pattern(640, 9));
    rig.cr(0x09, 0xC0);
    f = rig.hw.renderMonitor();
    EXPECT_EQ(f.height, 400);
    EXPECT_EQ(row(f, 2), pattern(640, 9));
    EXPECT_EQ(row(f, 3), pattern(640, 9));
}

TEST(Monitor, EightBitChannelsWidenByBitReplication) {
    Frame f;
    f.width = 3, f.height = 1;
    // The top bits refill the low ones: 0x10 gives 0x80 | 0x04 = 0x84, six-bit 0x20 gives 0x80 |
    // 0x02 = 0x82, and 0x01 gives 0x08. Full white therefore reaches 255 exactly.
    f.rgb565 = {0xFFFF, 0x0000, uint16_t(0x10 << 11 | 0x20 << 5 | 0x01)};
    auto rgb = f.rgb888();
    EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0x84, 0x82, 0x08}));
}

}  // namespace
