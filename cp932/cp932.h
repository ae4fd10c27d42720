// CP932 (Shift-JIS as MS-DOS and Windows use it): code-point tables shared by
// the viewer's compile-time message literals and the host's console and file
// name conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cp932/cp932_table.inc"

namespace cp932 {

struct Pair {
    uint32_t key;
    uint32_t value;
};

// Code point -> CP932 value (one byte, or lead << 8 | trail), by code point.
inline constexpr Pair encodeTable[] = {MOSAIKA_CP932_ENCODE_TABLE};
// CP932 value -> code point, by CP932 value.
inline constexpr Pair decodeTable[] = {MOSAIKA_CP932_DECODE_TABLE};

constexpr int32_t lookup(const Pair* table, std::size_t count, uint32_t key) {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (table[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count && table[lo].key == key) return static_cast<int32_t>(table[lo].value);
    return -1;
}

// CP932 value of a code point, or -1 when CP932 cannot hold it.
constexpr int32_t encode(char32_t codePoint) {
    return lookup(encodeTable, std::size(encodeTable), codePoint);
}

// Code point of a one-byte (value < 0x100) or two-byte CP932 value, or -1.
constexpr int32_t decode(uint32_t value) { return lookup(decodeTable, std::size(decodeTable), value); }

// True for a byte that starts a two-byte character.
constexpr bool isLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// True for a byte that may stand second in a two-byte character.
constexpr bool isTrailByte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Splits a CP932 byte stream into characters; a lead byte may end one write
// and its second byte begin the next.
struct StreamDecoder {
    int lead = -1;  // a lead byte waiting for its second byte, or -1

    bool waiting() const { return lead >= 0; }

    // Feeds one byte: a two-byte character goes to onPair(code point), a byte
    // standing alone to onSingle(byte), a broken or unassigned pair to onBad().
    // An unassigned pair gives back its second byte when that is ASCII, so a
    // newline or a letter after a stray lead byte is not lost.
    template <class OnPair, class OnSingle, class OnBad>
    void feed(uint8_t b, OnPair&& onPair, OnSingle&& onSingle, OnBad&& onBad) {
        if (lead >= 0) {
            auto first = static_cast<uint32_t>(lead);
            lead = -1;
            if (isTrailByte(b)) {
                int32_t cp = decode(first << 8 | b);
                if (cp >= 0) {
                    onPair(static_cast<uint32_t>(cp));
                    return;
                }
                onBad();
                if (b >= 0x80) return;
            } else {
                onBad();
            }
        }
        if (isLeadByte(b)) {
            lead = b;
            return;
        }
        onSingle(b);
    }
};

// Appends the UTF-8 form of a code point.
inline void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i..n); advances i. Returns -1 for malformed input.
constexpr int32_t nextUtf8(const char* s, std::size_t n, std::size_t& i) {
    auto b0 = static_cast<uint8_t>(s[i]);
    int extra = 0;
    uint32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(extra) >= n) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return static_cast<int32_t>(cp);
}

// A message literal converted to CP932 at compile time; NUL-terminated.
template <std::size_t N>
struct Text {
    std::array<char, N> bytes{};
    std::size_t length = 0;
    constexpr const char* data() const { return bytes.data(); }
    constexpr std::size_t size() const { return length; }
    constexpr operator const char*() const { return bytes.data(); }
};

template <std::size_t N>
struct Utf8Literal {
    char chars[N];
    constexpr Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
};

template <Utf8Literal S>
struct Converted {
    static constexpr Text<sizeof(S.chars)> make() {
        Text<sizeof(S.chars)> t{};
        constexpr std::size_t n = sizeof(S.chars) - 1;  // without the NUL
        std::size_t i = 0, o = 0;
        while (i < n) {
            int32_t cp = nextUtf8(S.chars, n, i);
            if (cp < 0) throw "malformed UTF-8 in a message literal";
            int32_t v = cp < 0x80 ? cp : encode(static_cast<char32_t>(cp));
            if (v < 0) throw "character that CP932 cannot hold in a message literal";
            if (v > 0xFF) t.bytes[o++] = static_cast<char>(v >> 8);
            t.bytes[o++] = static_cast<char>(v & 0xFF);
        }
        t.bytes[o] = 0;
        t.length = o;
        return t;
    }
    static constexpr Text<sizeof(S.chars)> value = make();
};

}  // namespace cp932

// "テキスト"_sj is the CP932 (Shift-JIS) form of a UTF-8 literal, made at compile time.
template <cp932::Utf8Literal S>
constexpr const auto& operator""_sj() {
    return cp932::Converted<S>::value;
}
