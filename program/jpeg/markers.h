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

void walkFile();
int nextMarker();
void parseFrame(bool extended);
void parseLineCount();
void parseRestartInterval();
void parseApp0();
void skipApplicationSegment();
void parseComment();
