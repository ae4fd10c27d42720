#include "native/frontend_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/options.h"
#include "host/run.h"
#include "machine/machine.h"
#include "native/module.h"

namespace host {

// ---- keys ----

namespace {

std::optional<machine::KeyStroke> cursorKey(char final, bool shift) {
    using namespace machine;
    uint8_t code = 0;
    switch (final) {
        case 'A':
            code = scan::up;
            break;
        case 'B':
            code = scan::down;
            break;
        case 'C':
            code = scan::right;
            break;
        case 'D':
            code = scan::left;
            break;
        default:
            return std::nullopt;
    }
    KeyStroke k = cursorStroke(code);
    if (shift) k.shiftState |= shiftBit;
    return k;
}

// Longest escape sequence worth waiting for; anything longer is noise.
constexpr std::size_t sequenceLimit = 32;
// Longest string (an answer of the terminal's) worth waiting for.
constexpr std::size_t stringLimit = 4096;

}  // namespace

std::vector<machine::KeyStroke> takeTerminalKeys(std::string& input, bool complete) {
    using namespace machine;
    std::vector<KeyStroke> keys;
    std::size_t i = 0;
    while (i < input.size()) {
        auto b = static_cast<uint8_t>(input[i]);
        if (b == 0x1B) {
            if (i + 1 >= input.size()) {
                if (!complete) break;
                keys.push_back(escStroke);
                ++i;
                continue;
            }
            char kind = input[i + 1];
            if (kind == '_' || kind == 'P' || kind == ']' || kind == '^') {
                // A string from the terminal (a late answer to a question): up to ST, or BEL after OSC.
                std::size_t end = input.find("\x1b\\", i + 2), length = 2;
                if (kind == ']') {
                    std::size_t bell = input.find('\x07', i + 2);
                    if (bell < end) end = bell, length = 1;
                }
                if (end == std::string::npos) {
                    if (!complete && input.size() - i < stringLimit) break;
                    input.erase(i);  // never finished: dropped
                    break;
                }
                i = end + length;
                continue;
            }
            if (kind != '[' && kind != 'O') {
                // ESC before an ordinary byte (Alt+key): the escape key, then that key.
                keys.push_back(escStroke);
                ++i;
                continue;
            }
            // CSI or SS3: parameters, then a final byte from 0x40 to 0x7E.
            std::size_t end = i + 2;
            while (end < input.size() && (static_cast<uint8_t>(input[end]) < 0x40 || input[end] > 0x7E))
                ++end;
            if (end >= input.size()) {
                if (!complete && end - i < sequenceLimit) break;
                input.erase(0, end);  // never finished: dropped
                i = 0;
                continue;
            }
            std::string params = input.substr(i + 2, end - i - 2);
            char final = input[end];
            i = end + 1;
            // The modifier is the second parameter, 1 + (SHIFT 1, Alt 2, Ctrl 4).
            int modifier = 1;
            std::size_t semi = params.find(';');
            if (semi != std::string::npos) modifier = std::atoi(params.c_str() + semi + 1);
            bool shift = modifier > 1 && ((modifier - 1) & 1) != 0;
            if (std::optional<KeyStroke> k = cursorKey(final, shift)) {
                keys.push_back(*k);
            } else if (final == 'Z' && kind == '[') {
                KeyStroke tab = tabStroke;
                tab.shiftState |= shiftBit;
                keys.push_back(tab);
            } else if (final == 'H' || (final == '~' && (params == "1" || params == "7"))) {
                keys.push_back(KeyStroke{scan::homeClr, 0x1A, static_cast<uint8_t>(shift ? shiftBit : 0)});
            } else if (final == '~' && params == "2") {
                keys.push_back(KeyStroke{scan::ins, 0, 0});
            } else if (final == '~' && params == "3") {
                keys.push_back(KeyStroke{scan::del, 0x7F, 0});
            }
            continue;
        }
        ++i;
        if (b == 0x09) {
            keys.push_back(tabStroke);
        } else if (b == 0x0D || b == 0x0A) {
            keys.push_back(returnStroke);
        } else if (b == 0x03) {
            keys.push_back(ctrlCStroke);
        } else if (b >= 0x20 && b < 0x7F) {
            if (std::optional<KeyStroke> k = characterStroke(static_cast<char>(b))) keys.push_back(*k);
        }
        // Other control bytes and the bytes of non-ASCII characters have no PC-98 key here.
    }
    input.erase(0, i);
    return keys;
}

// ---- answers ----

void takeTerminalAnswers(std::string& input, TerminalAnswers& answers) {
    std::string rest;
    std::size_t i = 0;
    while (i < input.size()) {
        if (input[i] != '\x1b' || i + 1 >= input.size()) {
            rest += input[i++];
            continue;
        }
        // APC G ... ST: the kitty graphics answer.
        if (input.compare(i, 3, "\x1b_G") == 0) {
            std::size_t end = input.find("\x1b\\", i);
            if (end == std::string::npos) break;  // not all there yet
            std::string body = input.substr(i + 3, end - i - 3);
            std::size_t semi = body.find(';');
            if (semi != std::string::npos && body.compare(semi + 1, 2, "OK") == 0) answers.kitty = true;
            i = end + 2;
            continue;
        }
        // DCS 1 $ r ... ST: the current SGR, which keeps a 24-bit colour only in true-colour terminals.
        if (input.compare(i, 5, "\x1bP1$r") == 0 || input.compare(i, 5, "\x1bP0$r") == 0) {
            std::size_t end = input.find("\x1b\\", i);
            if (end == std::string::npos) break;
            std::string body = input.substr(i + 5, end - i - 5);
            if (input[i + 2] == '1' &&
                (body.find("2;1;2;3") != std::string::npos || body.find(":1:2:3") != std::string::npos))
                answers.trueColour = true;
            i = end + 2;
            continue;
        }
        if (input[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < input.size() && (static_cast<uint8_t>(input[end]) < 0x40 || input[end] > 0x7E))
                ++end;
            if (end >= input.size()) break;
            std::string params = input.substr(i + 2, end - i - 2);
            char final = input[end];
            if (final == 'c' && !params.empty() && params[0] == '?') {
                answers.attributes = true;
                for (std::size_t s = 1; s <= params.size();) {
                    std::size_t e = params.find(';', s);
                    if (e == std::string::npos) e = params.size();
                    if (params.compare(s, e - s, "4") == 0) answers.sixel = true;
                    s = e + 1;
                }
                i = end + 1;
                continue;
            }
            int a = 0, h = 0, w = 0;
            if (final == 't' && std::sscanf(params.c_str(), "%d;%d;%d", &a, &h, &w) == 3 && a == 6) {
                if (h > 0 && w > 0 && h < 1000 && w < 1000) {
                    answers.cellWidth = w;
                    answers.cellHeight = h;
                }
                i = end + 1;
                continue;
            }
        }
        rest += input[i++];
    }
    rest.append(input, i, std::string::npos);
    input = std::move(rest);
}

// ---- fitting ----

TerminalFit fitToTerminal(int frameWidth, int frameHeight, int columns, int rows) {
    TerminalFit fit;
    if (frameWidth <= 0 || frameHeight <= 0 || columns <= 0 || rows <= 0) return fit;
    // Never more half-block pixels than the frame has pixels, whatever the
    // terminal's size: the cells are bounded by the picture.
    long wide = std::min(columns, frameWidth);
    long pixelRows = std::min(2L * rows, static_cast<long>(frameHeight));
    // The whole picture with its proportions: half-block pixels are about square.
    if (wide * frameHeight <= pixelRows * frameWidth) {
        fit.pixelsWide = static_cast<int>(wide);
        fit.pixelsHigh = static_cast<int>(wide * frameHeight / frameWidth);
    } else {
        fit.pixelsHigh = static_cast<int>(pixelRows);
        fit.pixelsWide = static_cast<int>(pixelRows * frameWidth / frameHeight);
    }
    fit.pixelsWide = std::clamp(fit.pixelsWide, 1, static_cast<int>(wide));
    fit.pixelsHigh = std::clamp(fit.pixelsHigh, 1, static_cast<int>(pixelRows));
    fit.column = static_cast<int>((static_cast<long>(columns) - fit.pixelsWide) / 2);
    fit.row = static_cast<int>((static_cast<long>(rows) - (fit.pixelsHigh + 1) / 2) / 2);
    return fit;
}

ImageFit fitImage(int frameWidth, int frameHeight, int columns, int rows, int cellWidth, int cellHeight,
                  bool sixel) {
    ImageFit fit;
    if (frameWidth <= 0 || frameHeight <= 0 || columns <= 0 || rows <= 0 || cellWidth <= 0 || cellHeight <= 0)
        return fit;
    // Sixel images are whole bands of six rows, and the row below the image
    // must stay on the screen, or the terminal scrolls.
    long usableRows = sixel ? std::max(1, rows - 1) : rows;
    long roomW = static_cast<long>(columns) * cellWidth, roomH = usableRows * cellHeight;
    auto height = [&](long h) { return sixel ? (h + 5) / 6 * 6 : h; };
    auto fits = [&](long w, long h) { return w <= roomW && height(h) <= roomH; };
    constexpr int zoomLimit = 8;
    int zoom = zoomLimit;
    while (zoom > 1 && !fits(static_cast<long>(frameWidth) * zoom, static_cast<long>(frameHeight) * zoom))
        --zoom;
    int reduce = 1;
    if (zoom == 1)
        while (reduce < std::max(frameWidth, frameHeight) && !fits(frameWidth / reduce, frameHeight / reduce))
            ++reduce;
    fit.zoom = zoom;
    fit.reduce = reduce;
    fit.width = std::max(1, frameWidth * zoom / reduce);
    fit.height = std::max(1, frameHeight * zoom / reduce);
    long cellsWide = (fit.width + cellWidth - 1) / cellWidth,
         cellsHigh = (height(fit.height) + cellHeight - 1) / cellHeight;
    fit.column = static_cast<int>(std::max(0L, (columns - cellsWide) / 2));
    fit.row = static_cast<int>(std::max(0L, (usableRows - cellsHigh) / 2));
    return fit;
}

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

// ---- putting the terminal back ----

namespace {

// What the signal handlers need: nothing here may allocate.
struct SavedTerminal {
    termios modes{};
    volatile sig_atomic_t raw = 0;      // the modes above are to be put back
    volatile sig_atomic_t picture = 0;  // the alternate screen is up
    volatile sig_atomic_t redrawAll = 0;
    volatile sig_atomic_t kitty = 0;  // images to take off the screen
    int inFd = -1;
    int outFd = STDOUT_FILENO;
};
SavedTerminal saved;

constexpr char enterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J";
// A string an interrupted frame left open (an image) is ended first, and an
// open synchronized-output bracket is closed, or the terminal would show nothing more.
constexpr char leaveSequence[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Safe in a signal handler.
void restoreTerminal() {
    if (saved.picture) {
        saved.picture = 0;
        static constexpr char deleteImages[] = "\x1b\\\x1b[?2026l\x1b_Ga=d,d=A,q=2\x1b\\";
        if (saved.kitty) writeAll(saved.outFd, deleteImages, sizeof deleteImages - 1);
        writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    }
    if (saved.raw) {
        saved.raw = 0;
        ::tcsetattr(saved.inFd, TCSANOW, &saved.modes);
    }
}

void restoreAtExit() {
    std::fflush(stdout);
    restoreTerminal();
}

// SIGINT and SIGTERM are the host's break (host/run.h), whose run ends by
// closing the front end; these end the process with the terminal put back.
constexpr int fatalSignals[] = {SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousFatal[sizeof fatalSignals / sizeof fatalSignals[0]];
struct sigaction previousStop;
bool handlersInstalled = false;

void onFatal(int sig, siginfo_t* info, void*) {
    int e = errno;
    restoreTerminal();
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        if (fatalSignals[k] == sig) ::sigaction(sig, &previousFatal[k], nullptr);
    // Sent by someone: again, to whoever had it. A fault comes again by itself
    // when the instruction is retried.
    if (!info || info->si_code <= 0) ::raise(sig);
    errno = e;
}

// Ctrl+Z: the shell gets its terminal back, and the picture comes back on fg.
void onStop(int) {
    int e = errno;
    bool wasRaw = saved.raw, wasPicture = saved.picture;
    restoreTerminal();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);  // stopped here until continued
    struct sigaction again {};
    again.sa_handler = onStop;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    if (wasRaw) {
        termios raw{};
        if (::tcgetattr(saved.inFd, &raw) == 0) {
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_iflag &= static_cast<tcflag_t>(~IXON);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(saved.inFd, TCSANOW, &raw);
        }
        saved.raw = 1;
    }
    if (wasPicture) {
        writeAll(saved.outFd, enterSequence, sizeof enterSequence - 1);
        saved.picture = 1;
        saved.redrawAll = 1;
    }
    errno = e;
}

void installHandlers() {
    struct sigaction fatal {};
    fatal.sa_sigaction = onFatal;
    fatal.sa_flags = SA_SIGINFO;
    sigemptyset(&fatal.sa_mask);
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &fatal, &previousFatal[k]);
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &previousStop);
    handlersInstalled = true;
}

void removeHandlers() {
    if (!handlersInstalled) return;
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &previousFatal[k], nullptr);
    ::sigaction(SIGTSTP, &previousStop, nullptr);
    handlersInstalled = false;
}

