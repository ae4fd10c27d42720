// A machine for the display and output tests: the viewer's globals at their
// start values, the platform services pointed at a fresh PC-98 with the board
// asked for, and ways to look at its port trace, video memory and keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "program/decode/dither_tables.h"
#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"

namespace displaytest {

// Port-trace lines as the trace writes them: "out 40E1 7A", "in 51E1 C2".
inline std::string out(unsigned port, unsigned value) {
    char b[32];
    std::snprintf(b, sizeof b, "out %04X %02X\n", port, value);
    return b;
}
inline std::string in(unsigned port, unsigned value) {
    char b[32];
    std::snprintf(b, sizeof b, "in %04X %02X\n", port, value);
    return b;
}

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

// The frame header of a picture; the three components take the sampling given
// (all 1x1 but the first when only hMax / vMax are given).
inline void picture(int16_t width, int16_t height, uint16_t hMax = 1, uint16_t vMax = 1, int components = 3) {
    frameHeader.width = width;
    frameHeader.height = height;
    frameHeader.componentCount = static_cast<uint16_t>(components);
    frameHeader.maxHSampling = hMax;
    frameHeader.maxVSampling = vMax;
    for (int c = 0; c < 4; ++c) {
        frameHeader.components[c].hSampling = c == 0 ? hMax : 1;
        frameHeader.components[c].vSampling = c == 0 ? vMax : 1;
        scanHeader.components[c].componentIndex = static_cast<int16_t>(c);
    }
}

inline void sampling(int c, uint16_t h, uint16_t v) {
    frameHeader.components[c].hSampling = h;
    frameHeader.components[c].vSampling = v;
}

// The pixel rule: the dither position from the line's and the column's parity.
inline uint16_t ditherWord(int r, int g, int b, int lineParity, int columnParity) {
    const int p = 2 * (lineParity & 1) + (columnParity & 1);
    return static_cast<uint16_t>(rgb565DitherTables.red[p][r] + rgb565DitherTables.green[p][g] +
                                 rgb565DitherTables.blue[p][b]);
}

// Band rows of the test's own, handed to the writers as the scan driver would.
class Band {
   public:
    Band(int rowCount, int roundedWidth) : rows_(static_cast<std::size_t>(rowCount)) {
        for (int i = 0; i < rowCount; ++i) {
            rows_[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(roundedWidth) * 3, 0);
            bandBuffer.rows[i] = rows_[static_cast<std::size_t>(i)].data();
        }
        bandBuffer.rowCount = static_cast<int16_t>(rowCount);
        bandBuffer.roundedWidth = static_cast<int16_t>(roundedWidth);
    }
    ~Band() {
        for (auto& r : bandBuffer.rows) r = nullptr;
        bandBuffer.rowCount = 0;
    }
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;

    uint8_t* at(int row, int x) {
        return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(x) * 3];
    }
    void set(int row, int x, int r, int g, int b) {
        uint8_t* p = at(row, x);
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(b);
    }
    // A pattern that differs in every channel of every pixel of every row.
    void fillPattern(unsigned seed = 1) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            for (std::size_t k = 0; k < rows_[i].size(); ++k)
                rows_[i][k] = static_cast<uint8_t>((k * 37 + i * 101 + seed * 13 + (k * k) % 7) & 0xFF);
    }
    void fill(uint8_t r, uint8_t g, uint8_t b) {
        for (auto& row : rows_)
            for (std::size_t k = 0; k + 2 < row.size(); k += 3) {
                row[k] = r;
                row[k + 1] = g;
                row[k + 2] = b;
            }
    }

   private:
    std::vector<std::vector<uint8_t>> rows_;
};

class Rig {
   public:
    explicit Rig(const machine::HardwareConfig& hardware, const std::string& directory = {})
        : Rig(machineWith(hardware, directory)) {}
    explicit Rig(const machine::MachineConfig& config) {
        m = std::make_unique<machine::Machine>(config);
        machine::setCurrent(m.get());
        initialiseState();
    }
    static machine::MachineConfig machineWith(const machine::HardwareConfig& hardware,
                                              const std::string& directory = {}) {
        machine::MachineConfig config;
        config.hardware = hardware;
        config.currentDirectory = directory;
        return config;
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
