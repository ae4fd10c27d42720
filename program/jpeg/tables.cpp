/*
 * Turns the DHT, DQT and SOS segments into the tables and scan header that decoding works from.
 * nextMarker calls the two table parsers as it meets their segments, so by the time it returns an
 * SOS the tables sent before it are stored. parseScan comes last: it needs a parsed frame header,
 * resolves each scan component to its place in the frame, and ends the program if a table it
 * refers to was not defined. The segment bytes lie in the shared parameterArea only until the next
 * segment is read.
 */
#include "program/jpeg/tables.h"

#include <cstring>

#include "program/base/console.h"
#include "program/base/settings.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"

// Indexed by the table number in the segment. An entry stays defined until the same number is sent
// again, across pictures as well.
HuffmanTable dcTables[2];
HuffmanTable acTables[2];
QuantTable quantTables[4];
ScanHeader scanHeader;

namespace {

// Zig-zag position of each natural (row-by-row) coefficient index.
constexpr uint8_t zigZagPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,  //
};

// Expands the table whose class-and-number byte is at p, with `total` symbols from p + 17.
void storeHuffmanTable(HuffmanTable& table, const uint8_t* at, uint16_t total) {
    // Wipes what an earlier table under the same number left behind; a shorter new table would
    // otherwise keep old entries in symbolByCode.
    std::memset(&table, 0, sizeof table);
    uint16_t code = 0, counted = 0;
    // Codes are consecutive within a length and double on the way to the next. With counts 0, 1, 5
    // for 1 to 3 bits, the 2-bit code is 0, its limit 1, and the 3-bit codes run from 2 to 6 with
    // limit 7. As each length starts at twice the previous limit, a value does not recur in a
    // well-formed table, so symbolByCode needs no length.
    for (int length = 0; length < 16; ++length) {
        uint16_t count = at[1 + length];
        table.firstSymbol[length] = counted;
        table.firstCode[length] = code;
        for (uint16_t k = 0; k < count; ++k) {
            uint16_t value = static_cast<uint16_t>(code + k);
            // Larger values have no direct entry; their symbol is at firstSymbol plus the distance
            // from firstCode in symbols.
            if (value < 1024) table.symbolByCode[value] = at[17 + counted + k];
        }
        code = static_cast<uint16_t>(code + count);
        table.codeLimit[length] = code;
        counted = static_cast<uint16_t>(counted + count);
        code = static_cast<uint16_t>(code * 2);
    }
    // firstSymbol first rises above zero one index after the shortest length in use, and that
    // zero-based index equals the length in bits. With counts 0, 1, 5 it is index 2, so minLength
    // is 2 and minLengthIndex 1. If only 16-bit codes exist, or none, the start value 16 stays.
    uint16_t minLength = 16;
    for (int length = 0; length < 16; ++length)
        if (table.firstSymbol[length] > 0) {
            minLength = static_cast<uint16_t>(length);
            break;
        }
    table.minLength = minLength;
    table.minLengthIndex = static_cast<uint16_t>(minLength - 1);
    for (uint16_t k = 0; k < total; ++k) table.symbols[k] = at[17 + k];
    // Set last, once the table is complete; parseScan refuses a table while this is 0.
    table.isDefined = -1;
}

}  // namespace

void parseHuffmanTables() {
    uint16_t n = static_cast<uint16_t>(readWord() - 2);
    if (n > parameterAreaSize) failRestoringScreen(3, "ＤＨＴのパラメタ域が長すぎます(%u)。\n"_sj, n);
    readParameters(n);
    if (viewerSettings.infoLevel >= 2) printFormat("DHT : length=%u\n", n);

    int p = 0, remaining = n;
    // One segment may hold several tables, each a number byte, 16 counts and the symbols. A DC
    // table of 12 symbols takes 29 bytes and an AC table of 162 takes 179, so a segment of 208
    // bytes ends exactly after both.
    while (remaining > 17) {
        const uint8_t* at = parameterArea + p;
        int total = 0;
        for (int length = 0; length < 16; ++length) total += at[1 + length];

        int c = at[0];
        // The high half of the byte is the class: 0x00 and 0x01 are DC tables 0 and 1, 0x10 and
        // 0x11 the AC ones.
        bool isAc = c >= 16;
        if (!isAc && c > 1) failRestoringScreen(3, "ＤＣハフマンテーブルの番号(%d)が異常です。\n"_sj, c);
        if (isAc && c > 17) failRestoringScreen(3, "ＡＣハフマンテーブルの番号(%d)が異常です。\n"_sj, c);
        // A table holds 16 (DC) or 256 (AC) symbols, and they must lie inside the segment.
        if (total > (isAc ? 256 : 16))
            failRestoringScreen(3, "ハフマンテーブルの符号数(%d)が異常です。\n"_sj, total);
        if (17 + total > remaining)
            failRestoringScreen(3, "ハフマンテーブルの符号数(%d)がパラメタ域を越えています。\n"_sj, total);

        storeHuffmanTable(isAc ? acTables[c - 16] : dcTables[c], at, static_cast<uint16_t>(total));
        if (viewerSettings.infoLevel >= 3) {
            printFormat("    : ID = %X\n", c);
            printFormat("    : bits = %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", at[1], at[2], at[3],
                        at[4], at[5], at[6], at[7], at[8], at[9], at[10], at[11], at[12], at[13], at[14],
                        at[15], at[16]);
        }
        if (total + 17 >= remaining) break;
        remaining -= total + 17;
        p += total + 17;
    }
}

