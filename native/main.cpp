#include <cstdio>
#include <cstdlib>

#include "host/run.h"
#include "program/decode/simd.h"

int main(int argc, char** argv) {
    // Before anything else: a break at any moment from here on ends the run cleanly.
    host::installHostSignals();
    // MOSAIKA_SIMD=scalar|sse2|avx2 caps the pixel paths' vector level, to compare them.
    if (const char* asked = std::getenv("MOSAIKA_SIMD")) {
        SimdLevel level;
        if (!parseSimdLevel(asked, level)) {
            std::fprintf(stderr, "MOSAIKA_SIMD must be scalar, sse2 or avx2\n");
            return 2;
        }
        chooseSimdLevel(level);
    }
    return host::runMain(argc, argv);
}
