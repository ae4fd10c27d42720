// The fitted modes' area-averaging scaler.
#include <string>

#include "display_harness.h"
#include "program/jpeg/input_buffer.h"
#include "program/output/output.h"

using namespace displaytest;

namespace {

// The settings and the picture's size must be in place before setUpDisplay(), which derives the
// scale, output width and margins that the tests read from displayGeometry. Scales count in
// 128ths, so 64 is one half.
void setUpFitted(int16_t mode, int16_t width, int16_t height, int16_t monitorType = 0) {
    viewerSettings.outputMode = mode;
    viewerSettings.monitorType = monitorType;
    picture(width, height, 1, 1);
    setUpDisplay();
}

// Feeds the picture's source rows band by band; row(y) gives source line y.
template <typename RowFill>
void feed(int16_t height, int rounded, RowFill rowFill) {
    // One band serves the whole picture, so when the height is no multiple of 8 the last band
    // still holds older rows below the new ones. With 401 rows, only row 0 of the last band is
    // fresh, and the scaler has to stop there.
    Band band(8, rounded);
    for (int16_t top = 0; top < height; top = static_cast<int16_t>(top + 8)) {
        for (int i = 0; i < 8 && top + i < height; ++i) rowFill(band, i, top + i);
        writeBandScaled(top);
    }
}

}  // namespace

TEST(FittedScaling, HalfScaleAveragesTwoByTwo) {
    Rig rig(board(0));
    setUpFitted(6, 1280, 800);
    ASSERT_EQ(displayGeometry.scaleX, 64);
    ASSERT_EQ(displayGeometry.outputWidth, 640);
    rig.fillVram(0x00);
    // The value changes with column, row and channel, so a swapped pixel, line or channel shows up
    // as a wrong average.
    auto value = [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 29 + y * 53 + c * 71 + x * y) & 0xFF);
    };
    feed(800, 1280, [&](Band& band, int i, int y) {
        for (int x = 0; x < 1280; ++x) band.set(i, x, value(x, y, 0), value(x, y, 1), value(x, y, 2));
    });
    EXPECT_EQ(scaledOutputState.outputLineCounter, 400);
    // 800 rows of weight 64 add up to 51200, exactly 400 lines of 128, so no weight is left over.
    EXPECT_EQ(scaledOutputState.verticalAccumulator, 0);
    for (int line : {0, 1, 199, 398, 399}) {
        for (int x = 0; x < 640; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                const int a = value(2 * x, 2 * line, c), b = value(2 * x + 1, 2 * line, c);
                const int d = value(2 * x, 2 * line + 1, c), e = value(2 * x + 1, 2 * line + 1, c);
                // Each row is averaged and truncated before the two rows are combined, so one
                // division by 4 would not match. For a=1, b=0, d=1, e=2 this gives (0 + 1) / 2 =
                // 0, while 4 / 4 is 1.
                rgb[c] = ((a + b) / 2 + (d + e) / 2) / 2;
            }
            ASSERT_EQ(rig.pixel(x, line), ditherWord(rgb[0], rgb[1], rgb[2], line, x))
                << "line " << line << " x " << x;
        }
    }
    // 800 source lines at scale 64 leave nothing to flush.
    rig.startTrace();
    flushScaledOutput();
    EXPECT_EQ(rig.trace(), "");
}

