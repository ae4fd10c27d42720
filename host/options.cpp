/*
 * Splits a command line into settings for the emulated machine and words for the viewer, and
 * prints the help from the same tables. A word that begins with two dashes is looked up in the
 * machine option table, whose row names the parser that writes into the shared Options. Any other
 * word goes through hostPathWord and then into CP932, keeping its order. Rules that join several
 * options are checked after the last word, so the order of the options does not matter to them.
 * The display choice is stored as given, and effectiveDisplay turns an automatic one into a real
 * one from what the host offers.
 */
#include "host/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cp932/cp932.h"
#include "host/console_text.h"
#include "host/frontend.h"
#include "host/key_script.h"
#include "machine/dos.h"

namespace host {

namespace {

// Far memory beyond this is surely a typing mistake, and refusing it keeps the
// machine's allocations sane.
constexpr std::size_t farMemoryLimit = 64u << 20;

std::string quoted(std::string_view word) { return quotedForMessage(word); }

// The parsers in the table share one contract: true means the value was taken, false means error
// holds a complete message for the person. The comparison is exact, so UTF8 in capitals is
// refused, and a refused value leaves the console setting as it was.
bool parseConsole(std::string_view value, Options& options, std::string& error) {
    if (value == "utf8") {
        options.console = ConsoleEncoding::utf8;
    } else if (value == "sjis") {
        options.console = ConsoleEncoding::sjis;
    } else {
        error = "--console takes utf8 or sjis, not " + quoted(value);
        return false;
    }
    return true;
}

bool parseFarMemory(std::string_view value, Options& options, std::string& error) {
    std::size_t bytes = 0;
    // An empty value has no digit for the loop to refuse, so it is ruled out here; otherwise it
    // would pass as 0.
    bool ok = !value.empty();
    for (char c : value) {
        // The size is tested before the next digit is added, so bytes stays at or below 67108864 *
        // 10 + 9 and cannot overflow, however long the value is.
        if (c < '0' || c > '9' || bytes > farMemoryLimit) {
            ok = false;
            break;
        }
        bytes = bytes * 10 + static_cast<std::size_t>(c - '0');
    }
    // The loop tests only what earlier digits made, so the last digit needs this second test:
    // 67108865 leaves the loop with ok still true and is refused here, while 67108864 is accepted.
    if (!ok || bytes > farMemoryLimit) {
        error = "--far-memory takes a number of bytes from 0 to " + std::to_string(farMemoryLimit) +
                ", not " + quoted(value);
        return false;
    }
    options.machine.farMemoryBytes = bytes;
    return true;
}

// Stores the wish only. Whether a window or a terminal is there is not looked at here, so window
// is accepted even on a host without a display.
bool parseDisplay(std::string_view value, Options& options, std::string& error) {
    if (value == "auto") {
        options.display = DisplayChoice::automatic;
    } else if (value == "window") {
        options.display = DisplayChoice::window;
    } else if (value == "terminal") {
        options.display = DisplayChoice::terminal;
    } else if (value == "none") {
        options.display = DisplayChoice::none;
    } else {
        error = "--display takes auto, window, terminal or none, not " + quoted(value);
        return false;
    }
    return true;
}

// A zoom past this makes a window no screen holds.
constexpr int zoomLimit = 8;

bool parseZoom(std::string_view value, Options& options, std::string& error) {
    // The length test comes first, so value[0] is never read from an empty value, and 10 is
    // refused by its length. Comparing with '0' + zoomLimit works only while the limit is a single
    // digit.
    if (value.size() != 1 || value[0] < '1' || value[0] > '0' + zoomLimit) {
        error = "--zoom takes the window's pixels per monitor pixel, 1 to " + std::to_string(zoomLimit) +
                ", not " + quoted(value);
        return false;
    }
    options.zoom = value[0] - '0';
    return true;
}

bool parseTerminalGraphics(std::string_view value, Options& options, std::string& error) {
    if (value == "kitty") {
        options.terminalGraphics = TerminalGraphics::kitty;
    } else if (value == "sixel") {
        options.terminalGraphics = TerminalGraphics::sixel;
    } else if (value == "blocks") {
        options.terminalGraphics = TerminalGraphics::blocks;
    } else if (value == "auto") {
        options.terminalGraphics = TerminalGraphics::automatic;
    } else {
        error = "--terminal-graphics takes auto, kitty, sixel or blocks, not " + quoted(value);
        return false;
    }
    return true;
}

// Decimal digits only, at most `limit`.
bool parseDecimal(std::string_view text, uint64_t limit, uint64_t& value) {
    // The result is cleared before anything can fail. After a failure it may hold the digits read
    // so far, so callers use it only when the return is true.
    value = 0;
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps the value small enough for the next multiplication: with
        // UINT32_MAX as the limit it reaches at most about 43 thousand million, far inside 64
        // bits. Leading zeros do no harm, so 007 reads as 7.
        if (value > limit) return false;
    }
    return true;
}

bool parseEms(std::string_view value, Options& options, std::string& error) {
    machine::EmsConfig& ems = options.machine.ems;
    // Taking the manager away differs from giving it 0 pages: with 0 it is still installed and has
    // nothing free. The page count is left untouched here.
    if (value == "none") {
        ems.installed = false;
        return true;
    }
    uint64_t pages = 0;
    if (!parseDecimal(value, machine::EmsManager::totalPages, pages)) {
        error = "--ems takes the free 16 KB pages, 0 to " + std::to_string(machine::EmsManager::totalPages) +
                ", or none, not " + quoted(value);
        return false;
    }
    // Set explicitly because an earlier --ems=none may have cleared it; the later of the two
    // options wins.
    ems.installed = true;
    ems.freePages = static_cast<uint16_t>(pages);
    return true;
}

bool parseEmsVersion(std::string_view value, Options& options, std::string& error) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (value.size() != 3 || !digit(value[0]) || value[1] != '.' || !digit(value[2])) {
        error = "--ems-version takes a version X.Y of one digit each, such as 3.2, not " + quoted(value);
        return false;
    }
    // One decimal digit goes into each half of the byte: 3.2 becomes 3 << 4 | 2, which is 32h, and
    // 4.0 becomes 40h.
    options.machine.ems.versionBcd = static_cast<uint8_t>((value[0] - '0') << 4 | (value[2] - '0'));
    return true;
}

