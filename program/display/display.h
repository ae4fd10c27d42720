// The display adapter: geometry, bring-up, mode programming, window, switching.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct DisplayGeometry {
    int16_t screenWidth;
    int16_t screenHeight;
    int16_t outputWidth;
    int16_t outputHeight;
    int16_t scaleX;
    int16_t scaleY;
    int16_t linePitch;
    int16_t linesInVram;
    int16_t leftMargin;
    int16_t programmedPitch;
    int16_t programmedMonitorType;
    int16_t firstUse;
};
extern DisplayGeometry displayGeometry;

// The board found by detection and the PC-98 ports of its registers. Each
// portNNN field holds the PC-98 port that carries VGA register port 0xNNN.
struct AcceleratorInfo {
    int16_t boardKind;
    int16_t portOffset;
    int16_t vendorCode;
    uint16_t chipId;
    int16_t vramMegabytes;
    uint16_t windowSegment;
    uint16_t controlPort;
    uint16_t optionPort;
    uint16_t bridgePort;
    uint16_t adapterEnablePort;
    uint16_t port3C0;  // attribute index / data write
    uint16_t port3C1;  // attribute data read
    uint16_t port3C2;  // misc. output write
    uint16_t port3C4;  // sequencer index
    uint16_t port3C5;  // sequencer data
    uint16_t port3C6;  // DAC pixel mask, hidden DAC
    uint16_t port3C8;
    uint16_t port3C9;
    uint16_t port3CC;  // misc. output read
    uint16_t port3CE;  // graphics controller index
    uint16_t port3CF;  // graphics controller data
    uint16_t port3D4;  // CRTC index
    uint16_t port3D5;  // CRTC data
    uint16_t port3DA;  // input status 1 read, feature control write
    // -1 once detection has confirmed a board; until then the port map is not
    // to be used and the screen restore leaves the hardware alone.
    int16_t boardFound;
};
extern AcceleratorInfo acceleratorInfo;

// One editing key whose definition the program changes for its viewer.
struct CursorKeyCode {
    uint16_t keyNumber;            // AX of INT DCh 0Ch / 0Dh
    uint8_t programDefinition[6];  // one code byte, then zeros
    uint8_t savedDefinition[6];    // the definition from before the run
};
constexpr int cursorKeyCount = 9;
using CursorKeyCodeTable = CursorKeyCode[cursorKeyCount];
extern CursorKeyCodeTable cursorKeyCodeTable;

// Register settings: (index, value) pairs ended by an index of 0xFF.
struct RegisterSetting {
    uint8_t index;
    uint8_t value;
};
extern const RegisterSetting sequencerTable[];
extern const RegisterSetting crtcTable640x400[];
extern const RegisterSetting crtcTable640x480[];
extern const RegisterSetting crtcTable800x600[];
extern const RegisterSetting crtcTable1024x768[];
extern const RegisterSetting graphicsControllerTable[];
extern const RegisterSetting attributeControllerTable[];

// Start values of the display records (programmedMonitorType -1, firstUse on,
// no board, no saved key definitions).
void resetDisplayRecords();

// Bring-up and geometry.
void setUpDisplay();
int16_t detectAccelerator();
int16_t identifyVendorCode();
int16_t sizeVideoMemory();

// Mode programming.
void programVideoMode(int16_t monitorType);
void setLinePitch(int16_t pixels);
void clearVideoMemory();

// Window and display start.
// Video-memory address of pixel (x, y) at the programmed pitch.
inline uint32_t videoAddress(int16_t x, int16_t y) {
    return static_cast<uint32_t>((int32_t{x} + int32_t{y} * displayGeometry.programmedPitch) * 2);
}
// Maps the window onto a video-memory address through the graphics pair at
// index and data; the window offset of that address. GR0A shows the next 16 KB,
// so a whole line is reachable from the offset. Inline, as the pixel writers map
// every line they draw.
inline uint16_t mapVideoAddress(uint32_t address, uint16_t index, uint16_t data) {
    const uint32_t bank = address >> 14;
    portOut(index, 0x09);
    portOut(data, static_cast<uint8_t>(bank));
    portOut(index, 0x0A);
    portOut(data, static_cast<uint8_t>(bank + 1));
    return static_cast<uint16_t>(address & 0x3FFF);
}
// The same for pixel (x, y), through the board's pair.
inline uint16_t mapVideoMemory(int16_t x, int16_t y) {
    return mapVideoAddress(videoAddress(x, y), acceleratorInfo.port3CE, acceleratorInfo.port3CF);
}
void setDisplayStart(int16_t x, int16_t y);

// Screen switching, the end-of-run restore, the break and the editing keys.
void showAcceleratorScreen();
void showPc98Screen();
void restoreScreen();
[[noreturn]] void onBreak(int signalNumber);
void saveCursorKeyCodes();
void installCursorKeyCodes();
void restoreCursorKeyCodes();

// Register access through the port map.
uint8_t readSequencer(uint8_t index);
void writeSequencer(uint8_t index, uint8_t value);
uint8_t readCrtc(uint8_t index);
void writeCrtc(uint8_t index, uint8_t value);
uint8_t readGraphics(uint8_t index);
void writeGraphics(uint8_t index, uint8_t value);
// Four reads of the pixel-mask port open the hidden DAC for the next write.
void writeHiddenDac(uint8_t value);
// A busy count of empty loop iterations, for the boards' settling times.
void busyDelay(int iterations);
// The board's wake-up sequence (adapter enable, option select).
void wakeUpBoard();
