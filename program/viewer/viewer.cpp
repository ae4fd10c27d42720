// The key wait after each picture: panning over what video memory holds and,
// with an EMS line store open, scrolling through the lines kept in EMS.
#include "program/viewer/viewer.h"

#include <algorithm>

#include "platform/platform.h"
#include "program/base/settings.h"
#include "program/display/display.h"
#include "program/jpeg/markers.h"
#include "program/output/output.h"

namespace {

enum : int16_t { stepUp, stepDown, stepLeft, stepRight };

// Key group 7 of the keyboard BIOS, one bit per cursor key.
constexpr uint8_t cursorUpBit = 0x04;
constexpr uint8_t cursorLeftBit = 0x08;
constexpr uint8_t cursorRightBit = 0x10;
constexpr uint8_t cursorDownBit = 0x20;

void ringBell() { consoleWrite("\x07", 1); }

// The status is tested first because the read would otherwise wait for a key.
void discardWaitingKey() {
    if (consoleStatus()) consoleInput();
}

// Function 4 in AH with the group number in AL; the group's key bits come back in AH.
uint8_t cursorKeyGroupState() {
    Registers r{0x0407, 0, 0, 0};
    biosInt18(r);
    return static_cast<uint8_t>(r.ax >> 8);
}

bool shiftHeld() {
    Registers r{0x0200, 0, 0, 0};
    biosInt18(r);
    return (r.ax & 0x01) != 0;
}

// One pixel or line in the direction; false when the step is blocked.
bool scrollStep(ViewerState& v, int16_t direction) {
    // With EMS, video memory holds picture lines top to top + linesInVram - 1, and the steps below
    // move that range along just enough to keep the view inside it.
    const DisplayGeometry& g = displayGeometry;
    switch (direction) {
        case stepUp:
            if (v.y - 1 < v.lowestY) {
                v.y = v.lowestY;
                return false;
            }
            --v.y;
            if (v.withEms && v.y < v.top) {
                // The line leaving video memory at the bottom makes room for line top.
                --v.top;
                swapLineWithEms(v.top, static_cast<int16_t>(v.top + g.linesInVram), v.top);
            }
            break;
        case stepDown:
            if (v.y + 1 > v.highestY) {
                v.y = v.highestY;
                return false;
            }
            ++v.y;
            if (v.withEms && v.y + std::min(v.H, g.screenHeight) > v.top + g.linesInVram) {
                swapLineWithEms(v.top, v.top, static_cast<int16_t>(v.top + g.linesInVram));
                ++v.top;
            }
            break;
        case stepLeft:
            if (v.x - 1 < 0) {
                v.x = 0;
                return false;
            }
            --v.x;
            break;
        default:
            if (v.x + 1 > v.highestX) {
                v.x = v.highestX;
                return false;
            }
            ++v.x;
            break;
    }
    // Comes after the swap, so the line just uncovered is already in video memory when it is
    // shown.
    setDisplayStart(v.x, v.y);
    return true;
}

// A cursor key moves the view for as long as it is held, one step with SHIFT.
void scrollWhileHeld(ViewerState& v, int16_t direction, uint8_t keyBit) {
    // Follows the key's own state, not its repeats, which are flushed at each step so that they
    // cannot pile up. At a border the loop keeps running without moving until the key is released.
    while (cursorKeyGroupState() & keyBit) {
        scrollStep(v, direction);
        flushKeyBuffer();
        if (shiftHeld()) break;
    }
    // Drops repeats that arrived after the last step; runViewer would otherwise take them as new
    // commands.
    flushKeyBuffer();
}

// A number key scrolls until a key is pressed or the view stops; that key is dropped.
void autoScroll(ViewerState& v, int16_t direction) {
    // The key that stops the scroll never reaches runViewer, so ENTER or ESC pressed here does not
    // leave the viewer.
    while (!consoleStatus()) {
        if (!scrollStep(v, direction)) break;
    }
    discardWaitingKey();
}

// A key already waiting is dropped before the read, as it would end the pause at once.
void pc98ScreenPause() {
    showPc98Screen();
    discardWaitingKey();
    consoleInput();
    showAcceleratorScreen();
}

// Returns the key that ended the wait and leaves it in lastKey as well. Keys typed beforehand are
// drained first, so they cannot dismiss the picture unseen.
int16_t runViewer(int16_t withEms) {
    while (consoleStatus()) consoleInput();
    ringBell();
    ViewerState v = startViewerState(withEms);
    for (;;) {
        uint8_t key = consoleInput();
        switch (key) {
            // The cursor keys arrive as codes 0x1C to 0x1F. The code only picks the direction; the
            // scrolling then watches the matching key bit.
            case 0x1E:
                scrollWhileHeld(v, stepUp, cursorUpBit);
                break;
            case 0x1F:
                scrollWhileHeld(v, stepDown, cursorDownBit);
                break;
            case 0x1D:
                scrollWhileHeld(v, stepLeft, cursorLeftBit);
                break;
            case 0x1C:
                scrollWhileHeld(v, stepRight, cursorRightBit);
                break;
            case '8':
                autoScroll(v, stepUp);
                break;
            case '2':
                autoScroll(v, stepDown);
                break;
            case '4':
                autoScroll(v, stepLeft);
                break;
            case '6':
                autoScroll(v, stepRight);
                break;
            case 0x09:
                pc98ScreenPause();
                break;
            case 0x0D:
            case 0x1B:
            case 0x20:
                lastKey = key;
                return key;
            default:
                ringBell();
                break;
        }
    }
}

int16_t atLeastZero(int value) { return static_cast<int16_t>(std::max(0, value)); }

}  // namespace

