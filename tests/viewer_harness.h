// The whole program on a PC-98 of the test's own making (board memory, EMS,
// key script), with what the screen showed at every key read and the machine
// left as the program ended, for the viewer and EMS store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/key_script.h"
#include "machine/machine.h"
#include "machine/monitor.h"
#include "program/driver/driver.h"

namespace viewertest {

struct MachineSetup {
    int vramMegabytes = 1;
    bool ems = true;            // a manager installed
    uint16_t emsPages = 2048;   // free pages
    uint8_t emsVersion = 0x40;  // BCD
    std::vector<machine::EmsConfig::Failure> emsFailures;
    std::vector<machine::EmsConfig::Failure> emsBreaks;  // the break raised inside these calls
    std::string keys;  // key script; empty types nothing (every read gets return)
};
inline MachineSetup typing(std::string keys) {
    MachineSetup s;
    s.keys = std::move(keys);
    return s;
}

// What the monitor showed when the program was about to read a key.
struct KeyRead {
    uint32_t displayStart = 0;  // CRTC start address, in units of two pixels
    machine::Frame frame;
    uint32_t emsMapCalls = 0;  // INT 67h 44h calls so far
};

class ViewerMachine {
   public:
    ViewerMachine(const MachineSetup& setup, const std::filesystem::path& directory) {
        machine::MachineConfig config;
        config.currentDirectory = directory.string();
        config.hardware.vramMegabytes = setup.vramMegabytes;
        config.ems.installed = setup.ems;
        config.ems.freePages = setup.emsPages;
        config.ems.versionBcd = setup.emsVersion;
        config.ems.failures = setup.emsFailures;
        config.ems.breaks = setup.emsBreaks;
        if (!setup.keys.empty()) {
            std::string error;
            EXPECT_TRUE(host::parseKeyScript(setup.keys, config.keys, error)) << error;
        }
        m = std::make_unique<machine::Machine>(config);
        m->beforeConsoleKeyRead = [this] {
            reads.push_back({displayStart(), m->hardware.renderMonitor(), m->ems.calls(0x44)});
        };
    }
    ~ViewerMachine() { machine::setCurrent(nullptr); }
    ViewerMachine(const ViewerMachine&) = delete;
    ViewerMachine& operator=(const ViewerMachine&) = delete;

    // Runs the program with the viewer's words; the exit code.
    int run(const std::vector<std::string>& words) {
        machine::setCurrent(m.get());
        std::vector<const char*> argv{"MOSAIKA"};
        for (const auto& w : words) argv.push_back(w.c_str());
        argv.push_back(nullptr);
        int code = -1;
        try {
            mosaikaMain(static_cast<int>(argv.size()) - 1, argv.data());
        } catch (const machine::ProcessEnd& end) {
            code = end.exitCode;
        }
        handlesLeftAtEnd = m->ems.handlesAllocated();
        editingKeysRestored = m->hardware.keys().allDefaults();
        pictureAtEnd = m->hardware.renderMonitor().picture;
        m->releaseProcessResources();
        hostMessages = m->takeHostMessages();
        machine::setCurrent(nullptr);
        return code;
    }

    uint32_t displayStart() {
        const auto& cr = m->hardware.chip()->regs.cr;
        return cr[0x0D] | cr[0x0C] << 8 | (cr[0x1B] & 0x01) << 16 | ((cr[0x1B] >> 2) & 0x03) << 17 |
               ((cr[0x1D] >> 7) & 0x01) << 19;
    }
    // Video memory word at pixel (x, y) of a grid of `pitch` pixels, wrapped at its size.
    uint16_t vramWord(int x, int y, int pitch) {
        auto memory = m->hardware.videoMemory();
        std::size_t a = (static_cast<std::size_t>(y) * pitch + x) * 2 % memory.size();
        return static_cast<uint16_t>(memory[a] | memory[(a + 1) % memory.size()] << 8);
    }
    std::string console() const { return m->consoleOutput; }
    std::size_t bells() const {
        std::size_t n = 0;
        for (char c : m->consoleOutput) n += c == '\x07';
        return n;
    }

    std::unique_ptr<machine::Machine> m;
    std::vector<KeyRead> reads;
    int handlesLeftAtEnd = -1;  // EMS handles the program left allocated
    bool editingKeysRestored = false;
    machine::MonitorPicture pictureAtEnd = machine::MonitorPicture::Accelerator;
    std::string hostMessages;
};

// The lines of video memory a complete draw leaves, to compare screens with:
// line L of the output at L * pitch pixels, every line in place.
struct Reference {
    int pitch = 0;
    int lines = 0;
    std::vector<uint16_t> words;
    uint16_t at(int x, int y) const { return words[static_cast<std::size_t>(y) * pitch + x]; }
};

inline Reference referenceDraw(const std::filesystem::path& directory, const std::vector<std::string>& words,
                               int pitch, int lines) {
    MachineSetup setup;
    setup.vramMegabytes = 4;
    setup.ems = false;
    ViewerMachine v(setup, directory);
    std::vector<std::string> w{"-w0"};
    w.insert(w.end(), words.begin(), words.end());
    EXPECT_EQ(v.run(w), 0);
    Reference r;
    r.pitch = pitch;
    r.lines = lines;
    r.words.resize(static_cast<std::size_t>(pitch) * lines);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < pitch; ++x)
            r.words[static_cast<std::size_t>(y) * pitch + x] = v.vramWord(x, y, pitch);
    return r;
}

// The frame shows output lines y, y + 1, ... from column x on: the number of
// pixels that differ from the reference (0 when it does).
inline int framePixelsOff(const machine::Frame& frame, const Reference& ref, int x, int y) {
    int off = 0;
    for (int r = 0; r < frame.height; ++r)
        for (int c = 0; c < frame.width; ++c) {
            uint16_t want = (y + r < ref.lines && x + c < ref.pitch) ? ref.at(x + c, y + r) : 0;
            off += frame.rgb565[static_cast<std::size_t>(r) * frame.width + c] != want;
        }
    return off;
}

}  // namespace viewertest
