/*
 * Explains in one English line why the viewer stopped, from its exit code, the end of its console
 * output and the file on the host. findStopMessage matches the console against the printf-style
 * patterns in stopMessages and captures their values; expand puts these into the entry's English
 * text. stopLine ties this together, but lets the file's first bytes overrule the message when
 * they show that it is no JPEG file. noteLine uses the same table for messages with exit code 0,
 * which do not end the program.
 */
#include "host/explain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/console_text.h"
#include "host/options.h"
#include "machine/dos.h"
#include "program/base/console.h"

namespace host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// The whole of text against the pattern; the values of its conversions in order.
bool matchFrom(std::string_view pattern, std::string_view text, std::vector<MessageValue>& values) {
    // Recursion consumes the pattern from the left, and success needs both pattern and text used
    // up. A failed attempt leaves values as it found them, so a caller can try another split.
    if (pattern.empty()) return text.empty();
    if (pattern[0] != '%') {
        return !text.empty() && text[0] == pattern[0] && matchFrom(pattern.substr(1), text.substr(1), values);
    }
    // %d %u %X %s, with an optional precision (%.2X).
    std::size_t at = 1;
    while (at < pattern.size() && (pattern[at] == '.' || isDigit(pattern[at]))) ++at;
    // A percent sign with no conversion letter after it matches nothing.
    if (at >= pattern.size()) return false;
    const char conversion = pattern[at];
    std::string_view rest = pattern.substr(at + 1);
    std::size_t first = 0, taken = 0;
    // With the pattern "%s: %d" and the text "a: b: 7", the capture "a" fails because "b" is no
    // digit. Longer captures follow until "a: b" leaves ": 7", giving the values "a: b" and "7".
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
    // Only %d accepts a minus sign, and the sign stays part of the captured text.
    if (conversion == 'd' && !text.empty() && text[0] == '-') first = 1;
    // Numbers take every digit they can and are never shortened afterwards, so a pattern cannot
    // have a literal digit directly after a number. The precision is skipped, not checked.
    taken = first;
    while (taken < text.size() && (conversion == 'X' ? isHex(text[taken]) : isDigit(text[taken]))) ++taken;
    // Catches both a missing number and a minus sign with no digits after it.
    if (taken == first) return false;
    std::size_t mark = values.size();
    values.push_back({conversion, std::string(text.substr(0, taken))});
    if (matchFrom(rest, text.substr(taken), values)) return true;
    values.resize(mark);
    return false;
}

// The literal end of a pattern, after its last conversion.
std::string_view literalEnd(std::string_view pattern) {
    // A pattern without conversions is literal throughout; one that ends in a conversion yields an
    // empty end, which every console text satisfies.
    std::size_t percent = pattern.rfind('%');
    if (percent == std::string_view::npos) return pattern;
    std::size_t at = percent + 1;
    while (at < pattern.size() && (pattern[at] == '.' || isDigit(pattern[at]))) ++at;
    return at < pattern.size() ? pattern.substr(at + 1) : std::string_view{};
}

// The result is not ready for display: callers still pass it through one of the escaping
// functions.
std::string toUtf8(std::string_view cp932) {
    std::string utf8;
    if (machine::cp932ToUtf8(cp932, utf8)) return utf8;
    return std::string(cp932);  // escaped as bytes that are not UTF-8
}

long valueOf(const MessageValue& v) {
    // The base follows the conversion that captured the text: "C2" from %X is 194, "-12" from %d
    // is -12.
    return std::strtol(v.text.c_str(), nullptr, v.conversion == 'X' ? 16 : 10);
}

std::string hexByte(long code) {
    char text[8];
    // The mask keeps the output at two digits, so it fits the buffer whatever number was captured.
    std::snprintf(text, sizeof text, "0x%02lX", code & 0xFF);
    return text;
}

// The marker's name as the JPEG standard gives it.
std::string markerName(long code) {
    // Indexed by the low four bits of 0xC0 to 0xCF. The entries at 4, 8 and 12 are not frame
    // types, which is why the names cannot simply be counted.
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
                // 0xF5 becomes "JPG5". 0xFE also lies in this range, but its own case above names
                // it COM.
                name = code >= 0xF0 ? "JPG" + std::to_string(code - 0xF0) : "reserved";
                break;
        }
    }
    return hexByte(code) + " (" + name + ")";
}

