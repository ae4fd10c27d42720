// Huffman and quantisation tables, and the scan header's checks.
#include <gtest/gtest.h>

#include "host/run.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "tests/jpeg_run.h"
#include "tests/support/jpeg_builder.h"

using namespace jpegtest;

namespace {

// The canonical codes of a table, worked out here the slow way: code value and length of every symbol.
struct Code {
    // The code sits in the low `length` bits, so 010 is stored as value 2 with length 3.
    uint16_t value;
    int length;
};
// The result runs parallel to definition.symbols: entry i is the code of symbol i. With the luma
// DC counts 0 1 5 1, the 2-bit code is 0, the 3-bit codes are 2 to 6 and the 4-bit code is 14.
std::vector<Code> canonicalCodes(const HuffmanDefinition& definition) {
    std::vector<Code> codes;
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int k = 0; k < definition.counts[length - 1]; ++k)
            codes.push_back({static_cast<uint16_t>(code++), length});
        // The shift also happens after lengths without codes, since the next free number has to
        // gain a bit at every length.
        code <<= 1;
    }
    return codes;
}

// Every code of the table is found by the decoder's rule over the stored fields, with its symbol.
void expectDecodable(const HuffmanTable& t, const HuffmanDefinition& definition, const char* what) {
    // Defined tables are marked with -1, not 1. A failed ASSERT leaves only this helper, so the
    // calling test goes on with its next check.
    ASSERT_EQ(t.isDefined, -1) << what;
    auto codes = canonicalCodes(definition);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Code c = codes[i];
        // Read minLength bits, then one more while the number is not below the length's limit.
        int length = t.minLength;
        // Keeps the leading bits of the code, as if only `length` bits had been read from the
        // stream.
        uint32_t number = c.value >> (c.length - length);
        // codeLimit is exclusive, one past the last code of its length. For the luma DC code 1110,
        // the first three bits give 7, which is not below codeLimit[2] = 7, so a fourth bit is
        // taken and the number becomes 14.
        while (number >= t.codeLimit[length - 1]) {
            // Checked before length grows, so the shift count below cannot become negative.
            ASSERT_LT(length, c.length) << what << " code " << i;
            ++length;
            number = c.value >> (c.length - length);
        }
        ASSERT_EQ(length, c.length) << what << " code " << i;
        // The lookup by number needs no length, because canonical code numbers keep rising from
        // one length to the next and no two codes share one. Numbers from 1024 up take the second
        // way: the offset from the first code of the length, added to the index of that length's
        // first symbol.
        uint16_t symbol = number < 1024
                              ? t.symbolByCode[number]
                              : t.symbols[number - t.firstCode[length - 1] + t.firstSymbol[length - 1]];
        EXPECT_EQ(symbol, static_cast<uint8_t>(definition.symbols[i])) << what << " code " << i;
    }
}

// The tests look at the program's global tables after runOn returns, which works because the
// program runs inside the test process.
class Tables : public ::testing::Test {
   protected:
    ScratchDirectory dir;
};

