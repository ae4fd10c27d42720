// The marker walk, the frame header and the auxiliary segments, through the whole program.
#include <gtest/gtest.h>

#include "host/run.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "tests/jpeg_run.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

// Feeds hand-built marker streams to the whole program and compares the exit code and the console
// text after the file-name line. Single streams with one expected ending are rows of walkCases,
// run through MarkerWalk; the Walk tests cover info levels, segment lengths, comments and several
// pictures in one file. No stream gets as far as decoding a scan, so the text comes from the
// header walk alone. Some tests also read globals such as frameHeader and pictureTop, which
// describe the latest runOn() only.
std::string frame8x8() { return sofParams(8, 8, {{1, 1, 1, 0}}); }

// One stream and its expected ending. The output is kept in UTF-8 and goes through sj() before it
// is compared with the console bytes.
struct WalkCase {
    const char* what;
    std::string bytes;
    int exitCode;
    std::string output;  // UTF-8; what follows the file-name line
    // Found by GoogleTest through argument-dependent lookup, so a failing case is shown by its
    // label.
    friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }
};

class MarkerWalk : public ::testing::TestWithParam<WalkCase> {
   protected:
    ScratchDirectory dir;
};

TEST_P(MarkerWalk, EndsWithTheMessageAndCode) {
    const WalkCase& c = GetParam();
    auto r = runOn(c.bytes);
    EXPECT_EQ(afterName(r), sj(c.output)) << c.what;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
}

std::string junkHeader() {
    // A foreign 128-byte header holding things that look like markers, none of them SOI.
    std::string s(128, '\x11');
    // FF D9 is an EOI, FF 00 a stuffed zero, and FF FF C0 a fill byte followed by a frame marker.
    // The search for the start must pass over all three and stop only at FF D8.
    s[10] = '\xFF';
    s[11] = '\xD9';
    s[40] = '\xFF';
    s[41] = '\x00';
    s[80] = '\xFF';
    s[81] = '\xFF';
    s[82] = '\xC0';
    return s;
}

