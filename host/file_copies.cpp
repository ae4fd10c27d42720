/*
 * Walks the marker segments of a JPEG to its first frame header, decides from that head whether
 * the file should be replaced by a converted or turned copy, and hooks that decision into the DOS
 * drive. The FileCopies constructor installs a callback that reads the head of each file the drive
 * presents, and loads the whole file only if the head calls for more. copyFor then picks the copy,
 * the note and the refusal, turning first and converting to baseline second. The callback keeps
 * the refusal by DOS name and the latest head and name for later queries, and a null result leaves
 * the file's own bytes in use.
 */
#include "host/file_copies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/explain.h"
#include "machine/dos.h"

namespace host {

namespace {

// A file larger than this is no photograph the viewer could show.
constexpr std::size_t largestCopied = 256u << 20;

unsigned be16(const uint8_t* b) { return static_cast<unsigned>(b[0]) << 8 | b[1]; }

// Orientation (tag 0x0112) in IFD0 of the TIFF structure an Exif APP1 holds.
void readOrientation(const uint8_t* tiff, std::size_t size, std::size_t tiffAt, JpegHead& head) {
    // The TIFF header takes 8 bytes: byte order, the number 42 and the offset of IFD0. This check
    // also keeps the later size - 2 from wrapping round.
    if (size < 8) return;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return;
    auto u16 = [&](std::size_t at) -> unsigned {
        return big ? be16(tiff + at) : static_cast<unsigned>(tiff[at + 1]) << 8 | tiff[at];
    };
    auto u32 = [&](std::size_t at) -> uint32_t {
        return big ? uint32_t(u16(at)) << 16 | u16(at + 2) : uint32_t(u16(at + 2)) << 16 | u16(at);
    };
    if (u16(2) != 42) return;
    const uint32_t ifd = u32(4);
    // The offset comes from the file, so it must leave room for the two-byte entry count read
    // next.
    if (ifd > size - 2) return;
    const unsigned entries = u16(ifd);
    for (unsigned k = 0; k < entries; ++k) {
        // Entries are 12 bytes each and follow the count: with the IFD at 8, entry 0 lies at 10
        // and entry 1 at 22.
        const std::size_t e = ifd + 2 + std::size_t{k} * 12;
        if (e + 12 > size) return;
        // A SHORT, one of them: its value is the first two bytes of the value field.
        if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
            const unsigned value = u16(e + 8);
            if (value >= 1 && value <= 8) {
                head.orientation = static_cast<int>(value);
                // Turns the offset within the TIFF structure into one within the file, so that the
                // value can be overwritten later. With tiffAt 12 and the first entry at 10, the
                // value lies at 12 + 10 + 8 = 30.
                head.orientationAt = tiffAt + e + 8;
                head.orientationBigEndian = big;
            }
            return;
        }
    }
}

// C4, C8 and CC lie within the frame range but are no frame headers: they are the Huffman table,
// reserved and arithmetic conditioning markers.
bool isFrameMarker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// What kind of file needs a baseline copy; nullptr for one the viewer reads as it is.
const char* kindNeedingCopy(int frame) {
    switch (frame) {
        case 0xC2:
            return "progressive JPEG";
        case 0xC9:
            return "arithmetic-coded JPEG";
        case 0xCA:
            return "progressive arithmetic-coded JPEG";
        // Also takes -1, the value when no frame header was found, so such a file asks for no
        // conversion.
        default:
            return nullptr;
    }
}

// What EXIF orientation 2 to 8 asks of a picture to stand upright.
const char* orientationText(int orientation) {
    static const char* const texts[9] = {"",
                                         "",
                                         "mirrored left to right",
                                         "turned 180 degrees",
                                         "mirrored top to bottom",
                                         "mirrored along its main diagonal",
                                         "turned 90 degrees clockwise",
                                         "mirrored along its other diagonal",
                                         "turned 90 degrees anticlockwise"};
    // There is no range check: the index must be 0 to 8, which readOrientation ensures by dropping
    // other values.
    return texts[orientation];
}

std::string plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Moves a finished copy into memory owned by the host. The bytes must be copied before release,
// which hands the buffer back to the copier that made it.
std::shared_ptr<std::vector<uint8_t>> taken(const JpegCopier& copier, MosaikaJpegCopy& copy) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(copy.bytes, copy.bytes + copy.size);
    copier.release(&copy);
    return bytes;
}

}  // namespace