// The reported length leaves out the two bytes of the length field: each DC table takes 17 + 12
// bytes and each AC table 17 + 162, so two of both make 416. The IDs are listed in hexadecimal, so
// 0x10 appears as 10.
TEST_F(Tables, FourHuffmanTablesInOneSegment) {
    JpegBuilder b;
    b.soi()
        .segment(0xC4, dhtParams(0x00, lumaDc()) + dhtParams(0x10, lumaAc()) + dhtParams(0x01, chromaDc()) +
                           dhtParams(0x11, chromaAc()))
        .eoi();
    auto r = runOn(b.data(), {"-i3"});
    EXPECT_EQ(afterName(r), sj("SOI :\nDHT : length=416\n"
                               "    : ID = 0\n    : bits = 0 1 5 1 1 1 1 1 1 0 0 0 0 0 0 0\n"
                               "    : ID = 10\n    : bits = 0 2 1 3 3 2 4 3 5 5 4 4 0 0 1 125\n"
                               "    : ID = 1\n    : bits = 0 3 1 1 1 1 1 1 1 1 1 0 0 0 0 0\n"
                               "    : ID = 11\n    : bits = 0 2 1 2 4 4 3 4 7 5 4 4 0 1 2 119\n"
                               "画像のないデータです。\n"));
    for (const HuffmanTable* t : {&dcTables[0], &acTables[0], &dcTables[1], &acTables[1]}) {
        EXPECT_EQ(t->minLength, 2);
        // The index into the per-length arrays is the length less one.
        EXPECT_EQ(t->minLengthIndex, 1);
    }
    expectDecodable(dcTables[0], lumaDc(), "luma DC");
    expectDecodable(acTables[0], lumaAc(), "luma AC");
    expectDecodable(dcTables[1], chromaDc(), "chroma DC");
    expectDecodable(acTables[1], chromaAc(), "chroma AC");
    // A few fields by hand: the luma DC codes of 3 bits start at 010, and EOB of luma AC is 1010.
    EXPECT_EQ(dcTables[0].firstCode[2], 2);
    // Five codes of 3 bits start at 2, so the last is 6 and the limit 7.
    EXPECT_EQ(dcTables[0].codeLimit[2], 7);
    // The single 2-bit code comes first and takes symbol 0.
    EXPECT_EQ(dcTables[0].firstSymbol[2], 1);
    EXPECT_EQ(acTables[0].symbolByCode[0b1010], 0x00);
    // The first of the 125 codes of 16 bits; the last is 0xFFFE. These are far above 1023 and so
    // are resolved through firstCode and firstSymbol.
    EXPECT_EQ(acTables[0].firstCode[15], 0xFF82);
    // The last of the 162 symbols.
    EXPECT_EQ(acTables[0].symbols[161], 0xFA);
}

TEST_F(Tables, EmptyTablesAndShortRests) {
    // All sixteen counts are zero, so its parameters are just the ID byte and the counts, 17
    // bytes.
    const HuffmanDefinition none{{}, ""};
    // A table without codes at the end (17 bytes) is never entered; one in the middle is stored.
    auto r = runOn(
        JpegBuilder().soi().segment(0xC4, dhtParams(0x00, lumaDc()) + dhtParams(0x01, none)).eoi().data());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dcTables[0].isDefined, -1);
    EXPECT_EQ(dcTables[1].isDefined, 0);

    r = runOn(
        JpegBuilder().soi().segment(0xC4, dhtParams(0x11, none) + dhtParams(0x00, lumaDc())).eoi().data());
    EXPECT_EQ(acTables[1].isDefined, -1);
    // Without any code the shortest length comes out as 16, the same as for the table of 16-bit
    // codes below; isDefined is set all the same.
    EXPECT_EQ(acTables[1].minLength, 16);
    EXPECT_EQ(acTables[1].minLengthIndex, 15);
    EXPECT_EQ(dcTables[0].isDefined, -1);

    // A table whose only codes are 16 bits long.
    HuffmanDefinition longest{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "\x05\x06"};
    r = runOn(JpegBuilder().soi().dht(0x01, longest).eoi().data());
    EXPECT_EQ(dcTables[1].minLength, 16);
    expectDecodable(dcTables[1], longest, "16-bit codes");
}

