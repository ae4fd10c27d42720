// Machine options and the run of a program on the machine.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "host/console_text.h"
#include "host/options.h"
#include "host/run.h"
#include "host_temp_dir.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace {

// Turns whatever has data() and size(), such as a CP932 literal ending in _sj, into a std::string,
// so that its raw bytes can be joined to other strings and compared. The length comes from size(),
// not from a terminating zero.
template <typename Text>
std::string bytes(const Text& t) {
    return std::string(t.data(), t.size());
}

// Writes each word it was given on a line of its own, and ends with the count of words.
void echoWords(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        consoleWrite(argv[i], std::strlen(argv[i]));
        consoleWrite("\n", 1);
    }
    endProcess(argc - 1);
}

// Counts how many of the largest band rows far memory gives, holding them all.
void countFarRows(int, const char* const*) {
    // Nothing is freed between the calls, so each row adds to what the heap already holds. The
    // limit of 100 ends the loop even when the budget does not.
    int rows = 0;
    while (rows < 100 && farAlloc(32767)) ++rows;
    endProcess(rows);
}

// The count includes "." and ".." and the descriptor that opendir itself holds, so it is too high
// by a constant. Compare it with another call's result, never with an absolute number. If the
// folder cannot be opened the result is 0.
int openDescriptors() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++count;
        ::closedir(d);
    }
    return count;
}

// Must be set before failHoldingEverything runs, since that program takes the file's name from
// here and not from its words.
std::string leakyPath;

