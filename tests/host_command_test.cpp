// The host around the program: which words are host paths, several names run
// in turn on one machine, the English line for every stop, and the escaping
// of every word a host message repeats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/console_text.h"
#include "host/explain.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/run.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "program/base/console.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/viewer_run.h"

#if MOSAIKA_HAVE_LIBJPEG
#include "tests/support/jpeg_fixtures.h"
#endif

namespace {

namespace fs = std::filesystem;

// Reads to the end of the file. A file that cannot be opened gives an empty vector and no error,
// so a caller learns of it from the size alone.
std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> sample() { return bytesOf(MOSAIKA_SOURCE_DIR "/samples/sample.jpg"); }

// Copies by the string's length, so zero bytes inside a std::string survive. A literal is turned
// into a std::string on the way in and ends at its first zero byte.
std::vector<uint8_t> textBytes(const std::string& s) { return {s.begin(), s.end()}; }

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa". The texts counted in these tests do not overlap themselves.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HostPaths, WordsThatNameHostFilesBecomeDriveCAndOptionsStayOptions) {
    testrun::ScratchDirectory dir("host-paths");
    const std::string d = dir.path().string();
    dir.write("photo.jpg", sample());
    fs::create_directories(dir.path() / "with space");
    dir.write("with space/写真.jpg", sample());
    dir.write("noext.jpg", sample());
    struct Case {
        std::string word;
        std::string expected;
    };
    // Existence alone does not decide: "/" is a directory on the host and still stays an option.
    // The pattern in *.JPG becomes a path although the file there ends in .jpg, because its
    // directory is what counts. A relative name such as photo.jpg is left without the drive
    // prefix.
    const std::vector<Case> cases = {
        {d + "/photo.jpg", "c:" + d + "/photo.jpg"},   // an existing file
        {d + "/missing.jpg", d + "/missing.jpg"},      // nothing there: an option
        {d + "/*.jpg", "c:" + d + "/*.jpg"},           // a pattern in an existing directory
        {d + "/nowhere/*.jpg", d + "/nowhere/*.jpg"},  // a pattern in no directory
        {d, "c:" + d},                                 // a directory
        {d + "/with space/写真.jpg", "c:" + d + "/with space/写真.jpg"},  // spaces and Japanese
        {d + "/with space/*.JPG", "c:" + d + "/with space/*.JPG"},
        {d + "/noext", "c:" + d + "/noext"},  // the viewer adds .jpg, and the file is there
        {"/m2", "/m2"},
        {"/", "/"},
        {"/?", "/?"},
        {"/i3", "/i3"},
        {"photo.jpg", "photo.jpg"},
        {"-m2", "-m2"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::hostPathWord(c.word), c.expected) << c.word;

    // And the viewer then opens the host file itself.
    const host::InProcessResult r =
        host::runInProcess({"-w0", "-i0", "--display=none", d + "/with space/写真.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.consoleUtf8 << r.errors;
    // The name is looked for with its c: prefix, as the viewer printed it. That shows the
    // rewritten word reached the program and that the space and the Japanese letters came through
    // unharmed.
    EXPECT_NE(r.consoleUtf8.find("ファイル名 = c:" + d + "/with space/写真.jpg"), std::string::npos)
        << r.consoleUtf8;
    // A word that is no host path is the viewer's option, and refused as one, with a hint.
    const host::InProcessResult missing = host::runInProcess({"-w0", d + "/missing.jpg"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.errors,
              "mosaika: '" + d +
                  "/missing.jpg': no such file or directory (a word that begins with / is a host "
                  "path only when it names an existing file or directory, or a pattern in one) "
                  "(exit 2)\n");
    // A pattern is still the program's own wildcard run: one run, every match.
    dir.write("second.jpg", sample());
    // The wildcard does not enter subdirectories: photo.jpg, noext.jpg and second.jpg give the
    // three file names expected below, and the picture in "with space" is not among them. The
    // single banner tells one program run from three.
    const host::InProcessResult pattern = host::runInProcess({"-w0", "-i0", d + "/*.jpg"});
    EXPECT_EQ(pattern.exitCode, 0) << pattern.errors;
    EXPECT_EQ(count(pattern.consoleUtf8, "MOSAIKA for PC98"), 1);
    EXPECT_EQ(count(pattern.consoleUtf8, "ファイル名 = "), 3) << pattern.consoleUtf8;
}

TEST(SeveralNames, RunInTurnAFailureIsReportedAndTheListGoesOn) {
    testrun::ScratchDirectory dir("several-names");
    dir.write("a.jpg", sample());
    dir.write("bad.jpg", textBytes("\x89PNG\r\n\x1a\nnot a picture"));
    dir.write("c.jpg", sample());
    const host::InProcessResult r =
        testrun::runIn(dir.path(), {"-w0", "-i0", "a.jpg", "bad.jpg", "missing", "c.jpg"});
    // The last run that failed gives the exit code.
    EXPECT_EQ(r.exitCode, 2);
    // The banner is printed once by each run, also by a run that then fails, so four names give
    // four banners even though two of them show no picture.
    EXPECT_EQ(count(r.consoleUtf8, "MOSAIKA for PC98"), 4) << r.consoleUtf8;
    std::size_t a = r.consoleUtf8.find("ファイル名 = a.jpg"), c = r.consoleUtf8.find("ファイル名 = c.jpg");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, c);
    // The errors come in the order of the names. The second line names missing.jpg, the last name
    // tried, since the word given had no extension.
    EXPECT_EQ(r.errors,
              "mosaika: bad.jpg: not a JPEG file (it is a PNG image) (exit 3)\n"
              "mosaika: missing.jpg: no such file (names tried: missing, missing.jpg) (exit 2)\n");

    // The failure stands in the middle here and a good file follows it. The code stays 3, so a
    // later success does not clear an earlier failure.
    const host::InProcessResult last = testrun::runIn(dir.path(), {"-w0", "a.jpg", "bad.jpg", "c.jpg"});
    EXPECT_EQ(last.exitCode, 3);
    const host::InProcessResult clean = testrun::runIn(dir.path(), {"-w0", "a.jpg", "-m2", "c.jpg"});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.errors, "");
    // The options hold for every run, wherever they stand.
    EXPECT_EQ(count(clean.consoleUtf8, "縮小サイズ"), 2) << clean.consoleUtf8;
}

TEST(SeveralNames, EscAtAKeyWaitOrABreakEndsTheList) {
    testrun::ScratchDirectory dir("several-names-end");
    dir.write("a.jpg", sample());
    dir.write("b.jpg", sample());
    dir.write("c.jpg", sample());
    struct Case {
        const char* what;
        std::string keys;
        int exitCode;
        int runs;  // how many names were shown
        std::string errors;
    };
    // One key script serves the whole list: each run takes up the keys where the run before
    // stopped. With return,esc,return the first key ends the wait on a.jpg, ESC ends the one on
    // b.jpg, and c.jpg is not started, which makes two runs and exit code 0. ESC is an ordinary
    // end of the list, while a break is a failure with code 2 and a message naming the file being
    // decoded.
    const Case cases[] = {
        {"return, return, return", "--keys=return,return,return", 0, 3, ""},
        {"ESC at the second key wait", "--keys=return,esc,return", 0, 2, ""},
        {"ESC at the first", "--keys=esc", 0, 1, ""},
        {"a break while the second decodes", "--keys=return,wait*5,ctrl+c", 2, 2,
         "mosaika: b.jpg: interrupted (Ctrl+C, STOP, a signal or the window closed) (exit 2)\n"},
        {"STOP while the second decodes", "--keys=return,wait*5,stop", 2, 2,
         "mosaika: b.jpg: interrupted (Ctrl+C, STOP, a signal or the window closed) (exit 2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::InProcessResult r = testrun::runIn(dir.path(), {c.keys, "a.jpg", "b.jpg", "c.jpg"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
        // The file name is printed before decoding is over, so a picture broken off halfway still
        // counts as a run.
        EXPECT_EQ(count(r.consoleUtf8, "ファイル名 = "), c.runs) << r.consoleUtf8;
        EXPECT_EQ(r.errors, c.errors);
        // Checked for each way out, breaks included: a run that ends early must put the editing
        // keys back just as a normal end does.
        EXPECT_TRUE(r.editingKeysAtDefaults);
    }
}

// A person at a front end: return at the first key wait, then the window is closed at the second.
class ClosingPerson final : public host::FrontEnd {
   public:
    void show(const machine::Frame&) override {}
    // Called with the moment until which the host is ready to wait. Short calls return at once and
    // are not counted, so the counter below follows key waits and not the polling in between.
    void takeInput(host::PersonKeys& keys, host::HostClock::time_point until) override {
        // Only a key wait waits this long for a person.
        if (until - host::HostClock::now() < std::chrono::milliseconds(50)) return;
        ++waits;
        if (waits == 1) keys.press(machine::returnStroke);
        // Leaving is asked for once: a later long call finds the counter past 2 and does nothing,
        // and the check of left() skips the request if the person is already gone.
        if (waits == 2 && !keys.left()) keys.leave();
    }
    // Read by the test after the run. A value of 2 means that no third key wait came, so c.jpg was
    // not shown.
    int waits = 0;
};

TEST(SeveralNames, ClosingTheWindowEndsTheList) {
    testrun::ScratchDirectory dir("several-names-window");
    dir.write("a.jpg", sample());
    dir.write("b.jpg", sample());
    dir.write("c.jpg", sample());
    ClosingPerson person;
    const host::InProcessResult r =
        host::runWatchedInProcess({"a.jpg", "b.jpg", "c.jpg"}, dir.path().string(), person, false);
    // This flag is global and outlives the run within the test process. It is cleared so that an
    // interrupt left over from closing the window cannot stop the first run of a later test.
    machine::hostInterruptPending = 0;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(person.waits, 2);
    EXPECT_EQ(count(r.consoleUtf8, "ファイル名 = "), 2) << r.consoleUtf8;
    EXPECT_EQ(r.errors,
              "mosaika: b.jpg: interrupted (Ctrl+C, STOP, a signal or the window closed) (exit 2)\n");
    EXPECT_TRUE(r.editingKeysAtDefaults);
}

TEST(SeveralNames, SnapshotNumbersGoOnAndTheTraceHoldsTheLastRun) {
    testrun::ScratchDirectory dir("several-names-outputs");
    dir.write("a.jpg", sample());
    // The %d stands for the snapshot number, which host::snapshotName fills in below when the test
    // looks for the files.
    const std::string shots = (dir.path() / "s%d.png").string();
    // Only the snapshot half depends on this support; the trace half further down runs either way.
    if (host::snapshotsAvailable()) {
        // The number of snapshots in one run is measured here instead of being fixed. If one run
        // takes n, two runs must report 2n.
        const host::InProcessResult one =
            testrun::runIn(dir.path(), {"--snapshot=" + shots, "--keys=return", "a.jpg"});
        ASSERT_EQ(one.exitCode, 0) << one.errors;
        ASSERT_GT(one.snapshots, 0);
        const host::InProcessResult two =
            testrun::runIn(dir.path(), {"--snapshot=" + shots, "--keys=return,return", "a.jpg", "a.jpg"});
        ASSERT_EQ(two.exitCode, 0) << two.errors;
        EXPECT_EQ(two.snapshots, 2 * one.snapshots);
        // The files 1 to n may still be there from the single run, so the proof lies in the
        // numbers above n. With n = 1, s2.png must exist and s3.png must not. Had the second
        // picture started again at 1, s2.png would be missing.
        for (int k = 1; k <= two.snapshots; ++k) EXPECT_TRUE(fs::exists(host::snapshotName(shots, k))) << k;
        EXPECT_FALSE(fs::exists(host::snapshotName(shots, two.snapshots + 1)));
    }
    // The trace of a.jpg then a missing name is the trace of the missing name's run alone.
    const std::string trace = (dir.path() / "t.txt").string();
    // Each call writes to the same trace path and reads the file back before returning, so the
    // next call may overwrite it.
    auto traced = [&](const std::vector<std::string>& names) {
        std::vector<std::string> words = {"--trace-ports=" + trace, "-w0"};
        words.insert(words.end(), names.begin(), names.end());
        testrun::runIn(dir.path(), words);
        return bytesOf(trace);
    };
    const std::vector<uint8_t> whole = traced({"a.jpg"});
    const std::vector<uint8_t> afterMissing = traced({"a.jpg", "none.jpg"});
    const std::vector<uint8_t> missingAlone = traced({"none.jpg"});
    EXPECT_GT(whole.size(), 1000u);
    // A trace that was appended to would be at least as long as that of a.jpg alone. Less than a
    // tenth of that length means the first run's part was replaced.
    EXPECT_LT(afterMissing.size(), whole.size() / 10);
    EXPECT_EQ(afterMissing.size(), missingAlone.size());
}

struct CorpusRow {
    std::string file;
    int exitCode;
};

// Takes the first two tab-separated columns of each row and ignores the rest. A missing table
// gives no rows rather than an error, which the caller catches by asking for more than 40. An exit
// code that is not a number makes std::stoi throw, and so fails the test.
std::vector<CorpusRow> corpus() {
    std::vector<CorpusRow> rows;
    std::ifstream in(MOSAIKA_SOURCE_DIR "/tests/corpus/cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        CorpusRow row;
        std::string code;
        std::getline(fields, row.file, '\t');
        std::getline(fields, code, '\t');
        row.exitCode = std::stoi(code);
        rows.push_back(row);
    }
    return rows;
}

// One line: the file, plain ASCII, the row's exit code; a line of the table, not the fallback.
TEST(EnglishLines, EveryFileOfTheMalformedCorpusGetsItsOwnLine) {
    const fs::path dir = fs::path(MOSAIKA_SOURCE_DIR) / "tests" / "corpus";
    const std::vector<CorpusRow> rows = corpus();
    ASSERT_GT(rows.size(), 40u);
    std::set<std::string> lines;
    for (const CorpusRow& row : rows) {
        SCOPED_TRACE(row.file);
        // With --as-is the file reaches the viewer unconverted, so the viewer's own refusal is
        // what gets explained.
        const host::InProcessResult r = testrun::runIn(dir, {"--as-is", "-w0", row.file});
        ASSERT_EQ(r.exitCode, row.exitCode);
        const std::string start = "mosaika: " + row.file + ": ";
        const std::string end = " (exit " + std::to_string(row.exitCode) + ")\n";
        // Position 0 means that the errors begin with this text; finding it further on would not
        // do.
        EXPECT_EQ(r.errors.find(start), 0u) << r.errors;
        // Guards the subtraction in the next check: were the text shorter than the ending, the
        // unsigned difference would wrap round and substr would throw.
        ASSERT_GE(r.errors.size(), start.size() + end.size());
        EXPECT_EQ(r.errors.substr(r.errors.size() - end.size()), end) << r.errors;
        EXPECT_EQ(count(r.errors, "\n"), 1) << r.errors;
        // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it
        // is unsigned, they fail the upper one. Either way a Japanese letter that slipped into the
        // English line is caught.
        for (char ch : r.errors) EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\n') << r.errors;
        EXPECT_EQ(r.errors.find('?'), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find("the viewer stopped"), std::string::npos) << r.errors;
        std::vector<host::MessageValue> values;
        EXPECT_NE(host::findStopMessage(r.console, r.exitCode, values), nullptr);
        // The file name is cut off before the line is stored, so two files stopped for the same
        // reason count as one line.
        lines.insert(r.errors.substr(start.size()));
    }
    // Rows that differ in their message differ in their line.
    std::set<std::string> messages;
    for (const CorpusRow& row : rows) {
        const host::InProcessResult r = testrun::runIn(dir, {"-w0", row.file});
        // Takes the last line of the console. The search starts at size - 2 to pass over the final
        // line break: in "x\nabc\n", of size 6, it starts at 4, finds the break at 1 and yields
        // "\nabc\n". A console without an earlier break would make substr throw.
        messages.insert(r.console.substr(r.console.rfind('\n', r.console.size() - 2)));
    }
    // An English line may tell cases apart that share a Japanese message, hence at least as many.
    // Fewer would mean that different messages were merged into one line.
    EXPECT_GE(lines.size(), messages.size());

    struct Exact {
        const char* file;
        const char* line;
    };
    const Exact exact[] = {
        {"progressive.jpg",
         "mosaika: progressive.jpg: progressive JPEG (SOF2) is not supported: mosaika gives the viewer a "
         "lossless baseline copy of it when --as-is is left out (exit 3)\n"},
        {"sof9-arithmetic.jpg",
         "mosaika: sof9-arithmetic.jpg: arithmetic-coded JPEG (SOF9) is not supported: mosaika gives the "
         "viewer a lossless baseline copy of it when --as-is is left out (exit 3)\n"},
        {"empty.jpg", "mosaika: empty.jpg: the file is empty (exit 3)\n"},
        {"no-soi.jpg", "mosaika: no-soi.jpg: not a JPEG file (it is text) (exit 3)\n"},
        {"eoi-in-scan.jpg",
         "mosaika: eoi-in-scan.jpg: bad JPEG data: 0xD9 (EOI) inside the compressed data: the file is cut "
         "short or damaged (exit 3)\n"},
        {"height-negative.jpg",
         "mosaika: height-negative.jpg: bad JPEG data: the frame header gives a picture of 48 x -25536 "
         "pixels "
         "(1 to 32767 each): the file is damaged (exit 3)\n"},
    };
    for (const Exact& e : exact) EXPECT_EQ(testrun::runIn(dir, {"--as-is", "-w0", e.file}).errors, e.line);
}

TEST(EnglishLines, NameTheFileOpenedAndTheStopsOfTheCommandLine) {
    testrun::ScratchDirectory dir("english-lines");
    dir.write("pic.jpg", textBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"));
    dir.write("gif.jpg", textBytes("GIF89a...."));
    fs::create_directory(dir.path() / "folder.jpg");
    // An ordinary blocking open of a FIFO for reading waits until a writer comes, and none ever
    // does here. The row for pipe.jpg therefore also shows that the name is refused without such a
    // wait.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0644), 0);
    const std::vector<uint8_t> whole = sample();
    // The sample must hold at least 2000 bytes, or the end iterator would lie outside the vector.
    dir.write("cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + 2000));
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string line;
    };
    // The two rows with --no-board show an order: pic.jpg is refused for its content before the
    // board matters, and only a real JPEG gets as far as the missing board. In the last row the
    // first name fails with 3 and the second with 2, and the later code is the one returned.
    const std::vector<Case> cases = {
        {{"-w0", "pic.jpg"}, 3, "mosaika: pic.jpg: not a JPEG file (it is a PNG image) (exit 3)\n"},
        {{"-w0", "gif"}, 3, "mosaika: gif.jpg: not a JPEG file (it is a GIF image) (exit 3)\n"},
        {{"-w0", "cut.jpg"},
         3,
         "mosaika: cut.jpg: the JPEG data ends early: the file is cut short; copy or download it again (exit "
         "3)\n"},
        {{"-w0", "noext"}, 2, "mosaika: noext.jpg: no such file (names tried: noext, noext.jpg) (exit 2)\n"},
        {{"-w0", "folder.jpg"}, 2, "mosaika: folder.jpg: is a directory, not a file (exit 2)\n"},
        {{"-w0", "pipe.jpg"}, 2, "mosaika: pipe.jpg: cannot open it: it is not a regular file (exit 2)\n"},
        {{"-w0", "*.png"}, 2, "mosaika: *.png: no file matches this name (exit 2)\n"},
        {{"-w0"}, 2, "mosaika: no file name given: name a JPEG file, such as 'mosaika photo.jpg' (exit 2)\n"},
        {{"-m4", "x.jpg"}, 2, "mosaika: -m4: the output mode is 0, 1, 2, 3, 5, 6 or 8 (exit 2)\n"},
        {{"-?"},
         1,
         "mosaika: the viewer's options are shown above: give a JPEG file name, such as 'mosaika photo.jpg' "
         "(exit 1)\n"},
        {{},
         1,
         "mosaika: the viewer's options are shown above: give a JPEG file name, such as 'mosaika photo.jpg' "
         "(exit 1)\n"},
        {{"--no-board", "-w0", "pic.jpg"},
         3,
         "mosaika: pic.jpg: not a JPEG file (it is a PNG image) (exit 3)\n"},
        {{"--no-board", "-w0", MOSAIKA_SOURCE_DIR "/samples/sample.jpg"},
         1,
         "mosaika: no CL-GD54xx board answers: check --board, --port-offset and --chip (exit 1)\n"},
        // A path to nothing that the viewer takes as its option -w: said after the run.
        {{"-w0", "/wnowhere/x.jpg", "pic.jpg"},
         3,
         "mosaika: pic.jpg: not a JPEG file (it is a PNG image) (exit 3)\n"
         "mosaika: note: '/wnowhere/x.jpg': no such file or directory, so the viewer read it as its option "
         "-w (a "
         "word that begins with / is a host path only when it names an existing file or directory, or a "
         "pattern "
         "in one)\n"},
        {{"/wnowhere/x.jpg"},
         2,
         "mosaika: no file name given: name a JPEG file, such as 'mosaika photo.jpg' (exit 2)\n"
         "mosaika: note: '/wnowhere/x.jpg': no such file or directory, so the viewer read it as its option "
         "-w (a "
         "word that begins with / is a host path only when it names an existing file or directory, or a "
         "pattern "
         "in one)\n"},
        {{"-w0", "pic.jpg", "\x1b[31m.jpg"},
         2,
         "mosaika: pic.jpg: not a JPEG file (it is a PNG image) (exit 3)\n"
         "mosaika: \\x1B[31m.jpg: no such file (exit 2)\n"},
    };
    for (const Case& c : cases) {
        // The row without words needs its own label, since back() on an empty vector is undefined.
        SCOPED_TRACE(c.words.empty() ? "nothing" : c.words.back());
        const host::InProcessResult r = testrun::runIn(dir.path(), c.words);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.consoleUtf8;
        EXPECT_EQ(r.errors, c.line);
    }
}

// The notes after which the program goes on have their English lines too, in order, naming the file.
TEST(EnglishLines, NotesAfterWhichTheProgramGoesOn) {
    testrun::ScratchDirectory dir("english-notes");
    dir.write("empty-picture.jpg", textBytes(jpegtest::JpegBuilder().soi().eoi().data()));
    // The frame is complete, 8 x 8 pixels with one component, and the end marker follows where a
    // scan would begin. The viewer gets through the headers and then has nothing to decode.
    dir.write(
        "no-scan.jpg",
        textBytes(
            jpegtest::JpegBuilder().soi().standardTables().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).eoi().data()));
    struct Case {
        std::vector<std::string> words;
        std::string errors;
    };
    // A vector and not an array, because the rows for the tall picture are added below only when
    // libjpeg is there to encode it.
    std::vector<Case> cases = {
        {{"-w0", "empty-picture.jpg"},
         "mosaika: empty-picture.jpg: note: a picture in the file has no frame: only its start and end "
         "markers\n"},
        {{"-w0", "no-scan"},
         "mosaika: no-scan.jpg: note: the data ends after the frame header, with no scan (SOS): there is "
         "nothing "
         "to show\n"},
    };
#if MOSAIKA_HAVE_LIBJPEG
    dir.write("tall.jpg",
              fixtures::encodeJpeg(fixtures::makePicture(640, 1600, 3), fixtures::EncodeOptions{}));
    cases.push_back(
        {{"--vram=1", "--ems=0", "--keys=return", "tall.jpg"},
         "mosaika: tall.jpg: note: every EMS page is in use: the picture can be scrolled only within "
         "video memory\n"});
    cases.push_back({{"--vram=1", "--ems=4", "--keys=return", "tall.jpg"},
                     ""});  // the number of lines depends on the board
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const host::InProcessResult r = testrun::runIn(dir.path(), c.words);
        EXPECT_EQ(r.exitCode, 0) << r.consoleUtf8;
        // An empty text marks the row whose message holds a number that varies. Only the fixed
        // words before the number are looked for then; it does not mean that no errors are
        // expected.
        if (c.errors.empty())
            EXPECT_NE(r.errors.find("note: not enough EMS for the whole picture: "), std::string::npos)
                << r.errors;
        else
            EXPECT_EQ(r.errors, c.errors);
    }
}

// The blanks and the string literal at source[i]: its text (with \\n made a line break) and true.
bool literalAt(const std::string& source, std::size_t& i, std::string& text) {
    while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
    // On failure the text is untouched, but i has already moved past the blanks.
    if (i >= source.size() || source[i] != '"') return false;
    text.clear();
    for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
            ++i;
            text += source[i] == 'n' ? '\n' : source[i];
        } else {
            text += source[i];
        }
    }
    ++i;
    return true;
}

