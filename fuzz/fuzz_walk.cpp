// libFuzzer over the whole walk: the first byte of an input chooses the
// options, the rest is the file the viewer opens from the emulated DOS (served
// from memory) and shows, start to end, in this process. The viewer's ordinary
// ends come back as the machine's ProcessEnd, so only a real fault stops the
// fuzzer. Each run builds its machine afresh (the far heap, EMS; video memory
// comes back zeroed from the last run, see fuzz::keepVideoMemory) and
// initialiseState resets the viewer's globals; one input in 64 runs twice to
// check that nothing of one run leaks into the next.
//
// The pixel kernels run at a vector level the input chooses (scalar up to the
// best this processor has); one input in 16 runs again at another level, which
// must leave the same video memory and console to the byte.
//
// When libjpeg-turbo decodes the file without a warning and the file is one the
// viewer promises to show, the run must end with exit code 0 and the rows handed
// to the pixel writers must match libjpeg's within the decoder tests' bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/capture.h"
#include "fuzz/reference.h"
#include "fuzz/support.h"
#include "native/vector_level.h"
#include "platform/vector_level.h"
#include "program/driver/driver.h"

// Where the scan driver can hand the writers bands prepared for display only
// (dithered words, planar rows, only the columns shown), this switch makes it hand
// over whole RGB rows, as the decoder tests have it. Weak: a build without those
// paths has no such switch.
extern bool bandForDisplayOnly __attribute__((weak));

namespace {

using fuzz::Setup;

// The viewer's words for option byte b; every byte a different mix.
std::vector<std::string> wordsFor(uint8_t b) {
    static const char* const modes[] = {"-m0", "-m1", "-m2", "-m3", "-m5", "-m6", "-m8"};
    static const char* const monitors[] = {"-d0", "-d1", "-d2", "-d3", "-d4", "-d5", "-d6"};
    static const char* const offsets[] = {"-o0", "-o0", "-o8", "-o-24", "-o64", "-o700"};
    static const char* const boards[] = {"--vram=2", "--vram=1", "--vram=4"};
    static const char* const ems[] = {"--ems=2048", "--ems=none", "--ems=3"};
    static const char* const info[] = {"-i0", "-i1", "-i2", "-i3", "-i5"};
    static const char* const waits[] = {"-w0", "-w1"};
    static const char* const limits[] = {"", "", "-l640", "-l2600"};
    fuzz::Choices c(b);
    std::vector<std::string> words = {
        c.pick(boards),   "--display=none", c.pick(ems),  c.pick(modes),
        c.pick(monitors), c.pick(offsets),  c.pick(info), c.pick(waits),
    };
    if (const char* limit = c.pick(limits); *limit) words.push_back(limit);
    if (c.next() % 3 == 0) words.push_back("-y");
    static const char* const clears[] = {"-c0", "-c1", "-c2"};
    words.push_back(c.pick(clears));
    return words;
}

const Setup& setupFor(uint8_t b) {
    static std::optional<Setup> setups[256];
    if (!setups[b]) setups[b] = fuzz::makeSetup(wordsFor(b));
    return *setups[b];
}

bool hasWord(const Setup& s, const char* word) {
    for (const std::string& w : s.viewerWords)
        if (w == word) return true;
    return false;
}

// The bounds of tests/decoder/decode_compare_test.cpp. The viewer converts
// Y, Cb, Cr without clamping them first, so a pixel where libjpeg clamped one
// is left out of the colour comparison (the decoder tests bound those only on
// photographs, which stay near the range); grey needs no conversion.
constexpr int colourBound = 5, greyBound = 3, colourEighthBound = 2, greyEighthBound = 3;

struct Difference {
    int largest = 0;
    long missing = 0, repeated = 0, compared = 0;
    int atX = -1, atY = -1;
};

void note(Difference& d, int diff, int x, int y) {
    if (diff > d.largest) d.largest = diff, d.atX = x, d.atY = y;
}

Difference compareFull(const fuzz::Reference& ref, bool grey) {
    Difference d;
    const fuzz::CapturedRows& got = fuzz::rowCapture.full;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            std::size_t p = static_cast<std::size_t>(y) * ref.width + x;
            if (got.written[p] == 0) {
                ++d.missing;
                continue;
            }
            if (got.written[p] > 1) ++d.repeated;
            const uint8_t* g = &got.rgb[p * 3];
            if (grey || ref.components == 1) {
                // Mode 1 and grey frames: the luminance, on all three channels.
                for (int c = 0; c < 3; ++c) note(d, std::abs(g[c] - ref.ycc[p * ref.components]), x, y);
                ++d.compared;
                continue;
            }
            const uint8_t* ycc = &ref.ycc[p * 3];
            bool clamped = false;
            for (int c = 0; c < 3; ++c) clamped |= ycc[c] == 0 || ycc[c] == 255;
            if (clamped) continue;
            const uint8_t* r = &ref.rgb[p * 3];
            for (int c = 0; c < 3; ++c) note(d, std::abs(g[c] - r[c]), x, y);
            ++d.compared;
        }
    return d;
}

