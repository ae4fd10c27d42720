// Host memory that reads as zero and costs nothing until it is written: the
// system's zero pages on a POSIX host (anonymous mappings), calloc elsewhere.
// Video memory and EMS pages live here, so a machine that touches little of
// them costs little to build, run and throw away.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

class ZeroMemory {
   public:
    ZeroMemory() = default;
    // Throws std::bad_alloc when the host has no room.
    explicit ZeroMemory(std::size_t bytes);
    ~ZeroMemory();
    ZeroMemory(ZeroMemory&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
        other.data_ = nullptr, other.size_ = 0, other.mapped_ = 0;
    }
    ZeroMemory& operator=(ZeroMemory&& other) noexcept;
    ZeroMemory(const ZeroMemory&) = delete;
    ZeroMemory& operator=(const ZeroMemory&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    void release();
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // what the host gave, at least size_
};

}  // namespace machine
