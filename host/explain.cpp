#include "host/explain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/console_text.h"
#include "machine/dos.h"
#include "program/base/console.h"

namespace host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// The whole of text against the pattern; the values of its conversions in order.
bool matchFrom(std::string_view pattern, std::string_view text, std::vector<MessageValue>& values) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] != '%') {
        return !text.empty() && text[0] == pattern[0] && matchFrom(pattern.substr(1), text.substr(1), values);
    }
    // %d %u %X %s, with an optional precision (%.2X).
    std::size_t at = 1;
    while (at < pattern.size() && (pattern[at] == '.' || isDigit(pattern[at]))) ++at;
    if (at >= pattern.size()) return false;
    const char conversion = pattern[at];
    std::string_view rest = pattern.substr(at + 1);
    std::size_t first = 0, taken = 0;
    if (conversion == 's') {
        // Shortest first: the literal after it decides.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            std::size_t mark = values.size();
            values.push_back({'s', std::string(text.substr(0, n))});
            if (matchFrom(rest, text.substr(n), values)) return true;
            values.resize(mark);
        }
        return false;
    }
    if (conversion == 'd' && !text.empty() && text[0] == '-') first = 1;
    taken = first;
    while (taken < text.size() && (conversion == 'X' ? isHex(text[taken]) : isDigit(text[taken]))) ++taken;
    if (taken == first) return false;
    std::size_t mark = values.size();
    values.push_back({conversion, std::string(text.substr(0, taken))});
    if (matchFrom(rest, text.substr(taken), values)) return true;
    values.resize(mark);
    return false;
}

// The literal end of a pattern, after its last conversion.
std::string_view literalEnd(std::string_view pattern) {
    std::size_t percent = pattern.rfind('%');
    if (percent == std::string_view::npos) return pattern;
    std::size_t at = percent + 1;
    while (at < pattern.size() && (pattern[at] == '.' || isDigit(pattern[at]))) ++at;
    return at < pattern.size() ? pattern.substr(at + 1) : std::string_view{};
}

std::string toUtf8(std::string_view cp932) {
    std::string utf8;
    if (machine::cp932ToUtf8(cp932, utf8)) return utf8;
    return std::string(cp932);  // escaped as bytes that are not UTF-8
}

long valueOf(const MessageValue& v) {
    return std::strtol(v.text.c_str(), nullptr, v.conversion == 'X' ? 16 : 10);
}

std::string hexByte(long code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02lX", code & 0xFF);
    return text;
}

// The marker's name as the JPEG standard gives it.
std::string markerName(long code) {
    static const char* const frames[16] = {"SOF0", "SOF1",  "SOF2",  "SOF3", "DHT",   "SOF5",
                                           "SOF6", "SOF7",  "JPG",   "SOF9", "SOF10", "SOF11",
                                           "DAC",  "SOF13", "SOF14", "SOF15"};
    std::string name;
    if (code >= 0xC0 && code <= 0xCF) {
        name = frames[code - 0xC0];
    } else if (code >= 0xD0 && code <= 0xD7) {
        name = "RST" + std::to_string(code - 0xD0);
    } else if (code >= 0xE0 && code <= 0xEF) {
        name = "APP" + std::to_string(code - 0xE0);
    } else {
        switch (code) {
            case 0x01:
                name = "TEM";
                break;
            case 0xD8:
                name = "SOI";
                break;
            case 0xD9:
                name = "EOI";
                break;
            case 0xDA:
                name = "SOS";
                break;
            case 0xDB:
                name = "DQT";
                break;
            case 0xDC:
                name = "DNL";
                break;
            case 0xDD:
                name = "DRI";
                break;
            case 0xDE:
                name = "DHP";
                break;
            case 0xDF:
                name = "EXP";
                break;
            case 0xFE:
                name = "COM";
                break;
            default:
                name = code >= 0xF0 ? "JPG" + std::to_string(code - 0xF0) : "reserved";
                break;
        }
    }
    return hexByte(code) + " (" + name + ")";
}

