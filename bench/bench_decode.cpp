// mosaika_bench: the time of the viewer's whole path (decode, dither, the
// emulated board's video memory) against libjpeg-turbo's decode of the same
// 12-megapixel files, in one run, in every output mode, and the viewer's peak
// memory in a process of its own. Prints figures; it is not a test and passes
// or fails nothing.
//   mosaika_bench [repeats [directory]]   (the test files stay in the directory when one is given)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/run.h"
#include "tests/support/jpeg_fixtures.h"

namespace {

namespace fs = std::filesystem;

double bestSeconds(int repeats, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void runViewer(const fs::path& dir, std::vector<std::string> words) {
    words.insert(words.begin(), "--display=none");
    host::InProcessResult r = host::runInProcess(words, dir.string());
    if (r.exitCode != 0) {
        std::fprintf(stderr, "viewer ended with exit code %d on %s\n", r.exitCode, words.back().c_str());
        std::exit(1);
    }
    // A run that drew nothing into the board's memory would time nothing worth timing.
    if (std::all_of(r.videoMemory.begin(), r.videoMemory.end(), [](uint8_t b) { return b == 0; })) {
        std::fprintf(stderr, "viewer left the video memory black on %s\n", words.back().c_str());
        std::exit(1);
    }
}

// Peak resident memory, in KiB, of the mosaika binary run on its own in a child process.
long peakMemoryKiB(const fs::path& dir, const std::vector<std::string>& words) {
    std::fflush(stdout);  // the child must not write this process's buffered output again
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("mosaika"));
        // No live front end: a window would count the display libraries in the peak.
        argv.push_back(const_cast<char*>("--display=none"));
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execv(MOSAIKA_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "mosaika ended with status %d\n", status);
        return -1;
    }
    return usage.ru_maxrss;
}

