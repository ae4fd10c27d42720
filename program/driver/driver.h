// The program driver: start-up state, options, file names and the file loop.
#pragma once

#include <cstdint>

#include "program/base/settings.h"

// Every global to its start value, the dither tables built: a second run starts like the first.
void initialiseState();
// What each further file of a wildcard run starts from (the tables and lastKey carry over).
void resetPerFileState();
void printBanner();
void printUsage();

// The name the program has open or last tried to open (CP932, with the default
// extension added; in a wildcard run, the entry's); empty before it has one.
// The host names the file in its own messages with it.
const char* fileNameInUse();

// The pictures of the open file (inputBuffer.fileHandle): the marker walk up to
// each picture's scan, the scan, and with -y the pictures after the first.
void walkFile();

// The program: argv[1..argc-1] are the viewer's words in CP932. Ends the
// process through endProcess and never returns.
[[noreturn]] void mosaikaMain(int argc, const char* const* argv);
