// The set-up of one picture: screen, output size, pitch, lines, margin and scale,
// the adapter report and the stops it can make.
#include <string>

#include "cp932/cp932.h"
#include "display_harness.h"
#include "program/jpeg/markers.h"
#include "program/viewer/viewer.h"

using namespace displaytest;

namespace {

// The parameter is a char pointer, and two such pointers cannot be added. The std::string made
// here lets a message be built from parts with +, and the bytes pass through unchanged.
std::string sj(const char* s) { return s; }

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

// The set-up writes its choices back into viewerSettings, so each row gets a fresh rig and checks
// the settings as well as the geometry and the CRTC. The margin is half of what the picture leaves
// free across the screen: (640 - 300) / 2 = 170, and (640 - 319) / 2 = 160 with the half dropped.
TEST(SetUpDisplay, ChoosesScreenOutputPitchAndMargin) {
    // Fields down to hMax are what the set-up is given; the rest is what it must leave behind. A
    // widthLimit of 0 leaves the limit to the program, which stores the one it chose, so the
    // expected limit is not 0 in these rows.
    struct Case {
        const char* what;
        int vram;
        int16_t monitorType, outputMode, widthLimit, width, height;
        uint16_t hMax;
        // after the set-up
        int16_t type, mode, limit, screenWidth, screenHeight, pitch, lines, outWidth, outHeight, margin,
            scale;
    };
    // Lines are video memory divided by two bytes per pixel of pitch: 2097152 / (640 * 2) gives
    // 1638, and 1048576 / (1312 * 2) gives 399, which cuts a 400-line picture to 399. In mode 3
    // the pitch is a multiple of 8 * hMax: 700 becomes 720 = 30 * 24 when hMax is 3. A user's
    // limit of 1300 rises to 1312 = 82 * 16, while the automatic one on 1 MB falls to 1296 = 81 *
    // 16.
    const Case cases[] = {
        {"1200x900 fitted to the width of 1024x768", 2, 6, 5, 0, 1200, 900, 2,  //
         6, 5, 1364, 1024, 768, 1024, 1024, 1022, 767, 1, 109},
        {"300x200 on type 5 drops to 640x480 Ni", 2, 5, 0, 0, 300, 200, 2,  //
         1, 0, 2044, 640, 480, 640, 1638, 300, 200, 170, 0},
        {"300x200 on type 6 drops to 640x480 NiFF", 2, 6, 0, 0, 300, 200, 2,  //
         2, 0, 2044, 640, 480, 640, 1638, 300, 200, 170, 0},
        {"700x500 on type 5 stops at 800x600", 2, 5, 0, 0, 700, 500, 2,  //
         3, 0, 1644, 800, 600, 800, 1310, 700, 500, 50, 0},
        {"type 0 is never changed", 2, 0, 0, 0, 300, 200, 2,  //
         0, 0, 2044, 640, 400, 640, 1638, 300, 200, 170, 0},
        {"fit screen of a picture that fits falls back to mode 0", 2, 0, 6, 0, 600, 400, 2,  //
         0, 0, 2044, 640, 400, 640, 1638, 600, 400, 20, 0},
        {"2000 wide on 2 MB at 800x600", 2, 3, 0, 0, 2000, 600, 2,  //
         3, 0, 1644, 800, 600, 1644, 637, 1644, 600, 0, 0},
        {"fit screen by the height", 2, 0, 6, 0, 800, 1000, 2,  //
         0, 6, 2044, 640, 400, 640, 1638, 319, 399, 160, 51},
        {"half size", 2, 0, 2, 0, 1001, 801, 2,  //
         0, 2, 2044, 640, 400, 640, 1638, 500, 400, 70, 0},
        {"one-eighth", 2, 0, 8, 0, 5000, 3000, 2,  //
         0, 8, 2044, 640, 400, 640, 1638, 625, 375, 7, 0},
        {"block mode lines hold whole MCUs", 2, 0, 3, 0, 700, 400, 3,  //
         0, 3, 2040, 640, 400, 720, 1456, 700, 400, 0, 0},
        {"a wide block-mode picture keeps the CRTC's widest pitch", 2, 0, 3, 0, 2040, 400, 2,  //
         0, 3, 2032, 640, 400, 2032, 516, 2032, 400, 0, 0},
        {"a user limit above 2044 cannot widen the shown line", 2, 0, 0, 2600, 2600, 400, 2,  //
         0, 0, 2600, 640, 400, 2044, 513, 2044, 400, 0, 0},
        {"the same in the block mode", 2, 0, 3, 2600, 2600, 400, 2,  //
         0, 3, 2608, 640, 400, 2032, 516, 2032, 400, 0, 0},
        {"1 MB block mode rounds the automatic limit down", 1, 0, 3, 0, 1400, 400, 2,  //
         0, 3, 1296, 640, 400, 1296, 404, 1296, 400, 0, 0},
        {"1 MB block mode with the user's 1300 rounds up", 1, 0, 3, 1300, 1400, 400, 2,  //
         0, 3, 1312, 640, 400, 1312, 399, 1312, 399, 0, 0},
        {"1 MB at 800x600", 1, 3, 0, 0, 1000, 600, 2,  //
         3, 0, 872, 800, 600, 872, 601, 872, 600, 0, 0},
        {"4 MB at 1024x768", 4, 5, 0, 0, 2100, 800, 2,  //
         5, 0, 2044, 1024, 768, 2044, 1026, 2044, 800, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without EMS the height kept is what video memory holds.
        machine::MachineConfig config = Rig::machineWith(board(0, 0, c.vram));
        config.ems.installed = false;
        Rig rig(config);
        // The settings have to follow the Rig, whose constructor puts the viewer's globals back to
        // their start values.
        viewerSettings.monitorType = c.monitorType;
        viewerSettings.outputMode = c.outputMode;
        viewerSettings.widthLimit = c.widthLimit;
        picture(c.width, c.height, c.hMax, 2);
        setUpDisplay();
        const DisplayGeometry& g = displayGeometry;
        // These can differ from what was set above: type 5 with a 300x200 picture comes back as
        // type 1, and mode 6 comes back as 0 when the picture already fits.
        EXPECT_EQ(viewerSettings.monitorType, c.type);
        EXPECT_EQ(viewerSettings.outputMode, c.mode);
        EXPECT_EQ(viewerSettings.widthLimit, c.limit);
        EXPECT_EQ(g.screenWidth, c.screenWidth);
        EXPECT_EQ(g.screenHeight, c.screenHeight);
        EXPECT_EQ(g.linePitch, c.pitch);
        EXPECT_EQ(g.programmedPitch, c.pitch);
        EXPECT_EQ(g.linesInVram, c.lines);
        EXPECT_EQ(g.outputWidth, c.outWidth);
        EXPECT_EQ(g.outputHeight, c.outHeight);
        EXPECT_EQ(g.leftMargin, c.margin);
        // The other rows hold 0 as scale, and that 0 is not compared. The numbers agree with a
        // scale in 128ths and sizes rounded up: 1200 * 109 / 128 = 1021.9 gives 1022, and 1000 *
        // 51 / 128 = 398.4 gives 399.
        if (c.mode == 5 || c.mode == 6) {
            EXPECT_EQ(g.scaleX, c.scale);
            EXPECT_EQ(g.scaleY, c.scale);
        }
        // The CRTC shows what the geometry says.
        machine::CrtcGeometry crtc = machine::decodeCrtc(rig.chip().regs);
        // The registers are decoded independently of displayGeometry, so a geometry that was
        // computed but not programmed fails here.
        EXPECT_EQ(crtc.width, c.screenWidth);
        EXPECT_EQ(crtc.height, c.screenHeight);
        EXPECT_EQ(crtc.pitchBytes, static_cast<uint32_t>(c.pitch) * 2);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Accelerator);
        // The reduced size is reported for modes 2, 5 and 6 only.
        const bool reported = contains(rig.console(), sj("縮小サイズ = "_sj));
        // c.mode is the mode after the set-up, so the row that asks for mode 6 and falls back to 0
        // expects no message.
        EXPECT_EQ(reported, c.mode == 2 || c.mode == 5 || c.mode == 6);
    }
}

// Mode 0 does not clear, mode 2 clears even under a full-screen picture, and mode 1 clears when
// the picture is short in either direction: 640x399 leaves one line free and clears, 640x400 does
// not.
TEST(SetUpDisplay, ClearsWhenThePictureLeavesPartOfTheScreen) {
    struct Case {
        int16_t clearMode, width, height;
        bool cleared;
    };
    const Case cases[] = {
        {0, 300, 200, false}, {1, 300, 200, true}, {1, 640, 400, false},
        {1, 640, 399, true},  {2, 640, 400, true}, {1, 2000, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "-c" << c.clearMode << " " << c.width << "x" << c.height);
        Rig rig(board(0));
        // Filled before the set-up, so that a byte that was cleared can be told from one that was
        // left alone.
        rig.fillVram(0x5A);
        viewerSettings.outputMode = 0;
        viewerSettings.clearMode = c.clearMode;
        picture(c.width, c.height);
        setUpDisplay();
        // The clear has to be a single blit. The count starts from nothing because the chip is new
        // for this case.
        EXPECT_EQ(rig.chip().bitBltsRun, c.cleared ? 1u : 0u);
        EXPECT_EQ(rig.vram()[12345], c.cleared ? 0x00 : 0x5A);
    }
}

TEST(SetUpDisplay, ReportsTheAdapterAboveInfoLevelOne) {
    struct Case {
        machine::HardwareConfig config;
        int16_t infoLevel;
        std::string expected;
    };
    // The port offset shows up in the last digit: 2 gives XXE2 and XXE3, 6 gives XXE6 and XXE7.
    // Kind 5 reports vendor code 00 although board() configures 0xFA by default. Level 1 prints
    // nothing.
    const Case cases[] = {
        {board(3, 2, 4), 2,
         sj("使用Ｉ／Ｏポート番号は XXE2 , XXE3 , 46E8 です\n"_sj) +
             sj("ベンダー別初期化コードは FA です\n"_sj) + sj("実装メモリー量は 4 MB です\n"_sj)},
        {board(2, 6, 1, 0xB2), 3,
         sj("使用Ｉ／Ｏポート番号は XXE6 , XXE7 , 46E8 です\n"_sj) +
             sj("ベンダー別初期化コードは B2 です\n"_sj) + sj("実装メモリー量は 1 MB です\n"_sj)},
        {board(5), 2,
         sj("使用Ｉ／Ｏポート番号は XXE0 , XXE1 , 46E8 です\n"_sj) +
             sj("ベンダー別初期化コードは 00 です\n"_sj) + sj("実装メモリー量は 2 MB です\n"_sj)},
        {board(0), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.infoLevel);
        Rig rig(c.config);
        viewerSettings.infoLevel = c.infoLevel;
        viewerSettings.outputMode = 0;
        picture(640, 400);
        setUpDisplay();
        EXPECT_EQ(rig.console(), c.expected);
        // The report belongs to the first use alone.
        rig.m->consoleOutput.clear();
        // A different screen is asked for, so the second set-up has real work to do and must still
        // stay silent.
        viewerSettings.monitorType = 3;
        picture(800, 600);
        setUpDisplay();
        EXPECT_EQ(rig.console(), "");
    }
}

TEST(SetUpDisplay, ALaterFileKeepsTheModeButNotAWiderPitch) {
    Rig rig(board(0));
    viewerSettings.outputMode = 0;
    picture(1000, 400);
    setUpDisplay();
    EXPECT_EQ(displayGeometry.programmedPitch, 1000);

    // The next file on the same screen: display start back at the top, the
    // accelerator picture on again, no mode programming, the pitch back to 640.
    showPc98Screen();
    // Together with the switch to the PC-98 picture and the pitch of 1000, this gives the second
    // set-up three things to undo.
    setDisplayStart(0, 50);
    picture(600, 400);
    // Starting the trace clears it, so it holds the second set-up alone.
    rig.startTrace();
    setUpDisplay();
    const std::string t = rig.trace();
    EXPECT_EQ(t.find("out 006A"), std::string::npos) << "the mode was programmed again";
    // Position 0, not mere presence: the two CRTC start registers are zeroed before the set-up
    // touches another port.
    EXPECT_EQ(t.find("out 54E0 0D\nout 55E0 00\nout 54E0 0C\nout 55E0 00\n"), 0u) << t;
    EXPECT_EQ(displayGeometry.programmedPitch, 640);
    EXPECT_EQ(machine::decodeCrtc(rig.chip().regs).pitchBytes, 1280u);
    // displayStart also gathers the high address bits from registers 1B and 1D, which the two
    // writes above do not cover.
    EXPECT_EQ(rig.displayStart(), 0u);
    EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Accelerator);
}