bool parseEmsFail(std::string_view value, Options& options, std::string& error) {
    // XXh:N; the h may be left out.
    std::size_t colon = value.find(':');
    // Without a colon, find gives npos and this takes the whole value; the missing colon is then
    // caught by the test that sets ok.
    std::string_view function = value.substr(0, colon);
    // One h is dropped at most, so 44h and 44 both leave two digits, while 44hh leaves three
    // characters and fails the length test.
    if (!function.empty() && (function.back() == 'h' || function.back() == 'H')) function.remove_suffix(1);
    unsigned f = 0;
    bool ok = colon != std::string_view::npos && function.size() == 2;
    for (char c : function) {
        // For a character that is no hex digit d is meaningless, but the next line clears ok, so
        // the value built from it is not used. For 44 the loop gives 4 * 16 + 4 = 68, which is
        // 44h.
        unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : unsigned(std::tolower(c) - 'a' + 10);
        ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        f = f * 16 + d;
    }
    uint64_t call = 0;
    // The order of the tests matters: a missing colon has already cleared ok, so the text after it
    // is parsed only when there is one. Calls are counted from 1, so 0 is refused as well as an
    // empty or non-decimal count.
    ok = ok && f >= 0x40 && f <= 0x46 && parseDecimal(value.substr(colon + 1), UINT32_MAX, call) && call > 0;
    if (!ok) {
        error =
            "--ems-fail takes XXh:N, an EMS function from 40h to 46h and which call of it fails (from 1), "
            "such as 44h:3, not " +
            quoted(value);
        return false;
    }
    // Appended rather than assigned, which is what lets the option be repeated: 44h:3 and 45h:1 in
    // one command line leave two entries.
    options.machine.ems.failures.push_back({static_cast<uint8_t>(f), static_cast<uint32_t>(call)});
    return true;
}

bool parseKeys(std::string_view value, Options& options, std::string& error) {
    return parseKeyScript(value, options.machine.keys, error);
}

