/*
 * Serves INT 67h functions 40h to 46h from host memory: page allocation, mapping into the page
 * frame, and the driver header a program looks for. int67 dispatches on AH and puts the status
 * back there; allocate, mapPage and deallocate change the shared handle table, the mappings and
 * the free page count. Guest access to the frame goes through PageFrame::map, which reads those
 * mappings and yields either the page bytes themselves or a staging copy. A staged access needs
 * release afterwards, before the next map and before the handle behind it is freed.
 */
#include "machine/ems.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

uint8_t high(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
// Only AH changes, so a result already placed in AL survives: AX 0x4603 with status 0 becomes
// 0x0003.
void setStatus(CpuRegisters& r, uint8_t status) { r.ax = static_cast<uint16_t>(status << 8 | (r.ax & 0xFF)); }

constexpr uint16_t unmapPage = 0xFFFF;

}  // namespace

// ---- the device driver's memory ----

uint8_t* EmsManager::DriverMemory::map(uint16_t offset, uint16_t) {
    // Made the first time a program looks, which most runs never do.
    if (memory_.empty()) {
        memory_ = ZeroMemory(0x20000);
        // A character-device header: no next driver, IOCTL supported, strategy and
        // interrupt entries, then the name that tells a program the manager is there.
        const uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0x12, 0x00, 0x18, 0x00};
        // The name follows the ten header bytes directly and ends at offset 18, which is the
        // strategy entry 0x0012 given in the header. Its terminating zero is not copied.
        std::memcpy(memory_.data(), header, sizeof header);
        std::memcpy(memory_.data() + 10, "EMMXXXX0", 8);
    }
    // The largest 16-bit offset plus the largest 16-bit length is 0x1FFFE, so a span starting here
    // stays inside the 0x20000 bytes.
    return memory_.data() + offset;
}

// ---- the page frame ----

uint8_t* EmsManager::physicalPageBytes(int physical) {
    const Mapping& m = mappings_[physical];
    // Handle 0 means nothing is mapped. Any other number must name a live handle, because the next
    // line dereferences it unchecked; deallocate keeps that true.
    if (m.handle == 0) return nullptr;
    return handles_[m.handle]->bytes.data() + std::size_t{m.logicalPage} * pageBytes;
}

uint8_t* EmsManager::PageFrame::staging() {
    if (staging_.empty()) staging_ = ZeroMemory(0x20000);
    return staging_.data();
}

uint8_t* EmsManager::PageFrame::map(uint16_t offset, uint16_t bytes) {
    // Spans from an earlier map are dropped here, so staged writes not yet released are lost.
    spanCount_ = 0;
    const uint32_t end = uint32_t{offset} + bytes;
    const uint32_t frameEnd = uint32_t{physicalPages} * pageBytes;
    // Returning early also keeps end - 1 below from wrapping when offset and length are both zero.
    if (bytes == 0) return staging();

    // Straight in when every physical page the span touches follows the last in host memory.
    if (end <= frameEnd) {
        int first = offset / pageBytes, last = (end - 1) / pageBytes;
        uint8_t* base = manager_.physicalPageBytes(first);
        bool contiguous = base != nullptr;
        // A handle's pages lie in one block, so logical pages 2 and 3 in physical pages 0 and 1
        // pass, while 3 and 2 go to the copy.
        for (int p = first + 1; p <= last && contiguous; ++p)
            contiguous = manager_.physicalPageBytes(p) == base + std::size_t(p - first) * pageBytes;
        // No span is recorded on this path: writes land in the page at once and release has
        // nothing to do.
        if (contiguous) return base + offset % pageBytes;
    }

    // Otherwise a copy; unmapped pages and what lies past the frame read 0xFF.
    std::memset(staging(), 0xFF, bytes);
    for (int p = offset / pageBytes; p < physicalPages && uint32_t(p) * pageBytes < end; ++p) {
        uint8_t* page = manager_.physicalPageBytes(p);
        if (!page) continue;
        uint32_t from = std::max<uint32_t>(offset, uint32_t(p) * pageBytes);
        uint32_t to = std::min<uint32_t>(end, uint32_t(p + 1) * pageBytes);
        // With pages of 0x4000 bytes, offset 0x3FF0 and length 0x20 give two spans of 0x10 bytes,
        // at staging offsets 0 and 0x10.
        Span s{from - offset, page + (from - uint32_t(p) * pageBytes), to - from};
        std::memcpy(staging_.data() + s.stagingOffset, s.page, s.bytes);
        spans_[spanCount_++] = s;
    }
    return staging_.data();
}

// Copies back just the recorded spans, so writes to unmapped pages or past the frame vanish. The
// spans hold raw page pointers, hence the need to run before a deallocate.
void EmsManager::PageFrame::release() {
    for (int i = 0; i < spanCount_; ++i)
        std::memcpy(spans_[i].page, staging_.data() + spans_[i].stagingOffset, spans_[i].bytes);
    spanCount_ = 0;
}

