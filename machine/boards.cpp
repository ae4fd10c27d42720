/*
 * Routes each access on a board's ports either to the Cirrus chip or to the board's own registers.
 * attach has the concrete board list its ports with a tag each, then registers them on the bus,
 * which hands the tag back so that normal accesses need no search. Writes to the board's own
 * registers pass through writeRoleAndState, which refreshes the cached wake and window state that
 * later chip accesses depend on. The two board classes differ in port layout and in the register
 * rules that feed this state.
 */
#include "machine/boards.h"

#include <stdexcept>

namespace machine {

namespace {
constexpr uint16_t vgaPorts[] = {0x3C0, 0x3C1, 0x3C2, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9,
                                 0x3CA, 0x3CB, 0x3CC, 0x3CD, 0x3CE, 0x3CF, 0x3D4, 0x3D5, 0x3DA};
}

// The bus keeps this pointer, so the board must stay at its address while the bus is used.
// claimPorts is virtual, which is why it runs here and not in the base constructor.
void Board::attach(Bus& bus) {
    claimPorts();
    for (const auto& [port, role] : roles_) bus.claim(port, this, role);
}

// Searching backwards makes the latest claim win, matching the bus, where a later claim overwrites
// the earlier one.
int Board::roleOf(uint16_t port) const {
    for (auto it = roles_.rbegin(); it != roles_.rend(); ++it)
        if (it->first == port) return it->second;
    return -1;
}

// For example, 0x3C4 with offset 0 gives k = 4: 0x44E0 on kind 0, 0x0F44 on kind 2, 0x0C54 on kind
// 4.
uint16_t Board::vgaPort(uint16_t pcPort) const {
    uint16_t i = static_cast<uint16_t>(portOffset_);
    uint16_t k = static_cast<uint16_t>(pcPort - 0x3C0);
    switch (kind_) {
        case 0:
        case 1:
        case 3:
            return static_cast<uint16_t>(0x40E0 + 0x100 * k + i);
        case 2:
            return static_cast<uint16_t>(0x0F40 + k + i);
        case 4:
            return static_cast<uint16_t>(pcPort >= 0x3D0 ? 0x0D54 + (pcPort - 0x3D4) : 0x0C50 + k);
        default:
            return static_cast<uint16_t>(pcPort >= 0x3D0 ? 0x0DA4 + (pcPort - 0x3D4) : 0x0CA0 + k);
    }
}

uint8_t Board::portRead(uint16_t port) {
    int role = roleOf(port);
    return role < 0 ? 0xFF : taggedRead(port, static_cast<uint16_t>(role));
}

void Board::portWrite(uint16_t port, uint8_t value) {
    int role = roleOf(port);
    if (role >= 0) taggedWrite(port, static_cast<uint16_t>(role), value);
}

// The register must change first, because wakeState and boardEnablesWindow read it. A picture
// switch made inside writeRole therefore runs its hook while the cached wake and window state is
// still the old one.
void Board::writeRoleAndState(uint16_t tag, uint8_t value) {
    writeRole(static_cast<Role>(tag), value);
    awake_ = wakeState();
    windowOpen_ = boardEnablesWindow();
    windowDecodes_ = awake_ && windowOpen_;
    if (afterStateWrite) afterStateWrite(switchContext);
}

// The hook runs before picture_ changes, and selecting the current picture again does not call it.
void Board::selectPicture(MonitorPicture picture) {
    if (picture == picture_) return;
    if (beforePictureSwitch) beforePictureSwitch(picture_, picture, switchContext);
    picture_ = picture;
}

// ---- kinds 0-3 ----

void CBusBoard::claimPorts() {
    uint16_t i = static_cast<uint16_t>(portOffset());
    for (uint16_t pc : vgaPorts) claimVga(pc, vgaPort(pc));
    claimRole(AdapterEnable, 0x46E8);
    if (kind() == 2) {
        claimRole(Control, static_cast<uint16_t>(0x0F5C + i));
        claimRole(ControlNext, static_cast<uint16_t>(0x0F5D + i));
        claimRole(Option, static_cast<uint16_t>(0x0D02 + i));
        return;
    }
    // The option port is the misc. output port's own address.
    claimRole(Option, static_cast<uint16_t>(0x42E0 + i));
    // With offset 0, the option claim above replaces the one for 0x3C2 at 0x42E0, so readRole and
    // writeRole must pass that port on to the chip outside set-up mode.
    claimRole(Control, static_cast<uint16_t>(0x40E1 + i));
    if (kind() == 3) {
        claimRole(Kind3Id, static_cast<uint16_t>(0x51E1 + i));
        claimRole(Kind3Register42, static_cast<uint16_t>(0x42E1 + i));
        claimRole(Kind3Register57, static_cast<uint16_t>(0x57E1 + i));
    }
}

uint8_t CBusBoard::readRole(Role role) {
    switch (role) {
        case Option:
            if (setUpMode()) return regs.option;
            // Kind 2 keeps 0x3C2 on a separate port, so there is nothing to pass on here.
            if (kind() == 2) return 0xFF;
            return awake() ? chip().read(0x3C2) : 0xFF;
        case Control:
            return kind() == 3 ? 0xFF : regs.control;
        case Kind3Id:
            return 0xC2;
        case Kind3Register42:
            return regs.register42;
        case Kind3Register57:
            return regs.register57;
        default:
            return 0xFF;  // 0x46E8 and the port after kind 2's control port are write only
    }
}

void CBusBoard::writeRole(Role role, uint8_t value) {
    switch (role) {
        // Waking takes three writes: 0x10 here, 0x01 to the option port, then 0x08 here. Ending
        // with 0x18 would leave set-up mode on and the chip asleep.
        case AdapterEnable:
            regs.adapterEnable = value;
            break;
        case Option:
            if (setUpMode())
                regs.option = value;
            else if (kind() != 2 && awake())
                chip().write(0x3C2, value);
            break;
        case Control:
            regs.control = value;
            selectPicture((value & 0x01) ? MonitorPicture::Accelerator : MonitorPicture::Pc98);
            break;
        case ControlNext:
            // The value is ignored and regs.control stays as it was, so the window remains open if
            // it was open.
            selectPicture(MonitorPicture::Pc98);
            break;
        case Kind3Register42:
            regs.register42 = value;
            break;
        case Kind3Register57:
            regs.register57 = value;
            break;
        default:
            break;
    }
}

// ---- kinds 4, 5 ----

void BuiltInBoard::claimPorts() {
    for (uint16_t pc : vgaPorts) claimVga(pc, vgaPort(pc));
    bool four = kind() == 4;
    claimRole(PairIndex, four ? 0x0FA2 : 0x0FAA);
    claimRole(PairData, four ? 0x0FA3 : 0x0FAB);
    claimRole(Option, four ? 0x0902 : 0xFF82);
    claimRole(Bridge, 0x0904);
}

uint8_t BuiltInBoard::readRole(Role role) {
    switch (role) {
        case PairIndex:
            return regs.pairIndex;
        case PairData:
            return regs.pairIndex == 0 ? modelId() : regs.pair[regs.pairIndex];
        case Option:
            return regs.option;
        case Bridge:
            return regs.bridge;
        default:
            return 0xFF;
    }
}

void BuiltInBoard::writeRole(Role role, uint8_t value) {
    switch (role) {
        case PairIndex:
            regs.pairIndex = value;
            break;
        case PairData:
            // Index 0 reads as the model id, so a write to it is dropped.
            if (regs.pairIndex == 0) break;
            regs.pair[regs.pairIndex] = value;
            if (regs.pairIndex == 3)
                selectPicture((value & 0x01) ? MonitorPicture::Accelerator : MonitorPicture::Pc98);
            break;
        case Option:
            // The bridge starts at 0x20, so a write of 0x01 here is lost until the bridge has
            // taken a value such as 0x00. Closing the bridge afterwards keeps the option value,
            // and the chip stays awake.
            if ((regs.bridge & 0x20) == 0) regs.option = value;
            break;
        case Bridge:
            regs.bridge = value;
            break;
        default:
            break;
    }
}

// Kinds 4 and 5 ignore portOffset and vendorCode. The board holds only a reference to the chip,
// which must outlive it.
std::unique_ptr<Board> makeBoard(int kind, int portOffset, uint8_t vendorCode, CirrusChip& chip) {
    if (kind >= 0 && kind <= 3) return std::make_unique<CBusBoard>(kind, portOffset, vendorCode, chip);
    if (kind == 4 || kind == 5) return std::make_unique<BuiltInBoard>(kind, chip);
    throw std::invalid_argument("unknown board kind");
}

}  // namespace machine
