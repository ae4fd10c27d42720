// The emulated PC-98 as the viewer's platform services see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "machine/far_heap.h"

namespace machine {

// Thrown by the end-of-process service; whoever runs the program catches it.
struct ProcessEnd {
    int exitCode;
};

struct MachineConfig {
    std::size_t farMemoryBytes = 32 * 32768 + 64 * 1024;  // every band a 32767-byte row allows
};

// One PC-98 with its DOS. The platform services reach the current one.
class Machine {
public:
    explicit Machine(const MachineConfig& config);

    Dos dos;
    FarHeap farHeap;
    void (*breakHandler)(int) = nullptr;

    // Console bytes as the viewer wrote them (Shift-JIS).
    std::string consoleOutput;
    // Called with each console write; the host shows the bytes.
    void (*consoleSink)(const char* bytes, std::size_t count, void* context) = nullptr;
    void* consoleSinkContext = nullptr;
    bool keepConsoleOutput = true;
};

// The machine the platform services talk to; set by whoever runs the program.
Machine& current();
void setCurrent(Machine* machine);

}  // namespace machine
