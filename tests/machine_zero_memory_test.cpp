// Zero memory kept for the next region of its size, as a fuzzer that builds
// machine after machine asks for it: only a region so marked is kept, only a
// region of its size takes it, and what a new region reads is zeros.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/hardware.h"
#include "machine/zero_memory.h"

using machine::ZeroMemory;

namespace {

bool allZero(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(ZeroMemoryKept, AMarkedRegionGoesToTheNextOfItsSizeOnly) {
    constexpr std::size_t bytes = 3 * 65536;
    ZeroMemory first(bytes);
    uint8_t* kept = first.data();
    first.data()[100] = 7;
    first.data()[100] = 0;
    ZeroMemory::keepWhenReleased(kept);
    first = ZeroMemory();
    // Another size does not take it.
    ZeroMemory other(bytes / 3);
    EXPECT_NE(other.data(), kept);
    ZeroMemory second(bytes);
    EXPECT_EQ(second.data(), kept);
    EXPECT_EQ(second.size(), bytes);
    EXPECT_TRUE(allZero(second.data(), bytes));
    // Taken once: the next region of the size is a new one.
    ZeroMemory third(bytes);
    EXPECT_NE(third.data(), kept);
}

TEST(ZeroMemoryKept, AnUnmarkedRegionIsGivenBackAndANewOneReadsZeros) {
    constexpr std::size_t bytes = 5 * 4096;
    {
        ZeroMemory written(bytes);
        std::memset(written.data(), 0xA5, bytes);
    }
    ZeroMemory fresh(bytes);
    EXPECT_TRUE(allZero(fresh.data(), bytes));
}

// What the fuzz targets do between runs: the pages the chip says may have been
// written go back to zeros, and the next board's video memory is the same memory.
TEST(ZeroMemoryKept, TheNextBoardTakesVideoMemoryZeroedWhereItWasWritten) {
    machine::HardwareConfig config;
    config.vramMegabytes = 1;
    const uint8_t* kept = nullptr;
    {
        machine::Hardware first(config);
        machine::CirrusChip& chip = *first.chip();
        std::memset(chip.writableVideoMemory(0x1234, 5000), 0x5A, 5000);
        std::memset(chip.writableVideoMemory(0xFF000, 0x1000), 0x33, 0x1000);
        const uint32_t page = 1u << machine::CirrusChip::pageShift;
        for (uint32_t p = 0; p < chip.videoMemoryBytes() / page; ++p)
            if (chip.pageWritten(p)) std::memset(chip.writableVideoMemory(p * page, page), 0, page);
        kept = static_cast<const machine::CirrusChip&>(chip).videoMemory();
        ZeroMemory::keepWhenReleased(kept);
    }
    machine::Hardware second(config);
    const machine::CirrusChip& chip = *second.chip();
    EXPECT_EQ(chip.videoMemory(), kept);
    EXPECT_EQ(chip.pagesWritten(), 0u);
    EXPECT_TRUE(allZero(chip.videoMemory(), chip.videoMemoryBytes()));
}

}  // namespace
