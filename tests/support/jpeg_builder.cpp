/*
 * Lays out JPEG streams as raw bytes in strings, so that a test decides every field itself.
 * Parameter functions turn tables, frame and scan descriptions into bytes, and the builder puts a
 * marker and length in front and appends them to one growing string, in call order. Nothing checks
 * that segments agree with each other: a scan may name a table that was not written. The Huffman
 * tables serve both the segments and the code lookup, which keeps hand-written entropy bits in
 * step with them. The rest gives tests files, CP932 text and a temporary working directory.
 */
#include "tests/support/jpeg_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cp932/cp932.h"

namespace jpegtest {

namespace {

// Takes ints so that bytes above 0x7F can be listed without narrowing errors, and appends them
// singly so that zero bytes are kept.
std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Big-endian, as JPEG stores its 16-bit fields: 320 (0x0140) becomes 0x01, 0x40. Bits above the
// low 16 are dropped.
void putWord(std::string& s, unsigned v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

// T.81 Annex K.3.
const HuffmanDefinition& lumaDc() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The counts must add up to the number of symbols, here 12, because huffmanCodes walks
    // the symbols by the counts.
    static const HuffmanDefinition table = {
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        bytesOf({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B})};
    return table;
}
// The counts add up to 162 symbols. Two codes of 2 bits and one of 3 come before the first 4-bit
// code, which makes end of block (symbol 0x00) 1010, the bits the tiny pictures spell out.
const HuffmanDefinition& lumaAc() {
    static const HuffmanDefinition table = {
        {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125},
        bytesOf({0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
                 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
                 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
                 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
                 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
                 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
                 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
                 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
                 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
                 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
                 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA})};
    return table;
}
const HuffmanDefinition& chromaDc() {
    static const HuffmanDefinition table = {
        {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
        bytesOf({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B})};
    return table;
}
// End of block comes first here and so has the code 00, unlike 1010 in the luma table. Bits
// written for one table do not fit the other.
const HuffmanDefinition& chromaAc() {
    static const HuffmanDefinition table = {
        {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119},
        bytesOf({0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
                 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
                 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
                 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
                 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
                 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
                 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
                 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
                 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA})};
    return table;
}

QuantValues flatQuant(uint16_t value) {
    QuantValues q;
    q.fill(value);
    return q;
}

QuantValues rampQuant() {
    QuantValues q;
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(i);
    return q;
}

// Codes of one length count upwards, and going to the next length appends a zero bit. In lumaDc,
// symbol 0 gets 00; the code is then 1, doubled to 2, so symbols 1 to 5 get 010 to 110; 7 doubles
// to 14, so symbol 6 gets 1110.
std::map<int, HuffmanCode> huffmanCodes(const HuffmanDefinition& definition) {
    std::map<int, HuffmanCode> codes;
    unsigned code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        // The symbol goes through uint8_t because char may be signed: 0xF0 would otherwise become
        // a negative key.
        for (int i = 0; i < definition.counts[length - 1]; ++i)
            codes[static_cast<uint8_t>(definition.symbols[k++])] = {code++, length};
        code <<= 1;
    }
    return codes;
}

// Leading zeros are kept, since the length is part of a Huffman code: bitsOf(2, 3) is "010". Bits
// of the value above n are left out.
std::string bitsOf(unsigned value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

std::string bitsOf(const HuffmanCode& code) { return bitsOf(code.value, code.length); }

// The first byte holds the class in its high half (0 DC, 1 AC) and the table number in its low
// half, so 0x11 is AC table 1.
std::string dhtParams(int classAndNumber, const HuffmanDefinition& table) {
    std::string s(1, static_cast<char>(classAndNumber));
    for (uint8_t c : table.counts) s.push_back(static_cast<char>(c));
    return s + table.symbols;
}

// The high half of the first byte stays 0, which announces one-byte values. A value above 255
// keeps just its low byte: 256 would be written as 0.
std::string dqtParams8(int number, const QuantValues& values) {
    std::string s(1, static_cast<char>(number & 0x0F));
    for (uint16_t v : values) s.push_back(static_cast<char>(v & 0xFF));
    return s;
}

std::string dqtParams16(int number, const QuantValues& values) {
    std::string s(1, static_cast<char>(0x10 | (number & 0x0F)));
    for (uint16_t v : values) putWord(s, v);
    return s;
}

// Height goes before width, as the frame header has it. The sampling factors share a byte,
// horizontal in the high half: 2 by 1 gives 0x21. Values are not checked, so a test can write a
// zero height or an odd precision.
std::string sofParams(int width, int height, const std::vector<FrameComponent>& components, int precision) {
    std::string s(1, static_cast<char>(precision));
    putWord(s, static_cast<unsigned>(height));
    putWord(s, static_cast<unsigned>(width));
    s.push_back(static_cast<char>(components.size()));
    for (const auto& c : components) {
        s.push_back(static_cast<char>(c.id));
        s.push_back(static_cast<char>(c.h << 4 | c.v));
        s.push_back(static_cast<char>(c.quantTable));
    }
    return s;
}

std::string sosParams(const std::vector<ScanSelector>& components) {
    std::string s(1, static_cast<char>(components.size()));
    for (const auto& c : components) {
        s.push_back(static_cast<char>(c.id));
        // DC table number in the high half, AC in the low half.
        s.push_back(static_cast<char>(c.dcTable << 4 | c.acTable));
    }
    return s + bytesOf({0, 63, 0});  // spectral selection and approximation of a sequential scan
}

// Bits gather in value until there are eight, then the byte goes out and both counters start
// again. "001010" leaves six bits, 10 in value; shifted by 2 and filled with 11 they become 0x2B.
// Empty input gives no bytes.
std::string entropyFromBits(const std::string& bits) {
    std::string out;
    int value = 0, count = 0;
    // The padded last byte goes through here too, so it also gets its stuffed zero when it comes
    // out as 0xFF.
    auto put = [&](int byte) {
        out.push_back(static_cast<char>(byte));
        if (byte == 0xFF) out.push_back(0);
    };
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        value = value << 1 | (c - '0');
        if (++count == 8) {
            put(value);
            value = count = 0;
        }
    }
    if (count > 0) put((value << (8 - count)) | ((1 << (8 - count)) - 1));
    return out;
}

JpegBuilder& JpegBuilder::bytes(std::initializer_list<int> values) {
    data_ += bytesOf(values);
    return *this;
}

JpegBuilder& JpegBuilder::bytes(const std::string& raw) {
    data_ += raw;
    return *this;
}

JpegBuilder& JpegBuilder::marker(int code) { return bytes({0xFF, code}); }

JpegBuilder& JpegBuilder::segment(int code, const std::string& params) {
    // The length field counts its own two bytes but not the marker, so at most 65533 parameter
    // bytes fit. Without the check the cast below would wrap to a small length.
    if (params.size() + 2 > 0xFFFF) throw std::length_error("segment parameters too long");
    return segmentWithLength(code, static_cast<uint16_t>(params.size() + 2), params);
}

JpegBuilder& JpegBuilder::segmentWithLength(int code, uint16_t lengthField, const std::string& params) {
    marker(code);
    putWord(data_, lengthField);
    data_ += params;
    return *this;
}

JpegBuilder& JpegBuilder::app0Jfif(int major, int minor) {
    // Fourteen parameter bytes: the identifier with its zero, the version, density units 0,
    // densities 1 and 1, and no thumbnail.
    return segment(0xE0, bytesOf({'J', 'F', 'I', 'F', 0, major, minor, 0, 0, 1, 0, 1, 0, 0}));
}

JpegBuilder& JpegBuilder::dri(uint16_t interval) {
    std::string s;
    putWord(s, interval);
    return segment(0xDD, s);
}

JpegBuilder& JpegBuilder::dnl(uint16_t lines) {
    std::string s;
    putWord(s, lines);
    return segment(0xDC, s);
}

JpegBuilder& JpegBuilder::dht(int classAndNumber, const HuffmanDefinition& table) {
    return segment(0xC4, dhtParams(classAndNumber, table));
}

// Writes the 8-bit form. A 16-bit table goes through segment with dqtParams16.
JpegBuilder& JpegBuilder::dqt(int number, const QuantValues& values) {
    return segment(0xDB, dqtParams8(number, values));
}

JpegBuilder& JpegBuilder::standardTables() {
    // Divisors of 1 leave the coefficients as coded, so the entropy bits alone set the picture.
    segment(0xDB, dqtParams8(0, flatQuant(1)) + dqtParams8(1, flatQuant(1)));
    return segment(0xC4, dhtParams(0x00, lumaDc()) + dhtParams(0x10, lumaAc()) + dhtParams(0x01, chromaDc()) +
                             dhtParams(0x11, chromaAc()));
}

JpegBuilder& JpegBuilder::sof(int code, int width, int height,
                              const std::vector<FrameComponent>& components) {
    // Precision stays at its default of 8; another one needs sofParams and segment.
    return segment(code, sofParams(width, height, components));
}

JpegBuilder& JpegBuilder::sos(const std::vector<ScanSelector>& components) {
    return segment(0xDA, sosParams(components));
}

std::string tinyGreyJpeg(const std::string& dcBits) {
    JpegBuilder b;
    // Luma DC difference, then EOB (1010) of the luma AC table.
    b.soi()
        .standardTables()
        .sof(0xC0, 8, 8, {{1, 1, 1, 0}})
        .sos({{1, 0, 0}})
        .entropyBits(dcBits + "1010")
        .eoi();
    return b.data();
}

std::string tinyColourJpeg() {
    // With luma sampled 2 by 2, one MCU covers all 16x16 pixels and holds four luma blocks before
    // one Cb and one Cr. The bits come to 4 * 6 + 2 * 4 = 32, four whole bytes without padding.
    JpegBuilder b;
    // Four luma blocks (DC 00, EOB 1010), then Cb and Cr (chroma DC 00, EOB 00).
    b.soi()
        .standardTables()
        .sof(0xC0, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})
        .sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}})
        .entropyBits("001010 001010 001010 001010 0000 0000")
        .eoi();
    return b.data();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here as well, because writing to a stream that did not open leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sj(const std::string& utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // nextUtf8 moves i on; nothing else in the loop does.
        int32_t cp = cp932::nextUtf8(utf8.data(), utf8.size(), i);
        int32_t v = cp >= 0 && cp < 0x80 ? cp : cp >= 0 ? cp932::encode(static_cast<char32_t>(cp)) : -1;
        if (v < 0) throw std::invalid_argument("not a CP932 text: " + utf8);
        // Two-byte characters go out lead byte first: U+3042 encodes to 0x82A0 and gives 0x82,
        // 0xA0.
        if (v > 0xFF) out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mosaika-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Must be read before the change below, or the destructor would have no directory to return
    // to. The current directory belongs to the whole process, so nested objects have to end in
    // reverse order.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // Leaves the directory before removing it. The error code forms are used because an exception
    // leaving a destructor would end the program.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace jpegtest
