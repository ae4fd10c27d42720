// The front ends' common part: which front end a run gets, the pace of the
// viewer's loops while a person watches (and decoding never slowed), a person's
// keys reaching the viewer, leaving as a break; the terminal's key sequences
// and the fitting of the picture to its cells.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/frontend.h"
#include "host/options.h"
#include "host/run.h"
#include "machine/machine.h"
#include "native/terminal/terminal.h"
#include "tests/e2e_support.h"
#include "tests/keyboard_fixture.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

using namespace std::chrono_literals;
using machine::KeyStroke;
using Clock = host::HostClock;

// ---- which front end ----

TEST(FrontEndChoice, AutoTakesTheWindowThenTheTerminalThenNone) {
    struct Case {
        host::DisplayChoice asked;
        bool sdl, display, tty;
        host::DisplayChoice expected;
    };
    using D = host::DisplayChoice;
    const Case cases[] = {
        {D::automatic, true, true, true, D::window},    {D::automatic, true, true, false, D::window},
        {D::automatic, false, true, true, D::terminal}, {D::automatic, true, false, true, D::terminal},
        {D::automatic, true, false, false, D::none},    {D::automatic, false, true, false, D::none},
        {D::window, false, false, false, D::window},    {D::terminal, true, true, false, D::terminal},
        {D::none, true, true, true, D::none},
    };
    for (const Case& c : cases) {
        host::Options o;
        o.display = c.asked;
        host::HostSurroundings h{c.sdl, c.display, c.tty};
        EXPECT_EQ(host::effectiveDisplay(o, h), c.expected)
            << static_cast<int>(c.asked) << " sdl " << c.sdl << " display " << c.display << " tty " << c.tty;
    }
}

