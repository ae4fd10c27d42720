// What every stage of the program reads: the options of the run, the picture's
// place in the output and the key that ended the viewer. The driver sets them.
#pragma once

#include <cstdint>

// Option values; flags are 0 (off) and -1 (on).
struct ViewerSettings {
    int16_t outputMode;   // -m: 0 colour, 1 mono, 2 half, 3 block, 5 fit width, 6 fit screen, 8 eighth
    int16_t monitorType;  // -d: 0..6
    int16_t widthLimit;   // -l: 0 automatic, else 640..2600
    int16_t leftOffset;   // -o
    int16_t clearMode;    // -c: 0..2
    int16_t infoLevel;    // -i
    int16_t waitForKey;   // -w: 0 or 1
    int16_t multiImage;   // -y
};
extern ViewerSettings viewerSettings;

extern int16_t lastKey;     // the key that ended the viewer
extern int16_t pictureTop;  // output line at which the current picture starts