// Markers refused as a format or as out of place are printed in decimal (0xC2 as 194),
// uninterpretable ones in hex (CC). A length field counts its own two bytes: 4098 leaves 4096,
// which fits the parameter area, 4099 leaves 4097, which does not, and 0 wraps in 16 bits to
// 65534. Sizes are signed 16-bit values, so height 0x9C40, or 40000, shows as 40000 - 65536 =
// -25536. Where a row has two faults, the message shows which check comes first.
const WalkCase walkCases[] = {
    {"SOI and EOI only", JpegBuilder().soi().eoi().data(), 0, "画像のないデータです。\n"},
    {"bytes before the SOI", JpegBuilder().bytes(junkHeader()).soi().eoi().data(), 0, "画像のないデータです。\n"},
    {"fill bytes and a stuffed zero before a marker",
     JpegBuilder().soi().bytes({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xFF}).eoi().data(), 0,
     "画像のないデータです。\n"},
    {"a file without SOI", std::string("\x01\x02\xFF\xD9\xFF\x00", 6), 3, "ＪＰＥＧファイルが途中で終りました。\n"},
    {"a file that ends after SOI", JpegBuilder().soi().data(), 3, "ＪＰＥＧファイルが途中で終りました。\n"},
    {"cut inside a segment", JpegBuilder().soi().bytes({0xFF, 0xFE, 0x00, 0x10, 'a'}).data(), 3,
     "ＪＰＥＧファイルが途中で終りました。\n"},
    {"progressive", JpegBuilder().soi().segment(0xC2, frame8x8()).eoi().data(), 3,
     "未サポートのＪＰＥＧフォーマット(194)です。\n"},
    {"lossless", JpegBuilder().soi().segment(0xC3, frame8x8()).eoi().data(), 3,
     "未サポートのＪＰＥＧフォーマット(195)です。\n"},
    {"arithmetic", JpegBuilder().soi().segment(0xC9, frame8x8()).eoi().data(), 3, "フレームが見つかりません(201)。\n"},
    {"DAC", JpegBuilder().soi().segment(0xCC, "\x00\x10").eoi().data(), 3, "解釈できないマーカー(CC)が現れました。\n"},
    {"JPG", JpegBuilder().soi().marker(0xC8).data(), 3, "解釈できないマーカー(C8)が現れました。\n"},
    {"reserved 0x01", JpegBuilder().soi().marker(0x01).data(), 3, "解釈できないマーカー(1)が現れました。\n"},
    {"DHP", JpegBuilder().soi().marker(0xDE).data(), 3, "解釈できないマーカー(DE)が現れました。\n"},
    {"JPG13", JpegBuilder().soi().marker(0xFD).data(), 3, "解釈できないマーカー(FD)が現れました。\n"},
    {"RST first", JpegBuilder().soi().marker(0xD3).data(), 3, "フレームが見つかりません(211)。\n"},
    {"SOS first", JpegBuilder().soi().marker(0xDA).data(), 3, "フレームが見つかりません(218)。\n"},
    {"SOI twice", JpegBuilder().soi().soi().data(), 3, "フレームが見つかりません(216)。\n"},
    {"SOF0 precision 12", JpegBuilder().soi().segment(0xC0, sofParams(8, 8, {{1, 1, 1, 0}}, 12)).data(), 3,
     "データ精度の値(12)が異常です。\n"},
    {"SOF1 precision 12", JpegBuilder().soi().segment(0xC1, sofParams(8, 8, {{1, 1, 1, 0}}, 12)).data(), 3,
     "１２ビット精度は未サポートです。\n"},
    {"height 0x9C40", JpegBuilder().soi().sof(0xC0, 8, 0x9C40, {{1, 1, 1, 0}}).data(), 3,
     "画像サイズ(8 X -25536)が異常です。\n"},
    {"height 0 (left to DNL)", JpegBuilder().soi().sof(0xC0, 8, 0, {{1, 1, 1, 0}}).data(), 3,
     "画像サイズ(8 X 0)が異常です。\n"},
    {"width 0", JpegBuilder().soi().sof(0xC0, 0, 8, {{1, 1, 1, 0}}).data(), 3, "画像サイズ(0 X 8)が異常です。\n"},
    {"five components",
     JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0}}).data(),
     3, "コンポーネントの数(5)が多すぎます。\n"},
    {"horizontal factor 0", JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 0, 1, 0}}).data(), 3,
     "水平方向のサンプリング比の値(0)が異常です。\n"},
    {"horizontal factor 5 before a bad vertical one", JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 5, 0, 0}}).data(), 3,
     "水平方向のサンプリング比の値(5)が異常です。\n"},
    {"vertical factor 0 of the second component",
     JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 0, 0}}).data(), 3,
     "垂直方向のサンプリング比の値(0)が異常です。\n"},
    {"quant selector 4", JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 4}}).data(), 3,
     "量子化テーブルＩＤの値(4)が異常です。\n"},
    {"SOF of 4096 parameter bytes is read", JpegBuilder().soi().segmentWithLength(0xC0, 4098, "").data(), 3,
     "ＪＰＥＧファイルが途中で終りました。\n"},
    {"SOF longer than the area", JpegBuilder().soi().segmentWithLength(0xC0, 4099, "").data(), 3,
     "SOFのパラメタ域が長すぎます(4097)。\n"},
    {"SOF length field 0", JpegBuilder().soi().segmentWithLength(0xC0, 0, "").data(), 3,
     "SOFのパラメタ域が長すぎます(65534)。\n"},
    {"DRI length field 1", JpegBuilder().soi().segmentWithLength(0xDD, 1, "").data(), 3,
     "ＤＲＩのパラメタ域が長すぎます(65535)。\n"},
    {"DNL longer than the area", JpegBuilder().soi().segmentWithLength(0xDC, 4099, "").data(), 3,
     "ＤＮＬのパラメタ域が長すぎます(4097)。\n"},
    {"frame then EOI", JpegBuilder().soi().segment(0xC0, frame8x8()).eoi().data(), 0,
     "画像サイズ = 8 X 8\nいきなりデータが終わってしまいました。SOSがありません。\n"},
    {"frame then SOI", JpegBuilder().soi().segment(0xC0, frame8x8()).soi().data(), 3,
     "画像サイズ = 8 X 8\n予期しないマーカー(216)が現れました。\n"},
    {"frame then a second frame", JpegBuilder().soi().segment(0xC0, frame8x8()).segment(0xC1, frame8x8()).data(), 3,
     "画像サイズ = 8 X 8\n予期しないマーカー(193)が現れました。\n"},
    {"frame then RST", JpegBuilder().soi().segment(0xC1, frame8x8()).marker(0xD0).data(), 3,
     "画像サイズ = 8 X 8\n予期しないマーカー(208)が現れました。\n"},
    {"frame of 0 components, scan of one", [] {
         // A frame without components is accepted and its size printed; the failure comes only
         // when the scan asks for component 1.
         JpegBuilder b;
         b.soi().standardTables().sof(0xC0, 8, 8, {}).sos({{1, 0, 0}});
         return b.data();
     }(),
     3, "画像サイズ = 8 X 8\n未定義の成分(1)がスキャンに現れました。\n"},
};

