// The viewer after a picture, through key scripts: where each key leaves the
// screen and what it shows there, with and without the EMS line store, and
// every way out of the store giving its pages back.
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "program/viewer/viewer.h"
#include "tests/support/viewer_run.h"
#include "viewer_harness.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"

using viewertest::framePixelsOff;
using viewertest::MachineSetup;
using viewertest::Reference;
using viewertest::ViewerMachine;

namespace {

std::vector<uint8_t> jpegOf(int width, int height, unsigned seed = 1) {
    fixtures::EncodeOptions options;
    options.quality = 80;
    return fixtures::encodeJpeg(fixtures::makePicture(width, height, 3, seed), options);
}

std::string sj(const char* utf8) { return testrun::toShiftJis(utf8); }

// y and x of a display start on a grid of `pitch` pixels.
struct Place {
    int x, y;
    bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << "(x " << p.x << ", y " << p.y << ")";
}
Place placeOf(uint32_t start, int pitch) {
    uint32_t pixels = start * 2;
    return {static_cast<int>(pixels % pitch), static_cast<int>(pixels / pitch)};
}

class ViewerScroll : public ::testing::Test {
   protected:
    testrun::ScratchDirectory dir{"viewer"};

    // The display start at every key read.
    static void expectPlaces(const ViewerMachine& v, int pitch, const std::vector<Place>& places) {
        std::vector<Place> seen;
        for (const auto& read : v.reads) seen.push_back(placeOf(read.displayStart, pitch));
        EXPECT_EQ(seen, places);
    }
    // The same, and that each screen shows the output lines of its place.
    static void expectScreens(const ViewerMachine& v, const Reference& ref,
                              const std::vector<Place>& places) {
        expectPlaces(v, ref.pitch, places);
        ASSERT_EQ(v.reads.size(), places.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "key read " << i << " at " << places[i]);
            ASSERT_EQ(v.reads[i].frame.picture, machine::MonitorPicture::Accelerator);
            EXPECT_EQ(framePixelsOff(v.reads[i].frame, ref, places[i].x & ~1, places[i].y), 0);
        }
    }
};

// 640x1600 on 640x400 with 1 MB (819 lines): the lines above video memory come
// back from EMS and go there again on the way down.
TEST_F(ViewerScroll, ThroughTheEmsStoreUpAndDown) {
    dir.write("tall.jpg", jpegOf(640, 1600));
    Reference ref = viewertest::referenceDraw(dir.path(), {"tall.jpg"}, 640, 1600);
    ViewerMachine v(viewertest::typing("up*500,up*1000,down*300,down*2000,return"), dir.path());
    EXPECT_EQ(v.run({"tall.jpg"}), 0);
    // 1200 is the last screenful; 781 the first line video memory holds.
    expectScreens(v, ref, {{0, 1200}, {0, 700}, {0, 0}, {0, 300}, {0, 1200}});
    EXPECT_EQ(v.handlesLeftAtEnd, 0);
    EXPECT_EQ(v.bells(), 1u);
    EXPECT_EQ(lastKey, 0x0D);
}

// With 10 pages the store keeps the last 128 lines it was given: up stops at 653.
TEST_F(ViewerScroll, TooFewPagesLimitTheWayUp) {
    dir.write("tall.jpg", jpegOf(640, 1600));
    Reference ref = viewertest::referenceDraw(dir.path(), {"tall.jpg"}, 640, 1600);
    MachineSetup setup = viewertest::typing("up*2000,8,down*100,return");
    setup.emsPages = 10;
    ViewerMachine v(setup, dir.path());
    EXPECT_EQ(v.run({"tall.jpg"}), 0);
    EXPECT_NE(v.console().find(sj("ＥＭＳが不足しています。947ラインしかズリズリできません。\n")),
              std::string::npos)
        << testrun::readable(v.console());
    expectScreens(v, ref, {{0, 1200}, {0, 653}, {0, 653}, {0, 753}});
    EXPECT_EQ(v.handlesLeftAtEnd, 0);
}

// A picture narrower than the screen: lines coming back from EMS have black margins.
TEST_F(ViewerScroll, NarrowLinesComeBackWithBlackMargins) {
    dir.write("narrow.jpg", jpegOf(600, 1000));
    Reference ref = viewertest::referenceDraw(dir.path(), {"narrow.jpg"}, 640, 1000);
    ViewerMachine v(viewertest::typing("up*600,down*50,return"), dir.path());
    EXPECT_EQ(v.run({"narrow.jpg"}), 0);
    expectScreens(v, ref, {{0, 600}, {0, 0}, {0, 50}});
}

// Without EMS: 640x1200 on 640x480 keeps 819 lines. The writers leave the start
// at the last line drawn (720); the viewer's y starts at 339, up stops at 0,
// down at 339; SHIFT makes a held key move one line.
TEST_F(ViewerScroll, KeyWaitWithinVideoMemory) {
    dir.write("p.jpg", jpegOf(640, 1200));
    MachineSetup setup = viewertest::typing("up*400,down*200,down*400,shift+up*50,8,2,return");
    setup.ems = false;
    ViewerMachine v(setup, dir.path());
    EXPECT_EQ(v.run({"-d1", "p.jpg"}), 0);
    expectPlaces(v, 640, {{0, 720}, {0, 0}, {0, 200}, {0, 339}, {0, 338}, {0, 0}, {0, 339}});
}

