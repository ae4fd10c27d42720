/*
 * Turns the command line into pictures on the screen. mosaikaMain sets the shared globals to their
 * start values, lets each option word write into viewerSettings, analyses the file name, and then
 * goes down the single-file or the wildcard path. Both paths open a handle and pass it to
 * showFile, which walks the file's pictures, waits for a key if asked and gives back the EMS
 * pages. In a wildcard run the globals carry over from file to file, so four settings and the
 * decoding state have to be put back before each further file. No path returns to the caller: each
 * ends the process with an exit code.
 */
#include "program/driver/driver.h"

#include <cstring>

#include "platform/platform.h"
#include "program/base/console.h"
#include "program/decode/bit_reader.h"
#include "program/decode/blocks.h"
#include "program/decode/dither_tables.h"
#include "program/decode/kernels.h"
#include "program/decode/scan.h"
#include "program/display/display.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "program/output/band.h"
#include "program/output/output.h"
#include "program/viewer/viewer.h"

namespace {

// A DOS command line holds far less; longer host words are refused like an unopenable name.
constexpr int maxNameLength = 255;

// The file name as analysed, and the name of the current entry of a wildcard run.
struct FileNames {
    // The 5 extra bytes hold ".jpg" and its terminator, so even a 255-byte name can be extended in
    // place.
    char name[maxNameLength + 5];  // room for the default extension
    // For A:\PIC\*.JPG this is 7, the index just past the last separator; 0 when the name has no
    // drive or directory.
    int16_t prefixLength;          // the directory prefix is name[0 .. prefixLength)
    int16_t hasWildcard;
    // The longest prefix plus a full DOS entry name with its terminator fits here, so
    // buildEntryName needs no length check of its own.
    char entryName[maxNameLength + sizeof(DosFindEntry::name)];
};
FileNames fileNames;
// Points into fileNames, or at an empty literal before a name is analysed; the text behind it
// changes when the next wildcard entry is built.
const char* nameInUse = "";

// The settings the display set-up may change for one file, as the command line gave them.
struct KeptSettings {
    int16_t outputMode;
    int16_t leftOffset;
    int16_t monitorType;
    int16_t widthLimit;
};
KeptSettings keptSettings;

[[noreturn]] void rejectArgument(const char* argument) {
    failRestoringScreen(2, "パラメタ（%s）の指定が間違っています．\n"_sj, argument);
}

[[noreturn]] void failToOpen() {
    failRestoringScreen(2, "%s", "ＪＰＥＧファイルをオープンできません。\n"_sj.data());
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number at the start of text (blanks and a sign first) into the 16-bit field; false, with
// the field unchanged, when the text does not begin with one.
bool readNumber(const char* text, int16_t& field) {
    while (isBlank(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text < '0' || *text > '9') return false;
    // Unsigned 16-bit arithmetic, so large numbers wrap instead of failing: 65537 reads as 1 and
    // 40000 ends up as -25536. Whatever follows the digits is ignored. Callers check the range
    // afterwards.
    uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = static_cast<uint16_t>(value * 10 + (*text - '0'));
    if (negative) value = static_cast<uint16_t>(-value);
    field = static_cast<int16_t>(value);
    return true;
}

bool inRange(int16_t value, int low, int high) { return value >= low && value <= high; }

// One option word (it begins with - or /); false when it is rejected.
bool applyOption(const char* argument) {
    // A lone "-" or "/" has the terminator here and is rejected.
    char letter = argument[1];
    if (letter == 0) return false;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const char* value = argument + 2;
    const bool empty = *value == 0;
    ViewerSettings& s = viewerSettings;
    switch (letter) {
        case 'M':
            if (empty) return false;
            // The result is ignored here, so text that is no number leaves the field as it was and
            // the range check judges the old value: -mx keeps the start value 3 and passes. -d, in
            // contrast, insists on a number.
            readNumber(value, s.outputMode);
            return inRange(s.outputMode, 0, 3) || s.outputMode == 5 || s.outputMode == 6 || s.outputMode == 8;
        case 'D':
            return !empty && readNumber(value, s.monitorType) && inRange(s.monitorType, 0, 6);
        case 'L':
            if (empty) return false;
            readNumber(value, s.widthLimit);
            // The field already holds a value that is refused here; that does no harm, because the
            // caller then ends the process.
            return inRange(s.widthLimit, 640, 2600);
        case 'O':
            if (empty) return false;
            readNumber(value, s.leftOffset);
            return true;
        case 'C':
            if (empty) return false;
            readNumber(value, s.clearMode);
            return inRange(s.clearMode, 0, 2);
        case 'W':
            if (empty) return false;
            readNumber(value, s.waitForKey);
            return inRange(s.waitForKey, 0, 1);
        case 'I':
            if (!empty) readNumber(value, s.infoLevel);
            // A bare -i or a negative number means level 1. An explicit -i0 stays 0, which also
            // makes showFile skip the key wait.
            if (empty || s.infoLevel < 0) s.infoLevel = 1;
            return true;
        case 'Y':
            s.multiImage = -1;
            return true;
        case '?':
            printUsage();
            endProcess(1);
        default:
            return false;
    }
}

// Default extension, wildcard and directory prefix of the name.
void analyseFileName(const char* name) {
    std::size_t length = std::strlen(name);
    // The copy below relies on this limit to stay inside name.
    if (length > maxNameLength) failToOpen();
    int dot = -1;
    fileNames.prefixLength = 0;
    fileNames.hasWildcard = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<uint8_t>(name[i]);
        if (cp932::isLeadByte(b) && i + 1 < length) {
            ++i;  // the second byte of a two-byte character may be 0x5C and is no separator
            continue;
        }
        if (b == '*' || b == '?') {
            fileNames.hasWildcard = -1;
        } else if (b == ':' || b == '\\' || b == '/') {
            // A separator starts a new path component, so a dot seen earlier belonged to a
            // directory: DIR.X\PIC still gets the default extension.
            fileNames.prefixLength = static_cast<int16_t>(i + 1);
            dot = -1;
        } else if (b == '.') {
            dot = static_cast<int>(i);
        }
    }
    std::memcpy(fileNames.name, name, length + 1);
    // The 5 bytes overwrite the old terminator and bring a new one: PIC becomes PIC.jpg and *
    // becomes *.jpg. A name ending in a dot counts as having an extension and stays as typed.
    if (dot < 0) std::memcpy(fileNames.name + length, ".jpg", 5);
    nameInUse = fileNames.name;
}

// The directory prefix followed by the entry's name.
void buildEntryName(const DosFindEntry& entry) {
    std::memcpy(fileNames.entryName, fileNames.name, static_cast<std::size_t>(fileNames.prefixLength));
    // The search is bounded by the field, so an entry name without a terminator is cut to one byte
    // less than the field.
    const void* end = std::memchr(entry.name, 0, sizeof entry.name);
    std::size_t nameLength =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - entry.name) : sizeof entry.name - 1;
    std::memcpy(fileNames.entryName + fileNames.prefixLength, entry.name, nameLength);
    fileNames.entryName[fileNames.prefixLength + nameLength] = 0;
    nameInUse = fileNames.entryName;
}

// The scan whose SOS the walk has reached: its header, the decoder's tables, its MCUs.
void decodeScan() {
    // The header must be parsed first, since the branch below depends on it. JPEG allows new
    // Huffman tables before any scan, so the lookaheads are rebuilt for each one.
    parseScan();
    buildHuffmanLookaheads();
    if (scanHeader.interleaved)
        decodeInterleavedScan();
    else
        decodeSingleComponentScan();
}

// Takes over the open handle and closes it before waiting, so no file stays open while the picture
// is looked at. Without a key wait lastKey keeps its former value.
void showFile(int16_t handle) {
    inputBuffer.fileHandle = handle;
    walkFile();
    dosClose(handle);
    if (viewerSettings.waitForKey != 0 && viewerSettings.infoLevel > 0)
        lastKey = emsLineStore.handle == 0 ? keyWait() : scrollViewer();
    // Must follow the wait: the EMS handle decides whether the scroller runs.
    releaseEms();
}

[[noreturn]] void finish() {
    restoreScreen();
    endProcess(0);
}

[[noreturn]] void showSingleFile() {
    int16_t handle = dosOpenRead(fileNames.name);
    if (handle < 0) failToOpen();
    printFormat("ファイル名 = %s\n"_sj, fileNames.name);
    showFile(handle);
    finish();
}

[[noreturn]] void runWildcard() {
    // Taken after the options are parsed and before the first file can change them.
    keptSettings = {viewerSettings.outputMode, viewerSettings.leftOffset, viewerSettings.monitorType,
                    viewerSettings.widthLimit};
    DosFindEntry entry;
    if (!dosFindFirst(fileNames.name, entry))
        failRestoringScreen(2, "%s\n", "ファイルが見つかりません。"_sj.data());
    buildEntryName(entry);
    int16_t handle = dosOpenRead(fileNames.entryName);
    // Failing to open the first match ends the program, while a later match that cannot be opened
    // is skipped.
    if (handle < 0) failToOpen();
    printFormat("ファイル名 = %s\n"_sj, fileNames.entryName);
    showFile(handle);
    // 27 is ESC, which ends the run with exit code 0 just as running out of matches does.
    if (lastKey == 27) finish();

    while (dosFindNext(entry)) {
        viewerSettings.outputMode = keptSettings.outputMode;
        viewerSettings.leftOffset = keptSettings.leftOffset;
        viewerSettings.monitorType = keptSettings.monitorType;
        viewerSettings.widthLimit = keptSettings.widthLimit;
        // Runs before the entry is opened, so nothing left from the previous file reaches the new
        // one.
        resetPerFileState();
        buildEntryName(entry);
        handle = dosOpenRead(fileNames.entryName);
        if (handle < 0) continue;
        printFormat("\nファイル名 = %s\n"_sj, fileNames.entryName);
        showFile(handle);
        if (lastKey == 27) break;
    }
    finish();
}

}  // namespace

