/*
 * Finds a level's kernel table and copies it into pixelKernels, stepping down past levels without
 * one.
 */
#include "program/decode/kernels.h"

const PixelKernels* kernelsOf(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx2:
            return avx2Kernels();
        case SimdLevel::sse2:
            return sse2Kernels();
        case SimdLevel::scalar:
            break;
    }
    return scalarKernels();
}

void usePixelKernels(SimdLevel level) {
    // Unclamped, a higher value would fall through kernelsOf's switch to the scalar table.
    if (level > SimdLevel::avx2) level = SimdLevel::avx2;
    const PixelKernels* table = kernelsOf(level);
    while (!table) {
        level = static_cast<SimdLevel>(static_cast<int>(level) - 1);
        table = kernelsOf(level);
    }
    pixelKernels = *table;
}
