// Board detection and identification, video memory sizing, and the geometry
// of each picture on the screen.
#include "platform/platform.h"
#include "program/base/console.h"
#include "program/base/settings.h"
#include "program/display/display.h"
#include "program/jpeg/markers.h"
#include "program/viewer/viewer.h"

namespace {

constexpr int16_t vendorCodes[] = {0x00FA, 0x00B2, 0x0000};

// Offsets at which kinds 0, 1 and 3 may sit (8 is taken by something else on the bus).
constexpr int16_t boardOffsets[] = {0, 2, 4, 6, 10, 12, 14};

// The CRTC offset register holds at most 511 units of 8 bytes.
constexpr int16_t widestShowablePitch = 2044;

void fillPortMap(int16_t kind, int16_t i) {
    AcceleratorInfo& a = acceleratorInfo;
    auto u = [](int v) { return static_cast<uint16_t>(v); };
    a.boardKind = kind;
    a.portOffset = i;
    uint16_t vga[16];
    if (kind <= 3) {
        for (int k = 0; k < 16; ++k) vga[k] = kind == 2 ? u(0x0F40 + k + i) : u(0x40E0 + 0x100 * k + i);
        a.port3D4 = kind == 2 ? u(0x0F54 + i) : u(0x54E0 + i);
        a.port3D5 = kind == 2 ? u(0x0F55 + i) : u(0x55E0 + i);
        a.port3DA = kind == 2 ? u(0x0F5A + i) : u(0x5AE0 + i);
        a.controlPort = kind == 2 ? u(0x0F5C + i) : u(0x40E1 + i);
        a.optionPort = kind == 2 ? u(0x0D02 + i) : u(0x42E0 + i);
        a.bridgePort = 0;
        a.adapterEnablePort = 0x46E8;
        a.windowSegment = 0xE000;
    } else {
        int base = kind == 4 ? 0x0C50 : 0x0CA0;
        for (int k = 0; k < 16; ++k) vga[k] = u(base + k);
        a.port3D4 = kind == 4 ? 0x0D54 : 0x0DA4;
        a.port3D5 = kind == 4 ? 0x0D55 : 0x0DA5;
        a.port3DA = kind == 4 ? 0x0D5A : 0x0DAA;
        a.controlPort = 0;
        a.optionPort = kind == 4 ? 0x0902 : 0xFF82;
        a.bridgePort = 0x0904;
        a.adapterEnablePort = 0;
        a.windowSegment = 0xB000;
    }
    a.port3C0 = vga[0x0];
    a.port3C1 = vga[0x1];
    a.port3C2 = vga[0x2];
    a.port3C4 = vga[0x4];
    a.port3C5 = vga[0x5];
    a.port3C6 = vga[0x6];
    a.port3C8 = vga[0x8];
    a.port3C9 = vga[0x9];
    a.port3CC = vga[0xC];
    a.port3CE = vga[0xE];
    a.port3CF = vga[0xF];
}

// Wakes the candidate up and reads its chip identification; a slot with no
// chip answers 0xFF.
bool confirmCandidate(uint8_t& chipRegister) {
    wakeUpBoard();
    portOut(acceleratorInfo.port3C2, 0xEF);
    chipRegister = readCrtc(0x27);
    return (chipRegister & 0xFC) != 0xFC;
}

int16_t boardFound(int16_t kind, int16_t i) {
    acceleratorInfo.boardKind = kind;
    acceleratorInfo.boardFound = -1;
    // From here on a way out gives the PC-98 its screen back.
    stopHooks.restoreScreen = restoreScreen;
    return i;
}

// Each access takes a fresh mapping, so that a byte read back is what the
// board holds and not what was just stored through the same pointer.
void windowWrite(int offset, uint8_t value) {
    memoryWindow(acceleratorInfo.windowSegment, static_cast<uint16_t>(offset), 1)[0] = value;
}

uint8_t windowRead(int offset) {
    return memoryWindow(acceleratorInfo.windowSegment, static_cast<uint16_t>(offset), 1)[0];
}

void windowWritePair(uint8_t b0, uint8_t b1) {
    windowWrite(0, b0);
    windowWrite(1, b1);
}

bool windowHoldsPair(uint8_t b0, uint8_t b1) { return windowRead(0) == b0 && windowRead(1) == b1; }

bool isChipA8orA0(uint16_t chip) { return chip == 0xA8 || chip == 0xA0; }

// Whether the bank reaches memory of its own or wraps onto bank 0: the answer
// `wraps` when it shows bank 0's test bytes and follows a change of them, or
// when it cannot hold bytes at all.
bool bankWrapsOrFails(uint8_t bank) {
    writeGraphics(0x09, bank);
    if (windowHoldsPair(0x50, 0x01)) {
        writeGraphics(0x09, 0x00);
        windowWritePair(0x10, 0x50);
        writeGraphics(0x09, bank);
        if (windowHoldsPair(0x10, 0x50)) return true;
    }
    windowWritePair(0x50, 0x01);
    return !windowHoldsPair(0x50, 0x01);
}

}  // namespace

