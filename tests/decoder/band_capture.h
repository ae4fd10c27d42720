// The decoder tests link everything but the pixel writers; these stand in for
// them and keep what they are handed: the band rows of each MCU row, or in the
// block mode the samples of each drawn MCU, converted to RGB.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CapturedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;      // 3 bytes per pixel
    std::vector<uint8_t> written;  // per pixel: how often it was written

    void ensure(int w, int h);
    uint8_t* pixel(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    const uint8_t* pixel(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

struct BandCapture {
    CapturedPicture full;              // full-size rows (modes 0, 1, 2, 5, 6) or drawn MCUs (mode 3)
    CapturedPicture eighth;            // mode 8
    std::map<std::string, int> calls;  // writer name -> number of calls
    std::vector<int> bandTops;         // bandTop of every band writer and prepareBlockBand call, in order
    std::vector<std::string> faults;   // what the writers found wrong in what they were handed
    int16_t linePitchAtBlockBand = 0;  // the line pitch the block mode drew against
};
extern BandCapture bandCapture;

void resetBandCapture();
