// The display adapter: geometry, bring-up, mode programming, window, switching.
#pragma once

#include <cstdint>

struct DisplayGeometry {
    int16_t screenWidth;
    int16_t screenHeight;
    int16_t outputWidth;
    int16_t outputHeight;
    int16_t scaleX;
    int16_t scaleY;
    int16_t linePitch;
    int16_t linesInVram;
    int16_t leftMargin;
    int16_t programmedPitch;
    int16_t programmedMonitorType;
    int16_t firstUse;
};
extern DisplayGeometry displayGeometry;

// Start values of the display records (programmedMonitorType -1, firstUse on).
void resetDisplayRecords();
void setUpDisplay();
void restoreScreen();