void initialiseState() {
    // Clearing comes first; the non-zero defaults further down would be lost if the order were
    // swapped.
    viewerSettings = {};
    lastKey = 0;
    pictureTop = 0;
    std::memset(&inputBuffer, 0, sizeof inputBuffer);
    std::memset(parameterArea, 0, sizeof parameterArea);
    frameHeader = {};
    restartInterval = 0;
    restartCountdown = 0;
    clearHuffmanTables();
    std::memset(quantTables, 0, sizeof quantTables);
    scanHeader = {};
    bitReader = {};
    std::memset(mcuBlocks, 0, sizeof mcuBlocks);
    bandBuffer = {};
    emsLineStore = {};
    std::memset(&scaledOutputState, 0, sizeof scaledOutputState);
    resetDisplayRecords();
    stopHooks = {};
    std::memset(&fileNames, 0, sizeof fileNames);
    keptSettings = {};
    nameInUse = "";

    // These four defaults are also printed in parentheses by printUsage; change both together.
    viewerSettings.outputMode = 3;
    viewerSettings.waitForKey = 1;
    viewerSettings.infoLevel = 1;
    viewerSettings.clearMode = 1;
    buildDitherTables();
    // The pixel routines are chosen at run time from the vector level the platform reports.
    usePixelKernels(static_cast<SimdLevel>(vectorLevel()));
}

