// The sources name things for what they are: no identifier or comment in them is the
// word built below, or ends in it (a component record or a local named so), whatever
// the case.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the word stands as a name or a name's last part; "special", "inspect" and
// "speculative" go on in letters and are other words.
std::string firstUse(const std::string& text, const std::string& word) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool endsName = end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
        const bool startsName = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1])) ||
                                (std::isupper(static_cast<unsigned char>(text[at])) &&
                                 std::islower(static_cast<unsigned char>(text[at - 1])));
        if (endsName && startsName) return text.substr(at >= 20 ? at - 20 : 0, 40);
    }
    return "";
}

TEST(SourceWords, NoSpecInTheCode) {
    // Put together, so that this file does not hold it.
    const std::string word = std::string("sp") + "ec";
    EXPECT_NE(firstUse("struct ComponentSp"
                       "ec {",
                       word),
              "");
    EXPECT_NE(firstUse("const uint8_t* sp"
                       "ec = p;",
                       word),
              "");
    EXPECT_EQ(firstUse("special, inspect, speculative", word), "");
    const fs::path root(MOSAIKA_SOURCE_DIR);
    ASSERT_TRUE(fs::exists(root / "program")) << root;
    for (const char* dir :
         {"program", "platform", "machine", "host", "native", "web", "tests", "fuzz", "bench"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".js")) continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string use = firstUse(text.str(), word);
            EXPECT_EQ(use, "") << e.path();
        }
    }
}

}  // namespace
