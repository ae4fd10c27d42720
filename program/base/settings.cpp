/*
 * Defines the run's shared state, which starts out all zero.
 */
#include "program/base/settings.h"

ViewerSettings viewerSettings;
int16_t lastKey;
int16_t pictureTop;
