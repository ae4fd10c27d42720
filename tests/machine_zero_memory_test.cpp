// Host memory for video memory and EMS pages: it reads zero wherever it has not
// been written, keeps what is written up to its last byte, moves without a
// copy, and a large region starts where the host can back it with huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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

}  // namespace
