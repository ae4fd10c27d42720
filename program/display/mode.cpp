// The hi-colour modes, the line pitch and the clear of video memory.
#include "platform/platform.h"
#include "program/base/console.h"
#include "program/display/display.h"

namespace {

struct PixelClock {
    uint8_t numerator;    // SR0E
    uint8_t denominator;  // SR1E
};
// Type 0 keeps the clock of the sequencer table.
constexpr PixelClock pixelClocks[7] = {{0x54, 0x3B}, {0x66, 0x3B}, {0x68, 0x33}, {0x5F, 0x23},
                                       {0x63, 0x3A}, {0x3B, 0x1A}, {0x6E, 0x2A}};

void writeIndexed(uint16_t indexPort, uint16_t dataPort, const RegisterSetting* table) {
    for (; table->index != 0xFF; ++table) {
        portOut(indexPort, table->index);
        portOut(dataPort, table->value);
    }
}

void writeAttributes(const RegisterSetting* table) {
    for (; table->index != 0xFF; ++table) {
        portOut(acceleratorInfo.port3C0, table->index);
        portOut(acceleratorInfo.port3C0, table->value);
    }
}

void waitForBlitter() {
    while (readGraphics(0x31) & 0x01) {
    }
}

}  // namespace

void programVideoMode(int16_t monitorType) {
    const AcceleratorInfo& a = acceleratorInfo;
    DisplayGeometry& g = displayGeometry;

    // Each board prepares its own way.
    switch (a.boardKind) {
        case 0:
        case 1:
        case 2:
        case 3:
            portOut(0x6A, 0x00);  // frees E000 from the PC-98's fourth plane
            wakeUpBoard();
            break;
        case 4:
        case 5: {
            uint16_t index = a.boardKind == 4 ? 0x0FA2 : 0x0FAA;
            uint16_t data = static_cast<uint16_t>(index + 1);
            portOut(0x6A, 0x07);
            portOut(0x6A, 0x8F);
            portOut(0x6A, 0x06);
            portOut(index, 0x01);
            portOut(data, 0x10);
            portOut(index, 0x03);
            portOut(data, 0x03);
            wakeUpBoard();
            break;
        }
        default:
            printLine("正体不明のボードなので初期化できないよ"_sj);
            break;
    }

    // Clock and sync, CRTC unprotected, attribute flip-flop reset, 5:6:5.
    portOut(a.port3C2, 0xEF);
    portOut(a.port3DA, 0x00);
    writeCrtc(0x11, 0x00);
    portIn(a.port3DA);
    writeHiddenDac(0xE1);

    writeIndexed(a.port3C4, a.port3C5, sequencerTable);

    // The pixel clock of the monitor type; type 0 keeps the sequencer table's.
    int type = monitorType >= 0 && monitorType <= 6 ? monitorType : 0;
    if (type >= 1) {
        writeSequencer(0x0E, pixelClocks[type].numerator);
        writeSequencer(0x1E, pixelClocks[type].denominator);
    }
    const RegisterSetting* crtcTable;
    if (type == 0) {
        g.screenWidth = 640;
        g.screenHeight = 400;
        crtcTable = crtcTable640x400;
    } else if (type <= 2) {
        g.screenWidth = 640;
        g.screenHeight = 480;
        crtcTable = crtcTable640x480;
    } else if (type <= 4) {
        g.screenWidth = 800;
        g.screenHeight = 600;
        crtcTable = crtcTable800x600;
    } else {
        g.screenWidth = 1024;
        g.screenHeight = 768;
        crtcTable = crtcTable1024x768;
    }

    writeIndexed(a.port3D4, a.port3D5, crtcTable);
    writeIndexed(a.port3CE, a.port3CF, graphicsControllerTable);

    // Attributes, then video on.
    portIn(a.port3DA);
    writeAttributes(attributeControllerTable);
    portOut(a.port3C0, 0x20);

    // The hidden DAC again, now that the extensions are unlocked.
    portIn(a.port3DA);
    writeHiddenDac(0xE1);
    portOut(a.port3C6, 0xFF);

    // The board wakes the chip again.
    wakeUpBoard();

    portOut(a.port3C2, 0xEF);
    g.programmedPitch = g.screenWidth;
}

void setLinePitch(int16_t pixels) {
    DisplayGeometry& g = displayGeometry;
    g.programmedPitch = static_cast<int16_t>((pixels + 3) / 4 * 4);
    writeCrtc(0x13, static_cast<uint8_t>((g.programmedPitch / 4) & 0xFF));
    uint8_t overflow = readCrtc(0x1B);
    if (g.programmedPitch >= 1024)
        overflow = static_cast<uint8_t>(overflow | 0x10);
    else
        overflow = static_cast<uint8_t>(overflow & ~0x10);
    portOut(acceleratorInfo.port3D5, overflow);
}

void clearVideoMemory() {
    waitForBlitter();
    writeGraphics(0x20, 0xFF);  // width 4096 bytes, less one
    writeGraphics(0x21, 0x0F);
    writeGraphics(0x22, 0xFF);  // vramMegabytes * 256 lines, less one
    writeGraphics(0x23, static_cast<uint8_t>(acceleratorInfo.vramMegabytes - 1));
    writeGraphics(0x24, 0x00);  // destination pitch 4096 bytes
    writeGraphics(0x25, 0x10);
    writeGraphics(0x28, 0x00);  // destination address 0
    writeGraphics(0x29, 0x00);
    writeGraphics(0x2A, 0x00);
    writeGraphics(0x30, 0x10);
    writeGraphics(0x32, 0x00);  // raster operation: all bits 0
    writeGraphics(0x33, 0x00);
    writeGraphics(0x31, 0x02);  // start
    waitForBlitter();
}