// Tests are numbered by row, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, MarkerWalk, ::testing::ValuesIn(walkCases));

// The fixture for tests that build their own streams, often running several in one scratch
// directory.
class Walk : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

// One file with every header segment, at each info level; the frame ends at EOI, so nothing decodes.
TEST_F(Walk, ReportsEachInfoLevel) {
    // The DNL after the frame changes the height from 8 to 12, and the single component declares
    // 2x2, so reported and stored values can be told apart.
    JpegBuilder b;
    b.soi()
        .app0Jfif(1, 2)
        .segment(0xE1, "Exif\0\0 skipped")
        .comment("hello")
        .dqt(0, rampQuant())
        .dht(0x00, lumaDc())
        .dri(4)
        .sof(0xC0, 16, 8, {{7, 2, 2, 0}})
        .dnl(12)
        .eoi();
    // Levels 0 and 1 give only the comment and the size. The size line still says 8 because it is
    // printed before the DNL is read.
    const std::string low =
        "コメント域 = hello\n画像サイズ = 16 X 8\nいきなりデータが終わってしまいました。SOSがありません。\n";
    // Lengths leave out the length field itself: DQT is 1 + 64 = 65, and DHT is 1 + 16 + 12 = 29.
    // The APP1 segment is skipped without a line, even at level 3.
    const std::string two =
        "SOI :\nAPP0: length=14\nCOM : length=5\n    : hello\nDQT : length=65\nDHT : length=29\n"
        "DRI : length=2\nSOF0: Baseline DCT\n    : 画像サイズ 16 X 8\n    : コンポーネント数 1\nDNL : "
        "length=2\n"
        "いきなりデータが終わってしまいました。SOSがありません。\n";
    // The quantiser values count up in file order, which is zigzag, while the grid is printed in
    // rows. The third value in the file, 2, therefore opens the second row.
    const std::string three =
        "SOI :\nAPP0: length=14\n    : JFIF Version 1.2\nCOM : length=5\n    : hello\nDQT : length=65\n"
        "    : ID = 0 , Prec = 8bits\n"
        "    :    0   1   5   6  14  15  27  28\n"
        "    :    2   4   7  13  16  26  29  42\n"
        "    :    3   8  12  17  25  30  41  43\n"
        "    :    9  11  18  24  31  40  44  53\n"
        "    :   10  19  23  32  39  45  52  54\n"
        "    :   20  22  33  38  46  51  55  60\n"
        "    :   21  34  37  47  50  56  59  61\n"
        "    :   35  36  48  49  57  58  62  63\n"
        "DHT : length=29\n    : ID = 0\n    : bits = 0 1 5 1 1 1 1 1 1 0 0 0 0 0 0 0\n"
        "DRI : length=2\n    : interval = 4\n"
        "SOF0: Baseline DCT\n    : 画像サイズ 16 X 8\n    : コンポーネント数 1\n"
        "    : ｺﾝﾎﾟｰﾈﾝﾄID = 7 , 量子化ﾃｰﾌﾞﾙID = 0 , sampling比 = (2,2)\n"
        "    : 最大サンプリング比 = (2,2)\n"
        "DNL : length=2\n    : 修正された画像サイズ 16 X 12\n"
        "いきなりデータが終わってしまいました。SOSがありません。\n";
    const struct {
        const char* option;
        std::string expected;
    } levels[] = {{"-i0", low}, {"-i1", low}, {"-i2", two}, {"-i3", three}, {"-i5", three}};
    // Level 5 must print the same as level 3.
    for (const auto& level : levels) {
        auto r = runOn(b.data(), {level.option});
        EXPECT_EQ(afterName(r), sj(level.expected)) << level.option;
        EXPECT_EQ(r.exitCode, 0) << level.option;
    }
    // The frame's fields as the decoder will see them: one component always decodes as 1x1.
    EXPECT_EQ(frameHeader.height, 12);
    EXPECT_EQ(frameHeader.width, 16);
    EXPECT_EQ(frameHeader.components[0].hSampling, 1);
    EXPECT_EQ(frameHeader.components[0].vSampling, 1);
    EXPECT_EQ(frameHeader.maxHSampling, 1);
    EXPECT_EQ(frameHeader.maxVSampling, 1);
    EXPECT_EQ(restartInterval, 4);
    // The countdown starts one above the interval, so DRI 4 leaves 5.
    EXPECT_EQ(restartCountdown, 5);
}

