// Hand-made JPEG streams for tests, byte by byte.
//
//   JpegBuilder b;
//   b.soi().dqt(0, flatQuant(1)).dht(0x00, lumaDc()).dht(0x10, lumaAc())
//    .sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).entropyBits("001010").eoi();
//   writeFile("x.jpg", b.data());
//
// Every segment writer puts 0xFF, the code, a length field of (parameters + 2) and the
// parameters; segmentWithLength writes any length field, for malformed streams. The *Params
// functions return just the parameter bytes of one table, so several can share a segment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace jpegtest {

// One Huffman table as DHT gives it: the counts of codes of 1..16 bits and the symbols.
struct HuffmanDefinition {
    std::array<uint8_t, 16> counts;
    std::string symbols;
};
// The tables of T.81 Annex K.3 (what libjpeg writes by default).
const HuffmanDefinition& lumaDc();
const HuffmanDefinition& lumaAc();
const HuffmanDefinition& chromaDc();
const HuffmanDefinition& chromaAc();

// A symbol's code in a table, given out in canonical order as an encoder does.
struct HuffmanCode {
    unsigned value;
    int length;
};
std::map<int, HuffmanCode> huffmanCodes(const HuffmanDefinition& definition);
// The n-bit binary form of value, most significant bit first.
std::string bitsOf(unsigned value, int n);
std::string bitsOf(const HuffmanCode& code);

using QuantValues = std::array<uint16_t, 64>;  // in the order of the segment (zig-zag)
QuantValues flatQuant(uint16_t value);
// 0, 1, 2, ... 63: shows where each zig-zag position lands when a table is printed.
QuantValues rampQuant();

struct FrameComponent {
    int id, h, v, quantTable;
};
struct ScanSelector {
    int id, dcTable, acTable;
};

std::string dhtParams(int classAndNumber, const HuffmanDefinition& table);
std::string dqtParams8(int number, const QuantValues& values);   // precision 0: 65 bytes
std::string dqtParams16(int number, const QuantValues& values);  // precision 1: 129 bytes
std::string sofParams(int width, int height, const std::vector<FrameComponent>& components,
                      int precision = 8);
std::string sosParams(const std::vector<ScanSelector>& components);

// Entropy-coded bytes from a string of '0'/'1' (other characters are ignored): padded with
// one bits to a whole byte, and every 0xFF followed by a stuffed 0x00.
std::string entropyFromBits(const std::string& bits);

class JpegBuilder {
   public:
    JpegBuilder& bytes(std::initializer_list<int> values);
    JpegBuilder& bytes(const std::string& raw);
    JpegBuilder& marker(int code);  // 0xFF, code
    JpegBuilder& soi() { return marker(0xD8); }
    JpegBuilder& eoi() { return marker(0xD9); }
    JpegBuilder& segment(int code, const std::string& params);
    JpegBuilder& segmentWithLength(int code, uint16_t lengthField, const std::string& params);

    JpegBuilder& app0Jfif(int major = 1, int minor = 2);
    JpegBuilder& comment(const std::string& text) { return segment(0xFE, text); }
    JpegBuilder& dri(uint16_t interval);
    JpegBuilder& dnl(uint16_t lines);
    JpegBuilder& dht(int classAndNumber, const HuffmanDefinition& table);
    JpegBuilder& dqt(int number, const QuantValues& values);
    // The usual four Huffman tables (DC 0/1, AC 0/1) in one segment and quant tables 0 and 1.
    JpegBuilder& standardTables();
    JpegBuilder& sof(int code, int width, int height, const std::vector<FrameComponent>& components);
    JpegBuilder& sos(const std::vector<ScanSelector>& components);
    JpegBuilder& entropyBits(const std::string& bits) { return bytes(entropyFromBits(bits)); }

    const std::string& data() const { return data_; }

   private:
    std::string data_;
};

// An 8x8 greyscale baseline picture of one flat block (DC difference dcBits, then EOB), with the
// standard tables; "00" gives mid-grey.
std::string tinyGreyJpeg(const std::string& dcBits = "00");
// A 16x16 4:2:0 YCbCr baseline picture of flat mid-grey blocks, with the standard tables.
std::string tinyColourJpeg();

void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The CP932 (Shift-JIS) bytes of a UTF-8 text, made at run time: expected console output can be
// written readably, numbers included. Throws for a character CP932 cannot hold.
std::string sj(const std::string& utf8);

// A fresh directory that is the current one while the object lives; removed afterwards.
class ScratchDirectory {
   public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

}  // namespace jpegtest