// Stops at the first frame header, or at the first thing it cannot follow, and returns what it has
// gathered by then. A frame of -1 therefore covers both a file that is no JPEG and one cut short.
JpegHead readJpegHead(const ReadAt& read) {
    JpegHead head;
    uint8_t b[10];
    if (read(0, b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8) return head;
    head.startsWithSoi = true;
    std::size_t at = 2;
    // Each segment costs one small read; an Exif segment is read whole.
    for (int segments = 0; segments < 4096; ++segments) {
        if (read(at, b, 2) != 2 || b[0] != 0xFF) return head;
        int marker = b[1];
        ++at;
        // Fill bytes before a marker.
        while (marker == 0xFF) {
            if (read(at + 1, b, 1) != 1) return head;
            marker = b[0];
            ++at;
        }
        // Now at stands on the segment's length field. For a marker at offset 2 with no fill bytes
        // that is 4.
        ++at;
        // These markers stand alone, without a length field, so the next marker follows at once.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        // End of image, start of scan or a stuffed zero: no frame header can be expected beyond
        // this point.
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return head;
        if (read(at, b, 2) != 2) return head;
        const unsigned length = be16(b);
        // The length counts its own two bytes, so a smaller value is malformed, and the
        // subtraction of 2 below would wrap.
        if (length < 2) return head;
        if (marker == 0xDE) head.hierarchical = true;
        if (isFrameMarker(marker)) {
            if (read(at + 2, b, 6) != 6) return head;
            head.frame = marker;
            head.precision = b[0];
            head.height = static_cast<int>(be16(b + 1));
            head.width = static_cast<int>(be16(b + 3));
            uint8_t components[4 * 3];
            // Three bytes for each component, at most four of them, whatever count the file
            // claims. The middle byte holds the horizontal factor in its high half: 0x21 gives 2.
            const std::size_t listed = std::min<std::size_t>(b[5], 4) * 3;
            if (read(at + 8, components, listed) == listed)
                for (std::size_t c = 0; c < listed; c += 3)
                    head.widestSampling = std::max(head.widestSampling, components[c + 1] >> 4);
            return head;
        }
        // 16 is the least that can hold the length (2), the Exif signature (6) and a TIFF header
        // (8). Once an orientation is found, later Exif segments are ignored.
        if (marker == 0xE1 && length >= 16 && head.orientation == 0) {
            std::vector<uint8_t> segment(length - 2);
            if (read(at + 2, segment.data(), segment.size()) == segment.size() &&
                std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
                readOrientation(segment.data() + 6, segment.size() - 6, at + 2 + 6, head);
        }
        at += length;
    }
    return head;
}

JpegHead readJpegHead(std::span<const uint8_t> bytes) {
    return readJpegHead([bytes](std::size_t offset, uint8_t* buffer, std::size_t count) -> std::size_t {
        // Must come before the subtraction below, which would wrap for an offset past the end.
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min(count, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    });
}

// The cheap refusals come before loadCopier, so the library is asked for only when a copy will
// really be tried. An orientation without --upright yields a note but no copy.
FileCopy copyFor(std::span<const uint8_t> file, const JpegHead& head, const CopyChoice& choice,
                 const std::function<const JpegCopier*(std::string&)>& loadCopier) {
    FileCopy result;
    if (choice.asIs || head.frame < 0) return result;
    // A hierarchical file is neither converted nor turned.
    const char* kind = head.hierarchical ? nullptr : kindNeedingCopy(head.frame);
    const bool turn = head.orientation >= 2 && !head.hierarchical;
    if (turn && !choice.upright)
        result.note = std::string("its EXIF orientation ") + std::to_string(head.orientation) +
                      " asks for it to be " + orientationText(head.orientation) +
                      "; --upright shows it upright";
    if (!kind && !(turn && choice.upright)) return result;
    if (kind && head.precision != 8) {
        result.refusal = "no lossless baseline copy can be made of " + std::to_string(head.precision) +
                         "-bit samples (baseline is 8-bit)";
        return result;
    }
    if (file.size() > largestCopied) {
        result.refusal = "the file is too large for a copy in memory";
        return result;
    }
    std::string why;
    const JpegCopier* copier = loadCopier(why);
    if (!copier) {
        result.refusal = why;
        return result;
    }
    MosaikaJpegCopy copy{};
    std::shared_ptr<std::vector<uint8_t>> made;
    std::string turned;
    if (turn && choice.upright) {
        if (copier->upright(file.data(), file.size(), head.orientation, &copy)) {
            made = taken(*copier, copy);
            // The head is read again because the tag may lie at another offset in the copy.
            // Writing 1 gives the bytes 00 01 in big-endian order and 01 00 in little-endian; left
            // alone, the old value would ask for a second turn.
            const JpegHead now = readJpegHead(*made);
            // The tag says upright now, in the copy's own segment.
            if (now.orientation != 0) {
                (*made)[now.orientationAt + (now.orientationBigEndian ? 0 : 1)] = 0;
                (*made)[now.orientationAt + (now.orientationBigEndian ? 1 : 0)] = 1;
            }
            // Orientations 5 to 8 swap the sides. A stored 4000 by 3004 picture with orientation 6
            // should become 3004 wide and 4000 high; if the copy is 2992 wide, the note reports 12
            // columns left out.
            const bool across = head.orientation >= 5;
            const int wide = across ? head.height : head.width, high = across ? head.width : head.height;
            turned = std::string(orientationText(head.orientation)) + " (EXIF orientation " +
                     std::to_string(head.orientation) + ")";
            if (now.width < wide || now.height < high) {
                std::string lost;
                if (now.width < wide) lost = plural(wide - now.width, "column");
                if (now.height < high)
                    lost += (lost.empty() ? "" : " and ") + plural(high - now.height, "row");
                turned += ", " + lost + " of partial blocks at the edge left out";
            }
            result.note.clear();
        } else {
            // A failed turn is a note and not a refusal: made stays null, and the conversion below
            // still runs on the original bytes if the frame kind needs it.
            result.note = std::string("its EXIF orientation asks for it to be ") +
                          orientationText(head.orientation) + ", which libjpeg-turbo cannot do losslessly (" +
                          copy.why + "): shown as it is stored";
        }
    }
    if (kind) {
        // This is a view into made, so made must not be replaced until baseline has returned.
        std::span<const uint8_t> from = made ? std::span<const uint8_t>(*made) : file;
        // The turn's copy is baseline already when the library wrote it so.
        const int frame = made ? readJpegHead(from).frame : head.frame;
        if (kindNeedingCopy(frame)) {
            if (!copier->baseline(from.data(), from.size(), &copy)) {
                // A turned copy made earlier is dropped here too, so the viewer gets the file
                // itself.
                result.refusal = std::string("libjpeg-turbo cannot read the whole file: ") + copy.why;
                result.bytes = nullptr;
                return result;
            }
            made = taken(*copier, copy);
        }
        std::string text = std::string(kind) + ", shown from a lossless baseline copy";
        if (!turned.empty()) text += " " + turned;
        // One line for the file: what the orientation asks comes after.
        result.note = text + " (--as-is gives the viewer the file itself)" +
                      (result.note.empty() ? "" : "; " + result.note);
    } else if (!turned.empty()) {
        result.note = "shown from a lossless copy " + turned + " (--as-is gives the viewer the file itself)";
    }
    result.bytes = std::move(made);
    return result;
}

FileCopies::FileCopies(machine::Dos& dos, const CopyChoice& choice, std::string* notes)
    : dos_(dos), choice_(choice), notes_(notes) {
    // The callback captures this, so the object must stay in place while it is installed; the
    // destructor removes it.
    dos_.setStandIn([this](int fd, std::string_view dosName) -> std::shared_ptr<const std::vector<uint8_t>> {
        if (beforeOpen) beforeOpen();
        const std::string name(dosName);
        // A name opened again starts afresh, so an old refusal cannot outlast a file that has
        // since changed.
        refusals_.erase(name);
        auto readFrom = [fd](std::size_t offset, uint8_t* buffer, std::size_t count) -> std::size_t {
            std::size_t total = 0;
            while (total < count) {
                // pread leaves the descriptor's own position alone, so looking at the head does
                // not shift where other reads of it begin. Errors other than an interruption end
                // in a short count, just like the end of the file.
                const ssize_t got =
                    ::pread(fd, buffer + total, count - total, static_cast<off_t>(offset + total));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                total += static_cast<std::size_t>(got);
            }
            return total;
        };
        // The headers of most files lie in their first kilobytes: one read serves them all.
        std::array<uint8_t, 4096> first;
        const std::size_t firstSize = readFrom(0, first.data(), first.size());
        auto readAt = [&](std::size_t offset, uint8_t* buffer, std::size_t count) -> std::size_t {
            std::size_t served = 0;
            if (offset < firstSize) {
                served = std::min(count, firstSize - offset);
                std::memcpy(buffer, first.data() + offset, served);
            }
            // A first read that came up short already holds the whole file, so there is nothing
            // more to fetch.
            if (served == count || firstSize < first.size()) return served;
            return served + readFrom(offset + served, buffer + served, count - served);
        };
        const JpegHead head = readJpegHead(readAt);
        // Recorded before the early return, so that lastHead and lastName also describe files that
        // need no copy.
        lastHead_ = head;
        lastName_ = name;
        const bool mayNeed = !choice_.asIs && (kindNeedingCopy(head.frame) || head.orientation >= 2);
        if (!mayNeed) return nullptr;
        std::vector<uint8_t> file;
        struct stat st;
        std::string refusal;
        FileCopy copy;
        // The size is checked before the buffer is allocated.
        if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= largestCopied) {
            file.resize(static_cast<std::size_t>(st.st_size));
            // Shrinks the buffer to what was really read, in case the file gave fewer bytes than
            // its stated size.
            file.resize(readAt(0, file.data(), file.size()));
            copy = copyFor(file, head, choice_, jpegCopier);
        } else {
            copy.refusal = "the file is too large for a copy in memory";
        }
        if (!copy.refusal.empty()) refusals_[name] = copy.refusal;
        // What the viewer sees is the copy: a turned picture has other sides.
        if (copy.bytes) lastHead_ = readJpegHead(*copy.bytes);
        if (notes_ && !copy.note.empty())
            *notes_ += "mosaika: " + shownFileName(name) + ": note: " + copy.note + "\n";
        return copy.bytes;
    });
}

// Without this the drive would keep a callback into a destroyed object.
FileCopies::~FileCopies() { dos_.setStandIn(nullptr); }

// An empty string means that no refusal is recorded for the name, including one never opened.
std::string FileCopies::refusal(const std::string& dosName) const {
    auto found = refusals_.find(dosName);
    return found == refusals_.end() ? std::string() : found->second;
}

}  // namespace host
