// The kitty graphics protocol: the image's own pixels in base64 chunks.
#include <algorithm>
#include <cstdio>

#include "native/terminal/internal.h"

namespace host::tty {

namespace {

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += base64Digits[v >> 18];
        out += base64Digits[v >> 12 & 63];
        out += base64Digits[v >> 6 & 63];
        out += base64Digits[v & 63];
    }
    if (i < count) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < count ? bytes[i + 1] << 8 : 0);
        out += base64Digits[v >> 18];
        out += base64Digits[v >> 12 & 63];
        out += i + 1 < count ? base64Digits[v >> 6 & 63] : '=';
        out += '=';
    }
}

}  // namespace

void appendKittyImage(std::string& out, const std::vector<uint8_t>& rgb, int width, int height,
                      bool throughTmux) {
    char buffer[96];
    // Inside tmux each sequence goes through on its own, its ESCs doubled.
    std::string piece;
    std::string& to = throughTmux ? piece : out;
    auto sequenceDone = [&] {
        if (!throughTmux) return;
        appendThroughTmux(out, piece);
        piece.clear();
    };
    // One image at a time, always number 1: the old one and its placement go first.
    to += "\x1b_Ga=d,d=I,i=1,q=2\x1b\\";
    sequenceDone();
    // Chunks of 4096 base64 digits (3072 bytes), encoded straight into the frame.
    constexpr std::size_t chunk = 3072;
    out.reserve(out.size() + rgb.size() / 3 * 4 + rgb.size() / chunk * (throughTmux ? 32 : 16) + 64);
    for (std::size_t at = 0; at < rgb.size(); at += chunk) {
        bool more = at + chunk < rgb.size();
        if (at == 0)
            std::snprintf(buffer, sizeof buffer, "\x1b_Ga=T,f=24,s=%d,v=%d,i=1,q=2,C=1,m=%d;", width, height,
                          more ? 1 : 0);
        else
            std::snprintf(buffer, sizeof buffer, "\x1b_Gm=%d;", more ? 1 : 0);
        to += buffer;
        appendBase64(to, rgb.data() + at, std::min(chunk, rgb.size() - at));
        to += "\x1b\\";
        sequenceDone();
    }
}

}  // namespace host::tty
