// The PC-98's display hardware as one object: the port bus, the CL-GD54xx
// board (chip, video memory, window), the PC-98 display ports, the editing-key
// definitions of DOS, and the monitor that shows the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boards.h"
#include "machine/bus.h"
#include "machine/cirrus.h"
#include "machine/key_definitions.h"
#include "machine/monitor.h"
#include "machine/pc98_display.h"
#include "machine/text_screen.h"
#include "machine/zero_memory.h"

namespace machine {

struct HardwareConfig {
    int boardKind = 0;          // 0-5
    int portOffset = 0;         // 0, 2, 4, 6, 10, 12, 14 (kinds 0, 1, 3); 0-14 even (kind 2); 0 (4, 5)
    std::optional<int> chipId;  // CR27; unset: 0x98 for kind 1, else 0xA8
    int vendorCode = 0xFA;      // the code kinds 0-3 accept: 0xFA or 0xB2
    int vramMegabytes = 2;      // 1, 2 or 4
    bool noBoard = false;       // nothing answers the probes

    uint8_t resolvedChipId() const {
        return static_cast<uint8_t>(chipId ? *chipId : boardKind == 1 ? 0x98 : 0xA8);
    }
};

// Empty when the configuration describes a machine that can exist, else what is wrong (English).
std::string validateHardwareConfig(const HardwareConfig& config);

enum class HardwareOption { NotHardwareOption, Accepted, Invalid };
// One command-line word: --board=K, --port-offset=I, --chip=0xNN, --vendor=0xFA|0xB2,
// --vram=1|2|4, --no-board. Numbers are decimal or 0x-prefixed hexadecimal.
// Validate the whole configuration afterwards: the options depend on each other.
HardwareOption parseHardwareOption(std::string_view word, HardwareConfig& config, std::string& error);

// Register values of the BIOS and DOS calls.
struct CpuRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// Memory that another device (the EMS page frame) puts at a segment of its own.
class MemoryRegion {
   public:
    virtual ~MemoryRegion() = default;
    // bytes at offset of the region's segment; valid until release().
    virtual uint8_t* map(uint16_t offset, uint16_t bytes) = 0;
    // The next machine call after map(): write back what was staged.
    virtual void release() {}
};

class Hardware {
   public:
    // Throws std::invalid_argument with validateHardwareConfig's text.
    explicit Hardware(const HardwareConfig& config = {});
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // ---- what the program reaches through its platform services ----
    // The board's own ports are served here without a virtual call: a program
    // writes the bank registers for every line it draws. Staged bytes to write
    // back or the access record on take the general way.
    uint8_t portIn(uint16_t port) {
        if (liveCount_ != 0 || bus_.trace.enabled) return portInStaged(port);
        const Bus::Entry e = bus_.route(port);
        return e.device == boardNumber_ ? board_->read(e.tag) : bus_.fetch(e, port);
    }
    [[gnu::always_inline]] void portOut(uint16_t port, uint8_t value) {
        // The graphics controller's pair while the chip is awake and nothing is
        // staged: the bank registers, written for every line drawn.
        // With the access record on, the general way records it. Always inlined:
        // the WebAssembly build would otherwise call it from the platform's.
        if (!bus_.trace.enabled) {
            if (port == graphicsDataPort_) return chip_->write(0x3CF, value);
            if (port == graphicsIndexPort_) return chip_->write(0x3CE, value);
        }
        if (liveCount_ != 0 || bus_.trace.enabled) return portOutStaged(port, value);
        portOutRouted(port, value);
    }
    uint16_t portInWord(uint16_t port) {
        sync();
        return bus_.inWord(port);
    }
    // See platform.h. Direct into video memory when the span is contiguous
    // there; otherwise a copy, written back when the pointer ends: at the next
    // call of any kind other than memoryWindow for another segment.
    [[gnu::always_inline]] uint8_t* memoryWindow(uint16_t segment, uint16_t offset, uint16_t bytes) {
        // The pixel writers' case, once per line: nothing staged, a span in a
        // half of the window that the chip holds as one run. With the access
        // record on, the general way, as for the ports.
        if (segment == directSegment_ && !bus_.trace.enabled)
            if (uint8_t* run = chip_->windowSpan(offset, bytes)) return run;
        return anyMemoryWindow(segment, offset, bytes);
    }
    // INT 18h: graphics functions 40h-42h (the keyboard's functions go to Keyboard).
    void biosInt18(CpuRegisters& r);
    void dosIntDC(CpuRegisters& r, uint8_t* buffer);

