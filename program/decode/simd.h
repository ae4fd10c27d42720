// The vector level of the pixel paths, chosen once at start-up.
#pragma once

#include <cstdint>

enum class SimdLevel : uint8_t { scalar, sse2, avx2 };

// What the pixel paths use. Starts at the best the processor has; a host may
// lower it (never above bestSimdLevel()) to compare against the scalar form.
extern SimdLevel simdLevel;

SimdLevel bestSimdLevel();
// Sets simdLevel to `wanted`, or to the best level below it that the processor has.
void chooseSimdLevel(SimdLevel wanted);
// Reads "scalar", "sse2" or "avx2"; false for anything else.
bool parseSimdLevel(const char* name, SimdLevel& level);

#if defined(__x86_64__) || defined(__i386__)
#define MOSAIKA_X86 1
#endif
