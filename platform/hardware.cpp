// Ports, memory windows, the PC-98 BIOS and INT DCh over the machine's hardware.
#include "machine/hardware.h"

#include "machine/machine.h"
#include "platform/platform.h"

namespace {

machine::Hardware& hardware() { return machine::current().hardware; }

machine::CpuRegisters toCpu(const Registers& r) { return {r.ax, r.bx, r.cx, r.dx}; }

void fromCpu(const machine::CpuRegisters& c, Registers& r) {
    r.ax = c.ax;
    r.bx = c.bx;
    r.cx = c.cx;
    r.dx = c.dx;
}

}  // namespace

// Each service first lets a host interrupt become the DOS break. The port
// services take the break out of line, so that an ordinary access needs no
// registers saved.
[[gnu::noinline]] static uint8_t portInAfterInterrupt(uint16_t port) {
    machine::serviceHostInterrupt();
    return hardware().portIn(port);
}

[[gnu::noinline]] static void portOutAfterInterrupt(uint16_t port, uint8_t value) {
    machine::serviceHostInterrupt();
    hardware().portOut(port, value);
}

uint8_t portIn(uint16_t port) {
    if (machine::hostInterruptPending) return portInAfterInterrupt(port);
    return hardware().portIn(port);
}

void portOut(uint16_t port, uint8_t value) {
    if (machine::hostInterruptPending) return portOutAfterInterrupt(port, value);
    hardware().portOut(port, value);
}

uint16_t portInWord(uint16_t port) {
    machine::checkHostInterrupt();
    return hardware().portInWord(port);
}

[[gnu::noinline]] static uint8_t* memoryWindowAfterInterrupt(uint16_t segment, uint16_t offset,
                                                             uint16_t bytes) {
    machine::serviceHostInterrupt();
    return hardware().memoryWindow(segment, offset, bytes);
}

uint8_t* memoryWindow(uint16_t segment, uint16_t offset, uint16_t bytes) {
    if (machine::hostInterruptPending) return memoryWindowAfterInterrupt(segment, offset, bytes);
    return hardware().memoryWindow(segment, offset, bytes);
}

void biosInt18(Registers& r) {
    machine::checkHostInterrupt();
    machine::CpuRegisters c = toCpu(r);
    // The keyboard functions go to the keyboard, the graphics ones to the display.
    if (machine::Keyboard::isBiosFunction(static_cast<uint8_t>(r.ax >> 8))) {
        hardware().sync();
        machine::current().keyboard.biosInt18(c);
    } else {
        hardware().biosInt18(c);
    }
    fromCpu(c, r);
}

void dosIntDC(Registers& r, uint8_t* buffer) {
    machine::checkHostInterrupt();
    machine::CpuRegisters c = toCpu(r);
    hardware().dosIntDC(c, buffer);
    fromCpu(c, r);
}
