// Each service is a few lines over the current machine.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "machine/machine.h"

// Passes file, search, console, memory and EMS requests to the current machine, narrowing or
// copying values where the two interfaces differ. Each service but endProcess first checks for a
// host interrupt, so that a break comes before the request takes effect.
int16_t dosOpenRead(const char* name) {
    machine::checkHostInterrupt();
    if (!name) return -1;
    return static_cast<int16_t>(machine::current().dos.open(name));
}

// A count of 40000 asks for 32767, so a larger read takes several calls and a short answer alone
// does not mean the end of the file.
int16_t dosRead(int16_t handle, uint8_t* buffer, uint16_t count) {
    machine::checkHostInterrupt();
    // DOS answers with AX; as a signed count a read stays below 32768 bytes.
    int asked = std::min<int>(count, INT16_MAX);
    return static_cast<int16_t>(machine::current().dos.read(handle, buffer, asked));
}

void dosClose(int16_t handle) {
    machine::checkHostInterrupt();
    machine::current().dos.close(handle);
}

// One byte is kept for the NUL: in the 260-byte field a name of 259 bytes fits and one of 260 does
// not. On false the entry is untouched.
static bool copyName(const std::string& name, DosFindEntry& entry) {
    // A name that does not fit would open a different file; such a search entry is left out.
    if (name.size() >= sizeof(entry.name)) return false;
    std::memcpy(entry.name, name.data(), name.size());
    entry.name[name.size()] = 0;
    return true;
}

bool dosFindFirst(const char* pattern, DosFindEntry& entry) {
    machine::checkHostInterrupt();
    if (!pattern) return false;
    std::string name;
    if (!machine::current().dos.findFirst(pattern, name)) return false;
    if (copyName(name, entry)) return true;
    // The first match was too long, so the search goes on; false then means that no later match
    // fits either.
    return dosFindNext(entry);
}

bool dosFindNext(DosFindEntry& entry) {
    machine::checkHostInterrupt();
    std::string name;
    while (machine::current().dos.findNext(name))
        if (copyName(name, entry)) return true;
    return false;
}

// Bytes go by count, not up to a NUL, and reach the text screen whether or not a copy is kept or a
// sink is set.
void consoleWrite(const char* bytes, std::size_t count) {
    machine::checkHostInterrupt();
    if (!bytes || count == 0) return;
    auto& m = machine::current();
    if (m.keepConsoleOutput) m.consoleOutput.append(bytes, count);
    m.hardware.textScreen().write(bytes, count);
    if (m.consoleSink) m.consoleSink(bytes, count, m.consoleSinkContext);
}

bool consoleStatus() {
    machine::checkHostInterrupt();
    auto& m = machine::current();
    m.hardware.sync();
    return m.consoleStatus();
}

uint8_t consoleInput() {
    machine::checkHostInterrupt();
    auto& m = machine::current();
    m.hardware.sync();
    return m.consoleInput();
}

void installBreakHandler(BreakHandler handler) {
    machine::checkHostInterrupt();
    machine::current().breakHandler = handler;
}

uint8_t* farAlloc(uint16_t bytes) {
    machine::checkHostInterrupt();
    return machine::current().farHeap.allocate(bytes);
}

void farFree(uint8_t* block) {
    machine::checkHostInterrupt();
    machine::current().farHeap.release(block);
}

// Leaves by exception, so destructors run on the way out; a catch-all between here and the handler
// would keep the process going.
void endProcess(int exitCode) { throw machine::ProcessEnd{exitCode}; }

uint16_t interruptVectorSegment(uint8_t number) {
    machine::checkHostInterrupt();
    return machine::current().dos.interruptVectorSegment(number);
}

void emsInt67(Registers& r) {
    machine::checkHostInterrupt();
    auto& m = machine::current();
    // Remapping pages ends every pointer into the page frame first.
    m.hardware.sync();
    machine::CpuRegisters c{r.ax, r.bx, r.cx, r.dx};
    m.emsInt67(c);
    // Copied back only after the call returns, so one that throws leaves the caller's registers as
    // they were.
    r = {c.ax, c.bx, c.cx, c.dx};
}
