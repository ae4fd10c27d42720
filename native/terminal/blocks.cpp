// Upper-half blocks: two pixels a cell, in true colour or xterm's 256, and
// only the cells that changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

namespace {

constexpr int colourTolerance = 7;
constexpr uint32_t unset = 0xFFFFFFFFu;  // a colour not set (yet)
constexpr const char* glyphText[] = {"\xE2\x96\x80", "\xE2\x96\x84", " ", "\xE2\x96\x88"};
constexpr int glyphBytes[] = {3, 3, 1, 3};

// The colours the glyph needs for the cell; fg and bg keep the ones it does not care about.
void glyphColours(Glyph glyph, const Cell& cell, uint32_t& fg, uint32_t& bg) {
    switch (glyph) {
        case Glyph::upper:
            fg = cell.top, bg = cell.bottom;
            break;
        case Glyph::lower:
            fg = cell.bottom, bg = cell.top;
            break;
        case Glyph::space:
            bg = cell.top;
            break;
        case Glyph::full:
            fg = cell.top;
            break;
    }
}

int digits(uint32_t v) { return v < 10 ? 1 : v < 100 ? 2 : 3; }

constexpr int maxWays = 6;

}  // namespace

int TerminalFrontEnd::colourCode(char* at, int layer, uint32_t value) const {
    return trueColour_
               ? std::sprintf(at, "%d;2;%u;%u;%u", layer, value >> 16, value >> 8 & 0xFF, value & 0xFF)
               : std::sprintf(at, "%d;5;%u", layer, value);
}

int TerminalFrontEnd::colourBytes(uint32_t value) const {
    return trueColour_ ? 7 + digits(value >> 16) + digits(value >> 8 & 0xFF) + digits(value & 0xFF)
                       : 5 + digits(value);
}

