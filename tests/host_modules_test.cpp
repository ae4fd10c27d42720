// Where the modules come from: only the folders of the installed program (or
// the one MOSAIKA_MODULE_DIR names), never the current directory, and only a
// regular file whose segments the loader can map whole.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "host/outputs.h"
#include "tests/host_frontend_support.h"
#include "tests/host_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using frontendtest::Child;

const std::string builtPng = fs::path(MOSAIKA_BINARY).parent_path() / "mosaika-png.so";

std::string findProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Where the last segment that the loader maps from the file ends.
std::uintmax_t loadedEnd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    ElfW(Ehdr) header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    std::uintmax_t end = 0;
    for (int k = 0; k < header.e_phnum; ++k) {
        ElfW(Phdr) segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + k * sizeof segment));
        in.read(reinterpret_cast<char*>(&segment), sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<std::uintmax_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

void copyPrefix(const std::string& from, const std::string& to, std::uintmax_t bytes) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::resize_file(to, bytes);
}

struct Case {
    const char* what;
    // Makes the module folder `folder` (the run's directory is `dir`).
    std::function<void(const std::string& dir, const std::string& folder)> setUp;
    std::vector<std::string> words;
    int exitCode;
    const char* inMessage;
    bool needsWindow = false;
};

Child runIn(const TempDir& dir, const std::vector<std::string>& words, std::vector<std::string> env,
            const std::string& program = MOSAIKA_BINARY) {
    env.push_back(frontendtest::withoutLeakChecks());
    return frontendtest::runChild(program, words, frontendtest::environmentWith(env, {"MOSAIKA_MODULE_DIR"}),
                                  dir.path(), std::chrono::seconds(20));
}

void putSample(const TempDir& dir) {
    fs::copy_file(std::string(MOSAIKA_SOURCE_DIR) + "/samples/sample.jpg", dir / "x.jpg");
}

const std::vector<std::string> snapshotRun = {"--display=none", "-w0", "--snapshot=o.png", "x.jpg"};
const std::vector<std::string> windowRun = {"--display=window", "-w0", "x.jpg"};

}  // namespace

// Each thing that can lie where a module is looked for: the run names it and
// ends with the code of the part that needed it (74 for the snapshot's
// output, 2 for the window), at once and by itself, with no file made.
TEST(Modules, WhatLiesAtAModulesPlaceIsNamedAndEndsTheRun) {
    if (!host::snapshotsAvailable()) GTEST_SKIP() << "built without libpng";
    // What lies past the loaded segments (symbols, debugging data) is never mapped.
    const auto size = loadedEnd(builtPng);
    ASSERT_GT(size, 4096u);
    const auto fifo = [](const char* name) {
        return [name](const std::string&, const std::string& folder) {
            ASSERT_EQ(::mkfifo((folder + "/" + name).c_str(), 0644), 0);
        };
    };
    const auto cut = [](std::uintmax_t bytes) {
        return [bytes](const std::string&, const std::string& folder) {
            copyPrefix(builtPng, folder + "/mosaika-png.so", bytes);
        };
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&, const std::string&) {}, snapshotRun, 74,
         "/modules (named by MOSAIKA_MODULE_DIR)"},
        {"a FIFO for the snapshots", fifo("mosaika-png.so"), snapshotRun, 74,
         "/modules/mosaika-png.so: not a regular file"},
        {"a FIFO for the window", fifo("mosaika-window.so"), windowRun, 2,
         "/modules/mosaika-window.so: not a regular file", true},
        {"a directory",
         [](const std::string&, const std::string& f) { fs::create_directory(f + "/mosaika-png.so"); },
         snapshotRun, 74, "mosaika-png.so: not a regular file"},
        {"an empty file", cut(0), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"cut in the ELF header", cut(20), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"cut in the segment table", cut(100), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"cut in the first third", cut(size / 3), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"cut in half", cut(size / 2), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"a byte short", cut(size - 1), snapshotRun, 74, "mosaika-png.so: cut short or damaged"},
        {"text",
         [](const std::string&, const std::string& f) {
             std::ofstream(f + "/mosaika-png.so")
                 << "#!/bin/sh\n# Not a module, though long enough to hold an ELF header.\nexit 0\n";
         },
         snapshotRun, 74, "mosaika-png.so: not a shared object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsWindow && !host::windowBuiltIn()) continue;
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        putSample(dir);
        dir.directory("modules");
        c.setUp(dir.path(), dir / "modules");
        Child run = runIn(dir, c.words, {"MOSAIKA_MODULE_DIR=" + (dir / "modules"), "DISPLAY=:999"});
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find("cannot load the module "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "o.png"));
    }
}

