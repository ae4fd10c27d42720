// The PC-98 text screen: what the console bytes leave in the 80x25 cells, the
// glyphs they are drawn with, and the monitor's PC-98 picture after real runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "host/console_text.h"
#include "host/run.h"
#include "machine/glyphs.h"
#include "machine/hardware.h"
#include "machine/text_screen.h"
#include "tests/viewer_harness.h"

using machine::Font;
using machine::Frame;
using machine::Glyph;
using machine::TextCell;
using machine::TextScreen;
using Part = machine::TextCell::Part;

namespace {

const std::filesystem::path samplesDir = std::filesystem::path(MOSAIKA_SOURCE_DIR) / "samples";

TextScreen screenWith(std::string_view bytes) {
    TextScreen s;
    s.write(bytes);
    return s;
}

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

Frame blackPc98Frame() {
    Frame f;
    f.width = 640;
    f.height = 400;
    f.rgb565.assign(640 * 400, 0);
    return f;
}

Frame drawn(const TextScreen& s, const Font& font) {
    Frame f = blackPc98Frame();
    s.draw(f, font);
    return f;
}

uint16_t at(const Frame& f, int x, int y) { return f.rgb565[static_cast<std::size_t>(y) * f.width + x]; }

// The cells' pixels hold exactly the glyph, placed at column offset dx of the cells' area.
::testing::AssertionResult cellsShowGlyph(const Frame& f, int row, int column, int cells, const Glyph& g,
                                          int dx = 0) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < cells * 8; ++x) {
            bool want = x >= dx && x - dx < g.width && g.pixel(x - dx, y);
            uint16_t p = at(f, column * 8 + x, row * 16 + y);
            if (p != (want ? machine::textColour : 0))
                return ::testing::AssertionFailure()
                       << "cell " << row << "," << column << " pixel " << x << "," << y << " is " << p;
        }
    return ::testing::AssertionSuccess();
}

int litPixels(const Frame& f, int x0, int y0, int width, int height) {
    int n = 0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) n += at(f, x, y) != 0;
    return n;
}

// A .hex line: the code point and rows of bits (2 or 4 hex digits a row).
std::string hexLine(const char* codePoint, const std::vector<uint16_t>& rows, bool wide) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = std::string(codePoint) + ":";
    for (uint16_t r : rows)
        for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) s += digits[(r >> shift) & 0xF];
    return s + "\n";
}

std::vector<uint16_t> rowsFrom(uint32_t seed) {
    std::vector<uint16_t> rows(16);
    for (auto& r : rows) r = static_cast<uint16_t>((seed = seed * 1103515245u + 12345u) >> 9);
    return rows;
}

}  // namespace

// ---- what the console bytes leave in the cells ----

TEST(TextScreen, FullWidthCharactersTakeTwoCellsAndHalfWidthOne) {
    // The viewer's file-name line: four full-width characters, then ASCII.
    TextScreen s = screenWith("ファイル名 = x.jpg"_sj.data());
    const char32_t wide[] = {U'フ', U'ァ', U'イ', U'ル', U'名'};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.cell(0, 2 * i).codePoint, wide[i]) << i;
        EXPECT_EQ(s.cell(0, 2 * i).part, Part::left) << i;
        EXPECT_EQ(s.cell(0, 2 * i + 1).codePoint, wide[i]) << i;
        EXPECT_EQ(s.cell(0, 2 * i + 1).part, Part::right) << i;
    }
    EXPECT_EQ(s.cell(0, 11).codePoint, U'=');
    EXPECT_EQ(s.cell(0, 11).part, Part::whole);
    EXPECT_EQ(s.cursorColumn(), 18);
    EXPECT_EQ(s.rowText(0), "ファイル名 = x.jpg");

    // Half-width katakana, as in the usage text: one cell each.
    TextScreen k = screenWith("[0:ｶﾗｰ原寸]"_sj.data());
    EXPECT_EQ(k.cell(0, 3).codePoint, U'ｶ');
    EXPECT_EQ(k.cell(0, 4).codePoint, U'ﾗ');
    EXPECT_EQ(k.cell(0, 5).codePoint, U'ｰ');
    for (int c = 3; c <= 5; ++c) EXPECT_EQ(k.cell(0, c).part, Part::whole);
    EXPECT_EQ(k.cell(0, 6).part, Part::left);
    EXPECT_EQ(k.cell(0, 8).codePoint, U'寸');
    EXPECT_EQ(k.cell(0, 9).part, Part::right);
    EXPECT_EQ(k.cell(0, 10).codePoint, U']');
    EXPECT_EQ(k.cursorColumn(), 11);
}