// Passes over blanks and then compares. The position moves on only after a match, so a caller can
// try one continuation and, if it is not there, another from the same place.
bool followedBy(const std::string& source, std::size_t& i, std::string_view what) {
    std::size_t at = i;
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at]))) ++at;
    if (source.compare(at, what.size(), what) != 0) return false;
    i = at + what.size();
    return true;
}

// The stop messages of a source: fail(N, "..."_sj), failRestoringScreen(N,
// "..."_sj), the same with "%s" and the text after it, and the segment
// messages of readWholeSegment("..."_sj), which end with exit code 3.
std::vector<std::pair<int, std::string>> stopMessagesIn(const std::string& source) {
    std::vector<std::pair<int, std::string>> messages;
    for (const std::string_view call : {"fail(", "failRestoringScreen(", "readWholeSegment("}) {
        for (std::size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
            // A letter, digit or underscore before the match means that it is the tail of a longer
            // name, and not a call of this function.
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_'))
                continue;
            std::size_t i = at + call.size();
            // A segment message carries no code in its call, so this value stands for it. The
            // other two calls replace it with their first argument.
            int code = 3;
            if (call != "readWholeSegment(") {
                // A declaration or a call with a variable has no digit here and is passed over.
                // Codes are read as one digit: after fail(12, the comma check would meet the 2 and
                // drop the call.
                if (i >= source.size() || !std::isdigit(static_cast<unsigned char>(source[i]))) continue;
                code = source[i++] - '0';
                if (!followedBy(source, i, ",")) continue;
            }
            std::string first, second;
            if (!literalAt(source, i, first)) continue;
            if (followedBy(source, i, "_sj")) {
                messages.push_back({code, first});
            } else if ((first == "%s" || first == "%s\n") && followedBy(source, i, ",") &&
                       literalAt(source, i, second) && followedBy(source, i, "_sj")) {
                // The format's line break belongs to the message and is put back: fail(3, "%s\n",
                // "abc"_sj) is recorded as 3 with "abc\n". Without it the text would not equal the
                // one in the table.
                messages.push_back({code, second + (first == "%s\n" ? "\n" : "")});
            }
        }
    }
    return messages;
}

