/*
 * Turns a stream of console bytes into a grid of character cells and paints that grid into a
 * frame. The write path runs through the decoder, which hands full-width characters to put and
 * lone bytes to single; both work on one shared cursor, and newLine scrolls the grid at the
 * bottom. Drawing and row text only read the grid, and rely on the two halves of a full-width
 * character staying paired.
 */
#include "machine/text_screen.h"

#include <algorithm>

#include "cp932/cp932.h"

namespace machine {

namespace {

constexpr char32_t replacement = 0xFFFD;

void drawGlyph(Frame& frame, const Glyph& glyph, int x0, int y0, bool& drawn) {
    // The offset is unchecked and relies on draw having verified the frame size: row 1, column 2
    // gives 16 * 640 + 16 = 10256.
    uint16_t* base = frame.rgb565.data() + static_cast<std::size_t>(y0) * frame.width + x0;
    for (int y = 0; y < glyphHeight; ++y) {
        uint16_t* line = base + static_cast<std::size_t>(y) * frame.width;
        for (int x = 0; x < glyph.width; ++x)
            if (glyph.pixel(x, y)) {
                line[x] = textColour;
                drawn = true;
            }
    }
}

// The mark of a character the font cannot show: an outline a little inside the cells.
void drawBox(Frame& frame, int x0, int y0, int width) {
    uint16_t* p = frame.rgb565.data();
    auto at = [&](int x, int y) -> uint16_t& {
        return p[static_cast<std::size_t>(y0 + y) * frame.width + x0 + x];
    };
    // A width of 8 marks columns 1 to 6, a width of 16 columns 1 to 14, so neighbouring boxes do
    // not touch.
    for (int x = 1; x < width - 1; ++x) at(x, 2) = at(x, 13) = textColour;
    for (int y = 2; y <= 13; ++y) at(1, y) = at(width - 2, y) = textColour;
}

}  // namespace

void TextScreen::write(const char* bytes, std::size_t count) {
    if (count == 0) return;
    ++changes_;
    // As the host's console: an unassigned pair shows one mark.
    for (std::size_t i = 0; i < count; ++i)
        decoder_.feed(
            static_cast<uint8_t>(bytes[i]), [&](uint32_t cp) { put(static_cast<char32_t>(cp), 2); },
            [&](uint8_t b) { single(b); }, [&] { put(replacement, 1); });
}

void TextScreen::single(uint8_t b) {
    switch (b) {
        case 0x0A:
            newLine();
            return;
        case 0x0D:
            column_ = 0;
            return;
        case 0x08:
            if (column_ > 0) --column_;
            return;
        case 0x09:
            // Column 3 goes to 8 and column 75 to 80, where the cursor rests until the next
            // character wraps it.
            column_ = std::min(textColumns, (column_ / 8 + 1) * 8);
            return;
        case 0x07:
            ++bells_;
            return;
        default:
            break;
    }
    if (b < 0x20) {
        // 0x1B gives ^ and then 0x5B, [. The two are put separately, so a line end can fall
        // between them.
        put(U'^', 1);
        put(static_cast<char32_t>(b + 0x40), 1);
    } else if (b == 0x7F) {
        put(U'^', 1);
        put(U'?', 1);
    } else if (b < 0x80) {
        put(b, 1);
    } else if (b >= 0xA1 && b <= 0xDF) {
        put(static_cast<char32_t>(cp932::decode(b)), 1);  // half-width katakana
    } else {
        put(replacement, 1);  // 0x80, 0xA0, 0xFD-0xFF
    }
}

// A cell about to be overwritten takes the other half of its full-width character with it.
void TextScreen::clearCell(int column) {
    auto& line = cells_[row_];
    // The neighbour is blanked first, while this cell still tells which half it holds.
    if (line[column].part == TextCell::Part::left && column + 1 < textColumns) line[column + 1] = {};
    if (line[column].part == TextCell::Part::right && column > 0) line[column - 1] = {};
    line[column] = {};
}

void TextScreen::put(char32_t codePoint, int width) {
    // Wrapping waits for the next character, so 80 characters followed by a line feed leave no
    // empty line between.
    if (column_ + width > textColumns) newLine();
    for (int i = 0; i < width; ++i) clearCell(column_ + i);
    // Taken only after newLine, which may have changed row_.
    auto& line = cells_[row_];
    if (width == 1) {
        line[column_] = {codePoint, TextCell::Part::whole};
    } else {
        line[column_] = {codePoint, TextCell::Part::left};
        line[column_ + 1] = {codePoint, TextCell::Part::right};
    }
    column_ += width;
    written_ = true;
}

void TextScreen::newLine() {
    column_ = 0;
    if (row_ + 1 < textRows) {
        ++row_;
        return;
    }
    // On the last row the cursor row stays and the text moves up; the bottom row must then be
    // blanked or it would show twice.
    std::copy(cells_.begin() + 1, cells_.end(), cells_.begin());
    cells_.back().fill(TextCell{});
    ++scrolled_;
}

std::string TextScreen::rowText(int row) const {
    std::string out;
    std::size_t kept = 0;
    for (int c = 0; c < textColumns; ++c) {
        const TextCell& cell = cells_[row][c];
        if (cell.part == TextCell::Part::right) continue;
        cp932::appendUtf8(out, cell.codePoint);
        // Marks the length after the last non-space, so inner spaces survive the final resize.
        if (cell.codePoint != U' ') kept = out.size();
    }
    out.resize(kept);
    return out;
}

void TextScreen::draw(Frame& frame, const Font& font) const {
    // Only 640x400 with a matching pixel count passes, which the unchecked pixel writes depend on.
    if (frame.width != textColumns * textCellWidth || frame.height != textRows * textCellHeight ||
        frame.rgb565.size() != static_cast<std::size_t>(frame.width) * frame.height)
        return;
    if (!written_) return;
    bool drawn = false;
    for (int r = 0; r < textRows; ++r) {
        int y = r * textCellHeight;
        for (int c = 0; c < textColumns; ++c) {
            const TextCell& cell = cells_[r][c];
            int x = c * textCellWidth;
            if (cell.part == TextCell::Part::right) continue;
            if (cell.part == TextCell::Part::whole && cell.codePoint == U' ') continue;
            int cellsWidth = cell.part == TextCell::Part::left ? 2 * textCellWidth : textCellWidth;
            Glyph glyph = font.find(cell.codePoint);
            if (!glyph || glyph.width > cellsWidth) {
                drawBox(frame, x, y, cellsWidth);
                drawn = true;
                continue;
            }
            // A narrow glyph of a two-byte character stands in the middle of its two cells.
            drawGlyph(frame, glyph, x + (cellsWidth - glyph.width) / 2, y, drawn);
        }
    }
    // Text made only of spaces sets no pixel and leaves the flag as it was.
    if (drawn) frame.blank = false;
}

}  // namespace machine
