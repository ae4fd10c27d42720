/*
 * Draws frames as half-block cells on standard output and turns terminal bytes into key strokes.
 * openTerminal notes the terminal's modes in the shared saved record, installs the signal handlers
 * and switches input to raw mode before it builds the front end. From then on show draws pictures,
 * console holds back text while one is up, and takeInput reads bytes, decodes them with
 * takeTerminalKeys and times how long a cursor key counts as held. The saved record tells close,
 * the exit hook and the signal handlers what is still to be undone, so whichever comes first does
 * the work and the others find the flags cleared.
 */
#include "host/frontend_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "machine/machine.h"

namespace host {

// ---- keys ----

namespace {

// The final byte alone decides, because terminals send the same letters for the arrows after CSI
// and after SS3. Other letters give nothing, which lets the caller go on to its remaining cases.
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

}  // namespace

std::vector<machine::KeyStroke> takeTerminalKeys(std::string& input, bool complete) {
    using namespace machine;
    std::vector<KeyStroke> keys;
    std::size_t i = 0;
    while (i < input.size()) {
        auto b = static_cast<uint8_t>(input[i]);
        if (b == 0x1B) {
            if (i + 1 >= input.size()) {
                // Leaving i on the ESC keeps it in input, since the erase at the end removes only
                // what lies before i. The next call sees it again, with more bytes or with
                // complete set.
                if (!complete) break;
                keys.push_back(escStroke);
                ++i;
                continue;
            }
            char kind = input[i + 1];
            if (kind != '[' && kind != 'O') {
                // ESC before an ordinary byte (Alt+key): the escape key, then that key.
                keys.push_back(escStroke);
                // Steps over the ESC alone, so the next turn of the loop decodes the byte after it
                // like any other.
                ++i;
                continue;
            }
            // CSI or SS3: parameters, then a final byte from 0x40 to 0x7E.
            std::size_t end = i + 2;
            while (end < input.size() && (static_cast<uint8_t>(input[end]) < 0x40 || input[end] > 0x7E))
                ++end;
            // The input ended before a final byte. A short sequence waits for more bytes; one that
            // is complete by decree or has reached the limit is erased. Strokes already taken from
            // ahead of it are in keys, so the erase may include their bytes, and i starts again at
            // 0.
            if (end >= input.size()) {
                if (!complete && end - i < sequenceLimit) break;
                input.erase(0, end);  // never finished: dropped
                i = 0;
                continue;
            }
            std::string params = input.substr(i + 2, end - i - 2);
            char final = input[end];
            // Moves past the whole sequence before it is interpreted, so one without a matching
            // key is dropped simply by adding nothing.
            i = end + 1;
            // The modifier is the second parameter, 1 + (SHIFT 1, Alt 2, Ctrl 4).
            int modifier = 1;
            // For ESC [ 1 ; 2 A the parameters are "1;2", so the modifier is 2 and 2 - 1 has the
            // SHIFT bit: cursor up with SHIFT. A modifier of 3 gives 2, which is Alt alone, and
            // SHIFT stays off. Without a semicolon the modifier stays 1, no modifier at all.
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

// ---- fitting ----

TerminalFit fitToTerminal(int frameWidth, int frameHeight, int columns, int rows) {
    TerminalFit fit;
    // A fit of all zeros means there is nothing to place; draw tests pixelsWide for it.
    if (frameWidth <= 0 || frameHeight <= 0 || columns <= 0 || rows <= 0) return fit;
    // The whole picture with its proportions: half-block pixels are about square.
    long pixelRows = 2L * rows;
    // Compares the proportions by cross-multiplying, which avoids fractions. A 640x400 frame in
    // 80x30 cells has 60 pixel rows: 80 * 400 = 32000 is at most 60 * 640 = 38400, so the width
    // limits and the picture is 80x50. In 80x24 cells it is 32000 against 30720, so the height
    // limits and the picture is 76x48.
    if (static_cast<long>(columns) * frameHeight <= pixelRows * frameWidth) {
        fit.pixelsWide = columns;
        fit.pixelsHigh = static_cast<int>(static_cast<long>(columns) * frameHeight / frameWidth);
    } else {
        fit.pixelsHigh = static_cast<int>(pixelRows);
        fit.pixelsWide = static_cast<int>(pixelRows * frameWidth / frameHeight);
    }
    // Division can round a very flat or narrow frame down to 0; at least one pixel must remain,
    // since draw divides by both sizes.
    fit.pixelsWide = std::clamp(fit.pixelsWide, 1, columns);
    fit.pixelsHigh = std::clamp(fit.pixelsHigh, 1, static_cast<int>(pixelRows));
    fit.column = (columns - fit.pixelsWide) / 2;
    // An odd pixel height still takes a whole cell for its last row, hence the rounding up: 45
    // pixels take 23 cells.
    fit.row = (rows - (fit.pixelsHigh + 1) / 2) / 2;
    return fit;
}

// ---- putting the terminal back ----

namespace {

// What the signal handlers need: nothing here may allocate.
struct SavedTerminal {
    termios modes{};
    volatile sig_atomic_t raw = 0;      // the modes above are to be put back
    volatile sig_atomic_t picture = 0;  // the alternate screen is up
    volatile sig_atomic_t redrawAll = 0;
    int inFd = -1;
    int outFd = STDOUT_FILENO;
};
// Global because a signal handler is given no object to work on. It describes the one terminal of
// the process, and the front end and the handlers both change it.
SavedTerminal saved;

// Alternate screen, cursor hidden, autowrap off, screen cleared. The leave sequence below undoes
// these and resets the colours first, so none carry over to the main screen.
constexpr char enterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J";
constexpr char leaveSequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Uses write rather than stdio because signal handlers call it. Short writes go on from where they
// stopped and EINTR is retried; any other failure gives up quietly, as a handler has nobody to
// tell.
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
        // The flag is cleared before the work, here and for the modes, so a handler that
        // interrupts this one does not do the same step twice.
        saved.picture = 0;
        writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    }
    if (saved.raw) {
        saved.raw = 0;
        ::tcsetattr(saved.inFd, TCSANOW, &saved.modes);
    }
}

// Flushes first: picture bytes still in the stdio buffer must reach the alternate screen before it
// is left, or they would land among the console text.
void restoreAtExit() {
    std::fflush(stdout);
    restoreTerminal();
}

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Runs parallel to fatalSignals: the same index holds the action that signal had before
// installHandlers.
struct sigaction previousFatal[sizeof fatalSignals / sizeof fatalSignals[0]];
struct sigaction previousInterrupt, previousStop;
bool handlersInstalled = false;

// Puts the terminal back, then hands the signal to its earlier action. The signal is blocked while
// its handler runs, so one raised here is delivered after the return, when the earlier action is
// already in place.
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

// The first interrupt is the DOS break (the run ends and puts the terminal
// back); a second one before the machine took the first ends the host.
void onInterrupt(int) {
    if (!machine::hostInterruptPending) {
        machine::hostInterruptPending = 1;
        return;
    }
    // This path does not go back to the run loop, so the terminal must be restored before the
    // default action ends the process.
    restoreTerminal();
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
}

// Ctrl+Z: the shell gets its terminal back, and the picture comes back on fg.
void onStop(int) {
    int e = errno;
    // restoreTerminal clears both flags, so they are noted first to know what to set up again
    // after the stop.
    bool wasRaw = saved.raw, wasPicture = saved.picture;
    restoreTerminal();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    // SIGTSTP is blocked inside its own handler, so the raise above only leaves it pending.
    // Unblocking delivers it with the default action, and execution resumes after that call once
    // the shell continues the process.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);  // stopped here until continued
    // The default action was needed for the stop itself; without this a second Ctrl+Z would stop
    // the host with the picture still up.
    struct sigaction again {};
    again.sa_handler = onStop;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    if (wasRaw) {
        // Starts from the modes the terminal has now and leaves saved.modes untouched, so the
        // final restore still goes back to the modes found at opening.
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
        // Only a flag, because drawing allocates and uses stdio, which a handler must not do.
        // takeInput or the next draw acts on it.
        saved.redrawAll = 1;
    }
    errno = e;
}

// Pair each call with removeHandlers. A second installation without it would record these handlers
// as the previous ones, and the real ones would be lost.
void installHandlers() {
    struct sigaction fatal {};
    fatal.sa_sigaction = onFatal;
    fatal.sa_flags = SA_SIGINFO;
    sigemptyset(&fatal.sa_mask);
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &fatal, &previousFatal[k]);
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(SIGINT, &interrupt, &previousInterrupt);
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &previousStop);
    handlersInstalled = true;
}

void removeHandlers() {
    // Without an installation the previous actions are still zeroed and must not be applied.
    if (!handlersInstalled) return;
    for (std::size_t k = 0; k < sizeof fatalSignals / sizeof fatalSignals[0]; ++k)
        ::sigaction(fatalSignals[k], &previousFatal[k], nullptr);
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTSTP, &previousStop, nullptr);
    handlersInstalled = false;
}