TEST(FrontEndChoice, DisplayAndZoomOptions) {
    host::CommandLine line = host::parseCommandLine({"--display=terminal", "--zoom=3", "x.jpg"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.display, host::DisplayChoice::terminal);
    EXPECT_EQ(line.options.zoom, 3);
    EXPECT_EQ(host::parseCommandLine({"--display=window"}).options.display, host::DisplayChoice::window);
    // Without --zoom the window takes the largest zoom the desktop holds.
    EXPECT_EQ(host::parseCommandLine({"x.jpg"}).options.zoom, 0);
    for (const char* bad : {"--zoom=0", "--zoom=9", "--zoom=", "--zoom=2x", "--zoom=-1", "--zoom=10"})
        EXPECT_NE(host::parseCommandLine({bad}).error.find("--zoom takes"), std::string::npos) << bad;
    struct Graphics {
        const char* word;
        host::TerminalGraphics graphics;
    };
    const Graphics graphics[] = {{"--terminal-graphics=kitty", host::TerminalGraphics::kitty},
                                 {"--terminal-graphics=sixel", host::TerminalGraphics::sixel},
                                 {"--terminal-graphics=blocks", host::TerminalGraphics::blocks},
                                 {"--terminal-graphics=auto", host::TerminalGraphics::automatic},
                                 {"x.jpg", host::TerminalGraphics::automatic}};
    for (const Graphics& g : graphics) {
        host::CommandLine l = host::parseCommandLine({g.word});
        EXPECT_EQ(l.error, "") << g.word;
        EXPECT_EQ(l.options.terminalGraphics, g.graphics) << g.word;
    }
    for (const char* bad : {"--terminal-graphics=", "--terminal-graphics=iterm", "--terminal-graphics=Kitty"})
        EXPECT_NE(host::parseCommandLine({bad}).error.find("--terminal-graphics takes"), std::string::npos)
            << bad;
}

// ---- a person, played by a test ----

// Shows frames and gives keys as the test's plan says, at the moments the
// program waits for a key (a wait of more than a slice) or at every input.
class PlayedPerson final : public host::FrontEnd {
   public:
    // Called at every takeInput; keyWait is true when the program waits for a
    // key. True when the person did something (at a key wait: the frame shown
    // then is kept).
    std::function<bool(host::PersonKeys&, bool keyWait)> act;
    bool typing = true;

    std::vector<machine::Frame> framesAtKeyWaits;
    int framesShown = 0;
    int slicesWaited = 0;  // takeInput calls that had to wait: polls being paced
    machine::Frame last;

    void show(const machine::Frame& frame) override {
        ++framesShown;
        last = frame;
    }
    void takeInput(host::PersonKeys& keys, Clock::time_point until) override {
        Clock::time_point now = Clock::now();
        if (now > started_ + 20s && !keys.left()) {
            // A run that does not follow the plan ends rather than hangs.
            ADD_FAILURE() << "the run did not follow the plan";
            keys.leave();
        }
        bool keyWait = until - now > 50ms;
        if (!keyWait && until > now) ++slicesWaited;
        if (act && act(keys, keyWait)) {
            if (keyWait) framesAtKeyWaits.push_back(last);
            return;
        }
        std::this_thread::sleep_until(std::min(until, now + 1ms));
    }
    bool takesKeys() const override { return typing; }

   private:
    Clock::time_point started_ = Clock::now();
};

// ---- the pace ----

TEST(Pace, OnlyTheViewersLoopsWaitForTheirSlice) {
    using Poll = machine::Keyboard::Poll;
    struct Case {
        const char* name;
        Poll poll;
        bool fileOpen;
        bool paced;
        bool waits;
    };
    const Case cases[] = {
        {"key-group state", Poll::keyGroupState, false, true, true},
        {"key-group state with a file", Poll::keyGroupState, true, true, true},
        {"console status in the key wait", Poll::consoleStatus, false, true, true},
        {"console status while decoding", Poll::consoleStatus, true, true, false},
        {"buffer sense", Poll::bufferSense, false, true, false},
        {"key-group state unpaced", Poll::keyGroupState, false, false, false},
        {"console status unpaced", Poll::consoleStatus, false, false, false},
    };
    constexpr int polls = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keytest::Pc98 pc;
        PlayedPerson person;
        int handle = -1;
        if (c.fileOpen) {
            handle = pc.m.dos.open(std::string("c:") + MOSAIKA_SOURCE_DIR + "/samples/sample.jpg");
            ASSERT_GE(handle, 0);
        }
        host::LiveDisplay live(pc.m, person, c.paced);
        Clock::time_point start = Clock::now();
        for (int k = 0; k < polls; ++k) {
            switch (c.poll) {
                case Poll::keyGroupState:
                    keytest::groupState(7);
                    break;
                case Poll::consoleStatus:
                    consoleStatus();
                    break;
                case Poll::bufferSense:
                    keytest::sense();
                    break;
            }
        }
        auto elapsed = Clock::now() - start;
        EXPECT_EQ(live.polls(), static_cast<uint64_t>(polls));
        if (c.waits) {
            EXPECT_EQ(live.pacedPolls(), static_cast<uint64_t>(polls));
            // The first goes at once, every later one a slice after the one before.
            EXPECT_GE(elapsed, (polls - 1) * host::paceSlice * 95 / 100);
        } else {
            EXPECT_EQ(live.pacedPolls(), 0u);
            EXPECT_LT(elapsed, (polls - 1) * host::paceSlice / 2);
        }
        if (handle >= 0) pc.m.dos.close(handle);
    }
}

TEST(Pace, AKeyScriptIsNeverHeldUpAndAPersonAfterItIs) {
    keytest::Pc98 pc("a");
    PlayedPerson person;
    host::LiveDisplay live(pc.m, person, true);
    for (int k = 0; k < 10; ++k) keytest::groupState(7);
    EXPECT_EQ(live.pacedPolls(), 0u);
    // The script's last key read: the keyboard is the person's from here.
    EXPECT_EQ(consoleInput(), 'a');
    for (int k = 0; k < 10; ++k) keytest::groupState(7);
    EXPECT_EQ(live.pacedPolls(), 10u);
}

