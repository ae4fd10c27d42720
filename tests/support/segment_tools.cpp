/*
 * Splits a JPEG stream into a list of marker segments, edits that list and joins it back into
 * bytes. The coded data after an SOS is stored with that segment, so moving or erasing the segment
 * takes its scan along. serialise works out length fields from the payloads unless one is
 * overridden, so edits need not maintain them.
 */
#include "tests/support/segment_tools.h"

#include <stdexcept>

namespace segments {

bool isStandalone(uint8_t m) {
    return m == marker::SOI || m == marker::EOI || m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

std::vector<Segment> parse(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> list;
    std::size_t i = 0, n = jpeg.size();
    while (i < n) {
        // Stray bytes between segments are dropped, as are repeated 0xFF fill bytes, so serialise
        // may return a shorter stream than was parsed.
        if (jpeg[i] != 0xFF) {
            ++i;
            continue;
        }
        while (i < n && jpeg[i] == 0xFF) ++i;
        if (i >= n) break;
        uint8_t m = jpeg[i++];
        if (m == 0x00) continue;
        Segment s;
        s.marker = m;
        if (isStandalone(m)) {
            s.hasLength = false;
        } else {
            if (i + 2 > n) throw std::runtime_error("segment length cut off");
            std::size_t length = static_cast<std::size_t>(jpeg[i]) << 8 | jpeg[i + 1];
            // The length counts its own two bytes: 2 means an empty payload, and 5 means three
            // payload bytes starting at i + 2.
            if (length < 2 || i + length > n) throw std::runtime_error("segment runs past the file");
            s.payload.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2),
                             jpeg.begin() + static_cast<std::ptrdiff_t>(i + length));
            i += length;
        }
        if (m == marker::SOS) {
            // The coded data runs to the first marker that is neither a stuffed zero nor RSTn.
            std::size_t start = i;
            while (i < n) {
                if (jpeg[i] == 0xFF && i + 1 < n) {
                    uint8_t next = jpeg[i + 1];
                    // On FF FF D9 the first FF counts as data and the second is tested again with
                    // D9, which ends the scan. Restart markers stay inside entropyData and get no
                    // segments of their own.
                    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) break;
                }
                ++i;
            }
            s.entropyData.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(start),
                                 jpeg.begin() + static_cast<std::ptrdiff_t>(i));
        }
        list.push_back(std::move(s));
    }
    return list;
}

std::vector<uint8_t> serialise(const std::vector<Segment>& list) {
    std::vector<uint8_t> out;
    for (const Segment& s : list) {
        out.push_back(0xFF);
        out.push_back(s.marker);
        if (s.hasLength) {
            // An override changes just these two bytes, and the payload is still written whole.
            // The computed value fits 16 bits for payloads up to 65533 bytes.
            uint16_t length = s.lengthField ? *s.lengthField : static_cast<uint16_t>(s.payload.size() + 2);
            out.push_back(static_cast<uint8_t>(length >> 8));
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), s.payload.begin(), s.payload.end());
        }
        out.insert(out.end(), s.entropyData.begin(), s.entropyData.end());
    }
    return out;
}

Segment make(uint8_t m, std::vector<uint8_t> payload) {
    Segment s;
    s.marker = m;
    s.payload = std::move(payload);
    return s;
}

Segment standalone(uint8_t m) {
    Segment s;
    s.marker = m;
    s.hasLength = false;
    return s;
}

// n counts matches from zero and drops only on a match, so n = 1 returns the second one. The
// result is -1 when there are too few.
int find(const std::vector<Segment>& list, uint8_t m, int n) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].marker == m && n-- == 0) return static_cast<int>(i);
    return -1;
}

int removeAll(std::vector<Segment>& list, uint8_t m) {
    int removed = 0;
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].marker == m) {
            // The next segment slides into this index, so i must not advance here.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

void insertBefore(std::vector<Segment>& list, uint8_t beforeMarker, Segment segment) {
    int at = find(list, beforeMarker);
    // Without a match the segment goes at the very end, after any EOI there.
    list.insert(at < 0 ? list.end() : list.begin() + at, std::move(segment));
}

// Appends later payloads to the first match in list order, stopping at the first SOS. The count
// includes that first segment: three matches return 3 and leave one, while 0 or 1 means nothing
// changed. This suits payloads that are plain runs of tables, such as DHT.
int mergeBeforeScan(std::vector<Segment>& list, uint8_t m) {
    int first = -1, joined = 0;
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].marker == marker::SOS) break;
        if (list[i].marker != m) {
            ++i;
            continue;
        }
        ++joined;
        if (first < 0) {
            first = static_cast<int>(i);
            ++i;
            continue;
        }
        auto& into = list[static_cast<std::size_t>(first)].payload;
        into.insert(into.end(), list[i].payload.begin(), list[i].payload.end());
        // Erasing happens behind first, so that index stays valid.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return joined;
}

// Each result keeps its leading byte and 16 counts, so it can serve as a DHT payload by itself.
// Counts adding up to 12 make a table of 1 + 16 + 12 = 29 bytes.
std::vector<std::vector<uint8_t>> huffmanTables(const Segment& dht) {
    std::vector<std::vector<uint8_t>> tables;
    const auto& p = dht.payload;
    std::size_t i = 0;
    while (i + 17 <= p.size()) {
        std::size_t total = 0;
        for (int k = 1; k <= 16; ++k) total += p[i + static_cast<std::size_t>(k)];
        // A table whose counts promise more symbols than remain is cut at the payload's end, and a
        // tail under 17 bytes is ignored.
        std::size_t end = std::min(p.size(), i + 17 + total);
        tables.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(i),
                            p.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return tables;
}

}  // namespace segments
