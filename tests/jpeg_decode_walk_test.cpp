// The walk around decoded scans: where the reader stands after a picture, stacked pictures, and
// tables that carry over into later files.
#include <gtest/gtest.h>

#include "host/run.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

// Runs the whole program in-process on small generated JPEGs, then checks the exit code, the
// console text and the globals the run leaves behind, such as inputBuffer, pictureTop and
// frameHeader. Later runs change those globals, so each check has to follow directly on the run it
// belongs to.
const std::string banner = "MOSAIKA for PC98+CL-GD54xx  Ver 1.03\n";

// The tiny picture without its tables: it decodes only with tables loaded before.
std::string bareGrey() {
    JpegBuilder b;
    // The six bits are one whole block under the standard luminance tables: 00 is a DC difference
    // of zero and 1010 is end of block.
    b.soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).entropyBits("001010").eoi();
    return b.data();
}

class DecodedWalk : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

TEST_F(DecodedWalk, TinyPicturesDecodeAndTheWalkTakesTheirEoi) {
    writeFile("grey.jpg", tinyGreyJpeg());
    writeFile("colour.jpg", tinyColourJpeg());
    auto r = host::runInProcess({"-w0", "-i2", "-m0", "grey"});
    const std::string tail = "SOS : Baseline scan\n";
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_NE(r.console.find(tail), std::string::npos);
    // Six characters are exactly "EOI :\n", so nothing may be printed after the marker.
    EXPECT_EQ(r.console.substr(r.console.size() - 6), "EOI :\n");

    r = host::runInProcess({"-w0", "-i2", "-m0", "colour"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(r.console.substr(r.console.size() - 6), "EOI :\n");
}

TEST_F(DecodedWalk, PictureWithoutEoiAtTheExactEndOfTheFile) {
    std::string noEoi = tinyGreyJpeg();
    // Drops the two bytes of the EOI marker, leaving the scan data as the end of the file.
    noEoi.resize(noEoi.size() - 2);
    writeFile("cut.jpg", noEoi);
    auto r = host::runInProcess({"-w0", "-i2", "-m0", "cut"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(r.console.find("EOI :"), std::string::npos);

    // The same picture filling a whole block, its last byte the last of the scan.
    JpegBuilder b;
    // The new SOI takes 2 bytes and the segment's marker and length 4; substr(2) drops the old
    // SOI. With n = noEoi.size(), 2 + 4 + (16384 - n - 4) + (n - 2) gives 16384.
    b.soi().segment(0xE3, std::string(16384 - noEoi.size() - 4, 'p')).bytes(noEoi.substr(2));
    ASSERT_EQ(b.data().size(), 16384u);
    writeFile("block.jpg", b.data());
    r = host::runInProcess({"-w0", "-m0", "block"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(inputBuffer.bytesLeft, 0);
}

TEST_F(DecodedWalk, MultiImageStacksDecodedPictures) {
    JpegBuilder two;
    two.bytes(tinyGreyJpeg()).bytes({0x00, 0x01}).bytes(tinyColourJpeg());
    writeFile("two.jpg", two.data());
    auto r = host::runInProcess({"-w0", "-y", "-i0", "-m0", "two"});
    EXPECT_EQ(r.console, banner + sj("ファイル名 = two.jpg\n画像サイズ = 8 X 8\n画像サイズ = 16 X 16\n"));
    EXPECT_EQ(r.exitCode, 0);
    // The second picture starts below the first, whose height is 8.
    EXPECT_EQ(pictureTop, 8);

    r = host::runInProcess({"-w0", "-i0", "-m0", "two"});
    EXPECT_EQ(r.console, banner + sj("ファイル名 = two.jpg\n画像サイズ = 8 X 8\n"));
    EXPECT_EQ(pictureTop, 0);
}

TEST_F(DecodedWalk, LaterFilesUseTheTablesOfEarlierOnes) {
    writeFile("a.jpg", tinyGreyJpeg());
    writeFile("b.jpg", bareGrey());
    // Alone, b.jpg fails: tables loaded by an earlier in-process run must not leak into this one.
    auto r = host::runInProcess({"-w0", "-i0", "-m0", "b"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.console.find(sj("未定義のＤＣハフマンテーブル(0)を使用しています。\n")), std::string::npos);

    // The wildcard takes a.jpg first, and its tables then serve b.jpg within the same run.
    r = host::runInProcess({"-w0", "-i0", "-m0", "*"});
    EXPECT_EQ(
        r.console,
        banner + sj("ファイル名 = a.jpg\n画像サイズ = 8 X 8\n\nファイル名 = b.jpg\n画像サイズ = 8 X 8\n"));
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(DecodedWalk, DeclaredFactorsOfAGreyFrameDoNotChangeItsDecoding) {
    // One block per MCU whatever the frame declares: 16x16 with 2x2 is four blocks in raster order.
    JpegBuilder b;
    b.soi()
        .standardTables()
        .sof(0xC0, 16, 16, {{1, 2, 2, 0}})
        .sos({{1, 0, 0}})
        .entropyBits("001010 001010 001010 001010")
        .eoi();
    writeFile("g22.jpg", b.data());
    auto r = host::runInProcess({"-w0", "-i3", "-m0", "g22"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_NE(r.console.find(sj("sampling比 = (2,2)\n")), std::string::npos);
    // The report prints the declared (2,2), while the stored frame holds the factors used for
    // decoding.
    EXPECT_EQ(frameHeader.maxHSampling, 1);
    EXPECT_EQ(frameHeader.components[0].vSampling, 1);
}

}  // namespace
