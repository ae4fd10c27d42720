// The EMS line store: output lines that video memory gives up, kept in a ring
// of 16 KB logical pages reached through the first two physical pages.
#include <cstring>

#include "platform/platform.h"
#include "program/base/console.h"
#include "program/display/display.h"
#include "program/jpeg/input_buffer.h"
#include "program/viewer/viewer.h"

EmsLineStore emsLineStore;

namespace {

// The allocation behind emsLineStore.handle has not been given back yet. The
// handle itself keeps its value after a release, so it cannot tell.
int16_t emsPagesHeld;

constexpr uint16_t emsPageBytes = 16384;
// A line ending this close to a page's end maps the next page as well.
constexpr uint16_t secondPageThreshold = 16374;

uint8_t highByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

uint8_t callEms(uint8_t function, Registers& r) {
    r.ax = static_cast<uint16_t>((function << 8) | (r.ax & 0xFF));
    emsInt67(r);
    return highByte(r.ax);
}

[[noreturn]] void emsMappingFailed() {
    printText("ＥＭＳの割り当てに失敗しました。\n"_sj);
    stopRestoringScreen(5);
}

void mapEmsPage(uint8_t physicalPage, uint16_t logicalPage) {
    Registers r{physicalPage, logicalPage, 0, static_cast<uint16_t>(emsLineStore.handle)};
    if (callEms(0x44, r) != 0) emsMappingFailed();
}

// Maps the slot's page(s) and returns the line's offset in the page frame.
uint16_t mapEmsSlot(int16_t slot) {
    EmsSlotPlace place = placeEmsSlot(slot);
    mapEmsPage(0, place.firstPage);
    if (place.twoPages) mapEmsPage(1, place.secondPage);
    return place.offset;
}

// Word copies, eight words a step and then one by one.
void copyWords(uint8_t* to, const uint8_t* from, int16_t words) {
    int16_t n = words;
    for (; n >= 8; n -= 8, to += 16, from += 16) std::memcpy(to, from, 16);
    for (; n > 0; --n, to += 2, from += 2) std::memcpy(to, from, 2);
}

void clearWords(uint8_t* to, int16_t words) {
    int16_t n = words;
    for (; n >= 8; n -= 8, to += 16) std::memset(to, 0, 16);
    for (; n > 0; --n, to += 2) std::memset(to, 0, 2);
}

// video <- slot, then slot <- scratch, word by word.
void exchangeWords(uint8_t* video, uint8_t* slot, const uint8_t* scratch, int16_t words) {
    int16_t n = words;
    for (; n >= 8; n -= 8, video += 16, slot += 16, scratch += 16) {
        std::memcpy(video, slot, 16);
        std::memcpy(slot, scratch, 16);
    }
    for (; n > 0; --n, video += 2, slot += 2, scratch += 2) {
        std::memcpy(video, slot, 2);
        std::memcpy(slot, scratch, 2);
    }
}

}  // namespace

EmsSlotPlace placeEmsSlot(int16_t slot) {
    const DisplayGeometry& g = displayGeometry;
    uint32_t lineBytes = static_cast<uint32_t>(g.outputWidth) * 2;
    uint32_t b = static_cast<uint32_t>(slot) * lineBytes;
    uint32_t page = b / emsPageBytes;
    uint32_t pages = static_cast<uint32_t>(emsLineStore.pagesAllocated);
    EmsSlotPlace place;
    place.offset = static_cast<uint16_t>(b % emsPageBytes);
    place.firstPage = static_cast<uint16_t>(page % pages);
    place.secondPage = static_cast<uint16_t>((page + 1) % pages);
    place.twoPages = place.offset + lineBytes < secondPageThreshold ? 0 : -1;
    return place;
}

