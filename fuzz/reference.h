// libjpeg-turbo's decode of a fuzz input, for the walk target's differential
// check: only an input libjpeg decodes without a single warning, and that lies
// inside what the viewer promises to show, gets a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

struct Reference {
    int width = 0, height = 0;
    int components = 0;        // 1 or 3
    std::vector<uint8_t> ycc;  // width * height * components samples, as libjpeg gives them
    std::vector<uint8_t> rgb;  // width * height * 3, converted here from ycc (grey: Y three times)
    // Per 8x8 block of the picture (ceil(width / 8) x ceil(height / 8)): the means
    // of the block's Y, Cb, Cr (grey: Y) from the DC terms, unclamped.
    int blocksWide = 0, blocksHigh = 0;
    std::vector<double> blockMeans;  // 3 per block
    // Bytes of the input the reference decode consumed (up to and including EOI).
    std::size_t consumed = 0;
};

// True with the reference when the input is one the viewer must show as
// libjpeg does; false with the reason (for statistics) otherwise.
bool decodeReference(std::span<const uint8_t> jpeg, Reference& out, const char*& why);

}  // namespace fuzz
