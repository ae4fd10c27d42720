// Far memory: blocks outside the data segment, from a fixed budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace machine {

class FarHeap {
   public:
    explicit FarHeap(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // What a block costs the budget: DOS hands out whole paragraphs plus one
    // for the block's header.
    static constexpr std::size_t charge(std::size_t bytes) { return (bytes + 15) / 16 * 16 + 16; }
    ~FarHeap();
    FarHeap(const FarHeap&) = delete;
    FarHeap& operator=(const FarHeap&) = delete;

    // A block of bytes, or nullptr when the budget has no room for it.
    uint8_t* allocate(std::size_t bytes);
    // Frees a block; unknown pointers are ignored.
    void release(uint8_t* block);
    // Frees every block (the end of the process).
    void releaseAll();
    std::size_t bytesInUse() const { return inUse_; }
    std::size_t blocksInUse() const { return blocks_.size(); }
    std::size_t budget() const { return budget_; }

   private:
    struct Block {
        uint8_t* data;
        std::size_t bytes;
    };
    std::size_t budget_;
    std::size_t inUse_ = 0;
    std::vector<Block> blocks_;
};

}  // namespace machine
