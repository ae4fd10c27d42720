// Mode programming, the line pitch, the clear, the window banks and the display start.
#include <string>

#include "display_harness.h"
#include "platform/platform.h"

using namespace displaytest;

namespace {

// Values written to one indexed register, in order, from the trace.
std::vector<unsigned> writesTo(const std::vector<machine::TraceEntry>& accesses, uint16_t indexPort,
                               uint16_t dataPort, uint8_t index) {
    std::vector<unsigned> values;
    // The selection lasts until the next write to the index port, as it does in the chip, so
    // several data writes after one index write would all be collected.
    bool selected = false;
    for (const auto& e : accesses) {
        // Reads are skipped without touching the selection. In a read-modify-write such as index
        // 0x1B, read 0x22, write 0x32, the result for 0x1B is therefore just 0x32.
        if (e.kind != machine::TraceEntry::Kind::Out) continue;
        if (e.port == indexPort)
            selected = e.value == index;
        else if (e.port == dataPort && selected)
            values.push_back(e.value);
    }
    return values;
}

}  // namespace

TEST(VideoMode, EveryMonitorTypeGivesItsScreenInHiColour) {
    struct Case {
        int16_t type;
        int width, height;
        uint32_t pitchBytes;
        std::vector<unsigned> clockNumerator, clockDenominator;
    };
    // The pitch is in bytes at two per pixel, so 1024 pixels give 2048. Each clock list begins
    // with the 0x54 and 0x3B from the table; types 1 to 6 add a second value, which is the one
    // left in the register.
    const Case cases[] = {
        {0, 640, 400, 1280, {0x54}, {0x3B}},
        {1, 640, 480, 1280, {0x54, 0x66}, {0x3B, 0x3B}},
        {2, 640, 480, 1280, {0x54, 0x68}, {0x3B, 0x33}},
        {3, 800, 600, 1600, {0x54, 0x5F}, {0x3B, 0x23}},
        {4, 800, 600, 1600, {0x54, 0x63}, {0x3B, 0x3A}},
        {5, 1024, 768, 2048, {0x54, 0x3B}, {0x3B, 0x1A}},
        {6, 1024, 768, 2048, {0x54, 0x6E}, {0x3B, 0x2A}},
    };
    // These four kinds cover the different port layouts; kind 1 has the same CRTC, control and
    // option ports as kind 0.
    for (int kind : {0, 2, 4, 5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " type " << c.type);
            Rig rig(board(kind));
            ASSERT_GE(detectAccelerator(), 0);
            rig.startTrace();
            programVideoMode(c.type);
            EXPECT_EQ(displayGeometry.screenWidth, c.width);
            EXPECT_EQ(displayGeometry.screenHeight, c.height);
            EXPECT_EQ(displayGeometry.programmedPitch, c.width);
            // Decoding the chip's registers checks the picture independently of displayGeometry,
            // which could hold the right numbers while the CRTC was programmed wrongly.
            machine::CrtcGeometry crtc = machine::decodeCrtc(rig.chip().regs);
            EXPECT_EQ(crtc.width, c.width);
            EXPECT_EQ(crtc.height, c.height);
            EXPECT_EQ(crtc.pitchBytes, c.pitchBytes);
            EXPECT_EQ(crtc.startAddress, 0u);
            const auto& regs = rig.chip().regs;
            EXPECT_EQ(regs.hiddenDac, 0xE1);
            EXPECT_EQ(regs.sr[0x07], 0x07);
            EXPECT_EQ(regs.gr[0x0B], 0x25);
            EXPECT_EQ(regs.misc, 0xEF);
            EXPECT_EQ(regs.pixelMask, 0xFF);
            EXPECT_EQ(regs.ar[0x10], 0x41);
            EXPECT_TRUE(regs.arIndex & 0x20);  // video on
            // Type 0 takes its clock from the sequencer table; the others write it after.
            auto accesses = rig.portAccesses();
            const AcceleratorInfo& a = acceleratorInfo;
            EXPECT_EQ(writesTo(accesses, a.port3C4, a.port3C5, 0x0E), c.clockNumerator);
            EXPECT_EQ(writesTo(accesses, a.port3C4, a.port3C5, 0x1E), c.clockDenominator);
            // The CRTC protection is lifted before the table writes CR00-CR07.
            EXPECT_EQ(writesTo(accesses, a.port3D4, a.port3D5, 0x11).front(), 0x00u);
            EXPECT_TRUE(rig.hw().board()->awake());
        }
    }
}