TEST(Pace, KeyReadsWaitForThePersonAndNobodyMeansReturn) {
    {
        keytest::Pc98 pc;
        PlayedPerson person;
        int waits = 0;
        person.act = [&](host::PersonKeys& keys, bool keyWait) {
            // Two rounds of waiting, then the person types "6".
            if (keyWait && ++waits == 3) {
                keys.press(*machine::characterStroke('6'));
                return true;
            }
            return false;
        };
        host::LiveDisplay live(pc.m, person, true);
        EXPECT_EQ(consoleInput(), '6');
        EXPECT_EQ(waits, 3);
        // The screen the program waits on was shown before the wait.
        EXPECT_GE(live.frames(), 2u);
    }
    {
        keytest::Pc98 pc;
        PlayedPerson person;
        person.typing = false;
        host::LiveDisplay live(pc.m, person, true);
        EXPECT_EQ(consoleInput(), 0x0D);
    }
    {
        // Leaving while the program waits for a key is the break.
        keytest::Pc98 pc;
        PlayedPerson person;
        person.act = [&](host::PersonKeys& keys, bool keyWait) {
            if (keyWait) keys.leave();
            return keyWait;
        };
        host::LiveDisplay live(pc.m, person, true);
        try {
            consoleInput();
            ADD_FAILURE() << "the read came back";
        } catch (const machine::ProcessEnd& end) {
            EXPECT_EQ(end.exitCode, 2);
        }
    }
}

#if MOSAIKA_HAVE_LIBJPEG

// A noisy picture, so that every line differs from its neighbours.
std::vector<uint8_t> tallPicture(int width, int height) {
    fixtures::EncodeOptions options;
    options.quality = 85;
    return fixtures::encodeJpeg(fixtures::makePicture(width, height, 3, 7), options);
}

// The first output line the frame shows: the video-memory line its rows match.
int shownLine(const machine::Frame& frame, const std::vector<uint8_t>& vram, int pitch, int lines) {
    for (int y = 0; y + frame.height <= lines; ++y) {
        bool same = true;
        for (int row = 0; row < frame.height && same; row += 37)
            for (int x = 0; x < frame.width && same; x += 3)
                same = frame.rgb565[static_cast<std::size_t>(row) * frame.width + x] ==
                       e2e::vramPixel(vram, pitch, x, y + row);
        if (same) return y;
    }
    return -1;
}

// What the person does at each key wait, in turn.
struct Action {
    enum Kind { tap, hold, autoScroll, end } kind;
    std::chrono::milliseconds length{0};  // how long the key is down, or the scroll runs
};

struct PlayedRun {
    host::InProcessResult result;
    std::vector<int> linesAtKeyWaits;  // the first line shown at each key wait
    int slicesBeforeFirstWait = -1;
};

PlayedRun play(const std::vector<Action>& plan, bool paced) {
    testrun::ScratchDirectory dir("pace");
    dir.write("t.jpg", tallPicture(640, 1200));
    PlayedPerson person;
    std::size_t next = 0;
    bool holding = false, scrolling = false;
    Clock::time_point until{};
    int slicesBeforeFirstWait = -1;
    person.act = [&](host::PersonKeys& keys, bool keyWait) {
        Clock::time_point now = Clock::now();
        if (holding && now >= until) {
            keys.setHeld(machine::scan::up, false);
            holding = false;
        }
        if (scrolling && now >= until) {
            // Any key ends the scroll; the viewer drops it.
            keys.press(machine::spaceStroke);
            scrolling = false;
            return true;
        }
        if (!keyWait || next >= plan.size()) return false;
        if (slicesBeforeFirstWait < 0) slicesBeforeFirstWait = person.slicesWaited;
        const Action& a = plan[next++];
        until = now + a.length;
        switch (a.kind) {
            case Action::tap:
            case Action::hold:
                keys.press(machine::cursorStroke(machine::scan::up));
                keys.setHeld(machine::scan::up, true);
                holding = true;
                break;
            case Action::autoScroll:
                keys.press(*machine::characterStroke('8'));
                scrolling = true;
                break;
            case Action::end:
                keys.press(machine::returnStroke);
                break;
        }
        return true;
    };
    PlayedRun run;
    run.result = host::runWatchedInProcess({"-d0", "t.jpg"}, dir.path().string(), person, paced);
    for (const machine::Frame& f : person.framesAtKeyWaits)
        run.linesAtKeyWaits.push_back(shownLine(f, run.result.videoMemory, 640, 1200));
    run.slicesBeforeFirstWait = slicesBeforeFirstWait;
    return run;
}

