// The EMS line store on the emulated manager: what opening it says and leaves
// in every case, what storing a picture costs, the mapping failures, and the
// release that every way out may call.
#include <string>
#include <vector>

#include "program/display/display.h"
#include "program/viewer/viewer.h"
#include "tests/support/viewer_run.h"
#include "viewer_harness.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

using viewertest::MachineSetup;
using viewertest::ViewerMachine;

namespace {

std::string sj(const char* utf8) { return testrun::toShiftJis(utf8); }

// The release on its own: once per store opened, never without one.
TEST(EmsRelease, GivesThePagesBackOnceWhateverCallsIt) {
    testrun::ScratchDirectory dir{"ems"};
    ViewerMachine v(MachineSetup{}, dir.path());
    machine::setCurrent(v.m.get());
    initialiseState();
    displayGeometry.outputWidth = 640;
    displayGeometry.outputHeight = 1600;
    displayGeometry.linesInVram = 819;

    releaseEmsOnExit();  // nothing open yet
    EXPECT_EQ(v.m->ems.calls(0x45), 0u);

    ASSERT_EQ(openEmsStore(), 0);
    EXPECT_EQ(v.m->ems.pagesOf(static_cast<uint16_t>(emsLineStore.handle)), 62);
    releaseEms();  // after the viewer
    EXPECT_EQ(v.m->ems.handlesAllocated(), 0);
    const int16_t handle = emsLineStore.handle;
    EXPECT_GT(handle, 0);  // kept after the release
    releaseEmsOnExit();    // a later way out: the handle is no longer ours
    releaseEms();
    EXPECT_EQ(v.m->ems.calls(0x45), 1u);

    emsLineStore.handle = 0;  // the next file
    ASSERT_EQ(openEmsStore(), 0);
    releaseEmsOnExit();  // a fatal error during the next picture
    EXPECT_EQ(v.m->ems.handlesAllocated(), 0);
    EXPECT_EQ(v.m->ems.calls(0x45), 2u);
}

#if MOSAIKA_HAVE_LIBJPEG

class EmsStore : public ::testing::Test {
   protected:
    void SetUp() override {
        fixtures::EncodeOptions options;
        options.quality = 80;
        dir.write("tall.jpg", fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), options));
    }
    testrun::ScratchDirectory dir{"ems"};
};

