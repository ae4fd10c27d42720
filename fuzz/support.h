// What the fuzz targets share: running the viewer on a machine whose DOS
// serves the input from memory, options drawn from one byte, and the checks
// every run must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace fuzz {

// The DOS name the input is served under.
inline constexpr const char* inputName = "F.JPG";

// A small generator for choices drawn from a seed: the same seed, the same choices.
class Choices {
   public:
    explicit Choices(uint32_t seed) : state_(seed * 0x9E3779B9u + 0x7F4A7C15u) {}
    uint32_t next() {
        uint32_t z = (state_ += 0x9E3779B9u);
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        return z ^ (z >> 16);
    }
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N]) {
        return table[next() % N];
    }

   private:
    uint32_t state_;
};

// A command line taken apart once: the machine it asks for and the viewer's words.
struct Setup {
    machine::MachineConfig config;
    std::vector<std::string> viewerWords;  // CP932, the input's name last
    std::vector<std::string> words;        // the command line as given, for reports
};
// words: UTF-8 command-line words without the file name. Aborts when they are refused.
Setup makeSetup(const std::vector<std::string>& words);

struct Outcome {
    int exitCode = -1;
    std::string hostMessages;  // what the machine reports at the end (EMS handles left)
    bool editingKeysAtDefaults = false;
    int emsHandlesLeft = 0;  // allocated when the program had ended
    std::string console;     // what the viewer wrote (Shift-JIS); host::consoleToUtf8 shows it
    // Only when asked for: what a second run of the same input must repeat.
    uint32_t videoMemoryHash = 0;
    uint32_t consoleHash = 0;
};

// Runs the viewer once on m, whose DOS serves `file` as inputName. Any way out
// but the viewer's own end (an exception of the host) aborts. Ends with
// keepVideoMemory.
Outcome runViewer(machine::Machine& m, const Setup& setup, std::span<const uint8_t> file,
                  bool fingerprint = false);

// Zeroes the pages of m's video memory that the run may have written and keeps
// the memory for the next machine's board (see ZeroMemory::keepWhenReleased):
// faulting a megabyte in page by page costs a small run more than the run itself.
// runViewer ends with it; m's video memory reads as zeros afterwards.
void keepVideoMemory(machine::Machine& m);

// Video memory and page frames are megabytes each; glibc would map and unmap them
// for every input and page-fault them in again. Keeps them in the heap instead.
void keepLargeBlocksInTheHeap();

uint32_t hashBytes(std::span<const uint8_t> bytes, uint32_t seed = 2166136261u);

// Prints the message with the input's options and aborts (the fuzzer's report of a fault).
[[noreturn]] void fail(const Setup& setup, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace fuzz
