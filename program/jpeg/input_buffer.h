// One buffered reader over the open JPEG file, shared by the marker parser
// and the entropy decoder, and the area that receives a segment's parameters.
#pragma once

#include <cstdint>

struct InputBuffer {
    int16_t fileHandle;
    int16_t bytesLeft;  // bytes of data not yet taken
    const uint8_t* readPointer;
    uint8_t data[16384];
};
extern InputBuffer inputBuffer;

constexpr int parameterAreaSize = 4096;
// One segment's parameters; lent to the fitted scaler and the EMS store.
// A guard of 256 bytes beyond the 4096 keeps reads of fields past a short segment
// inside the area (they see zeros or stale bytes, never other memory).
extern uint8_t parameterArea[parameterAreaSize + 256];

int refill();       // strict: ends the program at the end of the file or on a read error
int refillOrEnd();  // lenient: -1 at the end of the file or on a read error

inline uint8_t fetchByte() {
    if (--inputBuffer.bytesLeft < 0) return static_cast<uint8_t>(refill());
    return *inputBuffer.readPointer++;
}
inline int fetchByteOrEnd() {
    if (--inputBuffer.bytesLeft < 0) return refillOrEnd();
    return *inputBuffer.readPointer++;
}
uint16_t readWord();
void readParameters(int n);
void skipBytes(uint16_t n);
// Big-endian word at p, p + 1 of the parameter area (p below 4096 + 255).
uint16_t wordAt(int p);
uint16_t readSegment();
