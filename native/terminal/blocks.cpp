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

// Where the cursor goes from (cursorRow, cursorColumn) to (row, column), the
// shortest way: along the row, to the next row's start, or to the cell.
void TerminalFrontEnd::moveCursor(std::string& out, int cursorRow, int cursorColumn, int row,
                                  int column) const {
    char buffer[32];
    int n = 0;
    if (cursorRow == row && cursorColumn >= 0 && cursorColumn < column) {
        const int skip = column - cursorColumn;
        n = skip == 1 ? std::snprintf(buffer, sizeof buffer, "\x1b[C")
                      : std::snprintf(buffer, sizeof buffer, "\x1b[%dC", skip);
    } else if (cursorRow != row || cursorColumn != column) {
        if (cursorRow >= 0 && cursorRow + 1 == row) {
            out += newLine_;
            if (column == 1)
                n = std::snprintf(buffer, sizeof buffer, "\x1b[C");
            else if (column > 1)
                n = std::snprintf(buffer, sizeof buffer, "\x1b[%dC", column);
        } else {
            n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, column + 1);
        }
    }
    out.append(buffer, static_cast<std::size_t>(n));
}

int TerminalFrontEnd::moveBytes(int cursorRow, int cursorColumn, int row, int column) const {
    auto number = [](int v) { return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5; };
    if (cursorRow == row && cursorColumn >= 0 && cursorColumn < column)
        return column - cursorColumn == 1 ? 3 : 3 + number(column - cursorColumn);
    if (cursorRow == row && cursorColumn == column) return 0;
    if (cursorRow >= 0 && cursorRow + 1 == row)
        return static_cast<int>(newLine_.size()) + (column == 0 ? 0 : column == 1 ? 3 : 3 + number(column));
    return 4 + number(row + 1) + number(column + 1);
}

// strokes_ in order_ with glyphs_.
void TerminalFrontEnd::writeStrokes(std::string& out, int columns) const {
    uint32_t fg = unset, bg = unset;
    int cursorRow = -1, cursorColumn = -1;  // -1: not known
    char buffer[96];
    for (std::size_t k = 0; k < order_.size(); ++k) {
        const std::size_t i = static_cast<std::size_t>(order_[k]);
        const Stroke& stroke = strokes_[i];
        moveCursor(out, cursorRow, cursorColumn, stroke.row, stroke.column);
        const Glyph glyph = glyphs_[i];
        uint32_t wantFg = fg, wantBg = bg;
        glyphColours(glyph, stroke.cell, wantFg, wantBg);
        if (wantFg != fg || wantBg != bg) {
            int n = std::sprintf(buffer, "\x1b[");
            if (wantFg != fg) n += colourCode(buffer + n, 38, wantFg);
            if (wantFg != fg && wantBg != bg) buffer[n++] = ';';
            if (wantBg != bg) n += colourCode(buffer + n, 48, wantBg);
            buffer[n++] = 'm';
            out.append(buffer, static_cast<std::size_t>(n));
            fg = wantFg;
            bg = wantBg;
        }
        out += glyphText[static_cast<int>(glyph)];
        cursorRow = stroke.row;
        // Without autowrap the cursor stays on the last column.
        cursorColumn = stroke.column + 1 < columns ? stroke.column + 1 : -1;
    }
}

void TerminalFrontEnd::chooseByColour(int columns) {
    const int n = static_cast<int>(strokes_.size());
    order_.clear();
    if (n == 0) return;
    // The strokes not yet taken, in row order (a list), and by each colour they need.
    next_.resize(n + 1);
    previous_.resize(n + 1);
    for (int i = 0; i <= n; ++i) next_[i] = i + 1, previous_[i] = i - 1;  // n: the list's head
    auto taken = [&](int i) { return next_[i] < 0; };
    std::vector<std::vector<int>>& lists = colourLists_;
    colourIndex_.clear();
    std::size_t used = 0;
    auto listOf = [&](uint32_t colour) -> std::vector<int>& {
        auto [at, fresh] = colourIndex_.try_emplace(colour, used);
        if (fresh) {
            if (lists.size() <= used) lists.emplace_back();
            lists[used].clear();
            ++used;
        }
        return lists[at->second];
    };
    for (int i = 0; i < n; ++i) {
        const Cell& c = strokes_[i].cell;
        listOf(c.top).push_back(i);
        if (c.bottom != c.top) listOf(c.bottom).push_back(i);
    }
    heads_.assign(used, 0);
    int first = 0;  // the first stroke not taken, in row order
    uint32_t fg = unset, bg = unset;
    int cursorRow = -1, cursorColumn = -1;
    constexpr int candidatesEach = 4;
    while (first < n) {
        int best = -1, bestCost = 0;
        Glyph bestGlyph = Glyph::upper;
        auto consider = [&](int i) {
            const Stroke& s = strokes_[i];
            const int move = moveBytes(cursorRow, cursorColumn, s.row, s.column);
            const int glyphs = s.cell.top == s.cell.bottom ? 4 : 2;
            for (int g = 0; g < glyphs; ++g) {
                uint32_t f = fg, b = bg;
                glyphColours(static_cast<Glyph>(g), s.cell, f, b);
                const bool cf = f != fg, cb = b != bg;
                const int cost =
                    move + glyphBytes[g] +
                    (cf || cb ? 3 + (cf ? colourBytes(f) : 0) + (cb ? colourBytes(b) : 0) + (cf && cb) : 0);
                if (best < 0 || cost < bestCost || (cost == bestCost && i < best)) {
                    best = i, bestCost = cost, bestGlyph = static_cast<Glyph>(g);
                }
            }
        };
        for (int i = first, k = 0; i < n && k < candidatesEach; i = next_[i], ++k) consider(i);
        for (uint32_t colour : {fg, bg}) {
            auto found = colour == unset ? colourIndex_.end() : colourIndex_.find(colour);
            if (found == colourIndex_.end()) continue;
            const std::vector<int>& list = lists[found->second];
            std::size_t& head = heads_[found->second];
            while (head < list.size() && taken(list[head])) ++head;
            for (std::size_t j = head, k = 0; j < list.size() && k < candidatesEach; ++j)
                if (!taken(list[j])) consider(list[j]), ++k;
        }
        // Taken: out of the list.
        const int i = best;
        const int before = previous_[i], after = next_[i];
        if (before >= 0) next_[before] = after;
        if (after <= n) previous_[after] = before;
        if (i == first) first = after;
        next_[i] = -1;
        glyphs_[i] = bestGlyph;
        glyphColours(bestGlyph, strokes_[i].cell, fg, bg);
        order_.push_back(i);
        cursorRow = strokes_[i].row;
        cursorColumn = strokes_[i].column + 1 < columns ? strokes_[i].column + 1 : -1;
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
    // Two ways out, the shorter kept: in row order with the glyphs that
    // change colours least, which suits a whole picture; or, for scattered
    // cells, each time the cheapest of the next cells along and the cells
    // that need a colour already set.
    chooseGlyphs();
    order_.resize(strokes_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    inRows_.clear();
    writeStrokes(inRows_, columns);
    chooseByColour(columns);
    byColour_.clear();
    writeStrokes(byColour_, columns);
    out_ += byColour_.size() < inRows_.size() ? byColour_ : inRows_;
    if (!out_.empty()) out_ += "\x1b[0m";
    cells_ = std::move(cells);
}

}  // namespace tty
}  // namespace host