TEST_F(Walk, KeepsTheFactorsOfSeveralComponents) {
    JpegBuilder b;
    // The maxima are taken per direction: 2 across comes from component 1 and 2 down from
    // component 2, giving (2,2) although no component has both. With several components the
    // declared factors are kept, unlike the single-component case.
    b.soi().sof(0xC1, 32, 16, {{1, 2, 1, 0}, {2, 1, 2, 1}, {3, 1, 1, 1}}).eoi();
    auto r = runOn(b.data(), {"-i3"});
    EXPECT_EQ(afterName(r),
              sj("SOI :\nSOF1: Extended sequential DCT\n    : 画像サイズ 32 X 16\n    : コンポーネント数 3\n"
                 "    : ｺﾝﾎﾟｰﾈﾝﾄID = 1 , 量子化ﾃｰﾌﾞﾙID = 0 , sampling比 = (2,1)\n"
                 "    : ｺﾝﾎﾟｰﾈﾝﾄID = 2 , 量子化ﾃｰﾌﾞﾙID = 1 , sampling比 = (1,2)\n"
                 "    : ｺﾝﾎﾟｰﾈﾝﾄID = 3 , 量子化ﾃｰﾌﾞﾙID = 1 , sampling比 = (1,1)\n"
                 "    : 最大サンプリング比 = (2,2)\n"
                 "いきなりデータが終わってしまいました。SOSがありません。\n"));
    EXPECT_EQ(frameHeader.components[0].hSampling, 2);
    EXPECT_EQ(frameHeader.components[1].vSampling, 2);
    EXPECT_EQ(frameHeader.maxHSampling, 2);
    EXPECT_EQ(frameHeader.maxVSampling, 2);
}

TEST_F(Walk, Application0OtherThanJfifGetsTheNotJfifLine) {
    // The first id has the wrong letters; the other two begin with JFIF but lack the zero byte
    // that must follow it. The explicit sizes keep embedded zeros in the strings.
    for (const std::string& id :
         {std::string("JFXX\0\x10", 6), std::string("JFIFx", 5), std::string("JFIF\x01", 5)}) {
        auto r = runOn(JpegBuilder().soi().segment(0xE0, id).eoi().data(), {"-i3"});
        EXPECT_EQ(afterName(r), sj("SOI :\nAPP0: length=" + std::to_string(id.size()) +
                                   "\n    : 未知の形式です。JFIFではありません。\n画像のないデータです。\n"))
            << id;
    }
}

