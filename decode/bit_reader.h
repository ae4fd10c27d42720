// Bits, Huffman symbols and restart markers of the entropy-coded data.
#pragma once

#include <cstdint>

#include "jpeg/tables.h"

struct BitReader {
    uint16_t bitBuffer;  // unread bits are the low bitCount bits
    int16_t bitCount;    // 0..7 between operations
};
extern BitReader bitReader;

extern const uint16_t bitMasks[17];
extern const uint16_t signThresholds[17];
extern const int16_t negativeOffsets[17];

uint16_t receiveBitsRefill(int n);

inline uint16_t receiveBits(int n) {
    if (bitReader.bitCount >= n) {
        bitReader.bitCount = static_cast<int16_t>(bitReader.bitCount - n);
        return static_cast<uint16_t>((bitReader.bitBuffer >> bitReader.bitCount) & bitMasks[n]);
    }
    return receiveBitsRefill(n);
}

uint16_t decodeSymbol(const HuffmanTable& table);

// Fills table.lookahead from the table's codes; the DHT parser calls it for every table it stores.
void buildHuffmanLookahead(HuffmanTable& table);

inline int16_t extend(uint16_t v, int s) {
    if (v < signThresholds[s]) return static_cast<int16_t>(v + negativeOffsets[s]);
    return static_cast<int16_t>(v);
}

void handleRestart();
