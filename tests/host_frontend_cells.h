// For the terminal tests: a terminal's screen of half-block cells rebuilt
// from the bytes it was sent (or that tmux gives back).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace frontendtest {

// The colour xterm shows for entry n of its 256 (16 to 255: the cube and the grey ramp).
inline void xtermColour(int n, int rgb[3]) {
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    if (n >= 232) {
        rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (n - 232);
    } else if (n >= 16) {
        rgb[0] = levels[(n - 16) / 36], rgb[1] = levels[(n - 16) / 6 % 6], rgb[2] = levels[(n - 16) % 6];
    } else {
        rgb[0] = rgb[1] = rgb[2] = -2;  // the terminal's own colours: never sent
    }
}

// A terminal's screen rebuilt from the output: the colours of the upper and
// lower halves of each cell, as the half blocks (U+2580, U+2584), full blocks
// (U+2588) and spaces written there show them, in 256 or true colour.
struct CellScreen {
    int columns, rows;
    struct Cell {
        int top[3] = {-1, -1, -1}, bottom[3] = {-1, -1, -1};
        bool operator==(const Cell&) const = default;
    };
    std::vector<Cell> cells;
    int halfBlocks = 0;  // cells written

    CellScreen(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}
    Cell& at(int column, int row) { return cells[static_cast<std::size_t>(row) * columns + column]; }

    int row = 0, column = 0;
    int fg[3] = {-1, -1, -1}, bg[3] = {-1, -1, -1};

    void put(const int* top, const int* bottom) {
        if (row < rows && column < columns) {
            Cell& c = at(column, row);
            std::memcpy(c.top, top, sizeof c.top);
            std::memcpy(c.bottom, bottom, sizeof c.bottom);
        }
        ++halfBlocks;
        if (column < columns - 1) ++column;  // no autowrap
    }

    void play(const std::string& out) {
        for (std::size_t i = 0; i < out.size();) {
            if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
                if (end >= out.size()) break;
                std::string params = out.substr(i + 2, end - i - 2);
                char final = out[end];
                i = end + 1;
                if (!params.empty() && params[0] == '?') continue;
                std::vector<int> n;
                for (std::size_t s = 0; s <= params.size();) {
                    std::size_t e = params.find(';', s);
                    if (e == std::string::npos) e = params.size();
                    n.push_back(std::atoi(params.substr(s, e - s).c_str()));
                    s = e + 1;
                }
                if (final == 'H') {
                    row = (n.size() > 0 && n[0] > 0 ? n[0] : 1) - 1;
                    column = (n.size() > 1 && n[1] > 0 ? n[1] : 1) - 1;
                } else if (final == 'C') {
                    column = std::min(columns - 1, column + (n[0] > 0 ? n[0] : 1));
                } else if (final == 'm') {
                    for (std::size_t k = 0; k < n.size(); ++k) {
                        if (n[k] == 0) {
                            fg[0] = fg[1] = fg[2] = bg[0] = bg[1] = bg[2] = -1;
                        } else if (n[k] == 39) {
                            fg[0] = fg[1] = fg[2] = -1;
                        } else if (n[k] == 49) {
                            bg[0] = bg[1] = bg[2] = -1;
                        } else if ((n[k] == 38 || n[k] == 48) && k + 1 < n.size()) {
                            int* target = n[k] == 38 ? fg : bg;
                            if (n[k + 1] == 2 && k + 4 < n.size()) {
                                for (int c = 0; c < 3; ++c) target[c] = n[k + 2 + c];
                                k += 4;
                            } else if (n[k + 1] == 5 && k + 2 < n.size()) {
                                xtermColour(n[k + 2], target);
                                k += 2;
                            }
                        }
                    }
                } else if (final == 'J') {
                    for (Cell& c : cells) c = Cell{};
                }
                continue;
            }
            if (out[i] == '\r') {
                column = 0, ++i;
            } else if (out[i] == '\n') {
                row = std::min(rows - 1, row + 1), ++i;
            } else if (out[i] == ' ') {
                put(bg, bg), ++i;
            } else if (out.compare(i, 3, "\xE2\x96\x80") == 0) {
                put(fg, bg), i += 3;
            } else if (out.compare(i, 3, "\xE2\x96\x84") == 0) {
                put(bg, fg), i += 3;
            } else if (out.compare(i, 3, "\xE2\x96\x88") == 0) {
                put(fg, fg), i += 3;
            } else {
                ++i;
            }
        }
    }
};

}  // namespace frontendtest
