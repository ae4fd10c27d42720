#include "machine/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cp932/cp932.h"

namespace machine {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes of the CP932 character at s[i]: a lead byte takes the byte after it.
std::size_t charLength(std::string_view s, std::size_t i) {
    return cp932::isLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

bool hasDriveLetter(std::string_view dosName) {
    return dosName.size() >= 2 && isAsciiLetter(dosName[0]) && dosName[1] == ':';
}

std::size_t utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Host names compare with ASCII letters folded; bytes of multi-byte UTF-8
// sequences are all above 0x7F, so they are never folded.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// The entry of directory that names component: as spelt when it exists
// (a dangling link included), else the byte-wise first entry that differs
// only in ASCII case, else as spelt (and the open will fail).
std::string resolveComponent(const std::string& directory, const std::string& component) {
    std::string spelt = join(directory, component);
    struct stat st;
    if (component == "." || component == ".." || ::lstat(spelt.c_str(), &st) == 0) return spelt;
    if (errno != ENOENT) return spelt;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return spelt;
    std::string best;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (equalIgnoringAsciiCase(name, component) && (!found || name < best)) {
            best = name;
            found = true;
        }
    }
    ::closedir(dir);
    return found ? join(directory, best) : spelt;
}

// A pattern or name as CP932 characters, single-byte letters upper-cased
// (never the second byte of a double-byte character).
std::vector<uint16_t> foldedChars(std::string_view s) {
    std::vector<uint16_t> chars;
    chars.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = charLength(s, i);
        if (n == 2)
            chars.push_back(
                static_cast<uint16_t>(static_cast<uint8_t>(s[i]) << 8 | static_cast<uint8_t>(s[i + 1])));
        else
            chars.push_back(static_cast<uint8_t>(upper(s[i])));
        i += n;
    }
    return chars;
}

// '*' and '?' are single bytes and never the second byte of a pair (those start at 0x40).
bool wildcardMatch(const std::vector<uint16_t>& pattern, std::size_t patternEnd,
                   const std::vector<uint16_t>& name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < patternEnd && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < patternEnd && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < patternEnd && pattern[p] == '*') ++p;
    return p == patternEnd;
}

// Whether the search lists a directory entry: only what a DOS program could
// open, an ordinary file (or a link to one) that this process may read. A
// dangling link, a link loop, a socket, a device or a FIFO is no DOS file.
bool listedAsFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

bool cp932ToUtf8(std::string_view in, std::string& out, std::size_t* badAt) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        std::size_t n = charLength(in, i);
        auto b0 = static_cast<uint8_t>(in[i]);
        uint32_t value = n == 2 ? (static_cast<uint32_t>(b0) << 8 | static_cast<uint8_t>(in[i + 1])) : b0;
        int32_t cp = b0 < 0x80 ? b0 : cp932::decode(value);
        if (cp < 0) {
            if (badAt) *badAt = i;
            return false;
        }
        cp932::appendUtf8(out, static_cast<uint32_t>(cp));
        i += n;
    }
    return true;
}

bool utf8ToCp932(std::string_view in, std::string& out, std::size_t* badAt) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        std::size_t start = i;
        int32_t cp = cp932::nextUtf8(in.data(), in.size(), i);
        // Overlong forms and surrogates are malformed: an overlong "\" must not become a separator.
        bool wellFormed = cp >= 0 && utf8Length(static_cast<uint32_t>(cp)) == i - start &&
                          !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        int32_t value = !wellFormed ? -1 : cp < 0x80 ? cp : cp932::encode(static_cast<char32_t>(cp));
        if (value < 0) {
            if (badAt) *badAt = start;
            return false;
        }
        if (value > 0xFF) out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xFF);
    }
    return true;
}

bool matchesLongName(std::string_view pattern, std::string_view name) {
    std::vector<uint16_t> p = foldedChars(pattern);
    std::vector<uint16_t> n = foldedChars(name);
    if (wildcardMatch(p, p.size(), n)) return true;
    // "photo.*" also finds "photo", and "*.*" every name.
    std::size_t k = p.size();
    return k >= 2 && p[k - 2] == '.' && p[k - 1] == '*' && wildcardMatch(p, k - 2, n);
}

Dos::Dos() {
    std::fill(std::begin(fds_), std::end(fds_), -1);
    std::fill(std::begin(vectorSegments_), std::end(vectorSegments_), biosRomSegment);
}

Dos::~Dos() { closeAll(); }

