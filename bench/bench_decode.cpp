// mosaika_bench: the viewer as a user runs it, whole processes on real
// photographs against libjpeg-turbo's djpeg doing the matching decode, plus the
// start-up time and the peak memory; and, with --in-process, the viewer's path
// in this process against libjpeg-turbo's decode on synthetic pictures. Prints
// figures beside the targets; it is not a test and passes or fails nothing,
// except that it refuses a run whose video memory differs from the scalar
// reference path (exit code 1).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "host/run.h"
#include "tests/support/jpeg_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The viewer timed: the one built beside this benchmark, or --viewer=PATH.
std::string viewerBinary = MOSAIKA_BINARY;

// This text repeats defaults that live in two other places, the initialisers of Options and the
// values set in parseOptions (3 in-process repeats, --quick's words and runs). A change to one of
// them has to be made here too. parseOptions prints it for --help and for a word it does not know.
const char* const usage =
    "usage: mosaika_bench [options]\n"
    "  --photos=DIR     the photograph set (default $MOSAIKA_BENCH_PHOTOS, else\n"
    "                   ${XDG_CACHE_HOME:-~/.cache}/mosaika-bench); tools/bench-photos.sh\n"
    "                   prepares it first when it is missing\n"
    "  --debs=DIR       where tools/bench-photos.sh finds the .deb files instead of downloading them\n"
    "  --runs=N         timed pairs per picture and mode (default 5)\n"
    "  --modes=LIST     output modes, e.g. 0,3,8 (default 0,1,2,3,5,6,8)\n"
    "  --only=WORDS     only the pictures whose name holds one of the comma-separated words\n"
    "  --quick          --only=r420,onemp --runs=3: about a minute\n"
    "  --djpeg=PATH     the djpeg to compare with (default djpeg on PATH)\n"
    "  --viewer=PATH    the mosaika binary to time (default the one built with this benchmark)\n"
    "  --in-process[=N] also the in-process table on synthetic pictures (best of N, default 3)\n"
    "  --no-photos      only the in-process table\n";

// The initialisers are the defaults; photos and djpeg start empty and are filled in by
// parseOptions from the environment and PATH. An empty only list selects every picture, and
// inProcessRepeats doubles as a switch: 0 leaves the in-process table out.
struct Options {
    fs::path photos;
    std::string debs;
    int runs = 5;
    std::vector<int> modes = {0, 1, 2, 3, 5, 6, 8};
    std::vector<std::string> only;
    std::string djpeg;
    int inProcessRepeats = 0;
    bool photosTable = true;
};