// ---- the front end ----

enum class Drawing { kitty, sixel, blocks };

// The two colours of a cell, 0xRRGGBB (in 256 colours, sent as xterm's nearest).
struct Cell {
    uint32_t top = 0, bottom = 0;
    bool operator==(const Cell&) const = default;
};

using SixelEncoder = char* (*)(const uint8_t*, int, int, std::size_t*);

constexpr int colourTolerance = 7;

constexpr char kittyDeleteAll[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
constexpr char syncBegin[] = "\x1b[?2026h";
constexpr char syncEnd[] = "\x1b[?2026l";

struct TerminalSetup {
    bool keysToo = false;
    Drawing drawing = Drawing::blocks;
    bool trueColour = false;
    int cellWidth = 0, cellHeight = 0;  // 0: not known (the window size may tell)
    SixelEncoder sixel = nullptr;
    std::string input;  // keys typed while the terminal was being asked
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
          input_(std::move(setup.input)) {}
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
    void releaseHold(PersonKeys& keys);
    void keyCame(const machine::KeyStroke& key, PersonKeys& keys, HostClock::time_point now);

    bool keysToo_;
    Drawing drawing_;
    bool trueColour_;
    int cellWidth_, cellHeight_;
    SixelEncoder sixel_;
    bool closed_ = false;
    std::string pendingText_;  // console text that came while the picture was up
    machine::Frame last_;      // drawn again when the terminal changes size
    int columns_ = 0, rows_ = 0;
    bool screenValid_ = false;  // what the terminal shows is what the fields below say
    TerminalFit fit_;
    std::vector<Cell> cells_;  // the picture's cells as the terminal shows them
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

// The terminal's size in cells, and in pixels where it tells them (else 0).
void terminalSize(int& columns, int& rows, int& pixelsWide, int& pixelsHigh) {
    winsize ws{};
    pixelsWide = pixelsHigh = 0;
    if (::ioctl(saved.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
        pixelsWide = ws.ws_xpixel;
        pixelsHigh = ws.ws_ypixel;
    } else {
        columns = 80;
        rows = 24;
    }
}

void TerminalFrontEnd::enterPicture() {
    std::fflush(stdout);
    writeAll(saved.outFd, enterSequence, sizeof enterSequence - 1);
    saved.picture = 1;
    screenValid_ = false;
}

void TerminalFrontEnd::leavePicture() {
    std::fflush(stdout);
    saved.picture = 0;
    if (drawing_ == Drawing::kitty) writeAll(saved.outFd, kittyDeleteAll, sizeof kittyDeleteAll - 1);
    writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    std::fwrite(pendingText_.data(), 1, pendingText_.size(), stdout);
    std::fflush(stdout);
    pendingText_.clear();
}

void TerminalFrontEnd::show(const machine::Frame& frame) {
    if (closed_) return;
    if (frame.picture == machine::MonitorPicture::Pc98) {
        if (saved.picture) leavePicture();
        last_ = {};
        return;
    }
    if (!saved.picture) enterPicture();
    last_ = frame;
    draw(frame);
}

void TerminalFrontEnd::send() {
    if (out_.empty()) return;
    // One frame, shown at once by the terminals that take synchronized output.
    std::fwrite(syncBegin, 1, sizeof syncBegin - 1, stdout);
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fwrite(syncEnd, 1, sizeof syncEnd - 1, stdout);
    std::fflush(stdout);
    out_.clear();
}

void TerminalFrontEnd::draw(const machine::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return;
    int columns = 0, rows = 0, pixelsWide = 0, pixelsHigh = 0;
    terminalSize(columns, rows, pixelsWide, pixelsHigh);
    bool redrawAll = !screenValid_ || columns != columns_ || rows != rows_;
    if (saved.redrawAll) {
        saved.redrawAll = 0;
        redrawAll = true;
    }
    columns_ = columns;
    rows_ = rows;
    if (drawing_ == Drawing::blocks) {
        drawBlocks(frame, columns, rows, redrawAll);
    } else {
        // The window's pixel size, when the terminal tells it, is the surest cell size.
        if (pixelsWide >= columns && pixelsHigh >= rows) {
            cellWidth_ = pixelsWide / columns;
            cellHeight_ = pixelsHigh / rows;
        }
        drawImage(frame, columns, rows, redrawAll);
    }
    screenValid_ = true;
    send();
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

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += base64Digits[v >> 18];
        out += base64Digits[v >> 12 & 63];
        out += base64Digits[v >> 6 & 63];
        out += base64Digits[v & 63];
    }
    if (i < count) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < count ? bytes[i + 1] << 8 : 0);
        out += base64Digits[v >> 18];
        out += base64Digits[v >> 12 & 63];
        out += i + 1 < count ? base64Digits[v >> 6 & 63] : '=';
        out += '=';
    }
}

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
    const int padded = drawing_ == Drawing::sixel ? (fit.height + 5) / 6 * 6 : fit.height;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(fit.width) * padded * 3, 0);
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
        if (drawing_ == Drawing::kitty) out_ += kittyDeleteAll;
    }
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", fit.row + 1, fit.column + 1);
    out_ += buffer;
    if (drawing_ == Drawing::kitty) {
        // One image at a time, always number 1: the old one and its placement go first.
        out_ += "\x1b_Ga=d,d=I,i=1,q=2\x1b\\";
        // Chunks of 4096 base64 digits (3072 bytes), encoded straight into the frame.
        constexpr std::size_t chunk = 3072;
        out_.reserve(out_.size() + rgb.size() / 3 * 4 + rgb.size() / chunk * 16 + 64);
        for (std::size_t at = 0; at < rgb.size(); at += chunk) {
            bool more = at + chunk < rgb.size();
            if (at == 0)
                std::snprintf(buffer, sizeof buffer, "\x1b_Ga=T,f=24,s=%d,v=%d,i=1,q=2,C=1,m=%d;", fit.width,
                              fit.height, more ? 1 : 0);
            else
                std::snprintf(buffer, sizeof buffer, "\x1b_Gm=%d;", more ? 1 : 0);
            out_ += buffer;
            appendBase64(out_, rgb.data() + at, std::min(chunk, rgb.size() - at));
            out_ += "\x1b\\";
        }
    } else if (sixel_) {
        std::size_t size = 0;
        if (char* sixel = sixel_(rgb.data(), fit.width, padded, &size)) {
            out_.append(sixel, size);
            std::free(sixel);
        }
    }
}

