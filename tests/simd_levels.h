// The vector levels this processor runs, and the viewer run at one of them, for
// the tests that hold every level to the scalar reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display_harness.h"
#include "platform/platform.h"
#include "platform/vector_level.h"
#include "program/decode/kernels.h"
#include "program/jpeg/markers.h"
#include "program/output/band.h"
#include "tests/support/viewer_run.h"

namespace simdtest {

// Whether this processor runs a level's instructions (elsewhere than on x86 a build has
// only the levels its target runs).
inline bool processorRuns(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level == SimdLevel::avx2) return __builtin_cpu_supports("avx2");
    if (level == SimdLevel::sse2) return __builtin_cpu_supports("sse2");
#endif
    (void)level;
    return true;
}

// The levels whose kernels this build has and this processor runs.
inline std::vector<SimdLevel> availableLevels() {
    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2})
        if (kernelsOf(level) && processorRuns(level)) levels.push_back(level);
    return levels;
}

// The level for the kernels called here and for the program's next run.
inline void useLevel(SimdLevel level) {
    platform::setVectorLevel(static_cast<uint8_t>(level));
    usePixelKernels(level);
}

// The headers of one MCU layout for the conversion kernels: luminance h0 x v0,
// chroma 1 x 1, or luminance alone.
inline void setMcuFrame(int h0, int v0, bool grey) {
    frameHeader.componentCount = grey ? 1 : 3;
    frameHeader.maxHSampling = static_cast<int16_t>(h0);
    frameHeader.maxVSampling = static_cast<int16_t>(v0);
    for (int i = 0; i < 3; ++i) {
        frameHeader.components[i].hSampling = static_cast<int16_t>(i == 0 ? h0 : 1);
        frameHeader.components[i].vSampling = static_cast<int16_t>(i == 0 ? v0 : 1);
        scanHeader.components[i].componentIndex = static_cast<int16_t>(i);
    }
}

inline const char* nameOf(SimdLevel level) {
    return level == SimdLevel::avx2 ? "avx2" : level == SimdLevel::sse2 ? "sse2" : "scalar";
}

// Puts the level back whatever a test does.
class LevelGuard {
   public:
    LevelGuard() : saved_(vectorLevel()), kernels_(pixelKernels) {}
    ~LevelGuard() {
        platform::setVectorLevel(saved_);
        pixelKernels = kernels_;
    }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;

   private:
    uint8_t saved_;
    PixelKernels kernels_;
};

// The viewer's exit code for the words, on the rig's machine.
inline int runViewer(displaytest::Rig& rig, const std::vector<std::string>& words) {
    std::vector<const char*> argv{"MOSAIKA"};
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int code = displaytest::exitCodeOf([&] { mosaikaMain(static_cast<int>(argv.size()) - 1, argv.data()); });
    rig.m->releaseProcessResources();
    return code;
}

// Video memory once the viewer has shown file (in directory) with the options
// at the level; displayOnly as the scan driver's bandForDisplayOnly.
inline std::vector<uint8_t> videoMemoryAfter(const std::string& directory,
                                             const std::vector<std::string>& options, const char* file,
                                             SimdLevel level, bool displayOnly) {
    LevelGuard guard;
    useLevel(level);
    bandForDisplayOnly = displayOnly;
    displaytest::Rig rig(displaytest::board(0, 0, 2), directory);
    std::vector<std::string> words = options;
    for (const char* w : {"-w0", "-i0", file}) words.push_back(w);
    const int code = runViewer(rig, words);
    bandForDisplayOnly = true;
    EXPECT_EQ(code, 0) << testrun::readable(rig.console());
    rig.hw().sync();
    return {rig.vram(), rig.vram() + rig.vramBytes()};
}

}  // namespace simdtest