void resetPerFileState() {
    emsLineStore.handle = 0;
    // JPEG codes each DC value as a difference from the previous one, so a leftover predictor
    // would shift the brightness or colour of the next picture.
    for (auto& component : frameHeader.components) component.dcPredictor = 0;
    bitReader.bitBuffer = 0;
    bitReader.bitCount = 0;
    // With 0 left, the first fetch counts down to -1 and reads a block through the new handle;
    // otherwise unread bytes of the previous file would come first.
    inputBuffer.bytesLeft = 0;
    restartInterval = 0;
    restartCountdown = 0;
    scaledOutputState.verticalAccumulator = 0;
    scaledOutputState.outputLineCounter = 0;
    pictureTop = 0;
    std::memset(scaledOutputState.columnSums, 0, sizeof scaledOutputState.columnSums);
    scaledOutputState.sumsGrey = false;
}

const char* fileNameInUse() { return nameInUse; }

void walkFile() {
    findFirstPicture();
    for (;;) {
        // When no scan is reached the picture is passed over, but the search for another still
        // takes place; only findNextPicture ends the loop.
        if (walkToScan()) decodeScan();
        if (!findNextPicture()) return;
        // The next picture's scan starts from an empty bit reader.
        bitReader = {};
    }
}

void printBanner() { printLine("MOSAIKA for PC98+CL-GD54xx  Ver 1.03"); }

