// The PC-98's I/O port bus: it routes each port to the device that claims it
// and records the accesses when asked. A port no device claims reads 0xFF and
// drops what is written to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace machine {

class PortDevice {
   public:
    virtual ~PortDevice() = default;
    virtual uint8_t portRead(uint16_t port) = 0;
    virtual void portWrite(uint16_t port, uint8_t value) = 0;
    // A device whose 16-bit read is one access (not two byte reads) answers here.
    virtual std::optional<uint16_t> portReadWord(uint16_t) { return std::nullopt; }
    // With the tag the device gave when it claimed the port (what the port
    // means to it), so that it need not look the port up again.
    virtual uint8_t taggedRead(uint16_t port, uint16_t) { return portRead(port); }
    virtual void taggedWrite(uint16_t port, uint16_t, uint8_t value) { portWrite(port, value); }
};

// One entry of the access record. Besides the port accesses, the record keeps
// the BIOS and DOS register calls the machine serves, so that their order
// among the port accesses can be checked.
struct TraceEntry {
    enum class Kind : uint8_t { In, Out, InWord, Int18, IntDC };
    Kind kind;
    uint16_t port;       // the port; for the interrupt calls: AX
    uint16_t value;      // the value read or written; for the interrupt calls: CX
    uint16_t extra = 0;  // interrupt calls: BX
};

// "in 51E1 C2", "out 40E1 7A", "inw 005E 0102", "int18 4200 8000 0000", "intdc 0019 000D 0000".
std::string formatTraceEntry(const TraceEntry& entry);

class PortTrace {
   public:
    bool enabled = false;
    std::vector<TraceEntry> entries;
    // Called with every entry recorded, e.g. to stream the record into a file.
    void (*sink)(const TraceEntry& entry, void* context) = nullptr;
    void* sinkContext = nullptr;

    void record(TraceEntry::Kind kind, uint16_t port, uint16_t value, uint16_t extra = 0) {
        if (enabled) append({kind, port, value, extra});
    }
    // Only the port accesses, in order.
    std::vector<TraceEntry> portAccesses() const;
    std::string text() const;  // one formatted entry per line
    void clear() { entries.clear(); }

   private:
    // Out of line, so that an access with the record off stays a few instructions.
    void append(const TraceEntry& entry);
};

// Each port access costs two table loads and one call: the port's high byte
// picks a block of 256 entries (blocks exist only where some port is claimed),
// the low byte the device and its tag.
class Bus {
   public:
    Bus();
    // The device answers for the port from now on, and is handed the tag with
    // every access; a later claim replaces an earlier one.
    void claim(uint16_t port, PortDevice* device, uint16_t tag = 0);
    PortDevice* owner(uint16_t port) const { return devices_[route(port).device]; }

    uint8_t in(uint16_t port) {
        uint8_t value = fetch(route(port), port);
        trace.record(TraceEntry::Kind::In, port, value);
        return value;
    }
    void out(uint16_t port, uint8_t value) {
        trace.record(TraceEntry::Kind::Out, port, value);
        deliver(route(port), port, value);
    }
    // A device that reads a word at once answers it whole; otherwise two byte reads (port, port + 1).
    uint16_t inWord(uint16_t port);

    PortTrace trace;
    // Called after every claim: whoever serves ports past the table learns that a route changed.
    void (*afterClaim)(void* context) = nullptr;
    void* claimContext = nullptr;

    // Where a port goes: the claimant's number on this bus (0: nobody; a
    // device keeps its number once it has one) and its tag. A caller that
    // knows the device behind a number may serve the access itself.
    struct Entry {
        uint8_t device;
        uint16_t tag;
    };
    Entry route(uint16_t port) const { return (*blockOf_[port >> 8])[port & 0xFF]; }
    int numberOf(const PortDevice* device) const {
        for (int i = 1; i < deviceCount_; ++i)
            if (devices_[i] == device) return i;
        return 0;
    }
    uint8_t fetch(Entry e, uint16_t port) {
        return e.device ? devices_[e.device]->taggedRead(port, e.tag) : 0xFF;
    }
    void deliver(Entry e, uint16_t port, uint8_t value) {
        if (e.device) devices_[e.device]->taggedWrite(port, e.tag, value);
    }

   private:
    using Block = std::array<Entry, 256>;
    static constexpr int deviceLimit = 64;
    static const Block nobody;

    std::array<const Block*, 256> blockOf_;  // nobody's block until a port in it is claimed
    std::vector<std::unique_ptr<Block>> blocks_;
    std::array<PortDevice*, deviceLimit> devices_{};
    int deviceCount_ = 1;
};

}  // namespace machine
