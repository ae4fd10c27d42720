// Temporary entry until the driver lands.
#include "driver/driver.h"

#include "platform/platform.h"

ViewerSettings viewerSettings;
int16_t lastKey;
int16_t pictureTop;
Rgb565DitherTables rgb565DitherTables;

void mosaikaMain(int, const char* const*) { endProcess(0); }
