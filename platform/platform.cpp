// Each service is a few lines over the current machine.
#include "platform/platform.h"

#include <cstring>

#include "machine/machine.h"

int16_t dosOpenRead(const char* name) { return static_cast<int16_t>(machine::current().dos.open(name)); }

int16_t dosRead(int16_t handle, uint8_t* buffer, uint16_t count) {
    return static_cast<int16_t>(machine::current().dos.read(handle, buffer, count));
}

void dosClose(int16_t handle) { machine::current().dos.close(handle); }

static void copyName(const std::string& name, DosFindEntry& entry) {
    std::size_t n = std::min(name.size(), sizeof(entry.name) - 1);
    std::memcpy(entry.name, name.data(), n);
    entry.name[n] = 0;
}

bool dosFindFirst(const char* pattern, DosFindEntry& entry) {
    std::string name;
    if (!machine::current().dos.findFirst(pattern, name)) return false;
    copyName(name, entry);
    return true;
}

bool dosFindNext(DosFindEntry& entry) {
    std::string name;
    if (!machine::current().dos.findNext(name)) return false;
    copyName(name, entry);
    return true;
}

void consoleWrite(const char* bytes, std::size_t count) {
    auto& m = machine::current();
    if (m.keepConsoleOutput) m.consoleOutput.append(bytes, count);
    if (m.consoleSink) m.consoleSink(bytes, count, m.consoleSinkContext);
}

bool consoleStatus() { return false; }

uint8_t consoleInput() { return 0x0D; }

void installBreakHandler(BreakHandler handler) { machine::current().breakHandler = handler; }

uint8_t* farAlloc(uint16_t bytes) { return machine::current().farHeap.allocate(bytes); }

void farFree(uint8_t* block) { machine::current().farHeap.release(block); }

void endProcess(int exitCode) { throw machine::ProcessEnd{exitCode}; }