// A module planted in the folder the user stands in never runs: not when
// /proc, and with it the executable's own folder, cannot be read, and not when
// MOSAIKA_MODULE_DIR is a relative name. The planted module does run when it
// is named by an absolute folder, so its mark would show.
TEST(Modules, APlantedModuleInTheCurrentDirectoryNeverRuns) {
    if (!host::snapshotsAvailable()) GTEST_SKIP() << "built without libpng";
    const std::string unshare = findProgram("unshare");
    struct Planted {
        const char* what;
        std::vector<std::string> env;
        bool withoutProc;
        bool runs;
        int exitCode;
        const char* inMessage;
    };
    const Planted cases[] = {
        {"/proc unreadable",
         {},
         true,
         false,
         74,
         "the folder of the mosaika executable is unknown (/proc/self/exe"},
        {"MOSAIKA_MODULE_DIR=.",
         {"MOSAIKA_MODULE_DIR=."},
         false,
         false,
         74,
         "MOSAIKA_MODULE_DIR must name a folder by its absolute path, not '.'"},
        {"MOSAIKA_MODULE_DIR=modules/..",
         {"MOSAIKA_MODULE_DIR=modules/.."},
         false,
         false,
         74,
         "absolute path"},
        {"nothing set, /proc there", {}, false, false, 0, ""},
        {"the same folder named absolutely",
         {"MOSAIKA_MODULE_DIR=<dir>"},
         false,
         true,
         74,
         "lacks mosaika_png_encode"},
    };
    std::string skipped;  // why the case without /proc could not run
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        putSample(dir);
        dir.directory("modules");
        fs::copy_file(MOSAIKA_PLANTED_MODULE, dir / "mosaika-png.so");
        std::vector<std::string> env;
        for (std::string e : c.env) {
            if (auto at = e.find("<dir>"); at != std::string::npos) e.replace(at, 5, dir.path());
            env.push_back(e);
        }
        Child run;
        if (c.withoutProc) {
#if defined(__SANITIZE_ADDRESS__)
            skipped = "the sanitizers' runtime needs /proc";
            continue;
#endif
            if (unshare.empty()) {
                skipped = "unshare is not installed";
                continue;
            }
            TempDir probe;
            Child can = frontendtest::runChild(unshare, {"-m", "sh", "-c", "mount -t tmpfs none /proc"}, {},
                                               probe.path());
            if (can.exitCode != 0) {
                skipped = "no mount namespace may be made here: " + can.err;
                continue;
            }
            std::vector<std::string> words = {
                "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"", MOSAIKA_BINARY};
            words.insert(words.end(), snapshotRun.begin(), snapshotRun.end());
            run = runIn(dir, words, env, unshare);
        } else {
            run = runIn(dir, snapshotRun, env);
        }
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(fs::exists(dir / "planted-module-ran"), c.runs) << run.err;
        if (*c.inMessage) {
            EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
        }
        // The snapshot is there exactly when the real module wrote it.
        EXPECT_EQ(fs::exists(dir / "o.png"), c.exitCode == 0) << run.err;
    }
    if (!skipped.empty()) GTEST_SKIP() << "the run without /proc: " << skipped;
}

namespace {

// Copies a file into the folder open at `dir`, with the mode given.
bool copyInto(const std::string& from, int dir, const char* name, mode_t mode) {
    const std::string bytes = frontendtest::readFile(from);
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole && !bytes.empty();
}

// Removes everything below the folder open at `dir` (a path too long to name).
void removeBelow(int dir) {
    std::vector<std::string> names;
    if (DIR* d = ::fdopendir(::dup(dir))) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    for (const std::string& name : names) {
        const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below >= 0) {
            removeBelow(below);
            ::close(below);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
}

}  // namespace

// An executable whose path is longer than the kernel hands out for
// /proc/self/exe does not know its folder: it loads nothing, not even the
// module planted beside it in the folder it runs in.
TEST(Modules, AnExecutableDeeperThanAPathHoldsLoadsNoModule) {
    if (!host::snapshotsAvailable()) GTEST_SKIP() << "built without libpng";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    putSample(dir);
    int deep = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(deep, 0);
    const std::string component(200, 'd');
    std::size_t length = dir.path().size();
    while (length <= 4200) {
        ASSERT_EQ(::mkdirat(deep, component.c_str(), 0755), 0);
        const int next = ::openat(deep, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(deep);
        deep = next;
        ASSERT_GE(deep, 0);
        length += 1 + component.size();
    }
    ASSERT_TRUE(copyInto(MOSAIKA_BINARY, deep, "mosaika", 0755));
    ASSERT_TRUE(copyInto(MOSAIKA_PLANTED_MODULE, deep, "mosaika-png.so", 0644));
    const std::vector<std::string> words = {"--display=none", "-w0", "--snapshot=" + (dir / "o.png"),
                                            dir / "x.jpg"};
    const std::vector<std::string> env =
        frontendtest::environmentWith({frontendtest::withoutLeakChecks()}, {"MOSAIKA_MODULE_DIR"});
    const std::string errPath = dir / "child.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        if (::fchdir(deep) != 0) ::_exit(126);
        frontendtest::execChild("./mosaika", words, env);
    }
    Child run;
    frontendtest::waitFor(pid, run, std::chrono::seconds(20));
    run.err = frontendtest::readFile(errPath);
    EXPECT_EQ(run.exitCode, 74) << run.err;
    EXPECT_NE(run.err.find("the folder of the mosaika executable is unknown (/proc/self/exe"),
              std::string::npos)
        << run.err;
    EXPECT_NE(::faccessat(deep, "planted-module-ran", F_OK, 0), 0) << "the planted module ran";
    EXPECT_FALSE(fs::exists(dir / "o.png"));
    // Too deep for the paths that remove_all builds.
    removeBelow(deep);
    ::close(deep);
    std::error_code ignored;
    fs::remove_all(dir / component, ignored);
}