// A frame type the program does not decode, or a marker where a frame header should be.
// refusal: why the host gave the file as it is, though it needed a copy.
std::string frameText(long code, const std::string& refusal) {
    // Computed for any code but used only in the frame cases below, where 0xC2 gives "SOF2".
    const std::string sof = "SOF" + std::to_string(code - 0xC0);
    const std::string reencode = "make a baseline copy with a program that reads it";
    // mosaika gives the viewer a baseline copy of these unless told not to.
    const std::string copied = refusal.empty()
                                   ? ": mosaika gives the viewer a lossless baseline copy of it "
                                     "when --as-is is left out"
                                   : ", and no lossless baseline copy could be made (" + refusal + ")";
    // Only progressive and arithmetic-coded frames 0xC2, 0xC9 and 0xCA mention the host's copy.
    // The other listed types advise re-encoding, and any remaining code, such as 0xDA, is reported
    // as a marker that came too early.
    switch (code) {
        case 0xC2:
            return "progressive JPEG (" + sof + ") is not supported" + copied;
        case 0xC3:
            return "lossless JPEG (" + sof + ") is not supported: " + reencode;
        case 0xC5:
        case 0xC6:
        case 0xC7:
            return "hierarchical JPEG (" + sof + ") is not supported: " + reencode;
        case 0xC9:
        case 0xCA:
            return "arithmetic-coded JPEG (" + sof + ") is not supported" + copied;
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

// Why the data ended early.
std::string endText() { return "the JPEG data ends early: the file is cut short; copy or download it again"; }

bool exists(const std::string& path) {
    struct stat st;
    // Follows symbolic links, so a link whose target is gone counts as absent. Directories count
    // as present.
    return ::stat(path.c_str(), &st) == 0;
}

// Why a file did not open. givenName: the name as the command gave it, which
// the viewer gave ".jpg" when it had no extension.
std::string openText(const std::optional<std::string>& hostPath, const std::string& file,
                     const std::string& givenName) {
    struct stat st;
    // Without a host path there is nothing to examine, so the reason stays general.
    if (!hostPath) return file + ": cannot open it";
    if (::stat(hostPath->c_str(), &st) != 0) {
        // Saved at once, because later library calls may change errno.
        const int error = errno;
        if (error == EACCES) return file + ": cannot open it: permission denied on a directory of its path";
        if (error != ENOENT) return file + ": cannot open it: " + std::strerror(error);
        std::string given = shownFileName(givenName);
        // Only the last component decides whether there was an extension: in "a.b/photo" the
        // search starts after the slash and finds no dot.
        const std::size_t slash = givenName.find_last_of("\\/:");
        const bool extended =
            givenName.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
        // The size test guards the subtraction below, which removes the four characters of ".jpg".
        if (givenName.empty() || extended || hostPath->size() < 4) return file + ": no such file";
        // The viewer tried NAME.jpg; the name as given may be there.
        const std::string bare = hostPath->substr(0, hostPath->size() - 4);
        // The directory test comes before exists, which would also accept a directory and then
        // advise renaming it.
        struct stat bareStat;
        if (::stat(bare.c_str(), &bareStat) == 0 && S_ISDIR(bareStat.st_mode))
            return file + ": no such file (names tried: " + given + ", " + file + "): " + given +
                   " is a directory; for the pictures in it give '" + given + "/*.jpg'";
        if (exists(bare))
            return file + ": no such file (names tried: " + given + ", " + file +
                   "): the viewer gives a name without an extension \".jpg\", so " + given +
                   " itself is not opened; rename it " + file;
        return file + ": no such file (names tried: " + given + ", " + file + ")";
    }
    // From here on the path exists; the checks run from the kind of file to its permissions. If
    // none of them explains the failure, the last line gives no cause.
    if (S_ISDIR(st.st_mode)) return file + ": is a directory, not a file";
    if (!S_ISREG(st.st_mode)) return file + ": cannot open it: it is not a regular file";
    if (::access(hostPath->c_str(), R_OK) != 0) return file + ": cannot open it: permission denied";
    return file + ": cannot open it";
}

const char hostPathRule[] =
    "a word that begins with / is a host path only when it names an existing file or directory, or a pattern "
    "in one";

// A word the viewer refused.
std::string wordText(const std::string& cp932Word) {
    std::string word = toUtf8(cp932Word);
    std::string shown = quotedForMessage(word);
    // Tested before the options, since a path such as /a/b also begins like an option with the
    // letter a.
    if (looksLikeHostPath(cp932Word)) return shown + ": no such file or directory (" + hostPathRule + ")";
    if (word.size() >= 2 && (word[0] == '-' || word[0] == '/')) {
        // Only ASCII capitals are lowered, so -Q finds the entry for q without depending on the
        // locale.
        const char letter =
            static_cast<char>(word[1] >= 'A' && word[1] <= 'Z' ? word[1] - 'A' + 'a' : word[1]);
        for (const ViewerOption& v : viewerOptions())
            if (v.letter == letter && !v.takes.empty())
                return escapeForMessage(word) + ": " + std::string(v.takes);
    }
    // A word that starts like an option gets the pointer to the help; any other word is just
    // named.
    if (!word.empty() && (word[0] == '-' || word[0] == '/'))
        return shown + " is not an option of the viewer: see 'mosaika --help'";
    return shown + " is not an option of the viewer";
}

}  // namespace

bool looksLikeHostPath(std::string_view word) {
    // Needs a second slash: "/home/x.jpg" qualifies, while "/q" and "/home" do not and can still
    // be read as options.
    return word.size() > 1 && word[0] == '/' && word.find('/', 1) != std::string_view::npos;
}

std::string unmappedPathNote(std::string_view cp932Word) {
    // The word must have at least two characters, which looksLikeHostPath ensures for the words it
    // accepts. "/quit/x" is thus reported as read as -q.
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
    // Keeps the end of the output, because the match below has to reach its last byte.
    if (console.size() > window) console = console.substr(console.size() - window);
    // Table order matters: the first entry with this exit code that matches wins.
    for (int k = 0; k < stopMessageCount; ++k) {
        const StopMessage& m = stopMessages[k];
        if (m.exitCode != exitCode) continue;
        std::string_view pattern = m.text;
        std::string_view end = literalEnd(pattern);
        // A cheap comparison of the literal end avoids trying every start position for entries
        // that cannot match.
        if (console.size() < end.size() || console.substr(console.size() - end.size()) != end) continue;
        // Starts run from the latest possible one back to 0, so earlier output is included only
        // when the pattern needs it. With 40 bytes of console and a literal end of 5, the first
        // start is 35.
        for (std::size_t start = console.size() - end.size() + 1; start-- > 0;) {
            values.clear();
            if (matchFrom(pattern, console.substr(start), values)) return &m;
        }
    }
    // The last failed attempts must not leave values behind for a caller that got no entry.
    values.clear();
    return nullptr;
}

std::string shownFileName(std::string_view cp932Name) {
    std::string name = toUtf8(cp932Name);
    // c:/home/me/x.jpg came from /home/me/x.jpg.
    if (name.size() > 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' && name[2] == '/')
        name.erase(0, 2);
    // Escaping comes after the drive is removed, so the prefix test sees the plain name.
    return escapeForMessage(name);
}

namespace {

// The English of a table entry with its values and the file filled in.
std::string expand(std::string_view english, const std::vector<MessageValue>& values, const std::string& file,
                   const std::string& refusal = {}) {
    // Only the English template is scanned for braces. Inserted values go straight to the result,
    // so a brace in a file name is not taken for a placeholder.
    std::string text;
    for (std::size_t i = 0; i < english.size();) {
        std::size_t close = english[i] == '{' ? english.find('}', i) : std::string_view::npos;
        // An opening brace that is never closed is copied as ordinary text.
        if (close == std::string_view::npos) {
            text += english[i++];
            continue;
        }
        std::string_view key = english.substr(i + 1, close - i - 1);
        i = close + 1;
        // The last digit of a placeholder selects the value, counted from 1: "{marker1}" gives the
        // name "marker" and values[0], and "{1}" gives an empty name, which inserts the value
        // itself.
        const char last = key.empty() ? 0 : key.back();
        const MessageValue* value =
            last >= '1' && last <= '9' && static_cast<std::size_t>(last - '1') < values.size()
                ? &values[static_cast<std::size_t>(last - '1')]
                : nullptr;
        // The digit is cut off only if such a value exists. "{2}" with one value keeps the name
        // "2" and ends up as "?".
        std::string_view name = key.substr(0, key.size() - (value ? 1 : 0));
        if (name == "file")
            text += file;
        else if (name == "end")
            text += endText();
        else if (name == "why")
            continue;
        else if (!value)
            text += "?";
        else if (name.empty())
            text += escapeForMessage(toUtf8(value->text));
        else if (name == "marker")
            text += markerName(valueOf(*value));
        else if (name == "frame")
            text += frameText(valueOf(*value), refusal);
        else if (name == "word")
            text += wordText(value->text);
    }
    return text;
}

}  // namespace

std::string noteLine(std::string_view written, std::string_view fileName) {
    // Notes are short; anything long is a report or a comment.
    if (written.size() > 160) return {};
    for (int k = 0; k < stopMessageCount; ++k) {
        const StopMessage& m = stopMessages[k];
        // Entries with exit code 0 are the notes; the others describe an end of the program and
        // belong to findStopMessage.
        if (m.exitCode != 0) continue;
        std::vector<MessageValue> values;
        // The whole of the written text must match, unlike in findStopMessage, where other output
        // may come before the message.
        if (!matchFrom(m.text, written, values)) continue;
        std::string file = fileName.empty() ? std::string() : shownFileName(fileName) + ": ";
        return "mosaika: " + file + expand(m.english, values, file) + "\n";
    }
    return {};
}

namespace {

// What a file is, from its first bytes, when it is no JPEG file: "a PNG
// image", "text", "a file that begins with the bytes 00 01 02 03", "an empty
// file"; empty for a file that begins as a JPEG file does, or cannot be read.
std::string fileKind(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    // Sixteen bytes are enough for every signature below; the longest reach is "WEBP" or an "ftyp"
    // brand, which end at byte 12.
    char head[16] = {};
    in.read(head, sizeof head);
    const auto n = static_cast<std::size_t>(in.gcount());
    // A file that could not be opened sets no end-of-file flag and returns no kind. An empty one
    // does set it and goes on to the next line. A file shorter than the buffer also fails the
    // read, but n is then above 0.
    if (!in && n == 0 && !in.eof()) return {};
    if (n == 0) return "an empty file";
    // The view covers only the bytes that were read, so the zeros filling the rest of the buffer
    // are never examined.
    std::string_view b(head, n);
    if (n >= 2 && b[0] == '\xFF' && b[1] == '\xD8') return {};
    struct Signature {
        std::string_view bytes;
        std::size_t at;
        const char* kind;
    };
    using namespace std::string_view_literals;
    // The order matters: the full "ftyp" brands must precede the bare "ftyp", which would match
    // them all. The sv suffix keeps the zero bytes inside the TIFF signatures, where a plain C
    // string would end early.
    static const Signature signatures[] = {
        {"\x89PNG\r\n\x1A\n"sv, 0, "a PNG image"},
        {"GIF87a"sv, 0, "a GIF image"},
        {"GIF89a"sv, 0, "a GIF image"},
        {"II*\0"sv, 0, "a TIFF image"},
        {"MM\0*"sv, 0, "a TIFF image"},
        {"WEBP"sv, 8, "a WebP image"},
        {"ftypavif"sv, 4, "an AVIF image"},
        {"ftypavis"sv, 4, "an AVIF image"},
        {"ftypheic"sv, 4, "a HEIF image"},
        {"ftypheix"sv, 4, "a HEIF image"},
        {"ftypmif1"sv, 4, "a HEIF image"},
        {"ftypmsf1"sv, 4, "a HEIF image"},
        {"ftyp"sv, 4, "an ISO media file (MP4, MOV, HEIF)"},
        {"%PDF"sv, 0, "a PDF document"},
        {"PK\x03\x04"sv, 0, "a ZIP archive"},
        {"\x1F\x8B"sv, 0, "gzip-compressed data"},
        {"\x7F"
         "ELF"sv,
         0, "an ELF executable"},
        {"BM"sv, 0, "a BMP image"},
    };
    // Signatures go before the text check, since "GIF89a" or "%PDF" would otherwise pass as
    // printable text.
    for (const Signature& s : signatures)
        if (b.size() >= s.at + s.bytes.size() && b.substr(s.at, s.bytes.size()) == s.bytes) return s.kind;
    // Printable ASCII, the usual controls of text, and whole UTF-8 characters
    // (the last one may be cut off by the end of what was read).
    bool text = true;
    for (std::size_t i = 0; text && i < n;) {
        const auto u = static_cast<unsigned char>(b[i]);
        // The number of continuation bytes the lead byte announces; 9 marks a byte that cannot
        // begin a character.
        const std::size_t follow = u < 0x80             ? 0
                                   : (u & 0xE0) == 0xC0 ? 1
                                   : (u & 0xF0) == 0xE0 ? 2
                                   : (u & 0xF8) == 0xF0 ? 3
                                                        : 9;
        if (follow == 0) text = (u >= 0x20 && u != 0x7F) || u == '\n' || u == '\r' || u == '\t' || u == '\f';
        // Lead bytes 0xC0 and 0xC1 could only encode ASCII in an overlong form, so they are
        // refused.
        if (follow == 9 || (follow > 0 && u < 0xC2)) text = false;
        // The bound on n accepts a character cut off by the read: E3 81 as the last two bytes
        // announces two continuation bytes, but only the one present is checked.
        for (std::size_t k = 1; text && k <= follow && i + k < n; ++k)
            text = (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80;
        i += 1 + follow;
    }
    if (text) return "text";
    std::string bytes = "a file that begins with the bytes";
    // Shorter files show all their bytes, longer ones the first four.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(b[i]));
        bytes += hex;
    }
    return bytes;
}

}  // namespace

std::string stopLine(const StopFacts& facts) {
    // The program's own codes; the host says what its own failures were.
    if (facts.exitCode < 1 || facts.exitCode > 5) return {};
    std::vector<MessageValue> values;
    // May be null when no entry fits; the branches below then depend on the exit code alone.
    const StopMessage* message = findStopMessage(facts.console, facts.exitCode, values);
    const std::string file = facts.fileName.empty() ? std::string("the file") : shownFileName(facts.fileName);
    std::string text;
    // What the data is not comes before anything a marker would say of it.
    const std::string kind = (facts.exitCode == 3 || facts.exitCode == 4) && facts.hostPath
                                 ? fileKind(*facts.hostPath)
                                 : std::string();
    // Compared with the exact wording fileKind returns, so the two strings must change together.
    if (kind == "an empty file") {
        text = file + ": the file is empty";
    } else if (!kind.empty()) {
        // Takes precedence over a matched message: a PNG file is named as such instead of being
        // called a damaged JPEG.
        text = file + ": not a JPEG file (it is " + kind + ")";
    } else if (message && std::string_view(message->english).find("{why}") != std::string_view::npos) {
        // An entry containing {why} only marks a failed open. Its English text is not used;
        // openText examines the host path and writes the whole sentence.
        text = openText(facts.hostPath, file, facts.givenName);
    } else if (message) {
        text = expand(message->english, values, file, facts.copyRefusal);
    } else if (facts.exitCode == 2) {
        // Exit code 2 without a recognised message is reported as an interruption, and the file is
        // named only if it is known.
        text = (facts.fileName.empty() ? std::string() : file + ": ") + interruptedText;
    } else {
        text = (facts.fileName.empty() ? std::string() : file + ": ") + "the viewer stopped";
    }
    return "mosaika: " + text + " (exit " + std::to_string(facts.exitCode) + ")\n";
}

}  // namespace host