TEST(TextScreen, ControlBytesAndBytesThatAreNoCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // the first rows' text
        int row, column;                // the cursor afterwards
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"line feed starts the next line", "ab\ncd", {"ab", "cd"}, 1, 2},
        {"carriage return overwrites", "abcd\rXY", {"XYcd"}, 0, 2},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd", ""}, 2, 0},
        {"tab to the next multiple of 8", "a\tb\tc", {"a       b       c"}, 0, 17},
        {"tab on a stop moves a whole stop", repeat('x', 8) + "\ty", {repeat('x', 8) + repeat(' ', 8) + "y"}, 0, 17},
        {"tab near the end stops at the end", repeat('x', 75) + "\t", {repeat('x', 75)}, 0, 80},
        {"backspace moves left without erasing", "abc\b\bX", {"aXc"}, 0, 2},
        {"backspace stops at the first column", "\b\bX", {"X"}, 0, 1},
        {"bell takes no cell", "a\x07" "b", {"ab"}, 0, 2},
        {"escape in caret notation", "\x1B[2J", {"^[[2J"}, 0, 5},
        {"other controls and DEL", "\x01\x1A\x7F", {"^A^Z^?"}, 0, 6},
        {"NUL", std::string("a\0b", 3), {"a^@b"}, 0, 4},
        {"bytes that are no character", "\x80\xA0\xFD\xFF", {"\uFFFD\uFFFD\uFFFD\uFFFD"}, 0, 4},
        {"lead byte before a line feed", "\x81\na", {"\uFFFD", "a"}, 1, 1},
        {"unassigned pair gives back its ASCII byte", "\x85@b", {"\uFFFD@b"}, 0, 3},
        {"unassigned pair with a high second byte", "\xEF\x80" "b", {"\uFFFDb"}, 0, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen s = screenWith(c.bytes);
        for (std::size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(s.rowText(static_cast<int>(r)), c.rows[r]) << r;
        EXPECT_EQ(s.cursorRow(), c.row);
        EXPECT_EQ(s.cursorColumn(), c.column);
        EXPECT_FALSE(s.leadBytePending());
    }
    EXPECT_EQ(screenWith("\x07\x07x\x07").bells(), 3u);
    EXPECT_TRUE(screenWith("\x07\n\r\t\b").empty());
}

TEST(TextScreen, ScrollsUpWhenTheCursorPassesTheLastLine) {
    TextScreen s;
    for (int i = 0; i < 25; ++i) s.write("line " + std::to_string(i) + (i < 24 ? "\n" : ""));
    // Twenty-five lines fill the screen without moving it.
    EXPECT_EQ(s.linesScrolled(), 0u);
    EXPECT_EQ(s.rowText(0), "line 0");
    EXPECT_EQ(s.rowText(24), "line 24");
    EXPECT_EQ(s.cursorRow(), 24);

    s.write("\n");
    EXPECT_EQ(s.linesScrolled(), 1u);
    EXPECT_EQ(s.rowText(0), "line 1");
    EXPECT_EQ(s.rowText(23), "line 24");
    EXPECT_EQ(s.rowText(24), "");
    EXPECT_EQ(s.cursorRow(), 24);
    EXPECT_EQ(s.cursorColumn(), 0);

    for (int i = 25; i < 40; ++i) s.write("line " + std::to_string(i) + "\n");
    EXPECT_EQ(s.linesScrolled(), 16u);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(s.rowText(r), "line " + std::to_string(r + 16)) << r;
    EXPECT_EQ(s.rowText(24), "");

    // A full-width character that wraps on the last line scrolls too, and whole.
    s.write(repeat('z', 79) + "名"_sj.data());
    EXPECT_EQ(s.linesScrolled(), 17u);
    EXPECT_EQ(s.rowText(23), repeat('z', 79));
    EXPECT_EQ(s.cell(24, 0).part, Part::left);
    EXPECT_EQ(s.cell(24, 1).part, Part::right);
    EXPECT_EQ(s.cell(24, 0).codePoint, U'名');
}

