// Every file of the corpus of bad input (tests/corpus, made by make_fixtures)
// ends the program with its message and exit code, in every output mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/viewer_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path corpusDir = fs::path(MOSAIKA_SOURCE_DIR) / "tests" / "corpus";

struct CorpusEntry {
    std::string file;
    int exitCode = 0;
    std::string message;  // UTF-8, without the line break
};

// Splits each line at its tabs into file, exit code and message; the message runs to the end of
// the line, so it may hold tabs itself. A code that is no number makes std::stoi throw, while a
// manifest that cannot be opened just gives an empty list, which the count check in
// ManifestCoversEveryFile turns into a failure.
std::vector<CorpusEntry> readManifest() {
    std::vector<CorpusEntry> entries;
    std::ifstream in(corpusDir / "cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        CorpusEntry e;
        std::string code;
        std::getline(fields, e.file, '\t');
        std::getline(fields, code, '\t');
        std::getline(fields, e.message);
        e.exitCode = std::stoi(code);
        entries.push_back(e);
    }
    return entries;
}

TEST(Corpus, ManifestCoversEveryFile) {
    auto entries = readManifest();
    ASSERT_GT(entries.size(), 40u);
    std::set<std::string> listed;
    for (const auto& e : entries) {
        EXPECT_TRUE(listed.insert(e.file).second) << e.file << " listed twice";
        EXPECT_TRUE(fs::is_regular_file(corpusDir / e.file)) << e.file;
        EXPECT_TRUE(e.exitCode == 3 || e.exitCode == 4) << e.file;
        EXPECT_FALSE(e.message.empty()) << e.file;
    }
    for (const auto& entry : fs::directory_iterator(corpusDir)) {
        // Passes over cases.tsv and whatever else lies there without being an input file.
        if (entry.path().extension() != ".jpg") continue;
        EXPECT_EQ(listed.count(entry.path().filename().string()), 1u)
            << entry.path() << " has no manifest entry";
    }
}

TEST(Corpus, EveryFileEndsWithItsMessageAndExitCode) {
    const auto entries = readManifest();
    // The block mode (default), full size and the DC-only path read the data differently.
    for (const char* mode : {"-m3", "-m0", "-m8", "-m1"}) {
        for (const auto& e : entries) {
            SCOPED_TRACE(e.file + " " + mode);
            // The viewer's own answer: no copy of a progressive or arithmetic-coded file.
            auto result = testrun::runIn(corpusDir, {"--as-is", mode, "-w0", e.file});
            EXPECT_EQ(result.exitCode, e.exitCode) << testrun::readable(result.console);
            std::string fileLine = testrun::toShiftJis("ファイル名 = " + e.file + "\n");
            auto at = result.console.find(fileLine);
            ASSERT_NE(at, std::string::npos) << testrun::readable(result.console);
            std::string after = result.console.substr(at + fileLine.size());
            std::string expected = testrun::toShiftJis(e.message);
            auto last = after.rfind(expected);
            ASSERT_NE(last, std::string::npos)
                << "expected " << e.message << "\nwrote " << testrun::readable(after);
            // The message is the last thing written.
            std::string rest = after.substr(last + expected.size());
            EXPECT_TRUE(rest.empty() || rest == "\n") << testrun::readable(rest);
        }
    }
}

}  // namespace
