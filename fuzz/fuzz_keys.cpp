// libFuzzer over key scripts against the viewer: the first byte chooses a
// small picture (tall ones that need the EMS line store, a wide one, two
// stacked with -y) and the machine (output mode, monitor, video memory, EMS
// with or without a failing call); the second chooses a poll at which a host
// interrupt arrives or STOP is pressed (or none); the rest is the key script: held cursor keys,
// SHIFT, the auto-scroll keys, TAB, ESC, Ctrl+C, STOP, waits. Every run must end
// with exit code 0, 2 or 5, every EMS page given back and the editing keys as
// DOS had them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/jpeg.h"
#include "fuzz/support.h"
#include "host/console_text.h"
#include "program/display/display.h"
#include "program/viewer/viewer.h"

namespace {

using fuzz::Setup;

// A picture made with libjpeg: a pattern, so that scrolling moves something.
// Colour pictures take one pair of Huffman tables for all three components and
// tables made for the picture: each table the viewer builds costs a small run
// more than its decoding.
std::vector<uint8_t> encode(int width, int height, int components, int hSampling, int vSampling) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    info.optimize_coding = TRUE;
    if (components == 3) {
        info.comp_info[0].h_samp_factor = hSampling;
        info.comp_info[0].v_samp_factor = vSampling;
        for (int c = 1; c < 3; ++c) info.comp_info[c].dc_tbl_no = info.comp_info[c].ac_tbl_no = 0;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[static_cast<std::size_t>(x) * components + c] =
                    static_cast<uint8_t>((x * 3 + y * 5 + c * 80) ^ (y / 7));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// The pictures byte 0 chooses among, by index (the seeds keep their meaning).
enum class Kind { small, medium, tall, wide, stacked };
constexpr Kind kinds[] = {Kind::small, Kind::medium, Kind::tall, Kind::wide, Kind::tall, Kind::stacked};

// The tall picture is grey, tallWidth wide and tallMargin lines taller than the
// 1 MB board holds at the screen's width, so that the EMS line store takes
// those lines: a store of 2 pages at 64 bytes a line, which --ems=1 cannot give
// whole (the ring of fewer pages). No wider or taller than that needs.
constexpr int tallWidth = 32, tallMargin = 320;

const std::vector<uint8_t>& tallPicture(int height) {
    static std::deque<std::pair<int, std::vector<uint8_t>>> made;  // stays where it is as it grows
    for (const auto& [h, bytes] : made)
        if (h == height) return bytes;
    made.emplace_back(height, encode(tallWidth, height, 1, 1, 1));
    return made.back().second;
}

const std::vector<uint8_t>& fixedPicture(Kind kind) {
    static const std::vector<uint8_t> small = encode(16, 16, 3, 2, 2);  // fits every screen
    static const std::vector<uint8_t> medium = encode(64, 40, 3, 2, 1);
    static const std::vector<uint8_t> wide = encode(1100, 8, 3, 1, 1);  // wider than every screen
    // Two pictures for -y: the first taller than the smallest screen, the second
    // narrower than the left offset -o16 (nothing of it in the shown columns).
    static const std::vector<uint8_t> stacked = [] {
        std::vector<uint8_t> two = encode(16, 448, 3, 2, 2);
        std::vector<uint8_t> second = encode(8, 64, 1, 1, 1);
        two.insert(two.end(), second.begin(), second.end());
        return two;
    }();
    switch (kind) {
        case Kind::medium:
            return medium;
        case Kind::wide:
            return wide;
        case Kind::stacked:
            return stacked;
        default:
            return small;
    }
}

struct Choice {
    Setup setup;
    Kind kind;
    const std::vector<uint8_t>* picture;
};

const Choice& choiceFor(uint8_t b) {
    static std::optional<Choice> choices[256];
    if (choices[b]) return *choices[b];
    static const char* const modes[] = {"-m0", "-m1", "-m2", "-m3", "-m5", "-m6", "-m8", "-m0"};
    static const char* const monitors[] = {"-d0", "-d1", "-d2", "-d3", "-d4", "-d5", "-d6"};
    static const char* const boards[] = {"--vram=1", "--vram=2", "--vram=4"};
    static const char* const ems[] = {"--ems=2048", "--ems=none", "--ems=3", "--ems=0", "--ems=1"};
    fuzz::Choices c(b);
    // The small pictures most of the time.
    static const std::size_t weighted[] = {0, 0, 0, 1, 1, 1, 2, 3, 4, 5};
    std::size_t index = c.pick(weighted);
    // MOSAIKA_FUZZ_PICTURE=N: picture N only (for measuring what each costs).
    if (const char* only = std::getenv("MOSAIKA_FUZZ_PICTURE")) index = std::strtoul(only, nullptr, 10) % 6;
    Kind kind = kinds[index];
    std::string board = c.pick(boards);
    std::string monitor = c.pick(monitors);
    // The EMS line store is cheapest to need on the smallest board.
    if (kind == Kind::tall) board = "--vram=1";
    // 1024 x 768 needs more than 1 MB: the set-up refuses it (exit code 1) before any key.
    if (board == "--vram=1" && (monitor == "-d5" || monitor == "-d6")) monitor = "-d3";
    // Drawn in the order they always were, so that a seed keeps its machine.
    std::string emsWord = c.pick(ems);
    std::string mode = c.pick(modes);
    std::vector<std::string> words = {board, "--display=none", emsWord, mode, monitor, "-w1", "-i1"};
    if (kind == Kind::stacked) words.push_back("-y");
    // A left offset; past the tall picture's 32 columns, so that nothing of it is shown.
    if (c.next() % 4 == 0) words.push_back(kind == Kind::tall ? "-o40" : "-o16");
    static const char* const clears[] = {"-c0", "-c1", "-c2"};
    words.push_back(c.pick(clears));
    const std::vector<uint8_t>* picture = &fixedPicture(kind);
    if (kind == Kind::tall) {
        // The lines 1 MB holds at the screen's width (-d0 to -d2 640, -d3 and -d4 800).
        // The sizes that reduce (-m2, -m6, -m8) fit without the store.
        int screenWidth = monitor[2] >= '3' ? 800 : 640;
        picture = &tallPicture(0x100000 / (screenWidth * 2) + tallMargin);
    }
    choices[b] = Choice{fuzz::makeSetup(words), kind, picture};
    return *choices[b];
}

// The polls a script's held keys and waits take in all beyond one each: enough
// to hold a key from one end of the tall picture to the other and back a few
// times. A key held at the end of the picture, or a wait, only spins the
// program's poll loop: past this the count stays at its least.
constexpr uint32_t pollBudget = 4096;

// One script step per input byte (some take the next byte as a count).
machine::KeyScript scriptFrom(std::span<const uint8_t> in) {
    using machine::KeyStep;
    static const uint8_t cursors[] = {machine::scan::up, machine::scan::down, machine::scan::left,
                                      machine::scan::right};
    machine::KeyScript script;
    uint32_t budget = pollBudget;
    for (std::size_t i = 0; i < in.size() && script.size() < 64; ++i) {
        uint8_t b = in[i];
        auto count = [&](uint32_t scale) {
            uint32_t n = i + 1 < in.size() ? in[++i] : 1;
            uint32_t more = std::min(n * scale, budget);
            budget -= more;
            return 1 + more;
        };
        switch (b % 16) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // A cursor key held for a number of key-state polls; SHIFT with it sometimes.
                machine::KeyStroke key = machine::cursorStroke(cursors[b % 4]);
                if (b & 0x80) key.shiftState |= machine::shiftBit;
                script.push_back({KeyStep::Kind::press, key, count(b & 0x40 ? 4 : 1)});
                break;
            }
            case 4:
                script.push_back({KeyStep::Kind::press, machine::tabStroke, 0});
                break;
            case 5:
                script.push_back({KeyStep::Kind::press, machine::spaceStroke, 0});
                break;
            case 6:
                script.push_back({KeyStep::Kind::press, machine::returnStroke, 0});
                break;
            case 7:
                script.push_back({KeyStep::Kind::press, machine::escStroke, 0});
                break;
            case 8:
                script.push_back({KeyStep::Kind::press, machine::ctrlCStroke, 0});
                break;
            case 9:
                script.push_back({KeyStep::Kind::press, machine::stopStroke, 0});
                break;
            case 10:
            case 11:
            case 12:
            case 13: {
                // The auto-scroll keys 2, 4, 6, 8.
                static const char digits[] = {'2', '4', '6', '8'};
                script.push_back({KeyStep::Kind::press, *machine::characterStroke(digits[b % 16 - 10]), 0});
                break;
            }
            case 14:
                script.push_back({KeyStep::Kind::wait, {}, count(b & 0x40 ? 16 : 1) - 1});
                break;
            default:
                // A key the viewer does not know: the bell.
                script.push_back({KeyStep::Kind::press, *machine::characterStroke('x'), 0});
                break;
        }
    }
    // A script ends with a key, not a wait.
    if (!script.empty() && script.back().kind == KeyStep::Kind::wait) script.pop_back();
    return script;
}

