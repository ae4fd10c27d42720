// The six kinds of CL-GD54xx board: where each puts the chip's ports, how it
// answers detection, wakes up, enables its memory window and switches the
// monitor between the PC-98 picture and its own.
//
// Kinds 0, 1, 3 (C-bus, ports 0x40E0 + 0x100 * k + i): the control port
// 0x40E1 + i takes the vendor code (the code or code + 1 enables the window;
// bit 0 of the value last written shows the accelerator picture). Kinds 0 and
// 1 read the control port back (how they are found); kind 3 does not, and
// instead answers 0xC2 at 0x51E1 + i, with two more registers at 0x42E1 + i
// and 0x57E1 + i.
// Kind 2 (ports 0x0F40 + k + i): the control port 0x0F5C + i reads back and
// takes the vendor code; a write to it shows the picture its bit 0 selects, a
// write to the port after it shows the PC-98 picture.
// Kinds 0-3 wake through the VGA set-up port 0x46E8: in set-up mode (bit 4)
// a write to the option port sets the option register, whose bit 0 enables
// the chip once set-up mode ends with the adapter enabled (bit 3).
// Kinds 4, 5 (built into the PC-9821, ports 0x0C50 + k / 0x0CA0 + k): an
// index/data pair at 0x0FA2/0x0FA3 (0x0FAA/0x0FAB) holds the model id (index
// 0, read only), the window address (index 1: 0x10 puts the window at B0000),
// the display control (index 3, bit 0 shows the accelerator picture) and more;
// index 0x83 is a register of its own. The chip is enabled by bit 0 of the
// option port, which takes writes only while the bridge port 0x0904 has been
// opened with a value whose bit 5 is clear.
// While asleep, the chip's ports read 0xFF and drop writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "machine/bus.h"
#include "machine/cirrus.h"

namespace machine {

enum class MonitorPicture : uint8_t { Pc98, Accelerator };

class Board : public PortDevice {
   public:
    Board(int kind, int portOffset, CirrusChip& chip) : kind_(kind), portOffset_(portOffset), chip_(chip) {}

    // Claims the board's ports on the bus.
    void attach(Bus& bus);

    uint8_t portRead(uint16_t port) override;
    void portWrite(uint16_t port, uint8_t value) override;
    // The bus's way in: the tag is the port's VGA port number or Role.
    uint8_t taggedRead(uint16_t, uint16_t tag) override { return read(tag); }
    void taggedWrite(uint16_t, uint16_t tag, uint8_t value) override { write(tag, value); }
    // The same, for a caller that knows the port is this board's.
    uint8_t read(uint16_t tag) {
        if (tag < AdapterEnable) return awake_ ? chip_.read(tag) : 0xFF;
        return readRole(static_cast<Role>(tag));
    }
    void write(uint16_t tag, uint8_t value) {
        if (tag >= AdapterEnable)
            writeRoleAndState(tag, value);
        else if (awake_)
            chip_.write(tag, value);
    }

    int kind() const { return kind_; }
    int portOffset() const { return portOffset_; }
    uint16_t windowSegment() const { return kind_ >= 4 ? 0xB000 : 0xE000; }
    // The chip answers its ports and shows its picture.
    bool awake() const { return awake_; }
    // The 32 KB window decodes video memory: awake, enabled by the board, and CPU access on.
    bool windowEnabled() const { return windowDecodes() && chip_.cpuMemoryEnabled(); }
    // The board's part of that: awake and enabled by the board.
    bool windowDecodes() const { return windowDecodes_; }
    MonitorPicture picture() const { return picture_; }

    // Called just before the monitor changes from one picture to the other.
    void (*beforePictureSwitch)(MonitorPicture from, MonitorPicture to, void* context) = nullptr;
    void* switchContext = nullptr;
    // Called after every write to the board's own registers, which may wake or
    // put the chip to sleep, with switchContext.
    void (*afterStateWrite)(void* context) = nullptr;

    // The PC-98 port of a VGA register (0x3C0..0x3CF, 0x3D4, 0x3D5, 0x3DA) on this board.
    uint16_t vgaPort(uint16_t pcPort) const;