// Cuts s at each separator and drops empty pieces, so "0,,3," gives "0" and "3", and an empty
// string gives an empty list. When no separator is left, the end of the string stands in for one;
// start then becomes size + 1, which ends the loop.
std::vector<std::string> split(const std::string& s, char separator = ',') {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t comma = s.find(separator, start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Takes the first directory, in PATH order, that holds an executable entry of this name, as a
// shell would. Empty PATH entries are not searched, because split drops them.
std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    for (const std::string& d : split(path ? path : "/usr/bin:/bin", ':')) {
        fs::path p = fs::path(d) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

// ---- processes ----

struct Child {
    // The raw wait status, not an exit code: on Linux exit code 1 appears as 256, a failed exec
    // (127) as 32512, and death by signal 9 as 9. The failure messages print this raw number. ok()
    // tests for a negative value before it applies the wait macros.
    int status = -1;  // as wait4 gives it; -1: not started
    double seconds = 0;
    long maxrssKiB = 0;
    bool ok() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs argv through mosaika_bench_spawn, with the environment variables given
// (an empty value unsets one), and reads back its figures.
Child spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Shows the part of the table row printed so far before the child starts, since a run can take
    // a while and the row has no newline yet.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        // The pipe becomes the helper's standard output. The helper points the timed program's own
        // output at /dev/null, so the one line of figures is what arrives in the pipe.
        if (dup2(fds[1], 1) < 0) _exit(127);
        // The variables are changed after the fork, in the child alone. The benchmark's own
        // environment stays as it was, so a setting for one run can't leak into the next.
        for (const auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        // execv wants a null-terminated array of non-const pointers. They point straight into
        // argv's strings, which stay alive until the exec replaces the process. The helper comes
        // first as its own argv[0], and the program to time follows it.
        std::vector<char*> args;
        args.push_back(const_cast<char*>(MOSAIKA_BENCH_SPAWN));
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(MOSAIKA_BENCH_SPAWN, args.data());
        _exit(127);
    }
    // The parent has to give up its copy of the write end before it reads: as long as that copy is
    // open, read would never report the end of the data and the loop below would hang.
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int spawnStatus = 0;
    waitpid(pid, &spawnStatus, 0);
    Child c;
    long long ns = 0;
    // The helper's own exit status is not looked at. If it could not start or measure, the three
    // figures are missing and the default Child with status -1 is returned, for which ok() is
    // false. A line "0 12345678 9000" becomes status 0, 0.012345678 seconds and 9000 KiB.
    if (std::sscanf(text.c_str(), "%d %lld %ld", &c.status, &ns, &c.maxrssKiB) != 3) return {};
    c.seconds = static_cast<double>(ns) * 1e-9;
    return c;
}

std::vector<std::string> viewerCommand(int mode, const fs::path& file,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {viewerBinary, "--display=none"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& w : {std::string("-w0"), std::string("-i0"), "-m" + std::to_string(mode)})
        argv.push_back(w);
    // The viewer reads a leading "/" as an option: the drive letter makes it a path.
    argv.push_back("c:" + file.string());
    return argv;
}

std::vector<std::string> djpegCommand(const std::string& djpeg, const std::vector<std::string>& flags,
                                      const fs::path& file) {
    std::vector<std::string> argv = {djpeg};
    argv.insert(argv.end(), flags.begin(), flags.end());
    for (const char* w : {"-outfile", "/dev/null"}) argv.push_back(w);
    argv.push_back(file.string());
    return argv;
}

// djpeg's decode that each output mode stands for.
std::vector<std::vector<std::string>> djpegFlags(int mode) {
    // The number and order of these lists matter to the callers. Mode 2 has two, the full decode
    // first and the half-size one second: entry 0 is what the targets judge, and the table prints
    // an extra column for mode 2 to hold entry 1. Adding a list to another mode would need the
    // headers and column widths changed as well.
    switch (mode) {
        case 1:
            return {{"-dct", "int", "-grayscale"}};
        case 2:
            return {{"-dct", "int", "-nosmooth"}, {"-dct", "int", "-nosmooth", "-scale", "1/2"}};
        case 8:
            return {{"-scale", "1/8"}};
        default:
            return {{"-dct", "int", "-nosmooth"}};
    }
}

// Takes its argument by value because it sorts it, and callers keep their order. An even count
// averages the two middle values, so 1, 2, 4, 10 gives 3. No values gives 0, which the start-up
// figures rely on to mean that nothing was measured.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A file that can't be opened gives an empty vector instead of an error. Callers have to test for
// that: readHeader by its minimum size, checkAgainstScalar by x.empty().
std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the pictures ----

struct Picture {
    fs::path path;
    std::string label;  // set/NAME or re/NAME
    int width = 0, height = 0, components = 0;
    std::string sampling;
    bool progressive = false, restart = false;
    // The height is converted before the multiplication, so the product is formed as a double and
    // can't overflow an int. 4000 x 3000 gives 12.0.
    double megapixels() const { return width * static_cast<double>(height) / 1e6; }
};

// The frame header's size, components and sampling, and whether the file has a
// restart interval, from the markers before the first scan.
bool readHeader(Picture& p) {
    std::vector<uint8_t> d = bytesOf(p.path);
    std::size_t i = 2;
    // A JPEG file starts with the two bytes FF D8, which have no length field, so the walk over
    // the segments begins at offset 2.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    while (i + 4 <= d.size() && d[i] == 0xFF) {
        uint8_t m = d[i + 1];
        // The length is big-endian and counts its own two bytes but not the two of the marker. A
        // segment at offset 2 with length 16 therefore ends at 20, where the next marker is
        // expected. The check below keeps the whole segment inside the file, so the reads through
        // s need only compare against length.
        std::size_t length = static_cast<std::size_t>(d[i + 2] << 8 | d[i + 3]);
        if (length < 2 || i + 2 + length > d.size()) return false;
        const uint8_t* s = &d[i + 4];
        // A restart-interval segment may carry the value 0, which turns restarts off, so its
        // presence alone is not enough.
        if (m == 0xDD && length >= 4) p.restart = (s[0] << 8 | s[1]) != 0;
        // The frame headers share the range C0 to CF with three markers that are something else:
        // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning). Reading one of
        // those as a frame would give a nonsense size.
        if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) && length >= 8) {
            p.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            p.height = s[1] << 8 | s[2];
            p.width = s[3] << 8 | s[4];
            p.components = s[5];
            // Each component takes three bytes after the fixed part, so three components need a
            // length of at least 17. Without this check the sampling bytes read below could lie
            // past the segment.
            if (length < 8 + 3u * p.components) return false;
            if (p.components == 1) {
                p.sampling = "grey";
            } else {
                int h0 = s[7] >> 4, v0 = s[7] & 15;
                bool chromaOne = true;
                // The usual names hold only if every component after the first is sampled 1x1. A
                // first byte of 0x22 with 0x11 for the others is 4:2:0; any other combination is
                // shown as the first component's factors, such as "4x1".
                for (int c = 1; c < p.components; ++c) chromaOne &= s[6 + 3 * c + 1] == 0x11;
                if (chromaOne && h0 == 2 && v0 == 2)
                    p.sampling = "4:2:0";
                else if (chromaOne && h0 == 2 && v0 == 1)
                    p.sampling = "4:2:2";
                else if (chromaOne && h0 == 1 && v0 == 1)
                    p.sampling = "4:4:4";
                else
                    p.sampling = std::to_string(h0) + "x" + std::to_string(v0);
            }
        }
        // Compressed data follows the scan header and can't be walked as segments, so the search
        // ends here. It does not end at the frame header, because a restart interval may come
        // after it.
        if (m == 0xDA) return p.width > 0;
        i += 2 + length;
    }
    return p.width > 0;
}

