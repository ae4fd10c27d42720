// Running the viewer in this process on files of a scratch directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run.h"

namespace testrun {

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDirectory {
   public:
    explicit ScratchDirectory(const std::string& label);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes the bytes as the named file of the directory; returns the name.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

   private:
    std::filesystem::path path_;
};

// Runs the program in-process with the words, relative DOS names starting at the
// directory (so the file names stay short DOS-style names).
host::InProcessResult runIn(const std::filesystem::path& directory, const std::vector<std::string>& words);

// The console bytes turned into a readable UTF-8 string for failure messages.
std::string readable(const std::string& shiftJis);
// A UTF-8 text in Shift-JIS (CP932), as the viewer writes it.
std::string toShiftJis(const std::string& utf8);

}  // namespace testrun
