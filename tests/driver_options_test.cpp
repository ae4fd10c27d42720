// The command line: banner, usage, every option's rule and the errors of the driver.
#include <gtest/gtest.h>

#include "host/run.h"
#include "program/decode/dither_tables.h"
#include "program/driver/driver.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

// The expectations for a run start with this line, even when the run goes no further than the
// usage text, so it has to be printed before any word is judged.
const std::string banner = "MOSAIKA for PC98+CL-GD54xx  Ver 1.03\n";

// sj yields the CP932 bytes the console receives, so the comparison is byte for byte and the
// padding spaces inside the lines count.
const std::string usage =
    sj("使用法 : MOSAIKA [options] filename\n"
       "options:  -m数字 = 出力モード [0:ｶﾗｰ原寸,1:ﾓﾉｸﾛ,2:1/2縮小,3:ﾌﾞﾛｯｸ ]\n"
       "(省略値)                      [5:横幅内縮小,6:画面内縮小,8:1/8ｸｲｯｸ]   (3)\n"
       "          -d数値 = モニター種別 [ 0:ﾉｰﾏﾙ,1:640x480(Ni),2:640x480(NiFF) ] \n"
       "                                  3: 800x600(Ni),4: 800x600(NiFF),       \n"
       "                                  5:1024x768(Ni),6:1024x768(NiFF) ]   (0)\n"
       "          -l数値 = Ｘ軸方向のサイズの上限              [640 - 2600](自動)\n"
       "          -o数値 = 画面左端からのオフセット表示                       (0)\n"
       "          -c数値 = 画面消去条件 [0:消去せず 1:部分画像時のみ 2:必ず]  (1)\n"
       "          -i数値 = 詳細情報表示                                       (1)\n"
       "          -w数値 = 表示後のキー待ち               [0:しない,1:する]   (1)\n"
       "          -y     = マルチリソース対応                               (ｼﾅｲ)\n"
       "          filename にはワイルドカード(*,?)が使用可能\n"
       "\n"
       "キー待ち時: カーソル／カーソル＋シフト／２／４／６／８でスクロール、\n"
       "　　　　　　TABで９８側画面と切替し何かキーを押すとアクセラ画面に戻る、\n"
       "　　　　　　スペース／リターンで画面を消し終了、連続表示中はESCで途中終了\n");

const std::string cannotOpen = sj("ＪＰＥＧファイルをオープンできません。\n");

// The argument goes in between the two converted halves untouched, so a caller with non-ASCII text
// must pass CP932 bytes already.
std::string rejected(const std::string& argument) {
    return sj("パラメタ（") + argument + sj("）の指定が間違っています．\n");
}

TEST(CommandLine, NoArgumentsShowsUsage) {
    auto r = host::runInProcess({});
    EXPECT_EQ(r.console, banner + usage);
    EXPECT_EQ(r.exitCode, 1);
}