// Two 640x600 pictures of one file on 640x480: H 1200, lowest y 381, start 720.
TEST_F(ViewerScroll, MultiImageFileStopsAtTheLinesKept) {
    std::vector<uint8_t> both = jpegOf(640, 600, 1), second = jpegOf(640, 600, 2);
    both.insert(both.end(), second.begin(), second.end());
    dir.write("two.jpg", both);
    Reference ref = viewertest::referenceDraw(dir.path(), {"-y", "-m0", "-d1", "two.jpg"}, 640, 1200);
    ViewerMachine v(viewertest::typing("up*1000,down*1000,8,return"), dir.path());
    EXPECT_EQ(v.run({"-y", "-m0", "-d1", "two.jpg"}), 0);
    // Lines below 1200 - 819 were overwritten by the second picture: up stops there.
    expectScreens(v, ref, {{0, 720}, {0, 381}, {0, 720}, {0, 381}});
    EXPECT_EQ(v.handlesLeftAtEnd, 0);
}

// A picture wider than the screen pans left and right; the start moves in pixel pairs.
TEST_F(ViewerScroll, PansAcrossAWidePicture) {
    dir.write("wide.jpg", jpegOf(1000, 400));
    // The block mode rounds the pitch up to whole MCUs of 16 pixels.
    Reference ref = viewertest::referenceDraw(dir.path(), {"wide.jpg"}, 1008, 400);
    ViewerMachine v(viewertest::typing("right*500,left*101,6,4,return"), dir.path());
    EXPECT_EQ(v.run({"wide.jpg"}), 0);
    expectScreens(v, ref, {{0, 0}, {360, 0}, {258, 0}, {360, 0}, {0, 0}});
}

// A picture no larger than the screen: nothing moves, number keys return at once.
TEST_F(ViewerScroll, SmallPictureDoesNotMove) {
    dir.write("small.jpg", jpegOf(320, 200));
    Reference ref = viewertest::referenceDraw(dir.path(), {"small.jpg"}, 640, 400);
    ViewerMachine v(viewertest::typing("up*5,down*5,left*5,right*5,8,2,4,6,return"), dir.path());
    EXPECT_EQ(v.run({"small.jpg"}), 0);
    expectScreens(v, ref, std::vector<Place>(9, Place{0, 0}));
    EXPECT_EQ(v.bells(), 1u);
}

// A number key scrolls until a key comes; that key is discarded, not acted on.
TEST_F(ViewerScroll, AutoScrollStopsAtAKeyAndDropsIt) {
    dir.write("tall.jpg", jpegOf(640, 1600));
    Reference ref = viewertest::referenceDraw(dir.path(), {"tall.jpg"}, 640, 1600);
    ViewerMachine v(viewertest::typing("8,wait*40,space,2,wait*10,esc,return"), dir.path());
    EXPECT_EQ(v.run({"tall.jpg"}), 0);
    // One status poll per step: the space comes with the 40th and stops the 41st;
    // the reads that drop the space and ESC are key reads too.
    expectScreens(v, ref, {{0, 1200}, {0, 1160}, {0, 1160}, {0, 1170}, {0, 1170}});
    EXPECT_EQ(lastKey, 0x0D);  // neither the space nor ESC ended the viewer
    EXPECT_EQ(v.bells(), 1u);
}

// TAB shows the PC-98 screen; a key typed ahead is dropped, the next one returns.
TEST_F(ViewerScroll, TabPauseDropsOneKeyTypedAhead) {
    dir.write("p.jpg", jpegOf(640, 400));
    ViewerMachine v(viewertest::typing("tab,wait*0,a,b,c,return"), dir.path());
    EXPECT_EQ(v.run({"p.jpg"}), 0);
    // tab; a dropped and b read in the pause; c; return
    ASSERT_EQ(v.reads.size(), 5u);
    std::vector<machine::MonitorPicture> shown;
    for (const auto& read : v.reads) shown.push_back(read.frame.picture);
    using enum machine::MonitorPicture;
    EXPECT_EQ(shown, (std::vector{Accelerator, Pc98, Pc98, Accelerator, Accelerator}));
    // The start bell and one for c: a was dropped and b ended the pause.
    EXPECT_EQ(v.bells(), 2u);
}

// Keys outside the table ring the bell; the ending keys end it and are kept.
TEST_F(ViewerScroll, OtherKeysRingTheBell) {
    dir.write("p.jpg", jpegOf(640, 400));
    struct Case {
        const char* keys;
        std::size_t bells;
        int16_t lastKey;
    };
    for (const Case& c : {Case{"a,shift+x,1,return", 4, 0x0D}, Case{"z,esc", 2, 0x1B}, Case{"space", 1, 0x20},
                          Case{"ctrl+c,return", 2, 0x0D}}) {
        SCOPED_TRACE(c.keys);
        ViewerMachine v(viewertest::typing(c.keys), dir.path());
        EXPECT_EQ(v.run({"p.jpg"}), 0);
        EXPECT_EQ(v.bells(), c.bells);
        EXPECT_EQ(lastKey, c.lastKey);
    }
}

// ESC ends a wildcard run after the file it was typed at; return goes on.
TEST_F(ViewerScroll, EscEndsAWildcardRun) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) dir.write(name, jpegOf(64, 64));
    auto filesShown = [](const std::string& console) {
        std::size_t n = 0;
        const std::string mark = testrun::toShiftJis("ファイル名 = ");
        for (std::size_t p = console.find(mark); p != std::string::npos; p = console.find(mark, p + 1)) ++n;
        return n;
    };
    ViewerMachine esc(viewertest::typing("return,esc,return"), dir.path());
    EXPECT_EQ(esc.run({"*.jpg"}), 0);
    EXPECT_EQ(filesShown(esc.console()), 2u);
    ViewerMachine all(viewertest::typing("return,return,return"), dir.path());
    EXPECT_EQ(all.run({"*.jpg"}), 0);
    EXPECT_EQ(filesShown(all.console()), 3u);
}

}  // namespace

#endif  // MOSAIKA_HAVE_LIBJPEG