TEST(VideoMode, BoardPreparationComesFirst) {
    struct Case {
        int kind;
        std::string start;
    };
    // Kinds 0 and 2 go through 0x46E8, kinds 4 and 5 through their index and data pair (0x0FA2 or
    // 0x0FAA) and then 0x0904. In each row the write of 0x01 to the option port falls between two
    // writes to the enabling port, and 0xEF follows them.
    const Case cases[] = {
        {0, out(0x6A, 0x00) + out(0x46E8, 0x18) + out(0x42E0, 0x01) + out(0x46E8, 0x08) + out(0x42E0, 0xEF)},
        {2, out(0x6A, 0x00) + out(0x46E8, 0x18) + out(0x0D02, 0x01) + out(0x46E8, 0x08) + out(0x0F42, 0xEF)},
        {4, out(0x6A, 0x07) + out(0x6A, 0x8F) + out(0x6A, 0x06) + out(0x0FA2, 0x01) + out(0x0FA3, 0x10) +
                out(0x0FA2, 0x03) + out(0x0FA3, 0x03) + out(0x0904, 0x00) + out(0x0902, 0x01) +
                out(0x0904, 0x20) + out(0x0C52, 0xEF)},
        {5, out(0x6A, 0x07) + out(0x6A, 0x8F) + out(0x6A, 0x06) + out(0x0FAA, 0x01) + out(0x0FAB, 0x10) +
                out(0x0FAA, 0x03) + out(0x0FAB, 0x03) + out(0x0904, 0x00) + out(0xFF82, 0x01) +
                out(0x0904, 0x20) + out(0x0CA2, 0xEF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Rig rig(board(c.kind));
        ASSERT_GE(detectAccelerator(), 0);
        rig.startTrace();
        programVideoMode(0);
        // Only the beginning is compared, as the mode tables follow it. substr shortens its count
        // to what is there, so a trace that is too short shows up as a mismatch.
        EXPECT_EQ(rig.trace().substr(0, c.start.size()), c.start);
    }
}

TEST(LinePitch, SetsTheCrtcOffsetAndItsNinthBit) {
    struct Case {
        int16_t pixels, programmed;
        uint8_t cr13;
        bool bit8;
    };
    // The CRTC counts the pitch in units of 8 bytes, or 4 pixels, and odd amounts round up: 642
    // becomes 644, and 644 / 4 = 161 = 0xA1. For 1300 the count is 325 = 0x145, so CR13 takes 0x45
    // and the ninth bit goes elsewhere. 2044 gives 0x1FF, the most that nine bits hold.
    const Case cases[] = {
        {1300, 1300, 0x45, true}, {642, 644, 0xA1, false},  {640, 640, 0xA0, false},
        {1024, 1024, 0x00, true}, {2044, 2044, 0xFF, true}, {1023, 1024, 0x00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        Rig rig(board(0));
        rig.bringUp(0);
        rig.startTrace();
        setLinePitch(c.pixels);
        EXPECT_EQ(displayGeometry.programmedPitch, c.programmed);
        // The ninth bit is bit 4 of CR1B. The register is read first so that the 0x22 left by the
        // mode survives, giving 0x32 with the bit set.
        const uint8_t cr1b = c.bit8 ? 0x32 : 0x22;
        EXPECT_EQ(rig.trace(), out(0x54E0, 0x13) + out(0x55E0, c.cr13) + out(0x54E0, 0x1B) +
                                   in(0x55E0, 0x22) + out(0x55E0, cr1b));
        EXPECT_EQ(machine::decodeCrtc(rig.chip().regs).pitchBytes, static_cast<uint32_t>(c.programmed) * 2);
    }
}

TEST(ClearVideoMemory, FillsExactlyTheInstalledMemoryWithBlack) {
    for (int megabytes : {1, 2, 4}) {
        SCOPED_TRACE(megabytes);
        Rig rig(board(0, 0, megabytes));
        rig.bringUp(0);
        // The memory is filled with a non-zero value first, so that zeros found later must come
        // from the clear and not from a fresh machine.
        rig.fillVram(0xA5);
        rig.startTrace();
        clearVideoMemory();
        const AcceleratorInfo& a = acceleratorInfo;
        auto accesses = rig.portAccesses();
        // This register takes the megabytes less one: 0, 1 and 3 for the three sizes. The other
        // values checked here do not depend on the size.
        EXPECT_EQ(writesTo(accesses, a.port3CE, a.port3CF, 0x23),
                  std::vector<unsigned>{unsigned(megabytes - 1)});
        EXPECT_EQ(writesTo(accesses, a.port3CE, a.port3CF, 0x21), std::vector<unsigned>{0x0F});
        EXPECT_EQ(writesTo(accesses, a.port3CE, a.port3CF, 0x25), std::vector<unsigned>{0x10});
        EXPECT_EQ(writesTo(accesses, a.port3CE, a.port3CF, 0x31), std::vector<unsigned>{0x02});
        // The engine is asked whether it is busy before and after.
        EXPECT_EQ(accesses.front().port, a.port3CE);
        EXPECT_EQ(accesses.front().value, 0x31);
        EXPECT_EQ(accesses.back().kind, machine::TraceEntry::Kind::In);
        EXPECT_EQ(accesses.back().port, a.port3CF);
        const uint8_t* v = rig.vram();
        std::size_t nonZero = 0;
        // Counting the bytes that are not zero gives one failure message instead of one for each
        // of up to four million bytes.
        for (std::size_t k = 0; k < rig.vramBytes(); ++k) nonZero += v[k] != 0;
        EXPECT_EQ(rig.vramBytes(), static_cast<std::size_t>(megabytes) << 20);
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST(Window, MapsThePixelsBankAndTheNextOne) {
    struct Case {
        int16_t pitch, x, y;
        uint8_t gr09, gr0a;
        uint16_t offset;
    };
    // Banks are 16384 bytes. Pixel (0, 13) at pitch 640 lies at 13 * 1280 = 16640, which is bank
    // 1, offset 256, with bank 2 mapped after it. The bank number is eight bits wide, so after
    // 0xFF the next bank is 0x00.
    const Case cases[] = {
        {640, 0, 13, 0x01, 0x02, 256},      {1280, 100, 409, 0x3F, 0x40, 15048},
        {2048, 0, 1023, 0xFF, 0x00, 12288}, {640, 0, 0, 0x00, 0x01, 0},
        {1644, 3, 636, 0x7F, 0x80, 10406},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " (" << c.x << ", " << c.y << ")");
        Rig rig(board(0));
        rig.bringUp(0);
        // The pitch is set in the global alone, since mapVideoMemory works out its address from
        // there and the CRTC plays no part in it.
        displayGeometry.programmedPitch = c.pitch;
        rig.startTrace();
        EXPECT_EQ(mapVideoMemory(c.x, c.y), c.offset);
        EXPECT_EQ(rig.trace(),
                  out(0x4EE0, 0x09) + out(0x4FE0, c.gr09) + out(0x4EE0, 0x0A) + out(0x4FE0, c.gr0a));
    }
}

TEST(Window, ReachesVideoMemoryAcrossTheBankBoundaryAndWraps) {
    Rig rig(board(0, 0, 1));
    rig.bringUp(0);
    setLinePitch(1300);
    // Line 12 of a 1300-pixel pitch starts 1600 bytes before a bank boundary.
    for (int16_t y : {int16_t(12), int16_t(403), int16_t(900)}) {
        const uint16_t offset = mapVideoMemory(0, y);
        uint8_t* w = memoryWindow(acceleratorInfo.windowSegment, offset, 2600);
        for (int k = 0; k < 2600; ++k) w[k] = static_cast<uint8_t>(k * 7 + y);
        // The bytes went in through the window pointer, so the hardware is brought up to date
        // before video memory is inspected.
        rig.hw().sync();
        for (int k = 0; k < 2600; k += 97) {
            std::size_t a = (static_cast<std::size_t>(y) * 2600 + k) % (1u << 20);
            EXPECT_EQ(rig.vram()[a], static_cast<uint8_t>(k * 7 + y)) << "line " << y << " byte " << k;
        }
    }
}

TEST(DisplayStart, SplitsTheStartAcrossItsRegisters) {
    struct Case {
        int16_t pitch, x, y;
        uint32_t start;
        uint8_t cr0c, cr0d, cr1b, cr1d;
    };
    // CR1B starts at 0x22 | 0x0D and CR1D at 0x80 | 0x05: the start bits go, the others stay.
    const Case cases[] = {
        {640, 0, 1, 320, 0x01, 0x40, 0x22, 0x05},         {640, 1, 0, 0, 0x00, 0x00, 0x22, 0x05},
        {640, 3, 0, 1, 0x00, 0x01, 0x22, 0x05},           {640, 0, 819, 262080, 0xFF, 0xC0, 0x27, 0x05},
        {2048, 0, 448, 0x70000, 0x00, 0x00, 0x2F, 0x05},  // bits 16-18
        {2048, 0, 512, 0x80000, 0x00, 0x00, 0x22, 0x85},  // bit 19 alone
        {2048, 0, 1023, 0xFFC00, 0xFC, 0x00, 0x2F, 0x85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " (" << c.x << ", " << c.y << ")");
        Rig rig(board(0));
        rig.bringUp(0);
        displayGeometry.programmedPitch = c.pitch;
        // Both registers start with their start bits set, so code that merely added new bits and
        // left old ones standing would fail on the first row.
        rig.chip().regs.cr[0x1B] = 0x2F;
        rig.chip().regs.cr[0x1D] = 0x85;
        rig.startTrace();
        setDisplayStart(c.x, c.y);
        const auto& cr = rig.chip().regs.cr;
        EXPECT_EQ(cr[0x0C], c.cr0c);
        EXPECT_EQ(cr[0x0D], c.cr0d);
        EXPECT_EQ(cr[0x1B], c.cr1b);
        EXPECT_EQ(cr[0x1D], c.cr1d);
        EXPECT_EQ(rig.displayStart(), c.start);
        int reads = 0, writes = 0;
        for (const auto& e : rig.portAccesses())
            (e.kind == machine::TraceEntry::Kind::Out ? writes : reads)++;
        // Four registers take an index write and a data write each. The two reads are for CR1B and
        // CR1D, whose other bits have to be kept.
        EXPECT_EQ(writes, 8);
        EXPECT_EQ(reads, 2);
    }
}