TEST(Pace, ATapMovesAFewLinesAndAHeldKeyAboutTwoHundredASecond) {
    // 640x1200 on 640x400 with the whole picture in video memory: the view starts at line 800.
    PlayedRun run =
        play({{Action::tap, 20ms}, {Action::hold, 200ms}, {Action::autoScroll, 100ms}, {Action::end}}, true);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.errors;
    ASSERT_EQ(run.linesAtKeyWaits.size(), 4u);
    EXPECT_EQ(run.linesAtKeyWaits[0], 800);
    int tap = run.linesAtKeyWaits[0] - run.linesAtKeyWaits[1];
    int hold = run.linesAtKeyWaits[1] - run.linesAtKeyWaits[2];
    int autoScroll = run.linesAtKeyWaits[2] - run.linesAtKeyWaits[3];
    // A step a slice at most; the lower bounds leave room for a busy host.
    EXPECT_GE(tap, 1);
    EXPECT_LE(tap, 6);
    EXPECT_GE(hold, 10);
    EXPECT_LE(hold, 42);
    EXPECT_GE(autoScroll, 5);
    EXPECT_LE(autoScroll, 22);
    // Decoding polls the console once a row (75 rows here) and is never held up.
    EXPECT_LE(run.slicesBeforeFirstWait, 2);
}

TEST(Pace, UnpacedTheSameHoldRunsToTheTop) {
    PlayedRun run = play({{Action::hold, 200ms}, {Action::end}}, false);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.errors;
    ASSERT_EQ(run.linesAtKeyWaits.size(), 2u);
    EXPECT_EQ(run.linesAtKeyWaits[0], 800);
    EXPECT_EQ(run.linesAtKeyWaits[1], 0);
    EXPECT_EQ(run.slicesBeforeFirstWait, 0);
}

TEST(Pace, TabShowsThePc98ScreenAndLeavingIsTheBreak) {
    testrun::ScratchDirectory dir("tab");
    dir.write("t.jpg", tallPicture(640, 480));
    PlayedPerson person;
    int waits = 0;
    person.act = [&](host::PersonKeys& keys, bool keyWait) {
        if (!keyWait) return false;
        ++waits;
        if (waits == 1) keys.press(machine::tabStroke);
        if (waits == 2) keys.press(machine::spaceStroke);
        if (waits == 3) keys.leave();
        return true;
    };
    host::InProcessResult r = host::runWatchedInProcess({"-d1", "t.jpg"}, dir.path().string(), person, true);
    EXPECT_EQ(r.exitCode, 2);
    ASSERT_EQ(person.framesAtKeyWaits.size(), 3u);
    EXPECT_EQ(person.framesAtKeyWaits[0].picture, machine::MonitorPicture::Accelerator);
    EXPECT_EQ(person.framesAtKeyWaits[1].picture, machine::MonitorPicture::Pc98);
    EXPECT_EQ(person.framesAtKeyWaits[2].picture, machine::MonitorPicture::Accelerator);
    EXPECT_EQ(person.framesAtKeyWaits[0].height, 480);
    // The break put the screen and the keys back.
    EXPECT_EQ(r.monitor.picture, machine::MonitorPicture::Pc98);
    EXPECT_TRUE(r.editingKeysAtDefaults);
    machine::hostInterruptPending = 0;

    // Leaving while the picture is decoded stops it there.
    PlayedPerson early;
    early.act = [&](host::PersonKeys& keys, bool) {
        if (!keys.left()) keys.leave();
        return true;
    };
    host::InProcessResult e = host::runWatchedInProcess({"-d1", "t.jpg"}, dir.path().string(), early, true);
    EXPECT_EQ(e.exitCode, 2);
    EXPECT_TRUE(early.framesAtKeyWaits.empty());
    machine::hostInterruptPending = 0;
}

#endif

// ---- the terminal's keys and cells ----

