// Files the viewer cannot decode as they are, given to it as lossless copies
// it can: a progressive or arithmetic-coded JPEG as a baseline one, and (when
// asked) a photo turned upright as its EXIF orientation says. The DOS drive
// serves the copy under the file's own name; libjpeg-turbo makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/jpeg/jpeg_copies.h"

namespace machine {
class Dos;
}

namespace host {

// libjpeg-turbo's copies as this host reaches them (the native host loads its
// module at the first file that needs it): nullptr with the reason when it cannot.
struct JpegCopier {
    int (*baseline)(const unsigned char* data, std::size_t size, MosaikaJpegCopy* copy);
    int (*upright)(const unsigned char* data, std::size_t size, int orientation, MosaikaJpegCopy* copy);
    void (*release)(MosaikaJpegCopy* copy);
};
const JpegCopier* jpegCopier(std::string& error);

// What the start of a file says, read without decoding it.
struct JpegHead {
    bool startsWithSoi = false;
    int frame = -1;  // the first frame header's marker code (0xC0...), -1 when none comes
    int precision = 0;
    int width = 0, height = 0;
    int widestSampling = 0;         // the largest horizontal sampling factor
    bool hierarchical = false;      // a DHP segment came first
    int orientation = 0;            // EXIF orientation 1 to 8; 0 when the file gives none
    std::size_t orientationAt = 0;  // where its 16-bit value lies in the file
    bool orientationBigEndian = false;
};
// read(offset, buffer, count) gives the bytes there (fewer at the end).
using ReadAt = std::function<std::size_t(std::size_t offset, uint8_t* buffer, std::size_t count)>;
JpegHead readJpegHead(const ReadAt& read);
JpegHead readJpegHead(std::span<const uint8_t> bytes);

struct CopyChoice {
    bool asIs = false;     // every file's own bytes
    bool upright = false;  // turn photos upright as EXIF says
};

// What became of one file.
struct FileCopy {
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // nullptr: the file itself
    std::string note;                                   // the note's text, empty for none
    std::string refusal;                                // why a progressive or arithmetic file went as it is
};
// The decision for one file from its bytes (all of them; the head was read from them).
FileCopy copyFor(std::span<const uint8_t> file, const JpegHead& head, const CopyChoice& choice,
                 const std::function<const JpegCopier*(std::string&)>& copier);

// While one lives, the machine's DOS drive gives the viewer the copies: one
// note line for each file so given is added to notes ("mosaika: NAME: note: ...").
class FileCopies {
   public:
    FileCopies(machine::Dos& dos, const CopyChoice& choice, std::string* notes);
    ~FileCopies();
    FileCopies(const FileCopies&) = delete;
    FileCopies& operator=(const FileCopies&) = delete;
    // Why the file of this DOS name went to the viewer as it is, though it needed a copy.
    std::string refusal(const std::string& dosName) const;
    // Called as each file opens, before it is looked at: the file opened before is done with.
    std::function<void()> beforeOpen;
    // The head of the file opened last (as the viewer sees it), and its DOS name.
    const JpegHead& lastHead() const { return lastHead_; }
    const std::string& lastName() const { return lastName_; }

   private:
    machine::Dos& dos_;
    CopyChoice choice_;
    std::string* notes_;
    std::map<std::string, std::string> refusals_;
    JpegHead lastHead_;
    std::string lastName_;
};

}  // namespace host