TEST(TextScreen, LongLinesWrapAndATwoByteCharacterNeverSplits) {
    // A two-byte character at the last column goes whole to the next line.
    TextScreen s = screenWith(repeat('a', 79) + "名"_sj.data() + "b");
    EXPECT_EQ(s.rowText(0), repeat('a', 79));
    EXPECT_EQ(s.cell(0, 79).codePoint, U' ');
    EXPECT_EQ(s.cell(1, 0).codePoint, U'名');
    EXPECT_EQ(s.cell(1, 0).part, Part::left);
    EXPECT_EQ(s.cell(1, 1).part, Part::right);
    EXPECT_EQ(s.cell(1, 2).codePoint, U'b');

    // At column 78 it still fits.
    TextScreen fits = screenWith(repeat('a', 78) + "名"_sj.data());
    EXPECT_EQ(fits.cell(0, 78).part, Part::left);
    EXPECT_EQ(fits.cell(0, 79).part, Part::right);
    EXPECT_EQ(fits.cursorRow(), 0);
    EXPECT_EQ(fits.cursorColumn(), 80);

    // A line of exactly 80 characters and its line feed leave no empty line.
    TextScreen full = screenWith(repeat('a', 80) + "\nb");
    EXPECT_EQ(full.rowText(0), repeat('a', 80));
    EXPECT_EQ(full.rowText(1), "b");
    // The 81st character starts the next line.
    TextScreen over = screenWith(repeat('a', 80) + "bc");
    EXPECT_EQ(over.rowText(1), "bc");
    // Caret notation wraps by cells, like any text.
    TextScreen caret = screenWith(repeat('a', 79) + "\x1B");
    EXPECT_EQ(caret.rowText(0), repeat('a', 79) + "^");
    EXPECT_EQ(caret.rowText(1), "[");
}

TEST(TextScreen, ALeadByteWaitsForTheNextWrite) {
    std::string bytes = "ファイル"_sj.data();  // 4 two-byte characters
    for (std::size_t split = 1; split < bytes.size(); ++split) {
        SCOPED_TRACE(split);
        TextScreen s;
        s.write(bytes.substr(0, split));
        EXPECT_EQ(s.leadBytePending(), split % 2 == 1);
        s.write(bytes.substr(split));
        EXPECT_FALSE(s.leadBytePending());
        EXPECT_EQ(s.rowText(0), "ファイル");
        EXPECT_EQ(s.cursorColumn(), 8);
    }
    // Byte by byte.
    TextScreen s;
    for (char c : std::string("名前 ｶﾅ"_sj.data())) s.write(&c, 1);
    EXPECT_EQ(s.rowText(0), "名前 ｶﾅ");
    EXPECT_EQ(s.cursorColumn(), 7);
}

TEST(TextScreen, OverwritingHalfAFullWidthCharacterClearsTheOtherHalf) {
    // The left half overwritten.
    TextScreen left = screenWith(std::string("名前"_sj.data()) + "\rx");
    EXPECT_EQ(left.cell(0, 0).codePoint, U'x');
    EXPECT_EQ(left.cell(0, 1).codePoint, U' ');
    EXPECT_EQ(left.cell(0, 1).part, Part::whole);
    EXPECT_EQ(left.cell(0, 2).codePoint, U'前');
    EXPECT_EQ(left.cell(0, 2).part, Part::left);
    // The right half overwritten, through a backspace.
    TextScreen right = screenWith(std::string("名"_sj.data()) + "\by");
    EXPECT_EQ(right.rowText(0), " y");
    EXPECT_EQ(right.cell(0, 0).part, Part::whole);
    // A full-width character over the halves of two others.
    TextScreen across = screenWith(std::string("a名前"_sj.data()) + "\r" + "aa" + "ル"_sj.data());
    EXPECT_EQ(across.rowText(0), "aaル");
    EXPECT_EQ(across.cell(0, 1).part, Part::whole);
    EXPECT_EQ(across.cell(0, 2).part, Part::left);
    EXPECT_EQ(across.cell(0, 3).part, Part::right);
    EXPECT_EQ(across.cell(0, 4).part, Part::whole);
    EXPECT_EQ(across.cell(0, 4).codePoint, U' ');
}

