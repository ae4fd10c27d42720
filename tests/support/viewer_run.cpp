/*
 * Gives viewer tests a private directory, an in-process run inside it, and conversion between the
 * console's CP932 bytes and UTF-8. A test writes its files, passes their names as words to the
 * run, and compares or prints the console text. The current directory of the process is left
 * alone; the run is told its directory instead.
 */
#include "tests/support/viewer_run.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "cp932/cp932.h"

namespace testrun {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const std::string& label) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running side by side, the counter separates objects
    // within one.
    path_ = fs::temp_directory_path() /
            ("mosaika-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (path_ / name).string());
    return name;
}

host::InProcessResult runIn(const fs::path& directory, const std::vector<std::string>& words) {
    return host::runInProcess(words, directory.string());
}

std::string readable(const std::string& shiftJis) {
    std::string out;
    for (std::size_t i = 0; i < shiftJis.size(); ++i) {
        auto b = static_cast<uint8_t>(shiftJis[i]);
        uint32_t value = b;
        // A lead byte that ends the text has no partner and is decoded alone.
        if (cp932::isLeadByte(b) && i + 1 < shiftJis.size())
            value = (value << 8) | static_cast<uint8_t>(shiftJis[++i]);
        int32_t cp = value < 0x80 ? static_cast<int32_t>(value) : cp932::decode(value);
        // Undecodable bytes become U+FFFD instead of throwing, so a failure message can still be
        // printed.
        if (cp < 0) cp = 0xFFFD;
        cp932::appendUtf8(out, static_cast<uint32_t>(cp));
    }
    return out;
}

std::string toShiftJis(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        int32_t cp = cp932::nextUtf8(utf8.data(), utf8.size(), i);
        int32_t value = cp < 0 ? -1 : cp < 0x80 ? cp : cp932::encode(static_cast<char32_t>(cp));
        // Throws instead of substituting, since a replaced character would change the expected
        // text.
        if (value < 0) throw std::runtime_error("not a CP932 text: " + utf8);
        if (value > 0xFF) out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xFF);
    }
    return out;
}

}  // namespace testrun