std::vector<Picture> listPictures(const fs::path& root, const std::vector<std::string>& only) {
    std::vector<Picture> out;
    // The groups come in this fixed order and the files are sorted within each, as directory
    // iteration has no defined order. A subdirectory that is missing sets ec and yields no files,
    // so it does not stop the run.
    for (const char* sub : {"re", "set"}) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root / sub, ec))
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            Picture p;
            p.path = f;
            p.label = std::string(sub) + "/" + f.stem().string();
            // The words are matched against the label with its group, so "re/" picks a whole group
            // and "onemp" a single name. The filter comes before readHeader, so pictures left out
            // are not read at all.
            if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& w) {
                    return p.label.find(w) != std::string::npos;
                }))
                continue;
            if (!readHeader(p)) {
                std::fprintf(stderr, "skipping %s: no frame header\n", f.c_str());
                continue;
            }
            out.push_back(p);
        }
    }
    return out;
}

// The READY file marks a complete set, and its presence skips the script. After the script runs it
// is looked for again, so a script that ends with status 0 without leaving the file still counts
// as a failure.
bool preparePhotos(const Options& o) {
    if (fs::exists(o.photos / "READY")) return true;
    std::string command = "'" MOSAIKA_SOURCE_DIR "/tools/bench-photos.sh' '" + o.photos.string() + "'";
    if (!o.debs.empty()) command += " '--debs=" + o.debs + "'";
    std::printf("Preparing the photographs: %s\n", command.c_str());
    std::fflush(stdout);
    int status = std::system(command.c_str());
    return status == 0 && fs::exists(o.photos / "READY");
}

// ---- the whole-process table ----

struct Cell {
    bool run = false;
    std::string failure;  // non-empty: no figure
    double viewerMs = 0;
    // Both lists follow the order of djpegFlags and are filled together at the end of measure.
    // They stay empty when failure is set, so test failure before indexing them.
    std::vector<double> djpegMs;  // one per djpeg decode of the mode
    std::vector<double> ratio;    // median of per-pair ratios, one per djpeg decode
    long peakKiB = 0;             // the largest of the viewer's timed runs (default EMS)
    long peakNoEmsKiB = 0;        // one run with --ems=none
    long djpegPeakKiB = 0;
};

