#include "machine/zero_memory.h"

#include <cstdlib>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define MOSAIKA_ZERO_PAGES 1
#endif

namespace machine {

namespace {
constexpr std::size_t hugeBytes = std::size_t{2} << 20;

// Regions marked by keepWhenReleased and not yet released, and those released
// and waiting for a region of their size. One thread: no locking.
struct Kept {
    uint8_t* data;
    std::size_t size;
};
const uint8_t* marked[ZeroMemory::keptLimit];
Kept waiting[ZeroMemory::keptLimit];
int markedCount = 0, waitingCount = 0;

bool takeMark(const uint8_t* data) {
    for (int i = 0; i < markedCount; ++i)
        if (marked[i] == data) {
            marked[i] = marked[--markedCount];
            return true;
        }
    return false;
}
}  // namespace

void ZeroMemory::keepWhenReleased(const uint8_t* data) {
    if (!data) return;
    for (int i = 0; i < markedCount; ++i)
        if (marked[i] == data) return;
    if (markedCount < keptLimit) marked[markedCount++] = data;
}

ZeroMemory::ZeroMemory(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    for (int i = 0; i < waitingCount; ++i)
        if (waiting[i].size == bytes) {
            data_ = waiting[i].data;
            waiting[i] = waiting[--waitingCount];
            return;
        }
#ifdef MOSAIKA_ZERO_PAGES
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // A large region written line by line takes one fault per 2 MB instead of per 4 KB.
    if (bytes >= hugeBytes) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
#else
    void* p = std::calloc(bytes, 1);
    if (!p) throw std::bad_alloc();
#endif
    data_ = static_cast<uint8_t*>(p);
}

ZeroMemory::~ZeroMemory() { release(); }

ZeroMemory& ZeroMemory::operator=(ZeroMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_, size_ = other.size_;
        other.data_ = nullptr, other.size_ = 0;
    }
    return *this;
}

void ZeroMemory::release() {
    if (!data_) return;
    if (takeMark(data_) && waitingCount < keptLimit) {
        waiting[waitingCount++] = {data_, size_};
        data_ = nullptr;
        size_ = 0;
        return;
    }
#ifdef MOSAIKA_ZERO_PAGES
    ::munmap(data_, size_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
    size_ = 0;
}

}  // namespace machine
