// Test pictures: synthetic images, JPEG files made from them with libjpeg-turbo,
// and libjpeg-turbo's own decode of a file as the reference to compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// An 8-bit picture, row-major, `components` bytes per pixel (1 grey, 3 R G B).
struct Picture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;

    uint8_t* pixel(int x, int y) { return &samples[(static_cast<std::size_t>(y) * width + x) * components]; }
    const uint8_t* pixel(int x, int y) const {
        return &samples[(static_cast<std::size_t>(y) * width + x) * components];
    }
};

// Sampling factors per component, in frame order (Y, Cb, Cr, or the grey component).
struct Sampling {
    const char* name;
    int components;
    int h[3];
    int v[3];
};

namespace sampling {
inline constexpr Sampling s444{"4:4:4", 3, {1, 1, 1}, {1, 1, 1}};
inline constexpr Sampling s422{"4:2:2", 3, {2, 1, 1}, {1, 1, 1}};
inline constexpr Sampling s420{"4:2:0", 3, {2, 1, 1}, {2, 1, 1}};
inline constexpr Sampling s411{"4:1:1", 3, {4, 1, 1}, {1, 1, 1}};
inline constexpr Sampling s1x2{"1x2", 3, {1, 1, 1}, {2, 1, 1}};
inline constexpr Sampling s3x1{"3x1", 3, {3, 1, 1}, {1, 1, 1}};
// Chroma sampled more finely than luminance: the luminance is the subsampled one.
inline constexpr Sampling chroma2x1{"Y1x1-C2x1", 3, {1, 2, 2}, {1, 1, 1}};
inline constexpr Sampling chroma2x2Mixed{"2x2-2x1-1x1", 3, {2, 2, 1}, {2, 1, 1}};
inline constexpr Sampling grey{"grey", 1, {1, 0, 0}, {1, 0, 0}};
inline constexpr Sampling grey2x2{"grey-2x2", 1, {2, 0, 0}, {2, 0, 0}};
}  // namespace sampling

// A colourful picture of gradients, discs, bars and a little noise; the same
// arguments always give the same picture. components 1 gives its luminance.
// The noise (seeded) gives the transform something to do in flat areas.
Picture makePicture(int width, int height, int components, unsigned seed = 1, bool noisy = true);

struct EncodeOptions {
    Sampling sampling = sampling::s420;
    int quality = 90;
    int restartInterval = 0;  // MCUs per interval
    int restartInRows = 0;    // MCU rows per interval (used when restartInterval is 0)
    bool optimizeCoding = false;
    bool progressive = false;    // SOF2, for the unsupported-format fixtures
    bool separateScans = false;  // baseline, one scan per component (non-interleaved)
    bool writeJfif = true;
    bool cmyk = false;  // four components (the picture's RGB taken as C M Y, K from luminance)
};

// Encodes the picture (its component count must match the sampling's) into a JPEG file's bytes.
std::vector<uint8_t> encodeJpeg(const Picture& picture, const EncodeOptions& options);

// libjpeg-turbo's decode: islow DCT, no fancy upsampling, scaled by 1/scaleDenom (1, 2, 4, 8).
// outputComponents 3 gives RGB (grey files replicated), 1 the luminance alone.
Picture referenceDecode(const std::vector<uint8_t>& jpeg, int outputComponents = 3, int scaleDenom = 1);
// The same decode stopped before the colour conversion: Y, Cb, Cr (or Y alone) per
// pixel after upsampling, each already clamped to 0..255.
Picture referenceDecodeYcc(const std::vector<uint8_t>& jpeg);

// The one-eighth picture the DC terms alone give: each pixel the mean of one
// 8x8 area at the largest sampling, every component's block mean taken from the
// block that covers it (no interpolation), converted to RGB. Not rounded to
// 8 bits before conversion, so it is the exact value a DC-only path approximates.
struct MeanPicture {
    int width = 0;
    int height = 0;
    std::vector<double> rgb;  // 3 values per pixel, 0..255 (not clamped)
};
MeanPicture referenceBlockMeans(const std::vector<uint8_t>& jpeg);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fixtures
