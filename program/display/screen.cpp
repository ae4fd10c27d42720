// Switching the monitor between the PC-98 and the accelerator, the end-of-run
// restore, the break handler and the editing-key definitions.
#include "platform/platform.h"
#include "program/base/console.h"
#include "program/display/display.h"

namespace {

void pc98IoWait() { portOut(0x5F, 0x00); }

// Eight edges of bit 3 of the free-running counter behind port 0x5E.
void syncWait() {
    for (int k = 0; k < 8; ++k) {
        while (portInWord(0x5E) & 0x08) {
        }
        while (!(portInWord(0x5E) & 0x08)) {
        }
    }
}

void keyDefinitionCall(uint8_t function, uint16_t keyNumber, uint8_t* definition) {
    Registers r{};
    r.ax = keyNumber;
    r.cx = function;
    dosIntDC(r, definition);
}

}  // namespace

void showAcceleratorScreen() {
    const AcceleratorInfo& a = acceleratorInfo;
    switch (a.boardKind) {
        case 0:
        case 1:
        case 2:
        case 3:
            portOut(a.controlPort, static_cast<uint8_t>(a.vendorCode + 1));
            if (a.vendorCode == 0xFA) {
                // Complete an attribute write left half done, then the attribute
                // table once more with video on.
                if (readCrtc(0x24) & 0x80) portOut(a.port3C0, portIn(a.port3C1));
                static constexpr uint8_t attributes[] = {0x10, 0x41, 0x11, 0x00, 0x12, 0x0F,
                                                         0x13, 0x00, 0x14, 0x00, 0x20};
                for (uint8_t b : attributes) portOut(a.port3C0, b);
            }
            break;
        case 4:
            portOut(0x0FA2, 0x03);
            portOut(0x0FA3, 0x03);
            break;
        case 5:
            portOut(0x0FAA, 0x03);
            portOut(0x0FAB, 0x03);
            break;
        default:
            break;
    }
}

void showPc98Screen() {
    const AcceleratorInfo& a = acceleratorInfo;
    switch (a.boardKind) {
        case 0:
        case 1:
        case 3:
            portOut(a.controlPort, static_cast<uint8_t>(a.vendorCode));
            break;
        case 2:
            portOut(static_cast<uint16_t>(a.controlPort + 1), static_cast<uint8_t>(a.vendorCode));
            break;
        case 4:
            portOut(0x0FA2, 0x03);
            portOut(0x0FA3, 0x02);
            break;
        case 5:
            portOut(0x0FAA, 0x03);
            portOut(0x0FAB, 0x02);
            break;
        default:
            break;
    }
}

void restoreScreen() {
    const AcceleratorInfo& a = acceleratorInfo;
    // Before a board was found the port map means nothing; no key was changed yet either.
    if (!a.boardFound) return;

    showPc98Screen();
    portOut(a.port3C2, static_cast<uint8_t>(portIn(a.port3CC) & 0xFD));

    switch (a.boardKind) {
        case 0:
        case 1:
        case 2:
        case 3:
            portOut(0x6A, 0x01);  // gives E000 back to the PC-98's fourth plane
            break;
        case 4:
            portOut(a.bridgePort, 0x00);
            portOut(a.optionPort, 0x00);
            portOut(a.bridgePort, 0x20);
            portOut(0x0FA2, 0x03);
            portOut(0x0FA3, 0x00);
            busyDelay(3);
            pc98IoWait();
            pc98IoWait();
            pc98IoWait();
            portOut(0x6A, 0x07);
            portOut(0x6A, 0x8E);
            portOut(0x6A, 0x06);
            syncWait();
            portOut(0xA4, 0x00);
            portOut(0xA6, 0x00);
            break;
        case 5: {
            portOut(0x0FAA, 0x83);
            portIn(0x0FAB);
            portOut(0x0FAB, 0x01);
            portOut(a.bridgePort, 0x00);
            portOut(a.optionPort, 0x00);
            portOut(a.bridgePort, 0x20);
            portOut(0x0FAA, 0x03);
            portOut(0x0FAB, 0x00);
            portOut(0x6A, 0x07);
            portOut(0x6A, 0x8E);
            portOut(0x6A, 0x06);
            busyDelay(3);
            pc98IoWait();
            pc98IoWait();
            pc98IoWait();
            syncWait();
            portOut(0xA4, 0x00);
            portOut(0xA6, 0x00);
            portOut(0x7C, 0x00);  // graphic charger off
            Registers r{};
            r.ax = 0x4100;  // stop the graphic display
            biosInt18(r);
            r = {};
            r.ax = 0x4200;  // graphic display mode
            r.cx = 0x8000;
            biosInt18(r);
            portOut(0x0FAA, 0x83);
            portIn(0x0FAB);
            portOut(0x0FAB, 0x03);
            break;
        }
        default:
            break;
    }

    if (!displayGeometry.firstUse) restoreCursorKeyCodes();
}

void onBreak(int signalNumber) {
    // Pages left allocated stay lost on DOS until the machine restarts.
    stopRestoringScreen(signalNumber);
}

void saveCursorKeyCodes() {
    for (CursorKeyCode& key : cursorKeyCodeTable) keyDefinitionCall(0x0C, key.keyNumber, key.savedDefinition);
}

void installCursorKeyCodes() {
    for (CursorKeyCode& key : cursorKeyCodeTable)
        keyDefinitionCall(0x0D, key.keyNumber, key.programDefinition);
}

void restoreCursorKeyCodes() {
    for (CursorKeyCode& key : cursorKeyCodeTable) keyDefinitionCall(0x0D, key.keyNumber, key.savedDefinition);
}
