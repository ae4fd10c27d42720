/*
 * Compares the bytes that `_sj` literals hold with Shift-JIS written out by hand.
 */
#include <gtest/gtest.h>

#include "cp932/cp932.h"
#include "host/run.h"

TEST(MessageLiterals, AreShiftJisBytes) {
    const auto& text = "ＪＰＥＧファイルが途中で終りました。"_sj;
    const std::string expected =
        "\x82\x69\x82\x6F\x82\x64\x82\x66\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA"
        "\x93\x72\x92\x86\x82\xC5\x8F\x49\x82\xE8\x82\xDC\x82\xB5\x82\xBD\x81\x42";
    EXPECT_EQ(std::string(text.data(), text.size()), expected);
    // Half-width kana take one byte each (ｶ is B6), and backslash and tilde keep their ASCII
    // codes.
    const auto& kana = "ｶﾗｰ\\~"_sj;
    EXPECT_EQ(std::string(kana.data(), kana.size()), "\xB6\xD7\xB0\x5C\x7E");
}
