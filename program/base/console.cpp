/*
 * Turns text and printf-style messages into bytes for consoleWrite, and gives the program its ways
 * to stop with an exit code. Formatted output, failure messages included, passes through
 * formatInto and its one static buffer. The stopping functions release what the stop hooks stand
 * for and then call endProcess, which does not return; those that take a message print it first.
 * fail releases only EMS, while failRestoringScreen goes on through stopRestoringScreen, which
 * also runs the screen hook. The message table stands apart from them: callers pass exit code and
 * text themselves, so an entry has to be kept equal to the call it describes.
 */
#include "program/base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// Static storage starts both pointers as null, so a stop before a stage has set its hook skips
// that hook. They are read at the moment of stopping, so a hook set late in the run still counts.
StopHooks stopHooks;

namespace {

// Room for the longest message: a 4095-byte comment and its frame.
char formatBuffer[8192];

// Works on the va_list of its variadic caller, which still has to call va_end. The second byte of
// a CP932 character is 0x40 or above, so it cannot be taken for '%' (0x25) or for the closing NUL.
void formatInto(const char* format, va_list args) {
    // The result is the length the whole text needs, without its NUL, even when the buffer cuts
    // the text short, so n can be larger than what was stored.
    int n = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    // A formatting error prints nothing and is not reported to the caller, so fail still goes on
    // to end the process with its code. The test must precede the cast below, which would turn -1
    // into a huge number, clamp it to 8191 and print stale bytes.
    if (n < 0) return;
    // Limits the count to the text bytes really stored: n = 20 gives 20, n = 8191 gives 8191, and
    // n = 8192 or 9000 gives 8191, as the last byte holds the NUL. Without the limit consoleWrite
    // would be told to read past the buffer.
    std::size_t count = static_cast<std::size_t>(n) < sizeof formatBuffer ? static_cast<std::size_t>(n)
                                                                          : sizeof formatBuffer - 1;
    consoleWrite(formatBuffer, count);
}

// Shared by fail and stopRestoringScreen, so the pages are given back whether or not the screen is
// restored.
void releaseEms() {
    if (stopHooks.releaseEms) stopHooks.releaseEms();
}

}  // namespace

