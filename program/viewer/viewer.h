// The EMS line store and the key wait / scrolling viewer.
#pragma once

#include <cstdint>

struct EmsLineStore {
    int16_t handle;  // 0: no store open
    uint16_t pageFrameSegment;
    int16_t pagesAllocated;
    int16_t linesViewable;
};
extern EmsLineStore emsLineStore;

// 0 when a store is open, -1 otherwise.
int16_t openEmsStore();
// Saves video-memory line `slot` into the store before it is reused.
void storeLineInEms(int16_t slot);
// Video-memory line fromRow goes to the slot, the slot's line comes back at toRow.
void swapLineWithEms(int16_t slot, int16_t fromRow, int16_t toRow);
// Gives the pages back (function 45h); a store's pages are given back once.
void releaseEms();
// The same, for the ways out of the process: safe at any time, even with no
// store open or the pages already given back.
void releaseEmsOnExit();

// Where a slot's line lies in the ring: the logical page mapped as physical
// page 0, the one mapped as physical page 1 when the line needs it, and the
// line's offset in the page frame.
struct EmsSlotPlace {
    uint16_t firstPage;
    uint16_t secondPage;
    uint16_t offset;
    int16_t twoPages;  // -1 when physical page 1 is mapped too
};
EmsSlotPlace placeEmsSlot(int16_t slot);

// The viewer's state over the lines of the displayed output.
struct ViewerState {
    int16_t H;    // lines of the displayed output
    int16_t x;    // first video-memory column shown
    int16_t y;    // first output line shown
    int16_t top;  // scrolling viewer: first output line that video memory holds
    int16_t lowestY;
    int16_t highestY;
    int16_t highestX;
    int16_t withEms;  // -1 in the scrolling viewer
};
// The start state; withEms -1 for the scrolling viewer, 0 for the key wait.
ViewerState startViewerState(int16_t withEms);

// Both return the key that ended them (0x0D, 0x1B or 0x20), also kept in lastKey.
int16_t keyWait();
int16_t scrollViewer();
// Empties the BIOS key buffer.
void flushKeyBuffer();
