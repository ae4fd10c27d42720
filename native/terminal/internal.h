// The rooms of the terminal front end share these: the terminal's saved
// state (which the signal handlers read), the front end itself, and the
// pieces each room gives the others.
#pragma once

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native/terminal/terminal.h"

namespace host::tty {

// ---- putting the terminal back (restore.cpp) ----

// What the signal handlers need: nothing here may allocate.
struct SavedTerminal {
    termios modes{};
    volatile sig_atomic_t raw = 0;      // the modes above are to be put back
    volatile sig_atomic_t picture = 0;  // the alternate screen is up
    volatile sig_atomic_t redrawAll = 0;
    volatile sig_atomic_t kitty = 0;        // images to take off the screen
    volatile sig_atomic_t passthrough = 0;  // which go through tmux
    // The terminal has hung up: nothing more is written to it, and the run
    // ends as a break does.
    volatile sig_atomic_t lost = 0;
    int inFd = -1;
    int outFd = STDOUT_FILENO;
    dev_t device = 0;  // the terminal's, to know standard error on it
};
extern SavedTerminal saved;

inline constexpr char enterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J";
// A string an interrupted frame left open (an image) is ended first, and an
// open synchronized-output bracket is closed, or the terminal would show nothing more.
inline constexpr char leaveSequence[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void writeAll(int fd, const char* bytes, std::size_t count);
// Safe in a signal handler.
void restoreTerminal();
void restoreAtExit();
void installHandlers();
void removeHandlers();
// Whether the terminal has hung up (its size can no longer be asked).
bool terminalGone();
// The terminal is gone: the standard streams on it go to /dev/null and the
// run ends as a SIGHUP ends it. Safe in a signal handler.
void loseTerminal();

// ---- the front end (screen.cpp, input.cpp, blocks.cpp, image.cpp) ----

enum class Drawing { kitty, sixel, blocks };

// The two colours of a cell, 0xRRGGBB (in 256 colours, sent as xterm's nearest).
struct Cell {
    uint32_t top = 0, bottom = 0;
    bool operator==(const Cell&) const = default;
};

// How a cell of half blocks is written: the upper half block in the top's
// colour over the bottom's, the lower one the other way round, or for a cell
// of one colour a space (background) or a full block (foreground).
enum class Glyph : uint8_t { upper, lower, space, full };

using SixelEncoder = char* (*)(const uint8_t*, int, int, std::size_t*);

inline constexpr char kittyDeleteAll[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
inline constexpr char kittyDeleteAllThroughTmux[] = "\x1bPtmux;\x1b\x1b_Ga=d,d=A,q=2\x1b\x1b\\\x1b\\";
inline constexpr char syncBegin[] = "\x1b[?2026h";
inline constexpr char syncEnd[] = "\x1b[?2026l";

struct TerminalSetup {
    bool keysToo = false;
    Drawing drawing = Drawing::blocks;
    bool trueColour = false;
    int cellWidth = 0, cellHeight = 0;  // 0: not known (the window size may tell)
    SixelEncoder sixel = nullptr;
    bool passthrough = false;  // kitty graphics through tmux
    std::string input;         // keys typed while the terminal was being asked
};

class TerminalFrontEnd final : public FrontEnd {
   public:
    explicit TerminalFrontEnd(TerminalSetup setup)
        : keysToo_(setup.keysToo),
          drawing_(setup.drawing),
          trueColour_(setup.trueColour),
          cellWidth_(setup.cellWidth),
          cellHeight_(setup.cellHeight),
          sixel_(setup.sixel),
          passthrough_(setup.passthrough),
          input_(std::move(setup.input)) {
        // A line feed alone comes out as CR LF where the terminal adds the CR.
        termios modes{};
        if (::tcgetattr(saved.outFd, &modes) == 0 && (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR))
            newLine_ = "\n";
    }
    ~TerminalFrontEnd() override { close(); }

    void show(const machine::Frame& frame) override;
    void takeInput(PersonKeys& keys, HostClock::time_point until) override;
    bool console(std::string_view bytes) override;
    bool takesKeys() const override { return keysToo_; }
    // Terminals take a full picture of colour cells well below 60 a second;
    // a whole image (a megabyte for kitty at 640x400) ten a second.
    HostClock::duration frameInterval() const override {
        return std::chrono::milliseconds(drawing_ == Drawing::blocks ? 33 : 100);
    }
    void close() override;

   private:
    void enterPicture();
    void leavePicture();
    void draw(const machine::Frame& frame);
    void drawBlocks(const machine::Frame& frame, int columns, int rows, bool redrawAll);
    void drawImage(const machine::Frame& frame, int columns, int rows, bool redrawAll);
    void send();
    // The glyph for each of strokes_ that makes the frame's colour changes shortest.
    void chooseGlyphs();
    // The other way: an order of strokes_ led by the colours set, and its glyphs.
    void chooseByColour(int columns);
    void writeStrokes(std::string& out, int columns) const;
    void moveCursor(std::string& out, int cursorRow, int cursorColumn, int row, int column) const;
    int moveBytes(int cursorRow, int cursorColumn, int row, int column) const;
    int colourCode(char* at, int layer, uint32_t value) const;
    int colourBytes(uint32_t value) const;
    void releaseHold(PersonKeys& keys);
    void keyCame(const machine::KeyStroke& key, PersonKeys& keys, HostClock::time_point now);

    bool keysToo_;
    Drawing drawing_;
    bool trueColour_;
    int cellWidth_, cellHeight_;
    SixelEncoder sixel_;
    bool passthrough_;
    bool closed_ = false;
    std::string pendingText_;  // console text that came while the picture was up
    machine::Frame last_;      // drawn again when the terminal changes size
    int columns_ = 0, rows_ = 0;
    bool screenValid_ = false;  // what the terminal shows is what the fields below say
    TerminalFit fit_;
    std::vector<Cell> cells_;  // the picture's cells as the terminal shows them
    struct Stroke {
        int row, column;
        Cell cell;
    };
    std::vector<Stroke> strokes_;  // the cells a frame draws, in order
    std::vector<Glyph> glyphs_;    // and how
    struct Way {                   // the colours after a stroke, and the cheapest way there
        uint32_t fg, bg;
        int cost;
        uint8_t from;
        Glyph glyph;
    };
    std::vector<Way> ways_;
    std::vector<uint8_t> wayCounts_;
    std::vector<int> order_;            // the order strokes_ go out in
    std::vector<int> next_, previous_;  // the strokes not yet taken, in row order
    std::vector<std::vector<int>> colourLists_;
    std::unordered_map<uint32_t, std::size_t> colourIndex_;
    std::vector<std::size_t> heads_;
    std::string inRows_, byColour_;  // a frame's two ways out
    std::string newLine_ = "\r\n";   // to the next row's first column
    ImageFit imageFit_;
    std::vector<uint16_t> imageFrom_;  // the frame pixels of the image shown
    std::string out_;

    std::string input_;
    HostClock::time_point lastRead_{};
    struct Hold {
        uint8_t scanCode;
        uint8_t shiftState;
        HostClock::time_point until;
    };
    std::optional<Hold> hold_;
};

// The terminal's size in cells, and in pixels where it tells them (else 0) (cells.cpp).
void terminalSize(int& columns, int& rows, int& pixelsWide, int& pixelsHigh);

// Asks the terminal what it draws and how large its cells are; the answers
// are taken out of what it sends, keys typed meanwhile are kept (probe.cpp).
// Inside tmux or screen, what passes (multiplexer.cpp).
struct Multiplexer {
    bool tmux = false, screen = false;
    bool passthrough = false;  // tmux's allow-passthrough is on
    bool trueColour = false;   // tmux's terminal keeps 24-bit colours (RGB among its features)
};
Multiplexer findMultiplexer();
// The sequence as tmux passes it on to its own terminal.
void appendThroughTmux(std::string& out, std::string_view sequence);

TerminalAnswers askTerminal(std::string& input, const Multiplexer& multiplexer);

// The image as kitty graphics (kitty.cpp) and as sixels (sixel.cpp).
void appendKittyImage(std::string& out, const std::vector<uint8_t>& rgb, int width, int height,
                      bool throughTmux);
SixelEncoder loadSixelEncoder(std::string& why);
void appendSixelImage(std::string& out, SixelEncoder encoder, const std::vector<uint8_t>& rgb, int width,
                      int height);

}  // namespace host::tty
