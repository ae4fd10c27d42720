// The program driver: start-up state, options, file names and the file loop.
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

// Per channel and dither position p (0..3), the channel's bits of an RGB565 word.
struct Rgb565DitherTables {
    uint16_t red[4][256];
    uint16_t green[4][256];
    uint16_t blue[4][256];
};
extern Rgb565DitherTables rgb565DitherTables;

// Every global to its start value, the dither tables built: a second run starts like the first.
void initialiseState();
// What each further file of a wildcard run starts from (the tables and lastKey carry over).
void resetPerFileState();
void buildDitherTables();
void printBanner();
void printUsage();

// The name the program has open or last tried to open (CP932, with the default
// extension added; in a wildcard run, the entry's); empty before it has one.
// The host names the file in its own messages with it.
const char* fileNameInUse();

// The program: argv[1..argc-1] are the viewer's words in CP932. Ends the
// process through endProcess and never returns.
[[noreturn]] void mosaikaMain(int argc, const char* const* argv);
