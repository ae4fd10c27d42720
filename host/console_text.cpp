/*
 * Converts the viewer's console bytes to UTF-8 and escapes text for host messages, so that control
 * bytes are shown instead of acted on. ConsoleText keeps its decoder between calls, which lets a
 * character be split across two writes; finish closes the stream. The message functions keep no
 * state.
 */
#include "host/console_text.h"

#include <cstdint>

#include "cp932/cp932.h"

namespace host {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void ConsoleText::single(uint8_t b, std::string& out) {
    if (b == 0x0A || b == 0x09 || b == 0x07) {
        out += static_cast<char>(b);
    } else if (b < 0x20) {
        out += '^';
        // Adding 0x40 gives the caret letter: ESC, 0x1B, becomes 0x5B, "[".
        out += static_cast<char>(b + 0x40);
    } else if (b == 0x7F) {
        out += "^?";
    } else if (b < 0x80) {
        out += static_cast<char>(b);  // 0x5C is "\" and 0x7E is "~", as CP932 has them
    } else if (b >= 0xA1 && b <= 0xDF) {
        cp932::appendUtf8(out, static_cast<uint32_t>(cp932::decode(b)));  // half-width katakana
    } else {
        // 0x80, 0xA0 and 0xFD..0xFF are no characters of CP932.
        out += replacement;
    }
}

void ConsoleText::convert(const char* bytes, std::size_t count, std::string& out) {
    for (std::size_t i = 0; i < count; ++i)
        decoder_.feed(
            static_cast<uint8_t>(bytes[i]), [&](uint32_t cp) { cp932::appendUtf8(out, cp); },
            [&](uint8_t b) { single(b, out); }, [&] { out += replacement; });
}

void ConsoleText::finish(std::string& out) {
    if (decoder_.waiting()) out += replacement;
    // Dropping the lead byte lets the same object start a new output.
    decoder_.lead = -1;
}

std::string consoleToUtf8(std::string_view bytes) {
    ConsoleText text;
    std::string out;
    text.convert(bytes.data(), bytes.size(), out);
    text.finish(out);
    return out;
}

std::string escapeForMessage(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        auto b = static_cast<uint8_t>(text[i]);
        int32_t cp = cp932::nextUtf8(text.data(), text.size(), i);
        if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
            out.append(text.substr(start, i - start));
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            // Only one byte is escaped, then decoding resumes right after it. U+0085, the bytes C2
            // 85, thus becomes \xC2\x85: its second byte is no character on its own and is escaped
            // in the next round.
            i = start + 1;
        }
    }
    return out;
}

std::string quotedForMessage(std::string_view text) { return "'" + escapeForMessage(text) + "'"; }

std::string escapeLines(std::string_view lines) {
    std::string out;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        out += escapeForMessage(lines.substr(start, end - start));
        if (end < lines.size()) out += '\n';
        // Steps over the line break. A last line without one gets none added.
        start = end + 1;
    }
    return out;
}

}  // namespace host