int16_t detectAccelerator() {
    // Pass 1: kind 3.
    for (int16_t i : boardOffsets) {
        uint16_t probe = static_cast<uint16_t>(0x51E1 + i);
        if (portIn(probe) != 0xC2) continue;
        portOut(static_cast<uint16_t>(0x42E1 + i), 0x08);
        if (portIn(probe) == 0xC2) {
            uint16_t p = static_cast<uint16_t>(0x57E1 + i);
            portOut(p, static_cast<uint8_t>(portIn(p) & 0x7F));
        }
        fillPortMap(3, i);
        uint8_t chip;
        if (confirmCandidate(chip)) return boardFound(3, i);
    }
    // Pass 2: kinds 0 and 1.
    for (int16_t i : boardOffsets) {
        uint16_t probe = static_cast<uint16_t>(0x40E1 + i);
        portOut(probe, 0x7A);
        if (portIn(probe) != 0x7A) continue;
        fillPortMap(0, i);
        uint8_t chip;
        if (confirmCandidate(chip)) return boardFound((chip & 0xFC) == 0x98 ? 1 : 0, i);
    }
    // Pass 3: kind 2, at every even offset.
    for (int16_t i = 0; i <= 14; i += 2) {
        uint16_t probe = static_cast<uint16_t>(0x0F5C + i);
        portOut(probe, 0xFA);
        if (portIn(probe) != 0xFA) continue;
        fillPortMap(2, i);
        uint8_t chip;
        if (confirmCandidate(chip)) return boardFound(2, i);
    }
    // Passes 4 and 5: the built-in boards answer with a model number.
    portOut(0x0FA2, 0x00);
    if ((portIn(0x0FA3) & 0xF0) == 0x60) {
        fillPortMap(4, 0);
        return boardFound(4, 0);
    }
    portOut(0x0FAA, 0x00);
    uint8_t model = static_cast<uint8_t>(portIn(0x0FAB) & 0xF0);
    if (model == 0x50 || model == 0x70) {
        fillPortMap(5, 0);
        return boardFound(5, 0);
    }
    return -1;
}

int16_t identifyVendorCode() {
    AcceleratorInfo& a = acceleratorInfo;
    if (a.boardKind == 4 || a.boardKind == 5) {
        a.vendorCode = 0;
        return 0;
    }
    for (const int16_t* code = vendorCodes; *code != 0; ++code) {
        portOut(a.controlPort, static_cast<uint8_t>(*code));
        writeGraphics(0x09, 0x00);
        windowWrite(0, 0x51);
        windowWrite(4, 0x15);
        if (windowRead(0) == 0x51 || windowRead(4) == 0x15) {
            windowWrite(0, 0x15);
            windowWrite(4, 0x51);
            if (windowRead(0) == 0x15 && windowRead(4) == 0x51) {
                a.vendorCode = *code;
                return *code;
            }
        }
    }
    return -1;
}

