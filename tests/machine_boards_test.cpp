// The six board kinds: detection probes, wake-up, window enable, monitor switch;
// and the hardware configuration's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/machine_fixture.h"

using machine::Hardware;
using machine::HardwareConfig;
using machine::MonitorPicture;
using machine_test::boardConfig;
using machine_test::Rig;

namespace {

const int cBusOffsets[] = {0, 2, 4, 6, 10, 12, 14};

// PC-98 ports of the kinds 0-3 layouts, worked out here independently of the board model.
uint16_t vgaPortOf(int kind, int i, uint16_t pc) {
    if (kind == 2)
        return static_cast<uint16_t>(pc >= 0x3D0 ? 0x0F54 + (pc - 0x3D4) + i : 0x0F40 + (pc - 0x3C0) + i);
    return static_cast<uint16_t>(0x40E0 + 0x100 * (pc - 0x3C0) + i);
}

// Wake-up of a kind 0-3 board, misc. output 0xEF, then CR27.
bool confirm(Hardware& hw, int kind, int i) {
    hw.portOut(0x46E8, 0x18);
    hw.portOut(static_cast<uint16_t>(kind == 2 ? 0x0D02 + i : 0x42E0 + i), 0x01);
    hw.portOut(0x46E8, 0x08);
    hw.portOut(vgaPortOf(kind, i, 0x3C2), 0xEF);
    hw.portOut(vgaPortOf(kind, i, 0x3D4), 0x27);
    return (hw.portIn(vgaPortOf(kind, i, 0x3D5)) & 0xFC) != 0xFC;
}

// The five detection passes, each as it probes; the offset found or -1.
int pass1(Hardware& hw) {
    for (int i : cBusOffsets) {
        uint16_t id = static_cast<uint16_t>(0x51E1 + i);
        if (hw.portIn(id) != 0xC2) continue;
        hw.portOut(static_cast<uint16_t>(0x42E1 + i), 0x08);
        if (hw.portIn(id) == 0xC2) {
            uint16_t p = static_cast<uint16_t>(0x57E1 + i);
            hw.portOut(p, hw.portIn(p) & 0x7F);
        }
        if (confirm(hw, 3, i)) return i;
    }
    return -1;
}
int pass2(Hardware& hw) {
    for (int i : cBusOffsets) {
        uint16_t p = static_cast<uint16_t>(0x40E1 + i);
        hw.portOut(p, 0x7A);
        if (hw.portIn(p) == 0x7A && confirm(hw, 0, i)) return i;
    }
    return -1;
}
int pass3(Hardware& hw) {
    for (int i = 0; i <= 14; i += 2) {
        uint16_t p = static_cast<uint16_t>(0x0F5C + i);
        hw.portOut(p, 0xFA);
        if (hw.portIn(p) == 0xFA && confirm(hw, 2, i)) return i;
    }
    return -1;
}
int pass4(Hardware& hw) {
    hw.portOut(0x0FA2, 0x00);
    return (hw.portIn(0x0FA3) & 0xF0) == 0x60 ? 0 : -1;
}
int pass5(Hardware& hw) {
    hw.portOut(0x0FAA, 0x00);
    uint8_t v = hw.portIn(0x0FAB) & 0xF0;
    return (v == 0x50 || v == 0x70) ? 0 : -1;
}
int (*const passes[])(Hardware&) = {pass1, pass2, pass3, pass4, pass5};
int passOf(int kind) { return kind == 3 ? 0 : kind <= 1 ? 1 : kind == 2 ? 2 : kind == 4 ? 3 : 4; }

struct Found {
    int kind, offset;
};
Found detect(Hardware& hw) {
    for (int p = 0; p < 5; ++p) {
        int i = passes[p](hw);
        if (i < 0) continue;
        int kind = p == 0 ? 3 : p == 1 ? 0 : p == 2 ? 2 : p == 3 ? 4 : 5;
        if (kind == 0) {
            hw.portOut(vgaPortOf(0, i, 0x3D4), 0x27);
            if ((hw.portIn(vgaPortOf(0, i, 0x3D5)) & 0xFC) == 0x98) kind = 1;
        }
        return {kind, i};
    }
    return {-1, -1};
}

std::vector<HardwareConfig> everyBoard() {
    std::vector<HardwareConfig> all;
    for (int kind : {0, 1, 3})
        for (int i : cBusOffsets) all.push_back(boardConfig(kind, i));
    for (int i = 0; i <= 14; i += 2) all.push_back(boardConfig(2, i));
    all.push_back(boardConfig(4));
    all.push_back(boardConfig(5));
    return all;
}

TEST(Boards, EachKindAnswersItsOwnDetectionPassOnly) {
    for (const auto& config : everyBoard()) {
        SCOPED_TRACE(testing::Message() << "kind " << config.boardKind << " offset " << config.portOffset);
        for (int p = 0; p < 5; ++p) {
            Hardware hw(config);
            int found = passes[p](hw);
            if (p == passOf(config.boardKind))
                EXPECT_EQ(found, config.portOffset) << "pass " << p + 1;
            else
                EXPECT_EQ(found, -1) << "pass " << p + 1;
        }
        Hardware hw(config);
        Found f = detect(hw);
        EXPECT_EQ(f.kind, config.boardKind);
        EXPECT_EQ(f.offset, config.portOffset);
    }
}

TEST(Boards, NothingAnswersWithoutABoardOrWithAnUnreadableChip) {
    HardwareConfig none;
    none.noBoard = true;
    Hardware hw(none);
    EXPECT_EQ(detect(hw).kind, -1);
    EXPECT_EQ(hw.portIn(0x51E1), 0xFF);
    EXPECT_EQ(hw.portIn(0x46E8), 0xFF);
    EXPECT_EQ(hw.memoryWindow(0xE000, 0, 1)[0], 0xFF);
    EXPECT_EQ(hw.memoryWindow(0xB000, 0x7FFF, 1)[0], 0xFF);
    EXPECT_TRUE(hw.videoMemory().empty());
    EXPECT_FALSE(hw.hasBoard());
    EXPECT_EQ(hw.renderMonitor().picture, MonitorPicture::Pc98);

    // A chip whose id reads as 0xFC-0xFF fails the confirmation of passes 1-3.
    for (int kind : {0, 2, 3}) {
        HardwareConfig c = boardConfig(kind, 2);
        c.chipId = 0xFD;
        Hardware bad(c);
        EXPECT_EQ(detect(bad).kind, -1) << kind;
    }
}

TEST(Boards, ChipSleepsUntilItsOwnWakeUpSequence) {
    for (int kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        Rig rig(boardConfig(kind, kind == 2 ? 8 : kind <= 3 ? 4 : 0));
        // Another layout's sequence first: it must not wake this board.
        if (kind <= 3) {
            rig.hw.portOut(0x0904, 0x00), rig.hw.portOut(0x0902, 0x01), rig.hw.portOut(0xFF82, 0x01),
                rig.hw.portOut(0x0904, 0x20);
        } else {
            rig.hw.portOut(0x46E8, 0x18), rig.hw.portOut(0x42E0, 0x01), rig.hw.portOut(0x46E8, 0x08);
            rig.hw.portOut(kind == 4 ? 0xFF82 : 0x0902, 0x01);  // the other built-in's option port
            rig.hw.portOut(kind == 4 ? 0x0902 : 0xFF82, 0x01);  // its own, but the bridge is shut
        }
        rig.out(0x3C2, 0xEF);
        EXPECT_EQ(rig.cr(0x27), 0xFF);
        EXPECT_FALSE(rig.board().awake());
        rig.wake();
        EXPECT_TRUE(rig.board().awake());
        EXPECT_EQ(rig.cr(0x27), kind == 1 ? 0x98 : 0xA8);
    }
}

TEST(Boards, BuiltInBoardsGoBackToSleepThroughTheBridge) {
    for (int kind : {4, 5}) {
        Rig rig(boardConfig(kind));
        rig.wakeWithWindow();
        ASSERT_TRUE(rig.board().windowEnabled());
        rig.hw.portOut(0x0904, 0x00), rig.hw.portOut(rig.optionPort(), 0x00), rig.hw.portOut(0x0904, 0x20);
        EXPECT_FALSE(rig.board().awake());
        EXPECT_EQ(rig.peek(0), 0xFF);
    }
}

TEST(Boards, BuiltInPairHoldsModelIdWindowAddressAndItsOwnRegister83) {
    for (int kind : {4, 5}) {
        SCOPED_TRACE(kind);
        Rig rig(boardConfig(kind));
        EXPECT_EQ(rig.pair(0) & 0xF0, kind == 4 ? 0x60 : 0x50);
        rig.pair(0, 0x00);  // read only
        EXPECT_EQ(rig.pair(0) & 0xF0, kind == 4 ? 0x60 : 0x50);
        rig.wake();
        rig.poke(0, 0x12);
        EXPECT_EQ(rig.peek(0), 0xFF);  // no window at B0000 until index 1 says so
        rig.pair(1, 0x10);
        rig.poke(0, 0x12);
        EXPECT_EQ(rig.peek(0), 0x12);
        EXPECT_EQ(rig.board().windowSegment(), 0xB000);
        EXPECT_EQ(rig.hw.memoryWindow(0xE000, 0, 1)[0], 0xFF);
        rig.pair(0x83, 0x01);
        EXPECT_EQ(rig.pair(0x83), 0x01);
        EXPECT_EQ(rig.pair(0x03), 0x00);
        EXPECT_EQ(rig.hw.monitorPicture(), MonitorPicture::Pc98);
    }
}

TEST(Boards, KindThreeRegistersOfItsDetection) {
    Rig rig(boardConfig(3, 10));
    Hardware& hw = rig.hw;
    EXPECT_EQ(hw.portIn(0x51E1 + 10), 0xC2);
    EXPECT_EQ(hw.portIn(0x57E1 + 10), 0x80);
    EXPECT_EQ(pass1(hw), 10);
    EXPECT_EQ(hw.portIn(0x57E1 + 10), 0x00);
    EXPECT_EQ(hw.portIn(0x42E1 + 10), 0x08);
    EXPECT_EQ(hw.portIn(0x51E1 + 10), 0xC2);
    // Its control port takes the vendor code but does not read back.
    hw.portOut(0x40E1 + 10, 0xFA);
    EXPECT_EQ(hw.portIn(0x40E1 + 10), 0xFF);
    EXPECT_TRUE(rig.board().windowEnabled());
}

// ---- the monitor switch ----

struct SwitchStep {
    uint16_t port;  // 0 = the pair's index 3 of a built-in board
    uint8_t value;
    MonitorPicture after;
};

TEST(Boards, MonitorSwitchFollowsEachKindsControlPorts) {
    using enum MonitorPicture;
    struct Case {
        HardwareConfig config;
        std::vector<SwitchStep> steps;
    };
    const Case cases[] = {
        {boardConfig(0, 6),
         {{0x40E7, 0xFB, Accelerator},
          {0x40E7, 0xFA, Pc98},
          {0x40E7, 0x7B, Accelerator},
          {0x40E7, 0x7A, Pc98}}},
        {boardConfig(1, 0, 2, 0xB2), {{0x40E1, 0xB3, Accelerator}, {0x40E1, 0xB2, Pc98}}},
        {boardConfig(3, 14), {{0x40EF, 0xFB, Accelerator}, {0x40EF, 0xFA, Pc98}}},
        // Kind 2: the port after the control port shows the PC-98 picture whatever is written.
        {boardConfig(2, 6),
         {{0x0F62, 0xFB, Accelerator},
          {0x0F63, 0xFA, Pc98},
          {0x0F62, 0xFB, Accelerator},
          {0x0F63, 0xFB, Pc98},
          {0x0F62, 0xFA, Pc98}}},
        {boardConfig(4), {{0, 0x03, Accelerator}, {0, 0x02, Pc98}, {0, 0x03, Accelerator}, {0, 0x00, Pc98}}},
        {boardConfig(5), {{0, 0x03, Accelerator}, {0, 0x02, Pc98}, {0, 0x01, Accelerator}, {0, 0x00, Pc98}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.boardKind);
        Rig rig(c.config);
        EXPECT_EQ(rig.hw.monitorPicture(), Pc98);
        for (const auto& s : c.steps) {
            if (s.port == 0)
                rig.pair(3, s.value);
            else
                rig.hw.portOut(s.port, s.value);
            EXPECT_EQ(rig.hw.monitorPicture(), s.after) << std::hex << s.port << " " << int(s.value);
        }
    }
}

TEST(Boards, SwitchHookSeesTheOldPictureJustBeforeTheChange) {
    Rig rig(boardConfig(0));
    rig.programMode(0);
    rig.gr(0x09, 0), rig.gr(0x0A, 1);
    rig.poke(0, 0x1F), rig.poke(1, 0x00);  // pixel (0, 0) pure blue
    struct Seen {
        std::vector<std::pair<MonitorPicture, MonitorPicture>> switches;
        std::vector<uint16_t> firstPixel;
        Hardware* hw;
    } seen{{}, {}, &rig.hw};
    rig.hw.monitorSwitchContext = &seen;
    rig.hw.beforeMonitorSwitch = [](MonitorPicture from, MonitorPicture to, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->switches.emplace_back(from, to);
        s->firstPixel.push_back(s->hw->renderMonitor().rgb565[0]);
    };
    rig.showAccelerator();
    rig.showAccelerator();  // no change, no call
    rig.hw.portOut(rig.controlPort(), 0xFA);
    ASSERT_EQ(seen.switches.size(), 2u);
    EXPECT_EQ(seen.switches[0].first, MonitorPicture::Pc98);
    EXPECT_EQ(seen.switches[1].first, MonitorPicture::Accelerator);
    EXPECT_EQ(seen.firstPixel[0], 0x0000);  // the PC-98 picture (black)
    EXPECT_EQ(seen.firstPixel[1], 0x001F);  // still the accelerator picture
}

// ---- configuration ----

TEST(HardwareConfig, RejectsMachinesThatCannotExist) {
    struct Case {
        HardwareConfig config;
        bool valid;
    };
    auto with = [](int kind, int offset, std::optional<int> chip, int vendor, int vram) {
        HardwareConfig c = boardConfig(kind, offset, vram, vendor);
        c.chipId = chip;
        return c;
    };
    const Case cases[] = {
        {HardwareConfig{}, true},
        {with(0, 8, {}, 0xFA, 2), false},  // offset 8 is not in the C-bus set
        {with(2, 8, {}, 0xFA, 2), true},
        {with(2, 16, {}, 0xFA, 2), false},
        {with(3, 3, {}, 0xFA, 2), false},
        {with(4, 2, {}, 0xFA, 2), false},
        {with(5, 0, {}, 0xFA, 4), true},
        {with(6, 0, {}, 0xFA, 2), false},
        {with(-1, 0, {}, 0xFA, 2), false},
        {with(1, 0, 0xA8, 0xFA, 2), false},  // kind 1 is the 0x98 chip
        {with(1, 0, 0x99, 0xFA, 2), true},
        {with(0, 0, 0x98, 0xFA, 2), false},  // that would be kind 1
        {with(2, 0, 0x98, 0xFA, 2), true},
        {with(0, 0, 0x100, 0xFA, 2), false},
        {with(0, 0, {}, 0xB2, 1), true},
        {with(0, 0, {}, 0xFB, 1), false},
        {with(0, 0, {}, 0xFA, 3), false},
        {with(0, 0, {}, 0xFA, 8), false},
    };
    for (const auto& c : cases) {
        std::string error = machine::validateHardwareConfig(c.config);
        EXPECT_EQ(error.empty(), c.valid)
            << c.config.boardKind << "/" << c.config.portOffset << ": " << error;
        if (!c.valid) {
            EXPECT_THROW(Hardware{c.config}, std::invalid_argument);
        }
    }
    EXPECT_EQ(boardConfig(1).resolvedChipId(), 0x98);
    EXPECT_EQ(boardConfig(0).resolvedChipId(), 0xA8);
}

TEST(HardwareConfig, ParsesTheMachineOptions) {
    HardwareConfig c;
    std::string error;
    using machine::HardwareOption;
    using machine::parseHardwareOption;
    EXPECT_EQ(parseHardwareOption("--board=2", c, error), HardwareOption::Accepted);
    EXPECT_EQ(parseHardwareOption("--port-offset=0xE", c, error), HardwareOption::Accepted);
    EXPECT_EQ(parseHardwareOption("--chip=0xa0", c, error), HardwareOption::Accepted);
    EXPECT_EQ(parseHardwareOption("--vendor=0xB2", c, error), HardwareOption::Accepted);
    EXPECT_EQ(parseHardwareOption("--vram=4", c, error), HardwareOption::Accepted);
    EXPECT_EQ(c.boardKind, 2);
    EXPECT_EQ(c.portOffset, 14);
    EXPECT_EQ(c.chipId, 0xA0);
    EXPECT_EQ(c.vendorCode, 0xB2);
    EXPECT_EQ(c.vramMegabytes, 4);
    EXPECT_FALSE(c.noBoard);
    EXPECT_EQ(parseHardwareOption("--no-board", c, error), HardwareOption::Accepted);
    EXPECT_TRUE(c.noBoard);
    EXPECT_EQ(parseHardwareOption("--vram=", c, error), HardwareOption::Invalid);
    EXPECT_EQ(parseHardwareOption("--chip=A8", c, error), HardwareOption::Invalid);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(parseHardwareOption("--board=1x", c, error), HardwareOption::Invalid);
    EXPECT_EQ(parseHardwareOption("-w0", c, error), HardwareOption::NotHardwareOption);
    EXPECT_EQ(parseHardwareOption("--boardx=1", c, error), HardwareOption::NotHardwareOption);
}

// The record of accesses and a window copy waiting to be written back send
// port accesses the general way; every board ends in the same state either way.
TEST(Boards, RecordedAndUnrecordedAccessesLeaveTheSameMachine) {
    auto drive = [](Rig& rig) {
        rig.programMode(1);
        rig.showAccelerator();
        for (int line = 0; line < 40; ++line) {
            const uint32_t address = static_cast<uint32_t>(line) * 1280 * 2 + 600;
            rig.gr(0x09, static_cast<uint8_t>(address >> 14));
            rig.gr(0x0A, static_cast<uint8_t>((address >> 14) + 1));
            // Every fourth line through a span the window cannot hand out whole,
            // so that the next port access finds staged bytes.
            const uint16_t bytes = line % 4 == 0 ? 0x5000 : 1280;
            std::memset(rig.window(static_cast<uint16_t>(address & 0x3FFF), bytes), 0x30 + line, bytes);
            rig.cr(0x0D, static_cast<uint8_t>(line));
        }
        rig.in(0x3DA);
    };
    for (int kind : {0, 2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        Rig quiet(boardConfig(kind)), recorded(boardConfig(kind));
        recorded.hw.trace().enabled = true;
        drive(quiet);
        drive(recorded);
        EXPECT_GT(recorded.hw.trace().entries.size(), 400u);
        const auto& a = quiet.chip().regs;
        const auto& b = recorded.chip().regs;
        EXPECT_EQ(a.sr, b.sr);
        EXPECT_EQ(a.gr, b.gr);
        EXPECT_EQ(a.cr, b.cr);
        EXPECT_EQ(a.ar, b.ar);
        EXPECT_EQ(a.palette, b.palette);
        EXPECT_EQ(a.misc, b.misc);
        EXPECT_EQ(a.statusReads, b.statusReads);
        EXPECT_EQ(quiet.board().picture(), recorded.board().picture());
        EXPECT_TRUE(quiet.board().windowEnabled());
        auto x = quiet.vram(), y = recorded.vram();
        ASSERT_EQ(x.size(), y.size());
        EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin()));
        EXPECT_EQ(x[600], 0x30);
    }
}

}  // namespace

