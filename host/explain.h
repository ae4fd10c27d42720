// The English line for a stop of the program: which file, what happened, what
// to do, and the exit code, for readers of the host's standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StopMessage;

namespace host {

// What the host says of a run the break ended.
inline constexpr char interruptedText[] = "interrupted (Ctrl+C, STOP, a signal or the window closed)";

// One value of a message (%d %u %X %s), as printed.
struct MessageValue {
    char conversion;  // 'd', 'u', 'X' or 's'
    std::string text;
};

// The stop message that the console output ends with (CP932), for that exit
// code, and its values; nullptr when none does.
const StopMessage* findStopMessage(std::string_view console, int exitCode, std::vector<MessageValue>& values);

// The English line for a note the program wrote in one console write
// ("mosaika: photo.jpg: note: ...\n"), or nothing when the bytes are no note.
std::string noteLine(std::string_view written, std::string_view fileName);

// A viewer word that looks like a host path but names nothing there (it
// begins with "/" and holds another "/"), which the viewer reads as an option.
bool looksLikeHostPath(std::string_view cp932Word);
// The note for such a word that the viewer took as an option without refusing it.
std::string unmappedPathNote(std::string_view cp932Word);

// What the host knows about a run that ended.
struct StopFacts {
    int exitCode = 0;
    std::string_view console;             // the run's console output (CP932), or its end
    std::string fileName;                 // the name the program opened or tried (CP932); may be empty
    std::optional<std::string> hostPath;  // where that name leads on the host
    std::string givenName;                // the file name as the command gave it (CP932); may be empty
    std::string copyRefusal;              // why the file needed a copy and went as it is; may be empty
};

// "mosaika: photo.jpg: ... (exit 3)\n", or nothing for exit code 0. A stop
// with exit code 2 and no message is a break.
std::string stopLine(const StopFacts& facts);

// The name as a host message shows it: CP932 made UTF-8 with control bytes
// escaped, and the "c:" that host paths were given dropped again.
std::string shownFileName(std::string_view cp932Name);

}  // namespace host