int16_t sizeVideoMemory() {
    AcceleratorInfo& a = acceleratorInfo;
    a.chipId = readCrtc(0x27) & 0xFC;
    bool a8orA0 = isChipA8orA0(a.chipId);

    if (a8orA0) {
        writeSequencer(0x0F, 0xFD);
        busyDelay(1000);
        writeGraphics(0x09, 0x00);
        for (int k = 0; k < 8; ++k) windowWrite(k, static_cast<uint8_t>(0x50 + k));
        bool allBack = true;
        for (int k = 0; k < 8; ++k) allBack = allBack && windowRead(k) == 0x50 + k;
        if (!allBack) {
            writeSequencer(0x0F, 0xF5);
            busyDelay(1000);
        }
    } else {
        writeSequencer(0x0F, 0x95);
        busyDelay(1000);
    }

    int16_t megabytes = 4;
    writeGraphics(0x09, 0x00);
    windowWritePair(0x50, 0x01);
    if (bankWrapsOrFails(0x40)) {
        megabytes = 1;
    } else if (bankWrapsOrFails(0x80)) {
        megabytes = 2;
    }
    a.vramMegabytes = megabytes;

    uint8_t dramControl = megabytes == 1   ? (a8orA0 ? 0x75 : 0x15)
                          : megabytes == 2 ? (a8orA0 ? 0x7D : 0x95)
                                           : 0xFD;
    writeSequencer(0x0F, dramControl);
    return megabytes;
}

