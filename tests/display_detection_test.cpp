// Finding the board, identifying its vendor code and sizing its video memory.
#include <string>

#include "display_harness.h"

using namespace displaytest;

namespace {

// Passes 1 and 2 try these offsets in this order, and 8 is not among them, while pass 3 steps
// through 0 to 14 and does include it. The traces are compared as text, so the order here is part
// of the expectation.
constexpr int cBusOffsets[] = {0, 2, 4, 6, 10, 12, 14};

// What the passes that find nothing leave in the trace.
std::string emptyPass1() {
    std::string t;
    for (int i : cBusOffsets) t += in(0x51E1 + i, 0xFF);
    return t;
}
std::string emptyPass2() {
    std::string t;
    // Pass 2 writes 0x7A and looks for the same value on reading back. A read of 0xFF means that
    // nothing holds the value there, so the pass goes on to the next offset.
    for (int i : cBusOffsets) t += out(0x40E1 + i, 0x7A) + in(0x40E1 + i, 0xFF);
    return t;
}
// upTo is exclusive, so a caller can stop the pass just before the offset that answers: 8 gives
// the lines for 0, 2, 4 and 6, and the default of 16 runs through 14.
std::string emptyPass3(int upTo = 16) {
    std::string t;
    for (int i = 0; i < upTo; i += 2) t += out(0x0F5C + i, 0xFA) + in(0x0F5C + i, 0xFF);
    return t;
}

}  // namespace