// The view starts at the bottom of the picture. With H 1000, a 480-line screen and 512 lines held,
// y is 520 and top 488. Without EMS the view can go up only to 488; with 1000 lines viewable it
// reaches 0.
ViewerState startViewerState(int16_t withEms) {
    const DisplayGeometry& g = displayGeometry;
    ViewerState v{};
    v.withEms = withEms;
    if (viewerSettings.multiImage) {
        int16_t lines = static_cast<int16_t>(frameHeader.height + pictureTop);
        switch (viewerSettings.outputMode) {
            case 2:
                v.H = static_cast<int16_t>(lines / 2);
                break;
            case 5:
            case 6:
                v.H = scaledOutputState.outputLineCounter;
                break;
            case 8:
                v.H = static_cast<int16_t>((lines + 7) / 8);
                break;
            default:
                v.H = lines;
                break;
        }
    } else {
        v.H = g.outputHeight;
    }
    v.x = 0;
    v.y = atLeastZero(v.H - g.screenHeight);
    v.top = atLeastZero(v.H - g.linesInVram);
    if (withEms) {
        v.lowestY = atLeastZero(v.H - emsLineStore.linesViewable);
        // Outside multi-image mode H equals outputHeight, so this is the starting y, and 0 for a
        // picture shorter than the screen.
        v.highestY = static_cast<int16_t>(g.outputHeight - std::min(v.H, g.screenHeight));
    } else {
        v.lowestY = atLeastZero(v.H - g.linesInVram);
        v.highestY = atLeastZero(v.H - g.screenHeight);
    }
    v.highestX = atLeastZero(g.outputWidth - g.screenWidth);
    return v;
}

// Function 1 reports in BH whether a key is waiting. Only then is function 0 called, since it
// waits when the buffer is empty.
void flushKeyBuffer() {
    for (;;) {
        Registers r{0x0100, 0, 0, 0};
        biosInt18(r);
        if ((r.bx >> 8) == 0) break;
        Registers read{0x0000, 0, 0, 0};
        biosInt18(read);
    }
}

int16_t keyWait() { return runViewer(0); }

// Needs an open EMS store, since the scroll limits come from its linesViewable.
int16_t scrollViewer() { return runViewer(-1); }
