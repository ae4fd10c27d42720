// Host memory for video memory and EMS pages: it reads zero wherever it has not
// been written, keeps what is written up to its last byte, moves without a
// copy, and a large region starts where the host can back it with huge pages.
// A region marked to be kept, as a fuzzer that builds machine after machine
// asks for it, goes to the next region of its size only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "machine/hardware.h"
#include "machine/zero_memory.h"

namespace {

using machine::ZeroMemory;

constexpr std::size_t megabyte = std::size_t{1} << 20;

TEST(ZeroMemory, ReadsZeroAndKeepsWhatIsWrittenAtEveryEdge) {
    // Small, a 4 KB page and one byte, exactly 2 MB, a short tail, a long tail,
    // and an EMS handle of 352 pages (5.5 MB).
    const std::size_t sizes[] = {
        1, 4097, 2 * megabyte, 2 * megabyte + 1, 3 * megabyte, 3 * megabyte + megabyte / 2, 352 * 16384};
    for (std::size_t size : sizes) {
        ZeroMemory m(size);
        ASSERT_EQ(m.size(), size);
        ASSERT_NE(m.data(), nullptr);
        const std::size_t probes[] = {0, size / 2, size - 1, size > 2 * megabyte ? 2 * megabyte : 0};
        for (std::size_t p : probes) EXPECT_EQ(m.data()[p], 0) << size << " at " << p;
        for (std::size_t p : probes) m.data()[p] = static_cast<uint8_t>(p | 1);
        for (std::size_t p : probes)
            EXPECT_EQ(m.data()[p], static_cast<uint8_t>(p | 1)) << size << " at " << p;
    }
}

TEST(ZeroMemory, MovesHandOverTheBytes) {
    ZeroMemory a(3 * megabyte);
    a.data()[3 * megabyte - 1] = 7;
    uint8_t* bytes = a.data();
    ZeroMemory b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.data(), bytes);
    ZeroMemory c(4096);
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.data()[3 * megabyte - 1], 7);
    c = ZeroMemory();
    EXPECT_TRUE(c.empty());
}

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
TEST(ZeroMemory, LargeRegionsStartOnAHugePageBoundary) {
    // Otherwise the host backs an unaligned head with small pages, a fault per 4 KB.
    for (std::size_t size : {2 * megabyte, 352 * std::size_t{16384}, 32 * megabyte + 4096}) {
        ZeroMemory m(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data()) % (2 * megabyte), 0u) << size;
    }
}
#endif

bool allZero(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Marked, released, and taken again by the next region of its size only.
void keptRoundTrip(std::size_t bytes) {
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

TEST(ZeroMemoryKept, AMarkedRegionGoesToTheNextOfItsSizeOnly) {
    // Small pages, and a huge-page mapping longer than the region.
    for (std::size_t bytes : {3 * std::size_t{65536}, 2 * megabyte + 4096}) {
        SCOPED_TRACE(bytes);
        keptRoundTrip(bytes);
    }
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
