// Makes the files the repository keeps instead of hand-edited binaries:
//   make_fixtures corpus DIR   the malformed, truncated and unsupported files of
//                              tests/corpus with their manifest (cases.tsv)
//   make_fixtures sample FILE  the sample picture of the README
// Each corpus file starts from a small picture encoded by libjpeg-turbo and is
// damaged in one way through the segment tools; the manifest gives the exit code
// and the message the viewer ends with.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/jpeg_fixtures.h"
#include "tests/support/segment_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using segments::Segment;
namespace mk = segments::marker;

// The name is both the file's stem and its key in the manifest, so it must be unique: a second
// case of the same name would write to the same file. A tab or line break in the message would
// split its manifest row.
struct CorpusCase {
    std::string name;
    int exitCode;
    std::string message;  // UTF-8, without the line break
    Bytes bytes;
};

// Quality is set after the copy, so a caller's own quality is overridden. For CMYK the picture is
// still made with 3 components, and the four-component file comes from the encoder option.
Bytes colourBase(const fixtures::EncodeOptions& extra = {}) {
    fixtures::EncodeOptions o = extra;
    o.quality = 75;
    return fixtures::encodeJpeg(fixtures::makePicture(48, 32, o.cmyk ? 3 : o.sampling.components, 3), o);
}

Bytes greyBase(int width = 32, int height = 16) {
    fixtures::EncodeOptions o;
    o.sampling = fixtures::sampling::grey;
    o.quality = 75;
    return fixtures::encodeJpeg(fixtures::makePicture(width, height, 1, 4), o);
}

// The file with the n-th segment of the marker changed by `edit`.
Bytes edited(const Bytes& jpeg, uint8_t marker, const std::function<void(Segment&)>& edit, int n = 0) {
    // The marker's occurrences count from 0, so n = 1 means the second one. The edit works on the
    // parsed segment in place, and the input file is left as it was, so many cases can share one
    // base. A missing segment throws, which ends the tool with exit code 1 instead of writing an
    // undamaged file.
    auto list = segments::parse(jpeg);
    int at = segments::find(list, marker, n);
    if (at < 0) throw std::runtime_error("fixture has no such segment");
    edit(list[static_cast<std::size_t>(at)]);
    return segments::serialise(list);
}

// Hands the edit the whole segment list, for cases that insert, copy or drop segments or must
// change two of them together.
Bytes editedList(const Bytes& jpeg, const std::function<void(std::vector<Segment>&)>& edit) {
    auto list = segments::parse(jpeg);
    edit(list);
    return segments::serialise(list);
}

// The bytes of the file up to and including the SOS header, and the coded data.
std::size_t scanDataStart(const Bytes& jpeg) {
    auto list = segments::parse(jpeg);
    int sos = segments::find(list, mk::SOS);
    std::vector<Segment> head(list.begin(), list.begin() + sos + 1);
    // The coded data hangs on the SOS segment itself. With it cleared, the serialised size of the
    // list up to SOS is the offset of the first coded byte.
    head.back().entropyData.clear();
    return segments::serialise(head).size();
}

// size may be at most jpeg.size(), since the end iterator is computed without a check.
Bytes truncated(const Bytes& jpeg, std::size_t size) {
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(size));
}

// Position of the first byte of the first segment with the marker.
std::size_t segmentOffset(const Bytes& jpeg, uint8_t marker) {
    // This compares raw byte pairs and does not step over segments, so it suits markers that come
    // before any payload holding the same two bytes. Writing the bound as i + 1 < size also keeps
    // an empty file from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    throw std::runtime_error("marker not found");
}