// The display board's options are read by the machine's own parser, which
// knows what each kind allows; the whole board is checked once all are read.
bool parseHardwareWord(std::string_view prefix, std::string_view value, Options& options,
                       std::string& error) {
    // The table lookup has cut the word into name and value, and the machine's parser takes it
    // whole, so it is put together again: --chip= and 0x98 give --chip=0x98.
    std::string word(prefix);
    word += value;
    return machine::parseHardwareOption(word, options.machine.hardware, error) ==
           machine::HardwareOption::Accepted;
}

bool parseBoard(std::string_view v, Options& o, std::string& e) {
    return parseHardwareWord("--board=", v, o, e);
}
bool parsePortOffset(std::string_view v, Options& o, std::string& e) {
    return parseHardwareWord("--port-offset=", v, o, e);
}
bool parseChip(std::string_view v, Options& o, std::string& e) {
    return parseHardwareWord("--chip=", v, o, e);
}
bool parseVendor(std::string_view v, Options& o, std::string& e) {
    return parseHardwareWord("--vendor=", v, o, e);
}
bool parseVram(std::string_view v, Options& o, std::string& e) {
    return parseHardwareWord("--vram=", v, o, e);
}
// This is a flag, so its prefix has no equals sign and the value it is called with is ignored.
bool parseNoBoard(std::string_view, Options& o, std::string& e) {
    return parseHardwareWord("--no-board", "", o, e);
}

bool parseOutputFile(std::string_view option, std::string_view value, std::string& target,
                     std::string& error) {
    // An option written as --dump-vram= does have a value as far as parseCommandLine is concerned,
    // an empty one, so it has to be refused here.
    if (value.empty()) {
        error = "--" + std::string(option) + " needs a file name";
        return false;
    }
    target = value;
    return true;
}

bool parseSnapshot(std::string_view value, Options& options, std::string& error) {
    // Tested before the file name, so a build without libpng gives this reason even when the name
    // is missing too, and no file is promised that could not be written.
    if (!snapshotsAvailable()) {
        error = "--snapshot is not available: this mosaika was built without libpng";
        return false;
    }
    return parseOutputFile("snapshot", value, options.outputs.snapshot, error);
}
bool parseDumpVram(std::string_view v, Options& o, std::string& e) {
    return parseOutputFile("dump-vram", v, o.outputs.dumpVram, e);
}
bool parseTracePorts(std::string_view v, Options& o, std::string& e) {
    return parseOutputFile("trace-ports", v, o.outputs.tracePorts, e);
}

bool parseAsIs(std::string_view, Options& options, std::string&) {
    options.copies.asIs = true;
    return true;
}

bool parseUpright(std::string_view, Options& options, std::string&) {
    options.copies.upright = true;
    return true;
}

bool parseHelp(std::string_view, Options& options, std::string&) {
    options.help = true;
    return true;
}

bool parseVersion(std::string_view, Options& options, std::string&) {
    options.version = true;
    return true;
}

// Follows symbolic links, and any failure of stat counts as absent, including a directory on the
// way that may not be searched.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text that --help shows for the default far-memory budget.
const std::string& farMemorySummary() {
    // The number comes from a default-made MachineConfig, so the help follows when that default
    // changes. The text is static because it is returned by reference and the option table is
    // built from it.
    static const std::string text = "far memory for the band rows (default " +
                                    std::to_string(machine::MachineConfig{}.farMemoryBytes) +
                                    ", room for every band)";
    return text;
}

}  // namespace

