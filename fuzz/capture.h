// The band rows the scan driver hands to the pixel writers, kept on their way:
// the walk target links with the linker's --wrap for each band writer, so the
// capture sees the rows and then the real writer draws them as always.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct CapturedRows {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;      // 3 bytes a pixel
    std::vector<uint8_t> written;  // per pixel: how often it was handed over

    void reset(int w, int h);
};

struct RowCapture {
    bool enabled = false;
    CapturedRows full;    // full-size rows (every mode with a band but 8)
    CapturedRows eighth;  // mode 8: a pixel per 8x8 block
    int bands = 0;
    std::string fault;  // the first thing wrong with what a writer was handed
};
extern RowCapture rowCapture;

// Before a run: the capture sized for a picture of width x height (the first picture).
void startCapture(int width, int height);
void stopCapture();

}  // namespace fuzz