TEST(CommandLine, UsageTextBytes) {
    // A few bytes pinned by hand: half-width katakana are single bytes, the ideographic space is 81 40.
    EXPECT_NE(usage.find("\xB6\xD7\xB0\x8C\xB4\x90\xA1"), std::string::npos);  // ｶﾗｰ原寸
    // Anchoring on the newline pins the start of the continuation line: six ideographic spaces,
    // then 83 58 for ス.
    EXPECT_NE(usage.find("\n\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x83\x58"),
              std::string::npos);  // 　…ス
    // The help word wins after a valid option and before a file name, and text stuck to it is
    // ignored. In the last case -q would be rejected with exit code 2 if it were still read, so
    // reading must stop at the help word.
    for (const auto& words :
         {std::vector<std::string>{"-?"}, {"-m2", "-?", "x.jpg"}, {"/?"}, {"-?junk", "-q"}}) {
        auto r = host::runInProcess(words);
        EXPECT_EQ(r.console, banner + usage) << words[0];
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST(CommandLine, NoFileName) {
    for (const auto& words : {std::vector<std::string>{"-m2"}, {"-y", "-i0", "-w0"}}) {
        auto r = host::runInProcess(words);
        // Unlike the other messages here, this one ends without a newline.
        EXPECT_EQ(r.console, banner + sj("ＪＰＥＧファイルが指定されてません。"));
        EXPECT_EQ(r.exitCode, 2);
    }
}

// The settings after the command line; options never open a file here (the name does not exist).
struct OptionCase {
    std::vector<std::string> words;
    std::string rejectedWord;  // empty when every word is accepted
    ViewerSettings settings;   // expected after the run
    // googletest finds this by argument-dependent lookup and names a failing case by its words
    // instead of dumping the bytes of the struct.
    friend void PrintTo(const OptionCase& c, std::ostream* os) {
        for (auto& w : c.words) *os << w << ' ';
    }
};

// The values are positional and must follow the declaration order of ViewerSettings.
constexpr ViewerSettings start{3, 0, 0, 0, 1, 1, 1, 0};

ViewerSettings with(int16_t ViewerSettings::*field, int16_t value) {
    ViewerSettings s = start;
    s.*field = value;
    return s;
}

using S = ViewerSettings;

// A number is stored before its range is checked, so a rejected -m4 still leaves 4 behind. A word
// without a number keeps the old value, and that value decides: -lx is rejected while the limit is
// the starting 0 but accepted after -l800. A bare letter is rejected except for -i, which puts the
// level back to 1 even after -i3, and -y, which takes no number and stores -1. The value 65538
// becomes 65538 - 65536 = 2 in the 16-bit field.
const OptionCase optionCases[] = {
    {{"-m5x"}, "", with(&S::outputMode, 5)},
    {{"-mx"}, "", start},
    {{"-m"}, "-m", start},
    {{"-m4"}, "-m4", with(&S::outputMode, 4)},
    {{"-M0"}, "", with(&S::outputMode, 0)},
    {{"-m8"}, "", with(&S::outputMode, 8)},
    {{"-m 6"}, "", with(&S::outputMode, 6)},
    {{"-m+1"}, "", with(&S::outputMode, 1)},
    {{"-m-1"}, "-m-1", with(&S::outputMode, -1)},
    {{"-m65538"}, "", with(&S::outputMode, 2)},  // the 16-bit field wraps
    {{"-m7"}, "-m7", with(&S::outputMode, 7)},
    {{"/m2"}, "", with(&S::outputMode, 2)},
    {{"-d3"}, "", with(&S::monitorType, 3)},
    {{"-D6"}, "", with(&S::monitorType, 6)},
    {{"-dx"}, "-dx", start},
    {{"-d"}, "-d", start},
    {{"-d7"}, "-d7", with(&S::monitorType, 7)},
    {{"-d-1"}, "-d-1", with(&S::monitorType, -1)},
    {{"-lx"}, "-lx", start},
    {{"-l800", "-lx"}, "", with(&S::widthLimit, 800)},
    {{"-l639"}, "-l639", with(&S::widthLimit, 639)},
    {{"-l640"}, "", with(&S::widthLimit, 640)},
    {{"-L2600"}, "", with(&S::widthLimit, 2600)},
    {{"-l2601"}, "-l2601", with(&S::widthLimit, 2601)},
    {{"-l"}, "-l", start},
    {{"-o-20"}, "", with(&S::leftOffset, -20)},
    {{"-ox"}, "", start},
    {{"-o"}, "-o", start},
    {{"-c0"}, "", with(&S::clearMode, 0)},
    {{"-c2"}, "", with(&S::clearMode, 2)},
    {{"-c3"}, "-c3", with(&S::clearMode, 3)},
    {{"-cx"}, "", start},
    {{"-c"}, "-c", start},
    {{"-w0"}, "", with(&S::waitForKey, 0)},
    {{"-w2"}, "-w2", with(&S::waitForKey, 2)},
    {{"-wx"}, "", start},
    {{"-W"}, "-W", start},
    {{"-i"}, "", start},
    {{"-i-2"}, "", start},
    {{"-i3", "-ix"}, "", with(&S::infoLevel, 3)},
    {{"-i3", "-i"}, "", start},
    {{"-i9"}, "", with(&S::infoLevel, 9)},
    {{"-I0"}, "", with(&S::infoLevel, 0)},
    {{"-Y"}, "", with(&S::multiImage, -1)},
    {{"-y"}, "", with(&S::multiImage, -1)},
    {{"-yes"}, "", with(&S::multiImage, -1)},
    {{"-"}, "-", start},
    {{"/"}, "/", start},
    {{"-x5"}, "-x5", start},
    {{"-c2", "-q", "-c0"}, "-q", with(&S::clearMode, 2)},  // nothing after a rejected option is read
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, FollowTheirRules) {
    const OptionCase& c = GetParam();
    std::vector<std::string> words = c.words;
    // The name comes last, so all the options are read before the open fails.
    words.push_back("no-such-file.jpg");
    auto r = host::runInProcess(words);
    // Both outcomes exit with 2, so only the console text tells an accepted word from a rejected
    // one.
    EXPECT_EQ(r.console, banner + (c.rejectedWord.empty() ? cannotOpen : rejected(c.rejectedWord)));
    EXPECT_EQ(r.exitCode, 2);
    // The run leaves its settings in this global, which is read afterwards. The expected values
    // are the start values plus a change, so each run has to begin from those again, whatever the
    // previous case left.
    const ViewerSettings& s = viewerSettings;
    const ViewerSettings& e = c.settings;
    EXPECT_EQ(s.outputMode, e.outputMode);
    EXPECT_EQ(s.monitorType, e.monitorType);
    EXPECT_EQ(s.widthLimit, e.widthLimit);
    EXPECT_EQ(s.leftOffset, e.leftOffset);
    EXPECT_EQ(s.clearMode, e.clearMode);
    EXPECT_EQ(s.infoLevel, e.infoLevel);
    EXPECT_EQ(s.waitForKey, e.waitForKey);
    EXPECT_EQ(s.multiImage, e.multiImage);
}

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(optionCases));

TEST(CommandLine, SecondFileNameIsRejected) {
    // The program itself takes one name; the host gives it one a run.
    auto r = host::runProgramInProcess(mosaikaMain, {"a.jpg", "-m2", "b.jpg", "-m0"});
    // Only the rejection is printed, with no complaint about opening a.jpg: the whole command line
    // is read before any file is opened.
    EXPECT_EQ(r.console, banner + rejected("b.jpg"));
    EXPECT_EQ(r.exitCode, 2);
    // The -m2 between the names took effect, while the -m0 after the rejected name was not
    // reached.
    EXPECT_EQ(viewerSettings.outputMode, 2);
}

TEST(CommandLine, RejectedArgumentIsShownWhole) {
    const std::string word = "-Q\x82\xA0%d%s";  // CP932 and format characters come back as they are
    auto r = host::runInProcess({"-Qあ%d%s"});
    EXPECT_EQ(r.console, banner + rejected(word));
}

TEST(StartUp, DitherTablesMatchTheWorkedValues) {
    // Even a run that ends at the usage text must leave the tables filled.
    host::runInProcess({});
    const auto& t = rgb565DitherTables;
    // The first index is the dither position, the second the 8-bit intensity. 0x800 is one red
    // level: 31 * 2 / 255 is about 0.24, which only position 0 rounds up.
    EXPECT_EQ(t.red[0][2], 0x800);
    EXPECT_EQ(t.red[1][2], 0);
    EXPECT_EQ(t.red[2][2], 0);
    EXPECT_EQ(t.red[3][2], 0);
    // 31 * 128 / 255 is about 15.56, so an entry is 15 << 11 = 0x7800 or 16 << 11 = 0x8000. For
    // green, 63 * 128 / 255 is about 31.62, giving 31 << 5 = 0x3E0 or 32 << 5 = 0x400.
    const uint16_t red128[4] = {0x8000, 0x7800, 0x7800, 0x8000};
    const uint16_t green128[4] = {0x400, 0x400, 0x3E0, 0x400};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(t.red[p][128], red128[p]) << p;
        EXPECT_EQ(t.green[p][128], green128[p]) << p;
        // Full intensity lands exactly on the top level, where rounding up would overflow the
        // channel's bits.
        EXPECT_EQ(t.red[p][255], 0xF800);
        EXPECT_EQ(t.green[p][255], 0x7E0);
        EXPECT_EQ(t.blue[p][255], 31);
        EXPECT_EQ(t.blue[p][0], 0);
    }
    // Every entry stays inside its channel's bits and never falls below the truncated value.
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(t.red[p][i] & ~0xF800, 0);
            EXPECT_EQ(t.green[p][i] & ~0x07E0, 0);
            EXPECT_EQ(t.blue[p][i] & ~0x001F, 0);
            EXPECT_GE(t.blue[p][i], 31 * i / 255);
            EXPECT_LE(t.blue[p][i], 31 * i / 255 + 1);
            // Red and blue both have five bits and must agree on the level, which extends the two
            // blue bounds above to red.
            EXPECT_EQ(t.red[p][i] >> 11, t.blue[p][i]);
        }
    // Position 2 never rounds up.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.green[2][i] >> 5, 63 * i / 255);
}

}  // namespace
