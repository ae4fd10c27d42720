// Bitmap glyphs of the PC-98 text screen: 8x16 for a half-width character,
// 16x16 for a full-width one, keyed by Unicode code point. The program carries
// its own: GNU Unifont's glyphs of every character the screen can show, made
// by tools/make_glyphs.py into machine/glyph_data.inc (licence beside it), so
// no file of the host is read for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

inline constexpr int glyphHeight = 16;

struct Glyph {
    int width = 0;                  // 8 or 16; 0: the font has no such glyph
    const uint8_t* bits = nullptr;  // 16 rows of width / 8 bytes, leftmost pixel in bit 7

    explicit operator bool() const { return width != 0; }
    bool pixel(int x, int y) const {
        int bytesPerRow = width / 8;
        return (bits[y * bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
    }
};

class Font {
   public:
    // Printable ASCII (0x20-0x7E) from the built-in table, nothing else.
    static Font builtIn();
    // The glyphs compiled into the program: JIS X 0201 (ASCII, half-width
    // katakana) and U+FFFD at 8x16, every two-byte CP932 character outside
    // the user-defined area at 16x16.
    static Font shipped();
    // The glyphs of .hex text ("XXXX:" and 32 or 64 hex digits a line; other
    // lines are skipped). ASCII the text lacks comes from the built-in table.
    static Font fromHexText(std::string_view text);
    // The same from a file; nullopt when it cannot be read or holds no glyph.
    static std::optional<Font> fromHexFile(const std::string& path);

    // The glyph of a code point, or an empty one.
    Glyph find(char32_t codePoint) const {
        if (codePoint >= entries_.size()) return {};
        const Entry& e = entries_[codePoint];
        if (e.width == 0) return {};
        return {e.width, bits_.data() + e.offset};
    }
    // Glyphs taken from a .hex file (0 for the built-in font).
    std::size_t loadedGlyphs() const { return loaded_; }

   private:
    struct Entry {
        uint32_t offset = 0;
        uint8_t width = 0;
    };
    Font();
    // True when the code point had no glyph before.
    bool add(char32_t codePoint, int width, const uint8_t* bits);
    void addBuiltIn();

    std::vector<Entry> entries_;  // by code point, the Basic Multilingual Plane
    std::vector<uint8_t> bits_;
    std::size_t loaded_ = 0;
};

// The font the monitor draws with: the shipped one, made once, on first use.
const Font& systemFont();

}  // namespace machine