TEST_F(Walk, CommentsAreCutAt4095BytesAndAtEndOfText) {
    const std::string exact(4096, 'a');
    const std::string longer = std::string(4095, 'b') + std::string(900, 'c');
    // A comment of 4096 bytes already loses its last byte. Text also ends at 0x1A or at a zero
    // byte, whichever content follows. The "before" literal is split because \x1A would otherwise
    // take the a and f of "after" as further hex digits.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {exact, std::string(4095, 'a')},
        {longer, std::string(4095, 'b')},
        {std::string("before\x1A"
                     "after",
                     12),
         "before"},
        {std::string("zero\0after", 10), "zero"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto r = runOn(JpegBuilder().soi().comment(c.text).eoi().data(), {"-i0"});
        // The shown text is added outside sj() because it is compared as raw bytes.
        EXPECT_EQ(afterName(r), sj("コメント域 = ") + c.shown + "\n" + sj("画像のないデータです。\n"));
        r = runOn(JpegBuilder().soi().comment(c.text).eoi().data(), {"-i2"});
        // The length line gives the full segment size even when the text is cut: the longer
        // comment reports 4995 and shows 4095 characters.
        EXPECT_EQ(afterName(r), "SOI :\nCOM : length=" + std::to_string(c.text.size()) +
                                    "\n    : " + c.shown + "\n" + sj("画像のないデータです。\n"));
    }
}

TEST_F(Walk, CommentBytesGoOutAsTheyAre) {
    // Holds a two-byte Shift-JIS character, a tab, a bell and an escape sequence. None of them may
    // be filtered or converted, so the expected text stays outside sj() too.
    const std::string text = "\x82\xA0 tab\t bell\a \x1B[2J";
    auto r = runOn(JpegBuilder().soi().comment(text).eoi().data(), {"-i1"});
    EXPECT_EQ(afterName(r), sj("コメント域 = ") + text + "\n" + sj("画像のないデータです。\n"));
}

TEST_F(Walk, SegmentLengthsZeroAndOneSkip65534And65535Bytes) {
    for (uint16_t lengthField : {0, 1}) {
        // The length less its own two bytes wraps in 16 bits: 0 - 2 gives 65534 and 1 - 2 gives
        // 65535. The payload really has that many bytes, so the true EOI comes right after it.
        const std::size_t n = lengthField == 0 ? 65534 : 65535;
        std::string payload(n, 'x');
        payload[100] = '\xFF';  // a marker inside the segment must not be seen
        payload[101] = '\xD9';
        // APP5 is skipped silently, while COM prints its first 4095 bytes, the FF D9 among them.
        // Had that pair been taken as the EOI, the real one would have been reported as an extra
        // "EOI :" line.
        for (int code : {0xE5, 0xFE}) {
            JpegBuilder b;
            b.soi().segmentWithLength(code, lengthField, payload).eoi();
            auto r = runOn(b.data(), {"-i2"});
            std::string expected = "SOI :\n";
            if (code == 0xFE) {
                expected += "COM : length=" + std::to_string(n) + "\n    : " + payload.substr(0, 4095) + "\n";
            }
            EXPECT_EQ(afterName(r), expected + sj("画像のないデータです。\n")) << code << " " << lengthField;
            EXPECT_EQ(r.exitCode, 0);
        }
    }
}