// Kept beside the console functions so a new stop message is added here too
// (the corpus test and the message scan check that every one has its line).
const StopMessage stopMessages[] = {
    // The command line and the file.
    {2, "パラメタ（%s）の指定が間違っています．\n"_sj, "{word1}"},
    {2, "ＪＰＥＧファイルをオープンできません。\n"_sj, "{file}: cannot open it{why}"},
    {2, "ファイルが見つかりません。\n"_sj, "{file}: no file matches this name"},
    {2, "ＪＰＥＧファイルが指定されてません。"_sj,
     "no file name given: name a JPEG file, such as 'mosaika photo.jpg'"},
    // What the data holds.
    {3, "ＪＰＥＧファイルが途中で終りました。\n"_sj, "{file}: {end}"},
    {3, "ＪＰＥＧファイルの読み込み中にエラーが発生しました。\n"_sj,
     "{file}: reading the file failed: check the disk or copy the file elsewhere"},
    {3, "未サポートのＪＰＥＧフォーマット(%d)です。\n"_sj, "{file}: {frame1}"},
    {3, "フレームが見つかりません(%d)。\n"_sj, "{file}: {frame1}"},
    {3, "解釈できないマーカー(%X)が現れました。\n"_sj,
     "{file}: bad JPEG data: marker {marker1} is not one a JPEG file holds here: the file is damaged"},
    {3, "予期しないマーカー(%d)が現れました。\n"_sj,
     "{file}: bad JPEG data: {marker1} comes after the frame header where a scan (SOS) should: the file "
     "holds a second frame or is damaged"},
    {3, "データ中にマーカー(%X)が現れました。\n"_sj,
     "{file}: bad JPEG data: {marker1} inside the compressed data: the file is cut short or damaged"},
    {3, "データ中に予期しないマーカー(%X)が現れました。\n"_sj,
     "{file}: bad JPEG data: {marker1} where a restart marker (RST) should be: the file is damaged"},
    {3, "ハフマン符号が異常です。\n"_sj,
     "{file}: bad JPEG data: a Huffman code that no table holds: the file is damaged"},
    {3, "ＤＣ差分の大きさ(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a DC difference of {1} bits (at most 16): the file is damaged"},
    // The frame header (SOF).
    {3, "１２ビット精度は未サポートです。\n"_sj,
     "{file}: 12-bit JPEG is not supported: make an 8-bit baseline copy with a program that reads 12-bit "
     "JPEG"},
    {3, "データ精度の値(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a baseline frame of {1}-bit samples (baseline is 8-bit): the file is damaged"},
    {3, "画像サイズ(%d X %d)が異常です。\n"_sj,
     "{file}: bad JPEG data: the frame header gives a picture of {1} x {2} pixels (1 to 32767 each): the "
     "file is damaged"},
    {3, "コンポーネントの数(%d)が多すぎます。\n"_sj,
     "{file}: bad JPEG data: the frame has {1} components (at most 4): the file is damaged"},
    {3, "水平方向のサンプリング比の値(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a horizontal sampling factor of {1} (1 to 4): the file is damaged"},
    {3, "垂直方向のサンプリング比の値(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a vertical sampling factor of {1} (1 to 4): the file is damaged"},
    {3, "量子化テーブルＩＤの値(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a component uses quantization table {1} (0 to 3): the file is damaged"},
    // Segments longer than the program's 4096-byte parameter area.
    {3, "SOFのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a frame header (SOF) of {1} bytes (at most 4096): the file is damaged"},
    {3, "ＤＨＴのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a Huffman table segment (DHT) of {1} bytes (at most 4096): make a copy with "
     "'jpegtran -copy none', which writes smaller segments"},
    {3, "ＤＱＴのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a quantization table segment (DQT) of {1} bytes (at most 4096): the file is "
     "damaged"},
    {3, "SOSのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a scan header (SOS) of {1} bytes (at most 4096): the file is damaged"},
    {3, "ＤＲＩのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a restart interval segment (DRI) of {1} bytes (at most 4096): the file is "
     "damaged"},
    {3, "ＤＮＬのパラメタ域が長すぎます(%u)。\n"_sj,
     "{file}: bad JPEG data: a line count segment (DNL) of {1} bytes (at most 4096): the file is damaged"},
    // The tables (DHT, DQT) and the scan header (SOS).
    {3, "ＤＣハフマンテーブルの番号(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: DC Huffman table {1} (baseline has 0 and 1): the file is damaged"},
    {3, "ＡＣハフマンテーブルの番号(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a Huffman table of class and number {1} (DC is 0-1, AC 16-17): the file is "
     "damaged"},
    {3, "ハフマンテーブルの符号数(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a Huffman table of {1} codes (at most 16 for DC, 256 for AC): the file is "
     "damaged"},
    {3, "ハフマンテーブルの符号数(%d)がパラメタ域を越えています。\n"_sj,
     "{file}: bad JPEG data: a Huffman table of {1} codes runs past the end of its segment: the file is "
     "damaged"},
    {3, "量子化テーブルの番号(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: quantization table {1} (0 to 3): the file is damaged"},
    {3, "量子化テーブルの精度(%d)が異常です。\n"_sj,
     "{file}: bad JPEG data: a quantization table of precision {1} (0 for 8-bit, 1 for 16-bit): the file "
     "is damaged"},
    {3, "スキャンの数(%d)が多すぎます。\n"_sj,
     "{file}: bad JPEG data: a scan of {1} components (at most 4): the file is damaged"},
    {3, "未定義のＤＣハフマンテーブル(%d)を使用しています。\n"_sj,
     "{file}: bad JPEG data: the scan uses DC Huffman table {1}, which the file does not define: the file is "
     "damaged (a Motion-JPEG frame without its tables is such a file)"},
    {3, "未定義のＡＣハフマンテーブル(%d)を使用しています。\n"_sj,
     "{file}: bad JPEG data: the scan uses AC Huffman table {1}, which the file does not define: the file is "
     "damaged"},
    {3, "未定義の成分(%d)がスキャンに現れました。\n"_sj,
     "{file}: bad JPEG data: the scan names component {1}, which the frame does not have: the file is "
     "damaged"},
    {3, "未定義の量子化テーブル(%d)を使用しています。\n"_sj,
     "{file}: bad JPEG data: a component uses quantization table {1}, which the file does not define: the "
     "file is damaged"},
    // Pictures the program cannot show.
    {4, "メモリーが足りません。\n"_sj,
     "{file}: not enough memory for the decoding band: a band row holds at most 32767 bytes, about 10900 "
     "pixels of width; make a narrower copy, or give more --far-memory when it was set low"},
    {4, "その機能は未サポートです。\n"_sj, "{file}: this output mode is not supported: see 'mosaika -?'"},
    {4, "色空間が未知なので表示できません。\n"_sj,
     "{file}: only greyscale (1 component) and YCbCr (3 components) pictures are shown: make a copy with "
     "'convert' of ImageMagick (-colorspace sRGB)"},
    {4, "Non-interleave はサポートしていません。\n"_sj,
     "{file}: the scan does not hold every colour component (separate, non-interleaved scans are not "
     "supported): make a baseline copy with 'jpegtran -copy none'"},
    // The board and the machine.
    {1, "グラフィック・アクセラレータを認識できません\n"_sj,
     "no CL-GD54xx board answers: check --board, --port-offset and --chip"},
    {1, "グラフィック・アクセラレータボードを識別できません\n"_sj,
     "the board does not accept its vendor code: check --vendor (0xFA or 0xB2)"},
    {1, "１ＭＢのＶＲＡＭではこの解像度は指定できません。\n"_sj,
     "this monitor type (-d) needs more than the board's 1 MB of video memory: choose -d0 to -d2 or "
     "--vram=2"},
    {5, "ＥＭＳの割り当てに失敗しました。\n"_sj,
     "{file}: the EMS manager failed to map a page: the picture was cut short; try --ems=none"},
    // Notes: the program goes on after these (exit code 0 marks them).
    {0, "画像のないデータです。\n"_sj,
     "note: a picture in the file has no frame: only its start and end markers"},
    {0, "いきなりデータが終わってしまいました。SOSがありません。\n"_sj,
     "note: the data ends after the frame header, with no scan (SOS): there is nothing to show"},
    {0, "    : 未知の形式です。JFIFではありません。\n"_sj, "note: the APP0 segment is not JFIF"},
    {0, "ＥＭＳファンクショクコールでエラーが発生しました(%d)。\n"_sj,
     "note: an EMS call failed (step {1}): the picture can be scrolled only within video memory"},
    {0, "ＥＭＳが総て使用されています。ズリズリは出来ません。\n"_sj,
     "note: every EMS page is in use: the picture can be scrolled only within video memory"},
    {0, "ＥＭＳが不足しています。%dラインしかズリズリできません。\n"_sj,
     "note: not enough EMS for the whole picture: {1} lines of it can be scrolled"},
    {0, "正体不明のボードなので初期化できないよ"_sj,
     "note: the board kind is unknown, so its start-up sequence is left out"},
    // Usage: what -? and an empty command line print last.
    {1, "　　　　　　スペース／リターンで画面を消し終了、連続表示中はESCで途中終了\n"_sj,
     "the viewer's options are shown above: give a JPEG file name, such as 'mosaika photo.jpg'"},
};
// Computed here because the header declares the array without a bound, where sizeof cannot be
// applied. A row added above changes the count by itself.
const int stopMessageCount = static_cast<int>(sizeof stopMessages / sizeof stopMessages[0]);

