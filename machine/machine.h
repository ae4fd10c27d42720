// The emulated PC-98 as the viewer's platform services see it.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos.h"
#include "machine/ems.h"
#include "machine/far_heap.h"
#include "machine/hardware.h"
#include "machine/keyboard.h"

namespace machine {

class Machine;
// The machine the platform services talk to; set by whoever runs the program.
extern Machine* currentMachine;
inline Machine& current() { return *currentMachine; }
void setCurrent(Machine* machine);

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
    // The expanded-memory manager, or none.
    EmsConfig ems;
    // Keys typed by script (empty: none).
    KeyScript keys;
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
    Keyboard keyboard;
    EmsManager ems;
    void (*breakHandler)(int) = nullptr;

    // ---- DOS console and break ----
    // INT 21h 0Bh: a Ctrl+C or STOP waiting is removed and raises the break.
    bool consoleStatus();
    // INT 21h 07h: the next byte, without echo and without a break; waits.
    uint8_t consoleInput();
    // Called just before every console key read (the host writes a snapshot).
    std::function<void()> beforeConsoleKeyRead;
    // The DOS break: the installed handler with signal number 2, or, with none
    // installed, the end of the process with exit code 2. Breaks arriving while
    // the handler runs are ignored; a handler that returns lets the program go on.
    void raiseBreak();
    // A host SIGINT waiting (see hostInterruptPending) becomes a break.
    void takeHostInterrupt();

    // INT 67h: the manager, or, when none is installed, the vector's IRET.
    void emsInt67(CpuRegisters& r);

    // English lines for the host's standard error, gathered at the end of the
    // process (EMS handles still allocated); taking them empties the store.
    std::string takeHostMessages() { return std::exchange(hostMessages_, {}); }

    // Console bytes as the viewer wrote them (Shift-JIS).
    std::string consoleOutput;
    // Called with each console write; the host shows the bytes.
    void (*consoleSink)(const char* bytes, std::size_t count, void* context) = nullptr;
    void* consoleSinkContext = nullptr;
    bool keepConsoleOutput = true;

   private:
    bool inBreak_ = false;
    std::string hostMessages_;
};

// Set by the host's SIGINT handler and nothing else; the machine turns it into
// a DOS break at the program's next platform call.
extern volatile std::sig_atomic_t hostInterruptPending;
// Installs that handler for the host process.
void installHostInterruptHandler();
// The current machine's takeHostInterrupt, when there is a current machine.
void serviceHostInterrupt();
// Every platform service starts with this.
inline void checkHostInterrupt() {
    if (hostInterruptPending) serviceHostInterrupt();
}

}  // namespace machine
