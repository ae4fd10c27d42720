// The CL-GD54xx on its own: window banks and wrap, BitBLT, CRTC decoding,
// hidden DAC, attribute flip-flop and the protection and lock rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "tests/machine_fixture.h"

using machine::decodeCrtc;
using machine_test::boardConfig;
using machine_test::Rig;

namespace {

// ---- window banks and wrap ----

struct BankCase {
    int megabytes;
    uint8_t bank;
    uint32_t address;  // where bank * 16 KB lands in the installed memory
};

// Writes the first and last byte of the first window half and finds them in video memory. The bank
// address is taken modulo the installed size: on 1 MB, bank 0x41 means 0x104000, which lands at
// 0x004000.
TEST(CirrusWindow, BanksReachMemoryModuloItsSize) {
    const BankCase cases[] = {
        {1, 0x00, 0x000000}, {1, 0x3F, 0x0FC000}, {1, 0x40, 0x000000}, {1, 0x41, 0x004000},
        {1, 0xFF, 0x0FC000}, {2, 0x40, 0x100000}, {2, 0x80, 0x000000}, {2, 0x7F, 0x1FC000},
        {4, 0x80, 0x200000}, {4, 0xFF, 0x3FC000}, {4, 0x40, 0x100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.megabytes << " MB, bank 0x" << std::hex << int(c.bank));
        Rig rig(boardConfig(0, 0, c.megabytes));
        rig.programMode(0);
        rig.gr(0x09, c.bank);
        rig.gr(0x0A, static_cast<uint8_t>(c.bank + 1));
        rig.poke(0x0000, 0x5A);
        // 0x3FFF is the last offset that GR09 governs with 16 KB halves, so both pokes must land
        // in the same bank whatever GR0A holds.
        rig.poke(0x3FFF, 0xA5);
        auto vram = rig.vram();
        ASSERT_EQ(vram.size(), uint32_t(c.megabytes) << 20);
        EXPECT_EQ(vram[c.address], 0x5A);
        EXPECT_EQ(vram[c.address + 0x3FFF], 0xA5);
        // Nothing else changed.
        std::size_t changed = 0;
        // Memory starts out zero, so counting non-zero bytes over the whole of it also catches a
        // byte mirrored into another bank.
        for (uint8_t b : vram) changed += b != 0;
        EXPECT_EQ(changed, 2u);
    }
}

TEST(CirrusWindow, OneMegabyteAliasesBankFortyOntoBankZero) {
    // What the memory sizing relies on: at 1 MB, bank 0x40 shows bank 0's bytes.
    for (int mb : {1, 2, 4}) {
        Rig rig(boardConfig(0, 0, mb));
        rig.programMode(0);
        rig.gr(0x09, 0x00);
        // Two different bytes, because unwritten memory reads as zero and a match on both is clear
        // evidence of an alias.
        rig.poke(0, 0x50), rig.poke(1, 0x01);
        rig.gr(0x09, 0x40);
        bool alias = rig.peek(0) == 0x50 && rig.peek(1) == 0x01;
        EXPECT_EQ(alias, mb == 1) << mb << " MB";
        rig.gr(0x09, 0x80);
        alias = rig.peek(0) == 0x50 && rig.peek(1) == 0x01;
        // Bank 0x80 starts at 2 MB, so it folds back to address 0 on 1 MB and 2 MB boards, while
        // on 4 MB it is memory of its own.
        EXPECT_EQ(alias, mb <= 2) << mb << " MB";
    }
}

TEST(CirrusWindow, SecondHalfFollowsGr0AInDualModeAndGr09Otherwise) {
    Rig rig(boardConfig(0, 0, 2));
    rig.programMode(0);  // GR0B = 0x25: dual, 16 KB steps
    rig.gr(0x09, 0x10);
    rig.gr(0x0A, 0x03);
    rig.poke(0x4000, 0x11);
    rig.poke(0x7FFF, 0x12);
    rig.poke(0x3FFF, 0x13);
    EXPECT_EQ(rig.vram()[0x03 * 0x4000], 0x11);
    EXPECT_EQ(rig.vram()[0x03 * 0x4000 + 0x3FFF], 0x12);
    EXPECT_EQ(rig.vram()[0x10 * 0x4000 + 0x3FFF], 0x13);

    // Without bit 0 GR0A is ignored and GR09 maps all 32 KB in one piece: offset 0x4000 lands at
    // 0x40000 + 0x4000 = 0x44000.
    rig.gr(0x0B, 0x20);  // single bank register
    rig.poke(0x4000, 0x21);
    EXPECT_EQ(rig.vram()[0x10 * 0x4000 + 0x4000], 0x21);

    // Bit 5 clear makes a bank step 4 KB, so the same register values now give 0x10 * 0x1000 =
    // 0x10000 and 0x03 * 0x1000 = 0x3000.
    rig.gr(0x0B, 0x01);  // dual, 4 KB steps
    rig.poke(0x0000, 0x31);
    rig.poke(0x4001, 0x32);
    EXPECT_EQ(rig.vram()[0x10 * 0x1000], 0x31);
    EXPECT_EQ(rig.vram()[0x03 * 0x1000 + 1], 0x32);
}

TEST(CirrusWindow, ContiguousSpanIsAPointerIntoVideoMemory) {
    Rig rig(boardConfig(0, 0, 2));
    rig.programMode(0);
    rig.gr(0x09, 0x05);
    rig.gr(0x0A, 0x06);
    // A line crossing from the GR09 half into the GR0A half, as the pixel writers use it.
    uint8_t* p = rig.window(0x3000, 0x2800);
    // Banks 5 and 6 adjoin in memory, so the span from 0x17000 to 0x19800 is one run and writes
    // through the pointer need no copying back.
    EXPECT_EQ(p, rig.vramDirect() + 0x05 * 0x4000 + 0x3000);
    // Not contiguous when GR0A is not the next bank: a copy, written back later.
    rig.gr(0x0A, 0x09);
    p = rig.window(0x3000, 0x2000);
    EXPECT_NE(p, rig.vramDirect() + 0x05 * 0x4000 + 0x3000);
    for (int i = 0; i < 0x2000; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
    auto vram = rig.vram();  // any call ends the copy
    for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(vram[0x05 * 0x4000 + 0x3000 + i], uint8_t(i * 7 + 1));
    // The first 0x1000 bytes use up the GR09 half, so byte 0x1000 of the copy belongs to the start
    // of bank 9, at 0x24000.
    for (int i = 0x1000; i < 0x2000; ++i) ASSERT_EQ(vram[0x09 * 0x4000 + i - 0x1000], uint8_t(i * 7 + 1));
}

TEST(CirrusWindow, CopyAcrossTheMemoryEndWrapsAndDropsBytesPastTheWindow) {
    for (int mb : {1, 4}) {
        SCOPED_TRACE(mb);
        Rig rig(boardConfig(3, 6, mb));
        rig.programMode(0);
        // Gives 0x3F for 1 MB and 0xFF for 4 MB. One more is 0x40 in the first case, which the
        // memory size brings back to address 0, and 0x100 in the second, which the cast cuts to 0.
        uint8_t last = static_cast<uint8_t>((mb << 6) - 1);  // the last 16 KB bank
        rig.gr(0x09, last);
        rig.gr(0x0A, static_cast<uint8_t>(last + 1));  // wraps to bank 0 of the 8-bit register
        // Old contents are read through the copy.
        uint32_t size = uint32_t(mb) << 20;
        // These bytes are placed before the window is asked for, because the copy takes its
        // contents from memory at that moment.
        rig.vramDirect()[size - 0x1000] = 0x77;
        rig.vramDirect()[0x10] = 0x66;
        uint8_t* p =
            rig.window(0x3000, 0x6000);  // 0x1000 bytes before the end, 0x4000 after, 0x1000 past the window
        EXPECT_EQ(p[0], 0x77);
        EXPECT_EQ(p[0x1000 + 0x10], 0x66);
        EXPECT_EQ(p[0x5000], 0xFF);  // window offset 0x8000: nothing there
        std::memset(p, 0xC3, 0x6000);
        rig.hw.portIn(0x5E);  // any call ends the copy
        auto vram = rig.vram();
        for (uint32_t a = size - 0x1000; a < size; ++a) ASSERT_EQ(vram[a], 0xC3) << a;
        for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(vram[a], 0xC3) << a;
        EXPECT_EQ(vram[0x4000], 0x00);
        EXPECT_EQ(vram[size - 0x1001], 0x00);
        // The bytes past the window did not land anywhere.
        std::size_t set = 0;
        for (uint8_t b : vram) set += b == 0xC3;
        // Of the 0x6000 bytes set, 0x1000 go before the end of memory and 0x4000 to its start. The
        // last 0x1000 must be lost rather than wrap once more.
        EXPECT_EQ(set, 0x5000u);
    }
}

// Two windows are held at once here: asking for a pointer into another segment must not write back
// or discard the video copy that the caller is still filling.
TEST(CirrusWindow, OtherSegmentsPointerDoesNotEndTheWindowCopy) {
    Rig rig(boardConfig(0));
    rig.programMode(0);
    rig.gr(0x09, 0x02);
    rig.gr(0x0A, 0x08);
    uint8_t* video = rig.window(0x3F00, 0x200);              // split: a copy
    uint8_t* other = rig.hw.memoryWindow(0xD000, 0, 0x200);  // nothing decodes D000
    EXPECT_EQ(other[0], 0xFF);
    std::memset(video, 0x42, 0x200);
    std::memset(other, 0x17, 0x200);  // dropped
    rig.hw.portIn(0x5E);
    auto vram = rig.vram();
    EXPECT_EQ(vram[0x02 * 0x4000 + 0x3F00], 0x42);
    // The copy has 0x100 bytes in each half, so its last byte is offset 0xFF of bank 8, address
    // 0x200FF.
    EXPECT_EQ(vram[0x08 * 0x4000 + 0xFF], 0x42);
    // A fresh pointer shows 0xFF again, so the 0x17 bytes written through the earlier one were not
    // kept as memory.
    EXPECT_EQ(rig.hw.memoryWindow(0xD000, 0, 1)[0], 0xFF);
}

TEST(CirrusWindow, DisabledWindowReadsFFAndDropsWrites) {
    struct Case {
        const char* what;
        // Takes a plain function pointer, so the lambdas in the table must not capture anything.
        // All they work on comes in through the Rig.
        void (*spoil)(Rig&);
    };
    // Each entry closes the window by a different switch: the control port code, bit 1 of the
    // miscellaneous register (0xED has it clear), the sleep state, and set-up mode. The sleep
    // entry has to enter set-up mode with 0x18 to reach the option port, then leaves it with 0x08.
    const Case cases[] = {
        {"other vendor code", [](Rig& r) { r.hw.portOut(r.controlPort(), 0xB2); }},
        {"CPU access off (misc. bit 1)", [](Rig& r) { r.out(0x3C2, 0xED); }},
        {"asleep",
         [](Rig& r) {
             r.hw.portOut(0x46E8, 0x18), r.hw.portOut(r.optionPort(), 0x00), r.hw.portOut(0x46E8, 0x08);
         }},
        {"in set-up mode", [](Rig& r) { r.hw.portOut(0x46E8, 0x18); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(boardConfig(0));
        rig.programMode(0);
        rig.gr(0x09, 0x00), rig.gr(0x0A, 0x01);
        rig.poke(0, 0x51);
        ASSERT_EQ(rig.peek(0), 0x51);
        c.spoil(rig);
        EXPECT_EQ(rig.peek(0), 0xFF);
        rig.poke(0, 0x15);
        // Offset 0x4000 is in the other half, so a window that closes only its GR09 part would be
        // caught too.
        rig.poke(0x4000, 0x15);
        // Read from the memory itself, since the closed window returns 0xFF whatever lies behind
        // it.
        EXPECT_EQ(rig.vram()[0], 0x51);
        EXPECT_EQ(rig.vram()[0x4000], 0x00);
    }
    // The code + 1 enables it as well as the code itself.
    Rig rig(boardConfig(0, 0, 2, 0xB2));
    rig.programMode(0);
    // Codes on both sides of the accepted pair 0xB2 and 0xB3 are tried. Poking the code itself
    // gives each round its own value, so a byte left from the round before cannot pass for a new
    // write.
    for (uint8_t code : {0xFA, 0xFB, 0xB2, 0xB3, 0xB4}) {
        rig.hw.portOut(rig.controlPort(), code);
        rig.poke(0, code);
        EXPECT_EQ(rig.peek(0), (code == 0xB2 || code == 0xB3) ? code : 0xFF) << int(code);
    }
}

// The chip keeps where each half of the window lies while that is one run of
// written pages, and GR09/GR0A in dual mode take a shorter way to it. Whatever
// order the banks, their mode, the lock, CPU access and the page marks change
// in, the span handed out must be what the registers and marks say now.
TEST(CirrusWindow, WindowSpansFollowEveryChangeOfBanksModeLockAndMarks) {
    for (int megabytes : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << megabytes << " MB");
        // Drives the chip object directly, without a Rig, so that windowSpan can be compared with
        // the registers after every step.
        machine::CirrusChip chip(0xA8, uint32_t(megabytes) << 20);
        const uint32_t size = chip.videoMemoryBytes();
        // A fixed seed for each memory size makes the sequence repeatable, so the step number in a
        // failure message can be reached again.
        std::minstd_rand random(20240 + megabytes);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        auto gr = [&](uint8_t index, uint8_t value) { chip.write(0x3CE, index), chip.write(0x3CF, value); };
        // What the registers must hold: the locked chip drops writes from GR09 on.
        uint8_t bank0 = 0, bank1 = 0, mode = 0;
        bool unlocked = true;
        chip.write(0x3C2, 0x03);
        const uint8_t modes[] = {0x00, 0x01, 0x20, 0x21, 0x25, 0x05};
        for (int step = 0; step < 6000; ++step) {
            const uint32_t action = pick(16);
            // Three values in four fall within four banks of the end of memory, where wrapping
            // matters: 60 to 67 on 1 MB. On 4 MB the range 252 to 259 is cut to 8 bits and
            // continues at 0 to 3.
            const auto value =
                static_cast<uint8_t>(pick(4) == 0 ? pick(256) : pick(8) + (megabytes << 6) - 4);
            // Of the 16 actions, five write GR09, five GR0A, one each the mode, the lock and CPU
            // access, and three mark pages. The model variables follow a write only while the chip
            // is unlocked.
            if (action < 5) {
                gr(0x09, value);
                if (unlocked) bank0 = value;
            } else if (action < 10) {
                gr(0x0A, value);
                if (unlocked) bank1 = value;
            } else if (action == 10) {
                const uint8_t m = modes[pick(std::size(modes))];
                gr(0x0B, m);
                if (unlocked) mode = m;
            } else if (action == 11) {
                // The model changes with the write to SR06, since that register must take effect
                // even on a locked chip or it could not be unlocked again.
                unlocked = pick(3) != 0;
                chip.write(0x3C4, 0x06), chip.write(0x3C5, unlocked ? 0x12 : 0x00);
            } else if (action == 12) {
                // Both values keep bit 0 set; 0x01 clears bit 1, which shuts off CPU access and
                // must make every span null.
                chip.write(0x3C2, static_cast<uint8_t>(pick(5) == 0 ? 0x01 : 0x03));
            } else {
                // Marks of a few bytes to a few pages, often at a run's first or last page.
                uint32_t address = pick(4) == 0 ? pick(size) : (pick(size >> 14) << 14) + pick(2) * 0x3000;
                // Clamped so the marked range stays inside memory. A length of up to 0x5000 can
                // mark a whole 16 KB half, which a span needs, while up to 64 bytes leaves it
                // partly unmarked.
                const uint32_t bytes = std::min(size - address, 1 + pick(pick(2) ? 64 : 0x5000));
                // Called for its side effect of marking the pages; the pointer it returns is not
                // needed.
                chip.writableVideoMemory(address, bytes);
            }
            // Checks the model before it is used below, so that a fault in the locking is not
            // reported as a wrong span.
            ASSERT_EQ(chip.regs.gr[0x09], bank0) << step;
            ASSERT_EQ(chip.regs.gr[0x0A], bank1) << step;
            ASSERT_EQ(chip.regs.gr[0x0B], mode) << step;
            const bool dual = mode & 0x01;
            const int shift = (mode & 0x20) ? 14 : 12;
            for (uint32_t half : {0u, 1u}) {
                const uint32_t bank = half && dual ? bank1 : bank0;
                // The second half follows GR0A in dual mode and otherwise lies 16 KB above the
                // first. The mask works because the sizes are powers of two: on 1 MB, bank 0x41
                // with 16 KB steps gives 0x104000, masked to 0x4000.
                const uint32_t start = ((bank << shift) + (half && !dual ? 0x4000 : 0)) & (size - 1);
                // A half that crosses the end of memory is not one run. With 4 KB steps on 1 MB,
                // bank 0xFF starts at 0xFF000 and has 0x1000 bytes left out of the 0x4000 needed.
                bool run = (chip.regs.misc & 0x02) && start + 0x4000 <= size;
                // Visits the four 4 KB pages of the half and stops at the first unmarked one,
                // because a single unmarked page denies the span.
                for (uint32_t page = start >> 12; run && page < (start + 0x4000) >> 12; ++page)
                    run = chip.pageWritten(page);
                const uint8_t* base = std::as_const(chip).videoMemory();
                // Each span runs to the end of its half; 0x3FE0 leaves 32 bytes. Even that short
                // one must be null when another page of the half is unmarked, as the rule covers
                // the half as a whole.
                for (uint32_t inHalf : {0x0000u, 0x0100u, 0x3FE0u}) {
                    const uint32_t offset = (half << 14) + inHalf, bytes = 0x4000 - inHalf;
                    ASSERT_EQ(chip.windowSpan(offset, bytes), run ? base + start + inHalf : nullptr)
                        << "step " << step << " half " << half << " at 0x" << std::hex << start;
                }
            }
        }
    }
}

// ---- BitBLT ----

void clearSequence(Rig& rig, int megabytes) {
    // Bit 0 of GR31 is set while a blit runs, so the size and address registers are loaded after
    // it has gone clear.
    while (rig.gr(0x31) & 0x01) {
    }
    // Sizes are stored less one: 0x0FFF is 4096 bytes per line, and the height is megabytes * 256
    // lines. With a pitch of 0x1000 the lines adjoin, so 4096 * 256 bytes clear each megabyte
    // without gaps.
    rig.gr(0x20, 0xFF), rig.gr(0x21, 0x0F);
    rig.gr(0x22, 0xFF), rig.gr(0x23, static_cast<uint8_t>(megabytes - 1));
    rig.gr(0x24, 0x00), rig.gr(0x25, 0x10);
    rig.gr(0x28, 0x00), rig.gr(0x29, 0x00), rig.gr(0x2A, 0x00);
    rig.gr(0x30, 0x10), rig.gr(0x32, 0x00), rig.gr(0x33, 0x00);
    // The start bit comes last, after every parameter has been loaded.
    rig.gr(0x31, 0x02);
    // Bounds the wait so a stuck busy bit fails the test instead of hanging it. ASSERT_LT returns
    // from this helper only, and can be used here because the helper returns void.
    int polls = 0;
    while (rig.gr(0x31) & 0x01) ASSERT_LT(++polls, 10);
}

TEST(CirrusBitBlt, ClearSequenceZeroesAllInstalledMemory) {
    for (int mb : {1, 2, 4}) {
        for (int chipId : {0x98, 0xA8}) {
            SCOPED_TRACE(testing::Message() << mb << " MB, chip " << std::hex << chipId);
            auto config = boardConfig(chipId == 0x98 ? 1 : 0, 0, mb);
            Rig rig(config);
            rig.programMode(0);
            uint8_t* mem = rig.vramDirect();
            uint32_t size = uint32_t(mb) << 20;
            // The low bit is forced on so that no byte starts as zero; any byte the clear misses
            // is then counted below.
            for (uint32_t a = 0; a < size; ++a) mem[a] = static_cast<uint8_t>(a * 131 + 7) | 1;
            clearSequence(rig, mb);
            auto vram = rig.vram();
            uint32_t nonZero = 0;
            for (uint8_t b : vram) nonZero += b != 0;
            EXPECT_EQ(nonZero, 0u);
        }
    }
}

// The clear skips the pages of video memory nobody wrote; every way a
// program writes video memory must count, or the clear would leave its bytes.
void blt(Rig& rig, uint32_t width, uint32_t height, uint32_t pitch, uint32_t dst, uint32_t src, uint8_t rop,
         bool backwards) {
    // The registers hold sizes less one, split into bytes: a width of 300 becomes 299 = 0x12B, so
    // GR20 gets 0x2B and GR21 gets 0x01.
    uint32_t w = width - 1, h = height - 1;
    rig.gr(0x20, uint8_t(w)), rig.gr(0x21, uint8_t(w >> 8));
    rig.gr(0x22, uint8_t(h)), rig.gr(0x23, uint8_t(h >> 8));
    rig.gr(0x24, uint8_t(pitch)), rig.gr(0x25, uint8_t(pitch >> 8));
    // One pitch serves both destination and source, so this helper copies between rectangles with
    // equal line spacing.
    rig.gr(0x26, uint8_t(pitch)), rig.gr(0x27, uint8_t(pitch >> 8));
    rig.gr(0x28, uint8_t(dst)), rig.gr(0x29, uint8_t(dst >> 8)), rig.gr(0x2A, uint8_t(dst >> 16));
    rig.gr(0x2C, uint8_t(src)), rig.gr(0x2D, uint8_t(src >> 8)), rig.gr(0x2E, uint8_t(src >> 16));
    rig.gr(0x30, backwards ? 0x01 : 0x00), rig.gr(0x32, rop);
    rig.gr(0x31, 0x02);
}

TEST(CirrusBitBlt, ClearAfterEveryKindOfWriteLeavesOnlyZeros) {
    constexpr uint32_t size = 2u << 20;
    struct Case {
        const char* what;
        void (*write)(Rig& rig);
        std::vector<uint32_t> written;  // addresses that must be non-zero before the clear
    };
    // The listed addresses are mostly the edges of what each case writes. The 300 by 3 fill ends
    // at 0x150000 + 2 * 4096 + 299 = 0x15212B, and the 100-byte fill from size - 50 wraps to end
    // at 49.
    const std::vector<Case> cases = {
        {"straight through the window, across both banks",
         [](Rig& rig) {
             rig.gr(0x09, 0x10), rig.gr(0x0A, 0x11);
             std::memset(rig.window(0x3F00, 0x200), 0x11, 0x200);
         },
         {0x43F00, 0x440FF}},
        {"through the copy of a window running past the end of memory",
         [](Rig& rig) {
             rig.gr(0x09, 0x7F), rig.gr(0x0A, 0x00);
             std::memset(rig.window(0x3000, 0x2000), 0x22, 0x2000);
             rig.hw.portIn(0x5E);  // ends the copy
         },
         {size - 0x1000, size - 1, 0x0000, 0x0FFF}},
        {"a fill of ones",
         [](Rig& rig) { blt(rig, 300, 3, 4096, 0x150000, 0, 0x0E, false); },
         {0x150000, 0x15212B}},
        {"a fill of ones across the end of memory",
         [](Rig& rig) { blt(rig, 100, 1, 0, size - 50, 0, 0x0E, false); },
         {size - 50, 49}},
        {"a copy forwards",
         [](Rig& rig) {
             rig.gr(0x09, 0x00), rig.gr(0x0A, 0x01);
             // One non-zero byte is enough: the other 31 copied bytes are zero, so the case lists
             // only the first destination address.
             rig.poke(0x10, 0x5A);
             blt(rig, 32, 1, 0, 0x180000, 0x10, 0x0D, false);
         },
         {0x180000}},
        {"a copy backwards across the start of memory",
         [](Rig& rig) {
             rig.gr(0x09, 0x40), rig.gr(0x0A, 0x41);
             std::memset(rig.window(0x0000, 0x100), 0x6B, 0x100);
             // Source and destination name the last byte when walking down. The source runs from
             // 0x1000FF to 0x10009C, inside the bytes just set, and the destination from 0x20
             // through 0 to 0x20 - 99, which wraps to size - 67.
             blt(rig, 100, 1, 0, 0x20, 0x100000 + 0xFF, 0x0D, true);
         },
         {0x20, 0x00, size - 1, size - 67}},
        {"NOT destination",
         [](Rig& rig) { blt(rig, 64, 1, 0, 0x0C0000, 0, 0x0B, false); },
         {0x0C0000, 0x0C003F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(boardConfig(0, 0, 2));
        rig.programMode(0);
        // Memory has to be zero before the case runs: the NOT destination entry turns those zeros
        // into 0xFF and would otherwise have no known result.
        clearSequence(rig, 2);
        EXPECT_EQ(rig.chip().pagesWritten(), 0u) << "a clear of untouched memory touches nothing";
        c.write(rig);
        EXPECT_GT(rig.chip().pagesWritten(), 0u);
        // The largest case touches three 4 KB pages of the 512 in 2 MB, so this bound fails if a
        // write marks far more than it changed.
        EXPECT_LT(rig.chip().pagesWritten(), 8u) << "only the pages written";
        auto vram = rig.vram();
        // Shows that the writes landed, without which the zeros after the second clear would prove
        // nothing.
        for (uint32_t a : c.written) EXPECT_NE(vram[a], 0) << std::hex << a;
        clearSequence(rig, 2);
        vram = rig.vram();
        uint32_t nonZero = 0;
        for (uint8_t b : vram) nonZero += b != 0;
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST(CirrusBitBlt, PartialFillsTouchOnlyTheirRectangle) {
    struct Case {
        uint32_t width, height, pitch, address;
        uint8_t rop, expected;
        bool backwards;
    };
    // The 8192-byte lines overlap by 192 bytes at pitch 8000, which is harmless for a constant
    // fill. In the wrapping case the first line ends at 0x1FFFFF and the second starts at
    // 0x2000C0, masked to 0xC0. The NOT case turns 0xA5 into 0x5A, so its lines must not overlap.
    const Case cases[] = {
        {100, 3, 4096, 0x12345, 0x0E, 0xFF, false}, {1, 1, 0, 0x1FFFFF, 0x00, 0x00, false},
        {8192, 2, 8000, 0x100, 0x0E, 0xFF, false},  // the widest the 13-bit width holds
        {64, 4, 256, 0x1FFFC0, 0x0E, 0xFF, false},  // runs past the end of 2 MB and wraps
        {50, 2, 1000, 0x5000, 0x0B, 0x5A, true},    // NOT destination, walking down from the address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " at 0x" << std::hex << c.address);
        Rig rig(boardConfig(0, 0, 2));
        rig.programMode(0);
        uint8_t* mem = rig.vramDirect();
        const uint32_t size = 2u << 20, mask = size - 1;
        std::memset(mem, 0xA5, size);
        uint32_t w = c.width - 1, h = c.height - 1;
        rig.gr(0x20, uint8_t(w)), rig.gr(0x21, uint8_t(w >> 8));
        rig.gr(0x22, uint8_t(h)), rig.gr(0x23, uint8_t(h >> 8));
        // No source address or pitch is loaded, because these raster operations give zeros, ones
        // or the inverted destination and read no source.
        rig.gr(0x24, uint8_t(c.pitch)), rig.gr(0x25, uint8_t(c.pitch >> 8));
        rig.gr(0x28, uint8_t(c.address)), rig.gr(0x29, uint8_t(c.address >> 8)),
            rig.gr(0x2A, uint8_t(c.address >> 16));
        rig.gr(0x30, c.backwards ? 0x01 : 0x00), rig.gr(0x32, c.rop);
        rig.gr(0x31, 0x02);
        // Reads back the start and busy bits together: both must already be clear on the first
        // read after the start.
        EXPECT_EQ(rig.gr(0x31) & 0x03, 0);

        std::vector<uint8_t> expected(size, 0xA5);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // Unsigned arithmetic may pass below zero or beyond the end; the mask then gives
                // the wrapped address, since the size is a power of two. The backward case starts
                // its second line at 0x5000 - 1000 = 0x4C18.
                uint32_t a = c.backwards ? c.address - y * c.pitch - x : c.address + y * c.pitch + x;
                expected[a & mask] = c.expected;
            }
        auto vram = rig.vram();
        uint32_t wrong = 0;
        // Counts mismatches so that a misplaced rectangle gives one failure rather than one for
        // each of 2 MB of bytes.
        for (uint32_t a = 0; a < size; ++a) wrong += vram[a] != expected[a];
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(CirrusBitBlt, CopyTakesTheSourceRectangle) {
    Rig rig(boardConfig(0, 0, 1));
    rig.programMode(0);
    uint8_t* mem = rig.vramDirect();
    for (int i = 0; i < 16; ++i)
        mem[0x1000 + i] = static_cast<uint8_t>(i + 1), mem[0x1100 + i] = uint8_t(i + 0x41);
    // A rectangle of 16 bytes by 2 lines, both stored less one. The pitches differ, so using one
    // for both sides would put or fetch the second line in the wrong place.
    rig.gr(0x20, 15), rig.gr(0x21, 0), rig.gr(0x22, 1), rig.gr(0x23, 0);
    rig.gr(0x24, 0x00), rig.gr(0x25, 0x02), rig.gr(0x26, 0x00), rig.gr(0x27, 0x01);  // pitches 512 / 256
    rig.gr(0x28, 0x00), rig.gr(0x29, 0x80), rig.gr(0x2A, 0x00);
    rig.gr(0x2C, 0x00), rig.gr(0x2D, 0x10), rig.gr(0x2E, 0x00);
    rig.gr(0x30, 0x00), rig.gr(0x32, 0x0D);
    rig.gr(0x31, 0x02);
    auto vram = rig.vram();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(vram[0x8000 + i], i + 1);
        EXPECT_EQ(vram[0x8200 + i], i + 0x41);
    }
    // The byte just right of the first line stays zero, which would show a width taken one too
    // large.
    EXPECT_EQ(vram[0x8010], 0);
}

// ---- CRTC decoding ----

TEST(CirrusCrtc, ModeTablesGiveTheirScreenSizeAndPitch) {
    struct Case {
        int width, height;
        uint32_t pitch;
    };
    // Each pitch is twice the width, two bytes per pixel, so a decoder that returned pixels would
    // fail.
    const Case cases[] = {{640, 400, 1280}, {640, 480, 1280}, {800, 600, 1600}, {1024, 768, 2048}};
    for (int t = 0; t < 4; ++t) {
        Rig rig(boardConfig(0));
        rig.programMode(t);
        auto g = decodeCrtc(rig.chip().regs);
        EXPECT_EQ(g.width, cases[t].width) << t;
        EXPECT_EQ(g.height, cases[t].height) << t;
        EXPECT_EQ(g.pitchBytes, cases[t].pitch) << t;
        EXPECT_EQ(g.startAddress, 0u) << t;
        EXPECT_EQ(g.scanRepeat, 1) << t;
    }
}

// The start-address registers exactly as a display-start change writes them.
void setStart(Rig& rig, uint32_t s) {
    // Spreads a 20-bit start over four registers: bits 0-7 in CR0D, 8-15 in CR0C, 16 in CR1B bit
    // 0, 17-18 in CR1B bits 2-3, and 19 in CR1D bit 7. CR1B and CR1D are read first so that their
    // other bits survive.
    rig.cr(0x0D, uint8_t(s)), rig.cr(0x0C, uint8_t(s >> 8));
    uint8_t h = uint8_t(s >> 16);
    rig.cr(0x1B, uint8_t((rig.cr(0x1B) & 0xF2) | ((h << 1) & 0x0C) | (h & 0x01)));
    rig.cr(0x1D, uint8_t((rig.cr(0x1D) & 0x7F) | ((h << 4) & 0x80)));
}

TEST(CirrusCrtc, StartAddressAndPitchDecode) {
    Rig rig(boardConfig(0, 0, 4));
    rig.programMode(0);
    // Pitch 640: (0, 819) is start 262080: CR0D 0xC0, CR0C 0xFF, bits 16-23 = 3.
    setStart(rig, 819 * 320);
    EXPECT_EQ(rig.cr(0x0D), 0xC0);
    EXPECT_EQ(rig.cr(0x0C), 0xFF);
    EXPECT_EQ(rig.cr(0x1B) & 0x0D, 0x05);
    EXPECT_EQ(rig.cr(0x1D) & 0x80, 0x00);
    EXPECT_EQ(rig.cr(0x1B) & 0xF2, 0x22);  // the other bits kept
    EXPECT_EQ(decodeCrtc(rig.chip().regs).startAddress, 262080u);
    EXPECT_EQ(decodeCrtc(rig.chip().regs).startBytes, 262080u * 4);
    // The values with a single high bit check each of the scattered bits alone. Running them in
    // sequence also shows that bits set by one start are cleared by the next.
    for (uint32_t s : {0u, 320u, 1u, 0x10000u, 0x20000u, 0x40000u, 0x80000u, 0xFFFFFu, 0x5A5A5u}) {
        setStart(rig, s);
        EXPECT_EQ(decodeCrtc(rig.chip().regs).startAddress, s) << s;
    }
    // Pitches: CR13 with CR1B bit 4 as its bit 8, in 8-byte units.
    struct Pitch {
        uint8_t cr13;
        bool bit8;
        uint32_t bytes;
    };
    // With bit 8 the first pitch is 0x145 = 325 units, and 325 * 8 = 2600 bytes. The last is the
    // largest the nine bits hold, 511 * 8 = 4088.
    for (auto p : {Pitch{0x45, true, 2600}, Pitch{0xA1, false, 1288}, Pitch{0x00, true, 2048},
                   Pitch{0xFF, true, 4088}}) {
        rig.cr(0x13, p.cr13);
        rig.cr(0x1B, uint8_t(p.bit8 ? rig.cr(0x1B) | 0x10 : rig.cr(0x1B) & ~0x10));
        EXPECT_EQ(decodeCrtc(rig.chip().regs).pitchBytes, p.bytes) << int(p.cr13);
    }
}

TEST(CirrusCrtc, WriteProtectionKeepsCr00ToCr07ButLineCompareBit) {
    Rig rig(boardConfig(0));
    rig.wake();
    for (uint8_t i = 0; i <= 7; ++i) rig.cr(i, uint8_t(0x10 + i));
    // Bit 7 of CR11 turns the protection on, so the first loop has to store its known values
    // before this write.
    rig.cr(0x11, 0x8C);
    for (uint8_t i = 0; i <= 7; ++i) rig.cr(i, 0xE0);
    for (uint8_t i = 0; i <= 6; ++i) EXPECT_EQ(rig.cr(i), 0x10 + i) << int(i);
    EXPECT_EQ(rig.cr(0x07), 0x07);  // 0x17 with bit 4 taken from 0xE0 (clear)
    rig.cr(0x07, 0xFF);
    EXPECT_EQ(rig.cr(0x07), 0x17);
    rig.cr(0x08, 0x33);  // beyond the protected range
    EXPECT_EQ(rig.cr(0x08), 0x33);
    // Clearing bit 7 of CR11 lifts the protection. CR11 is outside the protected range, so it can
    // still be written.
    rig.cr(0x11, 0x00);
    rig.cr(0x01, 0x4F);
    EXPECT_EQ(rig.cr(0x01), 0x4F);
}

TEST(CirrusCrtc, ChipIdReadsBeforeUnlockAndIsReadOnly) {
    for (int id : {0x98, 0xA0, 0xA8, 0xAC}) {
        machine::HardwareConfig c = boardConfig(id == 0x98 ? 1 : 0);
        c.chipId = id;
        Rig rig(c);
        rig.wake();
        EXPECT_EQ(rig.cr(0x27), id);
        rig.cr(0x27, 0x00);
        EXPECT_EQ(rig.cr(0x27), id);
        rig.sr(0x06, 0x00);  // lock
        // Unlike GR09 or CR1B, which refuse writes while locked, the identification must be
        // readable in either state.
        EXPECT_EQ(rig.cr(0x27), id);
    }
}

TEST(CirrusSequencer, Sr06LocksTheExtensions) {
    Rig rig(boardConfig(0));
    rig.wake();
    EXPECT_EQ(rig.sr(0x06), 0x12);  // starts unlocked
    rig.sr(0x07, 0x07);
    rig.sr(0x06, 0x00);
    // A locked SR06 reads 0x0F rather than the value written, so software can tell the two states
    // apart.
    EXPECT_EQ(rig.sr(0x06), 0x0F);
    rig.sr(0x07, 0x01), rig.gr(0x09, 0x22), rig.cr(0x1B, 0x33);
    rig.sr(0x02, 0x0F);  // standard registers stay writable
    // The lock stops writes but not reads: SR07 still shows what was stored before locking.
    EXPECT_EQ(rig.sr(0x07), 0x07);
    EXPECT_EQ(rig.gr(0x09), 0x00);
    EXPECT_EQ(rig.cr(0x1B), 0x00);
    EXPECT_EQ(rig.sr(0x02), 0x0F);
    rig.sr(0x06, 0xF2);  // (value AND 0x17) = 0x12 unlocks
    EXPECT_EQ(rig.sr(0x06), 0x12);
    rig.gr(0x09, 0x22);
    EXPECT_EQ(rig.gr(0x09), 0x22);
}

TEST(CirrusMisc, CrtcAnswersAt3DxOnlyWithColourAddressing) {
    Rig rig(boardConfig(2, 4));
    rig.wake();
    rig.cr(0x13, 0xA0);
    rig.out(0x3C2, 0xEE);  // mono
    EXPECT_EQ(rig.in(0x3CC), 0xEE);
    // With bit 0 of the miscellaneous register clear nothing answers at these ports, so the read
    // gives 0xFF. The stored value is untouched and shows again once the bit is set.
    EXPECT_EQ(rig.cr(0x13), 0xFF);
    rig.out(0x3C2, 0xEF);
    EXPECT_EQ(rig.cr(0x13), 0xA0);
}

// ---- DAC ----

TEST(CirrusDac, FourReadsOfThePixelMaskOpenTheHiddenRegister) {
    Rig rig(boardConfig(0));
    rig.wake();
    // A reference to the live registers, so later checks see each port write without fetching them
    // again.
    auto& regs = rig.chip().regs;
    rig.out(0x3C6, 0xFF);
    rig.writeHiddenDac(0xE1);
    EXPECT_EQ(regs.hiddenDac, 0xE1);
    EXPECT_EQ(regs.pixelMask, 0xFF);
    // The write after the hidden one is the pixel mask again.
    rig.out(0x3C6, 0x7F);
    EXPECT_EQ(regs.pixelMask, 0x7F);
    EXPECT_EQ(regs.hiddenDac, 0xE1);
    // Three reads are not enough.
    for (int n = 0; n < 3; ++n) EXPECT_EQ(rig.in(0x3C6), 0x7F);
    rig.out(0x3C6, 0xF0);
    EXPECT_EQ(regs.pixelMask, 0xF0);
    EXPECT_EQ(regs.hiddenDac, 0xE1);
    // The fourth read shows the hidden value; input status reads do not disturb the count.
    rig.in(0x3C6), rig.in(0x3C6), rig.in(0x3DA), rig.in(0x3C6);
    EXPECT_EQ(rig.in(0x3C6), 0xE1);
    rig.out(0x3C6, 0xC0);
    EXPECT_EQ(regs.hiddenDac, 0xC0);
    // A palette port access starts the count again.
    for (uint16_t port : {0x3C7, 0x3C8, 0x3C9}) {
        rig.in(0x3C6), rig.in(0x3C6), rig.in(0x3C6);
        // Four mask reads are made in all, but the palette access between the third and fourth
        // restarts the count. The write that follows must therefore reach the pixel mask and leave
        // the hidden register alone.
        rig.in(port);
        rig.in(0x3C6);
        rig.out(0x3C6, 0x11);
        EXPECT_EQ(regs.pixelMask, 0x11) << port;
        EXPECT_EQ(regs.hiddenDac, 0xC0) << port;
    }
}

TEST(CirrusDac, PaletteStoresTripletsAndReadsThemBack) {
    Rig rig(boardConfig(0));
    rig.wake();
    rig.out(0x3C8, 0x10);
    // Six values fill entries 0x10 and 0x11, as the index moves on after every third access.
    for (uint8_t v : {0x3F, 0x20, 0x01, 0x02, 0x03, 0xFF}) rig.out(0x3C9, v);
    rig.out(0x3C7, 0x10);
    EXPECT_EQ(rig.in(0x3C9), 0x3F);
    EXPECT_EQ(rig.in(0x3C9), 0x20);
    EXPECT_EQ(rig.in(0x3C9), 0x01);
    EXPECT_EQ(rig.in(0x3C9), 0x02);
    EXPECT_EQ(rig.in(0x3C9), 0x03);
    EXPECT_EQ(rig.in(0x3C9), 0x3F);  // six bits
    // Reading two full triplets has advanced the index from 0x10 to 0x12, and port 0x3C8 reports
    // it.
    EXPECT_EQ(rig.in(0x3C8), 0x12);
}

// ---- attribute controller ----

TEST(CirrusAttribute, FlipFlopAlternatesAndInputStatusResetsIt) {
    Rig rig(boardConfig(0));
    rig.wake();
    rig.in(0x3DA);
    // Bit 7 of CR24 shows the flip-flop: clear when the next write to 0x3C0 is an index, set when
    // it is data. CR26 gives back the index, including the PAS bit.
    EXPECT_EQ(rig.cr(0x24) & 0x80, 0x00);
    rig.out(0x3C0, 0x10);  // index, PAS clear
    EXPECT_EQ(rig.cr(0x24) & 0x80, 0x80);
    EXPECT_EQ(rig.cr(0x26), 0x10);
    rig.out(0x3C0, 0x41);  // data
    EXPECT_EQ(rig.cr(0x24) & 0x80, 0x00);
    EXPECT_EQ(rig.chip().regs.ar[0x10], 0x41);
    rig.out(0x3C0, 0x12);
    // Port 0x3C1 reads the selected register and leaves the flip-flop as it is; the last part of
    // this test depends on that.
    EXPECT_EQ(rig.in(0x3C1), 0x00);
    rig.in(0x3DA);  // back to "index next" with the data write pending
    EXPECT_EQ(rig.cr(0x24) & 0x80, 0x00);
    rig.out(0x3C0, 0x32);  // so this is an index again: register 0x12 with PAS
    EXPECT_EQ(rig.cr(0x26), 0x32);
    rig.out(0x3C0, 0x0F);
    EXPECT_EQ(rig.chip().regs.ar[0x12], 0x0F);
    EXPECT_EQ(rig.in(0x3C1), 0x0F);
    // Bit 5 of the index, PAS, must survive the data write that followed it.
    EXPECT_EQ(rig.chip().regs.arIndex & 0x20, 0x20);

    // Completing a pending data write with the value read back leaves the registers as they were.
    rig.out(0x3C0, 0x11);
    ASSERT_EQ(rig.cr(0x24) & 0x80, 0x80);
    // The argument is evaluated first, so the read of 0x3C1 happens while the data write is still
    // pending, and that same value then completes it.
    rig.out(0x3C0, rig.in(0x3C1));
    EXPECT_EQ(rig.chip().regs.ar[0x11], 0x00);
    EXPECT_EQ(rig.cr(0x24) & 0x80, 0x00);
}

TEST(CirrusStatus, RetraceAndBlankBitsToggleSoWaitsEnd) {
    Rig rig(boardConfig(0));
    rig.wake();
    for (uint8_t bit : {0x08, 0x01}) {
        // One counter covers all three waits, for clear, set and clear again, so a bit that never
        // changes fails after a few reads instead of looping forever.
        int reads = 0;
        while (rig.in(0x3DA) & bit) ASSERT_LT(++reads, 8);
        while (!(rig.in(0x3DA) & bit)) ASSERT_LT(++reads, 8);
        while (rig.in(0x3DA) & bit) ASSERT_LT(++reads, 8);
    }
}

}  // namespace