// No format scan takes place, so a '%' in the text comes out as it stands. The text must not be
// null and must end in a NUL, which strlen looks for and which is not written.
void printText(const char* text) { consoleWrite(text, std::strlen(text)); }

void printLine(const char* text) {
    printText(text);
    // The length 1 leaves out the literal's NUL. An empty text still gives this line break.
    consoleWrite("\n", 1);
}

// The arguments must match the conversions in number and type. Small integers such as uint8_t
// reach a variadic function as int: handleRestart passes code - 0xD0, so code 0xD3 prints "RST3:
// ".
void printFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    // formatInto has consumed args, so it may not be read again, only ended.
    va_end(args);
}

// For stops at which the display needs no restoring: the screen hook is not run here, even when it
// is set.
void fail(int exitCode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    va_end(args);
    // Some of these stops come after the EMS store was opened.
    releaseEms();
    // Has to be last, since nothing after it runs. It also flushes the console, which lets the
    // message above out.
    endProcess(exitCode);
}

// Formats the message before a hook runs, so arguments pointing into something a hook gives back
// are still readable. For example, failDcSize with size 17 prints the message with (17), then the
// hooks run and the process ends with code 3.
void failRestoringScreen(int exitCode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args);
    va_end(args);
    // va_end comes before this call because control does not come back. From here the steps are
    // those of a stop without a message, so both leave in the same order.
    stopRestoringScreen(exitCode);
}

// Each hook has to return for the next step to happen: one that ended the process itself would
// skip the rest and lose exitCode.
void stopRestoringScreen(int exitCode) {
    releaseEms();
    // While this is null the display has not been taken, and a break at that stage ends the
    // process without touching the screen.
    if (stopHooks.restoreScreen) stopHooks.restoreScreen();
    endProcess(exitCode);
}
