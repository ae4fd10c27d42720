/*
 * Walks the marker segments of a JPEG file and keeps the frame header and restart state. The calls
 * run from findFirstPicture to walkToScan and, once the scan is decoded, to findNextPicture, which
 * leads back to walkToScan while it returns true. Table, comment and application segments are
 * parsed inside nextMarker, which returns only codes its callers must decide on, so parseFrame can
 * ask for one marker and arrive at the SOS with the tables in between already stored. The segment
 * parsers share parameterArea and overwrite it, so a value needed later has to be copied out
 * before the next marker is sought.
 */
#include "program/jpeg/markers.h"

#include <cstring>

#include "program/base/console.h"
#include "program/base/settings.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/tables.h"

FrameHeader frameHeader;
// Zero from resetForNextPicture until the picture's own DRI segment, if it has one.
uint16_t restartInterval;
int16_t restartCountdown;

namespace {

enum : int {
    markerSof0 = 0xC0,
    markerSof1 = 0xC1,
    markerDht = 0xC4,
    markerSoi = 0xD8,
    markerEoi = 0xD9,
    markerSos = 0xDA,
    markerDqt = 0xDB,
    markerDnl = 0xDC,
    markerDri = 0xDD,
    markerApp0 = 0xE0,
    markerApp15 = 0xEF,
    markerCom = 0xFE,
};

// The length of a segment that is read whole; too long ones end the program with the message.
uint16_t readWholeSegment(const char* tooLongMessage) {
    // The length word counts its own two bytes. A word of 0 or 1 wraps to 65534 or 65535 and is
    // stopped by the size check below.
    uint16_t n = static_cast<uint16_t>(readWord() - 2);
    if (n > parameterAreaSize) failRestoringScreen(3, tooLongMessage, n);
    readParameters(n);
    return n;
}

// Codes that the marker search hands back to its caller.
bool isReturnedMarker(int c) {
    // Of C0 to CF, nextMarker parses C4 itself and rejects C8 and CC as unknown. The second range
    // takes in the restart markers, SOI, EOI and SOS but stops before DQT, DNL and DRI.
    if (c >= 0xC0 && c <= 0xCF) return c != markerDht && c != 0xC8 && c != 0xCC;
    return c >= 0xD0 && c <= markerSos;
}

// Passes over bytes up to a 0xFF and the fill bytes after it; the first byte that is not 0xFF.
int nextMarkerCode() {
    while (fetchByte() != 0xFF) {
    }
    uint8_t c;
    do c = fetchByte();
    while (c == 0xFF);
    return c;
}

// The same over fetchByteOrEnd: -1 at the end of the file.
int nextMarkerCodeOrEnd() {
    int b;
    do {
        b = fetchByteOrEnd();
        if (b < 0) return -1;
    } while (b != 0xFF);
    do {
        b = fetchByteOrEnd();
        if (b < 0) return -1;
    } while (b == 0xFF);
    return b;
}

// Has to run before the next frame header is parsed, because pictureTop moves down by the height
// of the picture just shown. The Huffman and quantisation tables are left alone, so a later
// picture can use those of an earlier one.
void resetForNextPicture() {
    for (auto& component : frameHeader.components) component.dcPredictor = 0;
    restartInterval = 0;
    restartCountdown = 0;
    pictureTop = static_cast<int16_t>(pictureTop + frameHeader.height);
}

}  // namespace

// Loops until a code passes isReturnedMarker; after a parser has read its segment, the search goes
// on behind it. A code with no branch, such as 0x01 or 0xF0, ends the program.
int nextMarker() {
    for (;;) {
        int c = nextMarkerCode();
        if (c == 0x00) continue;  // a stuffed zero, not a marker
        if (isReturnedMarker(c)) return c;
        if (c == markerDht)
            parseHuffmanTables();
        else if (c == markerDqt)
            parseQuantTables();
        else if (c == markerDnl)
            parseLineCount();
        else if (c == markerDri)
            parseRestartInterval();
        else if (c == markerApp0)
            parseApp0();
        else if (c > markerApp0 && c <= markerApp15)
            skipApplicationSegment();
        else if (c == markerCom)
            parseComment();
        else
            failRestoringScreen(3, "解釈できないマーカー(%X)が現れました。\n"_sj, c);
    }
}

void findFirstPicture() {
    while (nextMarkerCode() != markerSoi) {
    }
}

