/*
 * Keeps one process-wide level: setVectorLevel stores it unchecked, vectorLevel returns it.
 */
#include "platform/vector_level.h"

#include "platform/platform.h"

namespace {
uint8_t hostVectorLevel = 0;
}  // namespace

void platform::setVectorLevel(uint8_t level) { hostVectorLevel = level; }

uint8_t vectorLevel() { return hostVectorLevel; }