namespace {

// Takes a port over from the board and keeps what is written to it.
struct Claimant : machine::PortDevice {
    std::vector<uint8_t> written;
    uint8_t portRead(uint16_t) override { return 0x5A; }
    void portWrite(uint16_t, uint8_t value) override { written.push_back(value); }
};

// Where a 32-byte window at 0x0100 lands: its video-memory address, or -1 for a copy.
long windowPlace(Rig& rig) {
    const uint8_t* p = rig.window(0x0100, 32);
    const uint8_t* base = rig.chip().videoMemory();
    return p >= base && p < base + rig.chip().videoMemoryBytes() ? p - base : -1;
}

// The board's own way back to sleep: the option register's bit 0 cleared.
void putToSleep(Rig& r) {
    if (r.kind() <= 3)
        r.hw.portOut(0x46E8, 0x18), r.hw.portOut(r.optionPort(), 0x00), r.hw.portOut(0x46E8, 0x08);
    else
        r.hw.portOut(0x0904, 0x00), r.hw.portOut(r.optionPort(), 0x00), r.hw.portOut(0x0904, 0x20);
}

}  // namespace

// The graphics pair's writes are served past the bus while the chip is awake;
// sleep, the extension lock and a port claimed by another device must bring
// the same result as the general way (the access record on) at every step.
TEST(Boards, GraphicsPairWritesFollowSleepLockAndClaimsAsTheGeneralWayDoes) {
    using Step = void (*)(Rig&, Claimant&);
    const Step steps[] = {
        [](Rig& r, Claimant&) { r.gr(0x09, 0x11); },  // asleep: dropped
        [](Rig& r, Claimant&) { r.wakeWithWindow(), r.gr(0x09, 0x22), r.gr(0x0A, 0x23), r.gr(0x0B, 0x01); },
        [](Rig& r, Claimant&) { r.sr(0x06, 0x00), r.gr(0x09, 0x33), r.gr(0x05, 0x40); },  // locked
        [](Rig& r, Claimant&) { r.sr(0x06, 0x12), r.gr(0x09, 0x44), r.gr(0x0B, 0x21); },
        [](Rig& r, Claimant&) { putToSleep(r), r.gr(0x09, 0x55), r.gr(0x0A, 0x56); },
        [](Rig& r, Claimant&) { r.wakeWithWindow(), r.gr(0x0A, 0x66); },
        [](Rig& r, Claimant& c) {
            r.hw.bus().claim(r.board().vgaPort(0x3CF), &c);
            r.gr(0x09, 0x77);  // the index still reaches the chip, the data the claimant
        },
        [](Rig& r, Claimant& c) {
            r.hw.bus().claim(r.board().vgaPort(0x3CE), &c);
            r.out(0x3CE, 0x0A);
        },
    };
    for (int kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        Rig quiet(boardConfig(kind)), recorded(boardConfig(kind));
        recorded.hw.trace().enabled = true;
        Claimant quietClaimant, recordedClaimant;
        for (std::size_t s = 0; s < std::size(steps); ++s) {
            SCOPED_TRACE(s);
            steps[s](quiet, quietClaimant);
            steps[s](recorded, recordedClaimant);
            EXPECT_EQ(quiet.chip().regs.gr, recorded.chip().regs.gr);
            EXPECT_EQ(quiet.chip().regs.grIndex, recorded.chip().regs.grIndex);
            EXPECT_EQ(quietClaimant.written, recordedClaimant.written);
            EXPECT_EQ(quiet.board().awake(), recorded.board().awake());
            EXPECT_EQ(windowPlace(quiet), windowPlace(recorded));
        }
        // The steps did reach the chip and the claimant as written.
        EXPECT_EQ(quiet.chip().regs.gr[0x09], 0x44);
        EXPECT_EQ(quiet.chip().regs.gr[0x0A], 0x66);
        EXPECT_EQ(quiet.chip().regs.gr[0x05], 0x40);
        EXPECT_EQ(quietClaimant.written, (std::vector<uint8_t>{0x77, 0x0A}));
        EXPECT_EQ(quiet.chip().regs.grIndex, 0x09);
    }
}

