// A scratch directory under /tmp for tests that need host files; removed at the end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Makes a uniquely named directory on construction and deletes it with everything inside on
// destruction, so paths built from it hold only while the object lives. An empty path_ marks a
// failed creation, which ok() reports; check it first, because operator/ would then yield paths at
// the file system root, such as "/name".
class TempDir {
   public:
    TempDir() {
        char pattern[] = "/tmp/mosaika-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (UTF-8 host name relative to the directory) holding text.
    void file(const std::string& relative, const std::string& text) const {
        int fd = ::open((*this / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < text.size()) {
            // write() may take fewer bytes than asked, so the loop continues from done.
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    void directory(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
    }
    void symlink(const std::string& target, const std::string& relative) const {
        std::error_code ignored;
        std::filesystem::create_symlink(target, *this / relative, ignored);
    }

   private:
    std::string path_;
};
