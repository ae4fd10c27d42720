// The PC-98 side of the hardware: display ports, the graphics BIOS, the
// editing-key definitions of INT DCh, and the access record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/machine_fixture.h"

using machine::Hardware;
using machine::KeyDefinitions;
using machine::TraceEntry;
using machine_test::boardConfig;

namespace {

TEST(Pc98Ports, SyncBitOfPort5ETogglesSoTheEightfoldWaitEnds) {
    Hardware hw;
    int reads = 0;
    for (int n = 0; n < 8; ++n) {
        while (hw.portInWord(0x5E) & 0x08) ASSERT_LT(++reads, 1000);
        while (!(hw.portInWord(0x5E) & 0x08)) ASSERT_LT(++reads, 1000);
    }
    EXPECT_GT(reads, 8);  // the bit really stays for a while in each state
    // A free-running counter: successive word reads rise.
    uint16_t a = hw.portInWord(0x5E), b = hw.portInWord(0x5E);
    EXPECT_EQ(uint16_t(b - a), 1);
    // The byte at 0x5F is the counter's top byte, the word at 0x5E its bits 23:8.
    hw.pc98().regs.timerCounter = 0x123456;
    EXPECT_EQ(hw.portInWord(0x5E), 0x1234);
    EXPECT_EQ(hw.portIn(0x5F), 0x12);
}

TEST(Pc98Ports, ModeFlipFlopsAndDisplayPorts) {
    Hardware hw;
    auto& r = hw.pc98().regs;
    EXPECT_EQ(r.modeFlipFlops[0], 1);  // 16-colour graphics after boot
    hw.portOut(0x6A, 0x00);
    EXPECT_EQ(r.modeFlipFlops[0], 0);
    hw.portOut(0x6A, 0x05);  // EGC: refused without the permission flip-flop
    EXPECT_EQ(r.modeFlipFlops[2], 0);
    hw.portOut(0x6A, 0x07);
    hw.portOut(0x6A, 0x05);
    hw.portOut(0x6A, 0x8F);  // a command, kept but without effect on the flip-flops
    hw.portOut(0x6A, 0x06);
    EXPECT_EQ(r.modeFlipFlops[2], 1);
    EXPECT_EQ(r.modeFlipFlops[3], 0);
    EXPECT_EQ(r.lastModeCommand, 0x8F);
    hw.portOut(0x6A, 0x01);
    EXPECT_EQ(r.modeFlipFlops[0], 1);

    hw.portOut(0xA4, 0x01), hw.portOut(0xA6, 0x03);
    EXPECT_EQ(r.displayPage, 1);
    EXPECT_EQ(r.drawingPage, 1);
    hw.portOut(0xA4, 0x00), hw.portOut(0xA6, 0x00);
    EXPECT_EQ(r.displayPage, 0);
    EXPECT_EQ(r.drawingPage, 0);
    hw.portOut(0x7C, 0x80);
    EXPECT_EQ(r.grcgMode, 0x80);
    hw.portOut(0x7C, 0x00);
    EXPECT_EQ(r.grcgMode, 0x00);
    for (int n = 0; n < 3; ++n) hw.portOut(0x5F, 0x00);
    EXPECT_EQ(r.ioWaits, 3u);
}

TEST(Pc98Bios, GraphicsStopAndAreaFunctions) {
    Hardware hw;
    machine::CpuRegisters r;
    r.ax = 0x4100;
    hw.biosInt18(r);
    EXPECT_FALSE(hw.pc98().regs.graphicsDisplayOn);
    EXPECT_EQ(hw.pc98().regs.biosDisplayFlag & 0x80, 0);
    r = {};
    r.ax = 0x4200, r.cx = 0x8000;
    hw.biosInt18(r);
    EXPECT_EQ(hw.pc98().regs.graphicsArea, 0x80);
    r = {};
    r.ax = 0x4000;
    hw.biosInt18(r);
    EXPECT_TRUE(hw.pc98().regs.graphicsDisplayOn);
}

TEST(KeyDefinitionsTest, StartWithTheDosDefaults) {
    Hardware hw;
    struct Expected {
        uint16_t key;
        std::vector<uint8_t> bytes;
    };
    const Expected defaults[] = {{0x15, {}},     {0x16, {}},     {0x17, {0x1B, 0x50}}, {0x18, {0x1B, 0x44}},
                                 {0x19, {0x0B}}, {0x1A, {0x08}}, {0x1B, {0x0C}},       {0x1C, {0x0A}},
                                 {0x1D, {0x1A}}, {0x1E, {}},     {0x1F, {0x1E}}};
    for (const auto& e : defaults) {
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        machine::CpuRegisters r;
        r.ax = e.key, r.cx = 0x0C;
        hw.dosIntDC(r, buffer);
        std::vector<uint8_t> want(6, 0);
        std::copy(e.bytes.begin(), e.bytes.end(), want.begin());
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), want) << std::hex << e.key;
        EXPECT_EQ(buffer[6], 0xEE);  // exactly six bytes
        auto delivered = hw.keys().delivered(e.key);
        EXPECT_EQ(std::vector<uint8_t>(delivered.begin(), delivered.end()), e.bytes);
    }
    EXPECT_TRUE(hw.keys().allDefaults());
}

