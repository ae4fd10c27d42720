// libFuzzer over the whole walk: each input is a file that the viewer opens from
// the emulated machine's DOS and shows, start to end, in this process. The
// viewer's ordinary ends (endProcess) come back as the machine's ProcessEnd and
// are caught by the in-process runner, so only a real fault stops the fuzzer.
// Every run starts from a new machine (a fresh far heap) and initialiseState
// resets the viewer's globals; each input runs twice to check that nothing
// of one run leaks into the next.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/run.h"

namespace {

std::filesystem::path workDirectory;

// The output mode, the multi-image switch, the monitor type, the left offset and
// the board's memory follow from the input's length, so that every byte of the
// input stays the file and a corpus file is an input as it is.
std::vector<std::string> wordsFor(std::size_t size) {
    static const char* const modes[] = {"-m3", "-m0", "-m8", "-m1", "-m2", "-m5", "-m6"};
    static const char* const monitors[] = {"-d0", "-d1", "-d3", "-d5"};
    static const char* const offsets[] = {"-o0", "-o8", "-o-24", "-o700"};
    static const char* const boards[] = {"--vram=2", "--vram=1", "--vram=4"};
    std::vector<std::string> words = {boards[(size / 84) % 3], modes[size % 7], "-w0", "-i3"};
    if ((size / 7) % 3 == 0) words.push_back("-y");
    words.push_back(monitors[(size / 21) % 4]);
    words.push_back(offsets[(size / 252) % 4]);
    words.push_back("input.jpg");
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    workDirectory = std::filesystem::temp_directory_path() / ("mosaika-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(workDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    {
        std::ofstream out(workDirectory / "input.jpg", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto words = wordsFor(size);
    host::InProcessResult first = host::runInProcess(words, workDirectory.string());
    host::InProcessResult second = host::runInProcess(words, workDirectory.string());
    if (first.exitCode != second.exitCode || first.console != second.console) {
        std::fprintf(stderr, "two runs of the same input differ: exit %d / %d, %zu / %zu console bytes\n",
                     first.exitCode, second.exitCode, first.console.size(), second.console.size());
        std::abort();
    }
    // The viewer's own exit codes; anything else is the host reporting a failure of its own.
    if (first.exitCode < 0 || first.exitCode > 5) {
        std::fprintf(stderr, "unexpected exit code %d\n%s\n", first.exitCode, first.errors.c_str());
        std::abort();
    }
    return 0;
}
