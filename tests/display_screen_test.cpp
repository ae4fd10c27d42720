// Switching the monitor, the end-of-run restore for every board kind, the break
// and the editing keys.
#include <string>

#include "display_harness.h"
#include "platform/platform.h"
#include "program/jpeg/markers.h"
#include "program/output/output.h"

using namespace displaytest;

namespace {

// A first picture set up on the board: keys installed, accelerator showing.
void setUp(Rig&) {
    // The Rig argument is not used: the settings, the frame header and setUpDisplay all work on
    // globals. A Rig must therefore exist already, and these values must be in place before the
    // call at the end.
    viewerSettings.outputMode = 0;
    frameHeader.width = 640;
    frameHeader.height = 400;
    frameHeader.componentCount = 3;
    frameHeader.maxHSampling = 2;
    frameHeader.maxVSampling = 2;
    setUpDisplay();
}

// The INT DCh set calls of the trace, as (key, first byte of the buffer) is not
// traced: the keys in the order they were set.
std::vector<uint16_t> keysSet(const std::vector<machine::TraceEntry>& entries) {
    std::vector<uint16_t> keys;
    // The low byte of value is the INT DCh function from CL, 0Dh for a set, so other functions are
    // left out. Order and repeats are kept, which lets a comparison with a whole list catch a key
    // that is set twice or not at all.
    for (const auto& e : entries)
        if (e.kind == machine::TraceEntry::Kind::IntDC && (e.value & 0xFF) == 0x0D) keys.push_back(e.port);
    return keys;
}

}  // namespace

// Kinds 0 to 3 write the vendor code for the PC-98 picture and that code plus one for the
// accelerator, so B2 becomes B3. Kinds 4 and 5 select register 3 and then write 02 or 03. For
// kinds 0, 1 and 3 the port is 40E1 plus the offset, so offset 12 gives 40ED.
TEST(ScreenSwitch, EachKindSwitchesThroughItsOwnPorts) {
    struct Case {
        int kind, offset, vendor;
        std::string toPc98, toAccelerator;
    };
    const Case cases[] = {
        {0, 2, 0xB2, out(0x40E3, 0xB2), out(0x40E3, 0xB3)},
        {1, 0, 0xB2, out(0x40E1, 0xB2), out(0x40E1, 0xB3)},
        {2, 4, 0xB2, out(0x0F61, 0xB2), out(0x0F60, 0xB3)},  // the port after the control port
        {3, 12, 0xB2, out(0x40ED, 0xB2), out(0x40ED, 0xB3)},
        {4, 0, 0xFA, out(0x0FA2, 0x03) + out(0x0FA3, 0x02), out(0x0FA2, 0x03) + out(0x0FA3, 0x03)},
        {5, 0, 0xFA, out(0x0FAA, 0x03) + out(0x0FAB, 0x02), out(0x0FAA, 0x03) + out(0x0FAB, 0x03)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Rig rig(board(c.kind, c.offset, 2, c.vendor));
        setUp(rig);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Accelerator);
        // Tracing starts anew before each switch, because the comparison is exact and must not see
        // accesses of the set-up or of the switch before it.
        rig.startTrace();
        showPc98Screen();
        EXPECT_EQ(rig.trace(), c.toPc98);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        rig.startTrace();
        showAcceleratorScreen();
        EXPECT_EQ(rig.trace(), c.toAccelerator);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Accelerator);
    }
}

TEST(ScreenSwitch, VendorFAFinishesAHalfDoneAttributeWriteAndTurnsVideoOn) {
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        Rig rig(board(0, 0, 2, 0xFA));
        setUp(rig);
        showPc98Screen();
        auto& regs = rig.chip().regs;
        // Reading the status port puts the attribute flip-flop back to waiting for an index, so
        // both cases start from a known phase.
        portIn(acceleratorInfo.port3DA);
        if (pending) portOut(acceleratorInfo.port3C0, 0x13);  // an index, no data yet
        ASSERT_EQ(regs.arDataNext, pending);
        rig.startTrace();
        showAcceleratorScreen();
        // CRTC register 24h shows the flip-flop in bit 7, so it reads 80h while the data for index
        // 13h is still due.
        const uint8_t cr24 = pending ? 0x80 : 0x00;
        std::string expected = out(0x40E1, 0xFB) + out(0x54E0, 0x24);
        const std::string t = rig.trace();
        // This has to be an ASSERT: the substr calls below start at expected.size() and would
        // throw if the trace were shorter than that.
        ASSERT_EQ(t.substr(0, expected.size()), expected);
        const std::string crtcRead = in(0x55E0, cr24);
        EXPECT_EQ(t.substr(expected.size(), crtcRead.size()), crtcRead);
        // Five pairs of index and data, then the index 20h alone. Sent out of phase, 10h would be
        // taken as the data for the pending index 13h and the bytes after it would swap roles.
        std::string attributes;
        for (uint8_t b : {0x10, 0x41, 0x11, 0x00, 0x12, 0x0F, 0x13, 0x00, 0x14, 0x00, 0x20})
            attributes += out(0x40E0, b);
        EXPECT_EQ(t.substr(t.size() - attributes.size()), attributes);
        // The read at 41E0 belongs to completing the pending write, so it must appear in that case
        // and must be absent in the other.
        EXPECT_EQ(t.find("in 41E0") != std::string::npos, pending);
        // The video-on index leaves the flip-flop waiting for data, as after the mode programming.
        EXPECT_TRUE(regs.arDataNext);
        // Reading the registers back shows that the bytes landed in phase: 41h is in register 10h,
        // and register 13h holds its own 00 and not a stray index.
        EXPECT_EQ(regs.ar[0x10], 0x41);
        EXPECT_EQ(regs.ar[0x13], 0x00);
        EXPECT_TRUE(regs.arIndex & 0x20);
    }
}