void parseQuantTables() {
    uint16_t n = static_cast<uint16_t>(readWord() - 2);
    if (n > parameterAreaSize) failRestoringScreen(3, "ＤＱＴのパラメタ域が長すぎます(%u)。\n"_sj, n);
    readParameters(n);
    if (viewerSettings.infoLevel >= 2) printFormat("DQT : length=%u\n", n);

    // p stays below 4096 - 64, so a 16-bit table's 129 bytes end inside the area's guard.
    int p = 0, remaining = n;
    // The shortest table is 65 bytes, a number byte and 64 values, so fewer bytes left over are
    // ignored. Two 8-bit tables make 130 bytes: 130, 65, then 0.
    while (remaining > 64) {
        int number = parameterArea[p] & 0x0F;
        int precision = parameterArea[p] >> 4;
        if (number > 3) failRestoringScreen(3, "量子化テーブルの番号(%d)が異常です。\n"_sj, number);
        QuantTable& table = quantTables[number];
        if (precision == 0) {
            for (int i = 0; i < 64; ++i)
                table.values[i] = static_cast<uint16_t>(parameterArea[p + 1 + i] << 4);
            p += 65;
            remaining = remaining > 65 ? remaining - 65 : 0;
        } else if (precision == 1) {
            for (int i = 0; i < 64; ++i) table.values[i] = static_cast<uint16_t>(wordAt(p + 1 + 2 * i) << 4);
            p += 129;
            remaining = remaining > 129 ? remaining - 129 : 0;
        } else {
            failRestoringScreen(3, "量子化テーブルの精度(%d)が異常です。\n"_sj, precision);
        }
        table.isDefined = -1;
        if (viewerSettings.infoLevel >= 3) {
            printFormat("    : ID = %X , Prec = %dbits\n", number, (precision + 1) * 8);
            for (int row = 0; row < 8; ++row) {
                printText("    : ");
                // Values are stored in zig-zag order, so the report looks up each natural
                // position: row 1, column 0 is index 8 and reads value 2. Dividing by 16 undoes
                // the scaling.
                for (int column = 0; column < 8; ++column)
                    printFormat("%4d", table.values[zigZagPosition[row * 8 + column]] / 16);
                printText("\n");
            }
        }
    }
}

// Component ids are arbitrary bytes, not indices, so they are searched for in the frame. If an id
// occurs twice the first one wins; -1 means that it is not there.
int16_t findComponent(uint16_t id) {
    for (int i = 0; i < frameHeader.componentCount; ++i)
        if (frameHeader.components[i].id == id) return static_cast<int16_t>(i);
    return -1;
}

void parseScan() {
    uint16_t n = static_cast<uint16_t>(readWord() - 2);
    if (n > parameterAreaSize) failRestoringScreen(3, "SOSのパラメタ域が長すぎます(%u)。\n"_sj, n);
    readParameters(n);

    int count = parameterArea[0];
    if (count > 4) failRestoringScreen(3, "スキャンの数(%d)が多すぎます。\n"_sj, count);
    for (int i = 0; i < count; ++i) {
        ScanComponent& entry = scanHeader.components[i];
        entry.componentId = parameterArea[1 + 2 * i];
        uint8_t tables = parameterArea[2 + 2 * i];
        entry.dcTable = tables >> 4;
        // The range test must come first, as it keeps the lookup inside the two-entry array. A
        // table byte of 0x10 selects DC table 1 and AC table 0.
        if (entry.dcTable > 1 || dcTables[entry.dcTable].isDefined == 0)
            failRestoringScreen(3, "未定義のＤＣハフマンテーブル(%d)を使用しています。\n"_sj, entry.dcTable);
        entry.acTable = tables & 0x0F;
        if (entry.acTable > 1 || acTables[entry.acTable].isDefined == 0)
            failRestoringScreen(3, "未定義のＡＣハフマンテーブル(%d)を使用しています。\n"_sj, entry.acTable);
        entry.componentIndex = findComponent(entry.componentId);
        if (entry.componentIndex < 0)
            failRestoringScreen(3, "未定義の成分(%d)がスキャンに現れました。\n"_sj, entry.componentId);
        // This can only be checked now, since a DQT segment may come between the frame header and
        // the scan.
        uint16_t quant = frameHeader.components[entry.componentIndex].quantTable;
        if (quantTables[quant].isDefined == 0)
            failRestoringScreen(3, "未定義の量子化テーブル(%d)を使用しています。\n"_sj, quant);
    }

    const int16_t level = viewerSettings.infoLevel;
    if (level >= 2) printText("SOS : Baseline scan\n");
    if (level >= 3) {
        printFormat("    : スキャン数 %d\n"_sj, count);
        for (int i = 0; i < count; ++i) {
            const ScanComponent& entry = scanHeader.components[i];
            printFormat("    : ｺﾝﾎﾟｰﾈﾝﾄID = %d , DCﾊﾌﾏﾝﾃｰﾌﾞﾙID = %d , ACﾊﾌﾏﾝﾃｰﾌﾞﾙID = %d\n"_sj,
                        entry.componentId, entry.dcTable, entry.acTable);
        }
    }
    scanHeader.componentCount = static_cast<uint16_t>(count);
    // Three components in a frame of three give -1. One of three gives 0, and so does a grey
    // frame, whose single component has nothing to interleave with.
    scanHeader.interleaved = count == frameHeader.componentCount && frameHeader.componentCount > 1 ? -1 : 0;
    if (level >= 3) printText(scanHeader.interleaved ? "    : Interleave\n" : "    : Non-interleave\n");
}