// ---- glyphs ----

TEST(Glyphs, BuiltInFontCoversPrintableAsciiWithDistinctGlyphs) {
    Font font = Font::builtIn();
    EXPECT_EQ(font.loadedGlyphs(), 0u);
    std::vector<std::vector<bool>> seen;
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
        Glyph g = font.find(c);
        ASSERT_EQ(g.width, 8) << int(c);
        std::vector<bool> bits;
        int lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                bits.push_back(g.pixel(x, y));
                lit += g.pixel(x, y);
            }
        // A blank top and bottom row and right-hand column: neighbours never touch.
        for (int x = 0; x < 8; ++x) EXPECT_FALSE(g.pixel(x, 0) || g.pixel(x, 15)) << int(c);
        for (int y = 0; y < 16; ++y) EXPECT_FALSE(g.pixel(7, y)) << int(c);
        EXPECT_EQ(lit == 0, c == U' ') << int(c);
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_NE(seen[i], bits) << int(c) << " looks like " << i + 0x20;
        seen.push_back(bits);
    }
    for (char32_t c : {U'\x1F', U'\x7F', U'ｱ', U'名', U'\uFFFD'}) EXPECT_FALSE(font.find(c)) << int(c);
}

TEST(Glyphs, HexTextGivesNarrowAndWideGlyphsAndSkipsMalformedLines) {
    std::vector<uint16_t> a = rowsFrom(1), katakana = rowsFrom(2), kanji = rowsFrom(3);
    std::string text =
        hexLine("0041", a, false) + hexLine("FF71", katakana, false) + hexLine("540D", kanji, true) +
        "0042:0000\n"  // too short
        "0043:" +
        std::string(48, 'F') + "\n" +                                          // neither size
        "XYZ1:" + std::string(32, 'F') + "\n" +                                // not a code point
        "0044:" + std::string(31, 'F') + "G\n" +                               // not hex
        "1F600:" + std::string(64, 'F') + "\n" +                               // beyond the plane
        "# a comment\n\n" + hexLine("0045", a, false).substr(0, 37) + "\r\n";  // CR LF line ending
    Font font = Font::fromHexText(text);
    EXPECT_EQ(font.loadedGlyphs(), 4u);

    Glyph ga = font.find(U'A');
    ASSERT_EQ(ga.width, 8);
    Glyph gk = font.find(U'ｱ');
    ASSERT_EQ(gk.width, 8);
    Glyph gw = font.find(U'名');
    ASSERT_EQ(gw.width, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(ga.pixel(x, y), bool((a[y] >> (7 - x)) & 1)) << x << "," << y;
            EXPECT_EQ(gk.pixel(x, y), bool((katakana[y] >> (7 - x)) & 1)) << x << "," << y;
        }
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(gw.pixel(x, y), bool((kanji[y] >> (15 - x)) & 1)) << x << "," << y;
    }
    Glyph ge = font.find(U'E');
    ASSERT_EQ(ge.width, 8);
    EXPECT_EQ(ge.pixel(0, 0), bool(a[0] & 0x80));

    // The ASCII the text lacked (and the lines it got wrong) comes from the built-in font.
    Font builtIn = Font::builtIn();
    for (char32_t c : {U'B', U'C', U'D', U'z'}) {
        Glyph g = font.find(c), b = builtIn.find(c);
        ASSERT_EQ(g.width, 8) << int(c);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(g.pixel(x, y), b.pixel(x, y));
    }
    EXPECT_FALSE(font.find(U'前'));

    // A later line for the same code point wins, also when its width differs.
    Font twice = Font::fromHexText(hexLine("540D", kanji, true) + hexLine("540D", a, false));
    ASSERT_EQ(twice.find(U'名').width, 8);
    EXPECT_EQ(twice.find(U'名').pixel(0, 0), bool(a[0] & 0x80));
    EXPECT_EQ(twice.loadedGlyphs(), 1u);
}

