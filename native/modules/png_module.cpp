// The snapshot encoder, a module of its own so that only a run that writes a
// snapshot maps libpng (and zlib).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// libpng reports through longjmp; nothing with a destructor lives in the frame
// that setjmp marks, so the jump leaks nothing.
struct PngMessage {
    char* text;
    std::size_t size;
    bool outOfMemory = false;
};

void pngError(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, m->size, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// A failed allocation is the host's own failure, not the file's: told apart.
png_voidp pngAllocate(png_structp png, png_alloc_size_t size) {
    void* block = std::malloc(size);
    if (!block) static_cast<PngMessage*>(png_get_mem_ptr(png))->outOfMemory = true;
    return block;
}

void pngRelease(png_structp, png_voidp block) { std::free(block); }

// libpng's own writer says only "Write Error"; the system's reason says what
// went wrong (a full disk, a file-size limit).
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, std::strerror(errno ? errno : EIO));
}

void pngFlush(png_structp png) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fflush(file) != 0) png_error(png, std::strerror(errno ? errno : EIO));
}

}  // namespace

// An 8-bit RGB PNG of width x height pixels (rows of width * 3 bytes) into
// file; 0 with the reason in message when it failed, -1 when memory ran out.
extern "C" __attribute__((visibility("default"))) int mosaika_png_encode(std::FILE* file, int width,
                                                                         int height, const uint8_t* rgb,
                                                                         char* text, std::size_t size) {
    PngMessage message{text, size};
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning,
                                                &message, pngAllocate, pngRelease);
    if (!png) {
        std::snprintf(text, size, "libpng could not start");
        return message.outOfMemory ? -1 : 0;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return message.outOfMemory ? -1 : 0;
    }
    png_set_write_fn(png, file, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Snapshots are taken often (every key read); speed matters more than size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}