void setUpDisplay() {
    ViewerSettings& v = viewerSettings;
    DisplayGeometry& g = displayGeometry;
    AcceleratorInfo& a = acceleratorInfo;
    const int32_t pictureWidth = frameHeader.width;
    const int32_t pictureHeight = frameHeader.height;

    // The screen the monitor type asks for.
    static constexpr int16_t screenWidths[7] = {640, 640, 640, 800, 800, 1024, 1024};
    static constexpr int16_t screenHeights[7] = {400, 480, 480, 600, 600, 768, 768};
    int typeIndex = v.monitorType >= 0 && v.monitorType <= 6 ? v.monitorType : 0;
    const int32_t ws = screenWidths[typeIndex];
    const int32_t hs = screenHeights[typeIndex];

    // The output picture.
    int32_t outWidth = pictureWidth, outHeight = pictureHeight;
    int16_t scale = 0;
    auto fitWith = [&](int32_t s) {
        scale = static_cast<int16_t>(s);
        outWidth = (s * pictureWidth + 127) / 128;
        outHeight = (s * pictureHeight + 127) / 128;
    };
    switch (v.outputMode) {
        case 2:
            outWidth = pictureWidth / 2;
            outHeight = pictureHeight / 2;
            break;
        case 5:
            if (pictureWidth > ws)
                fitWith(ws * 128 / pictureWidth);
            else
                v.outputMode = 0;
            break;
        case 6:
            if (pictureWidth > ws || pictureHeight > hs) {
                // A line count of 0 or below (from DNL) cannot limit the fit.
                int32_t sx = ws * 128 / pictureWidth;
                int32_t sy = pictureHeight > 0 ? hs * 128 / pictureHeight : sx;
                fitWith(sx < sy ? sx : sy);
            } else {
                v.outputMode = 0;
            }
            break;
        case 8:
            outWidth = (pictureWidth + 7) / 8;
            outHeight = (pictureHeight + 7) / 8;
            break;
        default:
            break;
    }

    // The board, once.
    if (g.firstUse) {
        if (detectAccelerator() < 0)
            failRestoringScreen(1, "%s\n", "グラフィック・アクセラレータを認識できません"_sj.data());
        if (v.infoLevel > 1)
            printFormat("使用Ｉ／Ｏポート番号は XX%.2X , XX%.2X , 46E8 です\n"_sj, a.portOffset + 0xE0,
                        a.portOffset + 0xE1);
    }

    // A small picture takes a smaller screen of the same kind (Ni / NiFF).
    if (outWidth <= 800 && outHeight <= 600 && v.monitorType >= 5) v.monitorType -= 2;
    if (outWidth <= 640 && outHeight <= 480 && v.monitorType >= 3) v.monitorType -= 2;

    // The mode, when it changes.
    if (v.monitorType == g.programmedMonitorType) {
        setDisplayStart(0, 0);
        showAcceleratorScreen();
    } else {
        programVideoMode(v.monitorType);
        g.programmedMonitorType = v.monitorType;
        if (g.firstUse) {
            if (identifyVendorCode() < 0)
                failRestoringScreen(1, "%s\n",
                                    "グラフィック・アクセラレータボードを識別できません"_sj.data());
            if (v.infoLevel > 1) printFormat("ベンダー別初期化コードは %.2X です\n"_sj, a.vendorCode);
        }
        showAcceleratorScreen();
        sizeVideoMemory();
        if (g.firstUse && v.infoLevel > 1) printFormat("実装メモリー量は %d MB です\n"_sj, a.vramMegabytes);
    }

    // Without -l, the widest line that still leaves a whole screen of lines.
    const bool automaticLimit = v.widthLimit == 0;
    if (automaticLimit) {
        int column = g.screenHeight <= 400 ? 0 : g.screenHeight <= 480 ? 1 : g.screenHeight <= 600 ? 2 : 3;
        static constexpr int16_t limits[3][4] = {
            {1300, 1092, 872, 0}, {2044, 2044, 1644, 1364}, {2044, 2044, 2044, 2044}};
        int row = a.vramMegabytes <= 1 ? 0 : a.vramMegabytes == 2 ? 1 : 2;
        if (limits[row][column] == 0)
            failRestoringScreen(1, "%s\n", "１ＭＢのＶＲＡＭではこの解像度は指定できません。"_sj.data());
        v.widthLimit = limits[row][column];
    }

    // The keys and the break, once.
    if (g.firstUse) {
        g.firstUse = 0;
        saveCursorKeyCodes();
        installBreakHandler(onBreak);
        installCursorKeyCodes();
    }

    // The line pitch. In the block mode lines hold whole MCUs; an automatic
    // limit rounds down there, so that the lines still fill the screen.
    int32_t pitch;
    int32_t limit = v.widthLimit;
    int32_t blockWidth = 8 * frameHeader.maxHSampling;
    const bool blockMode = v.outputMode == 3;
    if (blockMode && blockWidth > 0) {
        limit = automaticLimit ? limit / blockWidth * blockWidth
                               : (limit + blockWidth - 1) / blockWidth * blockWidth;
        pitch = (outWidth + blockWidth - 1) / blockWidth * blockWidth;
    } else {
        limit = (limit + 3) / 4 * 4;
        pitch = (outWidth + 3) / 4 * 4;
    }
    v.widthLimit = static_cast<int16_t>(limit);
    if (pitch < g.screenWidth) pitch = g.screenWidth;
    if (pitch > limit) pitch = limit;
    // Wider lines than the CRTC offset can express would shear the picture.
    if (pitch > widestShowablePitch)
        pitch =
            blockMode && blockWidth > 0 ? widestShowablePitch / blockWidth * blockWidth : widestShowablePitch;
    g.linePitch = static_cast<int16_t>(pitch);

    g.linesInVram = static_cast<int16_t>(int32_t{a.vramMegabytes} * 0x100000 / (pitch * 2));
    g.outputWidth = static_cast<int16_t>(outWidth < pitch ? outWidth : pitch);

    // Clearing, when the picture leaves part of the screen (-c1) or always (-c2).
    if (v.clearMode == 2 || (v.clearMode == 1 && (outWidth < g.screenWidth || outHeight < g.screenHeight)))
        clearVideoMemory();

    // Centring.
    g.leftMargin = static_cast<int16_t>(outWidth < g.screenWidth ? (g.screenWidth - outWidth) / 2 : 0);

    // What is kept of the height; EMS takes the lines video memory cannot.
    int32_t kept = outHeight < g.linesInVram ? outHeight : g.linesInVram;
    if (outHeight > g.linesInVram && !v.multiImage) {
        g.outputHeight = static_cast<int16_t>(outHeight);
        if (openEmsStore() < 0) g.outputHeight = static_cast<int16_t>(kept);
    } else {
        g.outputHeight = static_cast<int16_t>(kept);
    }

    // The size of a reduced picture.
    if (v.outputMode == 2 || v.outputMode == 5 || v.outputMode == 6) {
        if (v.outputMode != 2) g.scaleX = g.scaleY = scale;
        printFormat("縮小サイズ = %d X %d\n"_sj, g.outputWidth, g.outputHeight);
    }

    // The CRTC takes the pitch the picture needs.
    if (g.linePitch != g.programmedPitch) setLinePitch(g.linePitch);
}