bool TerminalFrontEnd::console(std::string_view bytes) {
    if (closed_ || !saved.picture) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return true;
    }
    // The bell rings at once; the text waits for the main screen.
    for (char b : bytes) {
        if (b == 0x07)
            std::fputc(0x07, stdout);
        else
            pendingText_ += b;
    }
    std::fflush(stdout);
    return true;
}

void TerminalFrontEnd::releaseHold(PersonKeys& keys) {
    if (!hold_) return;
    keys.setHeld(hold_->scanCode, false);
    if (hold_->shiftState & machine::shiftBit) keys.setHeld(machine::scan::shift, false);
    hold_.reset();
}

void TerminalFrontEnd::keyCame(const machine::KeyStroke& key, PersonKeys& keys, HostClock::time_point now) {
    // Every arrival goes into the buffer, as the PC-98 keyboard's own repeat does.
    keys.press(key);
    if (!machine::isCursorKey(key.scanCode)) {
        releaseHold(keys);
        return;
    }
    if (hold_ && hold_->scanCode == key.scanCode && hold_->shiftState == key.shiftState) {
        hold_->until = now + repeatHold;
        return;
    }
    releaseHold(keys);
    keys.setHeld(key.scanCode, true);
    if (key.shiftState & machine::shiftBit) keys.setHeld(machine::scan::shift, true, machine::shiftBit);
    hold_ = Hold{key.scanCode, key.shiftState, now + firstHold};
}

