#include "machine/zero_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define MOSAIKA_ZERO_PAGES 1
// Huge pages where the host has them and unmaps part of a mapping (Emscripten's
// mappings go back whole or not at all).
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__EMSCRIPTEN__)
#define MOSAIKA_HUGE_PAGES 1
#endif
#endif

namespace machine {

namespace {

#ifdef MOSAIKA_ZERO_PAGES
void* mapAnonymous(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

#ifdef MOSAIKA_HUGE_PAGES
constexpr std::size_t hugeBytes = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// A large region written line by line takes one fault per 2 MB instead of per
// 4 KB, but only where a whole aligned 2 MB lies inside the mapping: the system
// places a mapping of an odd length anywhere, and its unaligned head then costs
// a fault per 4 KB (a quarter of a 5.5 MB EMS handle did). So the mapping starts
// on a 2 MB boundary. Byte for byte, small pages cost about four times what a
// huge page does, so a tail of 512 KB or more is cheaper as a whole huge page.
uint8_t* mapHuge(std::size_t bytes, std::size_t& mapped) {
    const std::size_t tail = bytes % hugeBytes;
    const std::size_t covered = tail * 4 >= hugeBytes ? roundUp(bytes, hugeBytes) : bytes;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = roundUp(covered, page);
    const std::size_t reserved = length + hugeBytes;
    auto* raw = static_cast<uint8_t*>(mapAnonymous(reserved));
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    uint8_t* aligned = raw + (roundUp(address, hugeBytes) - address);
    if (aligned != raw) ::munmap(raw, static_cast<std::size_t>(aligned - raw));
    uint8_t* end = aligned + length;
    if (end != raw + reserved) ::munmap(end, static_cast<std::size_t>(raw + reserved - end));
    ::madvise(aligned, length, MADV_HUGEPAGE);
    mapped = length;
    return aligned;
}
#endif
#endif

}  // namespace

ZeroMemory::ZeroMemory(std::size_t bytes) : size_(bytes), mapped_(bytes) {
    if (bytes == 0) return;
#ifdef MOSAIKA_ZERO_PAGES
#ifdef MOSAIKA_HUGE_PAGES
    if (bytes >= hugeBytes) {
        data_ = mapHuge(bytes, mapped_);
        return;
    }
#endif
    data_ = static_cast<uint8_t*>(mapAnonymous(bytes));
#else
    void* p = std::calloc(bytes, 1);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
#endif
}

ZeroMemory::~ZeroMemory() { release(); }

ZeroMemory& ZeroMemory::operator=(ZeroMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_, size_ = other.size_, mapped_ = other.mapped_;
        other.data_ = nullptr, other.size_ = 0, other.mapped_ = 0;
    }
    return *this;
}

void ZeroMemory::release() {
    if (!data_) return;
#ifdef MOSAIKA_ZERO_PAGES
    ::munmap(data_, mapped_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace machine