TEST(Detection, FindsEveryKindAtItsOffsets) {
    struct Case {
        int kind, offset, chip;
        uint16_t crtcIndex, controlPort, optionPort, windowSegment;
    };
    // The offset is added to the CRTC, control and option ports: kind 0 at 6 has its CRTC index at
    // 0x54E0 + 6 = 0x54E6. Kinds 4 and 5 have no control port, hence the 0, and another window
    // segment. Port ranges overlap between offsets: 0x0F5C is the CRTC index of kind 2 at 8 but
    // its control port at 0.
    const Case cases[] = {
        {0, 0, 0xA8, 0x54E0, 0x40E1, 0x42E0, 0xE000},  {0, 6, 0xA8, 0x54E6, 0x40E7, 0x42E6, 0xE000},
        {0, 14, 0x90, 0x54EE, 0x40EF, 0x42EE, 0xE000}, {1, 0, 0x98, 0x54E0, 0x40E1, 0x42E0, 0xE000},
        {1, 10, 0x98, 0x54EA, 0x40EB, 0x42EA, 0xE000}, {2, 0, 0xA8, 0x0F54, 0x0F5C, 0x0D02, 0xE000},
        {2, 8, 0xA8, 0x0F5C, 0x0F64, 0x0D0A, 0xE000},  {2, 14, 0xA0, 0x0F62, 0x0F6A, 0x0D10, 0xE000},
        {3, 2, 0xA8, 0x54E2, 0x40E3, 0x42E2, 0xE000},  {3, 12, 0xA8, 0x54EC, 0x40ED, 0x42EC, 0xE000},
        {4, 0, 0xA8, 0x0D54, 0, 0x0902, 0xB000},       {5, 0, 0xA8, 0x0DA4, 0, 0xFF82, 0xB000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at offset " << c.offset);
        machine::HardwareConfig config = board(c.kind, c.offset);
        config.chipId = c.chip;
        Rig rig(config);
        // The result is the port offset itself, so 0 counts as a find and failure has to be
        // negative.
        EXPECT_EQ(detectAccelerator(), c.offset);
        EXPECT_EQ(acceleratorInfo.boardKind, c.kind);
        EXPECT_EQ(acceleratorInfo.portOffset, c.offset);
        EXPECT_EQ(acceleratorInfo.port3D4, c.crtcIndex);
        EXPECT_EQ(acceleratorInfo.controlPort, c.controlPort);
        EXPECT_EQ(acceleratorInfo.optionPort, c.optionPort);
        EXPECT_EQ(acceleratorInfo.windowSegment, c.windowSegment);
        EXPECT_TRUE(acceleratorInfo.boardFound);
        // The two groups of boards fill in different fields, so the adapter enable port is checked
        // for kinds 0 to 3 and the bridge port for kinds 4 and 5.
        if (c.kind <= 3) {
            EXPECT_EQ(acceleratorInfo.adapterEnablePort, 0x46E8);
        } else {
            EXPECT_EQ(acceleratorInfo.bridgePort, 0x0904);
        }
        // The port map reaches the chip: the CRTC answers with its identification.
        if (c.kind <= 3) {
            EXPECT_EQ(readCrtc(0x27), c.chip);
        }
    }
}

TEST(Detection, ProbesInPassOrder) {
    struct Case {
        const char* what;
        machine::HardwareConfig config;
        int16_t result;
        std::string trace;
    };
    // The option port is written between the two writes to 0x46E8, and the chip is asked for CR27
    // after that. Here the CRTC data port lies 0x100 above its index port (0x54E2, 0x55E2); in the
    // kind 2 case below it is the next port (0x0F5C, 0x0F5D).
    const std::string wakeKind3At2 = out(0x46E8, 0x18) + out(0x42E2, 0x01) + out(0x46E8, 0x08) +
                                     out(0x42E2, 0xEF) + out(0x54E2, 0x27) + in(0x55E2, 0xA8);
    const Case cases[] = {
        {"kind 3 at offset 2: the 0xC2 answer, then the two board registers", board(3, 2), 2,
         in(0x51E1, 0xFF) + in(0x51E3, 0xC2) + out(0x42E3, 0x08) + in(0x51E3, 0xC2) + in(0x57E3, 0x80) +
             out(0x57E3, 0x00) + wakeKind3At2},
        {"kind 0 at offset 4: the control port reads back", board(0, 4), 4,
         emptyPass1() + out(0x40E1, 0x7A) + in(0x40E1, 0xFF) + out(0x40E3, 0x7A) + in(0x40E3, 0xFF) +
             out(0x40E5, 0x7A) + in(0x40E5, 0x7A) + out(0x46E8, 0x18) + out(0x42E4, 0x01) +
             out(0x46E8, 0x08) + out(0x42E4, 0xEF) + out(0x54E4, 0x27) + in(0x55E4, 0xA8)},
        {"kind 2 at offset 8", board(2, 8), 8,
         emptyPass1() + emptyPass2() + emptyPass3(8) + out(0x0F64, 0xFA) + in(0x0F64, 0xFA) +
             out(0x46E8, 0x18) + out(0x0D0A, 0x01) + out(0x46E8, 0x08) + out(0x0F4A, 0xEF) +
             out(0x0F5C, 0x27) + in(0x0F5D, 0xA8)},
        {"kind 4: model number 6x", board(4), 0,
         emptyPass1() + emptyPass2() + emptyPass3() + out(0x0FA2, 0x00) + in(0x0FA3, 0x60)},
        {"kind 5: model number 5x", board(5), 0,
         emptyPass1() + emptyPass2() + emptyPass3() + out(0x0FA2, 0x00) + in(0x0FA3, 0xFF) +
             out(0x0FAA, 0x00) + in(0x0FAB, 0x50)},
        {"no board", noBoard(), -1,
         emptyPass1() + emptyPass2() + emptyPass3() + out(0x0FA2, 0x00) + in(0x0FA3, 0xFF) +
             out(0x0FAA, 0x00) + in(0x0FAB, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.config);
        // Tracing starts once the machine is set up and stops nowhere before the comparison, so an
        // additional or reordered port access in detection fails the case.
        rig.startTrace();
        EXPECT_EQ(detectAccelerator(), c.result);
        EXPECT_EQ(rig.trace(), c.trace);
        EXPECT_EQ(acceleratorInfo.boardFound != 0, c.result >= 0);
    }
}

TEST(VendorCode, TriesTheTableInOrderThroughTheWindow) {
    struct Case {
        int kind, vendor;
        int16_t result;
        std::string controlWrites;  // the codes written to the control port
    };
    // 0xFA is tried before 0xB2, so a 0xB2 board sees both writes and a 0xFA board just the first.
    // Kinds 4 and 5 need no code: they return 0, which is a success, and write nothing.
    const Case cases[] = {
        {0, 0xFA, 0xFA, out(0x40E1, 0xFA)},
        {0, 0xB2, 0xB2, out(0x40E1, 0xFA) + out(0x40E1, 0xB2)},
        {2, 0xB2, 0xB2, out(0x0F5C, 0xFA) + out(0x0F5C, 0xB2)},
        {3, 0xFA, 0xFA, out(0x40E1, 0xFA)},
        {4, 0xFA, 0, ""},
        {5, 0xFA, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " vendor " << c.vendor);
        Rig rig(board(c.kind, 0, 2, c.vendor));
        ASSERT_GE(detectAccelerator(), 0);
        // The mode comes first because the codes are tested through the memory window, and
        // programming sets the miscellaneous register to 0xEF, whose bit 1 lets the CPU reach
        // video memory.
        programVideoMode(0);
        // Detection writes 0x7A to control ports while probing, so the trace has to begin after it
        // or those writes would be counted as codes.
        rig.startTrace();
        EXPECT_EQ(identifyVendorCode(), c.result);
        EXPECT_EQ(acceleratorInfo.vendorCode, c.result);
        std::string controlWrites;
        for (const auto& e : rig.portAccesses())
            if (e.kind == machine::TraceEntry::Kind::Out && c.kind <= 3 &&
                e.port == acceleratorInfo.controlPort)
                controlWrites += out(e.port, e.value);
        EXPECT_EQ(controlWrites, c.controlWrites);
        if (c.kind <= 3) {
            // Each code sets bank 0 before it tests the window.
            std::string t = rig.trace();
            EXPECT_NE(t.find(out(acceleratorInfo.port3CE, 0x09) + out(acceleratorInfo.port3CF, 0x00)),
                      std::string::npos);
        }
    }
}

TEST(VendorCode, NoCodeWorksWhenTheWindowNeverAnswers) {
    Rig rig(board(0));
    ASSERT_GE(detectAccelerator(), 0);
    programVideoMode(0);
    // This has to follow programVideoMode, which writes the register itself. It turns 0xEF into
    // 0xED and leaves the other bits alone.
    rig.chip().regs.misc &= 0xFD;  // CPU access to video memory off: the window reads 0xFF
    EXPECT_EQ(identifyVendorCode(), -1);
}

TEST(VideoMemory, SizesEveryAmountAndSetsTheDramControl) {
    struct Case {
        int kind, chip, megabytes;
        uint8_t dramControl;
    };
    // The expected value follows the chip and the amount, not the board kind: 2 MB gives 0x7D on
    // 0xA8 with kind 0 and kind 5 alike, but 0x95 on 0x98, 0x90 and 0xA4. With 4 MB the rows agree
    // on 0xFD.
    const Case cases[] = {
        {0, 0xA8, 1, 0x75}, {0, 0xA8, 2, 0x7D}, {0, 0xA8, 4, 0xFD}, {0, 0xA0, 1, 0x75}, {0, 0xA0, 2, 0x7D},
        {1, 0x98, 1, 0x15}, {1, 0x98, 2, 0x95}, {1, 0x98, 4, 0xFD}, {2, 0x90, 2, 0x95}, {3, 0xA8, 4, 0xFD},
        {4, 0xA8, 1, 0x75}, {4, 0xA8, 4, 0xFD}, {5, 0xA4, 2, 0x95}, {5, 0xA8, 2, 0x7D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " chip " << c.chip << " " << c.megabytes << " MB");
        machine::HardwareConfig config = board(c.kind, 0, c.megabytes);
        config.chipId = c.chip;
        Rig rig(config);
        ASSERT_GE(detectAccelerator(), 0);
        programVideoMode(0);
        // The check is for 0 or more, since kinds 4 and 5 report 0 here.
        ASSERT_GE(identifyVendorCode(), 0);
        showAcceleratorScreen();
        EXPECT_EQ(sizeVideoMemory(), c.megabytes);
        EXPECT_EQ(acceleratorInfo.vramMegabytes, c.megabytes);
        // The id is kept without its two low bits. The ids in the table have those bits clear, so
        // 0xA8 stays 0xA8.
        EXPECT_EQ(acceleratorInfo.chipId, c.chip & 0xFC);
        EXPECT_EQ(rig.chip().regs.sr[0x0F], c.dramControl);
    }
}

TEST(VideoMemory, TheA8PreparationTriesTheWideBusFirst) {
    Rig rig(board(0, 0, 2));
    ASSERT_GE(detectAccelerator(), 0);
    programVideoMode(0);
    ASSERT_GE(identifyVendorCode(), 0);
    showAcceleratorScreen();
    rig.startTrace();
    sizeVideoMemory();
    std::vector<unsigned> dramWrites;
    auto accesses = rig.portAccesses();
    // A value is collected when selecting index 0x0F is directly followed by an access to the data
    // port. Writing the bound as k + 1 < size() keeps the look ahead inside the list and also
    // holds for an empty trace, where size() - 1 would wrap around.
    for (std::size_t k = 0; k + 1 < accesses.size(); ++k)
        if (accesses[k].kind == machine::TraceEntry::Kind::Out &&
            accesses[k].port == acceleratorInfo.port3C4 && accesses[k].value == 0x0F &&
            accesses[k + 1].port == acceleratorInfo.port3C5)
            dramWrites.push_back(accesses[k + 1].value);
    // The bytes read back at 0xFD, so 0xF5 is never tried; then the 2 MB value.
    EXPECT_EQ(dramWrites, (std::vector<unsigned>{0xFD, 0x7D}));
}