TEST(FittedScaling, ThreeQuartersWeighsNeighbours) {
    Rig rig(board(0));
    setUpFitted(5, 853, 8);
    ASSERT_EQ(displayGeometry.scaleX, 96);
    ASSERT_EQ(displayGeometry.outputWidth, 640);
    rig.fillVram(0x00);
    auto value = [](int x) { return static_cast<uint8_t>((x * 67 + 11) & 0xFF); };
    // Identical rows, so the vertical pass keeps each value.
    feed(8, 856, [&](Band& band, int i, int) {
        for (int x = 0; x < 853; ++x) band.set(i, x, value(x), 255 - value(x), value(x) / 2);
    });
    // 8 rows of weight 96 make 768, which is 6 lines of 128.
    EXPECT_EQ(scaledOutputState.outputLineCounter, 6);
    // Four source pixels of weight 96 fill exactly three outputs of 128, so the weights repeat
    // with every group. 200 groups cover outputs 0 to 599, short of the partial last one.
    for (int group = 0; group < 200; ++group) {
        const int p0 = value(4 * group), p1 = value(4 * group + 1), p2 = value(4 * group + 2),
                  p3 = value(4 * group + 3);
        // The first output takes all 96 of p0 and 32 of p1. The remaining 64 of p1 go to the
        // second output with 64 of p2, whose last 32 join p3.
        const int expected[3] = {(96 * p0 + 32 * p1) / 128, (64 * p1 + 64 * p2) / 128,
                                 (32 * p2 + 96 * p3) / 128};
        for (int j = 0; j < 3; ++j) {
            const int x = 3 * group + j;
            const uint16_t pixel = rig.pixel(x, 2);
            // The shift keeps only the five red bits, so green and blue can be passed as 0.
            ASSERT_EQ(pixel >> 11, ditherWord(expected[j], 0, 0, 2, x) >> 11) << "pixel " << x;
        }
    }
}

TEST(FittedScaling, ThePartialLastPixelIsDarkerByItsMissingWeight) {
    Rig rig(board(0));
    setUpFitted(5, 1000, 8);
    ASSERT_EQ(displayGeometry.scaleX, 81);
    // 1000 x 81 / 128 is 632.8, rounded up to 633 so that the partial pixel gets a column.
    ASSERT_EQ(displayGeometry.outputWidth, 633);
    ASSERT_EQ(displayGeometry.leftMargin, 3);
    rig.fillVram(0x00);
    feed(8, 1000, [&](Band& band, int i, int) {
        for (int x = 0; x < 1000; ++x) band.set(i, x, 200, 200, 200);
    });
    // 632 whole pixels of 200, then weights totalling 104 of 128.
    EXPECT_EQ(rig.pixel(3 + 631, 1), ditherWord(200, 200, 200, 1, 631));
    // 200 x 104 / 128 is 162 after truncation.
    EXPECT_EQ(rig.pixel(3 + 632, 1), ditherWord(162, 162, 162, 1, 632));
    EXPECT_EQ(rig.pixel(3 + 633, 1), 0);
}

TEST(FittedScaling, AWiderLaterPictureStaysInsideScaledRow) {
    Rig rig(board(0));
    setUpFitted(5, 1000, 16);
    // The scaled row takes three bytes per output at the start of parameterArea, here 1899. Every
    // byte after it must keep the 0xEE fill.
    const int used = 3 * displayGeometry.outputWidth;
    std::memset(parameterArea, 0xEE, sizeof parameterArea);
    // The next picture of a multi-image file, five times as wide, at the first one's scale.
    picture(5000, 16, 1, 1);
    feed(16, 5000, [&](Band& band, int i, int) {
        for (int x = 0; x < 5000; ++x) band.set(i, x, 10, 20, 30);
    });
    for (std::size_t k = static_cast<std::size_t>(used); k < sizeof parameterArea; ++k)
        ASSERT_EQ(parameterArea[k], 0xEE) << "byte " << k << " of the parameter area";
    // Output 632 has its full colour here, because the wider picture goes on supplying pixels
    // where the first one ran out.
    EXPECT_EQ(rig.pixel(displayGeometry.leftMargin + 632, 0), ditherWord(10, 20, 30, 0, 632));
}

TEST(FittedScaling, ANarrowerLaterPictureLeavesItsRightSideBlack) {
    Rig rig(board(0));
    setUpFitted(5, 1000, 16);
    rig.fillVram(0x00);
    picture(500, 16, 1, 1);
    feed(16, 504, [&](Band& band, int i, int) {
        for (int x = 0; x < 500; ++x) band.set(i, x, 255, 255, 255);
    });
    const int margin = displayGeometry.leftMargin;
    // 500 x 81 / 128 is 316.4, so output 315 is the last one with its full weight.
    EXPECT_EQ(rig.pixel(margin + 315, 0), 0xFFFF);
    EXPECT_EQ(rig.pixel(margin + 400, 0), 0);
}