// A host interrupt wakes the wait through the host's pipe; without one (or
// should a signal slip past) no wait is longer than this.
constexpr auto interruptWait = std::chrono::milliseconds(4);

// Waits for the terminal's keys (when it sends them) or the host's wake-up,
// at most until wake; says whether the keys are readable.
bool waitForKeys(bool keys, HostClock::time_point wake) {
    const HostClock::time_point now = HostClock::now();
    const auto left = wake > now ? std::chrono::ceil<std::chrono::milliseconds>(wake - now).count() : 0;
    pollfd p[2] = {{hostSignalWakeFd(), POLLIN, 0}, {keys ? saved.inFd : -1, POLLIN, 0}};
    // The test hook's worst moment: the break's flag was seen clear, and now the wait begins.
    if (testSignalsWanted()) {
        static int waits = 0;
        testSignalPoint("key-wait");
        testSignalPoint("key-wait#" + std::to_string(++waits));
    }
    const int ready = ::poll(p, 2, static_cast<int>(std::clamp<decltype(left)>(left, 0, 1000)));
    if (ready > 0 && (p[0].revents & POLLIN)) {
        char drain[64];
        while (::read(p[0].fd, drain, sizeof drain) > 0) {
        }
    }
    return ready > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

void TerminalFrontEnd::takeInput(PersonKeys& keys, HostClock::time_point until) {
    if (closed_) return;
    if (saved.redrawAll && last_.width > 0) draw(last_);
    for (;;) {
        if (machine::hostInterruptPending) return;
        HostClock::time_point now = HostClock::now();
        if (hold_ && now >= hold_->until) releaseHold(keys);
        // A changed size draws the picture again.
        if (last_.width > 0) {
            int columns = 0, rows = 0, pixelsWide = 0, pixelsHigh = 0;
            terminalSize(columns, rows, pixelsWide, pixelsHigh);
            if (columns != columns_ || rows != rows_) draw(last_);
        }
        HostClock::time_point wake = std::min(until, now + interruptWait);
        if (hold_) wake = std::min(wake, hold_->until);
        if (!keysToo_) {
            waitForKeys(false, wake);
            if (HostClock::now() >= until) return;
            continue;
        }
        if (!input_.empty()) wake = std::min(wake, lastRead_ + escapeWait);
        const bool readable = waitForKeys(true, wake);
        bool got = false;
        now = HostClock::now();
        if (readable) {
            char block[256];
            ssize_t n = ::read(saved.inFd, block, sizeof block);
            if (n > 0) {
                lastRead_ = now;
                input_.append(block, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                keysToo_ = false;  // the terminal has gone
            }
        }
        if (!input_.empty()) {
            // A sequence is sent in one piece: what stays unfinished for a while is all there is.
            bool complete = now >= lastRead_ + escapeWait;
            for (const machine::KeyStroke& key : takeTerminalKeys(input_, complete)) {
                keyCame(key, keys, now);
                got = true;
            }
        }
        if (got || now >= until) return;
    }
}

void TerminalFrontEnd::close() {
    if (closed_) return;
    std::fflush(stdout);
    if (saved.picture) {
        leavePicture();
    } else if (!pendingText_.empty()) {
        std::fwrite(pendingText_.data(), 1, pendingText_.size(), stdout);
        pendingText_.clear();
    }
    std::fflush(stdout);
    closed_ = true;
    restoreTerminal();
    removeHandlers();
}

// Asks the terminal what it draws and how large its cells are; the answers
// are taken out of what it sends, keys typed meanwhile are kept.
TerminalAnswers askTerminal(std::string& input) {
    TerminalAnswers answers;
    // Whether it speaks kitty graphics (which also says it has true colour).
    std::string questions = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    // A 24-bit background, asked back (DECRQSS) and reset; the cell size; then
    // the device attributes, which every terminal answers last.
    questions += "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m\x1b[16t\x1b[c";
    writeAll(saved.outFd, questions.data(), questions.size());
    HostClock::time_point deadline = HostClock::now() + answerWait;
    std::string received;
    while (!answers.attributes) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HostClock::now()).count();
        if (left <= 0 || machine::hostInterruptPending) break;
        pollfd p{saved.inFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, 4))) <= 0) continue;
        char block[256];
        ssize_t n = ::read(saved.inFd, block, sizeof block);
        if (n <= 0) break;
        received.append(block, static_cast<std::size_t>(n));
        takeTerminalAnswers(received, answers);
    }
    input += received;
    return answers;
}

}  // namespace

