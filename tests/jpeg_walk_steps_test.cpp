// The marker walk's steps as the driver takes them: the walk stops at a
// picture's SOS with the scan untouched, and the step after a picture finds the
// next one only with -y.
#include <string>

#include "program/base/settings.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "tests/decode_support.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

class WalkSteps : public decodetest::DecodeTest {};

TEST_F(WalkSteps, TheWalkStopsAtTheScanHeaderAndLeavesTheScanToTheDriver) {
    const std::string scanHeader = sosParams({{1, 0, 0}});
    struct Case {
        const char* what;
        std::string file;
        bool atScan;
        std::string console;  // UTF-8
    } cases[] = {
        {"a picture",
         JpegBuilder().soi().standardTables().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).data(), true,
         "画像サイズ = 8 X 8\n"},
        {"the tables after the frame",
         JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).standardTables().sos({{1, 0, 0}}).data(), true,
         "画像サイズ = 8 X 8\n"},
        {"no frame", JpegBuilder().soi().eoi().data(), false, "画像のないデータです。\n"},
        {"a frame without a scan", JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).eoi().data(), false,
         "画像サイズ = 8 X 8\nいきなりデータが終わってしまいました。SOSがありません。\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initialiseState();
        viewerSettings.infoLevel = 0;
        const std::string sentinel = "\x12\x34";
        feed(c.file + sentinel);
        const std::size_t heldBefore = machine_.farHeap.bytesInUse();
        bool atScan = false;
        auto outcome = run([&] {
            findFirstPicture();
            atScan = walkToScan();
        });
        ASSERT_FALSE(outcome.ended) << outcome.console;
        EXPECT_EQ(atScan, c.atScan);
        EXPECT_EQ(outcome.console, sj(c.console));
        // Nothing of the scan is read or set up: its header follows, whole, and no band is taken.
        EXPECT_EQ(machine_.farHeap.bytesInUse(), heldBefore);
        if (c.atScan) {
            ASSERT_GE(inputBuffer.bytesLeft, 2);
            EXPECT_EQ(readWord(), scanHeader.size() + 2);
        } else {
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(inputBuffer.readPointer), inputBuffer.bytesLeft),
                sentinel);
        }
    }
}

TEST_F(WalkSteps, AfterAPictureTheNextIsFoundOnlyWithMultiImage) {
    struct Case {
        const char* what;
        std::string rest;  // what follows a picture of 8 x 10 lines
        int16_t multiImage;
        bool another;
        int16_t top;  // pictureTop afterwards
    } cases[] = {
        {"one picture", JpegBuilder().eoi().soi().eoi().data(), 0, false, 0},
        {"-y and a second SOI after junk", JpegBuilder().eoi().bytes({1, 0xFF, 0x00, 2}).soi().eoi().data(),
         -1, true, 10},
        {"-y and nothing after the EOI", JpegBuilder().eoi().data(), -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initialiseState();
        viewerSettings.infoLevel = 0;
        viewerSettings.multiImage = c.multiImage;
        frameHeader.height = 10;
        restartInterval = 7;
        feed(c.rest);
        bool another = false;
        auto outcome = run([&] { another = findNextPicture(); });
        ASSERT_FALSE(outcome.ended) << outcome.console;
        EXPECT_EQ(another, c.another);
        EXPECT_EQ(pictureTop, c.top);
        // A next picture starts without the restart interval of the one before.
        EXPECT_EQ(restartInterval, c.another ? 0 : 7);
    }
}

}  // namespace
