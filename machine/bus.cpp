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

Bus::Bus() { devices_.push_back(nullptr); }

void Bus::claim(uint16_t port, PortDevice* device) {
    std::size_t index = 0;
    while (index < devices_.size() && devices_[index] != device) ++index;
    if (index == devices_.size()) {
        if (devices_.size() == 256) throw std::length_error("too many port devices");
        devices_.push_back(device);
    }
    owners_[port] = static_cast<uint8_t>(index);
}

uint8_t Bus::in(uint16_t port) {
    PortDevice* device = owner(port);
    uint8_t value = device ? device->portRead(port) : 0xFF;
    trace.record({TraceEntry::Kind::In, port, value});
    return value;
}

void Bus::out(uint16_t port, uint8_t value) {
    trace.record({TraceEntry::Kind::Out, port, value});
    if (PortDevice* device = owner(port)) device->portWrite(port, value);
}

uint16_t Bus::inWord(uint16_t port) {
    PortDevice* low = owner(port);
    std::optional<uint16_t> whole = low ? low->portReadWord(port) : std::nullopt;
    uint16_t value;
    if (whole) {
        value = *whole;
    } else {
        uint16_t next = static_cast<uint16_t>(port + 1);
        PortDevice* high = owner(next);
        uint8_t lo = low ? low->portRead(port) : 0xFF;
        uint8_t hi = high ? high->portRead(next) : 0xFF;
        value = static_cast<uint16_t>(lo | hi << 8);
    }
    trace.record({TraceEntry::Kind::InWord, port, value});
    return value;
}

}  // namespace machine