// Every message with which a viewer source stops the program has its line in the table, with its exit code.
TEST(EnglishLines, EveryStopMessageOfTheSourcesIsInTheTable) {
    // Keyed by code and text together, so a message listed under another exit code counts as
    // absent.
    std::set<std::pair<int, std::string>> table;
    for (int k = 0; k < stopMessageCount; ++k) table.insert({stopMessages[k].exitCode, stopMessages[k].text});
    int found = 0;
    for (const char* part : {"program/driver", "program/jpeg", "program/decode", "program/output",
                             "program/display", "program/viewer"}) {
        // Looks at the files directly in each directory and does not go down into subdirectories.
        for (const auto& entry : fs::directory_iterator(fs::path(MOSAIKA_SOURCE_DIR) / part)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Not the table itself.
            if (entry.path().filename() == "console.cpp")
                source = source.substr(0, source.find("const StopMessage stopMessages[]"));
            for (const auto& [code, utf8] : stopMessagesIn(source)) {
                // The table holds its texts in CP932 while the sources are UTF-8, so a message is
                // converted before the lookup. One that cannot be converted ends the test.
                std::string cp932;
                ASSERT_TRUE(machine::utf8ToCp932(utf8, cp932)) << utf8;
                EXPECT_EQ(table.count({code, cp932}), 1u)
                    << entry.path().filename() << ": exit " << code << " " << utf8 << " has no English line";
                ++found;
            }
        }
    }
    // The sources hold far more than a handful; a scan that finds few has lost its way.
    EXPECT_GT(found, 40);
}

