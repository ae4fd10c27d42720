// The monitor in the terminal. The accelerator's picture is drawn on the
// alternate screen; while the monitor shows the PC-98 the main screen is back
// with the console text, which waits while the picture is up.
//
// Three ways to draw, chosen by asking the terminal at the start (a kitty
// graphics query, then the primary device attributes, which every terminal
// answers; a short time-out for the ones that do not):
//   kitty   the kitty graphics protocol: the picture's own pixels, at the
//           largest whole factor (up to 8) the terminal's pixels hold;
//   sixel   sixel graphics, encoded by libchafa, at that factor too;
//   blocks  half blocks (two pixels a cell), fitted to the cells, in true
//           colour when COLORTERM says so or the terminal shows that it keeps
//           a 24-bit colour (or speaks kitty, or tmux reports RGB), else in
//           xterm's 256 colours.
// A frame goes out inside synchronized-output brackets, and only what changed:
// the changed cells (in 256 colours, the ones whose palette entries changed),
// or a new image when the picture changed. Inside tmux or screen no APC goes
// out but through tmux's passthrough, when it is allowed.
//
// Keys come in raw mode: arrows (with SHIFT where the terminal reports it),
// return, ESC, TAB, space and the printable keys. A terminal sends no key
// release, so a cursor key counts as held until its repeats stop: for a while
// after the first (longer than the usual repeat delay) and a short time after
// each repeat. Ctrl+C stays the terminal's interrupt, which is the DOS break.
// The terminal is put back as it was however the run ends: at the end, at
// exit, and on the fatal signals. A terminal that hangs up ends the run as
// SIGHUP does, and gets nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "machine/keyboard.h"

namespace host {

enum class TerminalGraphics;

// How long a cursor key counts as held after its first press and after a repeat.
// A terminal reports no release: a short first hold makes a tap move a few lines,
// and a key kept down goes on scrolling once the terminal's own repeat begins.
inline constexpr auto firstHold = std::chrono::milliseconds(30);
inline constexpr auto repeatHold = std::chrono::milliseconds(100);
// A lone ESC followed by nothing for this long is the escape key.
inline constexpr auto escapeWait = std::chrono::milliseconds(30);
// How long the terminal has to answer the questions asked at the start.
inline constexpr auto answerWait = std::chrono::milliseconds(200);

// Takes the keys at the front of input (bytes read from the terminal) and
// removes them. An escape sequence not yet complete stays in input unless
// complete is set (no more bytes are coming), when a lone ESC is the escape
// key. Sequences of keys the PC-98 has no key for are dropped.
std::vector<machine::KeyStroke> takeTerminalKeys(std::string& input, bool complete);

// What a terminal said to the questions of the start, taken out of its input
// (everything else stays, in order).
struct TerminalAnswers {
    bool kitty = false;                 // answered the kitty graphics query with OK
    bool attributes = false;            // answered the primary device attributes (the last question)
    bool sixel = false;                 // ... with sixel graphics (attribute 4) among them
    bool trueColour = false;            // gave back a 24-bit colour it was set to (DECRQSS of SGR)
    int cellWidth = 0, cellHeight = 0;  // a cell in pixels (CSI 16 t), 0 when unanswered
};
void takeTerminalAnswers(std::string& input, TerminalAnswers& answers);

// Where a frame goes in a terminal of columns x rows cells: its size in
// half-block pixels (each cell is one pixel wide and two high) and its first
// cell. Never larger than the frame: at most one half-block pixel a monitor pixel.
struct TerminalFit {
    int pixelsWide = 0, pixelsHigh = 0;
    int column = 0, row = 0;
};
TerminalFit fitToTerminal(int frameWidth, int frameHeight, int columns, int rows);

// Where a picture goes as an image: the frame scaled by `zoom` (or reduced by
// `reduce`: one image pixel for reduce x reduce frame pixels), the image's
// size in pixels and its first cell. The largest whole zoom, at most 8, whose
// image fits the cells (for sixel, with its height rounded up to six rows and
// one row to spare); reduced by the smallest whole factor when even zoom 1
// does not fit.
struct ImageFit {
    int zoom = 1, reduce = 1;
    int width = 0, height = 0;
    int column = 0, row = 0;
};
ImageFit fitImage(int frameWidth, int frameHeight, int columns, int rows, int cellWidth, int cellHeight,
                  bool sixel);

// The colour of xterm's 256 nearest to 0xRRGGBB (16 to 255: the 6x6x6 cube and the grey ramp).
int xterm256(uint32_t rgb);

// The front end the terminal can take. nullptr with an English message when
// standard output is not a terminal, or when TERM says it cannot be drawn on
// (dumb or unset); notice says why auto draws less than the terminal asked
// for (sixels without their module).
std::unique_ptr<FrontEnd> openTerminal(TerminalGraphics graphics, std::string& error, std::string& notice);

// False when TERM is unset, empty or "dumb": no escape sequence may go there.
bool terminalDrawable();

}  // namespace host
