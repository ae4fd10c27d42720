// Board bring-up and the screen restore come with the board model; until then
// there is no board to set up or give back.
#include "display/display.h"

DisplayGeometry displayGeometry;

void resetDisplayRecords() {
    displayGeometry = {};
    displayGeometry.programmedMonitorType = -1;
    displayGeometry.firstUse = -1;
}

void setUpDisplay() {}
void restoreScreen() {}
