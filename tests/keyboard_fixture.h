// A PC-98 with a keyboard (and a script, when given) as the current machine,
// reached through the platform services as a program reaches it.
#pragma once

#include <cstdint>
#include <string>

#include "host/key_script.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace keytest {

inline machine::MachineConfig configWith(machine::KeyScript script, machine::EmsConfig ems = {}) {
    machine::MachineConfig c;
    c.keys = std::move(script);
    c.ems = std::move(ems);
    return c;
}

inline machine::KeyScript script(const std::string& text) {
    machine::KeyScript s;
    std::string error;
    if (!host::parseKeyScript(text, s, error)) throw std::invalid_argument(error);
    return s;
}

class Pc98 {
   public:
    explicit Pc98(machine::KeyScript keys = {}, machine::EmsConfig ems = {})
        : m(configWith(std::move(keys), std::move(ems))) {
        machine::setCurrent(&m);
    }
    explicit Pc98(const std::string& keys) : Pc98(script(keys)) {}
    ~Pc98() {
        machine::hostInterruptPending = 0;
        machine::setCurrent(nullptr);
    }
    Pc98(const Pc98&) = delete;
    Pc98& operator=(const Pc98&) = delete;

    machine::Machine m;
};

inline Registers bios(uint16_t ax, uint16_t bx = 0) {
    Registers r{ax, bx, 0, 0};
    biosInt18(r);
    return r;
}
// INT 18h 01h: the waiting key (scan << 8 | character), or -1.
inline int sense() {
    Registers r = bios(0x0100);
    return (r.bx >> 8) ? r.ax : -1;
}
inline uint16_t readKey() { return bios(0x0000).ax; }
inline uint8_t shiftState() { return static_cast<uint8_t>(bios(0x0200).ax); }
inline uint8_t groupState(uint8_t group) { return static_cast<uint8_t>(bios(0x0400 | group).ax >> 8); }

// The codes the viewer gives the cursor keys through INT DCh.
inline void installViewerCursorCodes() {
    const uint8_t codes[][2] = {{0x19, 0x1E}, {0x1A, 0x1D}, {0x1B, 0x1C}, {0x1C, 0x1F}};
    for (const auto& c : codes) {
        uint8_t definition[6] = {c[1]};
        Registers r{c[0], 0, 0x0D, 0};
        dosIntDC(r, definition);
    }
}

// The exit code of a call that ends the process, or -1 when it returns.
template <typename F>
int exitCodeOf(F&& f) {
    try {
        f();
    } catch (const machine::ProcessEnd& end) {
        return end.exitCode;
    }
    return -1;
}

}  // namespace keytest
