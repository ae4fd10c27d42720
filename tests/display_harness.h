// A machine for the display and output tests: the viewer's globals at their
// start values, the platform services pointed at a fresh PC-98 with the board
// asked for, and ways to look at its port trace, video memory and keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"

namespace displaytest {

inline machine::HardwareConfig board(int kind, int offset = 0, int vramMegabytes = 2, int vendor = 0xFA) {
    machine::HardwareConfig c;
    c.boardKind = kind;
    c.portOffset = offset;
    c.vramMegabytes = vramMegabytes;
    c.vendorCode = vendor;
    return c;
}

inline machine::HardwareConfig noBoard() {
    machine::HardwareConfig c;
    c.noBoard = true;
    return c;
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

class Rig {
   public:
    explicit Rig(const machine::HardwareConfig& hardware, const std::string& directory = {}) {
        machine::MachineConfig config;
        config.hardware = hardware;
        config.currentDirectory = directory;
        m = std::make_unique<machine::Machine>(config);
        machine::setCurrent(m.get());
        initialiseState();
    }
    ~Rig() { machine::setCurrent(nullptr); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    machine::Hardware& hw() { return m->hardware; }
    machine::CirrusChip& chip() { return *m->hardware.chip(); }

    void startTrace() {
        hw().trace().clear();
        hw().trace().enabled = true;
    }
    // The port accesses (and BIOS / DOS calls) since startTrace, one per line.
    std::string trace() { return hw().trace().text(); }
    std::vector<machine::TraceEntry> portAccesses() { return hw().trace().portAccesses(); }

    // Detection and a programmed mode, as the first set-up leaves the board.
    void bringUp(int16_t monitorType = 0) {
        ASSERT_GE(detectAccelerator(), 0);
        programVideoMode(monitorType);
        displayGeometry.programmedMonitorType = monitorType;
        ASSERT_GE(identifyVendorCode(), 0);
        showAcceleratorScreen();
        sizeVideoMemory();
    }

    // Video memory as the CPU would see it now.
    const uint8_t* vram() { return hw().videoMemory().data(); }
    std::size_t vramBytes() { return hw().videoMemory().size(); }
    uint16_t pixel(int x, int y) {
        std::size_t a = (static_cast<std::size_t>(y) * displayGeometry.programmedPitch + x) * 2 % vramBytes();
        return static_cast<uint16_t>(vram()[a] | vram()[(a + 1) % vramBytes()] << 8);
    }
    void fillVram(uint8_t value) {
        hw().sync();
        std::memset(chip().videoMemory(), value, chip().videoMemoryBytes());
    }
    // The CRTC start address in pixels' units of two.
    uint32_t displayStart() {
        const auto& cr = chip().regs.cr;
        return cr[0x0D] | cr[0x0C] << 8 | (cr[0x1B] & 0x01) << 16 | ((cr[0x1B] >> 2) & 0x03) << 17 |
               ((cr[0x1D] >> 7) & 0x01) << 19;
    }

    std::string console() const { return m->consoleOutput; }

    std::unique_ptr<machine::Machine> m;
};

}  // namespace displaytest