// The video memory of the default build's paths and of the scalar reference
// path, which MOSAIKA_SIMD=scalar selects, must be the same bytes.
std::string checkAgainstScalar(const Picture& p, int mode, const fs::path& scratch) {
    const fs::path fast = scratch / "vram-default.bin", scalar = scratch / "vram-scalar.bin";
    // The two dump names are used again for every picture and mode. Without the removal, a viewer
    // that ended well but wrote nothing would be judged by the dump of an earlier picture; with
    // it, the file is missing and the empty result is refused.
    fs::remove(fast);
    fs::remove(scalar);
    // The empty value unsets MOSAIKA_SIMD, so a setting in the user's shell can't turn this run
    // into a scalar one and make the comparison prove nothing.
    Child a = spawn(viewerCommand(mode, p.path, {"--dump-vram=" + fast.string()}), {{"MOSAIKA_SIMD", ""}});
    if (!a.ok()) return "the viewer failed (status " + std::to_string(a.status) + ")";
    Child b =
        spawn(viewerCommand(mode, p.path, {"--dump-vram=" + scalar.string()}), {{"MOSAIKA_SIMD", "scalar"}});
    if (!b.ok()) return "the scalar run failed (status " + std::to_string(b.status) + ")";
    std::vector<uint8_t> x = bytesOf(fast), y = bytesOf(scalar);
    if (x.empty() || x != y) return "video memory differs from the scalar reference path";
    return {};
}

Cell measure(const Options& o, const Picture& p, int mode, const fs::path& scratch) {
    Cell c;
    c.run = true;
    // The check comes before any timing, so a picture whose output is wrong costs two runs and
    // gets no figures. These two runs write dumps and are not timed.
    c.failure = checkAgainstScalar(p, mode, scratch);
    if (!c.failure.empty()) return c;
    const std::vector<std::string> viewer = viewerCommand(mode, p.path);
    std::vector<std::vector<std::string>> references;
    for (const auto& flags : djpegFlags(mode)) references.push_back(djpegCommand(o.djpeg, flags, p.path));
    std::vector<double> viewerTimes;
    std::vector<std::vector<double>> refTimes(references.size()), ratios(references.size());
    for (int run = 0; run < o.runs; ++run) {
        // Alternate which goes first, so that neither always follows the other.
        Child v;
        std::vector<Child> r(references.size());
        if (run % 2 == 0) {
            v = spawn(viewer);
            for (std::size_t k = 0; k < references.size(); ++k) r[k] = spawn(references[k]);
        } else {
            for (std::size_t k = 0; k < references.size(); ++k) r[k] = spawn(references[k]);
            v = spawn(viewer);
        }
        // One failed run gives up the whole cell, so the medians below are never taken over fewer
        // pairs than o.runs.
        if (!v.ok()) {
            c.failure = "the viewer failed (status " + std::to_string(v.status) + ")";
            return c;
        }
        for (const Child& k : r)
            if (!k.ok()) {
                c.failure = "djpeg failed (status " + std::to_string(k.status) + ")";
                return c;
            }
        viewerTimes.push_back(v.seconds);
        c.peakKiB = std::max(c.peakKiB, v.maxrssKiB);
        for (std::size_t k = 0; k < references.size(); ++k) {
            refTimes[k].push_back(r[k].seconds);
            // The ratio is formed within a pair, whose runs lie close together in time, so a
            // machine that slows down later affects both sides. Pairs of 30/60 ms and 40/80 ms
            // both give 0.50, although the times differ by a third.
            ratios[k].push_back(v.seconds / r[k].seconds);
            c.djpegPeakKiB = std::max(c.djpegPeakKiB, r[k].maxrssKiB);
        }
    }
    c.viewerMs = median(viewerTimes) * 1e3;
    for (std::size_t k = 0; k < references.size(); ++k) {
        c.djpegMs.push_back(median(refTimes[k]) * 1e3);
        c.ratio.push_back(median(ratios[k]));
    }
    // A single run is enough here because only its peak memory is used, not its time. If it fails,
    // the peak stays 0 and the cell keeps its other figures.
    Child none = spawn(viewerCommand(mode, p.path, {"--ems=none"}));
    if (none.ok()) c.peakNoEmsKiB = none.maxrssKiB;
    return c;
}

// Keeps the largest value offered and where it came from; of equal values the first one stays. A
// value of 0 is not taken, so an empty where means that nothing was measured, and the targets use
// that to leave their line out.
struct Worst {
    double value = 0;
    std::string where;
    void take(double v, const std::string& w) {
        if (v > value) {
            value = v;
            where = w;
        }
    }
};