// The one list of machine options, used both for parsing and for the help, so a new row is enough
// for both. A row holds the name without its dashes, the shape of the value, the summary and the
// parser. An empty shape marks a flag, which parseCommandLine then refuses to take with a value.
// The rows appear in the help in this order, and the table is built once, at the first call.
const std::vector<MachineOption>& machineOptions() {
    static const std::vector<MachineOption> table = {
        {"console", "utf8|sjis", "how the viewer's Shift-JIS text reaches standard output (default utf8)",
         parseConsole},
        {"far-memory", "BYTES", farMemorySummary(), parseFarMemory},
        {"display", "auto|window|terminal|none",
         "where the monitor is shown (default auto: a window when there is a display, else the terminal "
         "when standard output is one, else none)",
         parseDisplay},
        {"zoom", "N",
         "the window's first pixels per monitor pixel, 1 to 8 (default: the largest the desktop holds; "
         "Ctrl+plus/minus change it)",
         parseZoom},
        {"terminal-graphics", "auto|kitty|sixel|blocks",
         "how the terminal shows the monitor (default auto: kitty or sixel when the terminal answers for "
         "it, else half blocks)",
         parseTerminalGraphics},
        {"ems", "N|none",
         "expanded memory: N free 16 KB pages, 0 to 2048 (default 2048), or none for no manager", parseEms},
        {"ems-version", "X.Y", "the version the EMS manager reports (default 4.0)", parseEmsVersion},
        {"ems-fail", "XXh:N",
         "the N-th call of EMS function XXh (40h to 46h) fails with status 80h; may be repeated",
         parseEmsFail},
        {"keys", "SCRIPT",
         "keys to type, comma-separated: up, tab, space, return, esc, ctrl+c, stop, a, shift+KEY, "
         "down*N (held N polls), wait*N",
         parseKeys},
        {"board", "K", "the display board's kind, 0 to 5 (default 0)", parseBoard},
        {"port-offset", "I",
         "where the board's ports sit (default 0; kinds 0, 1, 3: 0-6, 10-14; kind 2: 0-14; even)",
         parsePortOffset},
        {"chip", "0xNN", "the chip id that CR27 reads (default 0xA8; 0x98 on board kind 1)", parseChip},
        {"vendor", "0xFA|0xB2", "the vendor code that enables the board (default 0xFA)", parseVendor},
        {"vram", "1|2|4", "megabytes of video memory on the board (default 2)", parseVram},
        {"no-board", "", "no display board: nothing answers the probes", parseNoBoard},
        {"snapshot", "FILE.png",
         snapshotsAvailable() ? "the monitor as a PNG before each key read and each switch away from the "
                                "board's picture; %d in FILE numbers them from 1"
                              : "(not available: this mosaika was built without libpng)",
         parseSnapshot},
        {"dump-vram", "FILE", "the raw bytes of the video memory, written when the run ends", parseDumpVram},
        {"trace-ports", "FILE", "every port access of the run, in order, one a line", parseTracePorts},
        {"as-is", "",
         "give the viewer every file's own bytes (default: a progressive or arithmetic-coded JPEG is given "
         "as a lossless baseline copy)",
         parseAsIs},
        {"upright", "",
         "give a photo whose EXIF orientation turns or mirrors it as a lossless copy that stands upright",
         parseUpright},
        {"help", "", "show this list and end", parseHelp},
        {"version", "", "show the version and end", parseVersion},
    };
    return table;
}

// These rows feed the help text; parseCommandLine does not consult them and passes the viewer's
// words on without judging them. The last text of a row says which values are allowed and is empty
// for -i, -y and -?.
const std::vector<ViewerOption>& viewerOptions() {
    static const std::vector<ViewerOption> table = {
        {'m', "-mN",
         "output mode: 0 colour full size, 1 monochrome, 2 half size, 3 block by block, 5 fit the screen "
         "width, 6 fit the screen, 8 one-eighth quick view (default 3)",
         "the output mode is 0, 1, 2, 3, 5, 6 or 8"},
        {'d', "-dN",
         "monitor type: 0 640x400; 1, 2 640x480; 3, 4 800x600; 5, 6 1024x768 (odd Ni, even NiFF) (default 0)",
         "the monitor type is 0 to 6"},
        {'l', "-lN", "upper limit of the picture width in video memory, 640 to 2600 (default automatic)",
         "the width limit is 640 to 2600"},
        {'o', "-oN", "show the picture from column N (default 0)", "the first column shown is a number"},
        {'c', "-cN", "clear the screen: 0 never, 1 for a partial picture, 2 always (default 1)",
         "the clearing is 0, 1 or 2"},
        {'i', "-iN",
         "console detail: 0-1 sizes and comments, 2 markers and the adapter, 3 tables and components, 5 "
         "restart markers (default 1)",
         ""},
        {'w', "-wN", "wait for a key after each file: 0 no, 1 yes (default 1)", "the key wait is 0 or 1"},
        {'y', "-y", "the file may hold several pictures; they are stacked (default off)", ""},
        {'?', "-?", "the viewer's own list of its options, in Japanese as on the PC-98", ""},
    };
    return table;
}

