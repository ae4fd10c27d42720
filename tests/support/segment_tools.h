// Taking a JPEG file apart into its marker segments and putting it back together,
// to make fixtures that encoders do not write: several tables in one segment,
// segments removed, inserted or damaged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace segments {

namespace marker {
inline constexpr uint8_t SOF0 = 0xC0, SOF1 = 0xC1, SOF2 = 0xC2, DHT = 0xC4, SOI = 0xD8, EOI = 0xD9,
                         SOS = 0xDA, DQT = 0xDB, DNL = 0xDC, DRI = 0xDD, APP0 = 0xE0, APP1 = 0xE1, COM = 0xFE,
                         RST0 = 0xD0;
}

struct Segment {
    uint8_t marker = 0;
    bool hasLength = true;                // false for SOI, EOI, RSTn and TEM
    std::vector<uint8_t> payload;         // the parameters after the length field
    std::optional<uint16_t> lengthField;  // written instead of payload size + 2 when set
    std::vector<uint8_t> entropyData;     // after an SOS: the coded data with its RST markers
};

bool isStandalone(uint8_t marker);

// Splits a file into segments. Bytes before the first marker and fill bytes are dropped.
std::vector<Segment> parse(const std::vector<uint8_t>& jpeg);
std::vector<uint8_t> serialise(const std::vector<Segment>& list);

Segment make(uint8_t marker, std::vector<uint8_t> payload);
Segment standalone(uint8_t marker);

// Index of the n-th segment with the marker, or -1.
int find(const std::vector<Segment>& list, uint8_t marker, int n = 0);
// Removes every segment with the marker; returns how many went.
int removeAll(std::vector<Segment>& list, uint8_t marker);
// Inserts before the first segment with the marker (at the end when there is none).
void insertBefore(std::vector<Segment>& list, uint8_t beforeMarker, Segment segment);

// Joins every segment of the kind (DHT or DQT) that stands before the first SOS into
// one segment at the place of the first of them, parameters in their order.
// Returns the number of segments joined.
int mergeBeforeScan(std::vector<Segment>& list, uint8_t marker);

// Splits a DHT segment's parameters into its tables: each 17 + count bytes.
std::vector<std::vector<uint8_t>> huffmanTables(const Segment& dht);

}  // namespace segments