int wholeProcessTable(const Options& o) {
    if (!preparePhotos(o)) {
        std::fprintf(stderr, "mosaika_bench: the photographs in %s could not be prepared\n",
                     o.photos.c_str());
        return 1;
    }
    std::vector<Picture> pictures = listPictures(o.photos, o.only);
    if (pictures.empty()) {
        std::fprintf(stderr, "mosaika_bench: no picture in %s matches\n", o.photos.c_str());
        return 1;
    }
    // The process id in the name keeps two benchmarks running at once from overwriting each
    // other's dumps. The directory is made only after the early returns above, so they leave
    // nothing behind.
    const fs::path scratch = fs::temp_directory_path() / ("mosaika-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);

    std::printf(
        "Whole processes: '%s --display=none -w0 -i0 -mN FILE' against djpeg (%s) doing the matching\n"
        "decode with -outfile /dev/null: mode 0/3/5/6 '-dct int -nosmooth', 1 '-dct int -grayscale',\n"
        "2 '-dct int -nosmooth' and (m2/2) '... -scale 1/2', 8 '-scale 1/8'. %d alternating pairs each;\n"
        "the figure is the median of the per-pair ratios (viewer time / djpeg time). Every run's video\n"
        "memory was first checked against the scalar reference path (MOSAIKA_SIMD=scalar).\n\n",
        viewerBinary.c_str(), o.djpeg.c_str(), o.runs);

    // Keyed by the picture's index in pictures and the mode. The cells are kept because the
    // refusals, the table of times and the targets are all printed from them after the ratio rows
    // are finished.
    std::map<std::pair<std::size_t, int>, Cell> cells;
    bool refused = false;
    auto header = [&] {
        std::printf("%-40s %-10s %5s %-5s |", "picture", "size", "MP", "samp.");
        for (int m : o.modes) {
            std::printf("   m%d ", m);
            if (m == 2) std::printf(" m2/2 ");
        }
        std::printf("| peak MB: viewer  no EMS  djpeg\n");
    };
    header();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
        std::string label = p.label + (p.restart ? " (DRI)" : "");
        std::printf("%-40s %-10s %5.1f %-5s |", label.c_str(), size.c_str(), p.megapixels(),
                    p.sampling.c_str());
        std::fflush(stdout);
        long peak = 0, peakNone = 0, peakDjpeg = 0;
        for (int m : o.modes) {
            Cell c = measure(o, p, m, scratch);
            if (!c.failure.empty()) {
                std::printf("  --  ");
                // Mode 2 has two columns, so a refused cell needs two placeholders to keep the
                // rest of the row under its headings.
                if (m == 2) std::printf("  --  ");
                refused = true;
            } else {
                for (double r : c.ratio) std::printf(" %5.2f", r);
                peak = std::max(peak, c.peakKiB);
                peakNone = std::max(peakNone, c.peakNoEmsKiB);
                peakDjpeg = std::max(peakDjpeg, c.djpegPeakKiB);
            }
            std::fflush(stdout);
            cells[{i, m}] = c;
        }
        std::printf("|         %6.1f  %6.1f  %5.1f\n", peak / 1024.0, peakNone / 1024.0, peakDjpeg / 1024.0);
    }
    for (const auto& [key, c] : cells)
        if (!c.failure.empty())
            std::printf("REFUSED %s mode %d: %s\n", pictures[key.first].label.c_str(), key.second,
                        c.failure.c_str());

    std::printf("\nMedian times [ms], viewer / djpeg (mode 2: / full / half):\n");
    std::printf("%-40s |", "picture");
    // Mode 2 gets the wider column because it shows three times, viewer/full/half. The widths 19
    // and 13 have to match those used for the rows below.
    for (int m : o.modes) std::printf(" %-*s", m == 2 ? 19 : 13, ("m" + std::to_string(m)).c_str());
    std::printf("\n");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::printf("%-40s |", pictures[i].label.c_str());
        for (int m : o.modes) {
            const Cell& c = cells[{i, m}];
            std::string text = "--";
            if (c.failure.empty()) {
                char b[64];
                std::snprintf(b, sizeof b, "%.0f/%.0f", c.viewerMs, c.djpegMs[0]);
                text = b;
                if (c.djpegMs.size() > 1) {
                    std::snprintf(b, sizeof b, "/%.0f", c.djpegMs[1]);
                    text += b;
                }
            }
            std::printf(" %-*s", m == 2 ? 19 : 13, text.c_str());
        }
        std::printf("\n");
    }

    // Start-up: an 8x8 picture in mode 0 with the default clear mode.
    const fs::path tiny = o.photos / "tiny.jpg";
    double startRatio = 0, startViewer = 0, startDjpeg = 0;
    long tinyPeak = 0, tinyPeakDjpeg = 0;
    Picture tinyPicture;
    tinyPicture.path = tiny;
    tinyPicture.label = "tiny";
    // The tiny picture does not go through readHeader, so its size fields stay 0; the check uses
    // just its path. A missing file becomes a failure text and is reported as a refusal.
    std::string tinyFailure = fs::exists(tiny) ? checkAgainstScalar(tinyPicture, 0, scratch) : "no tiny.jpg";
    if (!tinyFailure.empty()) {
        std::printf("REFUSED the start-up run: %s\n", tinyFailure.c_str());
        refused = true;
    } else {
        std::vector<double> ratios, v, d;
        // The start-up figure uses at least 20 pairs: --runs=5 or --quick still gives 20, and
        // --runs=30 gives 30. A single run on an 8x8 picture is short, so its time is easily
        // swayed by noise.
        const int pairs = std::max(20, o.runs);
        for (int run = 0; run < pairs; ++run) {
            Child a, b;
            if (run % 2 == 0) {
                a = spawn(viewerCommand(0, tiny));
                b = spawn(djpegCommand(o.djpeg, {"-dct", "int", "-nosmooth"}, tiny));
            } else {
                b = spawn(djpegCommand(o.djpeg, {"-dct", "int", "-nosmooth"}, tiny));
                a = spawn(viewerCommand(0, tiny));
            }
            if (!a.ok() || !b.ok()) break;
            v.push_back(a.seconds);
            d.push_back(b.seconds);
            ratios.push_back(a.seconds / b.seconds);
            tinyPeak = std::max(tinyPeak, a.maxrssKiB);
            tinyPeakDjpeg = std::max(tinyPeakDjpeg, b.maxrssKiB);
        }
        startRatio = median(ratios);
        startViewer = median(v) * 1e3;
        startDjpeg = median(d) * 1e3;
    }

    // The targets, each with the worst figure measured.
    Worst large, largeHalf, oneMp, memory, memoryEms;
    for (const auto& [key, c] : cells) {
        if (!c.failure.empty()) continue;
        const Picture& p = pictures[key.first];
        const std::string where = p.label + " mode " + std::to_string(key.second);
        // The size limit includes 4.0 itself, so 2000 x 2000 counts and 2000 x 1999 (3.998) does
        // not. Smaller pictures appear in the tables but are not judged by this target.
        if (p.megapixels() >= 4.0) {
            large.take(c.ratio[0], where);
            if (c.ratio.size() > 1) largeHalf.take(c.ratio[1], where);
        }
        // The label is matched exactly, so this target is reported only when the set holds that
        // picture and --only lets it through. Both mode 2 ratios are offered, unlike the target
        // above, which judges the full decode alone.
        if (p.label == "re/onemp")
            for (double r : c.ratio) oneMp.take(r, where);
        memory.take(c.peakNoEmsKiB / 1024.0, where);
        memoryEms.take(c.peakKiB / 1024.0, where);
    }
    auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
    std::printf("\nTargets:\n");
    if (!large.where.empty())
        std::printf(
            "  every mode <= 1.00x djpeg on photographs of 4 MP and more (mode 2 against its full decode):\n"
            "      worst %.2fx (%s): %s\n",
            large.value, large.where.c_str(), verdict(large.value <= 1.0));
    if (!largeHalf.where.empty())
        std::printf("      mode 2 against djpeg -scale 1/2 (reported): worst %.2fx (%s)\n", largeHalf.value,
                    largeHalf.where.c_str());
    if (!oneMp.where.empty())
        std::printf("  every mode <= 1.30x on the 1 MP photograph: worst %.2fx (%s): %s\n", oneMp.value,
                    oneMp.where.c_str(), verdict(oneMp.value <= 1.3));
    if (startRatio > 0)
        std::printf(
            "  start-up (8x8, mode 0, default clear mode) <= 2.0x djpeg: %.1f ms against %.1f ms = %.2fx: "
            "%s\n"
            "      peak memory there %.1f MB against djpeg's %.1f MB\n",
            startViewer, startDjpeg, startRatio, verdict(startRatio <= 2.0), tinyPeak / 1024.0,
            tinyPeakDjpeg / 1024.0);
    // The program reports no EMS use, so the memory target is checked where it is
    // zero: the --ems=none run of every picture and mode. The default runs'
    // excess over it is the EMS manager's host memory.
    if (!memory.where.empty())
        std::printf(
            "  peak memory <= video memory (2 MB) + EMS pages in use + 4 MB, measured with --ems=none\n"
            "      (no EMS pages in use, so <= 6.0 MB): worst %.1f MB (%s): %s\n"
            "      with the default EMS (2048 pages): worst %.1f MB (%s)\n",
            memory.value, memory.where.c_str(), verdict(memory.value <= 6.0), memoryEms.value,
            memoryEms.where.c_str());
    fs::remove_all(scratch);
    // Only refusals change the result. A target that is not met is printed as such and still
    // returns 0.
    if (refused) {
        std::printf("\nSome runs were refused (see REFUSED above): their figures are not reported.\n");
        return 1;
    }
    return 0;
}

