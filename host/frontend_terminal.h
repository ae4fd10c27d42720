// The monitor in the terminal: true-colour upper-half blocks (two pixels a
// cell), fitted to the terminal's size. The accelerator's picture is drawn on
// the alternate screen; while the monitor shows the PC-98 the main screen is
// back with the console text, which waits while the picture is up.
//
// Keys come in raw mode: arrows (with SHIFT where the terminal reports it),
// return, ESC, TAB, space and the printable keys. A terminal sends no key
// release, so a cursor key counts as held until its repeats stop: for a while
// after the first (longer than the usual repeat delay) and a short time after
// each repeat. Ctrl+C stays the terminal's interrupt, which is the DOS break.
// The terminal is put back as it was however the run ends: at the end, at
// exit, and on the fatal signals.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "machine/keyboard.h"

namespace host {

// How long a cursor key counts as held after its first press and after a repeat.
// A terminal reports no release: a short first hold makes a tap move a few lines,
// and a key kept down goes on scrolling once the terminal's own repeat begins.
inline constexpr auto firstHold = std::chrono::milliseconds(30);
inline constexpr auto repeatHold = std::chrono::milliseconds(100);
// A lone ESC followed by nothing for this long is the escape key.
inline constexpr auto escapeWait = std::chrono::milliseconds(30);

// Takes the keys at the front of input (bytes read from the terminal) and
// removes them. An escape sequence not yet complete stays in input unless
// complete is set (no more bytes are coming), when a lone ESC is the escape
// key. Sequences of keys the PC-98 has no key for are dropped.
std::vector<machine::KeyStroke> takeTerminalKeys(std::string& input, bool complete);

// Where a frame goes in a terminal of columns x rows cells: its size in
// half-block pixels (each cell is one pixel wide and two high) and its first cell.
struct TerminalFit {
    int pixelsWide = 0, pixelsHigh = 0;
    int column = 0, row = 0;
};
TerminalFit fitToTerminal(int frameWidth, int frameHeight, int columns, int rows);

// nullptr with an English message when standard output is not a terminal.
std::unique_ptr<FrontEnd> openTerminal(std::string& error);

}  // namespace host