bool walkToScan() {
    if (viewerSettings.infoLevel >= 2) printText("SOI :\n");
    int m = nextMarker();
    if (m == markerSof0 || m == markerSof1) return parseFrame(m == markerSof1);
    // Frame types that are recognised but not decoded. Other frame codes, such as C9, reach the
    // no-frame message below, as does a second SOI.
    if (m == 0xC2 || m == 0xC3 || m == 0xC5 || m == 0xC6 || m == 0xC7)
        failRestoringScreen(3, "未サポートのＪＰＥＧフォーマット(%d)です。\n"_sj, m);
    if (m != markerEoi) failRestoringScreen(3, "フレームが見つかりません(%d)。\n"_sj, m);
    printText("画像のないデータです。\n"_sj);
    return false;
}

bool findNextPicture() {
    // Whatever marker follows the picture is taken; at an exhausted buffer nothing is looked for.
    if (inputBuffer.bytesLeft > 0) {
        if (nextMarker() == markerEoi && viewerSettings.infoLevel >= 2) printText("EOI :\n");
    }
    if (viewerSettings.multiImage == 0) return false;

    int c;
    // The end of the file is an ordinary outcome here, hence the search that can return -1. The
    // picture state is reset only once another SOI is found, so after a false the last picture's
    // values still stand.
    do {
        c = nextMarkerCodeOrEnd();
        if (c < 0) return false;
    } while (c != markerSoi);
    resetForNextPicture();
    return true;
}

bool parseFrame(bool extended) {
    readWholeSegment("SOFのパラメタ域が長すぎます(%u)。\n"_sj);
    int precision = parameterArea[0];
    if (precision != 8) {
        if (extended) failRestoringScreen(3, "%s", "１２ビット精度は未サポートです。\n"_sj.data());
        failRestoringScreen(3, "データ精度の値(%d)が異常です。\n"_sj, precision);
    }
    // Sizes are stored signed, so a width of 40000 becomes -25536 and fails the check below, as
    // zero does.
    frameHeader.height = static_cast<int16_t>(wordAt(1));
    frameHeader.width = static_cast<int16_t>(wordAt(3));
    if (frameHeader.width <= 0 || frameHeader.height <= 0)
        failRestoringScreen(3, "画像サイズ(%d X %d)が異常です。\n"_sj, frameHeader.width, frameHeader.height);
    frameHeader.componentCount = parameterArea[5];
    // The components array has four entries, so the count is bounded before the loop writes to it.
    if (frameHeader.componentCount > 4)
        failRestoringScreen(3, "コンポーネントの数(%d)が多すぎます。\n"_sj, frameHeader.componentCount);

    uint16_t maxH = 0, maxV = 0;
    for (int i = 0; i < frameHeader.componentCount; ++i) {
        // Three bytes per component from offset 6, so component 2 starts at 12. A sampling byte of
        // 0x21 means 2 horizontally and 1 vertically.
        const uint8_t* fields = parameterArea + 6 + 3 * i;
        ComponentHeader& component = frameHeader.components[i];
        component.id = fields[0];
        component.hSampling = fields[1] >> 4;
        component.vSampling = fields[1] & 0x0F;
        component.quantTable = fields[2];
        if (component.hSampling < 1 || component.hSampling > 4)
            failRestoringScreen(3, "水平方向のサンプリング比の値(%d)が異常です。\n"_sj, component.hSampling);
        // A factor of at most 4 keeps one MCU row within the 32 row pointers of BandBuffer.
        if (component.vSampling < 1 || component.vSampling > 4)
            failRestoringScreen(3, "垂直方向のサンプリング比の値(%d)が異常です。\n"_sj, component.vSampling);
        // parseScan indexes quantTables with this value without testing its range again, so the
        // limit has to be kept here.
        if (component.quantTable > 3)
            failRestoringScreen(3, "量子化テーブルＩＤの値(%d)が異常です。\n"_sj, component.quantTable);
        if (component.hSampling > maxH) maxH = component.hSampling;
        if (component.vSampling > maxV) maxV = component.vSampling;
    }
    frameHeader.maxHSampling = maxH;
    frameHeader.maxVSampling = maxV;

    const int16_t level = viewerSettings.infoLevel;
    if (level < 2) {
        printFormat("画像サイズ = %d X %d\n"_sj, frameHeader.width, frameHeader.height);
    } else {
        printText(extended ? "SOF1: Extended sequential DCT\n" : "SOF0: Baseline DCT\n");
        printFormat("    : 画像サイズ %d X %d\n"_sj, frameHeader.width, frameHeader.height);
        printFormat("    : コンポーネント数 %d\n"_sj, frameHeader.componentCount);
    }
    if (level >= 3) {
        for (int i = 0; i < frameHeader.componentCount; ++i) {
            const ComponentHeader& component = frameHeader.components[i];
            printFormat("    : ｺﾝﾎﾟｰﾈﾝﾄID = %d , 量子化ﾃｰﾌﾞﾙID = %d , sampling比 = (%d,%d)\n"_sj,
                        component.id, component.quantTable, component.hSampling, component.vSampling);
        }
        printFormat("    : 最大サンプリング比 = (%d,%d)\n"_sj, frameHeader.maxHSampling,
                    frameHeader.maxVSampling);
    }

    // A scan of one component has one data unit per MCU, whatever factors the frame declares.
    if (frameHeader.componentCount == 1) {
        // Set after the report, which therefore shows the declared factors. A grey frame declared
        // 2x2 would otherwise get MCUs of 16 by 16 pixels instead of 8 by 8.
        frameHeader.components[0].hSampling = 1;
        frameHeader.components[0].vSampling = 1;
        frameHeader.maxHSampling = 1;
        frameHeader.maxVSampling = 1;
    }

    int m = nextMarker();
    if (m == markerSos) return true;
    if (m != markerEoi) failRestoringScreen(3, "予期しないマーカー(%d)が現れました。\n"_sj, m);
    printText("いきなりデータが終わってしまいました。SOSがありません。\n"_sj);
    return false;
}

