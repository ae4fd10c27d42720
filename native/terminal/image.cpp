// The frame as an image for kitty and sixel: at a whole zoom, or reduced.
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "native/terminal/internal.h"

namespace host::tty {

void TerminalFrontEnd::drawImage(const machine::Frame& frame, int columns, int rows, bool redrawAll) {
    int cellWidth = cellWidth_ > 0 ? cellWidth_ : 8, cellHeight = cellHeight_ > 0 ? cellHeight_ : 16;
    ImageFit fit =
        fitImage(frame.width, frame.height, columns, rows, cellWidth, cellHeight, drawing_ == Drawing::sixel);
    if (fit.width != imageFit_.width || fit.height != imageFit_.height || fit.column != imageFit_.column ||
        fit.row != imageFit_.row)
        redrawAll = true;
    // A new image only when the picture changed.
    if (!redrawAll && frame.rgb565 == imageFrom_) return;
    imageFit_ = fit;
    imageFrom_ = frame.rgb565;
    // The frame at the fit's whole factor: at most 8 times the frame each way.
    // A sixel image is as tall as the picture: its raster attributes say so,
    // and the last band is cut there.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(fit.width) * fit.height * 3, 0);
    const int r = fit.reduce, z = fit.zoom;
    const std::size_t rowBytes = static_cast<std::size_t>(fit.width) * 3;
    for (int y = 0; y < fit.height; ++y) {
        uint8_t* row = &rgb[y * rowBytes];
        if (r == 1 && y % z != 0) {
            // Zoomed: the rows of one frame line are alike.
            std::memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        for (int x = 0; x < fit.width; ++x) {
            uint32_t sum[3] = {0, 0, 0};
            int n = 0;
            for (int sy = y * r / z; sy < (y + 1) * r / z || sy == y * r / z; ++sy)
                for (int sx = x * r / z; sx < (x + 1) * r / z || sx == x * r / z; ++sx) {
                    if (sx >= frame.width || sy >= frame.height) continue;
                    uint16_t p = frame.rgb565[static_cast<std::size_t>(sy) * frame.width + sx];
                    sum[0] += machine::widen5(p >> 11);
                    sum[1] += machine::widen6(p >> 5 & 0x3F);
                    sum[2] += machine::widen5(p & 0x1F);
                    ++n;
                }
            for (int k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<uint8_t>(n ? sum[k] / n : 0);
        }
    }
    char buffer[96];
    if (redrawAll) {
        out_ += "\x1b[0m\x1b[2J";
        if (drawing_ == Drawing::kitty) out_ += passthrough_ ? kittyDeleteAllThroughTmux : kittyDeleteAll;
    }
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", fit.row + 1, fit.column + 1);
    out_ += buffer;
    if (drawing_ == Drawing::kitty)
        appendKittyImage(out_, rgb, fit.width, fit.height, passthrough_);
    else if (sixel_)
        appendSixelImage(out_, sixel_, rgb, fit.width, fit.height);
}

}  // namespace host::tty
