// Upper-half blocks: two pixels a cell, in true colour or xterm's 256, and
// only the cells that changed.
#include <algorithm>
#include <cstdio>

#include "machine/machine.h"
#include "native/terminal/internal.h"

namespace host {

int xterm256(uint32_t rgb) {
    int c[3] = {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                static_cast<int>(rgb & 0xFF)};
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    int cube[3], distCube = 0;
    for (int k = 0; k < 3; ++k) {
        cube[k] = level(c[k]);
        distCube += (c[k] - levels[cube[k]]) * (c[k] - levels[cube[k]]);
    }
    int mean = (c[0] + c[1] + c[2]) / 3;
    int grey = std::clamp((mean - 3) / 10, 0, 23), greyValue = 8 + 10 * grey, distGrey = 0;
    for (int k = 0; k < 3; ++k) distGrey += (c[k] - greyValue) * (c[k] - greyValue);
    if (distGrey < distCube) return 232 + grey;
    return 16 + 36 * cube[0] + 6 * cube[1] + cube[2];
}

namespace tty {

constexpr int colourTolerance = 7;

void TerminalFrontEnd::drawBlocks(const machine::Frame& frame, int columns, int rows, bool redrawAll) {
    TerminalFit fit = fitToTerminal(frame.width, frame.height, columns, rows);
    if (fit.pixelsWide <= 0) return;
    if (fit.pixelsWide != fit_.pixelsWide || fit.pixelsHigh != fit_.pixelsHigh || fit.column != fit_.column ||
        fit.row != fit_.row)
        redrawAll = true;
    fit_ = fit;
    // Only the picture's cells: at most one for each two pixels of the frame.
    const int cellRows = (fit.pixelsHigh + 1) / 2;
    std::vector<Cell> cells(static_cast<std::size_t>(fit.pixelsWide) * cellRows);
    if (!frame.blank) {
        // Each half-block pixel is the mean of the frame pixels it covers.
        std::vector<int> x0(fit.pixelsWide + 1);
        for (int i = 0; i <= fit.pixelsWide; ++i)
            x0[i] = static_cast<int>(static_cast<long>(i) * frame.width / fit.pixelsWide);
        std::vector<uint32_t> sums(static_cast<std::size_t>(fit.pixelsWide) * 3);
        for (int py = 0; py < fit.pixelsHigh; ++py) {
            int y0 = static_cast<int>(static_cast<long>(py) * frame.height / fit.pixelsHigh);
            int y1 =
                std::max(y0 + 1, static_cast<int>(static_cast<long>(py + 1) * frame.height / fit.pixelsHigh));
            std::fill(sums.begin(), sums.end(), 0);
            for (int y = y0; y < y1; ++y) {
                const uint16_t* line = &frame.rgb565[static_cast<std::size_t>(y) * frame.width];
                for (int px = 0; px < fit.pixelsWide; ++px) {
                    uint32_t* s = &sums[static_cast<std::size_t>(px) * 3];
                    int xe = std::max(x0[px] + 1, x0[px + 1]);
                    for (int x = x0[px]; x < xe; ++x) {
                        uint16_t p = line[x];
                        s[0] += machine::widen5(p >> 11);
                        s[1] += machine::widen6(p >> 5 & 0x3F);
                        s[2] += machine::widen5(p & 0x1F);
                    }
                }
            }
            for (int px = 0; px < fit.pixelsWide; ++px) {
                uint32_t n = static_cast<uint32_t>((y1 - y0) * std::max(1, x0[px + 1] - x0[px]));
                const uint32_t* s = &sums[static_cast<std::size_t>(px) * 3];
                uint32_t rgb = (s[0] / n) << 16 | (s[1] / n) << 8 | s[2] / n;
                Cell& c = cells[static_cast<std::size_t>(py / 2) * fit.pixelsWide + px];
                (py % 2 == 0 ? c.top : c.bottom) = rgb;
            }
        }
    }
    // Only the cells that changed, with as few colour changes as the order allows.
    if (redrawAll) out_ += "\x1b[0m\x1b[2J";
    uint32_t fg = 0xFFFFFFFFu, bg = 0xFFFFFFFFu;
    char buffer[64];
    auto setColour = [&](int layer, uint32_t value) {
        if (trueColour_)
            std::snprintf(buffer, sizeof buffer, "\x1b[%d;2;%u;%u;%um", layer, value >> 16, value >> 8 & 0xFF,
                          value & 0xFF);
        else
            std::snprintf(buffer, sizeof buffer, "\x1b[%d;5;%um", layer, value);
        out_ += buffer;
    };
    const bool compare = !redrawAll && cells_.size() == cells.size();
    // A cell whose colours moved by less than a step of the monitor's own
    // 5-bit channels since it was drawn is left as it is: a scroll by one line
    // nudges the mean of nearly every cell by a level or two, and in 256
    // colours such a nudge would flip cells between neighbouring entries.
    auto near = [](uint32_t x, uint32_t y) {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = static_cast<int>(x >> shift & 0xFF) - static_cast<int>(y >> shift & 0xFF);
            if (d > colourTolerance || d < -colourTolerance) return false;
        }
        return true;
    };
    auto sent = [this](uint32_t rgb) { return trueColour_ ? rgb : static_cast<uint32_t>(xterm256(rgb)); };
    auto looksSame = [&](const Cell& a, const Cell& b) {
        if (near(a.top, b.top) && near(a.bottom, b.bottom)) return true;
        return !trueColour_ && sent(a.top) == sent(b.top) && sent(a.bottom) == sent(b.bottom);
    };
    for (int r = 0; r < cellRows; ++r) {
        int cursor = -1;  // the column the cursor is at on this row, -1: unknown
        for (int c = 0; c < fit.pixelsWide; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * fit.pixelsWide + c;
            const Cell& cell = cells[at];
            if (compare && looksSame(cell, cells_[at])) {
                // What the terminal shows stays the reference, so that small changes cannot add up.
                cells[at] = cells_[at];
                continue;
            }
            if (cursor != c) {
                std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", fit.row + r + 1, fit.column + c + 1);
                out_ += buffer;
            }
            if (sent(cell.top) != fg) setColour(38, fg = sent(cell.top));
            if (sent(cell.bottom) != bg) setColour(48, bg = sent(cell.bottom));
            out_ += "\xE2\x96\x80";  // U+2580 upper half block
            // Without autowrap the cursor stays on the last column.
            cursor = fit.column + c + 1 < columns ? c + 1 : -1;
        }
    }
    if (!out_.empty()) out_ += "\x1b[0m";
    cells_ = std::move(cells);
}

}  // namespace tty
}  // namespace host
