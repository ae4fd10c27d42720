// Console text: Shift-JIS bytes written through DOS console output.
#pragma once

#include "cp932/cp932.h"

// Writes the text exactly as it stands.
void printText(const char* text);
// Writes the text followed by a line break.
void printLine(const char* text);
// printf-style formatting (%d %u %X %.2X %s) into the console. The formats are
// Shift-JIS message objects, not literals, so the compiler cannot check them.
void printFormat(const char* format, ...);
// Prints the message (printFormat) and ends the process with the exit code.
[[noreturn]] void fail(int exitCode, const char* format, ...);
// As fail, but gives the screen back to the PC-98 first.
[[noreturn]] void failRestoringScreen(int exitCode, const char* format, ...);
// The way out of failRestoringScreen without a message: the break's.
[[noreturn]] void stopRestoringScreen(int exitCode);

// What the ways out give back before the process ends, each set by the stage
// that takes it: the viewer's EMS pages (DOS would lose them) and the display's
// screen and editing keys. Null: nothing taken yet. Each may run at any time.
struct StopHooks {
    void (*releaseEms)();
    void (*restoreScreen)();
};
extern StopHooks stopHooks;

// Every message with which the program can stop (and, with exit code 0, the
// notes after which it goes on), and the English line the host adds on
// standard error for a reader without Japanese (the console keeps the
// Japanese). The text is CP932 as printed, with %d %u %X %s where the message
// holds a value. In `english`, {1} and {2} are those values; the host fills
// {file} (the name opened), {marker1} (marker code 1 named), {frame1} (what the
// frame type of code 1 is and what to do about it), {end} (why the data
// ended early, from the file's first bytes), {why} (why a file that is there
// did not open) and {word1} (a rejected word).
struct StopMessage {
    int exitCode;
    const char* text;
    const char* english;
};
extern const StopMessage stopMessages[];
extern const int stopMessageCount;
