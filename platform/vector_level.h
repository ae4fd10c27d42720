// What the host tells the platform about the processor it runs on, before the program
// starts: the level vectorLevel() reports (0 until the host says otherwise).
#pragma once

#include <cstdint>

namespace platform {
void setVectorLevel(uint8_t level);
}  // namespace platform
