// Shared pieces of the decoder's unit tests: a machine to run on, bytes put
// straight into the input buffer, bit strings, and tables loaded through the
// DHT parser as a file would load them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "program/decode/bit_reader.h"
#include "program/decode/blocks.h"
#include "program/driver/driver.h"
#include "program/jpeg/input_buffer.h"
#include "program/jpeg/markers.h"
#include "program/jpeg/tables.h"
#include "tests/support/jpeg_builder.h"

namespace decodetest {

struct Outcome {
    bool ended = false;
    int exitCode = 0;
    std::string console;  // Shift-JIS, as written
};

// Bits given as '0'/'1' characters (anything else is ignored), MSB first; then
// padded with one bits and every 0xFF stuffed, as an encoder writes them.
inline std::string entropy(const std::string& bits) { return jpegtest::entropyFromBits(bits); }

using jpegtest::bitsOf;

class DecodeTest : public ::testing::Test {
   protected:
    DecodeTest() : machine_(machine::MachineConfig{}) {
        machine::setCurrent(&machine_);
        initialiseState();
        inputBuffer.fileHandle = -1;
        inputBuffer.bytesLeft = 0;
        inputBuffer.readPointer = inputBuffer.data;
    }
    ~DecodeTest() override { machine::setCurrent(nullptr); }

    // The bytes become the input buffer's current block; nothing is behind them.
    void feed(const std::string& bytes) {
        ASSERT_LE(bytes.size(), sizeof inputBuffer.data);
        std::memcpy(inputBuffer.data, bytes.data(), bytes.size());
        inputBuffer.bytesLeft = static_cast<int16_t>(bytes.size());
        inputBuffer.readPointer = inputBuffer.data;
        bitReader.bitBuffer = 0;
        bitReader.bitCount = 0;
    }

    // Bytes of the block taken so far.
    int consumed() const { return static_cast<int>(inputBuffer.readPointer - inputBuffer.data); }

    Outcome run(const std::function<void()>& body) {
        machine_.consoleOutput.clear();
        Outcome outcome;
        try {
            body();
        } catch (const machine::ProcessEnd& end) {
            outcome.ended = true;
            outcome.exitCode = end.exitCode;
        }
        outcome.console = machine_.consoleOutput;
        return outcome;
    }

    // One DHT segment of one table, through the parser, and the decoder's lookup
    // tables that a scan's start builds from it.
    void loadHuffman(int classAndNumber, const jpegtest::HuffmanDefinition& definition) {
        std::string params = jpegtest::dhtParams(classAndNumber, definition);
        std::string segment;
        segment += static_cast<char>((params.size() + 2) >> 8);
        segment += static_cast<char>((params.size() + 2) & 0xFF);
        feed(segment + params);
        parseHuffmanTables();
        buildHuffmanLookaheads();
    }

    // A frame of the given components (id i + 1, factors h x v, quant table 0)
    // and a scan over all of them in frame order with DC/AC tables 0.
    void setUpFrame(const std::vector<std::pair<int, int>>& factors, uint16_t quantValue = 16) {
        frameHeader.width = 64;
        frameHeader.height = 64;
        frameHeader.componentCount = static_cast<uint16_t>(factors.size());
        frameHeader.maxHSampling = 0;
        frameHeader.maxVSampling = 0;
        for (std::size_t i = 0; i < factors.size(); ++i) {
            ComponentHeader& c = frameHeader.components[i];
            c = {};
            c.id = static_cast<uint16_t>(i + 1);
            c.hSampling = static_cast<uint16_t>(factors[i].first);
            c.vSampling = static_cast<uint16_t>(factors[i].second);
            if (c.hSampling > frameHeader.maxHSampling) frameHeader.maxHSampling = c.hSampling;
            if (c.vSampling > frameHeader.maxVSampling) frameHeader.maxVSampling = c.vSampling;
            scanHeader.components[i] = {c.id, 0, 0, static_cast<int16_t>(i)};
        }
        quantTables[0].isDefined = -1;
        for (auto& v : quantTables[0].values) v = quantValue;
    }

    machine::Machine machine_;
};

}  // namespace decodetest