// A frame type the program does not decode, or a marker where a frame header should be.
std::string frameText(long code) {
    const std::string sof = "SOF" + std::to_string(code - 0xC0);
    const std::string jpegtran = "make a baseline copy with 'jpegtran -copy none'";
    const std::string reencode = "make a baseline copy with a program that reads it";
    switch (code) {
        case 0xC2:
            return "progressive JPEG (" + sof + ") is not supported: " + jpegtran;
        case 0xC3:
            return "lossless JPEG (" + sof + ") is not supported: " + reencode;
        case 0xC5:
        case 0xC6:
        case 0xC7:
            return "hierarchical JPEG (" + sof + ") is not supported: " + reencode;
        case 0xC9:
        case 0xCA:
            return "arithmetic-coded JPEG (" + sof + ") is not supported: " + jpegtran;
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return "arithmetic-coded JPEG (" + sof + ") is not supported: " + reencode;
        default:
            break;
    }
    return "bad JPEG data: " + markerName(code) + " comes before any frame header (SOF): the file is damaged";
}

// Why the data ended: the file's first bytes tell a file that is no JPEG at all.
std::string endText(const std::optional<std::string>& hostPath) {
    const std::string cut = "the JPEG data ends early: the file is cut short; copy or download it again";
    if (!hostPath) return cut;
    std::ifstream in(*hostPath, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    const auto n = static_cast<std::size_t>(in.gcount());
    if (!in && n == 0 && !in.eof()) return cut;
    if (n == 0) return "the file is empty";
    std::string_view b(head, n);
    if (n >= 2 && b[0] == '\xFF' && b[1] == '\xD8') return cut;
    struct Signature {
        std::string_view bytes;
        std::size_t at;
        const char* name;
    };
    static const Signature signatures[] = {
        {"\x89PNG\r\n\x1A\n", 0, "the PNG signature"},
        {"GIF8", 0, "the GIF signature"},
        {"BM", 0, "the BMP signature"},
        {std::string_view("II*\0", 4), 0, "the TIFF signature"},
        {std::string_view("MM\0*", 4), 0, "the TIFF signature"},
        {"WEBP", 8, "the WebP signature"},
        {"ftyp", 4, "an ISO media signature (HEIF, AVIF or MP4)"},
        {"%PDF", 0, "the PDF signature"},
        {"PK\x03\x04", 0, "the ZIP signature"},
        {"\x1F\x8B", 0, "the gzip signature"},
    };
    std::string what;
    for (const Signature& s : signatures)
        if (b.size() >= s.at + s.bytes.size() && b.substr(s.at, s.bytes.size()) == s.bytes) {
            what = s.name;
            break;
        }
    bool text = true;
    for (char c : b) text = text && ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t');
    if (what.empty() && text) what = "text";
    if (what.empty()) {
        what = "the bytes";
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(b[i]));
            what += hex;
        }
    }
    return "not a JPEG file (it begins with " + what + ")";
}

