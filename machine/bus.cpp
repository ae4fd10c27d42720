/*
 * Maps the 65536 I/O ports to devices through a two-level table, and records accesses as a trace
 * that can be printed as text. A claim stores a device index and a tag under the port's high and
 * low byte; an access looks them up and passes the tag to the device.
 */
#include "machine/bus.h"

#include <cstdio>
#include <stdexcept>

namespace machine {

std::string formatTraceEntry(const TraceEntry& e) {
    char line[48];
    switch (e.kind) {
        case TraceEntry::Kind::In:
            std::snprintf(line, sizeof line, "in %04X %02X", e.port, e.value);
            break;
        case TraceEntry::Kind::Out:
            std::snprintf(line, sizeof line, "out %04X %02X", e.port, e.value);
            break;
        case TraceEntry::Kind::InWord:
            std::snprintf(line, sizeof line, "inw %04X %04X", e.port, e.value);
            break;
        case TraceEntry::Kind::Int18:
            std::snprintf(line, sizeof line, "int18 %04X %04X %04X", e.port, e.value, e.extra);
            break;
        case TraceEntry::Kind::IntDC:
            std::snprintf(line, sizeof line, "intdc %04X %04X %04X", e.port, e.value, e.extra);
            break;
    }
    return line;
}

void PortTrace::append(const TraceEntry& entry) {
    entries.push_back(entry);
    if (sink) sink(entry, sinkContext);
}

// Interrupt entries are left out, since their port field does not hold an I/O port.
std::vector<TraceEntry> PortTrace::portAccesses() const {
    std::vector<TraceEntry> ports;
    for (const auto& e : entries)
        if (e.kind == TraceEntry::Kind::In || e.kind == TraceEntry::Kind::Out ||
            e.kind == TraceEntry::Kind::InWord)
            ports.push_back(e);
    return ports;
}

std::string PortTrace::text() const {
    std::string all;
    for (const auto& e : entries) {
        all += formatTraceEntry(e);
        all += '\n';
    }
    return all;
}

// Shared by all 256-port blocks without a claim, so it must not be written to.
const Bus::Block Bus::nobody{};

Bus::Bus() {
    blockOf_.fill(&nobody);
    // A board claims ports in up to 28 blocks.
    blocks_.reserve(32);
}

// A null device stores index 0, which releases the port. A known device reuses its index, and a
// full device table throws before the port's earlier claim is touched.
void Bus::claim(uint16_t port, PortDevice* device, uint16_t tag) {
    int index = 0;
    if (device) {
        index = 1;
        while (index < deviceCount_ && devices_[index] != device) ++index;
        if (index == deviceCount_) {
            if (deviceCount_ == deviceLimit) throw std::length_error("too many port devices");
            devices_[deviceCount_++] = device;
        }
    }
    const Block*& block = blockOf_[port >> 8];
    // The first claim in a block gives it its own table; port 0x46E8 lands in block 0x46, entry
    // 0xE8. This also makes the const_cast below valid, as the block was created non-const.
    if (block == &nobody) block = blocks_.emplace_back(std::make_unique<Block>()).get();
    const_cast<Block&>(*block)[port & 0xFF] = {static_cast<uint8_t>(index), tag};
    if (afterClaim) afterClaim(claimContext);
}

// The low port's device may answer the whole word. Otherwise two byte reads are joined, low first:
// 0x34 and 0x12 give 0x1234. The high port is looked up separately because another device may own
// it, and 0xFFFF wraps to port 0.
uint16_t Bus::inWord(uint16_t port) {
    const Entry low = route(port);
    PortDevice* lowDevice = devices_[low.device];
    std::optional<uint16_t> whole = lowDevice ? lowDevice->portReadWord(port) : std::nullopt;
    uint16_t value;
    if (whole) {
        value = *whole;
    } else {
        uint16_t next = static_cast<uint16_t>(port + 1);
        const Entry high = route(next);
        uint8_t lo = lowDevice ? lowDevice->taggedRead(port, low.tag) : 0xFF;
        uint8_t hi = high.device ? devices_[high.device]->taggedRead(next, high.tag) : 0xFF;
        value = static_cast<uint16_t>(lo | hi << 8);
    }
    // One entry is recorded for the word, even when it took two byte reads.
    trace.record(TraceEntry::Kind::InWord, port, value);
    return value;
}

}  // namespace machine