// 640x1600 on 640x400 with 1 MB (819 lines). Whatever keeps the store from
// opening, the picture is kept as far as video memory holds it and the key
// wait runs: a step up and the way down end at 819 - 400 = 419, where the
// scrolling viewer's end at 1200.
TEST_F(EmsStore, OpeningInEveryCase) {
    struct Case {
        const char* what;
        bool installed;
        uint8_t version;
        uint16_t pages;
        int failingFunction;  // its first call fails; 0 for none
        const char* message;  // nullptr: nothing printed
        bool opens;
    };
    const Case cases[] = {
        {"no manager", false, 0x40, 2048, 0, nullptr, false},
        {"version 3.2", true, 0x32, 2048, 0, nullptr, false},
        {"status fails", true, 0x40, 2048, 0x40, nullptr, false},
        {"version call fails", true, 0x40, 2048, 0x46, nullptr, false},
        {"page frame fails", true, 0x40, 2048, 0x41,
         "ＥＭＳファンクショクコールでエラーが発生しました(1)。\n", false},
        {"page count fails", true, 0x40, 2048, 0x42,
         "ＥＭＳファンクショクコールでエラーが発生しました(2)。\n", false},
        {"allocation fails", true, 0x40, 2048, 0x43,
         "ＥＭＳファンクショクコールでエラーが発生しました(3)。\n", false},
        {"no free page", true, 0x40, 0, 0, "ＥＭＳが総て使用されています。ズリズリは出来ません。\n", false},
        {"version 4.0, enough pages", true, 0x40, 62, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineSetup setup = viewertest::typing("up,down*1000,return");
        setup.ems = c.installed;
        setup.emsVersion = c.version;
        setup.emsPages = c.pages;
        if (c.failingFunction) setup.emsFailures.push_back({static_cast<uint8_t>(c.failingFunction), 1});
        ViewerMachine v(setup, dir.path());
        EXPECT_EQ(v.run({"tall.jpg"}), 0);
        const std::string console = v.console();
        EXPECT_EQ(console.find(sj("ＥＭＳ")) != std::string::npos, c.message != nullptr)
            << testrun::readable(console);
        if (c.message) {
            EXPECT_NE(console.find(sj(c.message)), std::string::npos) << testrun::readable(console);
        }
        EXPECT_EQ(v.m->ems.calls(0x43), c.opens || c.failingFunction == 0x43 ? 1u : 0u);
        EXPECT_EQ(displayGeometry.outputHeight, c.opens ? 1600 : 819);
        ASSERT_EQ(v.reads.size(), 3u);
        const uint32_t lineUnits = 320;  // a 640-pixel line in start-address units
        EXPECT_EQ(v.reads[2].displayStart, (c.opens ? 1200u : 419u) * lineUnits);
        EXPECT_EQ(v.handlesLeftAtEnd, 0);
    }
}

// Storing 781 lines maps one page per line, two for the 61 lines that end
// within 10 bytes of a page end or beyond it. A failing map while the picture
// is drawn or while it is scrolled ends the run with exit code 5, the pages
// given back and the screen and keys restored.
TEST_F(EmsStore, MappingFailuresEndTheRunWithCodeFive) {
    ViewerMachine counted(viewertest::typing("return"), dir.path());
    EXPECT_EQ(counted.run({"tall.jpg"}), 0);
    ASSERT_EQ(counted.reads.size(), 1u);
    const uint32_t storing = counted.reads[0].emsMapCalls;
    EXPECT_EQ(storing, 781u + 61u);

    struct Case {
        const char* what;
        uint32_t failingCall;
        std::size_t keyReads;
    };
    for (const Case& c : {Case{"while drawing", 100, 0}, Case{"at the first swap", storing + 1, 1}}) {
        SCOPED_TRACE(c.what);
        MachineSetup setup = viewertest::typing("up*500,return");
        setup.emsFailures.push_back({0x44, c.failingCall});
        ViewerMachine v(setup, dir.path());
        EXPECT_EQ(v.run({"tall.jpg"}), 5);
        const std::string message = sj("ＥＭＳの割り当てに失敗しました。\n");
        const std::string console = v.console();
        ASSERT_GE(console.size(), message.size());
        EXPECT_EQ(console.substr(console.size() - message.size()), message) << testrun::readable(console);
        EXPECT_EQ(v.reads.size(), c.keyReads);
        EXPECT_EQ(v.handlesLeftAtEnd, 0);
        EXPECT_EQ(v.hostMessages, "");
        EXPECT_TRUE(v.editingKeysRestored);
        EXPECT_EQ(v.pictureAtEnd, machine::MonitorPicture::Pc98);
    }
}

// Scrolling costs one display-start change a step and at most one line exchange.
TEST_F(EmsStore, AStepExchangesAtMostOneLine) {
    ViewerMachine v(viewertest::typing("up*300,up*500,down*500,return"), dir.path());
    EXPECT_EQ(v.run({"tall.jpg"}), 0);
    ASSERT_EQ(v.reads.size(), 4u);
    // 1200 -> 900: all within video memory (it holds 781 on).
    EXPECT_EQ(v.reads[1].emsMapCalls, v.reads[0].emsMapCalls);
    // 900 -> 400: lines 780 down to 400 come back, 381 exchanges of one or two maps.
    const uint32_t up = v.reads[2].emsMapCalls - v.reads[1].emsMapCalls;
    EXPECT_GE(up, 381u);
    EXPECT_LE(up, 2u * 381u);
    // 400 -> 900: from y 820 on the screen's bottom passes what video memory holds: 81 go back.
    const uint32_t down = v.reads[3].emsMapCalls - v.reads[2].emsMapCalls;
    EXPECT_GE(down, 81u);
    EXPECT_LE(down, 2u * 81u);
}

#endif  // MOSAIKA_HAVE_LIBJPEG

}  // namespace

