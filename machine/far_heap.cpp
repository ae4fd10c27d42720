#include "machine/far_heap.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace machine {

FarHeap::~FarHeap() { releaseAll(); }

uint8_t* FarHeap::allocate(std::size_t bytes) {
    if (bytes == 0 || bytes > budget_) return nullptr;
    std::size_t charged = charge(bytes);
    if (charged > budget_ - std::min(budget_, inUse_)) return nullptr;
    // Within DOS's budget the block is there: a host out of memory is the
    // host's failure, not a shortage the program should report as its own.
    auto* data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!data) throw std::bad_alloc();
    try {
        blocks_.push_back({data, charged});
    } catch (...) {
        std::free(data);
        throw;
    }
    inUse_ += charged;
    return data;
}

void FarHeap::release(uint8_t* block) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.data == block; });
    if (it == blocks_.end()) return;
    inUse_ -= it->bytes;
    std::free(it->data);
    blocks_.erase(it);
}

void FarHeap::releaseAll() {
    for (auto& b : blocks_) std::free(b.data);
    blocks_.clear();
    inUse_ = 0;
}

}  // namespace machine