// The window's spans are served from the runs the chip holds for the window's
// two halves while the access record is off; bank, bank step, CPU access
// (through its port or set in the register directly), the extension lock, sleep
// and a window running past the end of memory must bring the same place and the
// same video memory as the general way (the record on) at every step.
TEST(Boards, TheChipsWindowRunsHandOutTheSpansTheGeneralWayDoes) {
    struct Step {
        void (*change)(Rig&);
        // The quiet machine has a run for the span at 0x0100 (first half) and at
        // 0x4100 (second half) afterwards.
        bool servedFirst, servedSecond;
    };
    const Step steps[] = {
        {[](Rig& r) { r.programMode(0), r.gr(0x09, 0x05), r.gr(0x0A, 0x06); }, true, true},
        {[](Rig& r) { r.gr(0x09, 0x06), r.gr(0x0A, 0x07); }, true, true},
        {[](Rig& r) { r.gr(0x09, 0x05), r.gr(0x0A, 0x06); }, true, true},
        {[](Rig& r) { r.gr(0x0B, 0x05); }, true, true},  // 4 KB steps: bank 5 moves to 0x5000
        {[](Rig& r) { r.gr(0x0B, 0x25); }, true, true},
        {[](Rig& r) { r.gr(0x09, 0x45); }, true, true},  // 1 MB: the same memory as bank 5
        {[](Rig& r) { r.out(0x3C2, 0xED); }, false, false},
        {[](Rig& r) { r.out(0x3C2, 0xEF); }, true, true},
        {[](Rig& r) { r.chip().regs.misc &= 0xFD; }, false, false},
        {[](Rig& r) { r.chip().regs.misc |= 0x02; }, true, true},
        {[](Rig& r) { r.sr(0x06, 0x00), r.gr(0x09, 0x20), r.gr(0x0B, 0x05); }, true,
         true},  // locked: dropped
        {[](Rig& r) { r.sr(0x06, 0x12), r.gr(0x09, 0x20); }, true, true},
        {[](Rig& r) { putToSleep(r); }, true, true},
        {[](Rig& r) { r.wakeWithWindow(); }, true, true},
        {[](Rig& r) { r.gr(0x0A, 0x30); }, true, true},  // the halves apart: a span across both is a copy
        // 4 KB steps at the end of memory: the first 16 KB wrap, so no run there.
        {[](Rig& r) { r.gr(0x0B, 0x01), r.gr(0x09, 0xFE), r.gr(0x0A, 0x00); }, false, true},
        // 4 KB steps whose 16 KB run starts in one word of page marks and ends in the next,
        // once with the first half of its pages marked and the rest not yet.
        {[](Rig& r) { r.gr(0x0B, 0x01), r.gr(0x09, 0x3C), r.gr(0x0A, 0x10); }, true, true},
        {[](Rig& r) { r.gr(0x09, 0x3E); }, true, true},
        // One bank for the whole window: its second half wraps.
        {[](Rig& r) { r.gr(0x0B, 0x00), r.gr(0x09, 0xFB); }, true, false},
        {[](Rig& r) { r.gr(0x09, 0x10); }, true, true},
    };
    struct Span {
        uint16_t offset, bytes;
    };
    // A half's run is found once all its pages are marked, here by the spans
    // before the last: the spans before them must mark the pages they reach.
    const Span spans[] = {{0x0100, 32},     {0x3FE0, 32},     {0x3FF0, 32},   {0x4000, 32},
                          {0x7FE0, 32},     {0x2000, 0x2000}, {0x1000, 0x10}, {0x4100, 32},
                          {0x4000, 0x4000}, {0x0000, 0x4000}, {0x0000, 0}};
    for (int kind : {0, 4}) {
        SCOPED_TRACE(kind);
        Rig quiet(boardConfig(kind, 0, 1)), recorded(boardConfig(kind, 0, 1));
        recorded.hw.trace().enabled = true;
        for (std::size_t s = 0; s < std::size(steps); ++s) {
            SCOPED_TRACE(s);
            steps[s].change(quiet);
            steps[s].change(recorded);
            for (std::size_t k = 0; k < std::size(spans); ++k) {
                const auto [offset, bytes] = spans[k];
                SCOPED_TRACE(testing::Message() << std::hex << offset << "+" << bytes);
                uint8_t* a = quiet.window(offset, bytes);
                uint8_t* b = recorded.window(offset, bytes);
                const uint8_t* baseA = std::as_const(quiet.chip()).videoMemory();
                const uint8_t* baseB = std::as_const(recorded.chip()).videoMemory();
                const uint32_t size = quiet.chip().videoMemoryBytes();
                const bool directA = a >= baseA && a < baseA + size, directB = b >= baseB && b < baseB + size;
                EXPECT_EQ(directA, directB);
                if (directA && directB) {
                    EXPECT_EQ(a - baseA, b - baseB);
                }
                const auto value = static_cast<uint8_t>(s * 16 + k + 1);
                std::memset(a, value, bytes);
                std::memset(b, value, bytes);
            }
            EXPECT_EQ(quiet.chip().windowSpan(0x0100, 32) != nullptr, steps[s].servedFirst);
            EXPECT_EQ(quiet.chip().windowSpan(0x4100, 32) != nullptr, steps[s].servedSecond);
            auto x = quiet.vram(), y = recorded.vram();
            ASSERT_EQ(x.size(), y.size());
            EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin()));
            EXPECT_EQ(quiet.chip().regs.gr, recorded.chip().regs.gr);
            for (uint32_t page = 0; page < x.size() >> machine::CirrusChip::pageShift; ++page)
                ASSERT_EQ(quiet.chip().pageWritten(page), recorded.chip().pageWritten(page)) << page;
        }
    }
}