// Opens files and takes far memory, then stops with an error and gives nothing back.
void failHoldingEverything(int, const char* const* argv) {
    for (int k = 0; k < 3; ++k) dosOpenRead(leakyPath.c_str());
    for (int k = 0; k < 4; ++k) farAlloc(1000);
    DosFindEntry entry;
    dosFindFirst("*.*", entry);
    // Needs one word in argv[1]: "throw" leaves by a C++ exception, and other words go on to the
    // ordinary end with code 3. Both ways out are taken while the files, blocks and search are
    // still held.
    if (std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("broken");
    endProcess(3);
}

// noteRun sets this to true and nothing in it sets it back, so a test must clear it before each
// run it wants to judge.
bool programRan;
void noteRun(int, const char* const*) {
    programRan = true;
    endProcess(0);
}

// An exitCode of -1 means that the child did not exit by itself, for example because a signal
// ended it.
struct Spawned {
    int exitCode = -1;
    std::string out, err;
};

// Ends at the end of the file and on a read error alike, so a descriptor that failed to open gives
// an empty string.
std::string readAll(int fd) {
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    return text;
}

// Runs the mosaika binary with the words, capturing its output and exit code.
Spawned runBinary(const std::vector<std::string>& words, const TempDir& scratch) {
    Spawned result;
    // Output goes to files and not to pipes, so the child can write any amount while the parent
    // does nothing but wait. Both are truncated at each start, which lets one scratch folder serve
    // several runs in turn.
    std::string outPath = scratch / "stdout", errPath = scratch / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        // execv wants pointers to non-const char but leaves the strings alone, so the casts are
        // harmless. The words must outlive the array, which borrows their storage.
        argv.push_back(const_cast<char*>(MOSAIKA_BINARY));
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(MOSAIKA_BINARY, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed execv shows up here as 127, and death by a signal as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Opened after waitpid has returned, so the files hold all that the child wrote.
    int out = ::open(outPath.c_str(), O_RDONLY), err = ::open(errPath.c_str(), O_RDONLY);
    result.out = readAll(out);
    result.err = readAll(err);
    ::close(out);
    ::close(err);
    return result;
}

}  // namespace

TEST(MachineOptions, AreTakenOutAndTheRestGoesToTheViewerInOrder) {
    host::CommandLine line = host::parseCommandLine(
        {"-i2", "--console=sjis", "日本語.jpg", "--far-memory=1000", "-m5", "--display=none", "ｶﾗｰ\\~"});
    EXPECT_EQ(line.error, "");
    // Viewer words arrive as UTF-8 and leave as CP932: each half-width kana becomes one byte (B6
    // D7 B0), while the backslash and tilde keep their ASCII values.
    EXPECT_EQ(line.viewerWords,
              (std::vector<std::string>{"-i2", bytes("日本語.jpg"_sj), "-m5", "\xB6\xD7\xB0\\~"}));
    EXPECT_EQ(line.options.console, host::ConsoleEncoding::sjis);
    EXPECT_EQ(line.options.machine.farMemoryBytes, 1000u);
    EXPECT_EQ(line.options.display, host::DisplayChoice::none);
    EXPECT_FALSE(line.options.help);

    host::CommandLine plain = host::parseCommandLine({"x.jpg"});
    EXPECT_EQ(plain.options.console, host::ConsoleEncoding::utf8);
    EXPECT_EQ(plain.options.display, host::DisplayChoice::automatic);
    // With default surroundings, the automatic choice comes down to no display at all.
    EXPECT_EQ(host::effectiveDisplay(plain.options, host::HostSurroundings{}), host::DisplayChoice::none);
    // The last of repeated options counts; an empty word is the viewer's.
    host::CommandLine twice = host::parseCommandLine({"--console=sjis", "", "--console=utf8"});
    EXPECT_EQ(twice.options.console, host::ConsoleEncoding::utf8);
    EXPECT_EQ(twice.viewerWords, std::vector<std::string>{""});
}

TEST(MachineOptions, BadWordsAreRefusedInEnglish) {
    struct Case {
        std::string word;
        std::string inMessage;
    };
    const std::vector<Case> cases = {
        {"--foo", "unknown machine option '--foo'"},
        {"--", "unknown machine option '--'"},
        {"--Console=utf8", "unknown machine option"},
        {"--console", "--console needs a value"},
        {"--console=", "--console takes utf8 or sjis"},
        {"--console=latin1", "not 'latin1'"},
        {"--far-memory", "--far-memory needs a value"},
        {"--far-memory=", "--far-memory takes a number of bytes"},
        {"--far-memory=12k", "not '12k'"},
        {"--far-memory=-1", "not '-1'"},
        {"--far-memory=99999999999999999999999999", "--far-memory takes"},
        {"--far-memory=67108865", "--far-memory takes"},
        {"--display=x11", "--display takes auto, window, terminal or none"},
        {"--help=yes", "--help takes no value"},
        {"--\x1B[2J", "'--\\x1B[2J'"},  // shown, not obeyed, by the terminal
        {"\xF0\x9F\x98\x80.jpg", "U+1F600, which CP932 cannot hold"},
        {"caf\xC3\xA9.jpg", "U+00E9"},
        {"bad\xFF.jpg", "not UTF-8"},
    };
    for (const Case& c : cases) {
        // The bad word stands between two good ones, so it must be found wherever it is and not be
        // excused by its neighbours.
        host::CommandLine line = host::parseCommandLine({"-i2", c.word, "x.jpg"});
        EXPECT_NE(line.error.find(c.inMessage), std::string::npos) << c.word << " gave: " << line.error;
        programRan = false;
        // The same words now go through a whole run: it must end with code 2 before the program
        // starts, and print exactly the parser's message between the prefix and the exit note.
        host::InProcessResult r = host::runProgramInProcess(noteRun, {"-i2", c.word, "x.jpg"});
        EXPECT_EQ(r.exitCode, 2) << c.word;
        EXPECT_EQ(r.errors, "mosaika: " + line.error + " (exit 2)\n");
        EXPECT_FALSE(programRan) << c.word;
    }
    // The upper limit itself is allowed: 64 * 1024 * 1024 = 67108864 passes, while one byte more
    // is in the refused list above. Zero is a valid size too.
    EXPECT_EQ(host::parseCommandLine({"--far-memory=67108864"}).error, "");
    EXPECT_EQ(host::parseCommandLine({"--far-memory=0"}).options.machine.farMemoryBytes, 0u);
}

TEST(MachineOptions, HelpListsEveryOptionAndEnds) {
    programRan = false;
    host::InProcessResult r = host::runProgramInProcess(noteRun, {"x.jpg", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(programRan);
    // Walks the option table itself, so an option added there but left out of the help text fails
    // here.
    for (const host::MachineOption& o : host::machineOptions())
        EXPECT_NE(r.output.find("--" + std::string(o.name)), std::string::npos) << o.name;
    for (const char* shape :
         {"--console=utf8|sjis", "--far-memory=BYTES", "--display=auto|window|terminal|none"})
        EXPECT_NE(r.output.find(shape), std::string::npos) << shape;
    // A bad option is reported even when --help is there too.
    EXPECT_EQ(host::runProgramInProcess(noteRun, {"--help", "--bogus"}).exitCode, 2);
}

TEST(MachineRun, TheProgramSeesItsWordsInCp932) {
    host::InProcessResult r = host::runProgramInProcess(
        echoWords, {"--console=sjis", "-i3", "写真.jpg", "--display=auto", "/m2", "ｱ"});
    // Six words go in and the two machine options are taken out, which leaves -i3, the picture's
    // name, /m2 and the kana: 4.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.console, "-i3\n" + bytes("写真.jpg"_sj) + "\n/m2\n\xB1\n");
    EXPECT_EQ(r.consoleUtf8, "-i3\n写真.jpg\n/m2\nｱ\n");
    EXPECT_EQ(r.errors, "");
}

TEST(MachineRun, FarMemoryOptionSetsTheBudget) {
    // Without the option the default budget holds 32 such rows.
    EXPECT_EQ(host::runProgramInProcess(countFarRows, {}).exitCode, 32);
    EXPECT_EQ(host::runProgramInProcess(countFarRows, {"--far-memory=0"}).exitCode, 0);
    // charge() gives what the heap counts for one block of that size, so a budget of exactly three
    // charges yields three rows and refuses the fourth.
    std::string three = "--far-memory=" + std::to_string(3 * machine::FarHeap::charge(32767));
    EXPECT_EQ(host::runProgramInProcess(countFarRows, {three}).exitCode, 3);
}

TEST(MachineRun, EverythingHandedOutIsTakenBackWhateverTheEnd) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    dir.file("x.jpg", "data");
    leakyPath = "c:" + dir.path() + "/x.jpg";
    // The baseline must be taken before the first run. Both later counts are held against it, so a
    // descriptor leaked by either ending would show.
    int before = openDescriptors();
    host::InProcessResult ended = host::runProgramInProcess(failHoldingEverything, {"end"}, dir.path());
    EXPECT_EQ(ended.exitCode, 3);
    EXPECT_EQ(openDescriptors(), before);
    // The exception must not escape to the test: the run turns it into exit code 70 and carries
    // its text in the error output.
    host::InProcessResult thrown = host::runProgramInProcess(failHoldingEverything, {"throw"}, dir.path());
    EXPECT_EQ(thrown.exitCode, 70);
    EXPECT_NE(thrown.errors.find("internal failure: broken"), std::string::npos);
    EXPECT_EQ(openDescriptors(), before);

    // The same inside one machine: nothing is left once the process has ended.
    machine::Machine m(machine::MachineConfig{});
    m.dos.open(leakyPath);
    m.farHeap.allocate(100);
    m.releaseProcessResources();
    EXPECT_EQ(m.dos.openFiles(), 0);
    EXPECT_EQ(m.farHeap.blocksInUse(), 0u);
}

TEST(MachineRun, RelativeNamesStartAtTheGivenDirectory) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    dir.file("Here.JPG", "here");
    // The exit code carries the result: the number of bytes read, 4 for "here", or -1 when the
    // open failed. The lower-case name must also find Here.JPG.
    auto openHere = [](int, const char* const* argv) {
        int16_t h = dosOpenRead(argv[1]);
        uint8_t block[16] = {};
        int16_t n = h >= 0 ? dosRead(h, block, sizeof block) : -1;
        endProcess(n);
    };
    EXPECT_EQ(host::runProgramInProcess(openHere, {"here.jpg"}, dir.path()).exitCode, 4);
    // A drive letter with no slash after it is still a relative name, so it starts at the given
    // directory as well.
    EXPECT_EQ(host::runProgramInProcess(openHere, {"c:here.jpg"}, dir.path()).exitCode, 4);
}

TEST(MosaikaBinary, OptionsAndConsoleEncodings) {
    TempDir scratch;
    ASSERT_TRUE(scratch.ok());
    Spawned bad = runBinary({"--nope", "x.jpg"}, scratch);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "mosaika: unknown machine option '--nope' (see --help) (exit 2)\n");

    Spawned help = runBinary({"--help"}, scratch);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, host::helpText());
    EXPECT_EQ(help.err, "");

    Spawned emoji = runBinary({"\xF0\x9F\x98\x80"}, scratch);
    EXPECT_EQ(emoji.exitCode, 2);
    EXPECT_NE(emoji.err.find("CP932 cannot hold"), std::string::npos);

    // Whatever the viewer prints for these words: sjis gives its bytes, utf8 their rendering.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-?"}, std::vector<std::string>{}, std::vector<std::string>{"-x5"}}) {
        // Each set of words runs three ways: the binary with sjis, the binary with its default
        // utf8, and in process. The raw bytes must match the in-process console, and converting
        // them must give the utf8 output.
        std::vector<std::string> sjisWords = {"--console=sjis"};
        sjisWords.insert(sjisWords.end(), words.begin(), words.end());
        Spawned sjis = runBinary(sjisWords, scratch);
        Spawned utf8 = runBinary(words, scratch);
        host::InProcessResult inProcess = host::runInProcess(words);
        EXPECT_EQ(sjis.exitCode, inProcess.exitCode);
        EXPECT_EQ(utf8.exitCode, inProcess.exitCode);
        EXPECT_EQ(sjis.out, inProcess.console);
        EXPECT_EQ(utf8.out, host::consoleToUtf8(sjis.out));
        EXPECT_EQ(utf8.out, inProcess.consoleUtf8);
    }
}
