// The marker walk over one file, the frame header and the auxiliary segments.
#pragma once

#include <cstdint>

struct ComponentHeader {
    uint16_t id;
    uint16_t hSampling;
    uint16_t vSampling;
    uint16_t quantTable;
    int16_t dcPredictor;
};

struct FrameHeader {
    int16_t width;
    int16_t height;
    uint16_t componentCount;
    uint16_t maxHSampling;
    uint16_t maxVSampling;
    ComponentHeader components[4];
};
extern FrameHeader frameHeader;

extern uint16_t restartInterval;
extern int16_t restartCountdown;

// The walk of one file, a picture at a time, for the driver, which decodes each scan.
// Passes over the bytes before the file's first SOI.
void findFirstPicture();
// From a picture's SOI through its frame header: true at its SOS, the scan
// header not yet read; false for a picture without a frame or a scan.
bool walkToScan();
// After a picture: the marker that follows it and, with -y, the next picture's
// SOI; false when no further picture is to be shown.
bool findNextPicture();

int nextMarker();
// The frame header, then the marker after it: true at an SOS, as walkToScan.
bool parseFrame(bool extended);
void parseLineCount();
void parseRestartInterval();
void parseApp0();
void skipApplicationSegment();
void parseComment();