// ---- the manager ----

EmsManager::EmsManager(const EmsConfig& config)
    : config_(config), free_(std::min(config.freePages, totalPages)), frame_(*this) {}

int EmsManager::handlesAllocated() const {
    return static_cast<int>(
        std::count_if(handles_.begin(), handles_.end(), [](auto& h) { return h != nullptr; }));
}

int EmsManager::pagesOf(uint16_t handle) const { return validHandle(handle) ? handles_[handle]->pages : -1; }

uint32_t EmsManager::calls(uint8_t function) const {
    return function >= 0x40 && function <= 0x46 ? calls_[function - 0x40] : 0;
}

// Keeps its own count, issued_, apart from the calls_ that int67 advances. Counting starts at 1,
// so a configured call of 1 matches the first.
bool EmsManager::breakDue(uint8_t function) {
    if (function < 0x40 || function > 0x46) return false;
    const uint32_t call = ++issued_[function - 0x40];
    for (const EmsConfig::Failure& b : config_.breaks)
        if (b.function == function && b.call == call) return true;
    return false;
}

void EmsManager::int67(CpuRegisters& r) {
    const uint8_t function = high(r.ax);
    if (function < 0x40 || function > 0x46) {
        setStatus(r, ems::undefinedFunction);
        return;
    }
    // Counted before the configured failures are checked, so a call made to fail still uses up its
    // number; undefined functions are not counted.
    const uint32_t call = ++calls_[function - 0x40];
    for (const EmsConfig::Failure& f : config_.failures)
        if (f.function == function && f.call == call) {
            setStatus(r, ems::internalError);
            return;
        }
    uint8_t status = ems::ok;
    switch (function) {
        case 0x40:  // status
            break;
        case 0x41:  // page frame segment
            r.bx = pageFrameSegment;
            break;
        case 0x42:  // unallocated and total pages
            r.bx = free_;
            r.dx = totalPages;
            break;
        case 0x43:
            status = allocate(r);
            break;
        case 0x44:
            status = mapPage(r);
            break;
        case 0x45:
            status = deallocate(r.dx);
            break;
        case 0x46:  // version in BCD
            r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | config_.versionBcd);
            break;
    }
    setStatus(r, status);
}

uint8_t EmsManager::allocate(CpuRegisters& r) {
    const uint16_t pages = r.bx;
    if (pages == 0) return ems::zeroPages;
    if (pages > totalPages) return ems::morePagesThanExist;
    if (pages > free_) return ems::morePagesThanFree;
    // Starts at 1 because handle 0 marks an unmapped physical page.
    for (uint16_t h = 1; h < handleLimit; ++h) {
        if (handles_[h]) continue;
        // Made whole before it is handed out: a host out of memory leaves no half-made handle.
        auto handle = std::make_unique<Handle>();
        handle->pages = pages;
        handle->bytes = ZeroMemory(std::size_t{pages} * pageBytes);
        handles_[h] = std::move(handle);
        free_ = static_cast<uint16_t>(free_ - pages);
        r.dx = h;
        return ems::ok;
    }
    return ems::noFreeHandles;
}

uint8_t EmsManager::mapPage(CpuRegisters& r) {
    const uint8_t physical = static_cast<uint8_t>(r.ax);
    const uint16_t logical = r.bx, handle = r.dx;
    if (!validHandle(handle)) return ems::invalidHandle;
    if (physical >= physicalPages) return ems::physicalPageOutOfRange;
    // 0xFFFF cannot clash with a real page: a 16-bit page count puts the highest logical page at
    // 0xFFFE. The handle must be valid even for unmapping.
    if (logical == unmapPage) {
        mappings_[physical] = {};
        return ems::ok;
    }
    if (logical >= handles_[handle]->pages) return ems::logicalPageOutOfRange;
    mappings_[physical] = {handle, logical};
    return ems::ok;
}

uint8_t EmsManager::deallocate(uint16_t handle) {
    if (!validHandle(handle)) return ems::invalidHandle;
    // Mappings go first; one left behind would send physicalPageBytes to an empty handle slot.
    for (Mapping& m : mappings_)
        if (m.handle == handle) m = {};
    free_ = static_cast<uint16_t>(free_ + handles_[handle]->pages);
    handles_[handle].reset();
    return ems::ok;
}

// Frees whatever the program left allocated, one report line per handle; the result is empty if
// nothing was left. Each line is built before deallocate, which destroys the page count it quotes.
std::string EmsManager::endOfProcess() {
    std::string report;
    for (uint16_t h = 1; h < handleLimit; ++h) {
        if (!handles_[h]) continue;
        report += "mosaika: EMS handle " + std::to_string(h) + " still holds " +
                  std::to_string(handles_[h]->pages) + " pages at the end of the process\n";
        deallocate(h);
    }
    return report;
}

}  // namespace machine