std::optional<std::string> Dos::hostPath(std::string_view dosName) const {
    if (dosName.empty()) return std::nullopt;
    std::size_t i = 0;
    bool fromRoot;
    if (hasDriveLetter(dosName)) {
        i = 2;
        fromRoot = i < dosName.size() && isSeparator(dosName[i]);
    } else {
        fromRoot = isSeparator(dosName[0]);
    }
    std::string path = fromRoot ? "/" : currentDirectory_;
    std::string component;
    bool endsWithSeparator = false;
    while (i < dosName.size()) {
        endsWithSeparator = isSeparator(dosName[i]);
        if (endsWithSeparator) {
            ++i;
            continue;
        }
        // Separators are found byte by byte, stepping over double-byte characters
        // whose second byte is 0x5C.
        std::size_t start = i;
        while (i < dosName.size() && !isSeparator(dosName[i])) i += charLength(dosName, i);
        if (!cp932ToUtf8(dosName.substr(start, i - start), component)) return std::nullopt;
        path = resolveComponent(path, component);
    }
    if (path.empty()) path = ".";
    // "x.jpg\" names a directory; the host refuses to open a file through it as well.
    if (endsWithSeparator && path.back() != '/') path += '/';
    return path;
}

int Dos::open(std::string_view dosName) {
    int* slot = std::find(std::begin(fds_), std::end(fds_), -1);
    if (slot == std::end(fds_)) return -1;
    const auto index = static_cast<std::size_t>(slot - std::begin(fds_));
    auto openInMemory = [&](std::span<const uint8_t> bytes) {
        *slot = memoryFile;
        memory_[index] = bytes;
        memoryAt_[index] = 0;
        lastOpened_.assign(dosName);
        return static_cast<int>(index) + firstHandle;
    };
    if (!memoryName_.empty() && dosName == memoryName_) return openInMemory(memoryBytes_);
    std::optional<std::string> path = hostPath(dosName);
    if (!path) return -1;
    // Non-blocking so that a FIFO named like a picture cannot hang the open; it is refused below.
    int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (standIn_) {
        if (std::shared_ptr<const std::vector<uint8_t>> copy = standIn_(fd, dosName)) {
            ::close(fd);
            standIns_[index] = std::move(copy);
            return openInMemory(*standIns_[index]);
        }
    }
    *slot = fd;
    lastOpened_.assign(dosName);
    return static_cast<int>(slot - std::begin(fds_)) + firstHandle;
}

int Dos::read(int handle, uint8_t* buffer, int count) {
    int index = handle - firstHandle;
    if (index < 0 || index >= static_cast<int>(std::size(fds_)) || fds_[index] == -1 || count < 0) return -1;
    if (count == 0) return 0;
    if (!buffer) return -1;
    if (fds_[index] == memoryFile) {
        std::size_t& at = memoryAt_[index];
        std::size_t n = std::min(static_cast<std::size_t>(count), memory_[index].size() - at);
        std::copy_n(memory_[index].data() + at, n, buffer);
        at += n;
        return static_cast<int>(n);
    }
    int total = 0;
    while (total < count) {
        ssize_t got = ::read(fds_[index], buffer + total, static_cast<std::size_t>(count - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<int>(got);
    }
    return total;
}

void Dos::close(int handle) {
    int index = handle - firstHandle;
    if (index < 0 || index >= static_cast<int>(std::size(fds_)) || fds_[index] == -1) return;
    if (fds_[index] >= 0) ::close(fds_[index]);
    fds_[index] = -1;
    memory_[index] = {};
    standIns_[index].reset();
}

void Dos::closeAll() {
    for (int handle = firstHandle; handle < handleLimit; ++handle) close(handle);
}

int Dos::openFiles() const {
    return static_cast<int>(std::count_if(std::begin(fds_), std::end(fds_), [](int fd) { return fd != -1; }));
}

bool Dos::findFirst(std::string_view dosPattern, std::string& name) {
    endSearch();
    std::size_t nameStart = hasDriveLetter(dosPattern) ? 2 : 0;
    for (std::size_t i = nameStart; i < dosPattern.size(); i += charLength(dosPattern, i))
        if (isSeparator(dosPattern[i])) nameStart = i + 1;
    std::string_view namePattern = dosPattern.substr(nameStart);
    if (namePattern.empty()) return false;

    std::string directory;
    if (nameStart == 0) {
        directory = currentDirectory_.empty() ? "." : currentDirectory_;
    } else {
        std::optional<std::string> mapped = hostPath(dosPattern.substr(0, nameStart));
        if (!mapped) return false;
        directory = *mapped;
    }

    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return false;
    std::string dosName;
    while (dirent* e = ::readdir(dir)) {
        std::string_view hostName = e->d_name;
        // Dot-files are the host's hidden files; "." and ".." are among them.
        if (hostName.empty() || hostName[0] == '.') continue;
        // A "\" or ":" would read as a directory or drive on the DOS side.
        if (hostName.find_first_of("\\:") != std::string_view::npos) continue;
        if (!utf8ToCp932(hostName, dosName)) continue;
        if (!matchesLongName(namePattern, dosName)) continue;
        if (!listedAsFile(join(directory, hostName))) continue;
        found_.push_back(dosName);
    }
    ::closedir(dir);
    // std::string orders by unsigned bytes, which is the order of the CP932 names.
    std::sort(found_.begin(), found_.end());
    return findNext(name);
}

bool Dos::findNext(std::string& name) {
    if (foundNext_ >= found_.size()) return false;
    name = found_[foundNext_++];
    return true;
}

void Dos::endSearch() {
    found_.clear();
    foundNext_ = 0;
}

}  // namespace machine
