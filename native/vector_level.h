// The vector level of the processor the native host runs on, for the platform.
#pragma once

#include <cstdint>

namespace native {

// 0 scalar, 1 SSE2, 2 AVX2: the best this processor and its system run.
uint8_t bestVectorLevel();
// Reads "scalar", "sse2" or "avx2"; false for anything else.
bool parseVectorLevel(const char* name, uint8_t& level);
// Tells the platform the best level, capped by MOSAIKA_SIMD=scalar|sse2|avx2 when that
// is set (to compare the kernels); false, with a message, when it names no level.
bool chooseVectorLevel();

}  // namespace native
