// Lossless copies of JPEG files by libjpeg-turbo, bytes in and bytes out. The
// names are C names: the native host finds them in its module, and the web
// page links this file as it is.
#pragma once

#include <stddef.h>

#if defined(__GNUC__)
#define MOSAIKA_JPEG_API extern "C" __attribute__((visibility("default")))
#else
#define MOSAIKA_JPEG_API extern "C"
#endif

struct MosaikaJpegCopy {
    unsigned char* bytes;  // the copy (malloc); mosaika_jpeg_free gives it back
    size_t size;
    char why[200];  // when no copy was made: libjpeg-turbo's reason
};

// A baseline sequential Huffman copy of a progressive or arithmetic-coded
// file: the same quantised coefficients, quantisation tables and sampling,
// with the comment and application segments kept. 1 when made; 0 (nothing
// to free) when libjpeg-turbo cannot read the whole file without a warning.
MOSAIKA_JPEG_API int mosaika_jpeg_baseline_copy(const unsigned char* data, size_t size,
                                                struct MosaikaJpegCopy* copy);

// A copy turned or mirrored as EXIF orientation 2 to 8 asks, so that it stands
// upright; partial MCUs at the edges a lossless turn cannot keep are left
// out. Every segment is kept as it is (the orientation tag too). 1 when made.
MOSAIKA_JPEG_API int mosaika_jpeg_upright_copy(const unsigned char* data, size_t size, int orientation,
                                               struct MosaikaJpegCopy* copy);

MOSAIKA_JPEG_API void mosaika_jpeg_free(struct MosaikaJpegCopy* copy);