// ---- the front end ----

struct Cell {
    uint32_t top = 0, bottom = 0;  // 0xRRGGBB
    // draw compares new cells with the shown ones through this and sends only those that differ.
    bool operator==(const Cell&) const = default;
};

// Has the picture up or down, as saved.picture tells, and once closed stays closed: show and
// takeInput then do nothing, and console text goes straight to standard output.
class TerminalFrontEnd final : public FrontEnd {
   public:
    explicit TerminalFrontEnd(bool keysToo) : keysToo_(keysToo) {}
    ~TerminalFrontEnd() override { close(); }

    void show(const machine::Frame& frame) override;
    void takeInput(PersonKeys& keys, HostClock::time_point until) override;
    bool console(std::string_view bytes) override;
    bool takesKeys() const override { return keysToo_; }
    // Terminals take a full picture of colour cells well below 60 a second.
    HostClock::duration frameInterval() const override { return std::chrono::milliseconds(33); }
    void close() override;

   private:
    void enterPicture();
    void leavePicture();
    void draw(const machine::Frame& frame);
    void releaseHold(PersonKeys& keys);
    void keyCame(const machine::KeyStroke& key, PersonKeys& keys, HostClock::time_point now);

    // Starts as openTerminal found it and turns false if the terminal hangs up. takesKeys reports
    // it, so a later key read no longer waits for a person.
    bool keysToo_;
    bool closed_ = false;
    std::string pendingText_;  // console text that came while the picture was up
    machine::Frame last_;      // drawn again when the terminal changes size
    int columns_ = 0, rows_ = 0;
    std::vector<Cell> cells_;  // what the terminal shows now
    // False after the screen was entered, resized or suspended; the next draw then clears it and
    // sends every cell.
    bool cellsValid_ = false;
    std::string out_;