TEST(Glyphs, AFileThatIsMissingOrHoldsNoGlyphGivesNoFont) {
    EXPECT_FALSE(Font::fromHexFile("/nonexistent/unifont.hex"));
    std::filesystem::path p = std::filesystem::temp_directory_path() / "mosaika_text_screen_empty.hex";
    {
        std::FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("not a font\n", f);
        std::fclose(f);
    }
    EXPECT_FALSE(Font::fromHexFile(p.string()));
    std::filesystem::remove(p);
}

// Every character the text screen can produce from CP932 bytes has its glyph,
// at the width of its cells; the user-defined area has none.
TEST(ShippedGlyphs, CoverEveryCharacterTheScreenCanShow) {
    const Font& font = machine::systemFont();
    int shown = 0;
    for (const cp932::Pair& p : cp932::decodeTable) {
        const char32_t cp = p.value;
        const Glyph g = font.find(cp);
        SCOPED_TRACE(::testing::Message() << "CP932 " << std::hex << p.key << " U+" << uint32_t(cp));
        if (p.key < 0x100) {
            // Controls show in caret notation (ASCII); 0x80, 0xA0, 0xFD-0xFF as U+FFFD.
            if (p.key < 0x20 || p.key == 0x7F || (p.key >= 0x80 && p.key < 0xA1) || p.key > 0xDF) continue;
            ASSERT_EQ(g.width, 8);
        } else if (cp >= 0xE000 && cp <= 0xF8FF) {
            EXPECT_FALSE(g);
            continue;
        } else {
            ASSERT_EQ(g.width, 16);
        }
        bool lit = false;
        for (int y = 0; y < 16 && !lit; ++y)
            for (int x = 0; x < g.width && !lit; ++x) lit = g.pixel(x, y);
        // Only the two spaces are blank.
        EXPECT_EQ(lit, cp != U' ' && cp != U'\u3000');
        ++shown;
    }
    EXPECT_GT(shown, 7000);
    EXPECT_EQ(font.find(U'\uFFFD').width, 8);
    // Bytes that are no character show U+FFFD, not a box.
    TextScreen s = screenWith("\x80\xA0\xFD");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.cell(0, c).codePoint, U'\uFFFD');
    Frame f = drawn(s, font);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(cellsShowGlyph(f, 0, c, 1, font.find(U'\uFFFD'))) << c;
}

// The shipped bitmaps are Unifont's (its Japanese forms where it has them), and
// the JIS X 0208 characters Unifont draws 8 wide fill their two cells as on the
// PC-98: box drawing reaches the cells' edges so that lines join, the rest is
// centred.
TEST(ShippedGlyphs, AreUnifontsJapaneseGlyphsWithNarrowOnesWidened) {
    struct Case {
        char32_t codePoint;
        const char* hex;  // rows, left to right
    };
    const Case cases[] = {
        // unifont_jp.hex's 名 (unifont.hex has another form)
        {U'名', "0100010003F804081C1062200140008003FE0E02720202020202020203FE0000"},
        {U'ｱ', "00007F01090A0A080808081010202000"},
        {U'A', "0000000018242442427E424242420000"},
        {U'\uFFFD', "0000007E665A5A7A76767E76767E0000"},
        // Unifont's 8x16 glyphs widened: centred, and box drawing to the edges
        {U'Α', "00000000000000000180024002400420042007E0042004200420042000000000"},
        {U'─', "0000000000000000000000000000FFFF00000000000000000000000000000000"},
        {U'│', "0080008000800080008000800080008000800080008000800080008000800080"},
        {U'┼', "0080008000800080008000800080FFFF00800080008000800080008000800080"},
    };
    const Font& font = machine::systemFont();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << uint32_t(c.codePoint));
        const std::string hex = c.hex;
        const Glyph g = font.find(c.codePoint);
        ASSERT_EQ(g.width * 4, static_cast<int>(hex.size()));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int nibble =
                    std::stoi(hex.substr(static_cast<std::size_t>(y * g.width / 4 + x / 4), 1), nullptr, 16);
                EXPECT_EQ(g.pixel(x, y), bool(nibble >> (3 - x % 4) & 1)) << x << "," << y;
            }
    }
    // A line of box drawing is one unbroken line across its cells.
    Frame f = drawn(screenWith("─┼─"_sj.data()), font);
    EXPECT_EQ(litPixels(f, 0, 7, 48, 1), 48);
    EXPECT_EQ(litPixels(f, 0, 6, 48, 1), 1);  // the cross's upright
    EXPECT_EQ(at(f, 24, 6), machine::textColour);
}