TEST(FittedScaling, MultiImagePicturesContinueTheLineCount) {
    Rig rig(board(0));
    viewerSettings.multiImage = -1;
    setUpFitted(6, 1280, 600);
    ASSERT_EQ(displayGeometry.scaleY, 64);
    rig.fillVram(0x00);
    feed(600, 1280, [&](Band& band, int i, int) {
        for (int x = 0; x < 1280; ++x) band.set(i, x, 255, 0, 0);
    });
    // 600 rows at scale 64 make exactly 300 lines, so the second picture starts on a fresh line
    // with nothing carried over.
    EXPECT_EQ(scaledOutputState.outputLineCounter, 300);
    EXPECT_EQ(rig.pixel(0, 300), 0);
    feed(600, 1280, [&](Band& band, int i, int) {
        for (int x = 0; x < 1280; ++x) band.set(i, x, 0, 0, 255);
    });
    EXPECT_EQ(scaledOutputState.outputLineCounter, 600);
    EXPECT_EQ(rig.pixel(0, 299), ditherWord(255, 0, 0, 299, 0));
    // A dither row of 300 shows that the second picture keeps counting lines instead of restarting
    // at 0.
    EXPECT_EQ(rig.pixel(0, 300), ditherWord(0, 0, 255, 300, 0));
    // The display followed: line 599 at the screen's bottom.
    EXPECT_EQ(rig.displayStart(), 200u * 320);
}

TEST(FittedScaling, TheFlushWritesTheLineInProgress) {
    Rig rig(board(0));
    setUpFitted(5, 1000, 401);
    ASSERT_EQ(displayGeometry.scaleY, 81);
    rig.fillVram(0x00);
    feed(401, 1000, [&](Band& band, int i, int) {
        for (int x = 0; x < 1000; ++x) band.set(i, x, 200, 200, 200);
    });
    // 401 x 81 = 253 lines of 128 and 97 more.
    EXPECT_EQ(scaledOutputState.outputLineCounter, 253);
    EXPECT_EQ(scaledOutputState.verticalAccumulator, 97);
    const int margin = displayGeometry.leftMargin;
    // Until the flush, the gathered 97 of 128 exist only in the scaler's sums and the line on
    // screen is still black.
    EXPECT_EQ(rig.pixel(margin, 253), 0);
    flushScaledOutput();
    EXPECT_EQ(scaledOutputState.outputLineCounter, 253);
    EXPECT_EQ(rig.pixel(margin, 253), ditherWord(151, 151, 151, 253, 0));  // 200 x 97 / 128
    EXPECT_EQ(rig.pixel(margin, 252), ditherWord(200, 200, 200, 252, 0));
}

TEST(FittedScaling, RecycledLinesAreStoredClearedAndFollowed) {
    // 1 MB at 640 pixels: 819 lines. A tall fitted picture runs past them.
    Rig rig(board(0, 0, 1));
    setUpFitted(5, 1000, 1400);
    ASSERT_EQ(displayGeometry.linesInVram, 819);
    ASSERT_EQ(displayGeometry.outputWidth, 633);
    // A nonzero fill lets the zeros checked below prove that the margins were cleared, not merely
    // left alone.
    rig.fillVram(0x77);
    feed(1400, 1000, [&](Band& band, int i, int) {
        for (int x = 0; x < 1000; ++x) band.set(i, x, 255, 255, 255);
    });
    const int last = scaledOutputState.outputLineCounter - 1;
    ASSERT_GT(last, 819);
    EXPECT_EQ(rig.displayStart(), static_cast<uint32_t>(last - 399) * 320);
    // A recycled line: cleared beside the run, the run written.
    EXPECT_EQ(rig.pixel(0, 820), 0);
    EXPECT_EQ(rig.pixel(639, 820), 0);
    EXPECT_EQ(rig.pixel(3, 820), 0xFFFF);
}