    // Bytes read but not yet decoded, such as the start of an escape sequence. They survive from
    // one takeInput call to the next.
    std::string input_;
    HostClock::time_point lastRead_{};
    struct Hold {
        uint8_t scanCode;
        uint8_t shiftState;
        HostClock::time_point until;
    };
    // At most one cursor key counts as held; another key ends its hold.
    std::optional<Hold> hold_;
};

void terminalSize(int& columns, int& rows) {
    winsize ws{};
    if (::ioctl(saved.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    } else {
        // Also used when the terminal reports a size of zero, so callers get a positive size in
        // either case.
        columns = 80;
        rows = 24;
    }
}

void TerminalFrontEnd::enterPicture() {
    // The sequence bypasses stdio through write, so buffered console text has to go out first to
    // stay on the main screen.
    std::fflush(stdout);
    writeAll(saved.outFd, enterSequence, sizeof enterSequence - 1);
    saved.picture = 1;
    cellsValid_ = false;
}

void TerminalFrontEnd::leavePicture() {
    std::fflush(stdout);
    saved.picture = 0;
    writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    // Printed after the alternate screen is left, so the text lands on the main screen and stays
    // there. Clearing it afterwards keeps close from printing it again.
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

void TerminalFrontEnd::draw(const machine::Frame& frame) {
    int columns = 0, rows = 0;
    terminalSize(columns, rows);
    if (saved.redrawAll) {
        saved.redrawAll = 0;
        cellsValid_ = false;
    }
    if (columns != columns_ || rows != rows_) {
        columns_ = columns;
        rows_ = rows;
        cellsValid_ = false;
    }
    TerminalFit fit = fitToTerminal(frame.width, frame.height, columns, rows);
    // Cells start black, so a blank frame and the margins around the picture need no further work.
    std::vector<Cell> cells(static_cast<std::size_t>(columns) * rows);
    if (fit.pixelsWide > 0 && !frame.blank) {
        // Each half-block pixel is the mean of the frame pixels it covers.
        std::vector<int> x0(fit.pixelsWide + 1);
        // x0[i] is the first frame column of pixel i, with one extra entry as the end of the last.
        // A 640 wide frame shown 80 wide gives 0, 8, 16 and so on up to 640.
        for (int i = 0; i <= fit.pixelsWide; ++i)
            x0[i] = static_cast<int>(static_cast<long>(i) * frame.width / fit.pixelsWide);
        // The frame rows under one pixel row: 400 rows shown as 50 give row 1 the range 8 to 16.
        // When the picture is enlarged the range would be empty, so at least one row is kept; the
        // columns get the same treatment below.
        auto pixel = [&](int py) {
            int y0 = static_cast<int>(static_cast<long>(py) * frame.height / fit.pixelsHigh);
            int y1 =
                std::max(y0 + 1, static_cast<int>(static_cast<long>(py + 1) * frame.height / fit.pixelsHigh));
            return std::pair{y0, y1};
        };
        std::vector<uint32_t> sums(static_cast<std::size_t>(fit.pixelsWide) * 3);
        for (int py = 0; py < fit.pixelsHigh; ++py) {
            auto [y0, y1] = pixel(py);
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
                // The number of frame pixels summed, 8 * 8 = 64 in a reduction from 640x400 to
                // 80x50. The minimum of one column matches the summing loop and keeps the divisor
                // above zero.
                uint32_t n = static_cast<uint32_t>((y1 - y0) * std::max(1, x0[px + 1] - x0[px]));
                const uint32_t* s = &sums[static_cast<std::size_t>(px) * 3];
                uint32_t rgb = (s[0] / n) << 16 | (s[1] / n) << 8 | s[2] / n;
                // Two pixel rows share a cell: row 5 falls in the third cell row of the picture,
                // and being odd it is the bottom half.
                Cell& c = cells[static_cast<std::size_t>(fit.row + py / 2) * columns + fit.column + px];
                (py % 2 == 0 ? c.top : c.bottom) = rgb;
            }
        }
    }
    // Only the cells that changed, with as few colour changes as the order allows.
    out_.clear();
    if (!cellsValid_) out_ += "\x1b[0m\x1b[2J";
    // Colours use 24 bits, so this value matches none of them and the first cell sent sets both
    // colours explicitly.
    uint32_t fg = 0xFFFFFFFFu, bg = 0xFFFFFFFFu;
    char buffer[48];
    for (int r = 0; r < rows; ++r) {
        int cursor = -1;  // the column the cursor is at on this row, -1: unknown
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(r) * columns + c];
            // The validity test must come first: after a resize cells_ still has the old
            // dimensions, and the index could lie outside it.
            if (cellsValid_ && cell == cells_[static_cast<std::size_t>(r) * columns + c]) continue;
            if (cursor != c) {
                std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", r + 1, c + 1);
                out_ += buffer;
            }
            if (cell.top != fg) {
                fg = cell.top;
                std::snprintf(buffer, sizeof buffer, "\x1b[38;2;%u;%u;%um", fg >> 16, fg >> 8 & 0xFF,
                              fg & 0xFF);
                out_ += buffer;
            }
            if (cell.bottom != bg) {
                bg = cell.bottom;
                std::snprintf(buffer, sizeof buffer, "\x1b[48;2;%u;%u;%um", bg >> 16, bg >> 8 & 0xFF,
                              bg & 0xFF);
                out_ += buffer;
            }
            out_ += "\xE2\x96\x80";  // U+2580 upper half block
            // Without autowrap the cursor stays on the last column.
            cursor = c + 1 < columns ? c + 1 : -1;
        }
    }
    // Resets the colours so that nothing written later inherits them; this is why each draw
    // assumes no current colour at its start.
    if (!out_.empty()) out_ += "\x1b[0m";
    cells_ = std::move(cells);
    cellsValid_ = true;
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
}

