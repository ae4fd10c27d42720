// libFuzzer over the display hardware alone: the input is a list of steps
// (port writes and reads, register writes through the board's index and data
// ports, bank registers, BitBLTs, accesses through the memory window, monitor
// frames) on a board chosen by the first byte. A model of the video memory
// follows every step: what the window must read, what its writes and the
// BitBLT engine must leave. After each step the window pointer must map inside
// the 32 KB window and the installed memory; at the end, and whenever the
// input asks, the monitor's frame must be computable and the video memory must
// equal the model byte for byte (nothing else was touched).
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/support.h"
#include "machine/hardware.h"
#include "machine/monitor.h"

// The harness and the model are the target's own work, not the code under test:
// they carry no coverage hooks (their byte loops would cost more than the machine).
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)

namespace {

// The input as a stream of numbers; past its end everything reads 0.
class Reader {
   public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() {
        uint8_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }

   private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fault(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "==fuzz== ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

// The largest BitBLT the target lets start (bytes): the engine's work grows
// with the area, its address arithmetic does not.
constexpr uint32_t largestBlit = 1u << 16;

// The model of video memory: one buffer for every input (megabytes zeroed per input
// would cost more than the steps), zero again after each where the input wrote.
class Model {
   public:
    static constexpr std::size_t largest = 4u << 20, pageBytes = 4096;
    explicit Model(std::size_t size) : size_(size) {
        bytes().resize(largest);
        dirty().resize(largest / pageBytes);
    }
    ~Model() {
        for (std::size_t page = 0; page < dirty().size(); ++page)
            if (dirty()[page]) {
                std::memset(bytes().data() + page * pageBytes, 0, pageBytes);
                dirty()[page] = 0;
            }
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    std::size_t size() const { return size_; }
    const uint8_t* data() const { return bytes().data(); }
    bool pageWritten(std::size_t page) const { return dirty()[page] != 0; }
    uint8_t operator[](std::size_t at) const { return bytes()[at]; }
    // Bytes [at, at + count) to be written (inside the memory).
    uint8_t* write(std::size_t at, std::size_t count) {
        for (std::size_t page = at / pageBytes; page <= (at + count - 1) / pageBytes; ++page)
            dirty()[page] = 1;
        return bytes().data() + at;
    }

   private:
    static std::vector<uint8_t>& bytes() {
        static std::vector<uint8_t> b;
        return b;
    }
    static std::vector<uint8_t>& dirty() {
        static std::vector<uint8_t> d;
        return d;
    }
    std::size_t size_;
};

// Whether a page of the chip's video memory may hold anything but zeros: where the
// chip keeps track of the pages written, only those (a page it never handed out
// for writing is not even read then); otherwise every page.
template <typename Chip>
bool pageMayHoldData(const Chip& chip, uint32_t page) {
    if constexpr (requires { chip.pageWritten(page); })
        return chip.pageWritten(page);
    else
        return true;
}

class Harness {
   public:
    explicit Harness(const machine::HardwareConfig& config)
        : hw_(config), chip_(*hw_.chip()), board_(*hw_.board()), model_(chip_.videoMemoryBytes()) {}

    void step(Reader& in) {
        switch (in.byte() % 12) {
            case 0:
                wake();
                break;
            case 1: {
                uint8_t kind = in.byte(), index = in.byte();
                writeIndexed(kind, index, in.byte());
                break;
            }
            case 2: {
                uint16_t port = choosePort(in);
                out(port, in.byte());
                break;
            }
            case 3: {
                uint16_t port = choosePort(in);
                if (in.byte() & 1)
                    hw_.portInWord(port);
                else
                    hw_.portIn(port);
                break;
            }
            case 4:
            case 5:
                window(in);
                break;
            case 6:
                writeIndexed(1, 0x09, in.byte());
                writeIndexed(1, 0x0A, in.byte());
                writeIndexed(1, 0x0B, in.byte());
                break;
            case 7:
                bitBlt(in);
                break;
            case 8:
                frame(1 << 18);
                break;
            case 9:
                mode(in);
                break;
            case 10: {
                uint8_t buffer[machine::KeyDefinitions::definitionBytes];
                std::memset(buffer, in.byte(), sizeof buffer);
                machine::CpuRegisters r = regs(in);
                hw_.dosIntDC(r, buffer);
                break;
            }
            default: {
                machine::CpuRegisters r = regs(in);
                hw_.biosInt18(r);
                break;
            }
        }
    }

    // After every step: the monitor's frame when it is small; the PC-98 picture is
    // left to the end (it is always 640 x 400).
    void afterStep() {
        if (hw_.monitorPicture() == machine::MonitorPicture::Accelerator) frame(1 << 14);
    }

    void finish() {
        frame(1 << 18);
        std::span<const uint8_t> memory = hw_.videoMemory();
        if (memory.size() != model_.size())
            fault("%zu bytes of video memory, %zu in the model", memory.size(), model_.size());
        // Page by page; a page neither the chip nor the model has written holds zeros in both.
        const uint32_t pages = static_cast<uint32_t>(model_.size() / Model::pageBytes);
        for (uint32_t page = 0; page < pages; ++page) {
            if (!pageMayHoldData(chip_, page) && !model_.pageWritten(page)) continue;
            std::size_t from = std::size_t{page} * Model::pageBytes;
            if (std::memcmp(memory.data() + from, model_.data() + from, Model::pageBytes) == 0) continue;
            std::size_t at = from;
            while (memory[at] == model_[at]) ++at;
            fault("video memory differs from the model at 0x%zX: %02X, expected %02X", at, memory[at],
                  model_[at]);
        }
    }

   private:
    static machine::CpuRegisters regs(Reader& in) {
        machine::CpuRegisters r;
        r.ax = in.word();
        r.bx = in.word();
        r.cx = in.word();
        r.dx = in.word();
        return r;
    }

    uint16_t vga(uint16_t pc) const { return board_.vgaPort(pc); }

    // Mostly the board's own ports, sometimes anything on the bus.
    uint16_t choosePort(Reader& in) {
        static const uint16_t pcPorts[] = {0x3C0, 0x3C1, 0x3C2, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8,
                                           0x3C9, 0x3CA, 0x3CC, 0x3CE, 0x3CF, 0x3D4, 0x3D5, 0x3DA};
        uint16_t i = static_cast<uint16_t>(board_.portOffset());
        const uint16_t own[] = {0x46E8,
                                static_cast<uint16_t>(0x40E1 + i),
                                static_cast<uint16_t>(0x42E0 + i),
                                static_cast<uint16_t>(0x51E1 + i),
                                static_cast<uint16_t>(0x42E1 + i),
                                static_cast<uint16_t>(0x57E1 + i),
                                static_cast<uint16_t>(0x0F5C + i),
                                static_cast<uint16_t>(0x0F5D + i),
                                static_cast<uint16_t>(0x0D02 + i),
                                0x0FA2,
                                0x0FA3,
                                0x0FAA,
                                0x0FAB,
                                0x0902,
                                0xFF82,
                                0x0904,
                                0x006A,
                                0x005E,
                                0x00A4};
        uint8_t k = in.byte();
        if (k < 160) return vga(pcPorts[k % std::size(pcPorts)]);
        if (k < 250) return own[k % std::size(own)];
        return in.word();
    }

    // A write to a port, with the BitBLT it may start followed in the model.
    void out(uint16_t port, uint8_t value) {
        bool starts = board_.awake() && port == vga(0x3CF) && chip_.regs.grIndex == 0x31 &&
                      chip_.regs.extensionsUnlocked && (value & 0x06) == 0x02;
        if (starts && !blitInModel()) value = static_cast<uint8_t>(value & ~0x02);
        hw_.portOut(port, value);
    }

    // kind: 0 sequencer, 1 graphics, 2 CRTC, 3 attribute, 4 the DAC.
    void writeIndexed(uint8_t kind, uint8_t index, uint8_t value) {
        switch (kind % 5) {
            case 0:
                out(vga(0x3C4), index);
                out(vga(0x3C5), value);
                break;
            case 1:
                out(vga(0x3CE), index);
                out(vga(0x3CF), value);
                break;
            case 2:
                out(vga(0x3D4), index);
                out(vga(0x3D5), value);
                break;
            case 3:
                hw_.portIn(vga(0x3DA));  // the flip-flop to the index
                out(vga(0x3C0), index);
                out(vga(0x3C0), value);
                break;
            default:
                out(vga(0x3C8), index);
                out(vga(0x3C9), value);
                break;
        }
    }

    // The board's bring-up, so that the fuzzer need not find it byte by byte.
    void wake() {
        int kind = board_.kind();
        uint16_t i = static_cast<uint16_t>(board_.portOffset());
        if (kind >= 4) {
            out(0x0904, 0x00);
            out(kind == 4 ? 0x0902 : 0xFF82, 0x01);
            out(kind == 4 ? 0x0FA2 : 0x0FAA, 0x01);
            out(kind == 4 ? 0x0FA3 : 0x0FAB, 0x10);
            out(kind == 4 ? 0x0FA2 : 0x0FAA, 0x03);
            out(kind == 4 ? 0x0FA3 : 0x0FAB, 0x01);
        } else {
            auto* cbus = static_cast<machine::CBusBoard*>(&board_);
            out(0x46E8, 0x18);
            out(kind == 2 ? static_cast<uint16_t>(0x0D02 + i) : static_cast<uint16_t>(0x42E0 + i), 0x01);
            out(0x46E8, 0x08);
            out(kind == 2 ? static_cast<uint16_t>(0x0F5C + i) : static_cast<uint16_t>(0x40E1 + i),
                static_cast<uint8_t>(cbus->vendorCode() + 1));
        }
        out(vga(0x3C2), 0x03);
        writeIndexed(0, 0x06, 0x12);
    }

    // A picture the monitor draws: the depth and DAC from the input, a small geometry.
    void mode(Reader& in) {
        writeIndexed(0, 0x07, static_cast<uint8_t>(in.byte() | 0x01));
        for (int n = 0; n < 4; ++n) hw_.portIn(vga(0x3C6));
        out(vga(0x3C6), in.byte());
        writeIndexed(2, 0x11, 0x00);
        writeIndexed(2, 0x01, static_cast<uint8_t>(in.byte() % 128));
        writeIndexed(2, 0x12, in.byte());
        writeIndexed(2, 0x07, static_cast<uint8_t>(in.byte() & 0x42));
        writeIndexed(2, 0x13, in.byte());
        writeIndexed(2, 0x1B, in.byte());
        writeIndexed(2, 0x0C, in.byte());
        writeIndexed(2, 0x0D, in.byte());
        writeIndexed(2, 0x09, static_cast<uint8_t>(in.byte() & 0x83));
        writeIndexed(2, 0x17, 0x80);
        writeIndexed(0, 0x01, 0x00);
        hw_.portIn(vga(0x3DA));
        out(vga(0x3C0), 0x20);
    }

    uint32_t windowAddress(uint32_t w) const {
        const auto& gr = chip_.regs.gr;
        uint32_t bank = gr[0x09], inBank = w;
        if (w >= 0x4000 && (gr[0x0B] & 0x01)) bank = gr[0x0A], inBank = w - 0x4000;
        int shift = (gr[0x0B] & 0x20) ? 14 : 12;
        return ((bank << shift) + inBank) & (static_cast<uint32_t>(model_.size()) - 1);
    }

    // One access through a window: what it reads must be the model's bytes (0xFF
    // where nothing is decoded); what it writes lands where the model says.
    void window(Reader& in) {
        uint8_t how = in.byte();
        uint16_t segment = (how & 0x07) == 0 ? in.word() : board_.windowSegment();
        uint16_t offset = (how & 0x08) ? in.word() : static_cast<uint16_t>(in.word() & 0x7FFF);
        uint16_t bytes = (how & 0x10) ? in.word() : static_cast<uint16_t>(in.byte() + 1);
        uint8_t fill = in.byte();
        const bool decoded = segment == board_.windowSegment() && board_.windowEnabled();
        uint8_t* p = hw_.memoryWindow(segment, offset, bytes);
        if (bytes == 0) return;
        if (!p) fault("memoryWindow(%04X:%04X, %u) gave no pointer", segment, offset, bytes);
        // Read only: asking for writable video memory would count as writing all of it.
        const uint8_t* vram = std::as_const(chip_).videoMemory();
        const std::size_t size = model_.size();
        bool direct = p >= vram && p < vram + size;
        if (direct) {
            // Straight into video memory: only for a span the window maps in one run.
            uint32_t at = static_cast<uint32_t>(p - vram);
            if (!decoded || uint32_t{offset} + bytes > 0x8000 || at + bytes > size)
                fault("window %04X:%04X+%u handed out video memory at 0x%X outside the window", segment,
                      offset, bytes, at);
            for (uint32_t k = 0; k < bytes; ++k)
                if (windowAddress(offset + k) != at + k)
                    fault("window byte %04X maps to 0x%X, the bank registers say 0x%X", offset + k, at + k,
                          windowAddress(offset + k));
        } else if (p + bytes > vram && p < vram + size) {
            fault("a staged window overlaps video memory");
        }
        // Run by run: a run ends at the bank split, the window's end and the memory's end.
        // All reads are checked before anything is written: the two banks may overlap.
        pattern_.resize(bytes);
        for (uint32_t k = 0; k < bytes; ++k) pattern_[k] = static_cast<uint8_t>(fill + k * 7);
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t k = 0; k < bytes;) {
                uint32_t w = uint32_t{offset} + k;
                if (!decoded || w >= 0x8000) {
                    for (uint32_t n = k; n < bytes && pass == 0; ++n)
                        if (p[n] != 0xFF)
                            fault("window %04X:%04X byte %u reads %02X, not decoded", segment, offset, n,
                                  p[n]);
                    if (pass == 1) std::memcpy(p + k, &pattern_[k], bytes - k);
                    break;
                }
                uint32_t address = windowAddress(w);
                uint32_t run = std::min(
                    {bytes - k, (w < 0x4000 ? 0x4000 : 0x8000) - w, static_cast<uint32_t>(size) - address});
                if (pass == 0 && std::memcmp(p + k, model_.data() + address, run) != 0) {
                    uint32_t n = 0;
                    while (p[k + n] == model_[address + n]) ++n;
                    const auto& gr = chip_.regs.gr;
                    fault(
                        "window %04X:%04X+%u byte %u reads %02X, expected %02X (GR09 %02X GR0A %02X GR0B "
                        "%02X, "
                        "%zu bytes of video memory, %s)",
                        segment, offset, bytes, k + n, p[k + n], model_[address + n], gr[0x09], gr[0x0A],
                        gr[0x0B], size, direct ? "direct" : "staged");
                }
                if (pass == 1) {
                    std::memcpy(p + k, &pattern_[k], run);
                    std::memcpy(model_.write(address, run), &pattern_[k], run);
                }
                k += run;
            }
    }

    void bitBlt(Reader& in) {
        for (uint8_t index = 0x20; index <= 0x2E; ++index) {
            uint8_t v = in.byte();
            // Keep most operations small; the fuzzer may still ask for large ones.
            if ((index == 0x21 || index == 0x23) && !(v & 0x80)) v = 0;
            writeIndexed(1, index, v);
        }
        writeIndexed(1, 0x30, static_cast<uint8_t>(in.byte() & 0x79));
        static const uint8_t rops[] = {0x00, 0x05, 0x06, 0x09, 0x0B, 0x0D, 0x0E, 0x50, 0x59,
                                       0x6D, 0x90, 0x95, 0xAD, 0xD0, 0xD6, 0xDA, 0x42};
        writeIndexed(1, 0x32, rops[in.byte() % std::size(rops)]);
        writeIndexed(1, 0x31, 0x02);
    }

    static uint8_t rop(uint8_t code, uint8_t s, uint8_t d) {
        switch (code) {
            case 0x00:
                return 0x00;
            case 0x05:
                return s & d;
            case 0x09:
                return s & ~d;
            case 0x0B:
                return ~d;
            case 0x0D:
                return s;
            case 0x0E:
                return 0xFF;
            case 0x50:
                return ~s & d;
            case 0x59:
                return s ^ d;
            case 0x6D:
                return s | d;
            case 0x90:
                return ~(s | d);
            case 0x95:
                return ~(s ^ d);
            case 0xAD:
                return s | ~d;
            case 0xD0:
                return ~s;
            case 0xD6:
                return ~s | d;
            case 0xDA:
                return ~(s & d);
            default:
                return d;
        }
    }

    // The BitBLT about to start, run on the model as the engine is documented to
    // run it: byte by byte in its own order, every address wrapped at the memory.
    // False (and nothing done) when it is larger than the target lets run.
    bool blitInModel() {
        const auto& gr = chip_.regs.gr;
        uint8_t modeBits = gr[0x30];
        uint32_t width = (gr[0x20] | (gr[0x21] & 0x1F) << 8) + 1u;
        uint32_t height = (gr[0x22] | (gr[0x23] & (chip_.chipId() >= 0xAC ? 0x07 : 0x03)) << 8) + 1u;
        if (width * height > largestBlit) return false;
        if (modeBits & 0x86) return true;  // not modelled by the chip either: nothing changes
        uint32_t dstPitch = gr[0x24] | (gr[0x25] & 0x1F) << 8, srcPitch = gr[0x26] | (gr[0x27] & 0x1F) << 8;
        uint32_t dst = gr[0x28] | gr[0x29] << 8 | (gr[0x2A] & 0x3F) << 16;
        uint32_t src = gr[0x2C] | gr[0x2D] << 8 | (gr[0x2E] & 0x3F) << 16;
        bool backwards = modeBits & 0x01;
        uint32_t mask = static_cast<uint32_t>(model_.size()) - 1;
        for (uint32_t line = 0; line < height; ++line) {
            uint32_t d = backwards ? dst - line * dstPitch : dst + line * dstPitch;
            uint32_t s = backwards ? src - line * srcPitch : src + line * srcPitch;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t da = (backwards ? d - x : d + x) & mask, sa = (backwards ? s - x : s + x) & mask;
                *model_.write(da, 1) = rop(gr[0x32], model_[sa], model_[da]);
            }
        }
        return true;
    }

    // The monitor's frame: a picture of the size the registers give, every pixel
    // there. Drawn when the picture has at most `pixels` pixels (a large one costs
    // more than it tells).
    void frame(long pixels) {
        machine::CrtcGeometry g = machine::decodeCrtc(chip_.regs);
        if (hw_.monitorPicture() == machine::MonitorPicture::Accelerator && long{g.width} * g.height > pixels)
            return;
        machine::Frame f = hw_.renderMonitor();
        if (f.picture != hw_.monitorPicture()) fault("the frame shows the other picture");
        if (f.width <= 0 || f.height <= 0 || f.width > 2048 || f.height > 2048)
            fault("frame of %d x %d", f.width, f.height);
        if (f.rgb565.size() != static_cast<std::size_t>(f.width) * f.height)
            fault("frame of %d x %d holds %zu pixels", f.width, f.height, f.rgb565.size());
        if (f.picture == machine::MonitorPicture::Accelerator && f.height != g.height)
            fault("accelerator frame %d lines high, the CRTC says %d", f.height, g.height);
    }

    machine::Hardware hw_;
    machine::CirrusChip& chip_;
    machine::Board& board_;
    Model model_;
    std::vector<uint8_t> pattern_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::keepLargeBlocksInTheHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    machine::HardwareConfig config;
    uint8_t b = data[0];
    config.boardKind = b % 6;
    static const int offsets[] = {0, 2, 4, 6, 10, 12, 14};
    config.portOffset = config.boardKind >= 4 ? 0 : offsets[(b / 6) % 7];
    static const int megabytes[] = {1, 2, 4};
    config.vramMegabytes = megabytes[(b / 42) % 3];
    if ((b / 126) % 2) config.vendorCode = 0xB2;
    Harness harness(config);
    Reader in(data + 1, size - 1);
    while (!in.empty()) {
        harness.step(in);
        harness.afterStep();
    }
    harness.finish();
    return 0;
}

#pragma clang attribute pop
