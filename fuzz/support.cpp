/*
 * Turns option words into a Setup and runs the viewer on a machine that serves the input from
 * memory, gathering what the run left behind into an Outcome. runViewer is the centre: it makes
 * the machine current, calls the viewer, collects the results and finishes by clearing the video
 * memory for reuse. A run that breaks goes to fail, which prints the command line and aborts.
 */
#include "fuzz/support.h"

#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "host/options.h"
#include "program/driver/driver.h"

// Set while the MCU decoders' check decodes an MCU the careful way (see
// program/decode/blocks.h). Weak: the key-script target's program has no check.
extern bool mcuCheckRunning __attribute__((weak));

namespace fuzz {

Setup makeSetup(const std::vector<std::string>& words) {
    std::vector<std::string> all = words;
    // The input's name joins before parsing, so it passes through the same checks as the other
    // words and also appears in reports.
    all.push_back(inputName);
    host::CommandLine line = host::parseCommandLine(all);
    if (!line.error.empty() || line.options.help) {
        std::fprintf(stderr, "fuzz set-up refused: %s\n", line.error.c_str());
        std::abort();
    }
    return {line.options.machine, line.viewerWords, all};
}

void keepLargeBlocksInTheHeap() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

uint32_t hashBytes(std::span<const uint8_t> bytes, uint32_t seed) {
    // Eight bytes a step: video memory is megabytes.
    uint64_t h = seed;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        // The copy makes the eight-byte read valid at any alignment.
        uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        // Multiplication carries only towards higher bits; this shift brings their influence back
        // down before the next step.
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

void fail(const Setup& setup, const char* format, ...) {
    std::fprintf(stderr, "==fuzz== mosaika");
    for (const std::string& w : setup.words) std::fprintf(stderr, " %s", w.c_str());
    std::fprintf(stderr, "\n==fuzz== ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::abort();
}

Outcome runViewer(machine::Machine& m, const Setup& setup, std::span<const uint8_t> file, bool fingerprint) {
    std::vector<const char*> argv;
    argv.push_back("MOSAIKA");
    for (const std::string& w : setup.viewerWords) argv.push_back(w.c_str());
    // The closing null is part of the array but not of the count passed to mosaikaMain.
    argv.push_back(nullptr);
    m.dos.setMemoryFile(inputName, file);
    Outcome outcome;
    machine::setCurrent(&m);
    // A weak symbol without a definition has a null address, so the address is tested before the
    // flag is touched. Clearing it keeps an earlier run's value out of this one.
    if (&mcuCheckRunning) mcuCheckRunning = false;
    try {
        mosaikaMain(static_cast<int>(argv.size()) - 1, argv.data());
    } catch (const machine::ProcessEnd& end) {
        // The exit code arrives only through this exception; without it, exitCode stays -1.
        outcome.exitCode = end.exitCode;
        if (&mcuCheckRunning && mcuCheckRunning)
            fail(setup,
                 "the careful decoder ends with exit code %d on an MCU whose speculative attempt was kept",
                 end.exitCode);
    } catch (const std::bad_alloc&) {
        machine::setCurrent(nullptr);
        fail(setup, "the host ran out of memory");
    } catch (const std::exception& e) {
        machine::setCurrent(nullptr);
        fail(setup, "internal failure: %s", e.what());
    }
    machine::setCurrent(nullptr);
    outcome.emsHandlesLeft = m.ems.handlesAllocated();
    outcome.console = std::move(m.consoleOutput);
    m.releaseProcessResources();
    outcome.hostMessages = m.takeHostMessages();
    outcome.editingKeysAtDefaults = m.hardware.keys().allDefaults();
    // The hash must be taken before keepVideoMemory zeroes the pages.
    if (fingerprint) {
        outcome.videoMemoryHash = hashBytes(m.hardware.videoMemory());
        outcome.consoleHash =
            hashBytes({reinterpret_cast<const uint8_t*>(outcome.console.data()), outcome.console.size()});
    }
    keepVideoMemory(m);
    return outcome;
}

void keepVideoMemory(machine::Machine& m) {
    machine::CirrusChip* chip = m.hardware.chip();
    if (!chip) return;
    m.hardware.sync();
    // The chip knows every page that may have been written: those go back to zeros.
    constexpr uint32_t page = 1u << machine::CirrusChip::pageShift;
    uint32_t pages = chip->videoMemoryBytes() >> machine::CirrusChip::pageShift;
    for (uint32_t p = 0; p < pages;) {
        if (!chip->pageWritten(p)) {
            ++p;
            continue;
        }
        // Neighbouring written pages are cleared in one go: with pages 3, 4 and 5 written, first
        // is 3 and p stops at 6.
        uint32_t first = p;
        while (p < pages && chip->pageWritten(p)) ++p;
        std::memset(chip->writableVideoMemory(first * page, (p - first) * page), 0, (p - first) * page);
    }
    machine::ZeroMemory::keepWhenReleased(std::as_const(*chip).videoMemory());
}

}  // namespace fuzz
