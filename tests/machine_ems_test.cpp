// The emulated LIM EMS 4.0 manager: functions 40h-46h and their status codes,
// the device name behind the INT 67h vector, the page frame, the machine
// options, the forced failures and the report of pages left allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/options.h"
#include "host/run.h"
#include "keyboard_fixture.h"

namespace {

using keytest::Pc98;

// The status is AH after the call, taken out because nearly every check needs it. The registers
// are kept whole for the results in AL, BX and DX.
struct Answer {
    uint8_t status;
    Registers r;
};

// Builds AX from function and AL, for example 43h and 0 to 4300h, and issues the interrupt. No
// machine is passed in, so a Pc98 must exist before the call; where a test creates a second one,
// the calls go to that newer one.
Answer ems(uint8_t function, uint16_t al = 0, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r{static_cast<uint16_t>(function << 8 | al), bx, 0x5555, dx};
    emsInt67(r);
    return {static_cast<uint8_t>(r.ax >> 8), r};
}

// A refusal is reported as a test failure but does not stop the test, so the returned handle means
// something only if the status was 0.
uint16_t allocate(uint16_t pages) {
    Answer a = ems(0x43, 0, pages);
    EXPECT_EQ(a.status, 0) << pages << " pages";
    return a.r.dx;
}

machine::EmsConfig emsWith(uint16_t freePages) {
    machine::EmsConfig c;
    c.freePages = freePages;
    return c;
}

// Looks for the manager the way DOS programs do: the INT 67h vector's segment is that of the
// driver, and a DOS device header holds its eight-character name at offset 10. The vector's offset
// plays no part.
std::string deviceName() {
    const uint8_t* bytes = memoryWindow(interruptVectorSegment(0x67), 10, 8);
    return std::string(reinterpret_cast<const char*>(bytes), 8);
}

// Goes through one handle's life, with refused calls in between, and checks the free count after
// each stage.
TEST(EmsManager, FunctionsAndTheirStatusCodes) {
    Pc98 pc({}, emsWith(100));
    EXPECT_EQ(deviceName(), "EMMXXXX0");
    EXPECT_EQ(ems(0x40).status, 0);
    Answer frame = ems(0x41);
    EXPECT_EQ(frame.status, 0);
    EXPECT_EQ(frame.r.bx, 0xD000);
    // BX is the number of free pages and DX the total. The configuration lowers only the first, so
    // 100 of 2048 are free.
    Answer counts = ems(0x42);
    EXPECT_EQ(counts.r.bx, 100);
    EXPECT_EQ(counts.r.dx, 2048);
    Answer version = ems(0x46);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.r.ax & 0xFF, 0x40);