TEST_F(Walk, App1OfLength65535IsSkippedWhole) {
    std::string payload(65533, '\0');
    // The remainder is at most 250, so the filler never holds 0xFF and the pair planted at 5000 is
    // the only marker-like one.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    payload[5000] = '\xFF';
    payload[5001] = '\xC2';  // would be refused as progressive if it were read as a marker
    JpegBuilder b;
    // The comment shows that the walk resumes behind the segment.
    b.soi().segmentWithLength(0xE1, 65535, payload).comment("after").eoi();
    auto r = runOn(b.data());
    EXPECT_EQ(afterName(r), sj("コメント域 = after\n画像のないデータです。\n"));
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(Walk, MultiImageFindsEachStartOfImage) {
    // SOI EOI, a second EOI that the walk takes as the marker after the picture, junk, SOI EOI.
    JpegBuilder b;
    b.soi().eoi().eoi().bytes({1, 2, 0xFF, 0x00, 0xFF, 0xD9}).soi().eoi();
    // The second EOI is reported as the marker after the first picture. The search for the next
    // SOI then passes over the junk, including its FF D9, without printing anything.
    auto r = runOn(b.data(), {"-i2", "-y"});
    EXPECT_EQ(afterName(r), sj("SOI :\n画像のないデータです。\nEOI :\nSOI :\n画像のないデータです。\n"));
    EXPECT_EQ(r.exitCode, 0);
    // Bytes left after the last picture are searched for its following marker.
    r = runOn(JpegBuilder(b).bytes({0xFF, 0xFF}).data(), {"-i2", "-y"});
    EXPECT_EQ(r.exitCode, 3);

    // Without -y the program still takes the one marker after the picture, then stops.
    r = runOn(b.data(), {"-i2"});
    EXPECT_EQ(afterName(r), sj("SOI :\n画像のないデータです。\nEOI :\n"));

    // The marker after a picture is consumed whatever it is: a following SOI is not seen.
    r = runOn(JpegBuilder().soi().eoi().soi().eoi().data(), {"-i2", "-y"});
    EXPECT_EQ(afterName(r), sj("SOI :\n画像のないデータです。\n"));
}

TEST_F(Walk, MultiImageStacksPicturesAndResetsRestartState) {
    JpegBuilder b;
    // Without a scan the frame parser takes the first EOI; the second is the marker after the picture.
    b.soi().dri(9).sof(0xC0, 8, 10, {{1, 1, 1, 0}}).eoi().eoi();
    b.soi().sof(0xC0, 8, 6, {{1, 1, 1, 0}}).eoi().eoi().bytes({0, 0});
    // The last picture needs no second EOI, because the file ends right behind its first one.
    b.soi().sof(0xC0, 8, 7, {{1, 1, 1, 0}}).eoi();
    auto r = runOn(b.data(), {"-y", "-i0"});
    const std::string oneLine = "いきなりデータが終わってしまいました。SOSがありません。\n";
    EXPECT_EQ(afterName(r), sj("画像サイズ = 8 X 10\n" + oneLine + "画像サイズ = 8 X 6\n" + oneLine +
                               "画像サイズ = 8 X 7\n" + oneLine));
    EXPECT_EQ(r.exitCode, 0);
    // The heights of the first two pictures add up to 10 + 6 = 16; the last one's 7 is not added.
    EXPECT_EQ(pictureTop, 16);
    // The first picture's DRI of 9 must not carry over to pictures that have none. With no
    // interval the countdown is 0 as well, not one above it.
    EXPECT_EQ(restartInterval, 0);
    EXPECT_EQ(restartCountdown, 0);

    // A DRI of the second picture holds for it.
    JpegBuilder c;
    c.soi()
        .dri(3)
        .sof(0xC0, 8, 10, {{1, 1, 1, 0}})
        .eoi()
        .eoi()
        .soi()
        .dri(5)
        .sof(0xC0, 8, 6, {{1, 1, 1, 0}})
        .eoi();
    r = runOn(c.data(), {"-y"});
    EXPECT_EQ(restartInterval, 5);
    // The second picture begins at 10, the height of the first.
    EXPECT_EQ(pictureTop, 10);
}

TEST_F(Walk, WithoutMultiImageNothingAfterThePictureIsRead) {
    JpegBuilder b;
    // Read as the marker of a picture, FF C2 would end the run with code 3, like the progressive
    // row of walkCases. With -y it is merely passed over in the search for an SOI.
    b.soi().eoi().eoi().bytes({0xFF, 0xC2});  // a refused frame marker after the second EOI
    auto r = runOn(b.data());
    EXPECT_EQ(r.exitCode, 0);
    r = runOn(b.data(), {"-y"});
    EXPECT_EQ(r.exitCode, 0);  // no SOI follows, so the search ends at the end of the file
}

TEST_F(Walk, EndOfFileAfterThePictureWithoutMarker) {
    // The buffer still holds bytes after the frame's EOI but no marker: the search runs off the end.
    JpegBuilder b;
    // A file that ends exactly at this EOI succeeds; the three extra bytes are what start the
    // search for a following marker. The failure therefore comes after the picture's own message
    // has been printed.
    b.soi().eoi().bytes({1, 2, 3});
    auto r = runOn(b.data());
    EXPECT_EQ(afterName(r), sj("画像のないデータです。\nＪＰＥＧファイルが途中で終りました。\n"));
    EXPECT_EQ(r.exitCode, 3);
}

}  // namespace