// Returns true on both paths, since the bytes were either written or kept here and the host must
// not print them again.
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
    // SHIFT was set as a key of its own in keyCame, so it has to be let go separately.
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
    // The same key with the same SHIFT state is taken as a repeat and only moves the deadline. A
    // press at 0 ms holds until 30 ms; a repeat at 25 ms extends that to 125 ms. A changed SHIFT
    // state or another cursor key ends the old hold and begins a new one.
    if (hold_ && hold_->scanCode == key.scanCode && hold_->shiftState == key.shiftState) {
        hold_->until = now + repeatHold;
        return;
    }
    releaseHold(keys);
    keys.setHeld(key.scanCode, true);
    if (key.shiftState & machine::shiftBit) keys.setHeld(machine::scan::shift, true, machine::shiftBit);
    hold_ = Hold{key.scanCode, key.shiftState, now + firstHold};
}

void TerminalFrontEnd::takeInput(PersonKeys& keys, HostClock::time_point until) {
    if (closed_) return;
    // After a suspension the picture is drawn at once instead of waiting for the next frame.
    if (saved.redrawAll && last_.width > 0) draw(last_);
    for (;;) {
        HostClock::time_point now = HostClock::now();
        if (hold_ && now >= hold_->until) releaseHold(keys);
        // A changed size draws the picture again.
        if (last_.width > 0) {
            int columns = 0, rows = 0;
            terminalSize(columns, rows);
            // The size is polled on each turn. draw records the new one, so a single change causes
            // a single redraw.
            if (columns != columns_ || rows != rows_) draw(last_);
        }
        if (!keysToo_) {
            // Without a keyboard this only sleeps, but still wakes early for a hold left over from
            // before the terminal went.
            HostClock::time_point wake = hold_ ? std::min(until, hold_->until) : until;
            if (wake > now) std::this_thread::sleep_until(wake);
            if (HostClock::now() >= until) return;
            continue;
        }
        HostClock::time_point wake = until;
        if (hold_) wake = std::min(wake, hold_->until);
        // Undecoded bytes need a wake-up of their own: a lone ESC read at 0 ms becomes the escape
        // key at 30 ms, though no further byte arrives to end the wait.
        if (!input_.empty()) wake = std::min(wake, lastRead_ + escapeWait);
        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. A time
        // already past gives a negative count, which is clamped to 0, so bytes that are waiting
        // still get read.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        pollfd p{saved.inFd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 1000)));
        bool got = false;
        now = HostClock::now();
        if (ready > 0 && (p.revents & POLLIN)) {
            char block[256];
            ssize_t n = ::read(saved.inFd, block, sizeof block);
            if (n > 0) {
                lastRead_ = now;
                input_.append(block, static_cast<std::size_t>(n));
            } else if (n == 0) {
                keysToo_ = false;  // the terminal has gone
            }
        } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            keysToo_ = false;
        }
        if (!input_.empty()) {
            // A sequence is sent in one piece: what stays unfinished for a while is all there is.
            bool complete = now >= lastRead_ + escapeWait;
            for (const machine::KeyStroke& key : takeTerminalKeys(input_, complete)) {
                keyCame(key, keys, now);
                got = true;
            }
        }
        // Returns after the first batch of keys. An unfinished sequence does not count as input,
        // so the wait goes on until the deadline.
        if (got || now >= until) return;
    }
}

