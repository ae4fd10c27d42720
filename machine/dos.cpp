#include "machine/dos.h"

namespace machine {

namespace {
constexpr int firstHandle = 5;  // 0..4 are the standard devices
}

Dos::~Dos() { closeAll(); }

int Dos::open(const std::string& dosName) {
    std::FILE* f = std::fopen(dosName.c_str(), "rb");
    if (!f) return -1;
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (!files_[i]) {
            files_[i] = f;
            return static_cast<int>(i) + firstHandle;
        }
    files_.push_back(f);
    return static_cast<int>(files_.size()) - 1 + firstHandle;
}

int Dos::read(int handle, uint8_t* buffer, int count) {
    int index = handle - firstHandle;
    if (index < 0 || index >= static_cast<int>(files_.size()) || !files_[index]) return -1;
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), files_[index]);
    if (got == 0 && std::ferror(files_[index])) return -1;
    return static_cast<int>(got);
}

void Dos::close(int handle) {
    int index = handle - firstHandle;
    if (index < 0 || index >= static_cast<int>(files_.size()) || !files_[index]) return;
    std::fclose(files_[index]);
    files_[index] = nullptr;
}

void Dos::closeAll() {
    for (auto*& f : files_)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
}

bool Dos::findFirst(const std::string&, std::string&) { return false; }
bool Dos::findNext(std::string&) { return false; }

}  // namespace machine