#if MOSAIKA_HAVE_LIBJPEG
namespace {

// Once the store is open, every way out gives its pages back: a break while
// the picture is drawn, a break in the scrolling viewer, and data that ends
// in the middle of the scan. DOS would lose pages left allocated until the
// machine restarts.
TEST_F(EmsStore, EveryWayOutGivesThePagesBack) {
    std::vector<uint8_t> whole =
        fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{});
    std::vector<uint8_t> cut(whole.begin(),
                             whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 4));
    dir.write("cut.jpg", cut);
    struct Case {
        const char* what;
        const char* keys;
        const char* file;
        int exitCode;
    };
    for (const Case& c : {Case{"break while drawing", "wait*40,ctrl+c", "tall.jpg", 2},
                          Case{"break in the viewer", "8,wait*20,ctrl+c", "tall.jpg", 2},
                          Case{"data cut in the scan", "return", "cut.jpg", 3}}) {
        SCOPED_TRACE(c.what);
        ViewerMachine v(viewertest::typing(c.keys), dir.path());
        EXPECT_EQ(v.run({c.file}), c.exitCode);
        EXPECT_GE(v.m->ems.calls(0x43), 1u);
        EXPECT_EQ(v.handlesLeftAtEnd, 0);
        EXPECT_EQ(v.hostMessages, "");
        EXPECT_TRUE(v.editingKeysRestored);
        EXPECT_EQ(v.pictureAtEnd, machine::MonitorPicture::Pc98);
    }
}

// A break inside each call that allocates, maps or gives back pages, at the
// first, a middle and the last such call of each way through the run: the
// drawing, the scrolling viewer, the release after it, the release of a
// failing map and of data cut short. Every one ends with exit code 2 and no
// page left allocated, the screen and the keys restored.
TEST_F(EmsStore, ABreakInsideAnyEmsCallLeavesNoPageAllocated) {
    std::vector<uint8_t> whole =
        fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{});
    dir.write("cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                                 whole.size() * 3 / 4)));
    const char* scrolling = "up*500,return";
    // Where each way through the run puts its map calls.
    ViewerMachine counted(viewertest::typing(scrolling), dir.path());
    ASSERT_EQ(counted.run({"tall.jpg"}), 0);
    ASSERT_EQ(counted.reads.size(), 2u);
    const uint32_t drawing = counted.reads[0].emsMapCalls;
    const uint32_t all = counted.m->ems.calls(0x44);
    ASSERT_GT(all, drawing + 2);
    ViewerMachine cutCount(viewertest::typing("return"), dir.path());
    ASSERT_EQ(cutCount.run({"cut.jpg"}), 3);
    const uint32_t cutMaps = cutCount.m->ems.calls(0x44);
    ASSERT_GT(cutMaps, 2u);

    struct Case {
        const char* what;
        const char* file;
        uint8_t function;
        uint32_t call;
        std::vector<machine::EmsConfig::Failure> failures;
    };
    const std::vector<Case> cases = {
        {"the allocation", "tall.jpg", 0x43, 1, {}},
        {"the first map while drawing", "tall.jpg", 0x44, 1, {}},
        {"a map in the middle of the drawing", "tall.jpg", 0x44, drawing / 2, {}},
        {"the last map of the drawing", "tall.jpg", 0x44, drawing, {}},
        {"the first map of the viewer", "tall.jpg", 0x44, drawing + 1, {}},
        {"the last map of the viewer", "tall.jpg", 0x44, all, {}},
        {"the release after the viewer", "tall.jpg", 0x45, 1, {}},
        {"the release after a map failed while drawing", "tall.jpg", 0x45, 1, {{0x44, drawing / 2}}},
        {"the release after a map failed in the viewer", "tall.jpg", 0x45, 1, {{0x44, drawing + 3}}},
        {"the last map of data cut short", "cut.jpg", 0x44, cutMaps, {}},
        {"the release after data cut short", "cut.jpg", 0x45, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineSetup setup = viewertest::typing(scrolling);
        setup.emsFailures = c.failures;
        setup.emsBreaks = {{c.function, c.call}};
        ViewerMachine v(setup, dir.path());
        EXPECT_EQ(v.run({c.file}), 2);
        EXPECT_GE(v.m->ems.calls(0x43) + (c.function == 0x43 ? 1u : 0u), 1u);
        EXPECT_EQ(v.handlesLeftAtEnd, 0);
        EXPECT_EQ(v.hostMessages, "");
        EXPECT_TRUE(v.editingKeysRestored);
        EXPECT_EQ(v.pictureAtEnd, machine::MonitorPicture::Pc98);
    }
}

}  // namespace
#endif  // MOSAIKA_HAVE_LIBJPEG
