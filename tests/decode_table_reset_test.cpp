// A run of the viewer in a process that has shown other pictures starts with no
// Huffman table defined, as a first run does: nothing built from an earlier
// run's tables decodes for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/jpeg_builder.h"
#include "tests/support/viewer_run.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A grey 8 x 8 picture whose scan names no component, so that no check finds
// that it defines the DC table only: its one block, a DC difference of 0 and an
// end of block of the usual tables, takes AC table 0 as well. Sixteen bits more
// are there, so that a decoder without the table finds no code in them.
std::string noAcTable() {
    jpegtest::JpegBuilder b;
    b.soi()
        .dqt(0, jpegtest::flatQuant(1))
        .dht(0x00, jpegtest::lumaDc())
        .sof(0xC0, 8, 8, {{1, 1, 1, 0}})
        .sos({})
        .entropyBits("00 1010 1111111111111111")
        .eoi();
    return b.data();
}

// Each mode after a picture with the usual tables, which defines the AC table
// the second one lacks: the second ends as it does on its own in a new process.
TEST(TablesBetweenRuns, ARunStartsWithNoHuffmanTable) {
    testrun::ScratchDirectory dir("table-reset");
    dir.write("usual.jpg", bytesOf(jpegtest::tinyGreyJpeg()));
    dir.write("noac.jpg", bytesOf(noAcTable()));
    for (const char* mode : {"-m0", "-m1", "-m3", "-m8"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(testrun::runIn(dir.path(), {mode, "-w0", "-i0", "usual.jpg"}).exitCode, 0);
        const host::InProcessResult r = testrun::runIn(dir.path(), {mode, "-w0", "-i0", "noac.jpg"});
        EXPECT_EQ(r.exitCode, 3);
        const std::string message = testrun::toShiftJis("ハフマン符号が異常です。\n");
        EXPECT_TRUE(r.console.ends_with(message)) << testrun::readable(r.console);
    }
}

}  // namespace