// Stops at the first error and returns what was gathered until then, so a caller must look at
// error before using the options or words. A --help or --version only sets its flag: the scan goes
// on, and a bad word after it still makes an error.
CommandLine parseCommandLine(const std::vector<std::string>& words) {
    CommandLine line;
    for (std::size_t k = 0; k < words.size(); ++k) {
        std::string_view word = words[k];
        // Two dashes alone also come here and fail as an unknown option with an empty name; they
        // do not mark the end of the options.
        if (word.substr(0, 2) == "--") {
            std::string_view body = word.substr(2);
            // The first equals sign divides name from value, so a value may contain more of them:
            // --dump-vram=a=b names the file a=b. Without one, the name is the whole body.
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            const MachineOption* option = nullptr;
            for (const MachineOption& o : machineOptions())
                if (o.name == name) option = &o;
            if (!option) {
                line.error = "unknown machine option " + quoted(word) + " (see --help)";
                return line;
            }
            // Decided by the equals sign and not by the length of the value. So --zoom gets the
            // message that it needs a value, while --zoom= goes on to parseZoom, which refuses the
            // empty text in its own words.
            bool hasValue = eq != std::string_view::npos;
            if (option->value.empty() && hasValue) {
                line.error = "--" + std::string(name) + " takes no value: " + quoted(word);
                return line;
            }
            if (!option->value.empty() && !hasValue) {
                line.error = "--" + std::string(name) + " needs a value: --" + std::string(name) + "=" +
                             std::string(option->value);
                return line;
            }
            std::string error;
            if (!option->parse(hasValue ? body.substr(eq + 1) : std::string_view{}, line.options, error)) {
                line.error = error;
                return line;
            }
            continue;
        }
        // Kept in a variable of its own because word is only a view: it is pointed at this string
        // next and is still read when the error messages below are made.
        const std::string given = hostPathWord(words[k]);
        word = given;
        std::string converted;
        std::size_t badAt = 0;
        if (!machine::utf8ToCp932(word, converted, &badAt)) {
            // nextUtf8 moves end past the character that could not be converted, so the difference
            // from badAt is the number of bytes it took.
            std::size_t end = badAt;
            int32_t cp = cp932::nextUtf8(word.data(), word.size(), end);
            char what[40];
            std::size_t length = end - badAt;
            // Separates a real character that CP932 lacks from broken bytes, so the message can
            // name the code point. It must lie outside the surrogates and use the shortest form:
            // U+1F600 in four bytes qualifies, but three bytes that decode to less than 800h do
            // not.
            bool wellFormed = cp >= 0x80 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
                              length == (cp < 0x800     ? 2u
                                         : cp < 0x10000 ? 3u
                                                        : 4u);
            if (wellFormed)
                std::snprintf(what, sizeof what, "U+%04X, which CP932 cannot hold",
                              static_cast<unsigned>(cp));
            else
                std::snprintf(what, sizeof what, "bytes that are not UTF-8");
            // The position counts from 1 over all the words given, machine options included.
            line.error = "argument " + std::to_string(k + 1) + " " + quoted(word) + " has " + what +
                         "; the viewer reads its command line in CP932";
            return line;
        }
        line.viewerWords.push_back(std::move(converted));
    }
    // Done once all words are read, because which port offsets are allowed depends on the board
    // kind, and the two may come in either order. An empty result means the board is valid.
    line.error = machine::validateHardwareConfig(line.options.machine.hardware);
    // Also left to the end so that it holds in either order. A board error already found is kept
    // instead of being overwritten.
    if (line.error.empty() && line.options.copies.asIs && line.options.copies.upright)
        line.error = "--as-is gives the viewer every file's own bytes, so it cannot go with --upright";
    return line;
}

