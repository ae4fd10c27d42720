// MS-DOS file services over host directories. Names on the DOS side are CP932;
// host names are UTF-8 and are served as they are (long, any case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Strict conversions between the DOS side's CP932 and the host's UTF-8. False
// when a character has no counterpart (or the input is malformed); badAt then
// holds the byte offset of the first such character.
bool cp932ToUtf8(std::string_view cp932, std::string& utf8, std::size_t* badAt = nullptr);
bool utf8ToCp932(std::string_view utf8, std::string& cp932, std::size_t* badAt = nullptr);

// Long-name wildcard match over CP932 names: '*' any run of characters, '?'
// exactly one character (a double-byte character is one), ASCII letters match
// either case; a trailing ".*" also matches a name without that dot, so "*.*"
// matches every name.
bool matchesLongName(std::string_view pattern, std::string_view name);

class Dos {
   public:
    static constexpr int firstHandle = 5;   // 0..4 are the standard devices
    static constexpr int handleLimit = 20;  // the handle table DOS gives a process by default

    Dos();
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // The host directory that relative DOS names start from; empty means the
    // process's own current directory.
    void setCurrentDirectory(std::string hostDirectory) { currentDirectory_ = std::move(hostDirectory); }
    const std::string& currentDirectory() const { return currentDirectory_; }

    // The host path (UTF-8) a DOS name maps onto. "\" and "/" separate
    // directories; "x:" followed by a separator starts at the host's root, "x:"
    // alone and a name without a drive start at the current directory. Each
    // component that does not exist as spelt is replaced by an entry differing
    // only in ASCII case, when there is one. nullopt when the name is empty or
    // is not valid CP932.
    std::optional<std::string> hostPath(std::string_view dosName) const;

    // A file held in memory (a fuzzer's input): opening exactly this DOS name
    // reads these bytes, which must outlive the opens; the host is not asked.
    // An empty name forgets it.
    void setMemoryFile(std::string dosName, std::span<const uint8_t> bytes) {
        memoryName_ = std::move(dosName);
        memoryBytes_ = bytes;
    }

    // What the host gives the program in place of a host file it opens (a
    // copy made from it), or nullptr for the file's own bytes. fd is the file,
    // open at its start; a stand-in is read, and freed at the close, as the file would be.
    using StandIn =
        std::function<std::shared_ptr<const std::vector<uint8_t>>(int fd, std::string_view dosName)>;
    void setStandIn(StandIn standIn) { standIn_ = std::move(standIn); }

    // INT 21h 3Dh, read-only: the lowest free handle (5 and up), or -1. Only
    // regular files open.
    int open(std::string_view dosName);
    // INT 21h 3Fh: every byte asked for until the end of the file, 0 at the end, -1 on error.
    int read(int handle, uint8_t* buffer, int count);
    // INT 21h 3Eh; an unknown handle is ignored.
    void close(int handle);
    void closeAll();
    int openFiles() const;
    // The DOS name of the last file that open() opened (for the host's window title).
    const std::string& lastOpened() const { return lastOpened_; }

    // INT 21h 4Eh / 4Fh over ordinary files this process can read (links to
    // them included): the entry's name without its directory, in byte-wise
    // order of the CP932 names; false when nothing (more) matches.
    bool findFirst(std::string_view dosPattern, std::string& name);
    bool findNext(std::string& name);
    // Forgets the search (the end of the process).
    void endSearch();

    // INT 21h 35h / 25h: the segment of an interrupt's handler. Until something
    // installs itself, every vector points at the BIOS ROM's IRET.
    static constexpr uint16_t biosRomSegment = 0xFD80;
    uint16_t interruptVectorSegment(uint8_t number) const { return vectorSegments_[number]; }
    void setInterruptVector(uint8_t number, uint16_t segment) { vectorSegments_[number] = segment; }

   private:
    static constexpr int memoryFile = -2;  // in fds_: the handle reads bytes held in memory
    static constexpr int handles = handleLimit - firstHandle;
    int fds_[handles];  // host descriptors, -1 where free
    // What a memory handle reads, how far it has read, and the stand-in it keeps alive.
    std::span<const uint8_t> memory_[handles];
    std::size_t memoryAt_[handles] = {};
    std::shared_ptr<const std::vector<uint8_t>> standIns_[handles];
    std::string memoryName_;
    std::span<const uint8_t> memoryBytes_;
    StandIn standIn_;
    std::vector<std::string> found_;
    std::size_t foundNext_ = 0;
    std::string currentDirectory_;
    std::string lastOpened_;
    uint16_t vectorSegments_[256];
};

}  // namespace machine
