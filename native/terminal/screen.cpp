// The front end: the alternate screen while the picture is up, one frame at
// a time, the console text kept for the main screen.
#include <cerrno>
#include <cstdio>

#include "native/terminal/internal.h"

namespace host::tty {

void TerminalFrontEnd::enterPicture() {
    std::fflush(stdout);
    writeAll(saved.outFd, enterSequence, sizeof enterSequence - 1);
    saved.picture = 1;
    screenValid_ = false;
}

void TerminalFrontEnd::leavePicture() {
    std::fflush(stdout);
    saved.picture = 0;
    if (drawing_ == Drawing::kitty) {
        if (passthrough_)
            writeAll(saved.outFd, kittyDeleteAllThroughTmux, sizeof kittyDeleteAllThroughTmux - 1);
        else
            writeAll(saved.outFd, kittyDeleteAll, sizeof kittyDeleteAll - 1);
    }
    writeAll(saved.outFd, leaveSequence, sizeof leaveSequence - 1);
    std::fwrite(pendingText_.data(), 1, pendingText_.size(), stdout);
    std::fflush(stdout);
    pendingText_.clear();
}

void TerminalFrontEnd::show(const machine::Frame& frame) {
    if (closed_ || saved.lost) return;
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
    if (std::fflush(stdout) != 0 && errno == EIO) loseTerminal();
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

void TerminalFrontEnd::close() {
    if (closed_) return;
    // A terminal that hung up while nothing was written to it gets nothing more.
    if (!saved.lost && terminalGone()) loseTerminal();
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

}  // namespace host::tty
