// Bits, Huffman symbols and restart markers of the entropy-coded data.
#pragma once

#include <cstdint>

#include "program/jpeg/tables.h"

// The unread bits stand at the top of bitBuffer, zeros below them. Inside a scan
// the buffer runs ahead by whole bytes of the current input block; at the end of
// a scan and before a restart marker those bytes go back to the input, so between
// scans bitCount is 0..7, as a reader taking one byte at a time would leave it.
struct BitReader {
    uint64_t bitBuffer;
    int16_t bitCount;
};
extern BitReader bitReader;

extern const uint16_t bitMasks[17];
extern const uint16_t signThresholds[17];
extern const int16_t negativeOffsets[17];

// Fills table.lookahead, and the decoder's tables of that table number, from the table's codes.
void buildHuffmanLookahead(HuffmanTable& table);
// The same for every table defined so far, before a scan: a scan reads only those.
void buildHuffmanLookaheads();
// No table defined, as at the start of the process: the tables and every lookup
// built from them, so that a run in the same process decodes as a first one.
void clearHuffmanTables();

inline int16_t extend(uint16_t v, int s) {
    if (v < signThresholds[s]) return static_cast<int16_t>(v + negativeOffsets[s]);
    return static_cast<int16_t>(v);
}

// Consumes one restart marker and resets the predictors and the bit reader.
void handleRestart();

// Puts the whole bytes the bit buffer holds unread back into the input, so that
// the input stands just behind the last byte whose bits were used.
void giveBackUnreadBytes();
