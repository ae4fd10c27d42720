// Where the viewer starts and how far it may go, and where the EMS ring puts a line.
#include <gtest/gtest.h>

#include "program/display/display.h"
#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/output/output.h"
#include "program/viewer/viewer.h"

namespace {

// Keeps the globals these tests set from leaking into other tests.
class ViewerGlobals : public ::testing::Test {
   protected:
    // googletest calls this before each test body and TearDown after it, even when an expectation
    // failed, so a test may overwrite these globals and simply return.
    void SetUp() override {
        savedGeometry = displayGeometry;
        savedStore = emsLineStore;
        savedSettings = viewerSettings;
        savedHeight = frameHeader.height;
        savedTop = pictureTop;
        savedCounter = scaledOutputState.outputLineCounter;
    }
    void TearDown() override {
        displayGeometry = savedGeometry;
        emsLineStore = savedStore;
        viewerSettings = savedSettings;
        frameHeader.height = savedHeight;
        pictureTop = savedTop;
        scaledOutputState.outputLineCounter = savedCounter;
    }
    DisplayGeometry savedGeometry;
    EmsLineStore savedStore;
    ViewerSettings savedSettings;
    // Of frameHeader and scaledOutputState just this one field each is saved; a test that writes
    // another field has to save that one too.
    int16_t savedHeight, savedTop, savedCounter;
};

using EmsSlotPlacement = ViewerGlobals;

// A line takes two bytes a pixel and a page 16384 bytes: slot 13 at width 640 starts at byte 13 *
// 1280 = 16640, which is page 1, offset 256. Positions wrap at pagesAllocated * 16384, so with 10
// pages slot 781 lands there too, as 999680 - 6 * 163840 = 16640. A line ending within 10 bytes of
// the page end already counts as two pages, as 14192 + 2184 = 16376 does.
TEST_F(EmsSlotPlacement, FollowsTheRingAndTheSecondPageRule) {
    struct Case {
        int16_t outputWidth, pagesAllocated, slot;
        // secondPage is compared just in the rows with twoPages set; there it wraps to 0 after the
        // ring's last page.
        uint16_t firstPage, secondPage, offset;
        bool twoPages;
    };
    const Case cases[] = {
        {640, 62, 0, 0, 1, 0, false},
        {640, 62, 11, 0, 1, 14080, false},  // ends at 15360
        {640, 62, 12, 0, 1, 15360, true},   // crosses into the next page
        {640, 62, 13, 1, 2, 256, false},
        {1092, 62, 14, 1, 2, 14192, true},  // ends at 16376, within 10 bytes of the page end
        {1092, 62, 13, 1, 2, 12008, false},
        {640, 10, 127, 9, 0, 15104, true},  // ends at the ring's end
        {1092, 3, 22, 2, 0, 15280, true},   // the last page's tail lands at the ring's start
        {640, 10, 128, 0, 1, 0, false},     // slot 128 reuses slot 0's bytes
        {640, 10, 781, 1, 2, 256, false},   // byte 999680 of a 163840-byte ring
        {2044, 3, 512, 1, 2, 12288, true},
    };
    for (const Case& c : cases) {
        displayGeometry.outputWidth = c.outputWidth;
        emsLineStore.pagesAllocated = c.pagesAllocated;
        EmsSlotPlace place = placeEmsSlot(c.slot);
        SCOPED_TRACE(testing::Message()
                     << "width " << c.outputWidth << " pages " << c.pagesAllocated << " slot " << c.slot);
        EXPECT_EQ(place.firstPage, c.firstPage);
        EXPECT_EQ(place.offset, c.offset);
        EXPECT_EQ(place.twoPages != 0, c.twoPages);
        if (c.twoPages) {
            EXPECT_EQ(place.secondPage, c.secondPage);
        }
    }
}

using ViewerStart = ViewerGlobals;

// The view is expected to start at its far end, y = highestY = H - screenHeight, or 0 when the
// picture fits. The lines kept set the other end: two 600-line pictures give H = 1200, and 819
// lines in VRAM make lowestY 1200 - 819 = 381. With EMS, linesViewable takes that place: 1600 -
// 947 = 653, while top is still 1600 - 819 = 781.
TEST_F(ViewerStart, LimitsFromTheDisplayedLines) {
    struct Case {
        const char* what;
        int16_t screenWidth, screenHeight, outputWidth, outputHeight, linesInVram;
        // In the multiImage rows H follows from pictureTop + height and the mode: 1201 lines halve
        // to 600, and 1200 lines give 150 at an eighth. The mode 6 row takes the scaler's line
        // count, 700, instead.
        int16_t multiImage, outputMode, height, pictureTop, lineCounter;
        int16_t withEms, linesViewable;
        int16_t H, y, top, lowestY, highestY, highestX;
    };
    const Case cases[] = {
        {"fits the screen", 640, 400, 640, 400, 819, 0, 0, 400, 0, 0, 0, 0, 400, 0, 0, 0, 0, 0},
        {"1200 lines on 480, no EMS", 640, 480, 640, 819, 819, 0, 0, 1200, 0, 0, 0, 0, 819, 339, 0, 0, 339,
         0},
        {"two 600-line pictures", 640, 480, 640, 600, 819, -1, 0, 600, 600, 0, 0, 0, 1200, 720, 381, 381, 720,
         0},
        {"two halves of 601 and 600", 640, 480, 320, 300, 819, -1, 2, 600, 601, 0, 0, 0, 600, 120, 0, 0, 120,
         0},
        {"eighth of two 600-line pictures", 640, 480, 80, 75, 819, -1, 8, 600, 600, 0, 0, 0, 150, 0, 0, 0, 0,
         0},
        {"fitted, lines the scaler made", 640, 480, 640, 480, 819, -1, 6, 600, 600, 700, 0, 0, 700, 220, 0, 0,
         220, 0},
        {"1600 lines with EMS", 640, 400, 640, 1600, 819, 0, 0, 1600, 0, 0, -1, 1600, 1600, 1200, 781, 0,
         1200, 0},
        {"1600 lines, EMS for 947", 640, 400, 640, 1600, 819, 0, 0, 1600, 0, 0, -1, 947, 1600, 1200, 781, 653,
         1200, 0},
        {"wider than the screen", 640, 400, 1000, 400, 819, 0, 0, 400, 0, 0, 0, 0, 400, 0, 0, 0, 0, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        displayGeometry.screenWidth = c.screenWidth;
        displayGeometry.screenHeight = c.screenHeight;
        displayGeometry.outputWidth = c.outputWidth;
        displayGeometry.outputHeight = c.outputHeight;
        displayGeometry.linesInVram = c.linesInVram;
        viewerSettings.multiImage = c.multiImage;
        viewerSettings.outputMode = c.outputMode;
        frameHeader.height = c.height;
        pictureTop = c.pictureTop;
        scaledOutputState.outputLineCounter = c.lineCounter;
        emsLineStore.linesViewable = c.linesViewable;
        ViewerState v = startViewerState(c.withEms);
        EXPECT_EQ(v.H, c.H);
        EXPECT_EQ(v.x, 0);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.lowestY, c.lowestY);
        EXPECT_EQ(v.highestY, c.highestY);
        EXPECT_EQ(v.highestX, c.highestX);
        // top is compared in the EMS rows alone; the other rows' values are not checked.
        if (c.withEms) {
            EXPECT_EQ(v.top, c.top);
        }
    }
}

}  // namespace