TEST(SetUpDisplay, InstallsTheKeysAndTheBreakOnceAfterTheBoardIsUp) {
    Rig rig(board(1, 10));
    viewerSettings.outputMode = 0;
    picture(640, 400);
    EXPECT_TRUE(rig.hw().keys().allDefaults());
    setUpDisplay();
    EXPECT_EQ(displayGeometry.firstUse, 0);
    EXPECT_EQ(rig.m->breakHandler, &onBreak);
    // One code per key from 0x15 upwards, so key 0x17 (k = 2) gets 0x12. The table must have at
    // least cursorKeyCount entries, or the loop reads past its end.
    const uint8_t codes[] = {0x14, 0x15, 0x12, 0x11, 0x1E, 0x1D, 0x1C, 0x1F, 0x0B};
    for (int k = 0; k < cursorKeyCount; ++k) {
        const auto& d = rig.hw().keys().definition(static_cast<uint16_t>(0x15 + k));
        EXPECT_EQ(d[0], codes[k]) << "key " << 0x15 + k;
        EXPECT_EQ(d[1], 0);
        // What was there before is kept to be put back.
        const auto& before = machine::KeyDefinitions::defaultDefinition(static_cast<uint16_t>(0x15 + k));
        EXPECT_EQ(0, std::memcmp(cursorKeyCodeTable[k].savedDefinition, before.data(), 6));
    }
    // A second set-up that read the keys again would find the codes installed above and could save
    // those in place of the user's definitions.
    const uint32_t reads = rig.hw().keys().reads;
    picture(300, 200);
    setUpDisplay();
    EXPECT_EQ(rig.hw().keys().reads, reads);
}

