#include "machine/machine.h"

namespace machine {

namespace {
Machine* currentMachine = nullptr;
}

Machine::Machine(const MachineConfig& config) : farHeap(config.farMemoryBytes) {}

Machine& current() { return *currentMachine; }
void setCurrent(Machine* machine) { currentMachine = machine; }

}  // namespace machine
