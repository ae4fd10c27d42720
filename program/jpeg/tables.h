// Huffman and quantisation tables and the scan header.
#pragma once

#include <cstdint>

struct HuffmanTable {
    int16_t isDefined;
    uint16_t minLengthIndex;
    uint16_t minLength;
    uint16_t firstCode[16];
    uint16_t codeLimit[16];
    uint16_t firstSymbol[16];
    uint16_t symbolByCode[1024];
    uint16_t symbols[256];  // 16 used in a DC table
    // The decoder's fast lookup of short codes, which it builds for each scan that reads the table.
    uint16_t lookahead[512];
};
extern HuffmanTable dcTables[2];
extern HuffmanTable acTables[2];

struct QuantTable {
    int16_t isDefined;
    uint16_t values[64];  // zig-zag order, each times 16
};
extern QuantTable quantTables[4];

struct ScanComponent {
    uint16_t componentId;
    uint16_t dcTable;
    uint16_t acTable;
    int16_t componentIndex;
};
struct ScanHeader {
    ScanComponent components[4];
    uint16_t componentCount;
    int16_t interleaved;  // -1: every component of a colour frame in this one scan
};
extern ScanHeader scanHeader;

void parseHuffmanTables();
void parseQuantTables();
// The scan header whose SOS the walk has just found, checked against the frame
// and the tables; the driver then decodes the scan.
void parseScan();
int16_t findComponent(uint16_t id);