TEST(SetUpDisplay, StopsWithTheScreenGivenBack) {
    struct Case {
        const char* what;
        machine::HardwareConfig config;
        int16_t monitorType, widthLimit, width, height;
        std::string message;
    };
    // A 1024x768 screen needs 1024 * 768 * 2 = 1572864 bytes, more than the 1048576 of 1 MB. The
    // pictures are 1100x800 because types 5 and 6 drop to a smaller screen for a small picture,
    // and the stop would not be reached.
    const Case cases[] = {
        {"no board", noBoard(), 0, 0, 640, 400, sj("グラフィック・アクセラレータを認識できません\n"_sj)},
        {"1 MB at 1024x768", board(0, 0, 1), 5, 0, 1100, 800,
         sj("１ＭＢのＶＲＡＭではこの解像度は指定できません。\n"_sj)},
        {"1 MB at 1024x768 on kind 5", board(5, 0, 1), 6, 0, 1100, 800,
         sj("１ＭＢのＶＲＡＭではこの解像度は指定できません。\n"_sj)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.config);
        viewerSettings.monitorType = c.monitorType;
        viewerSettings.widthLimit = c.widthLimit;
        viewerSettings.outputMode = 0;
        picture(c.width, c.height);
        // exitCodeOf gives -1 when the call returns, so a set-up that carries on fails here too.
        EXPECT_EQ(exitCodeOf([] { setUpDisplay(); }), 1);
        EXPECT_EQ(rig.console(), c.message);
        EXPECT_EQ(rig.hw().monitorPicture(), machine::MonitorPicture::Pc98);
        EXPECT_TRUE(rig.hw().keys().allDefaults());
        // chip() dereferences the board's chip, so it may be asked only when there is a board.
        if (rig.hw().hasBoard()) {
            EXPECT_FALSE(rig.chip().cpuMemoryEnabled());
        }
    }
}

