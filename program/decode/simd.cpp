#include "program/decode/simd.h"

#include <cstring>

#if defined(MOSAIKA_X86) && defined(__SSE2__)
#include <cpuid.h>
#endif

namespace {

// Two CPUID leaves and XGETBV rather than the compiler's full feature survey:
// under a hypervisor every CPUID traps, and the survey's dozen cost a small
// picture's run more than its table builds.
SimdLevel probeSimdLevel() {
#if defined(MOSAIKA_X86) && defined(__SSE2__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return SimdLevel::sse2;
    const bool osSavesAvx = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!osSavesAvx) return SimdLevel::sse2;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The XMM and YMM halves of the register file are both saved.
    if ((low & 6) != 6) return SimdLevel::sse2;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX2)) return SimdLevel::sse2;
    return SimdLevel::avx2;
#else
    return SimdLevel::scalar;
#endif
}

}  // namespace

SimdLevel bestSimdLevel() {
    static const SimdLevel best = probeSimdLevel();
    return best;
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
