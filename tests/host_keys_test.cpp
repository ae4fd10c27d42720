// Key scripts: the grammar of --keys and when each scripted key is pressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_script.h"
#include "host/run.h"
#include "keyboard_fixture.h"

namespace {

using keytest::bios;
using keytest::groupState;
using keytest::Pc98;
using keytest::sense;
using machine::KeyStep;
using machine::KeyStroke;
namespace scan = machine::scan;

KeyStep press(KeyStroke key, uint32_t held = 0) { return {KeyStep::Kind::press, key, held}; }
KeyStep wait(uint32_t polls) { return {KeyStep::Kind::wait, {}, polls}; }
KeyStroke shifted(KeyStroke k) {
    k.shiftState |= machine::shiftBit;
    return k;
}
KeyStroke character(char c) { return *machine::characterStroke(c); }

TEST(KeyScriptGrammar, ValidScripts) {
    const KeyStroke up = machine::cursorStroke(scan::up);
    const KeyStroke down = machine::cursorStroke(scan::down);
    struct Case {
        const char* text;
        machine::KeyScript steps;
    };
    const Case cases[] = {
        {"up", {press(up, 1)}},
        {"down*20,space", {press(down, 20), press(machine::spaceStroke)}},
        {"shift+up", {press(shifted(up), 1)}},
        {"shift+left*4", {press(shifted(machine::cursorStroke(scan::left)), 4)}},
        {"8,wait*40,space", {press(character('8')), wait(40), press(machine::spaceStroke)}},
        {"wait*0,ctrl+c", {wait(0), press(machine::ctrlCStroke)}},
        {"tab,return,esc,stop",
         {press(machine::tabStroke), press(machine::returnStroke), press(machine::escStroke),
          press(machine::stopStroke)}},
        {"RIGHT,Return", {press(machine::cursorStroke(scan::right), 1), press(machine::returnStroke)}},
        {"a,A,*,+,shift++",
         {press(character('a')), press(character('A')), press(character('*')), press(character('+')),
          press(shifted(character('+')))}},
        {"shift+*", {press(shifted(character('*')))}},
        {"wait*3,wait*4,x", {wait(3), wait(4), press(character('x'))}},
        {"shift+ctrl+c", {press(shifted(machine::ctrlCStroke))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        machine::KeyScript steps;
        std::string error;
        ASSERT_TRUE(host::parseKeyScript(c.text, steps, error)) << error;
        EXPECT_EQ(steps, c.steps);
    }
    // The shifted characters carry SHIFT as the keyboard needs it.
    EXPECT_EQ(character('A').shiftState, machine::shiftBit);
    EXPECT_EQ(character('a').shiftState, 0);
}

TEST(KeyScriptGrammar, MalformedScriptsAreRefusedNamingTheStep) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "at least one step"},
        {"up,,down", "step 2 is empty"},
        {"up,", "step 2 is empty"},
        {",up", "step 1 is empty"},
        {"upp", "step 1 'upp' is not a key"},
        {"ctrl+x", "'ctrl+x' is not a key"},
        {" up", "' up' is not a key"},
        {"\xC3\xA9", "is not a key"},
        {"a*3", "only the cursor keys"},
        {"space*2", "only the cursor keys"},
        {"up*0", "at least one poll"},
        {"up*x", "whole number"},
        {"up*", "whole number"},
        {"up*-1", "whole number"},
        {"down*100000001", "whole number"},
        {"wait", "needs its count"},
        {"wait*", "whole number"},
        {"shift+wait*3,a", "shift+ goes with a key"},
        {"a,wait*5", "ends with a wait"},
        {"shift+", "is not a key"},
        {"shift+shift+a", "is not a key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        machine::KeyScript steps = {press(machine::escStroke)};
        std::string error;
        EXPECT_FALSE(host::parseKeyScript(c.text, steps, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(steps.size(), 1u) << "a refused script leaves the old one";
    }
}

// The viewer's auto-scroll: a step for every console status that finds no key.
int autoScrollSteps(int limit = 100000) {
    int steps = 0;
    while (!consoleStatus() && steps < limit) {
        ++steps;
        // Calls that are not polls of the script's clock.
        bios(0x0200);
        portOut(0x3D4, 0x0C);
        uint8_t d[6];
        Registers r{0x19, 0, 0x0C, 0};
        dosIntDC(r, d);
    }
    return steps;
}

TEST(KeyScriptTiming, AWaitCountsOnlyTheProgramsOwnStatusSenseAndKeyStatePolls) {
    Pc98 pc("8,wait*40,space");
    EXPECT_EQ(consoleInput(), '8');
    EXPECT_EQ(autoScrollSteps(), 40);
    EXPECT_EQ(consoleInput(), ' ');

    // INT 18h 01h and 04h count one each, like INT 21h 0Bh.
    Pc98 mixed("x,wait*3,y");
    EXPECT_EQ(consoleInput(), 'x');
    EXPECT_EQ(sense(), -1);
    EXPECT_EQ(groupState(7), 0);
    EXPECT_FALSE(consoleStatus());
    EXPECT_EQ(sense() & 0xFF, 'y');
}

TEST(KeyScriptTiming, TheClockStartsWhenThePreviousKeyIsRead) {
    Pc98 pc("wait*0,a,wait*2,b");
    // 'a' is typed ahead at once; polls while it waits do not count for 'b'.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(consoleStatus());
    EXPECT_EQ(bios(0x0000).ax & 0xFF, 'a');  // read through the BIOS this time
    EXPECT_FALSE(consoleStatus());
    EXPECT_FALSE(consoleStatus());
    EXPECT_TRUE(consoleStatus());
    EXPECT_EQ(consoleInput(), 'b');
    // Consecutive waits add up.
    Pc98 summed("p,wait*2,wait*3,q");
    EXPECT_EQ(consoleInput(), 'p');
    EXPECT_EQ(autoScrollSteps(), 5);
}

TEST(KeyScriptTiming, AKeyReadPressesAPendingKeyAtOnce) {
    Pc98 pc("wait*1000,z,w");
    EXPECT_FALSE(consoleStatus());
    EXPECT_EQ(consoleInput(), 'z');
    // A plain step waits for the next read, however long the program polls.
    EXPECT_EQ(autoScrollSteps(5000), 5000);
    EXPECT_EQ(consoleInput(), 'w');
}

// The viewer's held-cursor loop: the steps made for the key code just read.
int heldSteps(uint8_t bit) {
    int steps = 0;
    for (;;) {
        if (!(groupState(7) & bit)) break;
        ++steps;
        while (sense() >= 0) bios(0x0000);
        if (bios(0x0200).ax & machine::shiftBit) break;
    }
    while (sense() >= 0) bios(0x0000);
    return steps;
}

TEST(KeyScriptTiming, CursorKeysHoldForOnePollOrForN) {
    struct Case {
        const char* script;
        uint8_t code;  // with the viewer's codes installed
        uint8_t bit;
        int steps;
    };
    const Case cases[] = {
        {"up", 0x1E, 0x04, 1},        {"down*7", 0x1F, 0x20, 7},       {"left*2", 0x1D, 0x08, 2},
        {"right*30", 0x1C, 0x10, 30}, {"shift+down*9", 0x1F, 0x20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Pc98 pc(c.script);
        keytest::installViewerCursorCodes();
        EXPECT_EQ(consoleInput(), c.code);
        EXPECT_EQ(heldSteps(c.bit), c.steps);
        EXPECT_EQ(consoleInput(), 0x0D) << "the script is used up";
    }
    // With the MS-DOS definitions the same key reads as 0x0B.
    Pc98 pc("up");
    EXPECT_EQ(consoleInput(), 0x0B);
}

TEST(KeyScriptTiming, AUsedUpScriptGivesReturnForEveryRead) {
    Pc98 pc("a");
    EXPECT_EQ(consoleInput(), 'a');
    for (int i = 0; i < 5; ++i) EXPECT_EQ(consoleInput(), 0x0D);
    EXPECT_EQ(bios(0x0000).ax, 0x1C0D);
    EXPECT_TRUE(pc.m.keyboard.scriptFinished());
}

int breakCount = 0;
void countingHandler(int) {
    ++breakCount;
    endProcess(2);
}

TEST(KeyScriptTiming, ACtrlCTypedAheadBreaksAtTheFirstConsoleStatus) {
    breakCount = 0;
    Pc98 pc("wait*0,ctrl+c");
    installBreakHandler(countingHandler);
    portOut(0x3C4, 0x06);
    bios(0x0200);
    EXPECT_EQ(breakCount, 0);
    EXPECT_EQ(keytest::exitCodeOf([] { consoleStatus(); }), 2);
    EXPECT_EQ(breakCount, 1);

    // Typed at a key read it is only 0x03.
    Pc98 read("ctrl+c");
    installBreakHandler(countingHandler);
    EXPECT_EQ(consoleInput(), 0x03);
    EXPECT_FALSE(consoleStatus());
    EXPECT_EQ(breakCount, 1);
}

// Reads keys through the platform until Return and writes them out; with a
// status poll before each read.
void typeBack(int, const char* const*) {
    std::string seen;
    for (;;) {
        consoleStatus();
        uint8_t k = consoleInput();
        if (k == 0x0D) break;
        seen += static_cast<char>(k);
    }
    consoleWrite(seen.data(), seen.size());
    endProcess(0);
}

TEST(KeyScriptOption, ReachesTheKeyboardAndBadScriptsEndWithCode2) {
    host::InProcessResult r = host::runProgramInProcess(typeBack, {"--keys=h,i,wait*1,ctrl+c,!,return,z"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console, "hi\x03!");
    // The same script gives the same run.
    EXPECT_EQ(host::runProgramInProcess(typeBack, {"--keys=h,i,wait*1,ctrl+c,!,return,z"}).console,
              r.console);

    host::InProcessResult bad = host::runProgramInProcess(typeBack, {"--keys=up,,x"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.errors, "mosaika: --keys: step 2 is empty (two commas, or one at an end) (exit 2)\n");
}

}  // namespace