void parseLineCount() {
    uint16_t n = readWholeSegment("ＤＮＬのパラメタ域が長すぎます(%u)。\n"_sj);
    // When this segment follows the scan, findNextPicture reaches it through nextMarker, so the
    // corrected height is also what resetForNextPicture adds to pictureTop.
    frameHeader.height = static_cast<int16_t>(wordAt(0));
    if (viewerSettings.infoLevel >= 2) printFormat("DNL : length=%u\n", n);
    if (viewerSettings.infoLevel >= 3)
        printFormat("    : 修正された画像サイズ %d X %d\n"_sj, frameHeader.width, frameHeader.height);
}

void parseRestartInterval() {
    uint16_t n = readWholeSegment("ＤＲＩのパラメタ域が長すぎます(%u)。\n"_sj);
    restartInterval = wordAt(0);
    // Starts one above the interval: 8 gives 9.
    restartCountdown = static_cast<int16_t>(restartInterval + 1);
    if (viewerSettings.infoLevel >= 2) printFormat("DRI : length=%u\n", n);
    if (viewerSettings.infoLevel >= 3) printFormat("    : interval = %d\n", restartInterval);
}

void parseApp0() {
    uint16_t n = readSegment();
    if (viewerSettings.infoLevel >= 2) printFormat("APP0: length=%u\n", n);
    if (viewerSettings.infoLevel < 3) return;
    // Five bytes are compared so that the zero ending the identifier counts too; the version bytes
    // come right after it.
    if (std::memcmp(parameterArea, "JFIF", 5) == 0)
        printFormat("    : JFIF Version %d.%d\n", parameterArea[5], parameterArea[6]);
    else
        printText("    : 未知の形式です。JFIFではありません。\n"_sj);
}

// The contents go unused, but the segment must still be read, or a 0xFF inside it could be taken
// for a marker.
void skipApplicationSegment() { readSegment(); }

void parseComment() {
    uint16_t n = readSegment();
    // The segment may be longer than the area, so the text is cut to leave one byte for the
    // terminating zero. An empty comment becomes an empty string.
    uint16_t length = n < parameterAreaSize - 1 ? n : parameterAreaSize - 1;
    parameterArea[length] = 0;
    char* text = reinterpret_cast<char*>(parameterArea);
    // 0x1A is the DOS end-of-text character; the text is cut there.
    if (char* end = static_cast<char*>(std::memchr(text, 0x1A, length))) *end = 0;
    if (viewerSettings.infoLevel < 2) {
        printFormat("コメント域 = %s\n"_sj, text);
    } else {
        printFormat("COM : length=%u\n", n);
        printFormat("    : %s\n", text);
    }
}
