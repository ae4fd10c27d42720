// The viewer's console bytes (CP932 / Shift-JIS) as UTF-8 for a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cp932/cp932.h"

namespace host {

// Text from a file (comments) must never drive the terminal: only newline, tab
// and the bell pass as such, the other control bytes show in caret notation
// (ESC as ^[, DEL as ^?), and a byte or pair that is not a CP932 character
// shows as U+FFFD. A lead byte at the end of one write waits for the next.
class ConsoleText {
   public:
    // Appends the UTF-8 form of the bytes to out.
    void convert(const char* bytes, std::size_t count, std::string& out);
    // The end of the output: a lead byte still waiting shows as U+FFFD.
    void finish(std::string& out);
    bool waiting() const { return decoder_.waiting(); }

   private:
    void single(uint8_t b, std::string& out);
    cp932::StreamDecoder decoder_;
};

// The whole of a console output at once.
std::string consoleToUtf8(std::string_view bytes);

// Text from the user or a file as every host message shows it: control bytes
// (C0, DEL, C1) and bytes that are not UTF-8 become \xNN, so no word can drive
// the terminal that reads standard error.
std::string escapeForMessage(std::string_view text);
// The same in single quotes.
std::string quotedForMessage(std::string_view text);
// Lines of host messages as they reach standard error: each line escaped as
// above (what is escaped already stays as it is), the line breaks kept.
std::string escapeLines(std::string_view lines);

}  // namespace host