void makeFiles(const fs::path& dir) {
    fixtures::EncodeOptions colourOptions;
    colourOptions.sampling = fixtures::sampling::s420;
    colourOptions.quality = 90;
    fixtures::EncodeOptions greyOptions;
    greyOptions.sampling = fixtures::sampling::grey;
    greyOptions.quality = 90;
    fixtures::writeFile((dir / "colour.jpg").string(),
                        fixtures::encodeJpeg(fixtures::makePicture(4000, 3000, 3, 11), colourOptions));
    fixtures::writeFile((dir / "grey.jpg").string(),
                        fixtures::encodeJpeg(fixtures::makePicture(4000, 3000, 1, 12), greyOptions));
    fixtures::writeFile((dir / "small.jpg").string(),
                        fixtures::encodeJpeg(fixtures::makePicture(640, 400, 3, 13), colourOptions));
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bool keep = argc > 2;
    fs::path dir =
        keep ? fs::path(argv[2]) : fs::temp_directory_path() / ("mosaika-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // The files are made in a child process, so that this one stays small: a child
    // forked to run mosaika starts with a copy of its parent's resident pages, and
    // those would count in the child's peak.
    std::printf("Generating 4000x3000 test pictures (quality 90)...\n");
    std::fflush(stdout);
    pid_t maker = fork();
    if (maker == 0) {
        makeFiles(dir);
        _exit(0);
    }
    int makerStatus = 0;
    if (maker < 0 || waitpid(maker, &makerStatus, 0) < 0 || !WIFEXITED(makerStatus) ||
        WEXITSTATUS(makerStatus) != 0) {
        std::fprintf(stderr, "could not make the test files\n");
        return 1;
    }

    // The EMS manager keeps the lines the board cannot hold in host memory, so
    // with it the peak grows with the picture's height; the viewer's own share
    // is the run without a manager.
    std::printf("\nPeak resident memory of the mosaika binary (own process, ru_maxrss):\n");
    struct MemoryRow {
        const char* label;
        std::vector<std::string> words;
    };
    const MemoryRow memoryRows[] = {
        {"640x400 4:2:0, mode 0", {"-m0", "-w0", "-i0", "small.jpg"}},
        {"4000x3000 4:2:0, mode 0", {"-m0", "-w0", "-i0", "colour.jpg"}},
        {"4000x3000 4:2:0, mode 3", {"-m3", "-w0", "-i0", "colour.jpg"}},
        {"4000x3000 4:2:0, mode 8", {"-m8", "-w0", "-i0", "colour.jpg"}},
        {"4000x3000 grey, mode 0", {"-m0", "-w0", "-i0", "grey.jpg"}},
        {"640x400 4:2:0, mode 0, no EMS", {"--ems=none", "-m0", "-w0", "-i0", "small.jpg"}},
        {"4000x3000 4:2:0, mode 0, no EMS", {"--ems=none", "-m0", "-w0", "-i0", "colour.jpg"}},
        {"4000x3000 4:2:0, mode 3, no EMS", {"--ems=none", "-m3", "-w0", "-i0", "colour.jpg"}},
        {"4000x3000 grey, mode 0, no EMS", {"--ems=none", "-m0", "-w0", "-i0", "grey.jpg"}},
    };
    for (const MemoryRow& row : memoryRows) {
        long kib = peakMemoryKiB(dir, row.words);
        std::printf("  %-34s %8.2f MB\n", row.label, kib / 1024.0);
    }

    auto colour = fixtures::readFile((dir / "colour.jpg").string());
    auto grey = fixtures::readFile((dir / "grey.jpg").string());
    std::printf("\nFiles: colour 4:2:0 %zu bytes, greyscale %zu bytes\n", colour.size(), grey.size());

    // Every run goes through the host onto the default machine (board kind 0,
    // 2 MB, EMS for the lines the board cannot hold), as "mosaika -w0 -i0"
    // would; each is timed against the libjpeg-turbo decode the mode stands
    // for (its grey output for mode 1, its scaled decode for modes 2 and 8)
    // and against its full-size decode.
    struct Row {
        const char* label;
        const std::vector<uint8_t>* jpeg;
        const char* file;
        std::vector<std::string> options;
        int outputComponents;
        int scale;
    };
    const Row rows[] = {
        {"4:2:0 mode 0 colour", &colour, "colour.jpg", {"-m0"}, 3, 1},
        {"4:2:0 mode 0, no EMS", &colour, "colour.jpg", {"--ems=none", "-m0"}, 3, 1},
        {"4:2:0 mode 1 monochrome", &colour, "colour.jpg", {"-m1"}, 1, 1},
        {"4:2:0 mode 2 half size", &colour, "colour.jpg", {"-m2"}, 3, 2},
        {"4:2:0 mode 3 block", &colour, "colour.jpg", {"-m3"}, 3, 1},
        {"4:2:0 mode 5 fit width", &colour, "colour.jpg", {"-m5"}, 3, 1},
        {"4:2:0 mode 6 fit screen", &colour, "colour.jpg", {"-m6"}, 3, 1},
        {"4:2:0 mode 8 one-eighth", &colour, "colour.jpg", {"-m8"}, 3, 8},
        {"grey mode 0", &grey, "grey.jpg", {"-m0"}, 1, 1},
        {"grey mode 8", &grey, "grey.jpg", {"-m8"}, 1, 8},
    };
    auto referenceTime = [&](const std::vector<uint8_t>& jpeg, int components, int scale) {
        return bestSeconds(repeats, [&] {
            auto picture = fixtures::referenceDecode(jpeg, components, scale);
            if (picture.samples.empty()) std::abort();
        });
    };
    const double colourFull = referenceTime(colour, 3, 1);
    const double greyFull = referenceTime(grey, 1, 1);
    std::printf(
        "\nbest of %d runs           viewer [s]  libjpeg-turbo [s]  ratio  | vs full decode  (libjpeg: "
        "islow, no "
        "fancy upsampling, to memory)\n",
        repeats);
    for (const Row& row : rows) {
        std::vector<std::string> words = row.options;
        for (const char* w : {"-w0", "-i0"}) words.push_back(w);
        words.push_back(row.file);
        double viewer = bestSeconds(repeats, [&] { runViewer(dir, words); });
        const bool full = row.scale == 1 && row.outputComponents == (row.jpeg == &grey ? 1 : 3);
        double reference = full ? (row.jpeg == &grey ? greyFull : colourFull)
                                : referenceTime(*row.jpeg, row.outputComponents, row.scale);
        double fullReference = row.jpeg == &grey ? greyFull : colourFull;
        std::printf("%-26s %9.3f  %17.3f  %5.2fx | %5.2fx\n", row.label, viewer, reference,
                    viewer / reference, viewer / fullReference);
        std::fflush(stdout);
    }

    if (!keep) fs::remove_all(dir);
    return 0;
}