// The order here is the order of the manifest rows. Cases with exit code 3 fail while the file is
// read or decoded; those with 4 are readable but cannot be shown.
std::vector<CorpusCase> corpusCases() {
    std::vector<CorpusCase> cases;
    const std::string eof = "ＪＰＥＧファイルが途中で終りました。";
    const Bytes base = colourBase();
    const Bytes grey = greyBase();
    fixtures::EncodeOptions restarts;
    restarts.restartInterval = 1;
    const Bytes restartBase = colourBase(restarts);
    const std::size_t dataStart = scanDataStart(base);
    const std::size_t dataEnd = base.size() - 2;  // before EOI

    // The end of the file wherever bytes are still needed.
    cases.push_back({"empty", 3, eof, {}});
    {
        std::string text = "This is plain text, with no start-of-image marker anywhere in it.\n";
        cases.push_back({"no-soi", 3, eof, Bytes(text.begin(), text.end())});
    }
    cases.push_back({"soi-only", 3, eof, {0xFF, 0xD8}});
    // A DQT segment with one 8-bit table is 69 bytes long: marker 2, length 2, selector 1, values
    // 64. Keeping 30 of them ends the file inside the values.
    cases.push_back({"cut-in-dqt", 3, eof, truncated(base, segmentOffset(base, mk::DQT) + 30)});
    // With three components SOF0 takes 2 + 8 + 3 * 3 = 19 bytes, so the file ends exactly behind a
    // complete frame header.
    cases.push_back({"cut-after-frame", 3, eof, truncated(base, segmentOffset(base, mk::SOF0) + 19)});
    cases.push_back({"cut-in-scan", 3, eof, truncated(base, (dataStart + dataEnd) / 2)});
    {
        // An APP1 whose length field is 1 claims 65533 bytes that the file does not have.
        cases.push_back({"app1-length-1", 3, eof, edited(base, mk::APP0, [](Segment& s) {
                             s.marker = mk::APP1;
                             s.lengthField = 1;
                         })});
    }
    {
        // The cut is moved on until the last byte kept is not FF. Otherwise a stuffed FF 00 pair
        // would be split, and the FF left over would stand directly before the appended FF D9.
        std::size_t cut = (dataStart + dataEnd) / 2;
        while (base[cut - 1] == 0xFF) ++cut;
        Bytes b = truncated(base, cut);
        b.push_back(0xFF);
        b.push_back(0xD9);
        cases.push_back({"eoi-in-scan", 3, "データ中にマーカー(D9)が現れました。", b});
    }

    // Markers and frames the viewer does not take.
    {
        fixtures::EncodeOptions o;
        o.progressive = true;
        // The message gives the marker byte in decimal: 194 is C2, the progressive frame header.
        cases.push_back({"progressive", 3, "未サポートのＪＰＥＧフォーマット(194)です。", colourBase(o)});
    }
    cases.push_back({"sof3", 3, "未サポートのＪＰＥＧフォーマット(195)です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.marker = 0xC3; })});
    // C9 is expected to be reported as a missing frame, not as an unsupported format like C2 and
    // C3.
    cases.push_back({"sof9-arithmetic", 3, "フレームが見つかりません(201)。",
                     edited(base, mk::SOF0, [](Segment& s) { s.marker = 0xC9; })});
    cases.push_back(
        {"rst-before-frame", 3, "フレームが見つかりません(208)。", editedList(base, [](auto& list) {
             // A restart marker has no length field, hence standalone instead of make. It goes in
             // before DQT, so no frame header has been read when it turns up.
             segments::insertBefore(list, mk::DQT, segments::standalone(0xD0));
         })});
    cases.push_back(
        {"undefined-marker-c8", 3, "解釈できないマーカー(C8)が現れました。", editedList(base, [](auto& list) {
             segments::insertBefore(list, mk::DQT, segments::make(0xC8, {1, 2, 3, 4}));
         })});
    // The message prints the marker in hexadecimal without a leading zero, so 02 appears as 2.
    cases.push_back(
        {"reserved-marker-02", 3, "解釈できないマーカー(2)が現れました。", editedList(base, [](auto& list) {
             segments::insertBefore(list, mk::SOS, segments::make(0x02, {0, 0}));
         })});
    cases.push_back(
        {"second-frame-header", 3, "予期しないマーカー(192)が現れました。", editedList(base, [](auto& list) {
             // A copy, not a reference: inserting into the vector may move its elements.
             Segment sof = list[static_cast<std::size_t>(segments::find(list, mk::SOF0))];
             segments::insertBefore(list, mk::SOS, sof);
         })});

    // Frame header fields.
    cases.push_back({"sof0-precision-12", 3, "データ精度の値(12)が異常です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[0] = 12; })});
    // Twelve bits are legal in an SOF1 frame but not in a baseline SOF0 one, so the same value has
    // to give a different message here.
    cases.push_back(
        {"sof1-precision-12", 3, "１２ビット精度は未サポートです。", edited(base, mk::SOF0, [](Segment& s) {
             s.marker = mk::SOF1;
             s.payload[0] = 12;
         })});
    cases.push_back(
        {"width-zero", 3, "画像サイズ(0 X 32)が異常です。", edited(base, mk::SOF0, [](Segment& s) {
             s.payload[3] = 0;
             s.payload[4] = 0;
         })});
    cases.push_back(
        {"height-negative", 3, "画像サイズ(48 X -25536)が異常です。", edited(base, mk::SOF0, [](Segment& s) {
             // Bytes 1 and 2 are the height, high byte first. 9C40 is 40000, which reads as 40000
             // - 65536 = -25536 in a signed 16-bit field.
             s.payload[1] = 0x9C;
             s.payload[2] = 0x40;
         })});
    cases.push_back({"five-components", 3, "コンポーネントの数(5)が多すぎます。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[5] = 5; })});
    // From payload byte 6 on, each component has three bytes: id, sampling factors, quantization
    // table. Byte 7 is therefore the first component's sampling, horizontal in the high four bits
    // and vertical in the low four, and 0x02 zeroes the horizontal one.
    cases.push_back({"hsampling-zero", 3, "水平方向のサンプリング比の値(0)が異常です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[7] = 0x02; })});
    // Byte 10 is the second component's sampling, so the first component must pass before the 5 is
    // met.
    cases.push_back({"hsampling-five", 3, "水平方向のサンプリング比の値(5)が異常です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[10] = 0x51; })});
    cases.push_back({"vsampling-zero", 3, "垂直方向のサンプリング比の値(0)が異常です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[7] = 0x20; })});
    cases.push_back({"quant-selector-4", 3, "量子化テーブルＩＤの値(4)が異常です。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[8] = 4; })});
    // The length field counts its own two bytes, so 4099 announces 4097 bytes of parameters, the
    // number in the message. The other too-long cases work the same way.
    cases.push_back({"sof-too-long", 3, "SOFのパラメタ域が長すぎます(4097)。",
                     edited(base, mk::SOF0, [](Segment& s) { s.lengthField = 4099; })});

    // Tables.
    cases.push_back({"dht-class-2", 3, "ＡＣハフマンテーブルの番号(32)が異常です。",
                     edited(base, mk::DHT, [](Segment& s) { s.payload[0] = 0x20; })});
    cases.push_back({"dht-dc-number-2", 3, "ＤＣハフマンテーブルの番号(2)が異常です。",
                     edited(base, mk::DHT, [](Segment& s) { s.payload[0] = 0x02; })});
    // The number in the message is the whole selector byte: 0x12 is class 1, table 2, and prints
    // as 18.
    cases.push_back({"dht-ac-number-2", 3, "ＡＣハフマンテーブルの番号(18)が異常です。",
                     edited(
                         base, mk::DHT, [](Segment& s) { s.payload[0] = 0x12; }, 1)});
    cases.push_back({"dht-too-long", 3, "ＤＨＴのパラメタ域が長すぎます(4097)。",
                     edited(base, mk::DHT, [](Segment& s) { s.lengthField = 4099; })});
    {
        // A DC table of 17 codes: more symbols than the table holds.
        Bytes table = {0x00, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The symbols stay within 0 to 11, the size categories of 8-bit data, which leaves the
        // count of 17 as the thing to report.
        for (int k = 0; k < 17; ++k) table.push_back(static_cast<uint8_t>(k % 12));
        cases.push_back({"dht-dc-17-codes", 3, "ハフマンテーブルの符号数(17)が異常です。",
                         edited(base, mk::DHT, [&](Segment& s) { s.payload = table; })});
        // An AC table whose counts promise 200 symbols the segment does not hold.
        Bytes shortTable = {0x10, 0, 2, 100, 98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
        // The counts for code lengths 2, 3 and 4 add up to 2 + 100 + 98 = 200, while five symbol
        // bytes follow them.
        cases.push_back({"dht-counts-past-segment", 3,
                         "ハフマンテーブルの符号数(200)がパラメタ域を越えています。",
                         edited(
                             base, mk::DHT, [&](Segment& s) { s.payload = shortTable; }, 1)});
    }
    // The low four bits of the selector are the table number and the high four the precision, so
    // 0x04 is an 8-bit table number 4 and the 0x20 of the next case is precision 2 for table 0.
    cases.push_back({"dqt-number-4", 3, "量子化テーブルの番号(4)が異常です。",
                     edited(base, mk::DQT, [](Segment& s) { s.payload[0] = 0x04; })});
    cases.push_back({"dqt-precision-2", 3, "量子化テーブルの精度(2)が異常です。",
                     edited(base, mk::DQT, [](Segment& s) { s.payload[0] = 0x20; })});
    cases.push_back({"dqt-too-long", 3, "ＤＱＴのパラメタ域が長すぎます(4097)。",
                     edited(base, mk::DQT, [](Segment& s) { s.lengthField = 4099; })});

    // Scan header.
    cases.push_back({"sos-too-long", 3, "SOSのパラメタ域が長すぎます(4097)。",
                     edited(base, mk::SOS, [](Segment& s) { s.lengthField = 4099; })});
    cases.push_back({"sos-five-components", 3, "スキャンの数(5)が多すぎます。",
                     edited(base, mk::SOS, [](Segment& s) { s.payload[0] = 5; })});
    cases.push_back({"sos-no-huffman-tables", 3, "未定義のＤＣハフマンテーブル(0)を使用しています。",
                     editedList(base, [](auto& list) { segments::removeAll(list, mk::DHT); })});
    // After the component count, SOS holds an id and a table byte per component. Byte 2 is the
    // first component's table byte, with the DC table in the high four bits and the AC table in
    // the low four.
    cases.push_back({"sos-dc-table-2", 3, "未定義のＤＣハフマンテーブル(2)を使用しています。",
                     edited(base, mk::SOS, [](Segment& s) { s.payload[2] = 0x20; })});
    cases.push_back({"sos-ac-table-2", 3, "未定義のＡＣハフマンテーブル(2)を使用しています。",
                     edited(base, mk::SOS, [](Segment& s) { s.payload[2] = 0x02; })});
    cases.push_back({"sos-unknown-component", 3, "未定義の成分(9)がスキャンに現れました。",
                     edited(base, mk::SOS, [](Segment& s) { s.payload[3] = 9; })});
    // Selector 3 is in range, so the frame header passes, unlike quant-selector-4; the error comes
    // from no DQT having filled table 3.
    cases.push_back({"sos-quant-table-not-loaded", 3, "未定義の量子化テーブル(3)を使用しています。",
                     edited(base, mk::SOF0, [](Segment& s) { s.payload[8] = 3; })});

    // Auxiliary segments.
    cases.push_back({"dri-too-long", 3, "ＤＲＩのパラメタ域が長すぎます(4097)。",
                     edited(restartBase, mk::DRI, [](Segment& s) { s.lengthField = 4099; })});
    cases.push_back(
        {"dnl-too-long", 3, "ＤＮＬのパラメタ域が長すぎます(4097)。", editedList(base, [](auto& list) {
             // The payload repeats the picture's real height of 32 lines, which leaves the length
             // field as the one thing wrong.
             Segment dnl = segments::make(mk::DNL, {0, 32});
             dnl.lengthField = 4099;
             segments::insertBefore(list, mk::SOS, dnl);
         })});

    // Entropy-coded data.
    cases.push_back({"rst-without-dri", 3, "データ中にマーカー(D0)が現れました。",
                     editedList(restartBase, [](auto& list) { segments::removeAll(list, mk::DRI); })});
    // A restart interval of 1 puts a marker after every MCU. The first of them, RST0, becomes D9
    // at a place where a restart marker is due, so the message differs from that of eoi-in-scan.
    cases.push_back({"wrong-marker-at-restart", 3, "データ中に予期しないマーカー(D9)が現れました。",
                     edited(restartBase, mk::SOS, [](Segment& s) {
                         auto& d = s.entropyData;
                         for (std::size_t i = 0; i + 1 < d.size(); ++i)
                             if (d[i] == 0xFF && d[i + 1] == 0xD0) {
                                 d[i + 1] = 0xD9;
                                 break;
                             }
                     })});
    cases.push_back({"no-code-matches", 3, "ハフマン符号が異常です。", edited(base, mk::SOS, [](Segment& s) {
                         s.entropyData.clear();
                         // FF 00 is the stuffed form of the data byte FF, so the decoder gets 512
                         // one bits. JPEG Huffman tables leave the all-ones code unassigned, so no
                         // code can match.
                         for (int i = 0; i < 64; ++i) s.entropyData.insert(s.entropyData.end(), {0xFF, 0x00});
                     })});
    cases.push_back(
        {"dc-size-17", 3, "ＤＣ差分の大きさ(17)が異常です。", edited(base, mk::DHT, [](Segment& s) {
             // Every symbol of the luminance DC table becomes size category 17.
             int total = 0;
             // Bytes 1 to 16 count the codes of each length and the symbols start at byte 17.
             // Changing the symbols alone keeps the codes decodable, so the failure comes from the
             // decoded size.
             for (int k = 1; k <= 16; ++k) total += s.payload[static_cast<std::size_t>(k)];
             for (int k = 0; k < total; ++k) s.payload[static_cast<std::size_t>(17 + k)] = 17;
         })});

    // Pictures the scan drivers cannot show (exit code 4).
    cases.push_back(
        {"two-components", 4, "色空間が未知なので表示できません。", editedList(base, [](auto& list) {
             auto& sof = list[static_cast<std::size_t>(segments::find(list, mk::SOF0))];
             sof.payload[5] = 2;
             // The frame keeps its 6 fixed bytes and two component entries of 3 bytes, 12 in all;
             // its count and the one in SOS have to agree for the file to get as far as the colour
             // space.
             sof.payload.resize(6 + 2 * 3);
             auto& sos = list[static_cast<std::size_t>(segments::find(list, mk::SOS))];
             // The braces are evaluated before the assignment, so the old payload can be read
             // while it is being replaced. The final 0, 63, 0 is the full spectral range of a
             // sequential scan.
             sos.payload = {2, sos.payload[1], sos.payload[2], sos.payload[3], sos.payload[4], 0, 63, 0};
         })});
    {
        fixtures::EncodeOptions o;
        o.cmyk = true;
        o.writeJfif = false;
        cases.push_back({"four-components", 4, "色空間が未知なので表示できません。", colourBase(o)});
    }
    {
        fixtures::EncodeOptions o;
        o.separateScans = true;
        cases.push_back({"separate-scans", 4, "Non-interleave はサポートしていません。", colourBase(o)});
    }
    cases.push_back({"sos-no-components", 4, "Non-interleave はサポートしていません。",
                     edited(base, mk::SOS, [](Segment& s) {
                         // No component entries at all, just the count 0 and the three closing
                         // bytes; the expected message is the one for separate scans.
                         s.payload = {0, 0, 63, 0};
                     })});
    // The file itself is sound; its width of 11000 pixels is what makes the viewer run out of
    // memory.
    cases.push_back({"too-wide-for-the-band", 4, "メモリーが足りません。", greyBase(11000, 8)});
    (void)grey;
    return cases;
}

// Old .jpg files are removed first, so a case that was renamed or dropped leaves no picture behind
// without a manifest row. Files with other extensions stay, and cases.tsv is truncated and written
// anew.
int makeCorpus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".jpg") std::filesystem::remove(entry.path());
    std::ofstream manifest(dir / "cases.tsv", std::ios::trunc);
    manifest << "# file\texit code\tmessage (UTF-8). Made by make_fixtures corpus.\n";
    for (const CorpusCase& c : corpusCases()) {
        fixtures::writeFile((dir / (c.name + ".jpg")).string(), c.bytes);
        manifest << c.name << ".jpg\t" << c.exitCode << "\t" << c.message << "\n";
    }
    return 0;
}

int makeSample(const std::string& path) {
    fixtures::EncodeOptions o;
    o.sampling = fixtures::sampling::s420;
    o.quality = 85;
    // Makes the encoder build Huffman tables for this picture instead of using the standard ones,
    // which gives a smaller file.
    o.optimizeCoding = true;
    auto bytes = fixtures::encodeJpeg(fixtures::makePicture(640, 400, 3, 1, false), o);
    fixtures::writeFile(path, bytes);
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return 0;
}

}  // namespace

// Returns 0 when the files were made, 1 when an exception stopped the work and 2 for a wrong
// command line. Both modes need exactly one argument after the mode word.
int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "corpus") == 0) return makeCorpus(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "sample") == 0) return makeSample(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fixtures: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: make_fixtures corpus DIR | make_fixtures sample FILE\n");
    return 2;
}