TEST(TerminalKeys, SequencesBecomePc98Keys) {
    using namespace machine;
    KeyStroke shiftUp = cursorStroke(scan::up);
    shiftUp.shiftState = shiftBit;
    KeyStroke shiftLeft = cursorStroke(scan::left);
    shiftLeft.shiftState = shiftBit;
    KeyStroke shiftTab = tabStroke;
    shiftTab.shiftState = shiftBit;
    struct Case {
        std::string bytes;
        std::vector<KeyStroke> keys;
        std::string left;  // what waits for more bytes
    };
    const std::vector<Case> cases = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D",
         {cursorStroke(scan::up), cursorStroke(scan::down), cursorStroke(scan::right),
          cursorStroke(scan::left)},
         ""},
        {"\x1bOA\x1bOD", {cursorStroke(scan::up), cursorStroke(scan::left)}, ""},
        {"\x1b[1;2A\x1b[1;2D", {shiftUp, shiftLeft}, ""},
        {"\x1b[1;5A", {cursorStroke(scan::up)}, ""},  // Ctrl: no PC-98 meaning, the key alone
        {"\t\r\n 2468",
         {tabStroke, returnStroke, returnStroke, spaceStroke, *characterStroke('2'), *characterStroke('4'),
          *characterStroke('6'), *characterStroke('8')},
         ""},
        {"\x1b[Z", {shiftTab}, ""},
        {"aZ?", {*characterStroke('a'), *characterStroke('Z'), *characterStroke('?')}, ""},
        {"\x03", {ctrlCStroke}, ""},
        {"\x1b[15~\x1b[5~x", {*characterStroke('x')}, ""},  // F5, Page Up: no key here
        {"\xE3\x81\x82\x7F\x01", {}, ""},                   // non-ASCII, DEL, control bytes
        {"\x1b[1;2", {}, "\x1b[1;2"},
        {"\x1b", {}, "\x1b"},
        {"x\x1b[", {*characterStroke('x')}, "\x1b["},
        {"\x1bx", {escStroke, *characterStroke('x')}, ""},  // Alt+x
        // A terminal's late answer (a string up to ST) is no key, not even ESC.
        {"\x1b_Gi=31;OK\x1b\\x", {*characterStroke('x')}, ""},
        {"\x1bP1$r0m\x1b\\\x1b]11;rgb:0/0/0\x07y", {*characterStroke('y')}, ""},
        {"\x1b_Gi=31;O", {}, "\x1b_Gi=31;O"},
    };
    for (const Case& c : cases) {
        std::string input = c.bytes;
        EXPECT_EQ(host::takeTerminalKeys(input, false), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(input, c.left) << testing::PrintToString(c.bytes);
    }
    // When nothing more comes: a lone ESC is the escape key, a broken sequence is dropped.
    std::string lone = "\x1b";
    EXPECT_EQ(host::takeTerminalKeys(lone, true), std::vector<KeyStroke>{escStroke});
    EXPECT_EQ(lone, "");
    std::string broken = "\x1b[1;2";
    EXPECT_EQ(host::takeTerminalKeys(broken, true), std::vector<KeyStroke>{});
    EXPECT_EQ(broken, "");
    std::string runaway = "\x1b[" + std::string(40, '1');
    host::takeTerminalKeys(runaway, false);
    EXPECT_EQ(runaway, "");
}

TEST(TerminalCells, ThePictureKeepsItsShapeAndIsCentred) {
    struct Case {
        int width, height, columns, rows;
        host::TerminalFit fit;
    };
    const Case cases[] = {
        {640, 400, 80, 24, {76, 48, 2, 0}},   // the rows limit: 48 half-block lines
        {640, 400, 80, 50, {80, 50, 0, 12}},  // the columns limit, centred down
        {1024, 768, 200, 60, {160, 120, 20, 0}},
        {640, 480, 1, 1, {1, 1, 0, 0}},
        {8, 8, 80, 24, {8, 8, 36, 10}},  // never more half-block pixels than the frame has pixels
        {640, 400, 65535, 65535, {640, 400, 32447, 32667}},
        {0, 400, 80, 24, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        host::TerminalFit f = host::fitToTerminal(c.width, c.height, c.columns, c.rows);
        EXPECT_EQ(f.pixelsWide, c.fit.pixelsWide)
            << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows;
        EXPECT_EQ(f.pixelsHigh, c.fit.pixelsHigh)
            << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows;
        EXPECT_EQ(f.column, c.fit.column) << c.width << "x" << c.height;
        EXPECT_EQ(f.row, c.fit.row) << c.width << "x" << c.height;
    }
}

}  // namespace