TEST(KeyDefinitionsTest, SetReadAndRestoreRoundTrip) {
    Hardware hw;
    auto call = [&](uint16_t key, uint8_t function, uint8_t* buffer) {
        machine::CpuRegisters r;
        r.ax = key, r.cx = function;
        hw.dosIntDC(r, buffer);
    };
    // What the viewer does: save, install its one-byte codes, later put the saved ones back.
    uint8_t saved[11][6];
    for (uint16_t k = 0x15; k <= 0x1D; ++k) call(k, 0x0C, saved[k - 0x15]);
    const uint8_t codes[] = {0x14, 0x15, 0x12, 0x11, 0x1E, 0x1D, 0x1C, 0x1F, 0x0B};
    for (uint16_t k = 0x15; k <= 0x1D; ++k) {
        uint8_t program[6] = {codes[k - 0x15], 0, 0, 0, 0, 0};
        call(k, 0x0D, program);
    }
    EXPECT_FALSE(hw.keys().allDefaults());
    EXPECT_EQ(hw.keys().delivered(0x19).size(), 1u);
    EXPECT_EQ(hw.keys().delivered(0x19)[0], 0x1E);
    EXPECT_EQ(hw.keys().definition(0x1E), KeyDefinitions::defaultDefinition(0x1E));  // HELP untouched
    for (uint16_t k = 0x15; k <= 0x1D; ++k) call(k, 0x0D, saved[k - 0x15]);
    EXPECT_TRUE(hw.keys().allDefaults());

    // Other keys and functions leave the buffer and the table alone.
    uint8_t buffer[6] = {1, 2, 3, 4, 5, 6};
    call(0x01, 0x0C, buffer);
    call(0x20, 0x0D, buffer);
    call(0x19, 0x0E, buffer);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_TRUE(hw.keys().allDefaults());
}

TEST(PortTraceTest, RecordsEveryAccessInOrder) {
    Hardware hw(boardConfig(0, 2));
    hw.trace().enabled = true;
    hw.portOut(0x40E3, 0x7A);
    hw.portIn(0x40E3);
    hw.portIn(0x1234);
    hw.portInWord(0x5E);
    machine::CpuRegisters r;
    r.ax = 0x4200, r.cx = 0x8000;
    hw.biosInt18(r);
    hw.trace().enabled = false;
    hw.portIn(0x40E3);
    EXPECT_EQ(hw.trace().text(),
              "out 40E3 7A\n"
              "in 40E3 7A\n"
              "in 1234 FF\n"
              "inw 005E 0000\n"
              "int18 4200 8000 0000\n");
    EXPECT_EQ(hw.trace().portAccesses().size(), 4u);

    // A sink sees each entry as it happens.
    std::vector<std::string> lines;
    hw.trace().clear();
    hw.trace().enabled = true;
    hw.trace().sinkContext = &lines;
    hw.trace().sink = [](const TraceEntry& e, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(machine::formatTraceEntry(e));
    };
    hw.portOut(0x6A, 0x01);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "out 006A 01");
}

// The bus routes each port to its last claimant with the tag it claimed it
// with, in every block of 256 ports; a port nobody claims reads 0xFF, and a
// word read of two ports asks each one's owner.
TEST(PortBusTest, EachPortReachesItsLastClaimantWithItsTag) {
    struct Recorder : machine::PortDevice {
        int id = 0;
        std::vector<std::string> seen;
        uint8_t portRead(uint16_t) override { return 0xEE; }
        void portWrite(uint16_t, uint8_t) override { seen.push_back("untagged"); }
        uint8_t taggedRead(uint16_t port, uint16_t tag) override {
            return static_cast<uint8_t>(id << 6 | ((port + tag) & 0x3F));
        }
        void taggedWrite(uint16_t port, uint16_t tag, uint8_t value) override {
            char line[32];
            std::snprintf(line, sizeof line, "%04X %04X %02X", port, tag, value);
            seen.emplace_back(line);
        }
    };
    machine::Bus bus;
    Recorder a, b;
    a.id = 1, b.id = 2;
    // A port in every block, two in some, and each block's first and last port.
    for (int high = 0; high < 256; ++high) {
        bus.claim(static_cast<uint16_t>(high << 8 | 0x00), &a, static_cast<uint16_t>(high));
        bus.claim(static_cast<uint16_t>(high << 8 | 0xFF), high % 2 ? &b : &a, 0x1000);
    }
    bus.claim(0x40E0, &b, 7);  // a later claim wins
    bus.claim(0x40E0, &a, 9);
    bus.claim(0x1234, &b, 3);

    for (int high = 0; high < 256; ++high) {
        const uint16_t first = static_cast<uint16_t>(high << 8), last = static_cast<uint16_t>(first | 0xFF);
        ASSERT_EQ(bus.owner(first), &a) << high;
        ASSERT_EQ(bus.in(first), 1 << 6 | ((first + high) & 0x3F)) << high;
        ASSERT_EQ(bus.owner(last), high % 2 ? &b : &a) << high;
        ASSERT_EQ(bus.owner(static_cast<uint16_t>(first | 0x80)), nullptr) << high;
    }
    EXPECT_EQ(bus.in(0x4080), 0xFF);
    bus.out(0x4080, 0x12);  // dropped
    bus.out(0x40E0, 0x34);
    bus.out(0x1234, 0x56);
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0], "40E0 0009 34");
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(b.seen[0], "1234 0003 56");
    // 0x13FF belongs to b (an odd block), 0x1400 to a: a word read asks both.
    EXPECT_EQ(bus.inWord(0x13FF),
              (1 << 6 | ((0x1400 + 0x14) & 0x3F)) << 8 | (2 << 6 | ((0x13FF + 0x1000) & 0x3F)));
    // Nobody at either port.
    EXPECT_EQ(bus.inWord(0x4081), 0xFFFF);
}

}  // namespace
