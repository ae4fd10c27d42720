// The services the viewer takes from MS-DOS, the PC-98 BIOS and the machine.
// This is the only header through which the viewer reaches anything outside
// itself; names are CP932 bytes, as DOS sees them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- DOS files (INT 21h 3Dh / 3Fh / 3Eh) ----
// Opens a file read-only in binary mode; a handle >= 0, or -1 on failure.
int16_t dosOpenRead(const char* name);
// Reads up to count bytes; the count read, 0 at the end of the file, -1 on error.
int16_t dosRead(int16_t handle, uint8_t* buffer, uint16_t count);
void dosClose(int16_t handle);

// ---- DOS directory search (INT 21h 4Eh / 4Fh), ordinary files only ----
struct DosFindEntry {
    char name[260];  // the entry's name, NUL-terminated, without its directory
};
// True and the first entry matching pattern, or false when none matches.
bool dosFindFirst(const char* pattern, DosFindEntry& entry);
// True and the next entry of the search begun by dosFindFirst, or false.
bool dosFindNext(DosFindEntry& entry);

// ---- DOS console ----
void consoleWrite(const char* bytes, std::size_t count);
// INT 21h 0Bh: true when a key is waiting. DOS raises the break from here.
bool consoleStatus();
// INT 21h 07h: the next key's code byte, without echo; waits.
uint8_t consoleInput();

// ---- The DOS break (INT 23h), through the run time's signal facility ----
using BreakHandler = void (*)(int signalNumber);
void installBreakHandler(BreakHandler handler);

// ---- Far memory (outside the data segment) ----
// A block of bytes (at most 32767), or nullptr when there is no room.
uint8_t* farAlloc(uint16_t bytes);
void farFree(uint8_t* block);

// ---- End of the process ----
// Flushes the console and ends the process with the exit code; never returns.
[[noreturn]] void endProcess(int exitCode);

// ---- I/O ports (the board's registers, the PC-98 display ports) ----
uint8_t portIn(uint16_t port);
void portOut(uint16_t port, uint8_t value);
uint16_t portInWord(uint16_t port);

// ---- Real-mode memory windows: the board's 32 KB video window, the EMS page frame ----
// A pointer to `bytes` bytes of the memory at segment:offset; reads and writes
// through it act as the CPU's would. One pointer per segment is live at a time:
// it stays valid until the next platform call other than memoryWindow for
// another segment (so a line can be copied from the video window to the EMS
// page frame through two live pointers).
// Bytes past what the segment's window decodes read 0xFF and writes to them are dropped.
uint8_t* memoryWindow(uint16_t segment, uint16_t offset, uint16_t bytes);

// ---- BIOS, INT DCh, EMS: register interfaces ----
struct Registers {
    uint16_t ax, bx, cx, dx;
};
// PC-98 BIOS INT 18h (keyboard 00h/01h/02h/04h, graphics 41h/42h).
void biosInt18(Registers& r);
// PC-98 MS-DOS INT DCh; buffer is DS:DX (6 bytes for the editing keys).
void dosIntDC(Registers& r, uint8_t* buffer);
// LIM EMS INT 67h.
void emsInt67(Registers& r);
// INT 21h 35h: segment of an interrupt vector, and the bytes at segment:offset.
uint16_t interruptVectorSegment(uint8_t number);

// ---- The processor ----
// The widest vector kernels the program may use: 0 none (scalar), 1 SSE2, 2 AVX2, as
// the host found the processor (and as far as its user allows).
uint8_t vectorLevel();