// ---- the in-process table ----

double bestSeconds(int repeats, const std::function<void()>& work) {
    // The shortest run is kept, since disturbances from the rest of the machine can only add time.
    // The start value is larger than any real run, so the first result replaces it; parseOptions
    // sees to it that repeats is at least 1 whenever this table runs.
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The words are taken by value because one is put in front of them. The picture's name has to be
// the last word, as the messages below print it from there.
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

struct JpegError {
    // Has to stay the first member: libjpeg knows only the address of base, and onJpegError casts
    // that address back to the whole JpegError to reach resume.
    jpeg_error_mgr base;
    std::jmp_buf resume;
};

// libjpeg requires that error_exit does not return, and its default version ends the process. The
// jump goes back to the setjmp in referenceDecodeInto, which is still active whenever this can be
// called.
void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->resume, 1); }

// libjpeg-turbo's decode (islow, no fancy upsampling) into a buffer the caller
// has allocated and touched, so the clock sees the decode and no page faults.
// Returns the bytes it needs; 0 on an error.
std::size_t referenceDecodeInto(const std::vector<uint8_t>& jpeg, int components, int scale,
                                std::vector<uint8_t>* out) {
    jpeg_decompress_struct info{};
    JpegError errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onJpegError;
    // The jump target is set before the first libjpeg call, as even jpeg_create_decompress can
    // report an error. Both structs start zeroed, so destroying info is allowed however early the
    // error came. No object with a destructor may be created between here and the last libjpeg
    // call, because longjmp would skip it.
    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // These settings have to come after jpeg_read_header, which fills in its own defaults, and
    // before the output size is worked out, which depends on them.
    info.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(scale);
    jpeg_calc_output_dimensions(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    const std::size_t need = stride * info.output_height;
    // With a null or too small buffer the function only reports the size, and nothing is decoded.
    // A 4000 x 3000 colour picture needs 12000 x 3000 = 36,000,000 bytes at scale 1 and 1500 x 375
    // = 562,500 at scale 8.
    if (out && out->size() >= need) {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            // jpeg_read_scanlines advances output_scanline by the rows it delivered, so the
            // address is worked out afresh each time round.
            JSAMPROW row = out->data() + stride * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return need;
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
}

int inProcessTable(int repeats) {
    const fs::path dir = fs::temp_directory_path() / ("mosaika-bench-inproc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf(
        "\nIn process, on synthetic 4000x3000 pictures (quality 90): the viewer through the host onto\n"
        "the default machine against libjpeg-turbo's decode (islow, no fancy upsampling) into a buffer\n"
        "allocated and touched before the clock starts; best of %d.\n",
        repeats);
    makeFiles(dir);
    auto colour = fixtures::readFile((dir / "colour.jpg").string());
    auto grey = fixtures::readFile((dir / "grey.jpg").string());
    // One line of the table: the viewer's file and options, and the components and scale of the
    // reference decode to set against them. The jpeg pointer also tells the loop below, by
    // comparison with &grey, which full decode belongs to the row.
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
    std::vector<uint8_t> buffer;
    auto referenceTime = [&](const std::vector<uint8_t>& jpeg, int components, int scale) {
        // The first call only asks for the size, outside the clock. Each timed call must return
        // that same size: a decode error would return 0 and abort, so it can't pass for a very
        // fast run.
        std::size_t need = referenceDecodeInto(jpeg, components, scale, nullptr);
        if (need == 0) std::abort();
        buffer.assign(need, 1);  // allocated and every page touched
        return bestSeconds(repeats, [&] {
            if (referenceDecodeInto(jpeg, components, scale, &buffer) != need) std::abort();
        });
    };
    const double colourFull = referenceTime(colour, 3, 1);
    const double greyFull = referenceTime(grey, 1, 1);
    std::printf("%-26s %10s %18s %6s | %s\n", "", "viewer [s]", "libjpeg-turbo [s]", "ratio",
                "vs full decode");
    for (const Row& row : rows) {
        std::vector<std::string> words = row.options;
        for (const char* w : {"-w0", "-i0"}) words.push_back(w);
        words.push_back(row.file);
        double viewer = bestSeconds(repeats, [&] { runViewer(dir, words); });
        // A row whose reference is the plain full decode uses the time already taken above. Grey
        // in mode 0 (1 component, scale 1) does; the monochrome row asks for 1 component of a
        // colour file, so it is timed on its own.
        const bool full = row.scale == 1 && row.outputComponents == (row.jpeg == &grey ? 1 : 3);
        double fullReference = row.jpeg == &grey ? greyFull : colourFull;
        double reference = full ? fullReference : referenceTime(*row.jpeg, row.outputComponents, row.scale);
        std::printf("%-26s %10.3f %18.3f %5.2fx | %5.2fx\n", row.label, viewer, reference, viewer / reference,
                    viewer / fullReference);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}

bool parseOptions(int argc, char** argv, Options& o) {
    const char* env = std::getenv("MOSAIKA_BENCH_PHOTOS");
    // A variable that is set but empty counts as unset, here and for XDG_CACHE_HOME. The --photos
    // option is read later and replaces whatever is chosen here.
    if (env && *env) {
        o.photos = env;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        o.photos = cache && *cache ? fs::path(cache) / "mosaika-bench"
                                   : fs::path(home ? home : "/tmp") / ".cache" / "mosaika-bench";
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Gives the text after "name=" if the argument starts with that, so "--runs=3" yields "3".
        // The "=" is part of the prefix, which keeps a bare "--in-process" from matching and
        // leaves it to its own branch.
        auto value = [&](const char* name) -> std::optional<std::string> {
            std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("--photos")) {
            o.photos = *v;
        } else if (auto v = value("--debs")) {
            o.debs = *v;
        } else if (auto v = value("--runs")) {
            // atoi gives 0 for text that is not a number, and the max raises that and negative
            // values to 1, so there is at least one pair to take a median of.
            o.runs = std::max(1, std::atoi(v->c_str()));
        } else if (auto v = value("--modes")) {
            o.modes.clear();
            for (const std::string& m : split(*v)) {
                int mode = std::atoi(m.c_str());
                // The length is tested first, so "10" is refused and not taken for mode 1. Mode 4
                // and mode 7 are refused because they are not in the list.
                if (m.size() != 1 || !std::strchr("0123568", m[0])) {
                    std::fprintf(stderr, "mosaika_bench: no output mode %s (0, 1, 2, 3, 5, 6, 8)\n",
                                 m.c_str());
                    return false;
                }
                o.modes.push_back(mode);
            }
        } else if (auto v = value("--only")) {
            o.only = split(*v);
        } else if (a == "--quick") {
            // Options take effect in the order given: a --runs or --only after --quick replaces
            // its values, and one before it is overwritten.
            o.only = {"r420", "onemp"};
            o.runs = 3;
        } else if (auto v = value("--djpeg")) {
            o.djpeg = *v;
        } else if (auto v = value("--viewer")) {
            viewerBinary = *v;
        } else if (a == "--in-process") {
            o.inProcessRepeats = 3;
        } else if (auto v = value("--in-process")) {
            o.inProcessRepeats = std::max(1, std::atoi(v->c_str()));
        } else if (a == "--no-photos") {
            o.photosTable = false;
            // Turns the in-process table on so that the run still has something to do. A count
            // already given by --in-process=N is kept.
            if (o.inProcessRepeats == 0) o.inProcessRepeats = 3;
        } else {
            std::fputs(usage, a == "--help" ? stdout : stderr);
            return false;
        }
    }
    if (o.djpeg.empty()) {
        std::optional<std::string> found = findOnPath("djpeg");
        // djpeg is needed only for the photographs; without that table a missing one is accepted
        // and the path stays empty. A path given by --djpeg is not checked here, so a wrong one
        // shows up as failed runs.
        if (!found && o.photosTable) {
            std::fprintf(stderr, "mosaika_bench: needs djpeg (apt-get install libjpeg-turbo-progs)\n");
            return false;
        }
        o.djpeg = found.value_or("");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    int status = 0;
    if (o.photosTable) status = wholeProcessTable(o);
    // The second table runs even when the first returned 1, and the max keeps that result from
    // being replaced by a 0. Exit code 2 is used only for options that parseOptions turns down.
    if (o.inProcessRepeats > 0) status = std::max(status, inProcessTable(o.inProcessRepeats));
    return status;
}