TEST(RestoreScreen, GivesEachKindBackToThePc98) {
    struct Case {
        int kind;
        std::string hardware;  // the port accesses before the key restore
    };
    // The value EF read at 4CE0 is written back to 42E0 as ED. Only bit 1 is cleared, which takes
    // the board's memory away from the CPU, as cpuMemoryEnabled confirms below.
    const std::string vgaCBus = out(0x40E1, 0xFA) + in(0x4CE0, 0xEF) + out(0x42E0, 0xED);
    const Case cases[] = {
        {0, vgaCBus + out(0x6A, 0x01)},
        {2, out(0x0F5D, 0xFA) + in(0x0F4C, 0xEF) + out(0x0F42, 0xED) + out(0x6A, 0x01)},
        {4, out(0x0FA2, 0x03) + out(0x0FA3, 0x02) + in(0x0C5C, 0xEF) + out(0x0C52, 0xED) + out(0x0904, 0x00) +
                out(0x0902, 0x00) + out(0x0904, 0x20) + out(0x0FA2, 0x03) + out(0x0FA3, 0x00) +
                out(0x5F, 0x00) + out(0x5F, 0x00) + out(0x5F, 0x00) + out(0x6A, 0x07) + out(0x6A, 0x8E) +
                out(0x6A, 0x06)},
        {5, out(0x0FAA, 0x03) + out(0x0FAB, 0x02) + in(0x0CAC, 0xEF) + out(0x0CA2, 0xED) + out(0x0FAA, 0x83)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Rig rig(board(c.kind));
        setUp(rig);
        rig.startTrace();
        restoreScreen();
        const std::string t = rig.trace();
        // Only the start of the trace is compared, because the key restore follows it, and kinds 4
        // and 5 add accesses that are checked separately below.
        EXPECT_EQ(t.substr(0, c.hardware.size()), c.hardware);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        EXPECT_FALSE(rig.chip().cpuMemoryEnabled());
        EXPECT_TRUE(rig.hw().keys().allDefaults());
        // The nine keys 15h to 1Dh are each set exactly once and in ascending order.
        EXPECT_EQ(keysSet(rig.hw().trace().entries),
                  (std::vector<uint16_t>{0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D}));
        if (c.kind == 4 || c.kind == 5) {
            // Eight edges of the timer bit, then the PC-98 graphics pages.
            std::size_t waits = 0;
            // The comparison adds 0 or 1, so waits counts the word reads. Two reads for each of
            // the eight edges make the lower bound of 16; the polling may take more.
            for (const auto& e : rig.portAccesses()) waits += e.kind == machine::TraceEntry::Kind::InWord;
            EXPECT_GE(waits, 16u);
            EXPECT_NE(t.find(out(0xA4, 0x00) + out(0xA6, 0x00)), std::string::npos);
            EXPECT_FALSE(rig.hw().board()->awake());
        }
        if (c.kind == 5) {
            // Register 83h reads 01 and gets 03 back, so bit 1 is set and bit 0 is kept. The INT
            // 18h calls before it account for the display flag and the area 80h checked below.
            EXPECT_NE(t.find(out(0x7C, 0x00) + "int18 4100 0000 0000\nint18 4200 8000 0000\n" +
                             out(0x0FAA, 0x83) + in(0x0FAB, 0x01) + out(0x0FAB, 0x03)),
                      std::string::npos)
                << t;
            EXPECT_FALSE(rig.hw().pc98().regs.graphicsDisplayOn);
            EXPECT_EQ(rig.hw().pc98().regs.graphicsArea, 0x80);
        } else {
            EXPECT_EQ(t.find("int18"), std::string::npos);
        }
        if (c.kind <= 3) {
            // The 01 written to port 6A carries the value 1 in bit 0 and flip-flop number 0 in the
            // bits above it.
            EXPECT_EQ(rig.hw().pc98().regs.modeFlipFlops[0], 1);
        }
    }
}

TEST(RestoreScreen, LeavesTheHardwareAloneBeforeABoardWasFound) {
    {
        // A board is fitted here, but neither detection nor set-up has run, so the restore has no
        // kind to work with and must not touch a port.
        Rig rig(board(0));
        rig.startTrace();
        restoreScreen();
        EXPECT_EQ(rig.trace(), "");
    }
    {
        Rig rig(noBoard());
        // Detection runs before the trace starts, so its probing is not counted. Only what the
        // restore does after the result -1 matters.
        EXPECT_EQ(detectAccelerator(), -1);
        rig.startTrace();
        restoreScreen();
        EXPECT_EQ(rig.trace(), "");
    }
}

TEST(RestoreScreen, PutsBackWhateverTheKeysHeldBefore) {
    Rig rig(board(0));
    // Someone's own definition of cursor up, set before the run.
    uint8_t mine[6] = {'u', 'p', 0, 0, 0, 0};
    Registers r{};
    r.ax = 0x19;
    r.cx = 0x0D;
    // The user's definition must be in place before setUp, since installing the keys is what saves
    // the old contents.
    dosIntDC(r, mine);
    setUp(rig);
    EXPECT_EQ(rig.hw().keys().definition(0x19)[0], 0x1E);
    restoreScreen();
    EXPECT_EQ(rig.hw().keys().definition(0x19)[0], 'u');
    EXPECT_EQ(rig.hw().keys().definition(0x19)[1], 'p');
    // Key 1Ah was not redefined by the user, so it returns to the machine's default and not to the
    // user's text.
    EXPECT_EQ(rig.hw().keys().definition(0x1A), machine::KeyDefinitions::defaultDefinition(0x1A));
}

TEST(Break, RestoresTheScreenAndTheKeysAndEndsWithTwo) {
    for (int kind : {0, 2, 5}) {
        SCOPED_TRACE(kind);
        Rig rig(board(kind));
        setUp(rig);
        ASSERT_NE(rig.m->breakHandler, nullptr);
        // What DOS does when it finds Ctrl+C inside a console status call.
        EXPECT_EQ(exitCodeOf([&] { rig.m->breakHandler(2); }), 2);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        EXPECT_TRUE(rig.hw().keys().allDefaults());
    }
}

TEST(DisplayOnMonitor, ShowsTheProgrammedScreenFromTheDisplayStart) {
    struct Case {
        int kind;
        int16_t monitorType, width, height;
        int screenWidth, screenHeight;
    };
    const Case cases[] = {{0, 0, 700, 650, 640, 400},
                          {2, 3, 700, 650, 800, 600},
                          {4, 5, 1100, 900, 1024, 768},
                          {5, 1, 500, 300, 640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.monitorType);
        Rig rig(board(c.kind));
        viewerSettings.outputMode = 0;
        viewerSettings.monitorType = c.monitorType;
        picture(c.width, c.height);
        setUpDisplay();
        // The band width is rounded up to a multiple of 8: 700 gives 704, 1100 gives 1104 and 500
        // gives 504.
        Band band(8, (c.width + 7) / 8 * 8);
        // The last band may reach past the picture: with 650 lines it starts at 648 and only two
        // of its eight lines belong to the picture.
        for (int16_t top = 0; top < c.height; top = static_cast<int16_t>(top + 8)) {
            band.fillPattern(static_cast<unsigned>(top));
            writeBandFull(top);
        }
        // A picture taller than the screen ends up showing its last lines: 650 lines on 400 hide
        // the first 250, 900 on 768 hide 132. A picture of 300 lines on 480 hides none, hence the
        // lower bound of 0.
        const int hidden = std::max(0, c.height - c.screenHeight);
        machine::Frame frame = rig.hw().renderMonitor();
        ASSERT_EQ(frame.picture, machine::MonitorPicture::Accelerator);
        ASSERT_EQ(frame.width, c.screenWidth);
        ASSERT_EQ(frame.height, c.screenHeight);
        EXPECT_FALSE(frame.blank);
        // Every third line and every fifth column are sampled to keep the comparison short. The y
        // of the monitor is moved down by hidden to find the same pixel in video memory.
        for (int y = 0; y < c.screenHeight; y += 3)
            for (int x = 0; x < c.screenWidth; x += 5)
                ASSERT_EQ(frame.rgb565[static_cast<std::size_t>(y) * frame.width + x],
                          rig.pixel(x, y + hidden))
                    << x << "," << y;
        restoreScreen();
        EXPECT_EQ(rig.hw().renderMonitor().picture, machine::MonitorPicture::Pc98);
    }
}