    // ---- for the host and tests ----
    const HardwareConfig& config() const { return config_; }
    bool hasBoard() const { return board_ != nullptr; }
    Board* board() { return board_.get(); }
    CirrusChip* chip() { return chip_.get(); }
    Pc98Display& pc98() { return pc98_; }
    KeyDefinitions& keys() { return keys_; }
    // What the DOS console has written; the monitor's PC-98 picture.
    TextScreen& textScreen() { return text_; }
    const TextScreen& textScreen() const { return text_; }
    Bus& bus() { return bus_; }
    PortTrace& trace() { return bus_.trace; }

    // What the monitor shows now.
    Frame renderMonitor();
    MonitorPicture monitorPicture() const { return board_ ? board_->picture() : MonitorPicture::Pc98; }
    // The installed video memory (empty without a board), with every staged write in it.
    std::span<const uint8_t> videoMemory();
    // Called just before the monitor switches between the two pictures (the
    // frame rendered inside still shows the old one).
    void (*beforeMonitorSwitch)(MonitorPicture from, MonitorPicture to, void* context) = nullptr;
    void* monitorSwitchContext = nullptr;

    void attachMemoryRegion(uint16_t segment, MemoryRegion* region);

    // Ends every live window pointer: staged bytes go back to video memory.
    void sync() {
        if (liveCount_ != 0) finishAll();
    }

   private:
    struct StagedSpan {
        uint32_t windowOffset;  // into the copy
        uint32_t address;       // video memory
        uint32_t bytes;
    };
    // A pointer handed out that needs work when it ends: a copy of the board's
    // window, a span of a memory region, or bytes nothing decodes.
    struct LiveWindow {
        bool active = false;
        uint16_t segment = 0;
        uint32_t age = 0;
        MemoryRegion* region = nullptr;
        ZeroMemory copy;  // 64 KB, taken the first time the slot is used
        StagedSpan spans[4];
        int spanCount = 0;
    };
    static constexpr int liveWindowLimit = 4;

    LiveWindow& takeLiveWindow(uint16_t segment);
    void finish(LiveWindow& live);
    void finishAll();
    uint8_t portInStaged(uint16_t port);
    void portOutStaged(uint16_t port, uint8_t value);
    // Out of line, so that portOut stays small enough to inline into the platform's.
    void portOutRouted(uint16_t port, uint8_t value);
    uint8_t* anyMemoryWindow(uint16_t segment, uint16_t offset, uint16_t bytes);
    uint8_t* boardWindow(uint16_t offset, uint16_t bytes);
    // Whether the board's window span lies in one run of video memory, and
    // where it starts there.
    bool directSpan(uint16_t offset, uint16_t bytes, uint32_t& start) const {
        const uint32_t end = uint32_t{offset} + bytes;
        // The board's part of the window state is the caller's to check.
        if (bytes == 0 || end > 0x8000 || !chip_->cpuMemoryEnabled()) return false;
        start = chip_->windowAddress(offset);
        if (start + bytes > chip_->videoMemoryBytes()) return false;
        // Through both banks only where the second starts where the first ends.
        return !(offset < 0x4000 && end > 0x4000 && chip_->dualBanks() &&
                 chip_->windowAddress(0x4000) != start + (0x4000 - offset));
    }
    uint8_t* undecoded(uint16_t segment, uint16_t bytes);
    static void forwardSwitch(MonitorPicture from, MonitorPicture to, void* context);
    // Sets the graphics pair's ports from the board's state and the bus's routes.
    void findGraphicsPorts();
    static void refreshGraphicsPorts(void* context);

    // What every port access and window of the pixel writers reads comes first,
    // in one cache line with the start of the bus and its access record.
    int liveCount_ = 0;
    int boardSegment_ = -1;  // the board's window segment; none without a board
    // The board's window segment while the board decodes its window and no
    // window is staged, else none: memoryWindow's first test.
    int directSegment_ = -1;
    int boardNumber_ = -1;  // the board's number on the bus, when there is a board
    // The PC-98 ports that reach the awake chip's 0x3CE and 0x3CF through the
    // board while no window is staged, or noPort: a port equal to one is the
    // chip's access and nothing else.
    static constexpr uint32_t noPort = 0x10000;
    uint32_t graphicsIndexPort_ = noPort;
    uint32_t graphicsDataPort_ = noPort;
    std::unique_ptr<CirrusChip> chip_;
    std::unique_ptr<Board> board_;
    Bus bus_;
    HardwareConfig config_;
    Pc98Display pc98_;
    KeyDefinitions keys_;
    TextScreen text_;

    LiveWindow live_[liveWindowLimit];
    uint32_t liveAge_ = 0;
    std::vector<std::pair<uint16_t, MemoryRegion*>> regions_;
};

}  // namespace machine