// Why a file that is there did not open; nothing for one that is not there.
std::string openText(const std::optional<std::string>& hostPath) {
    struct stat st;
    if (!hostPath || ::stat(hostPath->c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return ": it is a directory";
    if (!S_ISREG(st.st_mode)) return ": it is not a regular file";
    if (::access(hostPath->c_str(), R_OK) != 0) return ": permission denied";
    return {};
}

const char hostPathRule[] =
    "a word that begins with / is a host path only when it names an existing file or directory, or a pattern "
    "in one";

// A word the viewer refused.
std::string wordText(const std::string& cp932Word) {
    std::string word = toUtf8(cp932Word);
    std::string shown = quotedForMessage(word);
    if (looksLikeHostPath(cp932Word)) return shown + ": no such file or directory (" + hostPathRule + ")";
    if (!word.empty() && (word[0] == '-' || word[0] == '/'))
        return shown + " is not an option of the viewer: see 'mosaika -?'";
    return shown + " is not an option of the viewer";
}

}  // namespace

bool looksLikeHostPath(std::string_view word) {
    return word.size() > 1 && word[0] == '/' && word.find('/', 1) != std::string_view::npos;
}

std::string unmappedPathNote(std::string_view cp932Word) {
    const char letter = cp932Word[1];
    const bool named = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') || letter == '?';
    return "mosaika: note: " + quotedForMessage(toUtf8(std::string(cp932Word))) +
           ": no such file or directory, so the viewer read it as " +
           (named ? "its option -" + std::string(1, letter) : std::string("an option")) + " (" +
           hostPathRule + ")\n";
}

const StopMessage* findStopMessage(std::string_view console, int exitCode,
                                   std::vector<MessageValue>& values) {
    // The longest message, a rejected 255-byte word, fits in this.
    constexpr std::size_t window = 1024;
    if (console.size() > window) console = console.substr(console.size() - window);
    for (int k = 0; k < stopMessageCount; ++k) {
        const StopMessage& m = stopMessages[k];
        if (m.exitCode != exitCode) continue;
        std::string_view pattern = m.text;
        std::string_view end = literalEnd(pattern);
        if (console.size() < end.size() || console.substr(console.size() - end.size()) != end) continue;
        for (std::size_t start = console.size() - end.size() + 1; start-- > 0;) {
            values.clear();
            if (matchFrom(pattern, console.substr(start), values)) return &m;
        }
    }
    values.clear();
    return nullptr;
}

std::string shownFileName(std::string_view cp932Name) {
    std::string name = toUtf8(cp932Name);
    // c:/home/me/x.jpg came from /home/me/x.jpg.
    if (name.size() > 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' && name[2] == '/')
        name.erase(0, 2);
    return escapeForMessage(name);
}

namespace {

// The English of a table entry with its values and the file filled in.
std::string expand(std::string_view english, const std::vector<MessageValue>& values, const std::string& file,
                   const std::optional<std::string>& hostPath) {
    std::string text;
    {
        for (std::size_t i = 0; i < english.size();) {
            std::size_t close = english[i] == '{' ? english.find('}', i) : std::string_view::npos;
            if (close == std::string_view::npos) {
                text += english[i++];
                continue;
            }
            std::string_view key = english.substr(i + 1, close - i - 1);
            i = close + 1;
            const char last = key.empty() ? 0 : key.back();
            const MessageValue* value =
                last >= '1' && last <= '9' && static_cast<std::size_t>(last - '1') < values.size()
                    ? &values[static_cast<std::size_t>(last - '1')]
                    : nullptr;
            std::string_view name = key.substr(0, key.size() - (value ? 1 : 0));
            if (name == "file")
                text += file;
            else if (name == "end")
                text += endText(hostPath);
            else if (name == "why")
                text += openText(hostPath);
            else if (!value)
                text += "?";
            else if (name.empty())
                text += escapeForMessage(toUtf8(value->text));
            else if (name == "marker")
                text += markerName(valueOf(*value));
            else if (name == "frame")
                text += frameText(valueOf(*value));
            else if (name == "word")
                text += wordText(value->text);
        }
    }
    return text;
}

}  // namespace

std::string noteLine(std::string_view written, std::string_view fileName) {
    // Notes are short; anything long is a report or a comment.
    if (written.size() > 160) return {};
    for (int k = 0; k < stopMessageCount; ++k) {
        const StopMessage& m = stopMessages[k];
        if (m.exitCode != 0) continue;
        std::vector<MessageValue> values;
        if (!matchFrom(m.text, written, values)) continue;
        std::string file = fileName.empty() ? std::string() : shownFileName(fileName) + ": ";
        return "mosaika: " + file + expand(m.english, values, file, std::nullopt) + "\n";
    }
    return {};
}

std::string stopLine(const StopFacts& facts) {
    // The program's own codes; the host says what its own failures were.
    if (facts.exitCode < 1 || facts.exitCode > 5) return {};
    std::vector<MessageValue> values;
    const StopMessage* message = findStopMessage(facts.console, facts.exitCode, values);
    const std::string file = facts.fileName.empty() ? std::string("the file") : shownFileName(facts.fileName);
    std::string text;
    if (message) {
        text = expand(message->english, values, file, facts.hostPath);
    } else if (facts.exitCode == 2) {
        text = (facts.fileName.empty() ? std::string() : file + ": ") + interruptedText;
    } else {
        text = (facts.fileName.empty() ? std::string() : file + ": ") + "the viewer stopped";
    }
    return "mosaika: " + text + " (exit " + std::to_string(facts.exitCode) + ")\n";
}

}  // namespace host