// What the runs reached, printed at the end: a picture or machine that stops
// needing the EMS line store shows here rather than as coverage lost.
struct Statistics {
    unsigned long runs = 0, byExit[6] = {}, storeOpen = 0, storeShort = 0;
    static void print();
} statistics;

void Statistics::print() {
    const Statistics& s = statistics;
    // The parent of -fork runs nothing itself.
    if (s.runs == 0) return;
    std::fprintf(stderr,
                 "==fuzz== %lu runs: exit code 0 %lu, 2 %lu, 5 %lu; the EMS line store open in %lu, "
                 "%lu of them short of pages\n",
                 s.runs, s.byExit[0], s.byExit[2], s.byExit[5], s.storeOpen, s.storeShort);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(Statistics::print);
    fuzz::keepLargeBlocksInTheHeap();
    // Every choice and its picture before the first run.
    for (int b = 0; b < 256; ++b) choiceFor(static_cast<uint8_t>(b));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Choice& choice = choiceFor(data[0]);
    machine::MachineConfig config = choice.setup.config;
    // Sometimes an EMS call fails: the allocation, a mapping or the release.
    uint8_t b = data[1];
    if ((b & 0x07) == 0 && config.ems.installed) {
        static const uint8_t functions[] = {0x43, 0x44, 0x44, 0x45};
        config.ems.failures.push_back({functions[(b >> 3) & 3], 1u + (b >> 5)});
    }
    config.keys = scriptFrom({data + 2, size - 2});
    // At the poll-th poll, a host interrupt (the host's Ctrl+C) or a STOP key pressed,
    // or neither: any poll from the first to a few thousand in.
    uint32_t kind = b & 0x07, step = b >> 3;
    uint32_t breakAt = kind == 1 || kind == 2 ? 1 + step * step * 4 : 0;

    machine::Machine m(config);
    uint32_t polls = 0;
    if (breakAt)
        m.keyboard.onPoll = [&](machine::Keyboard::Poll) {
            if (++polls != breakAt) return;
            if (kind == 1)
                machine::hostInterruptPending = 1;
            else
                m.keyboard.press(machine::stopStroke);
        };
    const Setup& setup = choice.setup;
    fuzz::Outcome outcome = fuzz::runViewer(m, setup, *choice.picture);
    machine::hostInterruptPending = 0;
    if (outcome.exitCode != 0 && outcome.exitCode != 2 && outcome.exitCode != 5)
        fuzz::fail(setup, "the viewer ended with exit code %d:\n%s", outcome.exitCode,
                   outcome.console.c_str());
    ++statistics.runs;
    ++statistics.byExit[outcome.exitCode];
    if (emsLineStore.handle != 0) {
        ++statistics.storeOpen;
        if (emsLineStore.linesViewable < displayGeometry.outputHeight) ++statistics.storeShort;
    }
    // A release the manager refuses (45h made to fail) leaves the pages with it: nothing
    // the program can do about that.
    bool releaseRefused = false;
    for (const machine::EmsConfig::Failure& f : config.ems.failures)
        releaseRefused |= f.function == 0x45 && m.ems.calls(0x45) >= f.call;
    if (!releaseRefused && (outcome.emsHandlesLeft != 0 || !outcome.hostMessages.empty()))
        fuzz::fail(setup, "exit code %d with %d EMS handles left: %s", outcome.exitCode,
                   outcome.emsHandlesLeft, outcome.hostMessages.c_str());
    if (!outcome.editingKeysAtDefaults)
        fuzz::fail(setup, "exit code %d and the editing keys are not DOS's own again", outcome.exitCode);
    return 0;
}