   protected:
    // Roles of the board's own (non-VGA) ports.
    enum Role : uint16_t {
        AdapterEnable = 0x1000,
        Option,
        Control,
        ControlNext,
        Kind3Id,
        Kind3Register42,
        Kind3Register57,
        PairIndex,
        PairData,
        Bridge,
    };
    virtual void claimPorts() = 0;
    void claimVga(uint16_t pcPort, uint16_t port) { roles_.emplace_back(port, pcPort); }
    void claimRole(Role role, uint16_t port) { roles_.emplace_back(port, role); }
    virtual uint8_t readRole(Role role) = 0;
    virtual void writeRole(Role role, uint8_t value) = 0;
    // From the board's registers; asked again after every write to them.
    virtual bool wakeState() const = 0;
    virtual bool boardEnablesWindow() const = 0;
    void selectPicture(MonitorPicture picture);
    // A write to one of the board's own registers, and the state it leaves.
    void writeRoleAndState(uint16_t tag, uint8_t value);

    CirrusChip& chip() { return chip_; }

   private:
    int kind_;
    int portOffset_;
    CirrusChip& chip_;
    MonitorPicture picture_ = MonitorPicture::Pc98;
    // What wakeState and boardEnablesWindow said after the last register write.
    bool awake_ = false;
    bool windowOpen_ = false;
    bool windowDecodes_ = false;  // both
    // port -> VGA port number or Role, in the order claimed (a later claim wins).
    std::vector<std::pair<uint16_t, uint16_t>> roles_;
    int roleOf(uint16_t port) const;
};

// Kinds 0-3.
struct CBusBoardRegisters {
    uint8_t adapterEnable = 0x00;  // 0x46E8: bit 4 set-up mode, bit 3 adapter enable
    uint8_t option = 0x00;         // bit 0 wakes the chip
    uint8_t control = 0x00;        // last value written to the control port
    uint8_t register42 = 0x00;     // kind 3: 0x42E1 + i
    uint8_t register57 = 0x80;     // kind 3: 0x57E1 + i
};

class CBusBoard : public Board {
   public:
    CBusBoard(int kind, int portOffset, uint8_t vendorCode, CirrusChip& chip)
        : Board(kind, portOffset, chip), vendorCode_(vendorCode) {}
    uint8_t vendorCode() const { return vendorCode_; }
    CBusBoardRegisters regs;  // changed through the ports only

   private:
    void claimPorts() override;
    uint8_t readRole(Role role) override;
    void writeRole(Role role, uint8_t value) override;
    bool wakeState() const override { return (regs.option & 0x01) && (regs.adapterEnable & 0x18) == 0x08; }
    bool boardEnablesWindow() const override {
        return regs.control == vendorCode_ || regs.control == static_cast<uint8_t>(vendorCode_ + 1);
    }
    bool setUpMode() const { return (regs.adapterEnable & 0x10) != 0; }
    uint8_t vendorCode_;
};

// Kinds 4, 5.
struct BuiltInBoardRegisters {
    uint8_t pairIndex = 0x00;
    std::array<uint8_t, 256> pair{};  // index 0 reads the model id instead
    uint8_t option = 0x00;            // 0x0902 / 0xFF82: bit 0 enables the chip
    uint8_t bridge = 0x20;            // 0x0904: bit 5 clear opens the option port
};

class BuiltInBoard : public Board {
   public:
    BuiltInBoard(int kind, CirrusChip& chip) : Board(kind, 0, chip) {}
    uint8_t modelId() const { return kind() == 4 ? 0x60 : 0x50; }
    BuiltInBoardRegisters regs;  // changed through the ports only

   private:
    void claimPorts() override;
    uint8_t readRole(Role role) override;
    void writeRole(Role role, uint8_t value) override;
    bool wakeState() const override { return (regs.option & 0x01) != 0; }
    bool boardEnablesWindow() const override { return regs.pair[1] == 0x10; }
};

std::unique_ptr<Board> makeBoard(int kind, int portOffset, uint8_t vendorCode, CirrusChip& chip);

}  // namespace machine
