#include "program/driver/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "program/display/display.h"
#include "program/viewer/viewer.h"

namespace {

// Room for the longest message: a 4095-byte comment and its frame.
char formatBuffer[8192];

// Takes a started va_list and leaves va_end to the caller. Each call overwrites formatBuffer, so
// no argument may point into it: vsnprintf is undefined when source and destination overlap. The
// conversions have to match the arguments as an ellipsis passes them, where an int16_t arrives as
// an int.
void formatInto(const char* format, va_list args) {
    int n = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    // A negative result means that the formatting itself failed. Nothing is written then, but fail
    // and failRestoringScreen still go on to end the process.
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, not what it stored, so without
    // this limit consoleWrite would be told to read past the buffer. A result of 100 writes 100
    // bytes, 8191 just fits beside the terminator, and 9000 is cut to the 8191 bytes that were
    // stored.
    std::size_t count = static_cast<std::size_t>(n) < sizeof formatBuffer ? static_cast<std::size_t>(n)
                                                                          : sizeof formatBuffer - 1;
    consoleWrite(formatBuffer, count);
}

}  // namespace

// Nothing is formatted: a % is printed as it stands, and the 8191-byte limit of formatInto does
// not apply. The text ends at its first zero byte and must not be null, as strlen reads through
// the pointer.
void printText(const char* text) { consoleWrite(text, std::strlen(text)); }

void printLine(const char* text) {
    printText(text);
    consoleWrite("\n", 1);
}

// A file name or an option word belongs in an argument for %s and not in the format, where a %
// inside it would be read as a conversion.
void printFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    va_end(args);
}

// Leaves the screen as it is. In the table an exit code of 0 marks a note after which the program
// goes on, so a stop needs a non-zero one.
void fail(int exitCode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    va_end(args);
    // Some of these stops come after the EMS store was opened; DOS would lose its pages.
    releaseEmsOnExit();
    // The function is declared noreturn, so endProcess must not come back: running off the end
    // here would be undefined behaviour.
    endProcess(exitCode);
}

// Repeats the steps of fail instead of calling it, because fail would end the process before the
// screen is restored. An ellipsis cannot be passed on to another variadic function either; only a
// va_list can, as formatInto takes it.
void failRestoringScreen(int exitCode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    va_end(args);
    // Stops that come before any file is opened, such as a rejected option word, pass through here
    // too, so this call also has to work when there is no EMS store.
    releaseEmsOnExit();
    // Has to stand before endProcess, after which nothing here runs any more. It is also reached
    // when no picture has been shown yet.
    restoreScreen();
    endProcess(exitCode);
}
