// Where a picture goes on the terminal's cells.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "native/terminal/internal.h"

namespace host {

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

namespace tty {

void terminalSize(int& columns, int& rows, int& pixelsWide, int& pixelsHigh) {
    winsize ws{};
    pixelsWide = pixelsHigh = 0;
    if (::ioctl(saved.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
        pixelsWide = ws.ws_xpixel;
        pixelsHigh = ws.ws_ypixel;
    } else {
        if (errno == EIO) loseTerminal();
        columns = 80;
        rows = 24;
    }
}

}  // namespace tty
}  // namespace host