Difference compareEighth(const fuzz::Reference& ref) {
    Difference d;
    const fuzz::CapturedRows& got = fuzz::rowCapture.eighth;
    for (int y = 0; y < ref.blocksHigh; ++y)
        for (int x = 0; x < ref.blocksWide; ++x) {
            std::size_t p = static_cast<std::size_t>(y) * ref.blocksWide + x;
            if (got.written[p] == 0) {
                ++d.missing;
                continue;
            }
            if (got.written[p] > 1) ++d.repeated;
            const double* m = &ref.blockMeans[p * 3];
            double rgb[3];
            if (ref.components == 1) {
                rgb[0] = rgb[1] = rgb[2] = m[0];
            } else {
                // As for the full size: means outside the range are converted unclamped.
                if (m[0] < 0 || m[0] > 255 || m[1] < 0 || m[1] > 255 || m[2] < 0 || m[2] > 255) continue;
                double cb = m[1] - 128, cr = m[2] - 128;
                rgb[0] = m[0] + 1.402 * cr;
                rgb[1] = m[0] - 0.344136 * cb - 0.714136 * cr;
                rgb[2] = m[0] + 1.772 * cb;
            }
            for (int c = 0; c < 3; ++c) {
                double want = std::min(255.0, std::max(0.0, rgb[c]));
                int diff = static_cast<int>(std::ceil(std::fabs(got.rgb[p * 3 + c] - want) - 1e-9));
                note(d, diff, x, y);
            }
            ++d.compared;
        }
    return d;
}

// The differential check of one run that had a reference.
void checkAgainstReference(const Setup& setup, const fuzz::Reference& ref, std::span<const uint8_t> file,
                           int exitCode) {
    // With -y the viewer goes on to whatever follows the first picture; a further
    // picture may end the run any way the walk allows, and is not compared.
    bool another = false;
    if (hasWord(setup, "-y"))
        for (std::size_t i = ref.consumed; i + 1 < file.size() && !another; ++i)
            another = file[i] == 0xFF && file[i + 1] == 0xD8;
    if (exitCode != 0 && !another)
        fuzz::fail(setup, "libjpeg decodes this %d x %d picture without a warning, the viewer ends with %d",
                   ref.width, ref.height, exitCode);
    if (!fuzz::rowCapture.fault.empty())
        fuzz::fail(setup, "writer handed: %s", fuzz::rowCapture.fault.c_str());
    if (exitCode != 0) return;
    // The mode the display set-up settled on (it turns a fitted mode that fits into 0).
    int mode = viewerSettings.outputMode;
    Difference d;
    int bound;
    const char* what;
    if (mode == 8) {
        d = compareEighth(ref);
        bound = ref.components == 1 ? greyEighthBound : colourEighthBound;
        what = "eighth-size means";
    } else if (mode == 3 && ref.components == 3) {
        // The block mode draws MCUs straight into video memory: no rows to compare.
        return;
    } else {
        bool grey = mode == 1 || ref.components == 1;
        d = compareFull(ref, grey);
        bound = grey ? greyBound : colourBound;
        what = grey ? "grey rows" : "colour rows";
    }
    if (d.missing || d.repeated)
        fuzz::fail(setup, "%s: %ld pixels never handed over, %ld more than once (mode %d, %d x %d)", what,
                   d.missing, d.repeated, mode, ref.width, ref.height);
    if (d.largest > bound && d.atX >= 0 && mode != 8) {
        std::size_t p = static_cast<std::size_t>(d.atY) * ref.width + d.atX;
        const uint8_t* g = &fuzz::rowCapture.full.rgb[p * 3];
        std::fprintf(stderr, "==fuzz== at %d,%d the viewer has %d %d %d, libjpeg %d %d %d from Y Cb Cr",
                     d.atX, d.atY, g[0], g[1], g[2], ref.rgb[p * 3], ref.rgb[p * 3 + 1], ref.rgb[p * 3 + 2]);
        for (int c = 0; c < ref.components; ++c) std::fprintf(stderr, " %d", ref.ycc[p * ref.components + c]);
        std::fprintf(stderr, "\n");
        if (std::getenv("MOSAIKA_FUZZ_DUMP"))
            for (int y = 0; y < ref.height; ++y) {
                for (int x = 0; x < ref.width; ++x) {
                    std::size_t q = static_cast<std::size_t>(y) * ref.width + x;
                    std::fprintf(stderr, "%4d", fuzz::rowCapture.full.rgb[q * 3] - ref.rgb[q * 3]);
                }
                std::fprintf(stderr, "\n");
            }
    }
    if (d.largest > bound)
        fuzz::fail(setup, "%s differ from libjpeg by %d at %d,%d (bound %d, mode %d, %d x %d)", what,
                   d.largest, d.atX, d.atY, bound, mode, ref.width, ref.height);
}

