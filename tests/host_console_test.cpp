// The terminal's view of the viewer's Shift-JIS console output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp932/cp932.h"
#include "host/console_text.h"

namespace {

template <typename Text>
std::string bytes(const Text& t) {
    return std::string(t.data(), t.size());
}

// The output of the bytes written in pieces cut at the given positions.
std::string inPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    host::ConsoleText console;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        console.convert(text.data() + from, cut - from, out);
        from = cut;
    }
    console.convert(text.data() + from, text.size() - from, out);
    console.finish(out);
    return out;
}

const std::string fffd = "\xEF\xBF\xBD";

}  // namespace

TEST(ConsoleText, PinnedMessagesShowAsTheirUtf8) {
    struct Case {
        std::string shiftJis, utf8;
    };
    const std::vector<Case> cases = {
        // "ファイル名 = x.jpg\n", its bytes written out.
        {"\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC = x.jpg\n", "ファイル名 = x.jpg\n"},
        // "ＪＰＥＧファイルをオープンできません。\n"
        {"\x82\x69\x82\x6F\x82\x64\x82\x66\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
         "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
         "ＪＰＥＧファイルをオープンできません。\n"},
        {bytes("パラメタ（-x5）の指定が間違っています．\n"_sj), "パラメタ（-x5）の指定が間違っています．\n"},
        {bytes("　　　　　　TABで９８側画面と切替し"_sj), "　　　　　　TABで９８側画面と切替し"},
        // Half-width katakana, 0x5C and 0x7E as CP932 has them.
        {"\xB6\xD7\xB0\xB1\xDF", "ｶﾗｰｱﾟ"},
        {"a:\\pics\\*.* ~", "a:\\pics\\*.* ~"},
        // 0x5C as the second byte of a pair: ソ, 表.
        {"\x83\x5C\x95\x5C", "ソ表"},
        {"\xF0\x40", "\xEE\x80\x80"},  // a user-defined character: private use
    };
    for (const Case& c : cases) EXPECT_EQ(host::consoleToUtf8(c.shiftJis), c.utf8) << c.utf8;
}

TEST(ConsoleText, ControlBytesNeverReachTheTerminal) {
    struct Case {
        std::string shiftJis, utf8;
    };
    const std::vector<Case> cases = {
        {"line\n\tx\a", "line\n\tx\a"},  // newline, tab and the bell pass
        {"\x1B[2J", "^[[2J"},
        {"a\rb", "a^Mb"},
        {std::string("\0", 1), "^@"},
        {"\x08\x0B\x0C\x1F\x7F", "^H^K^L^_^?"},
        {"\x80", fffd},  // no character of CP932, and never a C1 control
        {"\xA0\xFD\xFE\xFF", fffd + fffd + fffd + fffd},
        {"\x81", fffd},                         // a lead byte at the very end
        {"\x81\n", fffd + "\n"},                // a lead byte does not swallow a newline
        {"\x81\x1B]0;x\a", fffd + "^[]0;x\a"},  // nor hide an escape
        {"\x85\x40", fffd + "@"},               // unassigned pair: its ASCII second byte stays
        {"\x85\xA0z", fffd + "z"},
        {"\x81\xFD\x81\x40", fffd + fffd + "\xE3\x80\x80"},  // FD ends no pair and starts none
    };
    for (const Case& c : cases) EXPECT_EQ(host::consoleToUtf8(c.shiftJis), c.utf8) << c.utf8;
}

TEST(ConsoleText, NoInputGivesATerminalControl) {
    // Every single byte and every pair after a lead byte, with a marker around it.
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            if (!cp932::isLeadByte(static_cast<uint8_t>(first)) && second > 0) break;
            std::string in = "<";
            in += static_cast<char>(first);
            if (cp932::isLeadByte(static_cast<uint8_t>(first))) in += static_cast<char>(second);
            in += ">";
            std::string out = host::consoleToUtf8(in);
            std::size_t i = 0;
            while (i < out.size()) {
                int32_t cp = cp932::nextUtf8(out.data(), out.size(), i);
                ASSERT_GE(cp, 0) << std::hex << first << " " << second;
                bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
                ASSERT_TRUE(!control || cp == '\n' || cp == '\t' || cp == '\a')
                    << std::hex << first << " " << second;
            }
            ASSERT_EQ(out.back(), '>');
        }
}

TEST(ConsoleText, LeadByteSplitAcrossWritesStillDecodes) {
    const std::string text = bytes("ファイル名 = 表紙ｶﾗｰ.jpg\n"_sj) + "\x81";
    const std::string whole = host::consoleToUtf8(text);
    EXPECT_EQ(whole, "ファイル名 = 表紙ｶﾗｰ.jpg\n" + fffd);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(inPieces(text, {cut}), whole) << cut;
    std::vector<std::size_t> everyByte;
    for (std::size_t k = 1; k < text.size(); ++k) everyByte.push_back(k);
    EXPECT_EQ(inPieces(text, everyByte), whole);

    host::ConsoleText console;
    std::string out;
    console.convert("\x95", 1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(console.waiting());
    console.convert("\x5C", 1, out);
    EXPECT_EQ(out, "表");
}
