// A LIM EMS 4.0 expanded-memory manager: functions 40h-46h of INT 67h, the
// device header whose name a program looks for at offset 10 of the INT 67h
// handler's segment, and a 64 KB page frame of four 16 KB physical pages.
// Pages live in host memory; handles are numbered from 1 (0 is the system's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/hardware.h"
#include "machine/zero_memory.h"

namespace machine {

struct EmsConfig {
    bool installed = true;
    uint16_t freePages = 2048;  // of the 2048 the manager has; the rest belong to others
    uint8_t versionBcd = 0x40;  // what 46h reports
    // The call-th call (from 1) of function (0x40-0x46) in the process fails with AH = 80h.
    struct Failure {
        uint8_t function;
        uint32_t call;
        bool operator==(const Failure&) const = default;
    };
    std::vector<Failure> failures;
    // The call-th call (from 1, counting every call issued) of function raises
    // the DOS break inside the call, before the manager runs it: the moment a
    // program cannot choose, made repeatable.
    std::vector<Failure> breaks;
};

namespace ems {
inline constexpr uint8_t ok = 0x00;
inline constexpr uint8_t internalError = 0x80;
inline constexpr uint8_t invalidHandle = 0x83;
inline constexpr uint8_t undefinedFunction = 0x84;
inline constexpr uint8_t noFreeHandles = 0x85;
inline constexpr uint8_t morePagesThanExist = 0x87;
inline constexpr uint8_t morePagesThanFree = 0x88;
inline constexpr uint8_t zeroPages = 0x89;
inline constexpr uint8_t logicalPageOutOfRange = 0x8A;
inline constexpr uint8_t physicalPageOutOfRange = 0x8B;
}  // namespace ems

class EmsManager {
   public:
    static constexpr uint16_t totalPages = 2048;  // 32 MB, what LIM EMS 4.0 allows
    static constexpr uint16_t pageBytes = 16384;
    static constexpr int physicalPages = 4;
    static constexpr uint16_t pageFrameSegment = 0xD000;  // clear of the board's windows at B000h and E000h
    static constexpr uint16_t driverSegment = 0x0C80;     // the device driver, loaded low by CONFIG.SYS
    static constexpr int handleLimit = 255;               // handle numbers 0-254

    explicit EmsManager(const EmsConfig& config = {});
    EmsManager(const EmsManager&) = delete;
    EmsManager& operator=(const EmsManager&) = delete;

    const EmsConfig& config() const { return config_; }
    bool installed() const { return config_.installed; }

    // INT 67h with AH = function; the status comes back in AH.
    void int67(CpuRegisters& r);
    // Counts a call of function as issued; true when the configuration puts a
    // break inside it. Asked before int67, which a break may never reach.
    bool breakDue(uint8_t function);

    // The memory the manager puts into the address space: attach them at
    // driverSegment and pageFrameSegment.
    MemoryRegion& driverMemory() { return driver_; }
    MemoryRegion& pageFrame() { return frame_; }

    // ---- for the host and tests ----
    uint16_t freePages() const { return free_; }
    int handlesAllocated() const;
    // Pages of an allocated handle, or -1.
    int pagesOf(uint16_t handle) const;
    uint32_t calls(uint8_t function) const;
    // The end of the process: one English line for each handle still
    // allocated; the handles are then forgotten.
    std::string endOfProcess();

   private:
    struct Handle {
        uint16_t pages = 0;
        ZeroMemory bytes;  // host memory only for the pages written
    };
    struct Mapping {
        uint16_t handle = 0;  // 0: nothing mapped
        uint16_t logicalPage = 0;
    };

    class DriverMemory : public MemoryRegion {
       public:
        uint8_t* map(uint16_t offset, uint16_t bytes) override;

       private:
        ZeroMemory memory_;
    };

    // The page frame: straight into a handle's pages when the span lies in
    // consecutive pages of one handle, else a copy written back on release.
    class PageFrame : public MemoryRegion {
       public:
        explicit PageFrame(EmsManager& manager) : manager_(manager) {}
        uint8_t* map(uint16_t offset, uint16_t bytes) override;
        void release() override;

       private:
        struct Span {
            uint32_t stagingOffset;
            uint8_t* page;
            uint32_t bytes;
        };
        uint8_t* staging();
        EmsManager& manager_;
        ZeroMemory staging_;  // taken the first time a span needs a copy
        Span spans_[physicalPages];
        int spanCount_ = 0;
    };

    uint8_t* physicalPageBytes(int physical);
    uint8_t allocate(CpuRegisters& r);
    uint8_t mapPage(CpuRegisters& r);
    uint8_t deallocate(uint16_t handle);
    bool validHandle(uint16_t handle) const { return handle > 0 && handle < handleLimit && handles_[handle]; }

    EmsConfig config_;
    uint16_t free_;
    std::array<std::unique_ptr<Handle>, handleLimit> handles_;
    std::array<Mapping, physicalPages> mappings_;
    std::array<uint32_t, 7> calls_{};   // 40h-46h, as run
    std::array<uint32_t, 7> issued_{};  // 40h-46h, as issued (a break may stop one before it runs)
    DriverMemory driver_;
    PageFrame frame_;
};

}  // namespace machine