// How many runs had a reference, and why the others had none: printed at the end.
struct Statistics {
    unsigned long runs = 0, compared = 0;
    std::vector<std::pair<const char*, unsigned long>> reasons;
    void skipped(const char* why) {
        for (auto& [r, n] : reasons)
            if (r == why) {
                ++n;
                return;
            }
        reasons.emplace_back(why, 1);
    }
    static void print();
} statistics;

void Statistics::print() {
    std::fprintf(stderr, "==fuzz== %lu runs, %lu compared with libjpeg\n", statistics.runs,
                 statistics.compared);
    for (auto& [r, n] : statistics.reasons) std::fprintf(stderr, "==fuzz==   %8lu %s\n", n, r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(Statistics::print);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Setup& setup = setupFor(data[0]);
    std::span<const uint8_t> file(data + 1, size - 1);

    fuzz::Reference reference;
    const char* why = nullptr;
    bool compared = fuzz::decodeReference(file, reference, why);
    if (compared)
        fuzz::startCapture(reference.width, reference.height);
    else
        statistics.skipped(why);

    if (&bandForDisplayOnly) bandForDisplayOnly = !compared;
    const uint32_t hash = fuzz::hashBytes({data, size});
    static const uint8_t best = native::bestVectorLevel();
    const uint8_t level = static_cast<uint8_t>((hash >> 8) % (best + 1u));
    const bool otherLevel = best > 0 && hash % 16 == 1;
    const uint8_t secondLevel =
        otherLevel ? static_cast<uint8_t>((level + 1 + (hash >> 16) % best) % (best + 1u)) : level;
    bool twice = hash % 64 == 0 || otherLevel;
    platform::setVectorLevel(level);
    fuzz::Outcome first;
    {
        machine::Machine m(setup.config);
        first = fuzz::runViewer(m, setup, file, twice);
    }
    fuzz::stopCapture();
    ++statistics.runs;
    // The viewer's own exit codes; anything else is the host reporting a failure of its own.
    if (first.exitCode < 0 || first.exitCode > 5)
        fuzz::fail(setup, "unexpected exit code %d\n%s", first.exitCode, first.hostMessages.c_str());
    if (!first.hostMessages.empty())
        fuzz::fail(setup, "exit code %d, the machine reports: %s", first.exitCode,
                   first.hostMessages.c_str());
    // Every way out that gives the screen back gives DOS its editing keys back too;
    // some errors of exit codes 3 and 4 leave the screen (and the keys) as they are.
    bool restores = first.exitCode != 3 && first.exitCode != 4;
    if (restores && !first.editingKeysAtDefaults)
        fuzz::fail(setup, "exit code %d and the editing keys are not DOS's own again", first.exitCode);
    if (compared) {
        ++statistics.compared;
        checkAgainstReference(setup, reference, file, first.exitCode);
    }
    if (twice) {
        platform::setVectorLevel(secondLevel);
        machine::Machine m(setup.config);
        fuzz::Outcome second = fuzz::runViewer(m, setup, file, true);
        if (first.exitCode != second.exitCode || first.videoMemoryHash != second.videoMemoryHash ||
            first.consoleHash != second.consoleHash)
            fuzz::fail(setup,
                       "two runs of the same input differ (vector levels %d / %d): exit %d / %d, video "
                       "memory %08X / %08X, console %08X / %08X",
                       level, secondLevel, first.exitCode, second.exitCode, first.videoMemoryHash,
                       second.videoMemoryHash, first.consoleHash, second.consoleHash);
    }
    return 0;
}