TEST_F(Tables, HuffmanTableErrors) {
    // 17 symbols are too many for a DC table, though an AC table may hold far more.
    HuffmanDefinition seventeen{{0, 17}, std::string(17, '\x01')};
    // The codes themselves would fit: 255 of 8 bits leave 255 unused, which gives 510 and 511 at 9
    // bits. Only the total of 257 is over the limit, while `full` with one code fewer has exactly
    // 256 and is accepted.
    HuffmanDefinition tooMany{{0, 0, 0, 0, 0, 0, 0, 255, 2}, std::string(257, '\x01')};
    HuffmanDefinition full{{0, 0, 0, 0, 0, 0, 0, 255, 1}, std::string(256, '\x07')};
    HuffmanDefinition cut = lumaDc();
    cut.symbols.resize(5);  // 12 counted, 5 present
    // The messages give the whole ID byte in decimal: 0x20 is 32 and 0x12 is 18. A high half of 2
    // is reported as an AC table, just like 1.
    const struct {
        std::string params;
        int exitCode;
        std::string message;
    } cases[] = {
        {dhtParams(0x20, lumaDc()), 3, "ＡＣハフマンテーブルの番号(32)が異常です。\n"},
        {dhtParams(0x12, lumaAc()), 3, "ＡＣハフマンテーブルの番号(18)が異常です。\n"},
        {dhtParams(0x02, lumaDc()), 3, "ＤＣハフマンテーブルの番号(2)が異常です。\n"},
        {dhtParams(0x00, seventeen), 3, "ハフマンテーブルの符号数(17)が異常です。\n"},
        {dhtParams(0x10, tooMany), 3, "ハフマンテーブルの符号数(257)が異常です。\n"},
        {dhtParams(0x00, cut), 3, "ハフマンテーブルの符号数(12)がパラメタ域を越えています。\n"},
        {dhtParams(0x10, full), 0, "画像のないデータです。\n"},
    };
    for (const auto& c : cases) {
        // A valid table first: it stays loaded whatever the next one does.
        auto r =
            runOn(JpegBuilder().soi().segment(0xC4, dhtParams(0x01, chromaDc()) + c.params).eoi().data());
        EXPECT_EQ(afterName(r), sj(c.message));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_EQ(dcTables[1].isDefined, -1);
        EXPECT_EQ(dcTables[0].isDefined, 0) << c.message;  // refused tables are not stored
        // Only the `full` case ends with exit code 0, and it loads AC table 0.
        EXPECT_EQ(acTables[0].isDefined, c.exitCode == 0 ? -1 : 0) << c.message;
    }
    // Looks at what the last run of the loop left behind, so `full` has to stay the last case.
    expectDecodable(acTables[0], full, "256 codes");

    // The symbols of a cut table would lie beyond the segment even when the file goes on.
    auto r = runOn(
        JpegBuilder().soi().segment(0xC4, dhtParams(0x00, cut)).bytes(std::string(300, '\x01')).eoi().data());
    EXPECT_EQ(afterName(r), sj("ハフマンテーブルの符号数(12)がパラメタ域を越えています。\n"));
    // The length field counts its own two bytes, so 4099 announces 4097 parameter bytes. None
    // follow, yet the complaint is about the length and not about the end of the file.
    r = runOn(JpegBuilder().soi().segmentWithLength(0xC4, 4099, "").data());
    EXPECT_EQ(afterName(r), sj("ＤＨＴのパラメタ域が長すぎます(4097)。\n"));
}

// Values are stored times 16 in 16 bits: 4095 becomes 65520 and still fits, 4096 becomes 65536 and
// wraps to 0, and 0xFFFF is cut to 0xFFF0. The listing shows the stored value divided by 16 again,
// hence 0 for 4096 and 4095 for 0xFFFF.
TEST_F(Tables, QuantisationTables) {
    QuantValues big = rampQuant();
    big[0] = 4095;
    big[1] = 4096;  // does not survive the scaling by 16
    big[2] = 0xFFFF;
    JpegBuilder b;
    b.soi()
        .segment(0xDB, dqtParams8(2, rampQuant()) + dqtParams8(3, flatQuant(255)) + dqtParams16(0, big))
        .eoi();
    ASSERT_EQ(b.data().size(), 2u + 4 + 65 + 65 + 129 + 2);
    auto r = runOn(b.data(), {"-i3"});
    // The ramp gives each coefficient its own zig-zag position as value, so the listing in rows
    // and columns shows the zig-zag path itself.
    std::string natural8 =
        "    :    0   1   5   6  14  15  27  28\n"
        "    :    2   4   7  13  16  26  29  42\n"
        "    :    3   8  12  17  25  30  41  43\n"
        "    :    9  11  18  24  31  40  44  53\n"
        "    :   10  19  23  32  39  45  52  54\n"
        "    :   20  22  33  38  46  51  55  60\n"
        "    :   21  34  37  47  50  56  59  61\n"
        "    :   35  36  48  49  57  58  62  63\n";
    std::string flat;
    for (int row = 0; row < 8; ++row) flat += "    :  255 255 255 255 255 255 255 255\n";
    std::string natural16 = natural8;  // zig-zag 0 is at row 0 column 0, zig-zag 2 at row 1 column 0
    // Both strings are 14 characters long, which keeps the columns that follow in place.
    natural16.replace(natural16.find("    :    0   1"), 14, "    : 4095   0");
    natural16.replace(natural16.find("    :    2   4"), 14, "    : 4095   4");
    EXPECT_EQ(afterName(r), "SOI :\nDQT : length=259\n    : ID = 2 , Prec = 8bits\n" + natural8 +
                                "    : ID = 3 , Prec = 8bits\n" + flat + "    : ID = 0 , Prec = 16bits\n" +
                                natural16 + sj("画像のないデータです。\n"));
    EXPECT_EQ(quantTables[2].values[63], 63 * 16);
    EXPECT_EQ(quantTables[3].values[0], 255 * 16);
    EXPECT_EQ(quantTables[0].values[0], 4095 * 16);
    EXPECT_EQ(quantTables[0].values[1], 0);
    // The stored order is zig-zag: in row order, index 2 would hold 5 * 16 from the first row.
    EXPECT_EQ(quantTables[0].values[2], 0xFFF0);
    EXPECT_EQ(quantTables[1].isDefined, 0);

    // One 8-bit table has length 67; a rest of 64 bytes is ignored.
    r = runOn(JpegBuilder()
                  .soi()
                  .segment(0xDB, dqtParams8(1, flatQuant(2)) + std::string(64, '\x01'))
                  .eoi()
                  .data());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(quantTables[1].isDefined, -1);
    // 2 * 16. The ignored rest begins with ID 1 and holds ones, so reading it as a table would
    // have left 16 here.
    EXPECT_EQ(quantTables[1].values[5], 32);
    // The previous run defined table 0, so this also shows that a new run starts with undefined
    // tables.
    EXPECT_EQ(quantTables[0].isDefined, 0);
}

