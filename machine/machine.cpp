#include "machine/machine.h"

namespace machine {

Machine* currentMachine = nullptr;

namespace {

// A second interrupt finds the default action again: a host that no longer
// reaches the machine can still be stopped.
void onHostInterrupt(int) {
    hostInterruptPending = 1;
    std::signal(SIGINT, SIG_DFL);
}
}  // namespace

volatile std::sig_atomic_t hostInterruptPending = 0;

void installHostInterruptHandler() { std::signal(SIGINT, onHostInterrupt); }

void serviceHostInterrupt() {
    if (currentMachine) currentMachine->takeHostInterrupt();
}

Machine::Machine(const MachineConfig& config)
    : config(config),
      farHeap(config.farMemoryBytes),
      hardware(config.hardware),
      keyboard(hardware.keys(), config.keys),
      ems(config.ems) {
    dos.setCurrentDirectory(config.currentDirectory);
    if (ems.installed()) {
        dos.setInterruptVector(0x67, EmsManager::driverSegment);
        hardware.attachMemoryRegion(EmsManager::driverSegment, &ems.driverMemory());
        hardware.attachMemoryRegion(EmsManager::pageFrameSegment, &ems.pageFrame());
    }
}

Machine::~Machine() {
    releaseProcessResources();
    if (currentMachine == this) currentMachine = nullptr;
}

void Machine::releaseProcessResources() {
    dos.closeAll();
    dos.endSearch();
    farHeap.releaseAll();
    hardware.sync();
    hostMessages_ += ems.endOfProcess();
}

bool Machine::consoleStatus() {
    if (keyboard.onPoll) keyboard.onPoll(Keyboard::Poll::consoleStatus);
    Keyboard::ConsoleState state = keyboard.peekConsole();
    while (state == Keyboard::ConsoleState::breakKey) {
        raiseBreak();
        state = keyboard.peekConsole();
    }
    keyboard.countPoll();
    return state == Keyboard::ConsoleState::keyWaiting;
}

uint8_t Machine::consoleInput() {
    if (beforeConsoleKeyRead) beforeConsoleKeyRead();
    for (;;) {
        if (std::optional<uint8_t> byte = keyboard.takeConsoleByte()) return *byte;
        keyboard.supplyKey();
        // Waiting for a person: an interrupt from the host ends the wait.
        checkHostInterrupt();
    }
}

void Machine::raiseBreak() {
    if (inBreak_) return;
    if (!breakHandler) throw ProcessEnd{2};
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(inBreak_);
    breakHandler(2);
}

void Machine::takeHostInterrupt() {
    hostInterruptPending = 0;
    raiseBreak();
}

void Machine::emsInt67(CpuRegisters& r) {
    if (!ems.installed()) return;
    // A break due inside the call comes before the call itself, as DOS would raise it.
    if (ems.breakDue(static_cast<uint8_t>(r.ax >> 8))) raiseBreak();
    ems.int67(r);
}

void setCurrent(Machine* machine) { currentMachine = machine; }

}  // namespace machine