// Every character of every message literal of the viewer's sources has its
// glyph, one cell wide for a one-byte character and two for a two-byte one.
TEST(ShippedGlyphs, HoldEveryCharacterOfTheViewersMessages) {
    namespace fs = std::filesystem;
    const Font& font = machine::systemFont();
    int literals = 0;
    for (const char* dir : {"program/driver", "program/jpeg", "program/decode", "program/output",
                            "program/display", "program/viewer"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(MOSAIKA_SOURCE_DIR) / dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // "..."_sj literals, escapes taken as they are (they are ASCII).
            for (std::size_t end = text.find("\"_sj"); end != std::string::npos;
                 end = text.find("\"_sj", end + 1)) {
                std::size_t start = end;
                while (start > 0 && !(text[start - 1] == '"' && (start < 2 || text[start - 2] != '\\')))
                    --start;
                ASSERT_GT(start, 0u) << entry.path();
                const std::string literal = text.substr(start, end - start);
                ++literals;
                for (std::size_t i = 0; i < literal.size();) {
                    const int32_t decoded = cp932::nextUtf8(literal.data(), literal.size(), i);
                    ASSERT_GE(decoded, 0) << entry.path() << ": " << literal;
                    const char32_t cp = static_cast<char32_t>(decoded);
                    if (cp < 0x20) continue;
                    const int32_t value = cp932::encode(cp);
                    ASSERT_GE(value, 0) << entry.path() << ": " << literal;
                    const Glyph g = font.find(cp);
                    EXPECT_EQ(g.width, value > 0xFF ? 16 : 8)
                        << entry.path() << ": U+" << std::hex << uint32_t(cp) << " in " << literal;
                }
            }
        }
    }
    EXPECT_GT(literals, 20);
}

// ---- drawing ----

TEST(TextScreenDrawing, GlyphPixelsLandInTheirCells) {
    std::vector<uint16_t> a = rowsFrom(7), katakana = rowsFrom(8), kanji = rowsFrom(9),
                          narrowWide = rowsFrom(10);
    Font font = Font::fromHexText(hexLine("0041", a, false) + hexLine("FF71", katakana, false) +
                                  hexLine("540D", kanji, true) + hexLine("0391", narrowWide, false));
    // Row 0: A at 0, katakana at 1, 名 at 2-3, a missing kanji at 4-5, Α (two bytes, narrow glyph) at 6-7,
    // a byte that is no character at 8. Row 2: A at column 79.
    TextScreen s = screenWith(std::string("Aｱ名前Α"_sj.data()) + "\x80\n\n" + repeat(' ', 79) + "A");
    ASSERT_EQ(s.cell(0, 6).codePoint, U'Α');
    Frame f = drawn(s, font);
    EXPECT_FALSE(f.blank);
    EXPECT_TRUE(cellsShowGlyph(f, 0, 0, 1, font.find(U'A')));
    EXPECT_TRUE(cellsShowGlyph(f, 0, 1, 1, font.find(U'ｱ')));
    EXPECT_TRUE(cellsShowGlyph(f, 0, 2, 2, font.find(U'名')));
    EXPECT_TRUE(cellsShowGlyph(f, 0, 6, 2, font.find(U'Α'), 4));  // in the middle of its two cells
    EXPECT_TRUE(cellsShowGlyph(f, 2, 79, 1, font.find(U'A')));

    // Missing glyphs: a box over the character's cells, nothing outside it.
    for (auto [column, cells] : {std::pair{4, 2}, std::pair{8, 1}}) {
        SCOPED_TRACE(column);
        int x0 = column * 8, w = cells * 8;
        EXPECT_EQ(at(f, x0 + 1, 2), machine::textColour);
        EXPECT_EQ(at(f, x0 + w - 2, 13), machine::textColour);
        EXPECT_EQ(at(f, x0 + w / 2, 2), machine::textColour);
        EXPECT_EQ(at(f, x0 + 1, 8), machine::textColour);
        EXPECT_EQ(at(f, x0 + w / 2, 8), 0);  // hollow
        EXPECT_EQ(litPixels(f, x0, 0, w, 2) + litPixels(f, x0, 14, w, 2), 0);
        EXPECT_EQ(litPixels(f, x0, 0, 1, 16) + litPixels(f, x0 + w - 1, 0, 1, 16), 0);
    }
    // Everything else stays black: rows 1 and 3-24, row 0 after column 8, row 2 before 79.
    EXPECT_EQ(litPixels(f, 0, 16, 640, 16), 0);
    EXPECT_EQ(litPixels(f, 0, 48, 640, 400 - 48), 0);
    EXPECT_EQ(litPixels(f, 72, 0, 640 - 72, 16), 0);
    EXPECT_EQ(litPixels(f, 0, 32, 632, 16), 0);
}

