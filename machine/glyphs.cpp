/*
 * Builds a bitmap font for the 65536 code points of the basic plane from .hex text and fills gaps
 * in printable ASCII with a built-in design. fromHexText() runs each line through parseHexLine()
 * and add(), then calls addBuiltIn(), which must come last because it skips code points that
 * already have a glyph. add() keeps the rows in one growing array, with an offset and width for
 * each code point, where width 0 means no glyph. loaded_ counts only glyphs that came from text,
 * and fromHexFile() uses it to reject a file without any.
 */
#include "machine/glyphs.h"

#include <fstream>
#include <iterator>

namespace machine {

namespace {

#include "machine/glyph_data.inc"

// The built-in font: a 5x7 design for each printable ASCII character, drawn
// in the 8x16 cell one column in from the left and with every row doubled,
// which keeps a blank row above and below so that lines do not touch.
constexpr const char* builtInDesign[95] = {
    "..... ..... ..... ..... ..... ..... .....",  // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",  // !
    ".#.#. .#.#. .#.#. ..... ..... ..... .....",  // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",  // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",  // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",  // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",  // &
    "..#.. ..#.. .#... ..... ..... ..... .....",  // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",  // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",  // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. .....",  // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. .....",  // +
    "..... ..... ..... ..... .##.. ..#.. .#...",  // ,
    "..... ..... ..... ##### ..... ..... .....",  // -
    "..... ..... ..... ..... ..... .##.. .##..",  // .
    "..... ....# ...#. ..#.. .#... #.... .....",  // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",  // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",  // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",  // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",  // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",  // 4
    "##### #.... ####. ....# ....# #...# .###.",  // 5
    "..##. .#... #.... ####. #...# #...# .###.",  // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",  // 7
    ".###. #...# #...# .###. #...# #...# .###.",  // 8
    ".###. #...# #...# .#### ....# ...#. .##..",  // 9
    "..... .##.. .##.. ..... .##.. .##.. .....",  // :
    "..... .##.. .##.. ..... .##.. ..#.. .#...",  // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",  // <
    "..... ..... ##### ..... ##### ..... .....",  // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",  // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",  // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###.",  // @
    ".###. #...# #...# ##### #...# #...# #...#",  // A
    "####. #...# #...# ####. #...# #...# ####.",  // B
    ".###. #...# #.... #.... #.... #...# .###.",  // C
    "###.. #..#. #...# #...# #...# #..#. ###..",  // D
    "##### #.... #.... ####. #.... #.... #####",  // E
    "##### #.... #.... ####. #.... #.... #....",  // F
    ".###. #...# #.... #.### #...# #...# .####",  // G
    "#...# #...# #...# ##### #...# #...# #...#",  // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",  // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",  // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",  // K
    "#.... #.... #.... #.... #.... #.... #####",  // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",  // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",  // N
    ".###. #...# #...# #...# #...# #...# .###.",  // O
    "####. #...# #...# ####. #.... #.... #....",  // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",  // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",  // R
    ".#### #.... #.... .###. ....# ....# ####.",  // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",  // T
    "#...# #...# #...# #...# #...# #...# .###.",  // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",  // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",  // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",  // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",  // Y
    "##### ....# ...#. ..#.. .#... #.... #####",  // Z
    ".###. .#... .#... .#... .#... .#... .###.",  // [
    "..... #.... .#... ..#.. ...#. ....# .....",  // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",  // ]
    "..#.. .#.#. #...# ..... ..... ..... .....",  // ^
    "..... ..... ..... ..... ..... ..... #####",  // _
    ".#... ..#.. ...#. ..... ..... ..... .....",  // `
    "..... ..... .###. ....# .#### #...# .####",  // a
    "#.... #.... #.##. ##..# #...# #...# ####.",  // b
    "..... ..... .###. #.... #.... #...# .###.",  // c
    "....# ....# .##.# #..## #...# #...# .####",  // d
    "..... ..... .###. #...# ##### #.... .###.",  // e
    "..##. .#..# .#... ###.. .#... .#... .#...",  // f
    "..... .#### #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",  // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",  // i
    "...#. ..... ..##. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",  // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",  // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...#",  // m
    "..... ..... #.##. ##..# #...# #...# #...#",  // n
    "..... ..... .###. #...# #...# #...# .###.",  // o
    "..... ..... ####. #...# ####. #.... #....",  // p
    "..... ..... .##.# #..## .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",  // r
    "..... ..... .###. #.... .###. ....# ####.",  // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",  // t
    "..... ..... #...# #...# #...# #..## .##.#",  // u
    "..... ..... #...# #...# #...# .#.#. ..#..",  // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",  // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",  // x
    "..... ..... #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",  // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",  // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",  // }
    "..... ..... .#... #.#.# ...#. ..... .....",  // ~
};

constexpr char32_t basicPlaneSize = 0x10000;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One line of a .hex file; false for anything that is not a glyph of the plane.
bool parseHexLine(std::string_view line, char32_t& codePoint, int& width, uint8_t* bits) {
    std::size_t colon = line.find(':');
    // Up to six digits are taken, so cp cannot overflow its 32 bits; the plane check comes later.
    // A blank line has no colon and is refused here.
    if (colon == 0 || colon > 6 || colon == std::string_view::npos) return false;
    uint32_t cp = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        int d = hexDigit(line[i]);
        if (d < 0) return false;
        cp = cp << 4 | static_cast<uint32_t>(d);
    }
    std::string_view digits = line.substr(colon + 1);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' ')) digits.remove_suffix(1);
    // 32 digits make 16 bytes, one for each row of an 8-pixel glyph; 64 make 32 bytes, two for
    // each row of a 16-pixel one. The caller's bits must have room for 32. Both lengths are even,
    // so digits[i + 1] below stays in range.
    if (digits.size() != 32 && digits.size() != 64) return false;
    if (cp >= basicPlaneSize) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // bits may be partly filled when a later digit is bad, but codePoint and width are set
        // only on success.
        bits[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    codePoint = cp;
    width = digits.size() == 32 ? 8 : 16;
    return true;
}

}  // namespace

