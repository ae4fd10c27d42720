// The files the viewer cannot read as they are, given as lossless copies: the
// progressive and arithmetic-coded kinds as baseline ones, photos turned
// upright on request; and the files no copy is made of, which reach the
// viewer as they are. jpegtran is the reference for what each copy must show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file_copies.h"
#include "host/run.h"
#include "machine/dos.h"
#include "tests/support/viewer_run.h"

namespace {

namespace fs = std::filesystem;

// The drive reads a stand-in as it reads the file: in pieces, to its end, and
// lets go of it at the close; a file without one is its own bytes.
TEST(DosStandIns, AStandInIsReadInTheFilesPlaceAndFreedAtTheClose) {
    testrun::ScratchDirectory dir("stand-ins");
    dir.write("a.jpg", {1, 2, 3});
    dir.write("b.jpg", {4, 5, 6, 7});
    // The count of owners is part of the test: it is 1 while only this variable holds the bytes.
    // The callback below captures it by reference and so adds no owner.
    auto copy = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{9, 8, 7, 6, 5});
    machine::Dos dos;
    dos.setCurrentDirectory(dir.path().string());
    std::string asked;
    // The callback receives a descriptor that is already open and the name asked for. A null
    // answer leaves the file to be read as its own bytes, which is the case of b.jpg.
    dos.setStandIn([&](int fd, std::string_view name) -> std::shared_ptr<const std::vector<uint8_t>> {
        EXPECT_GE(fd, 0);
        asked = name;
        return name == "a.jpg" ? copy : nullptr;
    });
    const int a = dos.open("a.jpg");
    ASSERT_GE(a, machine::Dos::firstHandle);
    EXPECT_EQ(asked, "a.jpg");
    uint8_t buffer[8] = {};
    // Three reads walk the 5 bytes: 3 of them, then the 2 that are left although 8 are asked for,
    // then 0 at the end. The second read writes at buffer + 3, so the pieces join up for the
    // comparison.
    EXPECT_EQ(dos.read(a, buffer, 3), 3);
    EXPECT_EQ(dos.read(a, buffer + 3, 8), 2);
    EXPECT_EQ(dos.read(a, buffer, 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    // One owner is the variable above, the other is the drive's open file. The close of a must
    // bring this back to 1 while b is still open.
    EXPECT_EQ(copy.use_count(), 2);
    const int b = dos.open("b.jpg");
    EXPECT_EQ(dos.read(b, buffer, 8), 4);
    EXPECT_EQ(buffer[0], 4);
    dos.close(a);
    EXPECT_EQ(copy.use_count(), 1);
    // The end of the process lets go of it as well.
    const int again = dos.open("a.jpg");
    ASSERT_GE(again, machine::Dos::firstHandle);
    EXPECT_EQ(copy.use_count(), 2);
    dos.closeAll();
    EXPECT_EQ(copy.use_count(), 1);
    // b was never closed on its own, so a count of 0 shows that closeAll took it along with the
    // reopened a.jpg.
    EXPECT_EQ(dos.openFiles(), 0);
}

}  // namespace

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"

namespace {

// The shell's exit status is 0 only when it finds the program; both of its outputs are thrown away
// so that a missing tool leaves no noise in the test log.
bool haveJpegtran() { return std::system("command -v jpegtran >/dev/null 2>&1") == 0; }

// This has to be a macro used in the test's own body, because GTEST_SKIP returns from the function
// it stands in: from a helper it would leave the helper alone and the test would run on. The
// do-while makes it a single statement.
#define NEED_COPIES_AND_JPEGTRAN()                                                              \
    do {                                                                                        \
        if (!MOSAIKA_HAVE_JPEG_COPIES_VALUE) GTEST_SKIP() << "built without the copies";        \
        if (!haveJpegtran()) GTEST_SKIP() << "jpegtran (libjpeg-turbo-progs) is not installed"; \
    } while (0)

#if MOSAIKA_HAVE_JPEG_COPIES
// The preprocessor setting is turned into a constant because a macro's expansion cannot hold an
// #if. The tests can then ask for it in an ordinary condition, and the code after the skip is
// compiled in both builds.
constexpr bool MOSAIKA_HAVE_JPEG_COPIES_VALUE = true;
#else
constexpr bool MOSAIKA_HAVE_JPEG_COPIES_VALUE = false;
#endif

// jpegtran's output for the file: the reference copy.
std::vector<uint8_t> jpegtran(const std::string& arguments, const fs::path& file) {
    // The command goes through a shell, and the quotes keep a path with spaces in one piece. The
    // path itself must hold no single quote.
    const std::string command = "jpegtran " + arguments + " '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<uint8_t> out;
    // Without a pipe the caller gets an empty vector, and no failure is recorded here.
    if (!pipe) return out;
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    // A nonzero status fails the test but does not stop it, and the bytes read so far are still
    // returned. The inputs therefore have to be files jpegtran reads without complaint; the
    // damaged ones are made from its output afterwards.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// A segment put right after SOI.
std::vector<uint8_t> withSegment(std::vector<uint8_t> jpeg, uint8_t marker, const std::string& body) {
    // A JPEG segment's length counts its own two bytes but not the marker, and is written high
    // byte first. The 12 bytes of "kept comment" give 14, stored as 00 0E. The body may have at
    // most 65533 bytes, or the length no longer fits.
    const std::size_t length = body.size() + 2;
    std::vector<uint8_t> segment = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length)};
    segment.insert(segment.end(), body.begin(), body.end());
    // Offset 2 is just past FF D8, so the input must begin with SOI. Of several segments added in
    // turn, the last one added stands first in the file.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// An Exif APP1 whose IFD0 holds the orientation alone, in either byte order.
std::vector<uint8_t> withOrientation(const std::vector<uint8_t>& jpeg, int orientation, bool bigEndian) {
    // The TIFF header is the byte-order mark, the number 42 (the '*') and the offset 8 at which
    // IFD0 begins, right after these 8 bytes. The explicit length is needed because the text holds
    // zero bytes.
    std::string tiff = bigEndian ? std::string("MM\0*\0\0\0\x08", 8) : std::string("II*\0\x08\0\0\0", 8);
    auto u16 = [&](unsigned v) {
        if (bigEndian) {
            tiff += static_cast<char>(v >> 8);
            tiff += static_cast<char>(v & 0xFF);
        } else {
            tiff += static_cast<char>(v & 0xFF);
            tiff += static_cast<char>(v >> 8);
        }
    };
    // The two halves follow the byte order as well: the value 1 becomes 00 00 00 01 big-endian and
    // 01 00 00 00 little-endian.
    auto u32 = [&](unsigned v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    u16(1);       // one entry
    u16(0x0112);  // orientation
    u16(3);       // SHORT
    u32(1);       // one of them
    // An entry's value field is four bytes wide, and a SHORT sits in its first two in either byte
    // order. That is why the value and its padding are two u16 calls; a single u32 would put a
    // big-endian value in the wrong half.
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0);  // no next IFD
    // Offsets inside the TIFF part count from its own first byte, so the six bytes of the Exif
    // prefix do not change the 8 in the header.
    return withSegment(jpeg, 0xE1, std::string("Exif\0\0", 6) + tiff);
}

// A picture whose size is no multiple of its 16x16 MCU, with a comment the report shows.
std::vector<uint8_t> basePhoto(int width = 203, int height = 141, bool cmyk = false) {
    fixtures::EncodeOptions options;
    options.cmyk = cmyk;
    // 203 is 12 * 16 + 11 and 141 is 8 * 16 + 13, so both edges end in a partial MCU. The upright
    // tests rely on this to have columns and rows that a lossless turn leaves out.
    const fixtures::Picture picture = fixtures::makePicture(width, height, 3, 7);
    return withSegment(fixtures::encodeJpeg(picture, options), 0xFE, "kept comment");
}

// The whole line is built, newline included, because the tests compare the error output for
// equality and a second or altered message has to show.
std::string note(const std::string& file, const std::string& text) {
    return "mosaika: " + file + ": note: " + text + "\n";
}

const std::string asIsAdvice = " (--as-is gives the viewer the file itself)";

TEST(BaselineCopies, EachKindOfFileGetsItsAnswerAndACopyShowsWhatJpegtransCopyShows) {
    NEED_COPIES_AND_JPEGTRAN();
    testrun::ScratchDirectory dir("copies");
    dir.write("base.jpg", basePhoto());
    dir.write("cmyk.jpg", basePhoto(203, 141, true));
    const fs::path base = dir.path() / "base.jpg";
    // These variants store the same coefficients as base.jpg in another coding, so a lossless
    // baseline copy has to decode to the same picture.
    dir.write("progressive.jpg", jpegtran("-progressive -copy all", base));
    dir.write("arithmetic.jpg", jpegtran("-arithmetic -copy all", base));
    dir.write("progressive-arithmetic.jpg", jpegtran("-progressive -arithmetic -copy all", base));
    // Here the copy succeeds and the picture is still refused, for its number of components. The
    // run is expected to give both the note and an error, with exit code 4 where an unsupported
    // coding gives 3.
    dir.write("cmyk-progressive.jpg", jpegtran("-progressive -copy all", dir.path() / "cmyk.jpg"));
    const std::vector<uint8_t> progressive = jpegtran("-progressive -copy all", base);
    // Cut in its scans: libjpeg-turbo warns of the early end, and no copy is made.
    dir.write("cut-progressive.jpg",
              std::vector<uint8_t>(progressive.begin(), progressive.begin() + progressive.size() / 2));
    // The frame header says 12-bit samples: no baseline copy can hold them.
    std::vector<uint8_t> twelve = progressive;
    // After the marker FF C2 come two length bytes and then the sample precision, hence i + 4,
    // which the loop's bound keeps inside the file. Only the first match is changed.
    for (std::size_t i = 2; i + 4 < twelve.size(); ++i)
        if (twelve[i] == 0xFF && twelve[i + 1] == 0xC2) {
            twelve[i + 4] = 12;
            break;
        }
    dir.write("twelve-bit.jpg", twelve);

    struct Row {
        const char* file;
        int exitCode;
        std::string errors;
        bool copied;  // the video memory is that of jpegtran's baseline copy shown --as-is
    };
    // The rows put the kind of JPEG in front of this text, so the comma that opens it belongs to
    // the sentence.
    const std::string copiedText = ", shown from a lossless baseline copy" + asIsAdvice;
    const std::vector<Row> rows = {
        {"base.jpg", 0, "", false},
        {"progressive.jpg", 0, note("progressive.jpg", "progressive JPEG" + copiedText), true},
        {"arithmetic.jpg", 0, note("arithmetic.jpg", "arithmetic-coded JPEG" + copiedText), true},
        {"progressive-arithmetic.jpg", 0,
         note("progressive-arithmetic.jpg", "progressive arithmetic-coded JPEG" + copiedText), true},
        {"cmyk-progressive.jpg", 4,
         note("cmyk-progressive.jpg", "progressive JPEG" + copiedText) +
             "mosaika: cmyk-progressive.jpg: only greyscale (1 component) and YCbCr (3 components) pictures "
             "are "
             "shown: make a copy with 'convert' of ImageMagick (-colorspace sRGB) (exit 4)\n",
         false},
        {"cut-progressive.jpg", 3,
         "mosaika: cut-progressive.jpg: progressive JPEG (SOF2) is not supported, and no lossless baseline "
         "copy "
         "could be made (libjpeg-turbo cannot read the whole file: Premature end of JPEG file) (exit 3)\n",
         false},
        {"twelve-bit.jpg", 3,
         "mosaika: twelve-bit.jpg: progressive JPEG (SOF2) is not supported, and no lossless baseline copy "
         "could "
         "be made (no lossless baseline copy can be made of 12-bit samples (baseline is 8-bit)) (exit 3)\n",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        for (const char* mode : {"-m3", "-m0"}) {
            SCOPED_TRACE(mode);
            const host::InProcessResult r = testrun::runIn(dir.path(), {mode, "-w0", row.file});
            EXPECT_EQ(r.exitCode, row.exitCode) << r.errors;
            // Equality also demands silence where nothing is expected: base.jpg must give no note
            // at all.
            EXPECT_EQ(r.errors, row.errors);
            // The comment segment is kept: the viewer's report shows it.
            if (row.exitCode == 0) {
                EXPECT_NE(r.consoleUtf8.find("kept comment"), std::string::npos) << r.consoleUtf8;
            }
            if (!row.copied) continue;
            // The reference is a baseline file made from the same input and shown with --as-is, so
            // the viewer's own copying has no part in it. As both copies carry the same
            // coefficients, the video memory must agree byte for byte, with no tolerance.
            dir.write("reference.jpg", jpegtran("-copy all", dir.path() / row.file));
            const host::InProcessResult reference =
                testrun::runIn(dir.path(), {"--as-is", mode, "-w0", "reference.jpg"});
            ASSERT_EQ(reference.exitCode, 0) << reference.errors;
            EXPECT_TRUE(r.videoMemory == reference.videoMemory);
        }
        // --as-is: the viewer's own answer, and no note.
        const host::InProcessResult asIs = testrun::runIn(dir.path(), {"--as-is", "-w0", row.file});
        // The rows without a copy differ too much in their --as-is answers to share one check, so
        // they are run but not examined here.
        if (row.copied) {
            EXPECT_EQ(asIs.exitCode, 3);
            EXPECT_EQ(asIs.errors.find("note:"), std::string::npos) << asIs.errors;
            EXPECT_NE(asIs.errors.find("when --as-is is left out"), std::string::npos) << asIs.errors;
        }
    }
}

// A run of baseline files maps nothing of libjpeg-turbo: with the module
// missing it goes on as ever; the first file that needs a copy names it.
TEST(BaselineCopies, OnlyAFileThatNeedsACopyLoadsTheModule) {
    NEED_COPIES_AND_JPEGTRAN();
    testrun::ScratchDirectory dir("copies-module");
    dir.write("base.jpg", basePhoto(64, 48));
    dir.write("prog.jpg", jpegtran("-progressive", dir.path() / "base.jpg"));
    auto run = [&](const std::string& file) {
        // The redirections work in order: the error output goes to the pipe first, then standard
        // output alone is discarded. The echoed exit status thus ends the text that is read. The
        // module directory named here does not exist, so any attempt to load the module must fail.
        const std::string command = "cd '" + dir.path().string() + "' && MOSAIKA_MODULE_DIR='" +
                                    dir.path().string() + "/nowhere' ASAN_OPTIONS=detect_leaks=0 '" +
                                    MOSAIKA_BINARY + "' --display=none -w0 -i0 " + file +
                                    " 2>&1 >/dev/null; echo $?";
        std::string out;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char block[4096];
            std::size_t n;
            while ((n = std::fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
            ::pclose(p);
        }
        return out;
    };
    // Only the echoed status is left, which shows that a baseline file ran to its end without a
    // word about the module.
    EXPECT_EQ(run("base.jpg"), "0\n");
    const std::string progressive = run("prog.jpg");
    // Position 0 means nothing was printed before this message. The reason in the parentheses
    // depends on the loader, so only its telling parts are looked for: the module's name and the
    // directory it was sought in.
    EXPECT_EQ(progressive.find("mosaika: prog.jpg: progressive JPEG (SOF2) is not supported, and no lossless "
                               "baseline copy could be made ("),
              0u)
        << progressive;
    EXPECT_NE(progressive.find("mosaika-jpeg.so"), std::string::npos) << progressive;
    EXPECT_NE(progressive.find(dir.path().string() + "/nowhere"), std::string::npos) << progressive;
    // The message's last line comes first, then the status from echo, so the code in the text and
    // the real one are compared at once.
    EXPECT_NE(progressive.find("(exit 3)\n3\n"), std::string::npos) << progressive;
}

TEST(OpenFailures, TheLineSaysWhyTheFileDidNotOpen) {
    testrun::ScratchDirectory dir("open-failures");
    fs::create_directory(dir.path() / "album.jpg");
    fs::create_directory(dir.path() / "photos");
    // Two bytes are enough, since the run is expected to end before any content is read.
    dir.write("bare", {0xFF, 0xD8});
    dir.write("locked.jpg", {0xFF, 0xD8});
    ::chmod((dir.path() / "locked.jpg").c_str(), 0);
    struct Case {
        const char* name;
        std::string line;
        bool asRoot;  // root reads every file
    };
    // A name without an extension is tried with ".jpg" added, so the line lists both names and
    // leads with the longer one. missing.jpeg has an extension, so it is tried alone and the line
    // has no list.
    const std::vector<Case> cases = {
        {"album.jpg", "mosaika: album.jpg: is a directory, not a file (exit 2)\n", true},
        {"photos",
         "mosaika: photos.jpg: no such file (names tried: photos, photos.jpg): photos is a directory; for "
         "the "
         "pictures in it give 'photos/*.jpg' (exit 2)\n",
         true},
        {"missing", "mosaika: missing.jpg: no such file (names tried: missing, missing.jpg) (exit 2)\n",
         true},
        {"missing.jpeg", "mosaika: missing.jpeg: no such file (exit 2)\n", true},
        {"bare",
         "mosaika: bare.jpg: no such file (names tried: bare, bare.jpg): the viewer gives a name without an "
         "extension \".jpg\", so bare itself is not opened; rename it bare.jpg (exit 2)\n",
         true},
        {"locked.jpg", "mosaika: locked.jpg: cannot open it: permission denied (exit 2)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root would open locked.jpg in spite of its mode 0, and the expected line would not
        // appear.
        if (!c.asRoot && ::geteuid() == 0) continue;
        const host::InProcessResult r = testrun::runIn(dir.path(), {"-w0", c.name});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.errors, c.line);
    }
}

TEST(BaselineCopies, TheViewersWildcardRunShowsProgressiveFilesInTheMiddle) {
    NEED_COPIES_AND_JPEGTRAN();
    testrun::ScratchDirectory dir("copies-wildcard");
    // The files that need a copy lie between two that do not, so the run must go on after a copy
    // as well as before one.
    dir.write("a.jpg", basePhoto(64, 48));
    const fs::path a = dir.path() / "a.jpg";
    dir.write("b.jpg", jpegtran("-progressive", a));
    dir.write("c.jpg", jpegtran("-arithmetic", a));
    dir.write("d.jpg", basePhoto(80, 40));
    const host::InProcessResult r = testrun::runIn(dir.path(), {"-w0", "-i0", "*.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        EXPECT_NE(r.consoleUtf8.find(std::string("ファイル名 = ") + name), std::string::npos)
            << name << r.consoleUtf8;
    // The comparison covers the whole error output: one note for each copied file, in name order,
    // and none for a.jpg or d.jpg.
    EXPECT_EQ(r.errors,
              note("b.jpg", "progressive JPEG, shown from a lossless baseline copy" + asIsAdvice) +
                  note("c.jpg", "arithmetic-coded JPEG, shown from a lossless baseline copy" + asIsAdvice));
    // The PC-98's own run ends at the first file it cannot show.
    const host::InProcessResult asIs = testrun::runIn(dir.path(), {"--as-is", "-w0", "-i0", "*.jpg"});
    // With --as-is the run stops at b.jpg with exit code 3, so the name of c.jpg must not be
    // printed.
    EXPECT_EQ(asIs.exitCode, 3);
    EXPECT_EQ(asIs.consoleUtf8.find("ファイル名 = c.jpg"), std::string::npos) << asIs.consoleUtf8;
}

TEST(UprightCopies, EveryOrientationShowsWhatJpegtransTurnShows) {
    NEED_COPIES_AND_JPEGTRAN();
    testrun::ScratchDirectory dir("upright");
    const std::vector<uint8_t> photo = basePhoto();
    // The index is the EXIF orientation and the entry is the jpegtran option that undoes it.
    // Orientations begin at 1, so entry 0 is a filler, and orientation 1 needs no turn.
    const char* const turns[9] = {
        "",           "",           "-flip horizontal", "-rotate 180", "-flip vertical",
        "-transpose", "-rotate 90", "-transverse",      "-rotate 270"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool progressive : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (progressive ? " progressive" : ""));
            // Even orientations are written big-endian and odd ones little-endian, which covers
            // both byte orders without doubling the number of runs.
            std::vector<uint8_t> file = withOrientation(photo, orientation, orientation % 2 == 0);
            dir.write("stored.jpg", file);
            if (progressive)
                dir.write("photo.jpg", jpegtran("-progressive -copy all", dir.path() / "stored.jpg"));
            else
                dir.write("photo.jpg", file);
            // The reference is turned from stored.jpg in the progressive case too, since both hold
            // the same picture. -trim drops the partial blocks that a lossless turn cannot move to
            // the opposite edge. Orientation 1 uses the file itself, because jpegtran has nothing
            // to do.
            const std::vector<uint8_t> turned =
                orientation == 1 ? file
                                 : jpegtran(std::string(turns[orientation]) + " -trim -copy all",
                                            dir.path() / "stored.jpg");
            dir.write("reference.jpg", turned);
            const host::InProcessResult reference =
                testrun::runIn(dir.path(), {"--as-is", "-m0", "-w0", "reference.jpg"});
            ASSERT_EQ(reference.exitCode, 0) << reference.errors;
            const host::InProcessResult r =
                testrun::runIn(dir.path(), {"--upright", "-m0", "-w0", "photo.jpg"});
            ASSERT_EQ(r.exitCode, 0) << r.errors;
            EXPECT_TRUE(r.videoMemory == reference.videoMemory);
            // The note says what was done, and how much of the edge a lossless turn left out.
            const host::JpegHead was = host::readJpegHead(file), now = host::readJpegHead(turned);
            // Orientations 5 to 8 exchange width and height, so the stored height has to be
            // compared with the new width. For orientation 6 the stored 203x141 becomes 128x203:
            // 141 - 128 gives 13 columns left out, 203 - 203 gives no rows.
            const bool across = orientation >= 5;
            const int columns = (across ? was.height : was.width) - now.width;
            const int rows = (across ? was.width : was.height) - now.height;
            // With nothing to turn, only a progressive file gets a note, and it is the ordinary
            // one about the baseline copy. The checks on the turn below would not hold here.
            if (orientation == 1) {
                EXPECT_EQ(r.errors,
                          progressive
                              ? note("photo.jpg",
                                     "progressive JPEG, shown from a lossless baseline copy" + asIsAdvice)
                              : "");
                continue;
            }
            EXPECT_NE(r.errors.find("(EXIF orientation " + std::to_string(orientation)), std::string::npos)
                << r.errors;
            // Two truth values are compared: the word must be missing exactly when nothing was
            // cut, so a note that reports zero columns fails as well.
            EXPECT_EQ(r.errors.find(" column") == std::string::npos, columns == 0) << r.errors;
            EXPECT_EQ(r.errors.find(" row") == std::string::npos, rows == 0) << r.errors;
            if (columns) {
                // The text stops before any plural ending, so it matches one column as well as
                // several.
                EXPECT_NE(r.errors.find(std::to_string(columns) + " column"), std::string::npos) << r.errors;
            }
            if (rows) {
                EXPECT_NE(r.errors.find(std::to_string(rows) + " row"), std::string::npos) << r.errors;
            }
            // A progressive file that is turned gets both facts in its note, and a baseline one
            // must not be called progressive.
            EXPECT_EQ(r.errors.find("progressive JPEG") != std::string::npos, progressive) << r.errors;
            // Without --upright the note says how to see it upright, and the picture is the stored one.
            const host::InProcessResult stored = testrun::runIn(dir.path(), {"-m0", "-w0", "photo.jpg"});
            EXPECT_NE(stored.errors.find("--upright shows it upright"), std::string::npos) << stored.errors;
        }
    }
}

// The copy is made directly through copyFor here, without a viewer run or jpegtran, so that the
// header of the copied bytes can be read back.
TEST(UprightCopies, TheCopysOrientationTagSaysUpright) {
    if (!MOSAIKA_HAVE_JPEG_COPIES_VALUE) GTEST_SKIP() << "built without the copies";
    for (bool bigEndian : {false, true}) {
        const std::vector<uint8_t> file = withOrientation(basePhoto(), 6, bigEndian);
        const host::JpegHead head = host::readJpegHead(file);
        ASSERT_EQ(head.orientation, 6);
        host::CopyChoice choice;
        choice.upright = true;
        const host::FileCopy copy = host::copyFor(file, head, choice, host::jpegCopier);
        // A failed copy has no bytes, and the lines below dereference them, so the test has to
        // stop here; the refusal text tells why.
        ASSERT_TRUE(copy.bytes) << copy.refusal;
        const host::JpegHead made = host::readJpegHead(*copy.bytes);
        // The pixels have been turned, so a tag still saying 6 would make a program that honours
        // it turn the picture a second time.
        EXPECT_EQ(made.orientation, 1);
        EXPECT_EQ(made.frame, 0xC0);
        // The stored height becomes the width, cut to whole MCUs: 141 / 16 is 8, times 16 is 128.
        // The stored width becomes the height and stays 203, because its partial block ends at the
        // bottom edge, where a partial block is allowed.
        EXPECT_EQ(made.width, 141 / 16 * 16);
        EXPECT_EQ(made.height, 203);
    }
}

// The frame header is found past segments of any kind, and what comes first decides.
TEST(JpegHeads, TheFirstFrameHeaderAndTheOrientationAreRead) {
    const std::vector<uint8_t> photo = basePhoto(40, 24);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int frame;
        int orientation;
    };
    // JPEG lets a marker be preceded by any number of FF bytes, so a reader that takes the first
    // FF and the next byte as a marker would go astray here.
    std::vector<uint8_t> fills = photo;
    fills.insert(fills.begin() + 2, {0xFF, 0xFF, 0xFF});  // fill bytes before the next marker
    // The body is laid out like a frame header: precision 8, height 0x18 = 24, width 0x28 = 40,
    // then one component. The baseline frame still follows, so the hierarchical flag has to come
    // from this earlier segment.
    std::vector<uint8_t> hierarchical =
        withSegment(photo, 0xDE, std::string("\x08\0\x18\0\x28\x01\x01\x11\x00", 9));
    // A frame of -1 stands for no frame header found and an orientation of 0 for no tag. In the
    // cut file the comment segment ends at byte 18, so 30 bytes reach past it but not as far as a
    // frame header.
    const std::vector<Case> cases = {
        {"baseline", photo, 0xC0, 0},
        {"fill bytes", fills, 0xC0, 0},
        {"orientation big-endian", withOrientation(photo, 8, true), 0xC0, 8},
        {"orientation little-endian", withOrientation(photo, 3, false), 0xC0, 3},
        {"no SOI", std::vector<uint8_t>(photo.begin() + 2, photo.end()), -1, 0},
        {"cut in a segment", std::vector<uint8_t>(photo.begin(), photo.begin() + 30), -1, 0},
        {"empty", {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::JpegHead head = host::readJpegHead(c.bytes);
        EXPECT_EQ(head.frame, c.frame);
        EXPECT_EQ(head.orientation, c.orientation);
        // Without a frame header there is no size to compare, so the broken inputs are checked for
        // their frame and orientation alone.
        if (c.frame >= 0) {
            EXPECT_EQ(head.width, 40);
            EXPECT_EQ(head.height, 24);
            EXPECT_EQ(head.precision, 8);
        }
    }
    EXPECT_TRUE(host::readJpegHead(hierarchical).hierarchical);
}

TEST(FileSignatures, AFileThatIsNoJpegIsNamedForWhatItIsWithoutJpegAdvice) {
    testrun::ScratchDirectory dir("signatures");
    struct Case {
        const char* file;
        std::string bytes;
        const char* kind;
    };
    // Explicit lengths keep the zero bytes that would otherwise end a string. Some literals are
    // split because a hex escape takes in all the hex digits after it: the f of ftyp and the E of
    // ELF would join the byte before them. The last row matches no known kind, so its first four
    // bytes are named in place of one.
    const std::vector<Case> cases = {
        {"png.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "a PNG image"},
        {"gif.jpg", "GIF89a\x01\0\x01\0", "a GIF image"},
        {"gif87.jpg", "GIF87a\x01\0\x01\0", "a GIF image"},
        {"bmp.jpg", std::string("BM\x36\0\0\0\0\0\0\0", 10), "a BMP image"},
        {"tiff-ii.jpg", std::string("II*\0\x08\0\0\0", 8), "a TIFF image"},
        {"tiff-mm.jpg", std::string("MM\0*\0\0\0\x08", 8), "a TIFF image"},
        {"webp.jpg", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP image"},
        {"heif.jpg",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16),
         "a HEIF image"},
        {"avif.jpg",
         std::string("\0\0\0\x1C"
                     "ftypavif\0\0\0\0",
                     16),
         "an AVIF image"},
        {"pdf.jpg", "%PDF-1.7\n%\xE2\xE3\xCF\xD3", "a PDF document"},
        {"zip.jpg", std::string("PK\x03\x04\x14\0\0\0", 8), "a ZIP archive"},
        {"gzip.jpg", std::string("\x1F\x8B\x08\0\0\0", 6), "gzip-compressed data"},
        {"elf.jpg",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0",
                     8),
         "an ELF executable"},
        {"text.jpg", "Hello, world\n", "text"},
        {"utf8.jpg", "写真の説明です\n", "text"},
        {"bytes.jpg", std::string("\x00\x01\x02\x03\x80\x81", 6),
         "a file that begins with the bytes 00 01 02 03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // All the names end in .jpg, so the kind can be told from the contents alone.
        dir.write(c.file, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        const host::InProcessResult r = testrun::runIn(dir.path(), {"-w0", c.file});
        EXPECT_EQ(r.exitCode, 3);
        // The full line is compared, so advice on converting a JPEG, as other refusals give it,
        // would fail the test.
        EXPECT_EQ(r.errors,
                  "mosaika: " + std::string(c.file) + ": not a JPEG file (it is " + c.kind + ") (exit 3)\n");
        // The Japanese console stays the viewer's own.
        EXPECT_EQ(r.consoleUtf8.find("not a JPEG"), std::string::npos);
    }
}

}  // namespace

#endif