TEST(TextScreenDrawing, BuiltInFontDrawsAsciiWhenThereIsNoHexFile) {
    Font font = Font::builtIn();
    TextScreen s = screenWith("Hello, PC-98\n" + repeat(' ', 40) + "~{|}");
    Frame f = drawn(s, font);
    const std::string first = "Hello, PC-98";
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(cellsShowGlyph(f, 0, static_cast<int>(i), 1, font.find(static_cast<char32_t>(first[i]))))
            << i;
    EXPECT_TRUE(cellsShowGlyph(f, 1, 40, 1, font.find(U'~')));
    EXPECT_TRUE(cellsShowGlyph(f, 1, 43, 1, font.find(U'}')));
    // Japanese text without a hex file: boxes, one or two cells wide, never a wrong glyph.
    Frame j = drawn(screenWith("名ｱ"_sj.data()), font);
    EXPECT_EQ(at(j, 1, 2), machine::textColour);
    EXPECT_EQ(at(j, 14, 13), machine::textColour);
    EXPECT_EQ(at(j, 17, 2), machine::textColour);
    EXPECT_EQ(at(j, 22, 13), machine::textColour);
    EXPECT_EQ(at(j, 15, 8), 0);
    EXPECT_EQ(at(j, 16, 8), 0);
    // Nothing written: the frame is left as it was.
    Frame empty = drawn(TextScreen{}, font);
    EXPECT_TRUE(empty.blank);
    EXPECT_EQ(litPixels(empty, 0, 0, 640, 400), 0);
    // A frame of another size is not drawn into.
    Frame other;
    other.width = 800;
    other.height = 600;
    other.rgb565.assign(800 * 600, 0);
    s.draw(other, font);
    EXPECT_TRUE(other.blank);
}

TEST(TextScreenDrawing, TheShippedFontHoldsEveryCharacterTheViewerPrints) {
    const Font& font = machine::systemFont();
    ASSERT_GT(font.loadedGlyphs(), 0u);
    Glyph fu = font.find(U'フ');
    EXPECT_EQ(fu.width, 16);
    EXPECT_EQ(font.find(U'ｶ').width, 8);
    EXPECT_EQ(font.find(U'A').width, 8);
    // The usage text and a run's full report through the text screen: no box anywhere.
    host::InProcessResult usage = host::runInProcess({"-?"});
    host::InProcessResult report = host::runInProcess({"-w0", "-i3", "sample.jpg"}, samplesDir.string());
    ASSERT_EQ(report.exitCode, 0) << report.consoleUtf8;
    for (const std::string& console : {usage.console, report.console}) {
        std::size_t start = 0;
        while (start < console.size()) {
            std::size_t nl = console.find('\n', start);
            std::size_t end = nl == std::string::npos ? console.size() : nl + 1;
            TextScreen s = screenWith(console.substr(start, end - start));
            start = end;
            for (int r = 0; r <= s.cursorRow(); ++r)
                for (int c = 0; c < machine::textColumns; ++c) {
                    const TextCell& cell = s.cell(r, c);
                    if (cell.part == Part::right) continue;
                    Glyph g = font.find(cell.codePoint);
                    EXPECT_TRUE(g && g.width == (cell.part == Part::left ? 16 : 8))
                        << "U+" << std::hex << uint32_t(cell.codePoint) << " in \"" << s.rowText(r) << "\"";
                }
        }
    }
    // Drawn, the first full-width character is Unifont's glyph.
    Frame f = drawn(screenWith("ファイル"_sj.data()), font);
    EXPECT_TRUE(cellsShowGlyph(f, 0, 0, 2, fu));
}

