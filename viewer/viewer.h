// The EMS line store and the key wait / scrolling viewer.
#pragma once

#include <cstdint>

struct EmsLineStore {
    int16_t handle;
    uint16_t pageFrameSegment;
    int16_t pagesAllocated;
    int16_t linesViewable;
};
extern EmsLineStore emsLineStore;

int16_t openEmsStore();
void storeLineInEms(int16_t slot);
void releaseEms();
int16_t keyWait();
int16_t scrollViewer();
