// The PC-98 text screen: 80x25 cells that the DOS console writes into. A
// half-width character takes one cell, a full-width (two-byte Shift-JIS) one
// two. The monitor shows it as its PC-98 picture, 8x16 pixels a cell, so the
// console text of the whole run is there whenever the board's picture is not.
//
// Console bytes as the screen takes them:
//   0x0A  start of the next line (the viewer's lines end in LF alone)
//   0x0D  start of this line;  0x08  one cell left, nothing erased
//   0x09  on to the next multiple of 8;  0x07  the bell, no cell
//   other control bytes and 0x7F show in caret notation (^[, ^?), as the
//   host's console shows them, so text from a file never drives the screen
//   bytes and pairs that are no CP932 character show as U+FFFD
// A character that does not fit on the line any more (a two-byte one at the
// last column, anything after the 80th) starts the next line; past the 25th
// line every line moves up one. A lead byte at the end of one write is
// completed by the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cp932/cp932.h"
#include "machine/glyphs.h"
#include "machine/monitor.h"

namespace machine {

inline constexpr int textColumns = 80;
inline constexpr int textRows = 25;
inline constexpr int textCellWidth = 8;
inline constexpr int textCellHeight = 16;
// PC-98 text in its default attribute: white.
inline constexpr uint16_t textColour = 0xFFFF;

struct TextCell {
    enum class Part : uint8_t { whole, left, right };
    char32_t codePoint = U' ';
    Part part = Part::whole;  // left and right: the two cells of a full-width character
};

class TextScreen {
   public:
    void write(const char* bytes, std::size_t count);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    const TextCell& cell(int row, int column) const { return cells_[row][column]; }
    // The row as UTF-8, a full-width character once, without trailing blanks.
    std::string rowText(int row) const;
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }  // 80: the line is full
    bool leadBytePending() const { return decoder_.waiting(); }
    uint64_t linesScrolled() const { return scrolled_; }
    uint32_t bells() const { return bells_; }
    // Counts the writes, so a front end knows when to redraw.
    uint64_t changes() const { return changes_; }
    // No character has been put on the screen yet.
    bool empty() const { return !written_; }

    // Draws the cells into a 640x400 frame (other sizes are left alone) over
    // what is there; a glyph the font lacks shows as a box.
    void draw(Frame& frame, const Font& font) const;

   private:
    void single(uint8_t b);
    void put(char32_t codePoint, int width);
    void clearCell(int column);
    void newLine();

    std::array<std::array<TextCell, textColumns>, textRows> cells_{};
    int row_ = 0;
    int column_ = 0;
    cp932::StreamDecoder decoder_;
    uint64_t scrolled_ = 0;
    uint32_t bells_ = 0;
    uint64_t changes_ = 0;
    bool written_ = false;
};

}  // namespace machine