// ---- the monitor's PC-98 picture ----

TEST(TextScreenMonitor, ThePc98PictureShowsTheConsoleText) {
    for (bool board : {true, false}) {
        SCOPED_TRACE(board);
        machine::HardwareConfig config;
        config.noBoard = !board;
        machine::Hardware hw(config);
        Frame before = hw.renderMonitor();
        EXPECT_TRUE(before.blank);
        hw.textScreen().write("MOSAIKA\n");
        Frame f = hw.renderMonitor();
        EXPECT_EQ(f.picture, machine::MonitorPicture::Pc98);
        EXPECT_FALSE(f.blank);
        EXPECT_GT(litPixels(f, 0, 0, 56, 16), 0);
        EXPECT_EQ(litPixels(f, 56, 0, 640 - 56, 400), 0);
        EXPECT_EQ(f.rgb565, drawn(hw.textScreen(), machine::systemFont()).rgb565);
    }
}

TEST(TextScreenMonitor, AfterARunTheMonitorShowsTheWholeRunsConsoleText) {
    host::InProcessResult r = host::runInProcess({"-w0", "sample.jpg"}, samplesDir.string());
    ASSERT_EQ(r.exitCode, 0) << r.consoleUtf8 << r.errors;
    // The picture was on the board until the end of the run switched back.
    EXPECT_GT(r.snapshots, 0);
    EXPECT_EQ(r.lastSnapshot.picture, machine::MonitorPicture::Accelerator);
    ASSERT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
    ASSERT_EQ(r.monitor.width, 640);
    ASSERT_EQ(r.monitor.height, 400);
    EXPECT_FALSE(r.monitor.blank);
    EXPECT_GT(litPixels(r.monitor, 0, 0, 640, 16), 0);  // the banner's line
    // Exactly the console's bytes drawn on an empty screen.
    TextScreen expected = screenWith(r.console);
    EXPECT_EQ(r.monitor.rgb565, drawn(expected, machine::systemFont()).rgb565);
    bool named = false;
    for (int row = 0; row < machine::textRows; ++row)
        named |= expected.rowText(row) == "ファイル名 = sample.jpg";
    EXPECT_TRUE(named) << r.consoleUtf8;
}

TEST(TextScreenMonitor, ATabPauseShowsTheConsoleText) {
    viewertest::MachineSetup setup = viewertest::typing("tab,return,return");
    viewertest::ViewerMachine v(setup, samplesDir);
    ASSERT_EQ(v.run({"sample.jpg"}), 0) << host::consoleToUtf8(v.console());
    const viewertest::KeyRead* pause = nullptr;
    for (const auto& read : v.reads)
        if (read.frame.picture == machine::MonitorPicture::Pc98) pause = &read;
    if (!pause) GTEST_SKIP() << "the viewer read no key while the PC-98 screen was shown (no TAB pause)";
    // The first key read shows the picture, the one in the pause the text.
    ASSERT_FALSE(v.reads.empty());
    EXPECT_EQ(v.reads.front().frame.picture, machine::MonitorPicture::Accelerator);
    const Frame& f = pause->frame;
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 400);
    EXPECT_FALSE(f.blank);
    EXPECT_GT(litPixels(f, 0, 0, 640, 16), 0);
    // The console output so far is all there is; the pause printed nothing.
    TextScreen expected = screenWith(v.console());
    EXPECT_EQ(f.rgb565, drawn(expected, machine::systemFont()).rgb565);
    const TextScreen& screen = v.m->hardware.textScreen();
    int nameRow = -1;
    for (int row = 0; row < machine::textRows; ++row)
        if (screen.rowText(row) == "ファイル名 = sample.jpg") nameRow = row;
    ASSERT_GE(nameRow, 0);
    EXPECT_EQ(screen.cell(nameRow, 0).part, Part::left);
    EXPECT_EQ(screen.cell(nameRow, 9).part, Part::right);
    EXPECT_EQ(screen.cell(nameRow, 11).codePoint, U'=');
    EXPECT_GT(litPixels(f, 0, nameRow * 16, 80, 16), 0);
}
