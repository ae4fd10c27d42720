// The buffered reader: refills at block edges, the lenient end, segment reading and skipping.
#include <gtest/gtest.h>

#include <vector>

#include "host/run.h"
#include "platform/platform.h"
#include "program/base/console.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

const std::string banner = "MOSAIKA for PC98+CL-GD54xx  Ver 1.03\n";

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
}

// What a reader program saw; it runs as the PC-98 program, so it can only leave its findings here.
std::vector<int> seen;
void (*readerSteps)() = nullptr;

void readerProgram(int, const char* const* argv) {
    initialiseState();
    inputBuffer.fileHandle = dosOpenRead(argv[1]);
    readerSteps();
    endProcess(0);
}

host::InProcessResult runReader(void (*steps)(), const std::string& bytes) {
    writeFile("r.bin", bytes);
    seen.clear();
    readerSteps = steps;
    return host::runProgramInProcess(readerProgram, {"r.bin"});
}

class Reader : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

TEST_F(Reader, TakesEveryByteAcrossRefillsThenEndsLeniently) {
    const std::string bytes = pattern(2 * 16384 + 5);
    auto r = runReader(
        [] {
            for (int i = 0; i < 2 * 16384 + 5; ++i) seen.push_back(fetchByte());
            seen.push_back(fetchByteOrEnd());
            seen.push_back(fetchByteOrEnd());
            seen.push_back(inputBuffer.bytesLeft);
            seen.push_back(fetchByte());  // ends the program
            seen.push_back(-99);
        },
        bytes);
    ASSERT_EQ(seen.size(), bytes.size() + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(seen[i], static_cast<uint8_t>(bytes[i])) << i;
    EXPECT_EQ(seen[bytes.size()], -1);
    EXPECT_EQ(seen[bytes.size() + 1], -1);
    EXPECT_EQ(seen[bytes.size() + 2], 0);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.console, sj("ＪＰＥＧファイルが途中で終りました。\n"));
}

TEST_F(Reader, ReadErrors) {
    // A handle that DOS never gave out makes every read fail.
    auto r = runReader(
        [] {
            inputBuffer.fileHandle = 19;
            seen.push_back(fetchByteOrEnd());
            seen.push_back(fetchByteOrEnd());
            seen.push_back(fetchByte());
        },
        "abc");
    EXPECT_EQ(seen, (std::vector<int>{-1, -1}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.console, sj("ＪＰＥＧファイルの読み込み中にエラーが発生しました。\n"));
}

TEST_F(Reader, WordsSkipsAndSegments) {
    std::string bytes = pattern(40000);
    // At 100: a segment with length field 65535 (65533 parameter bytes) would run past the file, so
    // make the file long enough and mark the byte after the segment.
    bytes.resize(100 + 2 + 65533 + 1 + 10, 'z');
    bytes[100] = '\xFF';
    bytes[101] = '\xFF';
    bytes[100 + 2 + 65533] = '\x5A';
    auto r = runReader(
        [] {
            seen.push_back(readWord());   // bytes 0, 1
            skipBytes(16384 - 3);         // to the last byte of the first block
            seen.push_back(fetchByte());  // 16383
            skipBytes(0);
            seen.push_back(fetchByte());  // 16384, the first of the second block
            skipBytes(20000);             // across the next block edge
            seen.push_back(fetchByte());  // 36385
            readParameters(0);
            readParameters(-5);
            seen.push_back(parameterArea[0]);  // untouched: 0
        },
        bytes);
    ASSERT_EQ(seen.size(), 5u);
    auto at = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    EXPECT_EQ(seen[0], at(0) << 8 | at(1));
    EXPECT_EQ(seen[1], at(16383));
    EXPECT_EQ(seen[2], at(16384));
    EXPECT_EQ(seen[3], at(36385));
    EXPECT_EQ(seen[4], 0);
    EXPECT_EQ(r.exitCode, 0);

    std::string segment = pattern(100);
    segment[98] = '\xFF';
    segment[99] = '\xFF';  // length field 65535
    std::string payload = pattern(65533);
    segment += payload + "\x5A" + std::string(10, 'q');
    r = runReader(
        [] {
            skipBytes(98);
            seen.push_back(readSegment());
            seen.push_back(fetchByte());
            seen.push_back(wordAt(0));
            seen.push_back(wordAt(4094));
            bool guardClear = true;
            for (int i = parameterAreaSize; i < parameterAreaSize + 256; ++i)
                guardClear &= parameterArea[i] == 0;
            seen.push_back(guardClear);
            bool same = true;
            for (int i = 0; i < parameterAreaSize; ++i)
                same &= parameterArea[i] == static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
            seen.push_back(same);
        },
        segment);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], 65533);
    EXPECT_EQ(seen[1], 0x5A);  // the byte after the segment
    EXPECT_EQ(seen[2], static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
    EXPECT_EQ(seen[3], static_cast<uint8_t>(payload[4094]) << 8 | static_cast<uint8_t>(payload[4095]));
    EXPECT_EQ(seen[4], 1);
    EXPECT_EQ(seen[5], 1);
}

TEST_F(Reader, FileSizesThatAreWholeBlocks) {
    for (std::size_t size : {std::size_t{16384}, std::size_t{32768}}) {
        // SOI, an APP2 that fills the file, EOI as its last two bytes.
        std::string filler = pattern(size - 8);
        JpegBuilder b;
        b.soi().segment(0xE2, filler).eoi();
        ASSERT_EQ(b.data().size(), size);
        writeFile("whole.jpg", b.data());
        auto r = host::runInProcess({"-w0", "-i2", "whole.jpg"});
        EXPECT_EQ(r.console, banner + sj("ファイル名 = whole.jpg\nSOI :\n画像のないデータです。\n")) << size;
        EXPECT_EQ(r.exitCode, 0);
    }
}

}  // namespace