TEST(SetUpDisplay, KeepsTheWholeHeightWhenEmsTakesTheRest) {
    struct Case {
        bool ems;
        int16_t multiImage, outputHeight, handle;
    };
    // 1 MB at a pitch of 640 holds 1048576 / 1280 = 819 lines. The full 1200 are kept only with
    // EMS installed and multiImage at 0; otherwise the height is cut to 819 and no handle is
    // taken.
    const Case cases[] = {{true, 0, 1200, 1}, {false, 0, 819, 0}, {true, -1, 819, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "EMS " << c.ems << " multi-image " << c.multiImage);
        machine::MachineConfig config = Rig::machineWith(board(0, 0, 1));
        config.ems.installed = c.ems;
        Rig rig(config);
        viewerSettings.outputMode = 0;
        viewerSettings.multiImage = c.multiImage;
        picture(640, 1200);
        setUpDisplay();
        EXPECT_EQ(displayGeometry.linesInVram, 819);
        EXPECT_EQ(displayGeometry.outputHeight, c.outputHeight);
        // Only zero against non-zero is compared; the 1 in the table stands for whatever handle
        // was given out.
        EXPECT_EQ(emsLineStore.handle != 0, c.handle != 0);
        // Done while this case's rig is still the current machine, before the next case replaces
        // it.
        releaseEms();
    }
}

// With the limit left at 0, the same board, type and picture size end the process. The user's 1024
// is taken as given, although 1048576 / 2048 = 512 lines are fewer than the 768 on screen.
TEST(SetUpDisplay, AUserLimitSkipsTheOneMegabyteCheck) {
    Rig rig(board(0, 0, 1));
    viewerSettings.monitorType = 5;
    viewerSettings.widthLimit = 1024;
    viewerSettings.outputMode = 0;
    picture(1100, 800);
    setUpDisplay();
    EXPECT_EQ(displayGeometry.screenHeight, 768);
    EXPECT_EQ(displayGeometry.linePitch, 1024);
    EXPECT_EQ(displayGeometry.linesInVram, 512);
}