// The high half of the ID byte is the precision, so 0x20 asks for precision 2 in table 0. A length
// field of 0 less its own two bytes wraps to 65534 in 16 bits and is refused as too long.
TEST_F(Tables, QuantisationTableErrors) {
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {JpegBuilder().soi().segment(0xDB, dqtParams8(4, flatQuant(1))).data(),
         "量子化テーブルの番号(4)が異常です。\n"},
        {JpegBuilder().soi().segment(0xDB, std::string(1, '\x20') + std::string(64, '\x01')).data(),
         "量子化テーブルの精度(2)が異常です。\n"},
        {JpegBuilder().soi().segmentWithLength(0xDB, 0, "").data(),
         "ＤＱＴのパラメタ域が長すぎます(65534)。\n"},
    };
    for (const auto& c : cases) {
        auto r = runOn(c.bytes);
        EXPECT_EQ(afterName(r), sj(c.message));
        EXPECT_EQ(r.exitCode, 3);
    }
}

// Scan headers whose checks fail; the tables 0 of each kind and quant table 0 are loaded.
TEST_F(Tables, ScanHeaderErrors) {
    // Component 2 refers to quantisation table 1, which is not loaded; the last case depends on
    // that.
    auto file = [](const std::string& sos) {
        JpegBuilder b;
        b.soi()
            .dqt(0, flatQuant(1))
            .dht(0x00, lumaDc())
            .dht(0x10, lumaAc())
            .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 0}})
            .segment(0xDA, sos);
        return b.data();
    };
    // Each string holds the component count, then an ID and a selector byte per component, with
    // the DC table in the high half and the AC table in the low half: 0x20 asks for DC table 2,
    // 0x0F for AC table 15. Strings with zero bytes need the explicit length, or they would end at
    // the first zero.
    const struct {
        std::string sos;
        std::string message;
    } cases[] = {
        {"\x05", "スキャンの数(5)が多すぎます。\n"},
        {std::string("\x01\x01\x20", 3), "未定義のＤＣハフマンテーブル(2)を使用しています。\n"},
        {std::string("\x01\x01\x10", 3), "未定義のＤＣハフマンテーブル(1)を使用しています。\n"},
        {std::string("\x01\x01\x01", 3), "未定義のＡＣハフマンテーブル(1)を使用しています。\n"},
        {std::string("\x01\x01\x0F", 3), "未定義のＡＣハフマンテーブル(15)を使用しています。\n"},
        {std::string("\x02\x01\x00\x09\x00", 5), "未定義の成分(9)がスキャンに現れました。\n"},
        {std::string("\x01\x02\x00", 3), "未定義の量子化テーブル(1)を使用しています。\n"},
    };
    for (const auto& c : cases) {
        // The three bytes that close a scan header: the spectral range 0 to 63 and no successive
        // approximation.
        auto r = runOn(file(c.sos + std::string("\x00\x3F\x00", 3)), {"-i0"});
        EXPECT_EQ(afterName(r), sj("画像サイズ = 8 X 8\n" + c.message));
        EXPECT_EQ(r.exitCode, 3);
    }
    auto r =
        runOn(JpegBuilder().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).segmentWithLength(0xDA, 4099, "").data());
    EXPECT_EQ(afterName(r), sj("画像サイズ = 8 X 8\nSOSのパラメタ域が長すぎます(4097)。\n"));
}

