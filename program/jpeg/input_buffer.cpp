#include "program/jpeg/input_buffer.h"

#include "platform/platform.h"
#include "program/base/console.h"

InputBuffer inputBuffer;
uint8_t parameterArea[parameterAreaSize + 256];

namespace {

// The read itself; the count of bytes read, 0 at the end of the file, -1 on error.
int16_t readBlock() {
    int16_t count = dosRead(inputBuffer.fileHandle, inputBuffer.data, sizeof inputBuffer.data);
    inputBuffer.readPointer = inputBuffer.data;
    inputBuffer.bytesLeft = count > 0 ? count : 0;
    return count;
}

// Hands out the first byte of a block just read.
int takeFirstByte(int16_t count) {
    inputBuffer.bytesLeft = static_cast<int16_t>(count - 1);
    return *inputBuffer.readPointer++;
}

}  // namespace

int refill() {
    int16_t count = readBlock();
    if (count == 0) failRestoringScreen(3, "%s\n", "ＪＰＥＧファイルが途中で終りました。"_sj.data());
    if (count < 0)
        failRestoringScreen(3, "%s\n", "ＪＰＥＧファイルの読み込み中にエラーが発生しました。"_sj.data());
    return takeFirstByte(count);
}

int refillOrEnd() {
    int16_t count = readBlock();
    if (count <= 0) return -1;  // bytesLeft stays 0, so the next fetch reads again
    return takeFirstByte(count);
}

uint16_t readWord() {
    uint16_t high = fetchByte();
    return static_cast<uint16_t>(high << 8 | fetchByte());
}

void readParameters(int n) {
    if (n > parameterAreaSize) n = parameterAreaSize;  // callers check; this keeps the area whole anyway
    for (int i = 0; i < n; ++i) parameterArea[i] = fetchByte();
}

void skipBytes(uint16_t n) {
    while (n > 0) {
        if (inputBuffer.bytesLeft <= 0) {
            // Let the strict refill take the first byte of the next block.
            fetchByte();
            --n;
            continue;
        }
        uint16_t run = n < static_cast<uint16_t>(inputBuffer.bytesLeft) ? n : inputBuffer.bytesLeft;
        inputBuffer.readPointer += run;
        inputBuffer.bytesLeft = static_cast<int16_t>(inputBuffer.bytesLeft - run);
        n = static_cast<uint16_t>(n - run);
    }
}

uint16_t wordAt(int p) {
    // Only ever called with small offsets; the clamp keeps a stray one inside the guard.
    if (p < 0) p = 0;
    if (p > parameterAreaSize + 254) p = parameterAreaSize + 254;
    return static_cast<uint16_t>(parameterArea[p] << 8 | parameterArea[p + 1]);
}

uint16_t readSegment() {
    uint16_t n = static_cast<uint16_t>(readWord() - 2);
    if (n <= parameterAreaSize) {
        readParameters(n);
    } else {
        readParameters(parameterAreaSize);
        skipBytes(static_cast<uint16_t>(n - parameterAreaSize));
    }
    return n;
}
