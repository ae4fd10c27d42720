// The emulated keyboard: the BIOS key buffer, shift and key-group state, DOS
// console input and status with the editing-key definitions, and the break.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "keyboard_fixture.h"

namespace {

using keytest::bios;
using keytest::exitCodeOf;
using keytest::groupState;
using keytest::Pc98;
using keytest::readKey;
using keytest::sense;
using keytest::shiftState;
using machine::KeyStroke;
namespace scan = machine::scan;

// Dereferences the lookup directly, so it is only for characters that have a key stroke.
KeyStroke character(char c) { return *machine::characterStroke(c); }

// What the break handler saw; it ends the process with a code of its own so a
// test can tell it from the end without a handler.
int breaksSeen = 0;
int lastSignal = 0;
// Recorded inside the handler, before the process ends, to show whether the break key had already
// left the buffer.
std::size_t keysWaitingAtBreak = 0;
// endProcess does not come back to the caller; exitCodeOf reports its 42 to the test.
void endingHandler(int signal) {
    ++breaksSeen;
    lastSignal = signal;
    keysWaitingAtBreak = machine::current().keyboard.keysWaiting();
    endProcess(42);
}
// Comes back normally, so the interrupted call has to carry on.
void returningHandler(int signal) {
    ++breaksSeen;
    lastSignal = signal;
}

class KeyboardTest : public ::testing::Test {
   protected:
    // The handlers are plain functions and report through globals, which would otherwise carry
    // counts from one test to the next. Tests that loop over cases also call this by hand, since
    // the framework runs it once per test.
    void SetUp() override { breaksSeen = 0, lastSignal = 0, keysWaitingAtBreak = 0; }
};

TEST_F(KeyboardTest, BiosReadSenseAndShiftStateShareOneBuffer) {
    Pc98 pc;
    auto& kb = pc.m.keyboard;
    EXPECT_EQ(sense(), -1);
    // Sense leaves BL alone and reports "none" in BH.
    EXPECT_EQ(bios(0x0100, 0x00AB).bx, 0x00AB);

    // Three keys with different modifiers: none, SHIFT and CTRL. Their states add up while they
    // wait and go away one by one as the keys are read.
    kb.press(character('a'));
    kb.press(character('!'));  // a shifted character: SHIFT is down with it
    kb.press(machine::ctrlCStroke);
    // The scan code is in the high byte and the character in the low one: 0x1D for the key, 0x61
    // for 'a'.
    EXPECT_EQ(sense(), 0x1D61);
    EXPECT_EQ(sense(), 0x1D61) << "sense leaves the key in the buffer";
    EXPECT_EQ(shiftState() & (machine::shiftBit | machine::ctrlBit), machine::shiftBit | machine::ctrlBit);
    EXPECT_EQ(readKey(), 0x1D61);
    EXPECT_EQ(readKey(), 0x0121);
    EXPECT_EQ(shiftState(), machine::ctrlBit) << "SHIFT went up with its key";
    // A group holds eight scan codes, one per bit: 0x74 / 8 is group 0x0E and 0x74 % 8 is bit 4,
    // hence 0x10.
    EXPECT_EQ(groupState(0x0E), 0x10) << "CTRL is scan code 0x74";
    EXPECT_EQ(readKey(), 0x2B03);
    EXPECT_EQ(shiftState(), 0);
    EXPECT_EQ(sense(), -1);
    // AH still holds the function number 0x02 after the call, so callers have to mask it off.
    EXPECT_EQ(bios(0x0200, 0).ax & 0xFF00, 0x0200) << "only AL changes";
}

TEST_F(KeyboardTest, TheBufferHoldsSixteenKeys) {
    Pc98 pc;
    // Presses 'a' to 't'. The last four, 'q' to 't', find the buffer full and are dropped, while
    // the older keys stay.
    for (int i = 0; i < 20; ++i) pc.m.keyboard.press(character(static_cast<char>('a' + i)));
    std::string read;
    while (sense() >= 0) read += static_cast<char>(readKey() & 0xFF);
    EXPECT_EQ(read, "abcdefghijklmnop");
}

TEST_F(KeyboardTest, CursorKeysReadHeldForTheirPollsOfTheirGroup) {
    struct Case {
        uint8_t scanCode;
        uint8_t bit;
    };
    // The bits follow the scan codes within group 7: 0x04 is bit 2, so the up key is 7 * 8 + 2 =
    // 0x3A.
    const Case cases[] = {{scan::up, 0x04}, {scan::left, 0x08}, {scan::right, 0x10}, {scan::down, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanCode);
        Pc98 pc;
        // The second argument is the number of polls the key stays down for, so the fourth poll
        // below reads 0.
        pc.m.keyboard.press(machine::cursorStroke(c.scanCode), 3);
        // Polls of other groups neither see it nor use up its polls.
        for (uint8_t g = 0; g < 16; ++g) {
            // Reading group 7 here would use up one of the three polls counted below.
            if (g == 7) continue;
            EXPECT_EQ(groupState(g), 0) << int(g);
        }
        EXPECT_EQ(groupState(7), c.bit);
        EXPECT_EQ(groupState(7), c.bit);
        EXPECT_EQ(groupState(7), c.bit);
        EXPECT_EQ(groupState(7), 0);
        // The key stays in the buffer after it went up.
        EXPECT_EQ(sense() >> 8, c.scanCode);
    }
}

TEST_F(KeyboardTest, ShiftIsHeldWithAShiftedCursorKeyAndAPersonHoldsUntilRelease) {
    Pc98 pc;
    auto& kb = pc.m.keyboard;
    KeyStroke shiftedDown = machine::cursorStroke(scan::down);
    shiftedDown.shiftState = machine::shiftBit;
    kb.press(shiftedDown, 2);
    // Reading the shift state or group 0x0E does not count as a poll of the cursor key, so both
    // polls are still left for group 7.
    EXPECT_EQ(shiftState() & machine::shiftBit, machine::shiftBit);
    EXPECT_EQ(groupState(0x0E) & 0x01, 0x01) << "SHIFT is scan code 0x70";
    EXPECT_EQ(groupState(7), 0x20);
    EXPECT_EQ(groupState(7), 0x20);
    // SHIFT goes up with the second poll of group 7, although the key itself was never read from
    // the buffer.
    EXPECT_EQ(shiftState(), 0);

    // A key held this way has no poll count; it stays down until it is released explicitly.
    kb.setHeld(scan::left, true);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(groupState(7), 0x08);
    kb.setHeld(scan::left, false);
    EXPECT_EQ(groupState(7), 0);
}

// Which bytes DOS console input gives for a key, with the definitions as they stand.
std::vector<uint8_t> consoleBytes(Pc98& pc, const KeyStroke& key) {
    pc.m.keyboard.press(key);
    pc.m.keyboard.press(character('z'));  // a marker after the key's bytes
    std::vector<uint8_t> bytes;
    // The marker ends the loop even when the key gives no bytes at all, and leaves the buffer
    // empty so the same machine can be used again. A key whose own bytes contain 'z' would end it
    // too early.
    for (uint8_t b; (b = consoleInput()) != 'z';) bytes.push_back(b);
    return bytes;
}

TEST_F(KeyboardTest, ConsoleInputPassesEditingKeysThroughTheirCurrentDefinitions) {
    // The bytes expected before and after installViewerCursorCodes. Only the four cursor keys
    // differ between the two columns.
    struct Case {
        KeyStroke key;
        std::vector<uint8_t> byDefault, installed;
    };
    const Case cases[] = {
        {machine::cursorStroke(scan::up), {0x0B}, {0x1E}},
        {machine::cursorStroke(scan::left), {0x08}, {0x1D}},
        {machine::cursorStroke(scan::right), {0x0C}, {0x1C}},
        {machine::cursorStroke(scan::down), {0x0A}, {0x1F}},
        {{scan::ins, 0x00, 0}, {0x1B, 0x50}, {0x1B, 0x50}},  // two bytes, one by one
        {{scan::rollUp, 0x00, 0}, {}, {}},                   // an empty definition gives nothing
        {{scan::homeClr, 0x00, 0}, {0x1A}, {0x1A}},
        {{scan::homeClr, 0x00, machine::shiftBit}, {0x1E}, {0x1E}},
        {machine::tabStroke, {0x09}, {0x09}},
        {machine::escStroke, {0x1B}, {0x1B}},
        {character('8'), {'8'}, {'8'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan " << int(c.key.scanCode));
        // A new machine for each case brings the default definitions back after the previous case
        // replaced them.
        Pc98 pc;
        EXPECT_EQ(consoleBytes(pc, c.key), c.byDefault);
        keytest::installViewerCursorCodes();
        EXPECT_EQ(consoleBytes(pc, c.key), c.installed);
    }
}

TEST_F(KeyboardTest, ConsoleStatusSeesDefinitionBytesAndDropsKeysThatGiveNothing) {
    Pc98 pc;
    auto& kb = pc.m.keyboard;
    // INS is defined as 0x1B 0x50. Status has to look at the definition without using up its first
    // byte.
    kb.press({scan::ins, 0x00, 0});
    ASSERT_TRUE(consoleStatus());
    EXPECT_EQ(consoleInput(), 0x1B);
    EXPECT_EQ(sense(), -1) << "the BIOS buffer is empty, DOS holds the second byte";
    EXPECT_TRUE(consoleStatus());
    EXPECT_EQ(consoleInput(), 0x50);
    EXPECT_FALSE(consoleStatus());

    // Status cannot answer yes for this key, because a console read after it would find no byte to
    // return.
    kb.press({scan::rollDown, 0x00, 0});
    EXPECT_FALSE(consoleStatus());
    EXPECT_EQ(kb.keysWaiting(), 0u) << "a key with an empty definition is dropped";
}

TEST_F(KeyboardTest, BreakKeysBreakAtConsoleStatusAndReadAsCtrlCAtConsoleInput) {
    const KeyStroke breakKeys[] = {machine::ctrlCStroke, machine::stopStroke};
    for (const KeyStroke& key : breakKeys) {
        SCOPED_TRACE(int(key.scanCode));
        // Clears the counters for the second key; the framework called this only before the first.
        SetUp();
        Pc98 pc;
        // Installed after the machine is created, because a new machine starts without a break
        // handler.
        installBreakHandler(endingHandler);
        auto& kb = pc.m.keyboard;

        // Console input: 0x03, no break, nothing echoed.
        kb.press(key);
        // The read hands the break key to the program as the character 0x03, even with a handler
        // installed.
        EXPECT_EQ(consoleInput(), 0x03);
        EXPECT_EQ(breaksSeen, 0);
        EXPECT_TRUE(pc.m.consoleOutput.empty());

        // Behind another key it is not looked at yet.
        kb.press(character('a'));
        kb.press(key);
        kb.press(character('b'));
        // Status examines only the head of the buffer, and 'a' is still in front of the break key.
        EXPECT_TRUE(consoleStatus());
        EXPECT_EQ(breaksSeen, 0);
        EXPECT_EQ(consoleInput(), 'a');
        // At the head: removed, then the handler runs with signal 2.
        EXPECT_EQ(exitCodeOf([] { consoleStatus(); }), 42);
        EXPECT_EQ(breaksSeen, 1);
        EXPECT_EQ(lastSignal, 2);
        EXPECT_EQ(keysWaitingAtBreak, 1u) << "the break key is gone, 'b' stays";
        EXPECT_TRUE(pc.m.consoleOutput.empty());
    }
}

TEST_F(KeyboardTest, OtherCallsNeverBreakAndWithoutAHandlerTheBreakEndsWithCode2) {
    Pc98 pc;
    pc.m.keyboard.press(machine::ctrlCStroke);
    EXPECT_EQ(sense(), 0x2B03);
    EXPECT_EQ(groupState(7), 0);
    uint8_t definition[6];
    // Key 0x19 in AX and function 0x0C in CX: reads the six-byte definition of the up key.
    Registers r{0x19, 0, 0x0C, 0};
    dosIntDC(r, definition);
    EXPECT_EQ(portIn(0x5E) | 1, portIn(0x5E) | 1);
    // None of the calls above took the break key out or acted on it.
    EXPECT_EQ(pc.m.keyboard.keysWaiting(), 1u);
    // With no handler the process ends with code 2, and the key is still removed first, as the
    // empty buffer shows.
    EXPECT_EQ(exitCodeOf([] { consoleStatus(); }), 2);
    EXPECT_EQ(pc.m.keyboard.keysWaiting(), 0u);
}

TEST_F(KeyboardTest, AHandlerThatReturnsLetsConsoleStatusGoOn) {
    Pc98 pc;
    installBreakHandler(returningHandler);
    pc.m.keyboard.press(machine::ctrlCStroke);
    pc.m.keyboard.press(machine::stopStroke);
    pc.m.keyboard.press(character('q'));
    // One call works through both break keys, running the handler for each, then reports 'q' and
    // leaves it to be read.
    EXPECT_TRUE(consoleStatus());
    EXPECT_EQ(breaksSeen, 2);
    EXPECT_EQ(consoleInput(), 'q');
}

TEST_F(KeyboardTest, AHostInterruptBreaksAtTheNextPlatformCallOfAnyKind) {
    struct Call {
        const char* name;
        void (*call)();
    };
    // The lambdas capture nothing, because they have to convert to plain function pointers.
    const Call calls[] = {
        {"port read", [] { portIn(0x5E); }},
        {"port write", [] { portOut(0x5F, 0); }},
        {"window", [] { memoryWindow(0xE000, 0, 2); }},
        {"file read", [] { dosRead(7, nullptr, 0); }},
        {"console write", [] { consoleWrite("x", 1); }},
        {"shift state", [] { bios(0x0200); }},
        {"console input", [] { consoleInput(); }},
        {"EMS",
         [] {
             Registers r{0x4000, 0, 0, 0};
             emsInt67(r);
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        SetUp();
        Pc98 pc;
        installBreakHandler(endingHandler);
        // Sets the flag directly, standing in for a Ctrl-C on the host without raising a signal.
        machine::hostInterruptPending = 1;
        EXPECT_EQ(exitCodeOf(c.call), 42);
        EXPECT_EQ(breaksSeen, 1);
        EXPECT_EQ(lastSignal, 2);
        EXPECT_EQ(machine::hostInterruptPending, 0);
        // Taken once: the next call goes through.
        EXPECT_EQ(exitCodeOf(c.call), -1);
    }
    // Before a handler is installed the process ends with code 2.
    Pc98 pc;
    machine::hostInterruptPending = 1;
    EXPECT_EQ(exitCodeOf([] { portIn(0x5E); }), 2);
}

TEST_F(KeyboardTest, TheHostHandlerOnlySetsTheFlag) {
    Pc98 pc;
    installBreakHandler(endingHandler);
    machine::installHostInterruptHandler();
    // raise runs the host handler before it returns, so the flag can be checked straight away.
    std::raise(SIGINT);
    EXPECT_EQ(machine::hostInterruptPending, 1);
    EXPECT_EQ(breaksSeen, 0) << "nothing runs inside the signal";
    // Puts the default action back so that later tests are not left with the host handler. The
    // pending flag survives this and is taken by the next platform call.
    std::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(exitCodeOf([] { consoleStatus(); }), 42);
}

TEST_F(KeyboardTest, BreaksWhileTheHandlerRunsAreIgnored) {
    // Static so that the lambda can reach it without a capture, and reset by hand because it would
    // keep its value if the test were repeated.
    static int nested = 0;
    nested = 0;
    Pc98 pc;
    installBreakHandler([](int) {
        ++nested;
        // Offers both kinds of break while the handler is running: a host interrupt for the port
        // write, then a Ctrl-C key for the status call. If either were taken, the handler would be
        // entered again and nested would pass 1.
        machine::hostInterruptPending = 1;
        portOut(0x5F, 0);  // the restore's own calls
        machine::current().keyboard.press(machine::ctrlCStroke);
        consoleStatus();
        endProcess(2);
    });
    pc.m.keyboard.press(machine::stopStroke);
    // The handler ends with 2, the same code as a break without a handler, so it is the count
    // below that proves the handler ran.
    EXPECT_EQ(exitCodeOf([] { consoleStatus(); }), 2);
    EXPECT_EQ(nested, 1);
}

TEST_F(KeyboardTest, TheSnapshotHookRunsBeforeEveryConsoleKeyRead) {
    Pc98 pc("a,b");
    std::vector<std::size_t> waitingAtHook;
    pc.m.beforeConsoleKeyRead = [&] { waitingAtHook.push_back(pc.m.keyboard.keysWaiting()); };
    // Neither the status call nor the BIOS sense runs the hook; only a console read does.
    consoleStatus();
    bios(0x0100);
    EXPECT_TRUE(waitingAtHook.empty());
    EXPECT_EQ(consoleInput(), 'a');
    EXPECT_EQ(consoleInput(), 'b');
    pc.m.keyboard.press(character('c'));
    EXPECT_EQ(consoleInput(), 'c');
    // The scripted keys are pressed after the hook, as a person answers what the screen shows.
    EXPECT_EQ(waitingAtHook, (std::vector<std::size_t>{0, 0, 1}));
}

TEST_F(KeyboardTest, WithNoKeyLeftAPersonIsAskedAndWithoutOneTheReadGetsReturn) {
    Pc98 pc;
    // With an empty buffer, no script and nobody to ask, both reads return the Return key instead
    // of waiting forever: 0x0D from DOS, 0x1C0D with its scan code from the BIOS.
    EXPECT_EQ(consoleInput(), 0x0D);
    EXPECT_EQ(readKey(), 0x1C0D);
    int asked = 0;
    // True means a key was pressed and the read can go on; false means nobody answered, and the
    // read falls back to Return. Each of the two reads asks once, so the count ends at 2.
    pc.m.keyboard.awaitKey = [&] {
        if (++asked > 1) return false;
        machine::current().keyboard.press(character('x'));
        return true;
    };
    EXPECT_EQ(consoleInput(), 'x');
    EXPECT_EQ(consoleInput(), 0x0D);
    EXPECT_EQ(asked, 2);
}

}  // namespace
