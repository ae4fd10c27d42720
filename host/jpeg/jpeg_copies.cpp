#include "host/jpeg/jpeg_copies.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

void setWhy(MosaikaJpegCopy* copy, const char* text) {
    std::snprintf(copy->why, sizeof copy->why, "%s", text);
}

// libjpeg-turbo reports through longjmp: everything the jump must see lives
// behind a pointer made before setjmp, never in the frame's registers.
struct Transcode {
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    MosaikaJpegCopy* copy = nullptr;
    jpeg_decompress_struct source{};
    jpeg_compress_struct target{};
    bool sourceMade = false, targetMade = false;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;

    ~Transcode() {
        if (targetMade) jpeg_destroy_compress(&target);
        if (sourceMade) jpeg_destroy_decompress(&source);
        std::free(out);
    }
};

Transcode& of(j_common_ptr info) { return *reinterpret_cast<Transcode*>(info->client_data); }

void failed(j_common_ptr info) {
    Transcode& t = of(info);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    setWhy(t.copy, text);
    std::longjmp(t.jump, 1);
}

// A warning is damage the decoder papered over: no copy of such a file.
void message(j_common_ptr info, int level) {
    if (level < 0) failed(info);
}

void quiet(j_common_ptr) {}

bool isJfif(const jpeg_marker_struct* m) {
    return m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
}
bool isAdobe(const jpeg_marker_struct* m) {
    return m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
}

bool keep(MosaikaJpegCopy* copy, const unsigned char* bytes, size_t size) {
    copy->bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!copy->bytes) {
        setWhy(copy, "out of memory");
        return false;
    }
    std::memcpy(copy->bytes, bytes, size);
    copy->size = size;
    return true;
}

}  // namespace

MOSAIKA_JPEG_API int mosaika_jpeg_baseline_copy(const unsigned char* data, size_t size,
                                                MosaikaJpegCopy* copy) {
    copy->bytes = nullptr;
    copy->size = 0;
    copy->why[0] = 0;
    auto work = std::make_unique<Transcode>();
    Transcode* t = work.get();
    t->copy = copy;
    jpeg_std_error(&t->errors);
    t->errors.error_exit = failed;
    t->errors.emit_message = message;
    t->errors.output_message = quiet;
    if (setjmp(t->jump)) return 0;
    t->source.err = &t->errors;
    t->source.client_data = t;
    jpeg_create_decompress(&t->source);
    t->sourceMade = true;
    jpeg_mem_src(&t->source, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&t->source, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&t->source, JPEG_APP0 + n, 0xFFFF);
    jpeg_read_header(&t->source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&t->source);

    t->target.err = &t->errors;
    t->target.client_data = t;
    jpeg_create_compress(&t->target);
    t->targetMade = true;
    jpeg_copy_critical_parameters(&t->source, &t->target);
    t->target.arith_code = FALSE;
    // The standard tables: fitted ones would take a second pass over the coefficients, a quarter of the
    // copy's time, for a copy that lives in memory only while the viewer reads it.
    t->target.optimize_coding = FALSE;
    jpeg_mem_dest(&t->target, &t->out, &t->outSize);
    jpeg_write_coefficients(&t->target, coefficients);
    // The JFIF and Adobe segments the library writes itself are not written twice.
    for (jpeg_saved_marker_ptr m = t->source.marker_list; m; m = m->next) {
        if (t->target.write_JFIF_header && isJfif(m)) continue;
        if (t->target.write_Adobe_marker && isAdobe(m)) continue;
        jpeg_write_marker(&t->target, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&t->target);
    jpeg_finish_decompress(&t->source);
    // The coefficients go before the copy is taken: the process holds one picture's worth at a time.
    jpeg_destroy_compress(&t->target);
    jpeg_destroy_decompress(&t->source);
    t->targetMade = t->sourceMade = false;
    return keep(copy, t->out, t->outSize) ? 1 : 0;
}

MOSAIKA_JPEG_API int mosaika_jpeg_upright_copy(const unsigned char* data, size_t size, int orientation,
                                               MosaikaJpegCopy* copy) {
    copy->bytes = nullptr;
    copy->size = 0;
    copy->why[0] = 0;
    static const int operations[9] = {0,           TJXOP_NONE,      TJXOP_HFLIP, TJXOP_ROT180,
                                      TJXOP_VFLIP, TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE,
                                      TJXOP_ROT270};
    if (orientation < 2 || orientation > 8) {
        setWhy(copy, "no such orientation");
        return 0;
    }
    tjhandle handle = tjInitTransform();
    if (!handle) {
        setWhy(copy, tjGetErrorStr2(nullptr));
        return 0;
    }
    tjtransform transform{};
    transform.op = operations[orientation];
    transform.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int status = tjTransform(handle, data, static_cast<unsigned long>(size), 1, &out, &outSize,
                                   &transform, TJFLAG_STOPONWARNING);
    bool made = status == 0 && keep(copy, out, outSize);
    if (status != 0) setWhy(copy, tjGetErrorStr2(handle));
    tjFree(out);
    tjDestroy(handle);
    return made ? 1 : 0;
}

MOSAIKA_JPEG_API void mosaika_jpeg_free(MosaikaJpegCopy* copy) {
    std::free(copy->bytes);
    copy->bytes = nullptr;
    copy->size = 0;
}