TEST_F(Tables, ScanSelectorsAndTheDriverChoice) {
    // The report up to the scan driver; what the driver does with the scan is not looked at here.
    auto reportOf = [](const std::string& console) {
        std::size_t at = console.find("SOS : Baseline scan\n");
        // Leaving out the first letter lets one search match both "Interleave" and
        // "Non-interleave". The searched text has 10 characters, so end + 10 keeps the line break.
        std::size_t end = console.find("nterleave\n", at);
        return at == std::string::npos || end == std::string::npos ? std::string()
                                                                   : console.substr(at, end + 10 - at);
    };
    JpegBuilder grey;
    grey.soi().standardTables().sof(0xC0, 8, 8, {{5, 2, 2, 0}}).sos({{5, 1, 0}});
    auto r = runOn(grey.data(), {"-i3"});
    EXPECT_EQ(reportOf(r.console), sj("SOS : Baseline scan\n    : スキャン数 1\n"
                                      "    : ｺﾝﾎﾟｰﾈﾝﾄID = 5 , DCﾊﾌﾏﾝﾃｰﾌﾞﾙID = 1 , ACﾊﾌﾏﾝﾃｰﾌﾞﾙID = 0\n"
                                      "    : Non-interleave\n"));
    // The selectors differ on purpose, so a swap of the DC and AC halves would show.
    EXPECT_EQ(scanHeader.components[0].dcTable, 1);
    EXPECT_EQ(scanHeader.components[0].acTable, 0);
    EXPECT_EQ(scanHeader.components[0].componentIndex, 0);

    JpegBuilder colour;
    colour.soi()
        .standardTables()
        .sof(0xC0, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})
        .sos({{3, 0, 1}, {1, 0, 0}, {2, 1, 1}});
    r = runOn(colour.data(), {"-i3"});
    EXPECT_EQ(reportOf(r.console), sj("SOS : Baseline scan\n    : スキャン数 3\n"
                                      "    : ｺﾝﾎﾟｰﾈﾝﾄID = 3 , DCﾊﾌﾏﾝﾃｰﾌﾞﾙID = 0 , ACﾊﾌﾏﾝﾃｰﾌﾞﾙID = 1\n"
                                      "    : ｺﾝﾎﾟｰﾈﾝﾄID = 1 , DCﾊﾌﾏﾝﾃｰﾌﾞﾙID = 0 , ACﾊﾌﾏﾝﾃｰﾌﾞﾙID = 0\n"
                                      "    : ｺﾝﾎﾟｰﾈﾝﾄID = 2 , DCﾊﾌﾏﾝﾃｰﾌﾞﾙID = 1 , ACﾊﾌﾏﾝﾃｰﾌﾞﾙID = 1\n"
                                      "    : Interleave\n"));
    // componentIndex is the position in the frame header, not the ID: the scan names components 3,
    // 1, 2, which gives 2, 0, 1.
    EXPECT_EQ(scanHeader.components[0].componentIndex, 2);
    EXPECT_EQ(scanHeader.components[1].componentIndex, 0);
    EXPECT_EQ(scanHeader.components[2].componentIndex, 1);
    EXPECT_EQ(frameHeader.maxHSampling, 2);  // several components keep their factors

    // Three components with a scan of one: the non-interleaved driver. Below level 3 only the SOS line.
    JpegBuilder partial;
    partial.soi()
        .standardTables()
        .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})
        .sos({{2, 1, 1}});
    r = runOn(partial.data(), {"-i3"});
    EXPECT_NE(reportOf(r.console).find("    : Non-interleave\n"), std::string::npos);
    EXPECT_EQ(r.exitCode, 4);  // that driver takes only one-component frames
    r = runOn(partial.data(), {"-i2"});
    EXPECT_NE(r.console.find("SOS : Baseline scan\n"), std::string::npos);
    EXPECT_EQ(r.console.find("    : Non-interleave\n"), std::string::npos);
}

}  // namespace
