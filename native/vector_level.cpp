#include "native/vector_level.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vector_level.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <cpuid.h>
#define MOSAIKA_CPUID 1
#endif

namespace {

// Two CPUID leaves and XGETBV, no more: under a hypervisor every CPUID traps,
// and a dozen of them cost a small picture's run more than its table builds.
uint8_t probe() {
#if defined(MOSAIKA_CPUID)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 1;
    const bool osSavesAvx = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!osSavesAvx) return 1;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The XMM and YMM halves of the register file are both saved.
    if ((low & 6) != 6) return 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX2)) return 1;
    return 2;
#else
    return 0;
#endif
}

}  // namespace

uint8_t native::bestVectorLevel() {
    static const uint8_t best = probe();
    return best;
}

bool native::parseVectorLevel(const char* name, uint8_t& level) {
    static const char* const names[] = {"scalar", "sse2", "avx2"};
    for (uint8_t i = 0; i < 3; ++i)
        if (std::strcmp(name, names[i]) == 0) {
            level = i;
            return true;
        }
    return false;
}

bool native::chooseVectorLevel() {
    uint8_t level = bestVectorLevel();
    if (const char* asked = std::getenv("MOSAIKA_SIMD")) {
        uint8_t cap;
        if (!parseVectorLevel(asked, cap)) {
            std::fprintf(stderr, "MOSAIKA_SIMD must be scalar, sse2 or avx2\n");
            return false;
        }
        if (cap < level) level = cap;
    }
    platform::setVectorLevel(level);
    return true;
}