// The value ranges shown for -m, -d, -l, -c and -w repeat the checks in applyOption and have to
// follow them.
void printUsage() {
    printLine("使用法 : MOSAIKA [options] filename"_sj);
    printLine("options:  -m数字 = 出力モード [0:ｶﾗｰ原寸,1:ﾓﾉｸﾛ,2:1/2縮小,3:ﾌﾞﾛｯｸ ]"_sj);
    printLine("(省略値)                      [5:横幅内縮小,6:画面内縮小,8:1/8ｸｲｯｸ]   (3)"_sj);
    printLine("          -d数値 = モニター種別 [ 0:ﾉｰﾏﾙ,1:640x480(Ni),2:640x480(NiFF) ] "_sj);
    printLine("                                  3: 800x600(Ni),4: 800x600(NiFF),       "_sj);
    printLine("                                  5:1024x768(Ni),6:1024x768(NiFF) ]   (0)"_sj);
    printLine("          -l数値 = Ｘ軸方向のサイズの上限              [640 - 2600](自動)"_sj);
    printLine("          -o数値 = 画面左端からのオフセット表示                       (0)"_sj);
    printLine("          -c数値 = 画面消去条件 [0:消去せず 1:部分画像時のみ 2:必ず]  (1)"_sj);
    printLine("          -i数値 = 詳細情報表示                                       (1)"_sj);
    printLine("          -w数値 = 表示後のキー待ち               [0:しない,1:する]   (1)"_sj);
    printLine("          -y     = マルチリソース対応                               (ｼﾅｲ)"_sj);
    printLine("          filename にはワイルドカード(*,?)が使用可能\n"_sj);
    printLine("キー待ち時: カーソル／カーソル＋シフト／２／４／６／８でスクロール、"_sj);
    printLine("　　　　　　TABで９８側画面と切替し何かキーを押すとアクセラ画面に戻る、"_sj);
    printLine("　　　　　　スペース／リターンで画面を消し終了、連続表示中はESCで途中終了"_sj);
}

void mosaikaMain(int argc, const char* const* argv) {
    // Must precede the option loop, which writes into viewerSettings.
    initialiseState();
    printBanner();
    if (argc <= 1) {
        printUsage();
        endProcess(1);
    }
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Options may stand before or after the name. A leading slash marks an option, so a name
        // cannot begin with one.
        if (argument[0] == '-' || argument[0] == '/') {
            if (!applyOption(argument)) rejectArgument(argument);
        } else if (name == nullptr) {
            name = argument;
        } else {
            rejectArgument(argument);
        }
    }
    if (name == nullptr) failRestoringScreen(2, "%s", "ＪＰＥＧファイルが指定されてません。"_sj.data());
    analyseFileName(name);
    // runWildcard does not return, so the line after it is reached only for a plain name.
    if (fileNames.hasWildcard) runWildcard();
    showSingleFile();
}