// Tells a host path from a DOS style option, since both can begin with a slash. The answer depends
// on what is on the host's disk at this moment: /home/me/x.jpg becomes c:/home/me/x.jpg when it
// exists and otherwise stays as it is, to be read as an option.
std::string hostPathWord(const std::string& word) {
    if (word.size() < 2 || word[0] != '/') return word;
    const std::size_t lastSlash = word.rfind('/');
    // A word with its only slash in front, such as /m3, stays an option even if a file of that
    // name lies in the root directory.
    if (lastSlash == 0) return word;
    const std::string name = word.substr(lastSlash + 1);
    bool mapped = exists(word);
    if (!mapped && name.find_first_of("*?") != std::string::npos)
        mapped = isDirectory(word.substr(0, lastSlash));
    else if (!mapped && !name.empty() && name.find('.') == std::string::npos)
        mapped = exists(word + ".jpg");
    // Only the drive is put in front; the .jpg that was tried above is not added to the word.
    return mapped ? "c:" + word : word;
}

std::string versionText() {
    return "mosaika 1.03 (MOSAIKA for PC98+CL-GD54xx Ver 1.03 on an emulated PC-98)\n";
}

std::string helpText() {
    std::string text =
        "Usage: mosaika [machine options] [viewer options] filename...\n"
        "\n"
        "Words that begin with \"--\" set up the emulated PC-98 and this host; every\n"
        "other word goes to the viewer in the order given (\"mosaika -?\" shows the\n"
        "viewer's own options). A word such as /home/me/x.jpg that names an existing\n"
        "host file or directory (or is a pattern in one) reaches the viewer as\n"
        "c:/home/me/x.jpg; other words that begin with \"/\" are options, as on DOS.\n"
        "Several file names run the viewer once for each, in order.\n"
        "\n"
        "Machine options:\n";
    // The widest machine option sets the column for both lists. At present that is
    // --terminal-graphics with its choices, 43 characters, so a summary starts two spaces after
    // that, and -mN is followed by 42 spaces.
    std::size_t width = 0;
    // Gives the option as a person types it: --zoom=N, or just --as-is for a flag.
    auto shape = [](const MachineOption& o) {
        return "--" + std::string(o.name) + (o.value.empty() ? "" : "=" + std::string(o.value));
    };
    for (const MachineOption& o : machineOptions()) width = std::max(width, shape(o).size());
    for (const MachineOption& o : machineOptions()) {
        std::string s = shape(o);
        text += "  " + s + std::string(width - s.size() + 2, ' ') + std::string(o.summary) + "\n";
    }
    text +=
        "\n"
        "Viewer options (they may begin with \"/\" as well, as on DOS):\n";
    // The same width is used again, and the subtraction is unsigned, so a viewer shape must not be
    // more than two characters longer than the widest machine option.
    for (const ViewerOption& o : viewerOptions())
        text += "  " + std::string(o.shape) + std::string(width - o.shape.size() + 2, ' ') +
                std::string(o.summary) + "\n";
    text +=
        "\n"
        "A file name may hold the wildcards * and ? (quoted, so that the shell leaves them): the\n"
        "viewer shows every match in turn, and its run ends at a file it cannot show.\n";
    return text;
}

HostSurroundings hostSurroundings() {
    HostSurroundings host;
    host.windowBuiltIn = windowBuiltIn();
    // A variable that is set but empty counts as not set, so DISPLAY= in front of the command
    // turns the automatic window off when WAYLAND_DISPLAY is not set either.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    host.displayThere = set("DISPLAY") || set("WAYLAND_DISPLAY");
    host.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    return host;
}

// Depends on nothing but its arguments, so it can be asked about any host. An explicit choice
// comes back unchanged, even one the host cannot fulfil. For auto the order is window, terminal,
// none: with a window built in, no display and standard output on a terminal, the answer is
// terminal; with output sent to a file it is none.
DisplayChoice effectiveDisplay(const Options& options, const HostSurroundings& host) {
    if (options.display != DisplayChoice::automatic) return options.display;
    if (host.windowBuiltIn && host.displayThere) return DisplayChoice::window;
    if (host.stdoutIsTerminal) return DisplayChoice::terminal;
    return DisplayChoice::none;
}

// Looks at the environment and standard output afresh at each call, so the answer can change if
// standard output is redirected in between.
DisplayChoice effectiveDisplay(const Options& options) {
    return effectiveDisplay(options, hostSurroundings());
}

}  // namespace host