// A window copy waiting to be written back goes to video memory before the
// graphics pair's next write, so a BitBLT started through the pair copies it.
TEST(Boards, StagedWindowBytesReachVideoMemoryBeforeTheGraphicsPairStartsABitBlt) {
    for (int kind : {0, 2, 4}) {
        SCOPED_TRACE(kind);
        Rig rig(boardConfig(kind));
        rig.programMode(0);
        // Dual 16 KB banks whose second does not follow the first: a span across both is a copy.
        rig.gr(0x09, 0x00), rig.gr(0x0A, 0x10);
        uint8_t* span = rig.window(0x3FF0, 0x20);
        const uint8_t* base = rig.chip().videoMemory();
        ASSERT_TRUE(span < base || span >= base + rig.chip().videoMemoryBytes());
        span[0] = 0xAB;
        // One byte from 0x3FF0 (window byte 0x3FF0 through bank 0) to 0x100000.
        for (auto [index, value] : std::vector<std::pair<uint8_t, uint8_t>>{{0x20, 0x00},
                                                                            {0x21, 0x00},
                                                                            {0x22, 0x00},
                                                                            {0x23, 0x00},
                                                                            {0x24, 0x10},
                                                                            {0x25, 0x00},
                                                                            {0x26, 0x10},
                                                                            {0x27, 0x00},
                                                                            {0x28, 0x00},
                                                                            {0x29, 0x00},
                                                                            {0x2A, 0x10},
                                                                            {0x2C, 0xF0},
                                                                            {0x2D, 0x3F},
                                                                            {0x2E, 0x00},
                                                                            {0x30, 0x00},
                                                                            {0x32, 0x0D},
                                                                            {0x31, 0x02}})
            rig.gr(index, value);
        EXPECT_EQ(rig.chip().bitBltsRun, 1u);
        EXPECT_EQ(rig.vram()[0x100000], 0xAB);
        EXPECT_EQ(rig.vram()[0x3FF0], 0xAB);
    }
}

// A window pointer for the board's segment ends the staged copy handed out
// before it, so the copy's bytes go back first and the later direct bytes win.
TEST(Boards, ADirectWindowAfterAStagedCopyOfTheSameSegmentComesAfterItsWriteBack) {
    for (int kind : {0, 5}) {
        SCOPED_TRACE(kind);
        Rig rig(boardConfig(kind));
        rig.programMode(0);
        rig.gr(0x09, 0x00), rig.gr(0x0A, 0x10);
        uint8_t* staged = rig.window(0x3FF0, 0x20);
        staged[0] = 0xAB, staged[1] = 0xCD;
        uint8_t* direct = rig.window(0x3FF0, 0x10);
        const uint8_t* base = rig.chip().videoMemory();
        ASSERT_EQ(direct, base + 0x3FF0);
        direct[0] = 0x22;
        EXPECT_EQ(rig.vram()[0x3FF0], 0x22);
        EXPECT_EQ(rig.vram()[0x3FF1], 0xCD);
    }
}