void TerminalFrontEnd::close() {
    // The destructor calls this too, so a second call must do nothing.
    if (closed_) return;
    std::fflush(stdout);
    if (saved.picture) {
        leavePicture();
    } else if (!pendingText_.empty()) {
        // restoreTerminal can take the picture down without printing the waiting text; it is
        // printed here in that case.
        std::fwrite(pendingText_.data(), 1, pendingText_.size(), stdout);
        pendingText_.clear();
    }
    std::fflush(stdout);
    closed_ = true;
    restoreTerminal();
    // Comes last, so a signal that arrives during the steps above still finds the handlers that
    // restore the terminal.
    removeHandlers();
}

}  // namespace

std::unique_ptr<FrontEnd> openTerminal(std::string& error) {
    if (!::isatty(STDOUT_FILENO)) {
        error = "--display=terminal needs standard output to be a terminal";
        return nullptr;
    }
    saved.outFd = STDOUT_FILENO;
    // With standard input redirected the picture is still shown, only without keys.
    saved.inFd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    bool keysToo = false;
    static bool atExitSet = false;
    if (!atExitSet) {
        // Registered once per process, because each atexit call would add another run of the hook.
        std::atexit(restoreAtExit);
        atExitSet = true;
    }
    // Comes before the modes change, so a signal straight after the switch to raw mode is already
    // covered.
    installHandlers();
    if (saved.inFd >= 0 && ::tcgetattr(saved.inFd, &saved.modes) == 0) {
        termios raw = saved.modes;
        // Keys one by one and unseen; output stays as it was (line ends,
        // the console text) and Ctrl+C stays the interrupt.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~IXON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // Set before the modes change: a signal between the two lines then restores modes that are
        // still in force, which changes nothing. The other order could leave the shell in raw
        // mode.
        saved.raw = 1;
        if (::tcsetattr(saved.inFd, TCSANOW, &raw) == 0) {
            keysToo = true;
        } else {
            saved.raw = 0;
        }
    }
    return std::make_unique<TerminalFrontEnd>(keysToo);
}

}  // namespace host
