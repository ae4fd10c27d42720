// Machine options: the command-line words that begin with "--" configure the
// emulated PC-98 and the host; every other word goes to the viewer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/file_copies.h"
#include "host/outputs.h"
#include "machine/machine.h"

namespace host {

enum class ConsoleEncoding { utf8, sjis };
enum class DisplayChoice { automatic, window, terminal, none };
// How the terminal front end draws: automatic asks the terminal.
enum class TerminalGraphics { automatic, kitty, sixel, blocks };

struct Options {
    machine::MachineConfig machine;  // what the PC-98 is built with
    OutputFiles outputs;             // snapshots, video-memory dump, port trace
    ConsoleEncoding console = ConsoleEncoding::utf8;
    DisplayChoice display = DisplayChoice::automatic;
    int zoom = 0;  // the window's first pixels per monitor pixel; 0: the largest the desktop holds
    TerminalGraphics terminalGraphics = TerminalGraphics::automatic;
    CopyChoice copies;  // lossless copies of the files the viewer cannot read as they are
    bool help = false;
    bool version = false;
};

// One machine option: "--name" for a switch (value empty), "--name=VALUE" otherwise.
struct MachineOption {
    std::string_view name;     // without the leading "--"
    std::string_view value;    // the value's shape for --help; empty for a switch
    std::string_view summary;  // one line for --help
    // Stores the value; false with an English message when it is malformed.
    bool (*parse)(std::string_view value, Options& options, std::string& error);
};

// The table of every machine option, in the order --help lists them.
const std::vector<MachineOption>& machineOptions();

// One option of the viewer itself, as --help lists it in English.
struct ViewerOption {
    char letter;               // lower case
    std::string_view shape;    // "-mN"
    std::string_view summary;  // one line for --help, with the default
    std::string_view takes;    // what a rejected value should have been; empty when none is rejected
};
const std::vector<ViewerOption>& viewerOptions();

struct CommandLine {
    Options options;
    std::vector<std::string> viewerWords;  // CP932, in the order given
    std::string error;                     // empty, or why the command line was refused
};

// Takes the machine options out of words (UTF-8) and converts the rest to
// CP932 for the viewer. Stops at the first bad word.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// The text of --help, and of --version.
std::string helpText();
std::string versionText();

// A word for the viewer as the host gives it: one that begins with "/", holds
// another "/" after that, and names an existing host file or directory (or,
// without an extension, one with ".jpg" added, as the viewer adds it) or is a
// wildcard pattern in an existing host directory, is a host path and becomes
// "c:" + the word; every other word stays as it is, so "/m2" and "/" are the
// options they are on DOS.
std::string hostPathWord(const std::string& word);

// What the automatic display choice looks at.
struct HostSurroundings {
    bool windowBuiltIn = false;     // built with SDL2
    bool displayThere = false;      // DISPLAY or WAYLAND_DISPLAY set
    bool stdoutIsTerminal = false;  // standard output is a terminal
};
HostSurroundings hostSurroundings();

// The front end the display choice comes to: auto takes the window when a
// display is there and SDL2 was built in, else the terminal when standard
// output is one, else none.
DisplayChoice effectiveDisplay(const Options& options, const HostSurroundings& host);
DisplayChoice effectiveDisplay(const Options& options);

}  // namespace host
