// Reading a PNG back with libpng, for the tests that check what was written.
#pragma once

#if __has_include(<png.h>)
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#define HAVE_PNG_READER 1

namespace pngtest {

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool ok = false;
};

// An 8-bit RGB PNG read back with libpng.
inline Png readPng(const std::filesystem::path& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    return out;
}

}  // namespace pngtest

#endif
