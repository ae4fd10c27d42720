// Console text: Shift-JIS bytes written through DOS console output.
#pragma once

#include "program/charset/cp932.h"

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