Font::Font() : entries_(basicPlaneSize) {}

bool Font::add(char32_t codePoint, int width, const uint8_t* bits) {
    // No range check here: the caller must pass a code point below 10000h.
    Entry& e = entries_[codePoint];
    // False for a repeated code point, which keeps loaded_ a count of distinct glyphs.
    bool added = e.width == 0;
    int bytes = width * glyphHeight / 8;
    if (e.width != width) {
        // A later line for the same code point replaces the glyph.
        e.offset = static_cast<uint32_t>(bits_.size());
        e.width = static_cast<uint8_t>(width);
        bits_.resize(bits_.size() + bytes);
    }
    std::copy(bits, bits + bytes, bits_.begin() + e.offset);
    return added;
}

void Font::addBuiltIn() {
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
        if (entries_[c].width != 0) continue;
        const char* design = builtInDesign[c - 0x20];
        uint8_t bits[glyphHeight] = {};
        for (int row = 0; row < 7; ++row) {
            // Column 0 lands on bit 40h and column 4 on 04h, leaving the left column blank. The
            // top row of A, ".###.", gives 20h + 10h + 08h = 38h. Each row takes six characters of
            // the design, five pixels and a separator.
            uint8_t line = 0;
            for (int col = 0; col < 5; ++col)
                if (design[row * 6 + col] == '#') line |= static_cast<uint8_t>(0x40 >> col);
            // Row 0 fills bytes 1 and 2, row 6 fills 13 and 14; bytes 0 and 15 stay zero.
            bits[1 + 2 * row] = bits[2 + 2 * row] = line;
        }
        add(c, 8, bits);
    }
}

Font Font::builtIn() {
    Font f;
    f.addBuiltIn();
    return f;
}

Font Font::fromHexText(std::string_view text) {
    Font f;
    uint8_t bits[32];
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Without a final newline end is npos, and substr() then takes the rest as the last line.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        char32_t cp;
        int width;
        // Lines that do not parse are skipped silently, so glyphs beyond the plane do not stop the
        // load; cp and width are not set by such a line and must not be used.
        if (!parseHexLine(line, cp, width, bits)) continue;
        if (f.add(cp, width, bits)) ++f.loaded_;
    }
    f.addBuiltIn();
    return f;
}

std::optional<Font> Font::fromHexFile(const std::string& path) {
    // Binary mode leaves line ends as they are; parseHexLine() strips the carriage return itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error would otherwise pass for a shorter file and give a font with glyphs missing.
    if (in.bad()) return std::nullopt;
    Font f = fromHexText(text);
    // The built-in glyphs are present by now, so an empty or unrelated file would look usable
    // without this test.
    if (f.loaded_ == 0) return std::nullopt;
    return f;
}

// The - 1 leaves the array's terminating zero out of the text.
Font Font::shipped() { return fromHexText({glyphDataHex, sizeof glyphDataHex - 1}); }

const Font& systemFont() {
    // Parsed once, at the first call; C++ makes that initialisation thread-safe, and the reference
    // stays valid until static objects are destroyed at exit.
    static const Font font = Font::shipped();
    return font;
}

}  // namespace machine