TEST(Escaping, ControlBytesInEveryHostMessageAreShownAsHex) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // In the C1 row the literal is split after \x9b because a hex escape takes in as many hex
    // digits as follow, and would swallow the 31. Its two bytes are valid UTF-8 for a control
    // character, so validity alone is not enough to be shown as is.
    const Case cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"a\tb\nc\x7f", "a\\x09b\\x0Ac\\x7F"},
        {"写真.jpg", "写真.jpg"},
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},           // C1 CSI
        {"\xff\xfe", "\\xFF\\xFE"},  // no UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::escapeForMessage(c.text), c.shown);
        // What is escaped already stays as it is, so lines can pass through once more at the end.
        EXPECT_EQ(host::escapeForMessage(c.shown), c.shown);
        // Line breaks between lines stay (a word's own are escaped where it enters its message).
        EXPECT_EQ(host::escapeLines("a: " + c.shown + "\nb\n"), "a: " + c.shown + "\nb\n");
        // escapeLines keeps a line break as a break, while escapeForMessage turns it into \x0A.
        // For a text with a break inside, the two would rightly differ, so that row is left out
        // here.
        if (c.text.find('\n') == std::string::npos) {
            EXPECT_EQ(host::escapeLines("a: " + c.text + "\nb\n"), "a: " + c.shown + "\nb\n");
        }
    }

    testrun::ScratchDirectory dir("escaping");
    const std::string bad = "\x1b[2J";
    struct Run {
        std::vector<std::string> words;
        std::string inErrors;
    };
    // The same escape sequence enters by different ways: a key script, three output paths in a
    // directory that does not exist, a file name and an unknown option. Only part of each message
    // is given, as some of them also hold the scratch directory's path.
    const std::vector<Run> runs = {
        {{"--keys=return," + bad, "x.jpg"}, "--keys: step 2 '\\x1B[2J' is not a key"},
        {{"--dump-vram=" + dir.path().string() + "/" + bad + "/v.bin", "x.jpg"}, "/\\x1B[2J/v.bin"},
        {{"--trace-ports=" + dir.path().string() + "/" + bad + "/t.txt", "x.jpg"}, "/\\x1B[2J/t.txt"},
        {{"--snapshot=" + dir.path().string() + "/" + bad + "/s.png", "x.jpg"}, "/\\x1B[2J/s.png"},
        {{"-w0", bad + ".jpg"}, "mosaika: \\x1B[2J.jpg: no such file (exit 2)"},
        {{"-w0", "-q" + bad}, "'-q\\x1B[2J' is not an option"},
    };
    for (const Run& r : runs) {
        // Without snapshot support the path might not be what the option is refused for, so the
        // row is skipped.
        if (r.words[0].rfind("--snapshot", 0) == 0 && !host::snapshotsAvailable()) continue;
        const host::InProcessResult result = testrun::runIn(dir.path(), r.words);
        EXPECT_NE(result.errors.find(r.inErrors), std::string::npos) << result.errors;
        // Finding the escaped form is not enough: the raw byte could still stand elsewhere in the
        // same output.
        EXPECT_EQ(result.errors.find('\x1b'), std::string::npos) << result.errors;
    }
}

}  // namespace
