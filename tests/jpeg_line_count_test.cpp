// A DNL segment between the frame header and the scan replaces the height the
// decoder and the display set-up use, and nothing stops it from giving 0 or a
// negative height: the picture then has no lines, and no mode may fail on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/segment_tools.h"

namespace {

std::string withLineCount(uint16_t lines) {
    fixtures::EncodeOptions options;
    options.sampling = fixtures::sampling::s420;
    auto list = segments::parse(fixtures::encodeJpeg(fixtures::makePicture(700, 32, 3), options));
    segments::insertBefore(
        list, segments::marker::SOS,
        segments::make(segments::marker::DNL, {uint8_t(lines >> 8), uint8_t(lines & 0xFF)}));
    auto bytes = segments::serialise(list);
    return std::string(bytes.begin(), bytes.end());
}

TEST(LineCountBeforeTheScan, AHeightOfZeroOrBelowShowsNothingInEveryMode) {
    for (uint16_t lines : {uint16_t{0}, uint16_t{0x9C40}}) {
        const std::string file = withLineCount(lines);
        for (const char* mode : {"-m0", "-m1", "-m2", "-m3", "-m5", "-m6", "-m8"}) {
            SCOPED_TRACE(std::string(mode) + " with " + std::to_string(lines) + " lines");
            std::string dir = ::testing::TempDir();
            std::string path = dir + "/dnl.jpg";
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
            host::InProcessResult r = host::runInProcess({"-w0", mode, "dnl.jpg"}, dir);
            EXPECT_EQ(r.exitCode, 0) << r.errors;
        }
    }
}

}  // namespace
#endif