int16_t openEmsStore() {
    // An EMS manager's device header carries its name at offset 10.
    uint16_t segment = interruptVectorSegment(0x67);
    std::memcpy(parameterArea, memoryWindow(segment, 10, 8), 8);
    parameterArea[8] = 0;
    if (std::strcmp(reinterpret_cast<const char*>(parameterArea), "EMMXXXX0") != 0) return -1;

    Registers r{};
    if (callEms(0x40, r) != 0) return -1;
    r = {};
    if (callEms(0x46, r) != 0 || (r.ax & 0xFF) < 0x40) return -1;
    r = {};
    if (callEms(0x41, r) != 0) {
        printText("ＥＭＳファンクショクコールでエラーが発生しました(1)。\n"_sj);
        return -1;
    }
    emsLineStore.pageFrameSegment = r.bx;
    r = {};
    if (callEms(0x42, r) != 0) {
        printText("ＥＭＳファンクショクコールでエラーが発生しました(2)。\n"_sj);
        return -1;
    }
    uint32_t freePages = r.bx;
    if (freePages == 0) {
        printText("ＥＭＳが総て使用されています。ズリズリは出来ません。\n"_sj);
        return -1;
    }

    const DisplayGeometry& g = displayGeometry;
    int32_t lineBytes = static_cast<int32_t>(g.outputWidth) * 2;
    int32_t needed = (static_cast<int32_t>(g.outputHeight - g.linesInVram) * lineBytes + 0x3FFF) / 0x4000;
    if (needed > static_cast<int32_t>(freePages)) {
        emsLineStore.pagesAllocated = static_cast<int16_t>(freePages);
        emsLineStore.linesViewable =
            static_cast<int16_t>(static_cast<int32_t>(freePages * emsPageBytes) / lineBytes + g.linesInVram);
        printFormat("ＥＭＳが不足しています。%dラインしかズリズリできません。\n"_sj,
                    emsLineStore.linesViewable);
    } else {
        emsLineStore.pagesAllocated = static_cast<int16_t>(needed);
        emsLineStore.linesViewable = g.outputHeight;
    }

    r = {};
    r.bx = static_cast<uint16_t>(emsLineStore.pagesAllocated);
    if (callEms(0x43, r) != 0) {
        printText("ＥＭＳファンクショクコールでエラーが発生しました(3)。\n"_sj);
        return -1;
    }
    emsLineStore.handle = static_cast<int16_t>(r.dx);
    emsPagesHeld = -1;
    stopHooks.releaseEms = releaseEmsOnExit;
    return 0;
}

void storeLineInEms(int16_t slot) {
    if (emsLineStore.handle == 0) return;
    const DisplayGeometry& g = displayGeometry;
    uint16_t lineBytes = static_cast<uint16_t>(g.outputWidth * 2);
    uint16_t frameOffset = mapEmsSlot(slot);
    uint16_t videoOffset = mapVideoMemory(g.leftMargin, slot);
    // One live pointer per segment: the frame's survives the window's fetch.
    uint8_t* frame = memoryWindow(emsLineStore.pageFrameSegment, frameOffset, lineBytes);
    const uint8_t* video = memoryWindow(acceleratorInfo.windowSegment, videoOffset, lineBytes);
    copyWords(frame, video, g.outputWidth);
}

void swapLineWithEms(int16_t slot, int16_t fromRow, int16_t toRow) {
    if (emsLineStore.handle == 0) return;
    const DisplayGeometry& g = displayGeometry;
    const uint16_t windowSegment = acceleratorInfo.windowSegment;
    uint16_t lineBytes = static_cast<uint16_t>(g.outputWidth * 2);
    // The input buffer is idle once the picture is decoded.
    uint8_t* scratch = inputBuffer.data;
    uint16_t frameOffset = mapEmsSlot(slot);

    uint16_t o = mapVideoMemory(g.leftMargin, fromRow);
    copyWords(scratch, memoryWindow(windowSegment, o, lineBytes), g.outputWidth);

    if (g.outputWidth < g.linePitch) {
        o = mapVideoMemory(0, toRow);
        clearWords(memoryWindow(windowSegment, o, static_cast<uint16_t>(g.linePitch * 2)), g.linePitch);
    }

    o = mapVideoMemory(g.leftMargin, toRow);
    uint8_t* frame = memoryWindow(emsLineStore.pageFrameSegment, frameOffset, lineBytes);
    uint8_t* video = memoryWindow(windowSegment, o, lineBytes);
    exchangeWords(video, frame, scratch, g.outputWidth);
}

void releaseEms() {
    if (emsLineStore.handle <= 0 || !emsPagesHeld) return;
    Registers r{};
    r.dx = static_cast<uint16_t>(emsLineStore.handle);
    callEms(0x45, r);
    // Only now: a break raised inside the call runs this release first, and
    // must still find the pages to give back.
    emsPagesHeld = 0;
}

void releaseEmsOnExit() { releaseEms(); }
