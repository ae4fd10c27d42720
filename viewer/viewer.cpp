// The EMS line store and the viewers come with the keyboard and EMS manager;
// until then no store opens and no key is awaited.
#include "viewer/viewer.h"

EmsLineStore emsLineStore;

int16_t openEmsStore() { return -1; }
void storeLineInEms(int16_t) {}
void releaseEms() {}
int16_t keyWait() { return 0; }
int16_t scrollViewer() { return 0; }
