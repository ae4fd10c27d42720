// The emulated PC-98 as the viewer's platform services see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "machine/far_heap.h"
#include "machine/hardware.h"

namespace machine {

// Thrown by the end-of-process service; whoever runs the program catches it.
struct ProcessEnd {
    int exitCode;
};

// The longest band row the viewer allocates, and the most rows of a band.
inline constexpr std::size_t longestBandRow = 32767;
inline constexpr std::size_t mostBandRows = 32;

// What the machine is built with; the host fills it from the machine options.
struct MachineConfig {
    // By default every band the row limit allows fits, with the heap's rounding.
    std::size_t farMemoryBytes = mostBandRows * FarHeap::charge(longestBandRow);
    // Where relative DOS names start; empty means the process's current directory.
    std::string currentDirectory;
    // The display board, its video memory and the PC-98 display side.
    HardwareConfig hardware;
};

// One PC-98 with its DOS. The platform services reach the current one.
class Machine {
   public:
    explicit Machine(const MachineConfig& config);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The end of the process: closes every file, frees every far block and
    // forgets the directory search, however the program ended.
    void releaseProcessResources();

    const MachineConfig config;
    Dos dos;
    FarHeap farHeap;
    Hardware hardware;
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