    const uint16_t h = allocate(10);
    EXPECT_EQ(ems(0x42).r.bx, 90);
    struct Case {
        const char* what;
        uint8_t function;
        uint16_t al, bx, dx;
        uint8_t status;
    };
    // The limits follow from the ten pages just taken. Logical pages run from 0 to 9, so 9 maps
    // and 10 gives 8A; 90 pages are free, so 91 gives 88, while 2049 exceeds the total and gives
    // 87 instead. Physical pages end at 3, and logical page FFFF means unmap.
    const Case cases[] = {
        {"zero pages", 0x43, 0, 0, 0, 0x89},
        {"more pages than exist", 0x43, 0, 2049, 0, 0x87},
        {"more pages than are free", 0x43, 0, 91, 0, 0x88},
        {"map with handle 0", 0x44, 0, 0, 0, 0x83},
        {"map with a handle never given", 0x44, 0, 0, static_cast<uint16_t>(h + 1), 0x83},
        {"physical page 4", 0x44, 4, 0, h, 0x8B},
        {"logical page past the allocation", 0x44, 0, 10, h, 0x8A},
        {"the last logical page", 0x44, 3, 9, h, 0x00},
        {"unmap", 0x44, 3, 0xFFFF, h, 0x00},
        {"deallocate handle 0", 0x45, 0, 0, 0, 0x83},
        {"deallocate a handle never given", 0x45, 0, 0, 200, 0x83},
        {"function 47h is not there", 0x47, 0, 0, h, 0x84},
        {"function 3Fh is not there", 0x3F, 0, 0, h, 0x84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = ems(c.function, c.al, c.bx, c.dx);
        EXPECT_EQ(a.status, c.status);
        // Only a refused call is held to leaving AL as it was.
        if (c.status == 0) continue;
        EXPECT_EQ(a.r.ax & 0xFF, c.al) << "AL is left alone";
    }
    EXPECT_EQ(ems(0x42).r.bx, 90) << "refused calls take nothing";
    EXPECT_EQ(ems(0x45, 0, 0, h).status, 0);
    EXPECT_EQ(ems(0x45, 0, 0, h).status, 0x83) << "a handle is given back once";
    EXPECT_EQ(ems(0x42).r.bx, 100);
    EXPECT_EQ(ems(0x44, 0, 0, h).status, 0x83);
}

TEST(EmsManager, HandlesStartAtOneAndAreNeverZero) {
    Pc98 pc;
    // Stops at the first wrong number, since every later one would be wrong as well. The 254
    // single pages are far below the 2048 available, so the refusal that follows is about handles
    // and not about memory.
    for (uint16_t expected = 1; expected <= 254; ++expected) ASSERT_EQ(allocate(1), expected);
    EXPECT_EQ(ems(0x43, 0, 1).status, 0x85) << "no free handle";
    EXPECT_EQ(ems(0x45, 0, 0, 7).status, 0);
    EXPECT_EQ(allocate(3), 7) << "the lowest free number comes back";
    // The reused number must carry the new size, 3 pages, and nothing of the single page it stood
    // for before.
    EXPECT_EQ(pc.m.ems.pagesOf(7), 3);
}

TEST(EmsManager, ThePageFrameShowsTheMappedPages) {
    Pc98 pc;
    const uint16_t h = allocate(4);
    const uint16_t frame = ems(0x41).r.bx;
    // Unmapped physical pages read 0xFF and drop writes.
    EXPECT_EQ(memoryWindow(frame, 0x0000, 1)[0], 0xFF);
    // This write goes to an unmapped page and must vanish; the zero read after mapping shows that
    // it did not end up in the new page.
    memoryWindow(frame, 0x0000, 1)[0] = 0x12;
    ASSERT_EQ(ems(0x44, 0, 0, h).status, 0);
    EXPECT_EQ(memoryWindow(frame, 0x0000, 1)[0], 0x00) << "new pages start zeroed";

    // Each logical page keeps what was written while it was mapped.
    for (uint16_t page = 0; page < 4; ++page) {
        ASSERT_EQ(ems(0x44, 0, page, h).status, 0);
        std::memset(memoryWindow(frame, 0, 16384), 0xA0 + page, 16384);
    }
    for (uint16_t page = 0; page < 4; ++page) {
        ASSERT_EQ(ems(0x44, 1, page, h).status, 0);
        const uint8_t* p = memoryWindow(frame, 0x4000, 16384);
        EXPECT_EQ(p[0], 0xA0 + page);
        EXPECT_EQ(p[16383], 0xA0 + page);
    }

    // A span across physical pages 0 and 1, with the pages in ring order
    // (3 then 0, not adjacent) and in sequence (1 then 2).
    struct Pair {
        uint16_t first, second;
    };
    // The pairs share no page, so the second still finds the fill bytes of the first loop where
    // the first pair has already overwritten its own.
    for (Pair pair : {Pair{3, 0}, Pair{1, 2}}) {
        SCOPED_TRACE(pair.first);
        ASSERT_EQ(ems(0x44, 0, pair.first, h).status, 0);
        ASSERT_EQ(ems(0x44, 1, pair.second, h).status, 0);
        // Starts at 3FFAh, so bytes 0 to 5 are the end of physical page 0 and bytes 6 to 11 the
        // start of physical page 1. One pointer must cover both even when the logical pages behind
        // them are not neighbours.
        uint8_t* line = memoryWindow(frame, 0x4000 - 6, 12);
        EXPECT_EQ(line[5], 0xA0 + pair.first);
        EXPECT_EQ(line[6], 0xA0 + pair.second);
        for (int i = 0; i < 12; ++i) line[i] = static_cast<uint8_t>(i);
        // Seen again through each page alone once the pointer has ended.
        ASSERT_EQ(ems(0x44, 2, pair.first, h).status, 0);
        // The same logical pages now also appear at physical pages 2 and 3, away from the
        // boundary. The last six bytes of the first, at BFFAh, must read 0 to 5, and the start of
        // the second, at C000h, 6 to 11.
        ASSERT_EQ(ems(0x44, 3, pair.second, h).status, 0);
        const uint8_t* end = memoryWindow(frame, 0x8000 + 16384 - 6, 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(end[i], i);
        const uint8_t* start = memoryWindow(frame, 0xC000, 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(start[i], 6 + i);
    }

    // Past the frame nothing answers.
    const uint8_t* past = memoryWindow(frame, 0xFFFE, 4);
    EXPECT_EQ(past[2], 0xFF);
    // Giving the handle back unmaps its pages.
    EXPECT_EQ(ems(0x45, 0, 0, h).status, 0);
    EXPECT_EQ(memoryWindow(frame, 0x0000, 1)[0], 0xFF);
}

TEST(EmsManager, TheNthCallOfAFunctionFails) {
    machine::EmsConfig config;
    // Each entry is a function and the number of the call that fails. It strikes once: the first
    // 41h call returns 80h and the second works again.
    config.failures = {{0x44, 3}, {0x41, 1}};
    Pc98 pc({}, config);
    EXPECT_EQ(ems(0x41).status, 0x80);
    EXPECT_EQ(ems(0x41).status, 0x00);
    const uint16_t h = allocate(2);
    const uint8_t expected[] = {0x00, 0x00, 0x80, 0x00, 0x00};
    for (uint8_t want : expected) {
        // Calls of other functions between them do not move the count.
        ems(0x40);
        ems(0x42);
        Answer a = ems(0x44, 0, 1, h);
        EXPECT_EQ(a.status, want);
    }
    // The call that was made to fail is counted like the four that succeeded.
    EXPECT_EQ(pc.m.ems.calls(0x44), 5u);
    // A failed allocation hands out nothing.
    machine::EmsConfig failAllocate;
    failAllocate.failures = {{0x43, 1}};
    Pc98 other({}, failAllocate);
    Answer a = ems(0x43, 0, 5);
    EXPECT_EQ(a.status, 0x80);
    // No handle comes back in DX and the free count stays at its full 2048, so a caller has
    // nothing to give back after this failure.
    EXPECT_EQ(a.r.dx, 0);
    EXPECT_EQ(other.m.ems.freePages(), 2048);
}

// The break inside a chosen call: raised when the call is issued, before the
// manager runs it, counted over every call issued (the handler's own included).
TEST(EmsManager, TheNthCallOfAFunctionRaisesTheBreakBeforeItRuns) {
    machine::EmsConfig config;
    config.breaks = {{0x43, 2}, {0x45, 1}};
    Pc98 pc({}, config);
    // The handler captures nothing, so whatever it uses must be static. The list is cleared below
    // because statics outlive one run of the test.
    static machine::Machine* m;
    static std::vector<std::string> seen;
    m = &pc.m;
    seen.clear();
    pc.m.breakHandler = [](int signal) {
        seen.push_back(std::to_string(signal) + ": " + std::to_string(m->ems.handlesAllocated()) +
                       " handles, " + std::to_string(m->ems.calls(0x45)) + " releases");
        // A call from the handler is a call issued like any other.
        Registers r{0x4300, 1, 0, 0};
        emsInt67(r);
    };
    const uint16_t first = allocate(3);
    EXPECT_TRUE(seen.empty()) << "the first allocation is not one of them";
    // This is the second 43h call and raises the break. The handler's own allocation is the third,
    // so it raises no further break, and it runs first and takes handle 2. The allocation that was
    // interrupted then continues and gets handle 3.
    const uint16_t second = allocate(4);  // the handler's allocation comes first
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "2: 1 handles, 0 releases");
    EXPECT_EQ(pc.m.ems.pagesOf(second), 4);
    EXPECT_EQ(pc.m.ems.handlesAllocated(), 3);
    EXPECT_EQ(ems(0x45, 0, 0, first).status, 0);
    ASSERT_EQ(seen.size(), 2u);
    // The break comes before the release, so the handler still sees all three handles and a
    // release count of 0. Its new allocation cannot take the first handle's number, which is why
    // that number is unused once the release has run.
    EXPECT_EQ(seen[1], "2: 3 handles, 0 releases") << "the release had not run yet";
    EXPECT_EQ(pc.m.ems.pagesOf(first), -1);

    // Without a handler the break ends the process with code 2 before the call runs.
    machine::EmsConfig bare;
    bare.breaks = {{0x44, 1}};
    Pc98 other({}, bare);
    const uint16_t h = allocate(2);
    // The end of the process arrives as an exception. Reaching the line after the call would mean
    // that no break was raised, and the count of 0 below shows that the manager never ran the
    // mapping.
    try {
        ems(0x44, 0, 1, h);
        ADD_FAILURE() << "the break did not end the process";
    } catch (const machine::ProcessEnd& end) {
        EXPECT_EQ(end.exitCode, 2);
    }
    EXPECT_EQ(other.m.ems.calls(0x44), 0u);
}

TEST(EmsManager, NoneInstalledLeavesTheVectorOnTheRomAndTheRegistersAlone) {
    machine::EmsConfig none;
    none.installed = false;
    Pc98 pc({}, none);
    EXPECT_NE(deviceName(), "EMMXXXX0");
    // With a manager present, function 40h would return 0 in AH. Here AH must still be 40h, and
    // the other values are distinct so that any change to them would show.
    Registers r{0x4000, 0x1234, 0x5678, 0x9ABC};
    emsInt67(r);
    EXPECT_EQ(r.ax, 0x4000);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.dx, 0x9ABC);
    EXPECT_EQ(memoryWindow(0xD000, 0, 1)[0], 0xFF) << "no page frame either";
}

host::Options options(const std::vector<std::string>& words) {
    host::CommandLine line = host::parseCommandLine(words);
    EXPECT_EQ(line.error, "");
    return line.options;
}

TEST(EmsOptions, ValuesAndRefusals) {
    machine::EmsConfig d = options({}).machine.ems;
    EXPECT_TRUE(d.installed);
    EXPECT_EQ(d.freePages, 2048);
    EXPECT_EQ(d.versionBcd, 0x40);
    EXPECT_TRUE(d.failures.empty());

    // Zero pages is not the same as none: the manager is still installed but has nothing to give.
    EXPECT_EQ(options({"--ems=0"}).machine.ems.freePages, 0);
    EXPECT_EQ(options({"--ems=10"}).machine.ems.freePages, 10);
    EXPECT_FALSE(options({"--ems=none"}).machine.ems.installed);
    EXPECT_EQ(options({"--ems-version=3.2"}).machine.ems.versionBcd, 0x32);
    EXPECT_EQ(options({"--ems-version=4.1"}).machine.ems.versionBcd, 0x41);
    // The option may be repeated and the entries keep their order. The function number is
    // hexadecimal, with an optional h in either case, so "40:7" means function 40h.
    EXPECT_EQ(options({"--ems-fail=44h:3", "--ems-fail=43H:1", "--ems-fail=40:7"}).machine.ems.failures,
              (std::vector<machine::EmsConfig::Failure>{{0x44, 3}, {0x43, 1}, {0x40, 7}}));

    // Covers a page count above 2048, versions that are not one digit, a dot and one digit,
    // functions outside 40h to 46h, function numbers that are not two hex digits, and a call
    // number of 0, as calls are counted from 1.
    const char* refused[] = {"--ems=2049",        "--ems=-1",           "--ems=",
                             "--ems=ten",         "--ems=12x",          "--ems-version=4",
                             "--ems-version=40",  "--ems-version=4.10", "--ems-version=a.b",
                             "--ems-fail=47h:1",  "--ems-fail=3Fh:1",   "--ems-fail=44h:0",
                             "--ems-fail=44h",    "--ems-fail=44h:",    "--ems-fail=4h:1",
                             "--ems-fail=44hh:1", "--ems-fail=xyh:1",   "--ems"};
    for (const char* word : refused) {
        SCOPED_TRACE(word);
        host::CommandLine line = host::parseCommandLine({word});
        // The message must name the option, so an error with other wording or no error at all
        // fails here.
        EXPECT_NE(line.error.find("--ems"), std::string::npos) << line.error;
    }
}

TEST(EmsOptions, ReachTheManager) {
    Pc98 pc({}, options({"--ems=0", "--ems-version=3.2"}).machine.ems);
    Answer counts = ems(0x42);
    EXPECT_EQ(counts.r.bx, 0);
    EXPECT_EQ(counts.r.dx, 2048);
    // One page is within the total of 2048 but not free, so the status is 88h and not 87h.
    EXPECT_EQ(ems(0x43, 0, 1).status, 0x88);
    EXPECT_EQ(ems(0x46).r.ax & 0xFF, 0x32);
}

// Allocates two handles and gives one back, then ends as its word says.
void leaveAHandle(int argc, const char* const* argv) {
    Registers a{0x4300, 5, 0, 0};
    emsInt67(a);
    Registers b{0x4300, 62, 0, 0};
    emsInt67(b);
    // The first allocation got handle 1 and is returned through its DX. Handle 2 with its 62 pages
    // is left for the report.
    Registers c{0x4500, 0, 0, a.dx};
    emsInt67(c);
    if (argc > 1 && std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("lost");
    endProcess(3);
}

TEST(EmsReport, EveryHandleLeftAllocatedGetsALineOnStandardError) {
    // The report must appear both when the program ends itself and when an exception leaves it.
    for (const char* end : {"exit", "throw"}) {
        SCOPED_TRACE(end);
        host::InProcessResult r = host::runProgramInProcess(leaveAHandle, {end});
        EXPECT_NE(r.errors.find("mosaika: EMS handle 2 still holds 62 pages at the end of the process\n"),
                  std::string::npos)
            << r.errors;
        // A handle that was given back must not be mentioned.
        EXPECT_EQ(r.errors.find("handle 1"), std::string::npos) << r.errors;
    }
    // A program that allocates nothing must leave standard error empty, so the report prints no
    // heading or summary of its own.
    host::InProcessResult clean =
        host::runProgramInProcess([](int, const char* const*) { endProcess(0); }, {});
    EXPECT_EQ(clean.errors, "");
}

}  // namespace
