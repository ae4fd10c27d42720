/*
 * Checks and parses the board configuration, then puts the chip, board and display ports on one
 * bus and serves the program's port, memory and interrupt calls. A memory request yields either a
 * pointer straight into video memory or a slot holding a staged copy or a region's mapping. A slot
 * stays live until its segment is asked for again, it is evicted, or sync() runs; ending it writes
 * its bytes back. While a slot is live the inline shortcuts are switched off, so port accesses
 * reach the code that ends it first.
 */
#include "machine/hardware.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace machine {

namespace {

// Kinds outside 0 to 3 fall to the default and accept only 0, so the caller must reject unknown
// kinds beforehand.
bool offsetAllowed(int kind, int offset) {
    switch (kind) {
        case 0:
        case 1:
        case 3:
            return offset >= 0 && offset <= 14 && offset % 2 == 0 && offset != 8;
        case 2:
            return offset >= 0 && offset <= 14 && offset % 2 == 0;
        default:
            return offset == 0;
    }
}

std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

// The whole text must be consumed: "12z" fails although from_chars has already stored 12, so value
// counts only when this returns true. A bare "0x" keeps base 10 and fails at the x. A minus sign
// is accepted; range checks are left to validateHardwareConfig.
bool parseNumber(std::string_view text, int& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2), base = 16;
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Reports the first problem found. The fields are checked even when noBoard is set.
std::string validateHardwareConfig(const HardwareConfig& c) {
    if (c.boardKind < 0 || c.boardKind > 5)
        return "board kind " + std::to_string(c.boardKind) + " does not exist (0 to 5)";
    if (!offsetAllowed(c.boardKind, c.portOffset)) {
        const char* allowed = c.boardKind == 2                         ? "0, 2, 4, ..., 14"
                              : (c.boardKind == 4 || c.boardKind == 5) ? "only 0"
                                                                       : "0, 2, 4, 6, 10, 12, 14";
        return "port offset " + std::to_string(c.portOffset) + " is not one board kind " +
               std::to_string(c.boardKind) + " allows (" + allowed + ")";
    }
    if (c.chipId) {
        int id = *c.chipId;
        if (id < 0 || id > 0xFF) return "chip id " + std::to_string(id) + " is not a byte";
        // The mask ignores the two low bits, so 0x98 to 0x9B all pass: 0x9A & 0xFC is 0x98.
        if (c.boardKind == 1 && (id & 0xFC) != 0x98)
            return "board kind 1 carries the 0x98 chip, not " + hex(id);
        if (c.boardKind == 0 && (id & 0xFC) == 0x98)
            return "a kind-0 board with the 0x98 chip is board kind 1";
    }
    if (c.vendorCode != 0xFA && c.vendorCode != 0xB2)
        return "vendor code " + hex(c.vendorCode) + " is not one a board accepts (0xFA or 0xB2)";
    if (c.vramMegabytes != 1 && c.vramMegabytes != 2 && c.vramMegabytes != 4)
        return "video memory of " + std::to_string(c.vramMegabytes) + " MB is not fitted (1, 2 or 4)";
    return {};
}

// A later word overrides an earlier one for the same field. config is changed only on Accepted,
// and error is set only on Invalid.
HardwareOption parseHardwareOption(std::string_view word, HardwareConfig& config, std::string& error) {
    if (word == "--no-board") {
        config.noBoard = true;
        return HardwareOption::Accepted;
    }
    struct Field {
        std::string_view prefix;
        int HardwareConfig::*target;
    };
    static const Field fields[] = {{"--board=", &HardwareConfig::boardKind},
                                   {"--port-offset=", &HardwareConfig::portOffset},
                                   {"--vendor=", &HardwareConfig::vendorCode},
                                   {"--vram=", &HardwareConfig::vramMegabytes}};
    int value = 0;
    if (word.starts_with("--chip=")) {
        if (!parseNumber(word.substr(7), value)) {
            error = "--chip needs a number, such as 0xA8";
            return HardwareOption::Invalid;
        }
        config.chipId = value;
        return HardwareOption::Accepted;
    }
    for (const Field& f : fields) {
        if (!word.starts_with(f.prefix)) continue;
        if (!parseNumber(word.substr(f.prefix.size()), value)) {
            // Drops the prefix's trailing '=', so "--vram=" is reported as "--vram needs a
            // number".
            error = std::string(f.prefix.substr(0, f.prefix.size() - 1)) + " needs a number";
            return HardwareOption::Invalid;
        }
        config.*f.target = value;
        return HardwareOption::Accepted;
    }
    return HardwareOption::NotHardwareOption;
}

// The chip comes before the board, which is built on a reference to it, and the board must be
// attached before its number can be asked for. The callbacks receive this as their context, so the
// object has to stay at its address.
Hardware::Hardware(const HardwareConfig& config) : config_(config) {
    std::string error = validateHardwareConfig(config);
    if (!error.empty()) throw std::invalid_argument(error);
    if (!config.noBoard) {
        // The shift turns megabytes into bytes: 2 << 20 is 2,097,152.
        chip_ = std::make_unique<CirrusChip>(config.resolvedChipId(),
                                             static_cast<uint32_t>(config.vramMegabytes) << 20);
        board_ =
            makeBoard(config.boardKind, config.portOffset, static_cast<uint8_t>(config.vendorCode), *chip_);
        board_->attach(bus_);
        board_->beforePictureSwitch = forwardSwitch;
        boardSegment_ = board_->windowSegment();
        if (int number = bus_.numberOf(board_.get())) boardNumber_ = number;
        board_->switchContext = this;
    }
    pc98_.attach(bus_);
    // Done after both devices are attached, so that the first lookup sees the routes of the
    // finished bus.
    if (board_) {
        board_->afterStateWrite = refreshGraphicsPorts;
        bus_.afterClaim = refreshGraphicsPorts;
        bus_.claimContext = this;
        findGraphicsPorts();
    }
}

void Hardware::refreshGraphicsPorts(void* context) { static_cast<Hardware*>(context)->findGraphicsPorts(); }

void Hardware::findGraphicsPorts() {
    // Clearing first means an early return leaves the shortcuts off. noPort (0x10000) and -1 lie
    // outside 16 bits, so no port or segment can match them.
    graphicsIndexPort_ = graphicsDataPort_ = noPort;
    directSegment_ = -1;
    if (!board_ || !board_->awake() || liveCount_ != 0) return;
    if (board_->windowDecodes()) directSegment_ = boardSegment_;
    // Only where the bus still sends the port to the board as that register.
    auto reaches = [&](uint16_t pcPort) {
        const uint16_t port = board_->vgaPort(pcPort);
        const Bus::Entry e = bus_.route(port);
        return e.device == boardNumber_ && e.tag == pcPort ? uint32_t{port} : noPort;
    };
    graphicsIndexPort_ = reaches(0x3CE);
    graphicsDataPort_ = reaches(0x3CF);
}

// The host's hook is read at the moment of the switch, so it may be set after construction or left
// null.
void Hardware::forwardSwitch(MonitorPicture from, MonitorPicture to, void* context) {
    auto* self = static_cast<Hardware*>(context);
    if (self->beforeMonitorSwitch) self->beforeMonitorSwitch(from, to, self->monitorSwitchContext);
}

// Staged bytes must reach video memory before the access, which may depend on them or change how
// the window maps.
uint8_t Hardware::portInStaged(uint16_t port) {
    sync();
    return bus_.in(port);
}

void Hardware::portOutStaged(uint16_t port, uint8_t value) {
    sync();
    bus_.out(port, value);
}

void Hardware::portOutRouted(uint16_t port, uint8_t value) {
    const Bus::Entry e = bus_.route(port);
    if (e.device == boardNumber_)
        board_->write(e.tag, value);
    else
        bus_.deliver(e, port, value);
}

// sync() lets a region being replaced release its span first. The pointer is not owned: the region
// must outlive its use here. A null region leaves the segment undecoded.
void Hardware::attachMemoryRegion(uint16_t segment, MemoryRegion* region) {
    sync();
    for (auto& [s, r] : regions_)
        if (s == segment) {
            r = region;
            return;
        }
    regions_.emplace_back(segment, region);
}

uint8_t* Hardware::anyMemoryWindow(uint16_t segment, uint16_t offset, uint16_t bytes) {
    // A new pointer for a segment ends that segment's last one only.
    if (liveCount_ != 0)
        for (LiveWindow& live : live_)
            if (live.active && live.segment == segment) finish(live);
    // The board wins over a region attached at the same segment.
    if (board_ && segment == board_->windowSegment()) return boardWindow(offset, bytes);
    for (auto& [s, region] : regions_) {
        if (s != segment || !region) continue;
        // The slot is taken before map(), since that may evict another slot and release its
        // region.
        LiveWindow& live = takeLiveWindow(segment);
        live.region = region;
        return region->map(offset, bytes);
    }
    return undecoded(segment, bytes);
}

// With ages 5, 6, 7 and 8 in the four slots, a fifth segment ends the one aged 5 and the reused
// slot gets age 9. The caller fills in region or spans afterwards.
Hardware::LiveWindow& Hardware::takeLiveWindow(uint16_t segment) {
    LiveWindow* slot = nullptr;
    for (LiveWindow& live : live_)
        if (!live.active) {
            slot = &live;
            break;
        }
    if (!slot) {
        // More segments live at once than the machine keeps: the oldest pointer ends.
        slot = &live_[0];
        for (LiveWindow& live : live_)
            if (live.age < slot->age) slot = &live;
        finish(*slot);
    }
    slot->active = true;
    slot->segment = segment;
    slot->age = ++liveAge_;
    slot->region = nullptr;
    slot->spanCount = 0;
    if (slot->copy.empty()) slot->copy = ZeroMemory(0x10000);
    ++liveCount_;
    // Staged bytes go back before any port access: the pair and the window take the general way.
    graphicsIndexPort_ = graphicsDataPort_ = noPort;
    directSegment_ = -1;
    return *slot;
}

// With no region and no spans in the slot, finish() has nothing to write back, so whatever the
// program stores here is lost.
uint8_t* Hardware::undecoded(uint16_t segment, uint16_t bytes) {
    LiveWindow& live = takeLiveWindow(segment);
    std::memset(live.copy.data(), 0xFF, bytes);
    return live.copy.data();
}

uint8_t* Hardware::boardWindow(uint16_t offset, uint16_t bytes) {
    // Offset 0x7F00 with 0x200 bytes is cut at 0x8000: 0x100 bytes are mapped and the other 0x100
    // read 0xFF.
    const uint32_t end = std::min<uint32_t>(uint32_t{offset} + bytes, 0x8000);
    const bool enabled = board_->windowEnabled();
    const uint32_t size = chip_->videoMemoryBytes();

    // A direct pointer takes no slot, so there is nothing to write back and the shortcuts stay on.
    if (uint32_t start; board_->windowDecodes() && directSpan(offset, bytes, start)) {
        return chip_->writableVideoMemory(start, bytes);
    }

    struct Piece {
        uint32_t from, to;  // window offsets
    } pieces[2];
    int count = 0;
    if (enabled && offset < end) {
        // Each bank has its own start address, so a span across the middle is split: 0x3F00 to
        // 0x4100 becomes 0x3F00-0x4000 and 0x4000-0x4100.
        if (chip_->dualBanks() && offset < 0x4000 && end > 0x4000) {
            pieces[count++] = {offset, 0x4000};
            pieces[count++] = {0x4000, end};
        } else {
            pieces[count++] = {offset, end};
        }
    }

    // Otherwise a copy: the mapped parts come from video memory and go back
    // there when the pointer ends; the rest reads 0xFF and is dropped.
    LiveWindow& live = takeLiveWindow(board_->windowSegment());
    uint8_t* copy = live.copy.data();
    std::memset(copy, 0xFF, bytes);
    const uint8_t* mem = std::as_const(*chip_).videoMemory();
    for (int p = 0; p < count; ++p) {
        uint32_t w = pieces[p].from;
        uint32_t left = pieces[p].to - w;
        uint32_t address = chip_->windowAddress(w);
        // Wraps at the end of video memory; address must start below size. With 2 MB, address
        // 0x1FFF80 and 0x100 bytes left give a run of 0x80 there and another 0x80 from 0. A piece
        // is far smaller than video memory, so it wraps at most once, and two pieces fit the four
        // spans.
        while (left > 0) {
            uint32_t run = std::min(left, size - address);
            live.spans[live.spanCount++] = {w - offset, address, run};
            std::memcpy(copy + (w - offset), mem + address, run);
            w += run;
            left -= run;
            address = 0;
        }
    }
    return copy;
}

// The active test makes a repeated call harmless and keeps liveCount_ equal to the number of
// active slots. Whole spans are copied back, changed or not. When the last slot ends, the
// shortcuts are worked out again.
void Hardware::finish(LiveWindow& live) {
    if (!live.active) return;
    if (live.region) live.region->release();
    for (int i = 0; i < live.spanCount; ++i)
        std::memcpy(chip_->writableVideoMemory(live.spans[i].address, live.spans[i].bytes),
                    live.copy.data() + live.spans[i].windowOffset, live.spans[i].bytes);
    live.spanCount = 0;
    live.region = nullptr;
    live.active = false;
    if (--liveCount_ == 0) findGraphicsPorts();
}

void Hardware::finishAll() {
    for (LiveWindow& live : live_) finish(live);
}

// AH selects the function, and 42h takes its argument from CH. Other functions are recorded in the
// trace but otherwise ignored.
void Hardware::biosInt18(CpuRegisters& r) {
    sync();
    bus_.trace.record(TraceEntry::Kind::Int18, r.ax, r.cx, r.bx);
    switch (r.ax >> 8) {
        case 0x40:
            pc98_.graphicsDisplayStart();
            break;
        case 0x41:
            pc98_.graphicsDisplayStop();
            break;
        case 0x42:
            pc98_.graphicsDisplayArea(static_cast<uint8_t>(r.cx >> 8));
            break;
        default:
            break;
    }
}

// DX goes only into the trace; the key definitions get AX, CX and the buffer.
void Hardware::dosIntDC(CpuRegisters& r, uint8_t* buffer) {
    sync();
    bus_.trace.record(TraceEntry::Kind::IntDC, r.ax, r.cx, r.dx);
    keys_.intDC(r.ax, r.cx, buffer);
}

// Syncs first so the frame includes staged writes. The machine:: prefix is needed because this
// member hides the free function, which gets null pointers when there is no board.
Frame Hardware::renderMonitor() {
    sync();
    Frame f = machine::renderMonitor(board_.get(), chip_.get());
    if (f.picture == MonitorPicture::Pc98 && !text_.empty()) text_.draw(f, systemFont());
    return f;
}

// Returns a view, not a copy: bytes staged after this call appear in it only once their window
// ends.
std::span<const uint8_t> Hardware::videoMemory() {
    sync();
    if (!chip_) return {};
    return {std::as_const(*chip_).videoMemory(), chip_->videoMemoryBytes()};
}

}  // namespace machine
