#include "machine/machine.h"

namespace machine {

namespace {
Machine* currentMachine = nullptr;
}

Machine::Machine(const MachineConfig& config)
    : config(config), farHeap(config.farMemoryBytes), hardware(config.hardware) {
    dos.setCurrentDirectory(config.currentDirectory);
}

Machine::~Machine() {
    releaseProcessResources();
    if (currentMachine == this) currentMachine = nullptr;
}

void Machine::releaseProcessResources() {
    dos.closeAll();
    dos.endSearch();
    farHeap.releaseAll();
}

Machine& current() { return *currentMachine; }
void setCurrent(Machine* machine) { currentMachine = machine; }

}  // namespace machine