void TerminalFrontEnd::chooseGlyphs() {
    const std::size_t n = strokes_.size();
    glyphs_.assign(n, Glyph::upper);
    if (n == 0) return;
    // The few cheapest colour states after each stroke, each with the way it
    // was reached; the cheapest after the last, followed back, picks the glyphs.
    ways_.resize(n * maxWays);
    wayCounts_.resize(n);
    const Way start{unset, unset, 0, 0, Glyph::upper};
    for (std::size_t i = 0; i < n; ++i) {
        const Way* before = i ? &ways_[(i - 1) * maxWays] : &start;
        const int beforeCount = i ? wayCounts_[i - 1] : 1;
        Way* here = &ways_[i * maxWays];
        int count = 0;
        const Cell& cell = strokes_[i].cell;
        const int glyphs = cell.top == cell.bottom ? 4 : 2;
        for (int p = 0; p < beforeCount; ++p)
            for (int g = 0; g < glyphs; ++g) {
                const Way& from = before[p];
                uint32_t fg = from.fg, bg = from.bg;
                glyphColours(static_cast<Glyph>(g), cell, fg, bg);
                const bool f = fg != from.fg, b = bg != from.bg;
                const int cost =
                    from.cost + glyphBytes[g] +
                    (f || b ? 3 + (f ? colourBytes(fg) : 0) + (b ? colourBytes(bg) : 0) + (f && b) : 0);
                const Way way{fg, bg, cost, static_cast<uint8_t>(p), static_cast<Glyph>(g)};
                int k = 0;
                while (k < count && (here[k].fg != fg || here[k].bg != bg)) ++k;
                if (k == count && count < maxWays) {
                    here[count++] = way;
                    continue;
                }
                if (k == count) {
                    // Full: the dearest makes room.
                    k = 0;
                    for (int j = 1; j < count; ++j)
                        if (here[j].cost > here[k].cost) k = j;
                }
                if (cost < here[k].cost) here[k] = way;
            }
        wayCounts_[i] = static_cast<uint8_t>(count);
    }
    int best = 0;
    const Way* last = &ways_[(n - 1) * maxWays];
    for (int k = 1; k < wayCounts_[n - 1]; ++k)
        if (last[k].cost < last[best].cost) best = k;
    for (std::size_t i = n; i-- > 0;) {
        const Way& way = ways_[i * maxWays + best];
        glyphs_[i] = way.glyph;
        best = way.from;
    }
}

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
    // In 256 colours a cell holds the palette entries it is drawn with: what
    // the terminal keeps, and so what decides whether the cell changed.
    if (!trueColour_)
        for (Cell& c : cells) {
            c.top = static_cast<uint32_t>(xterm256(c.top));
            c.bottom = static_cast<uint32_t>(xterm256(c.bottom));
        }
    if (redrawAll) out_ += "\x1b[0m\x1b[2J";
    const bool compare = !redrawAll && cells_.size() == cells.size();
    // In true colour a cell whose colours moved by less than a step of the
    // monitor's own 5-bit channels since it was drawn is left as it is: a
    // scroll by one line nudges the mean of nearly every cell by a level or two.
    auto near = [](uint32_t x, uint32_t y) {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = static_cast<int>(x >> shift & 0xFF) - static_cast<int>(y >> shift & 0xFF);
            if (d > colourTolerance || d < -colourTolerance) return false;
        }
        return true;
    };
    auto same = [&](const Cell& a, const Cell& b) {
        return trueColour_ ? near(a.top, b.top) && near(a.bottom, b.bottom) : a == b;
    };
    // The cells to draw, in the order they go out.
    strokes_.clear();
    for (int r = 0; r < cellRows; ++r)
        for (int c = 0; c < fit.pixelsWide; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * fit.pixelsWide + c;
            if (compare && same(cells[at], cells_[at])) {
                // What the terminal shows stays the reference, so that small changes cannot add up.
                cells[at] = cells_[at];
                continue;
            }
            strokes_.push_back({fit.row + r, fit.column + c, cells[at]});
        }
    chooseGlyphs();
    // Then out, moving the cursor the shortest way: along the row, to the next
    // row's start, or to the cell.
    constexpr uint32_t unset = 0xFFFFFFFFu;
    uint32_t fg = unset, bg = unset;
    int cursorRow = -1, cursorColumn = -1;  // -1: not known
    char buffer[96];
    for (std::size_t i = 0; i < strokes_.size(); ++i) {
        const Stroke& stroke = strokes_[i];
        const int row = stroke.row, column = stroke.column;
        if (cursorRow == row && cursorColumn >= 0 && cursorColumn < column) {
            const int skip = column - cursorColumn;
            out_ += skip == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(skip) + "C";
        } else if (cursorRow != row || cursorColumn != column) {
            if (cursorRow >= 0 && cursorRow + 1 == row) {
                out_ += newLine_;
                if (column == 1)
                    out_ += "\x1b[C";
                else if (column > 1)
                    out_ += "\x1b[" + std::to_string(column) + "C";
            } else {
                std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, column + 1);
                out_ += buffer;
            }
        }
        const Glyph glyph = glyphs_[i];
        uint32_t wantFg = fg, wantBg = bg;
        glyphColours(glyph, stroke.cell, wantFg, wantBg);
        if (wantFg != fg || wantBg != bg) {
            int n = std::sprintf(buffer, "\x1b[");
            if (wantFg != fg) n += colourCode(buffer + n, 38, wantFg);
            if (wantFg != fg && wantBg != bg) buffer[n++] = ';';
            if (wantBg != bg) n += colourCode(buffer + n, 48, wantBg);
            buffer[n++] = 'm';
            out_.append(buffer, static_cast<std::size_t>(n));
            fg = wantFg;
            bg = wantBg;
        }
        out_ += glyphText[static_cast<int>(glyph)];
        cursorRow = row;
        // Without autowrap the cursor stays on the last column.
        cursorColumn = column + 1 < columns ? column + 1 : -1;
    }
    if (!out_.empty()) out_ += "\x1b[0m";
    cells_ = std::move(cells);
}

}  // namespace tty
}  // namespace host
