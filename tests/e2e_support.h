// For the end-to-end tests: the whole program run through the host, as the
// mosaika binary runs it, and what it leaves in the machine read back without
// looking at the viewer's globals. The dither is rebuilt here from its rule,
// so the expected words do not come from the tables under test.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/run.h"
#include "tests/support/viewer_run.h"

namespace e2e {

// RGB565 dither tables by position p = 2 * line parity + column parity.
struct DitherTables {
    uint16_t red[4][256], green[4][256], blue[4][256];
    DitherTables() {
        const int redBlueThreshold[4] = {2, 6, -1, 4};
        const int greenThreshold[4] = {1, 3, -1, 2};
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 256; ++i) {
                int q5 = 31 * i / 255, q6 = 63 * i / 255;
                int rest5 = i - 255 * q5 / 31, rest6 = i - 255 * q6 / 63;
                int v5 = q5 + (redBlueThreshold[p] >= 0 && rest5 >= redBlueThreshold[p]);
                int v6 = q6 + (greenThreshold[p] >= 0 && rest6 >= greenThreshold[p]);
                red[p][i] = static_cast<uint16_t>(v5 << 11);
                green[p][i] = static_cast<uint16_t>(v6 << 5);
                blue[p][i] = static_cast<uint16_t>(v5);
            }
    }
};

inline uint16_t dither(int r, int g, int b, int lineParity, int columnParity) {
    static const DitherTables tables;
    const int p = 2 * (lineParity & 1) + (columnParity & 1);
    return static_cast<uint16_t>(tables.red[p][r] + tables.green[p][g] + tables.blue[p][b]);
}

// A word of the video memory: pixel x of line y at byte (y * pitch + x) * 2,
// wrapping at the installed memory as the chip does.
inline uint16_t vramPixel(const std::vector<uint8_t>& vram, int pitch, int x, int y) {
    const std::size_t a = (static_cast<std::size_t>(y) * pitch + x) * 2 % vram.size();
    return static_cast<uint16_t>(vram[a] | vram[a + 1] << 8);
}

// Levels of the three channels of an RGB565 word.
inline void levels(uint16_t w, int out[3]) {
    out[0] = w >> 11;
    out[1] = (w >> 5) & 63;
    out[2] = w & 31;
}

// How far the words in video memory are from the words wanted, in RGB565 levels.
struct LevelFigures {
    int maxLevels[3] = {0, 0, 0};
    long pixels = 0;
    long exact = 0;   // every channel the word wanted
    long beyond = 0;  // a channel off by more than one level
    double squares = 0;

    void add(uint16_t want, uint16_t got) {
        int a[3], b[3];
        levels(want, a);
        levels(got, b);
        bool far = false;
        for (int c = 0; c < 3; ++c) {
            int d = std::abs(a[c] - b[c]);
            if (d > maxLevels[c]) maxLevels[c] = d;
            far |= d > 1;
            double unit = c == 1 ? 255.0 / 63 : 255.0 / 31;
            squares += d * unit * d * unit;
        }
        exact += want == got;
        beyond += far;
        ++pixels;
    }
    double exactShare() const { return pixels ? static_cast<double>(exact) / pixels : 0; }
    double beyondShare() const { return pixels ? static_cast<double>(beyond) / pixels : 0; }
    double psnr() const {
        return squares == 0 ? 99.0
                            : 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(pixels) / squares);
    }
    void print(const std::string& label) const {
        std::printf(
            "[figures] %-44s max levels R %d G %d B %d | exact %5.1f %% | beyond one level %5.2f %% | PSNR "
            "%5.2f dB | %ld px\n",
            label.c_str(), maxLevels[0], maxLevels[1], maxLevels[2], 100 * exactShare(), 100 * beyondShare(),
            psnr(), pixels);
        std::fflush(stdout);
    }
};

// The UTF-8 text of the console.
inline bool consoleHas(const host::InProcessResult& r, const std::string& utf8) {
    return r.consoleUtf8.find(utf8) != std::string::npos;
}

}  // namespace e2e
