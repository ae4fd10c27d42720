#include "program/decode/simd.h"

#include <cstring>

SimdLevel bestSimdLevel() {
#if defined(MOSAIKA_X86) && defined(__SSE2__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
    return SimdLevel::sse2;
#else
    return SimdLevel::scalar;
#endif
}

SimdLevel simdLevel = bestSimdLevel();

void chooseSimdLevel(SimdLevel wanted) {
    const SimdLevel best = bestSimdLevel();
    simdLevel = wanted < best ? wanted : best;
}

bool parseSimdLevel(const char* name, SimdLevel& level) {
    if (std::strcmp(name, "scalar") == 0) {
        level = SimdLevel::scalar;
    } else if (std::strcmp(name, "sse2") == 0) {
        level = SimdLevel::sse2;
    } else if (std::strcmp(name, "avx2") == 0) {
        level = SimdLevel::avx2;
    } else {
        return false;
    }
    return true;
}
