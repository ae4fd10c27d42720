// File names, single and wildcard runs, and what carries over from file to file and run to run.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/run.h"
#include "program/driver/driver.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;
namespace fs = std::filesystem;

namespace {

const std::string banner = "MOSAIKA for PC98+CL-GD54xx  Ver 1.03\n";
const std::string noPicture = sj("画像のないデータです。\n");
const std::string emptyJpeg = JpegBuilder().soi().eoi().data();

// A file after the first has an empty line before its name. The name is appended as it is, so it
// must already be in CP932.
std::string named(const std::string& cp932Name, bool first = true) {
    return sj(first ? "ファイル名 = " : "\nファイル名 = ") + cp932Name + "\n";
}

// A file holding only a comment naming it, so the output shows which file was read.
std::string labelled(const std::string& label) { return JpegBuilder().soi().comment(label).eoi().data(); }
// The labelled files hold no frame, so the comment line is followed by the no-picture message.
std::string shown(const std::string& label) { return sj("コメント域 = ") + label + "\n" + noPicture; }

// The tests write and open files by relative name, so the scratch directory has to last as long as
// the test does. Googletest builds a new fixture for each test, and files do not carry over
// between them.
class FileNames : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

// The label tells which file was read, and the printed name shows what became of the word. An
// extension is added only if the last part has no dot: "photo." stays as typed, while the dot in
// old.dir does not count. The drive letter is printed but does not affect which file is found, and
// PICS\tree finds Pics/Tree.JPG while keeping the typed case.
TEST_F(FileNames, DefaultExtensionAndDirectoryPrefix) {
    fs::create_directories("old.dir");
    fs::create_directories("Pics");
    writeFile("photo.jpg", labelled("photo.jpg"));
    writeFile("photo.", labelled("photo."));
    writeFile("old.dir/photo.jpg", labelled("old.dir/photo.jpg"));
    writeFile("Pics/Tree.JPG", labelled("Pics/Tree.JPG"));
    writeFile(u8"表.jpg", labelled("sjis"));
    const std::string absolute = dir.path().string();
    const struct {
        std::string word;         // as typed (UTF-8)
        std::string printedName;  // CP932
        std::string label;
    } cases[] = {
        {"photo", "photo.jpg", "photo.jpg"},
        {"photo.", "photo.", "photo."},
        {"old.dir\\photo", "old.dir\\photo.jpg", "old.dir/photo.jpg"},
        {"old.dir/photo", "old.dir/photo.jpg", "old.dir/photo.jpg"},
        {"c:photo", "c:photo.jpg", "photo.jpg"},
        {"PICS\\tree", "PICS\\tree.jpg", "Pics/Tree.JPG"},
        {"c:" + absolute + "/photo", "c:" + absolute + "/photo.jpg", "photo.jpg"},
        {"表", "\x95\x5C.jpg", "sjis"},  // the second byte of 表 is 0x5C and is no separator
    };
    for (const auto& c : cases) {
        auto r = host::runInProcess({"-w0", c.word});
        EXPECT_EQ(r.console, banner + named(c.printedName) + shown(c.label)) << c.word;
        EXPECT_EQ(r.exitCode, 0) << c.word;
    }
}

// The error comes without a file name line, as the name is printed only once the file is open.
// "photo" is tried as photo.jpg, and photo.jpeg is no substitute. Exit code 2 is for names; faults
// inside a file give 3.
TEST_F(FileNames, UnopenableNames) {
    fs::create_directories("dir.jpg");
    writeFile("photo.jpeg", emptyJpeg);
    for (const std::string& word :
         {std::string("missing"), std::string("dir.jpg"), std::string("photo"), std::string(300, 'n')}) {
        auto r = host::runInProcess({"-w0", word});
        EXPECT_EQ(r.console, banner + sj("ＪＰＥＧファイルをオープンできません。\n")) << word;
        EXPECT_EQ(r.exitCode, 2);
    }
}

// An empty file does open, so its name is printed before the error and the exit code is 3.
TEST_F(FileNames, EmptyFileEndsAtTheEndOfTheFile) {
    writeFile("empty.jpg", "");
    auto r = host::runInProcess({"-w0", "empty"});
    EXPECT_EQ(r.console, banner + named("empty.jpg") + sj("ＪＰＥＧファイルが途中で終りました。\n"));
    EXPECT_EQ(r.exitCode, 3);
}

class Wildcards : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

// The default extension applies to patterns too: "*" becomes "*.jpg" and leaves out d.txt, while
// "?.*" has a dot of its own and takes it in. The dead link costs neither a message nor the exit
// code of 0.
TEST_F(Wildcards, ShowsEachMatchAndSkipsOnesThatDoNotOpen) {
    writeFile("a.jpg", labelled("a"));
    fs::create_symlink("nowhere.jpg", "b.jpg");  // not listed: it cannot be opened
    writeFile("c.jpg", labelled("c"));
    writeFile("d.txt", labelled("d"));
    auto r = host::runInProcess({"-w0", "*"});
    EXPECT_EQ(r.console, banner + named("a.jpg") + shown("a") + named("c.jpg", false) + shown("c"));
    EXPECT_EQ(r.exitCode, 0);

    r = host::runInProcess({"-w0", "?.*"});
    EXPECT_EQ(r.console, banner + named("a.jpg") + shown("a") + named("c.jpg", false) + shown("c") +
                             named("d.txt", false) + shown("d"));
}

TEST_F(Wildcards, OpensEntriesUnderTheDirectoryPrefix) {
    fs::create_directories("pics/sub");
    writeFile("pics/x.jpg", labelled("x"));
    writeFile("pics/y.dat", labelled("y"));
    writeFile("pics/sub/z.jpg", labelled("z"));
    writeFile("x.jpg", labelled("wrong x"));
    const struct {
        std::string word;
        std::string expected;
    } cases[] = {
        {"pics/*", named("pics/x.jpg") + shown("x")},
        {"pics\\*.*", named("pics\\x.jpg") + shown("x") + named("pics\\y.dat", false) + shown("y")},
        {"pics.old/../pics/sub/*", named("pics.old/../pics/sub/z.jpg") + shown("z")},
        {"c:" + dir.path().string() + "/pics/?.jpg",
         named("c:" + dir.path().string() + "/pics/x.jpg") + shown("x")},
    };
    // The path pics.old/../pics/sub goes through this directory, so it has to exist before the
    // runs. Its dot also must not pass for an extension.
    fs::create_directories("pics.old");
    for (const auto& c : cases) {
        auto r = host::runInProcess({"-w0", c.word});
        EXPECT_EQ(r.console, banner + c.expected) << c.word;
        EXPECT_EQ(r.exitCode, 0) << c.word;
    }
}

TEST_F(Wildcards, JapaneseNamesKeepTheirSecondBytes) {
    writeFile(u8"表1.jpg", labelled("1"));
    writeFile(u8"表2.jpg", labelled("2"));
    auto r = host::runInProcess({"-w0", "表*"});
    // The literals are split because a hex escape takes in all hex digits that follow: "\x5C1" in
    // one piece would be a single escape for 0x5C1.
    EXPECT_EQ(r.console, banner +
                             named("\x95\x5C"
                                   "1.jpg") +
                             shown("1") +
                             named("\x95\x5C"
                                   "2.jpg",
                                   false) +
                             shown("2"));
}

TEST_F(Wildcards, NothingMatchesOrTheFirstEntryDoesNotOpen) {
    // In an empty directory the search itself fails, which has its own message but shares exit
    // code 2 with a file that cannot be opened.
    auto r = host::runInProcess({"-w0", "*"});
    EXPECT_EQ(r.console, banner + sj("ファイルが見つかりません。\n"));
    EXPECT_EQ(r.exitCode, 2);

    // First in the order, but no file DOS could open: the search passes it over.
    fs::create_symlink("nowhere.jpg", "a.jpg");
    writeFile("b.jpg", labelled("b"));
    r = host::runInProcess({"-w0", "*.jpg"});
    EXPECT_EQ(r.console, banner + named("b.jpg") + shown("b"));
    EXPECT_EQ(r.exitCode, 0);
    // Named as such, it is tried and refused.
    r = host::runInProcess({"-w0", "a.jpg"});
    EXPECT_EQ(r.console, banner + sj("ＪＰＥＧファイルをオープンできません。\n"));
    EXPECT_EQ(r.exitCode, 2);
}

// Unlike a file that does not open, a fault inside a file is final: c.jpg is not reached. The
// message gives the marker in decimal, 0xC2 = 194, and follows the name of b.jpg, which was
// already open.
TEST_F(Wildcards, AnErrorInOneFileEndsTheRun) {
    writeFile("a.jpg", labelled("a"));
    writeFile("b.jpg", JpegBuilder().soi().marker(0xC2).data());
    writeFile("c.jpg", labelled("c"));
    auto r = host::runInProcess({"-w0", "*"});
    EXPECT_EQ(r.console, banner + named("a.jpg") + shown("a") + named("b.jpg", false) +
                             sj("未サポートのＪＰＥＧフォーマット(194)です。\n"));
    EXPECT_EQ(r.exitCode, 3);
}

TEST_F(Wildcards, PerFileStateIsResetAndTablesCarryOver) {
    // a.jpg: tables, a restart interval and two stacked pictures; b.jpg: nothing of these.
    JpegBuilder a;
    a.soi().standardTables().dri(7).sof(0xC0, 8, 20, {{1, 1, 1, 0}}).eoi().eoi();
    a.soi().sof(0xC0, 8, 4, {{1, 1, 1, 0}}).eoi().eoi();
    writeFile("a.jpg", a.data());
    writeFile("b.jpg", emptyJpeg);

    auto r = host::runInProcess({"-w0", "-y", "a"});
    // The second picture starts below the first one's 20 lines; its own 4 lines are not added.
    EXPECT_EQ(pictureTop, 20);
    EXPECT_EQ(restartInterval, 0);  // the second picture has no DRI of its own

    // "*" reads a.jpg and then b.jpg, so the checks below see the state after a file that sets no
    // tables, interval or picture itself.
    r = host::runInProcess({"-w0", "-y", "-m5", "-o9", "-l700", "-d2", "*"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(pictureTop, 0);
    EXPECT_EQ(restartInterval, 0);
    EXPECT_EQ(restartCountdown, 0);
    // b.jpg defines no tables, so these are still the ones a.jpg loaded; -1 means defined.
    EXPECT_EQ(quantTables[0].isDefined, -1);
    EXPECT_EQ(dcTables[1].isDefined, -1);
    EXPECT_EQ(acTables[1].isDefined, -1);
    // The options hold for the whole run: -m5, -o9, -l700, -d2 and -y are unchanged after the
    // second file.
    EXPECT_EQ(viewerSettings.outputMode, 5);
    EXPECT_EQ(viewerSettings.leftOffset, 9);
    EXPECT_EQ(viewerSettings.widthLimit, 700);
    EXPECT_EQ(viewerSettings.monitorType, 2);
    EXPECT_EQ(viewerSettings.multiImage, -1);
}

// Tables outlive a file but must not outlive a run. The same file is shown before and after a run
// that loads tables, and both outputs have to be identical.
TEST(Runs, ASecondRunStartsLikeTheFirst) {
    ScratchDirectory dir;
    JpegBuilder tables;
    tables.soi().standardTables().dri(3).sof(0xC0, 8, 8, {{1, 1, 1, 0}}).eoi();
    writeFile("tables.jpg", tables.data());
    // Uses table 0 of every kind without loading any.
    JpegBuilder bare;
    bare.soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).entropyBits("001010").eoi();
    writeFile("bare.jpg", bare.data());

    auto first = host::runInProcess({"-w0", "-m0", "-y", "-i3", "bare"});
    auto loaded = host::runInProcess({"-w0", "-m0", "-y", "-i3", "-o5", "tables"});
    // Shows that the run before really left tables loaded; without that the comparison below would
    // prove nothing.
    EXPECT_EQ(dcTables[0].isDefined, -1);
    auto again = host::runInProcess({"-w0", "-m0", "-y", "-i3", "bare"});
    EXPECT_EQ(again.console, first.console);
    EXPECT_EQ(again.exitCode, 3);
    // Had table 0 survived, the scan would find it defined and this message would be absent.
    EXPECT_NE(again.console.find(sj("未定義のＤＣハフマンテーブル(0)を使用しています。\n")),
              std::string::npos);
    // The interval of 3 from tables.jpg and the offset from -o5 are gone as well.
    EXPECT_EQ(restartInterval, 0);
    EXPECT_EQ(viewerSettings.leftOffset, 0);
}

}  // namespace