bool terminalDrawable() {
    const char* term = std::getenv("TERM");
    return term && *term && std::string_view(term) != "dumb";
}

std::unique_ptr<FrontEnd> openTerminal(std::string& error) {
    return openTerminal(TerminalGraphics::automatic, error);
}

std::unique_ptr<FrontEnd> openTerminal(TerminalGraphics graphics, std::string& error) {
    if (!::isatty(STDOUT_FILENO)) {
        error = "--display=terminal needs standard output to be a terminal";
        return nullptr;
    }
    if (!terminalDrawable()) {
        const char* term = std::getenv("TERM");
        error = std::string("--display=terminal cannot draw on this terminal: TERM is ") +
                (term && *term ? "dumb" : "not set");
        return nullptr;
    }
    TerminalSetup setup;
    // The sixel encoder (and with it libchafa and glib) only for a terminal that draws sixels.
    auto sixelEncoder = [](std::string& why) -> SixelEncoder {
#if MOSAIKA_HAVE_CHAFA
        return reinterpret_cast<SixelEncoder>(moduleSymbol(chafaModule, "mosaika_chafa_sixel", why));
#else
        why = "this mosaika was built without libchafa";
        return nullptr;
#endif
    };
    SixelEncoder sixel = nullptr;
    if (graphics == TerminalGraphics::sixel) {
        std::string why;
        sixel = sixelEncoder(why);
        if (!sixel) {
            error = "--terminal-graphics=sixel is not available: " + why;
            return nullptr;
        }
    }
    saved.outFd = STDOUT_FILENO;
    saved.inFd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    static bool atExitSet = false;
    if (!atExitSet) {
        std::atexit(restoreAtExit);
        atExitSet = true;
    }
    installHandlers();
    if (saved.inFd >= 0 && ::tcgetattr(saved.inFd, &saved.modes) == 0) {
        termios raw = saved.modes;
        // Keys one by one and unseen; output stays as it was (line ends,
        // the console text) and Ctrl+C stays the interrupt.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~IXON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        saved.raw = 1;
        if (::tcsetattr(saved.inFd, TCSANOW, &raw) == 0) {
            setup.keysToo = true;
        } else {
            saved.raw = 0;
        }
    }
    TerminalAnswers answers;
    // Only a terminal that can answer is asked.
    if (setup.keysToo) answers = askTerminal(setup.input);
    switch (graphics) {
        case TerminalGraphics::kitty:
            setup.drawing = Drawing::kitty;
            break;
        case TerminalGraphics::sixel:
            setup.drawing = Drawing::sixel;
            break;
        case TerminalGraphics::blocks:
            setup.drawing = Drawing::blocks;
            break;
        case TerminalGraphics::automatic:
            if (answers.kitty) {
                setup.drawing = Drawing::kitty;
            } else if (answers.sixel) {
                std::string why;
                sixel = sixelEncoder(why);
                setup.drawing = sixel ? Drawing::sixel : Drawing::blocks;
            }
            break;
    }
    const char* colourTerm = std::getenv("COLORTERM");
    std::string_view ct = colourTerm ? colourTerm : "";
    setup.trueColour = ct == "truecolor" || ct == "24bit" || answers.trueColour || answers.kitty;
    setup.cellWidth = answers.cellWidth;
    setup.cellHeight = answers.cellHeight;
    setup.sixel = sixel;
    saved.kitty = setup.drawing == Drawing::kitty;
    return std::make_unique<TerminalFrontEnd>(std::move(setup));
}

}  // namespace host
