/*
 * Draws repeatable test pictures, compresses them in memory with libjpeg and reads such streams
 * back as reference values. The pixel readers share decode and differ in the colour space they ask
 * for, while the block means come straight from the DC coefficients with no inverse transform.
 * Each function that drives libjpeg installs onError and its setjmp point before creating the
 * codec object, so a library error destroys that object and comes out as std::runtime_error. Codec
 * settings belong between creating the object and starting it.
 */
#include "tests/support/jpeg_fixtures.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

namespace {

// libjpeg reports errors through a callback that must not return: jump back to
// the call that started the work and turn it into an exception there.
struct ErrorManager {
    // Has to stay the first member: libjpeg hands back a pointer to this part alone, and onError
    // casts it to the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf resume;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    // Makes setjmp return 1 in the function that owns the codec object, with the message already
    // stored for the exception.
    std::longjmp(manager->resume, 1);
}

// Limits first and then rounds to nearest: 127.5 gives 128, -3.2 gives 0 and 300 gives 255.
uint8_t clampByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

}  // namespace

// Paints in layers, each overwriting the one before: gradients, discs, bars, then inverted checks,
// with noise added last. A component count other than 1 writes three bytes per pixel, so it must
// be at least 3.
Picture makePicture(int width, int height, int components, unsigned seed, bool noisy) {
    Picture p;
    p.width = width;
    p.height = height;
    p.components = components;
    p.samples.resize(static_cast<std::size_t>(width) * height * components);
    unsigned state = seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 20, because the low bits of this kind of generator repeat quickly, and
        // moves 0..31 to -16..15.
        return static_cast<int>((state >> 16) & 31) - 16;
    };
    const double w = width, h = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double fx = x / w, fy = y / h;
            // Diagonal gradients in each channel.
            double r = 255 * fx, g = 255 * fy, b = 255 * (1 - fx) * (0.5 + 0.5 * fy);
            // Two discs of flat colour with hard edges.
            double d1 = std::hypot(x - 0.3 * w, y - 0.4 * h), d2 = std::hypot(x - 0.7 * w, y - 0.6 * h);
            // The added 1 keeps a disc visible in tiny pictures. For 100x50 the radius is 0.22 *
            // 50 + 1 = 12, and the second disc gets 9.6.
            double radius = 0.22 * std::min(w, h) + 1;
            if (d1 < radius) r = 240, g = 40, b = 60;
            if (d2 < radius * 0.8) r = 30, g = 200, b = 230;
            // Vertical bars of saturated colours across the bottom fifth.
            if (y > 0.8 * h) {
                // Stays in 0..7 because x is below width: at width 100, x = 12 gives 0, x = 13
                // gives 1 and x = 99 gives 7.
                int bar = (x * 8) / std::max(width, 1);
                static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
                r = bars[bar][0], g = bars[bar][1], b = bars[bar][2];
            }
            // Fine checks in the top-left corner, which give the transform high frequencies.
            if (x < w / 6 && y < h / 6 && ((x / 2 + y / 2) & 1)) r = 255 - r, g = 255 - g, b = 255 - b;
            // Drawn once per pixel whatever the component count, so grey and colour pictures of
            // one size and seed get the same noise sequence.
            int n = noisy ? noise() : 0;
            uint8_t* out = p.pixel(x, y);
            if (components == 1) {
                out[0] = clampByte(0.299 * r + 0.587 * g + 0.114 * b + n / 2);
            } else {
                out[0] = clampByte(r + n / 2);
                // Green moves by -5..5 where red and blue move by -8..7, so the noise reaches
                // chroma as well as luminance.
                out[1] = clampByte(g + n / 3);
                out[2] = clampByte(b + n / 2);
            }
        }
    }
    return p;
}

std::vector<uint8_t> encodeJpeg(const Picture& picture, const EncodeOptions& options) {
    const int inputComponents = options.cmyk ? 4 : picture.components;
    if (!options.cmyk && picture.components != options.sampling.components)
        throw std::invalid_argument("picture and sampling differ in component count");
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    // The handler jpeg_std_error installs ends the process, so it is replaced after that call has
    // filled the structure.
    errors.base.error_exit = onError;
    // Null and zero make jpeg_mem_dest allocate the output itself with malloc, which is why it is
    // released with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(static_cast<std::size_t>(picture.width) * inputComponents);
    // libjpeg keeps a pointer to this script, so the array has to live until compression ends.
    jpeg_scan_info scans[3]{};
    if (setjmp(errors.resume)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw std::runtime_error(std::string("libjpeg: ") + errors.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = inputComponents;
    info.in_color_space = options.cmyk ? JCS_CMYK : picture.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space and component count set above, and resets the other parameters,
    // so every option is applied after it.
    jpeg_set_defaults(&info);
    // TRUE caps the quantiser steps at 255, which baseline tables require even at low quality.
    jpeg_set_quality(&info, options.quality, TRUE);
    // CMYK keeps the default factors, as Sampling has room for only three components.
    if (!options.cmyk) {
        for (int c = 0; c < options.sampling.components; ++c) {
            info.comp_info[c].h_samp_factor = options.sampling.h[c];
            info.comp_info[c].v_samp_factor = options.sampling.v[c];
        }
    }
    info.dct_method = JDCT_ISLOW;
    info.restart_interval = static_cast<unsigned>(options.restartInterval);
    info.restart_in_rows = options.restartInRows;
    info.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
    info.write_JFIF_header = options.writeJfif ? TRUE : FALSE;
    if (options.progressive) jpeg_simple_progression(&info);
    // Comes after the progressive script and replaces it when both options are set. Covering
    // coefficients 0 to 63 in one pass, with Ah and Al left at zero, makes the scans sequential.
    if (options.separateScans) {
        for (int c = 0; c < info.num_components && c < 3; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Ss = 0;
            scans[c].Se = 63;
        }
        info.scan_info = scans;
        info.num_scans = std::min(info.num_components, 3);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const uint8_t* src = picture.pixel(0, static_cast<int>(info.next_scanline));
        if (options.cmyk) {
            for (int x = 0; x < picture.width; ++x) {
                const uint8_t* s = src + static_cast<std::size_t>(x) * picture.components;
                uint8_t* d = &row[static_cast<std::size_t>(x) * 4];
                d[0] = s[0];
                d[1] = s[picture.components > 1 ? 1 : 0];
                d[2] = s[picture.components > 2 ? 2 : 0];
                // K is the inverse of the first sample, and a grey picture repeats its one sample
                // in C, M and Y: R G B 200, 50, 10 becomes 200, 50, 10, 55.
                d[3] = static_cast<uint8_t>(255 - s[0]);
            }
        } else {
            std::copy(src, src + row.size(), row.begin());
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the last bytes and sets the final buffer and size, so the copy has to come after it.
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

namespace {

// Passes the file's own colour space to the callback, which picks the output space from it.
Picture decode(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE (*space)(J_COLOR_SPACE source),
               int scaleDenom) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    Picture p;
    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("libjpeg: ") + errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header fills in default output settings, so these overrides would be lost if made
    // before it.
    info.out_color_space = space(info.jpeg_color_space);
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&info);
    // Known only after the start call, which rounds up when scaling: 17 pixels at 1/8 give 3.
    p.width = static_cast<int>(info.output_width);
    p.height = static_cast<int>(info.output_height);
    p.components = info.output_components;
    p.samples.resize(static_cast<std::size_t>(p.width) * p.height * p.components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {p.pixel(0, static_cast<int>(info.output_scanline))};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return p;
}

}  // namespace

// Any outputComponents other than 1 asks for RGB. libjpeg has no CMYK to RGB conversion, so a CMYK
// file ends in the exception.
Picture referenceDecode(const std::vector<uint8_t>& jpeg, int outputComponents, int scaleDenom) {
    if (outputComponents == 1)
        return decode(
            jpeg, [](J_COLOR_SPACE) { return JCS_GRAYSCALE; }, scaleDenom);
    return decode(
        jpeg, [](J_COLOR_SPACE) { return JCS_RGB; }, scaleDenom);
}

// Grey files must ask for grey, because libjpeg does not expand grey to YCbCr.
Picture referenceDecodeYcc(const std::vector<uint8_t>& jpeg) {
    return decode(
        jpeg, [](J_COLOR_SPACE source) { return source == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_YCbCr; }, 1);
}

MeanPicture referenceBlockMeans(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    MeanPicture out;
    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("libjpeg: ") + errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Takes the place of jpeg_start_decompress: it reads the whole file into coefficient arrays
    // and produces no pixels.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&info);
    const int count = info.num_components;
    out.width = (static_cast<int>(info.image_width) + 7) / 8;
    out.height = (static_cast<int>(info.image_height) + 7) / 8;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // A one-component frame is one block per MCU whatever factors it declares.
    int hMax = count == 1 ? 1 : info.max_h_samp_factor, vMax = count == 1 ? 1 : info.max_v_samp_factor;
    std::vector<double> means(3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < count && c < 3; ++c) {
                jpeg_component_info& comp = info.comp_info[c];
                int h = count == 1 ? 1 : comp.h_samp_factor, v = count == 1 ? 1 : comp.v_samp_factor;
                // Maps a full-resolution block to the component's own grid: with 4:2:0 chroma, h =
                // 1 and hMax = 2, so x = 5 reads block 2.
                JDIMENSION bx = static_cast<JDIMENSION>(x * h / hMax),
                           by = static_cast<JDIMENSION>(y * v / vMax);
                // The arrays are padded to whole MCUs, so 3 block rows with v = 2 count as 4.
                JDIMENSION rowsInArray = (comp.height_in_blocks + v - 1) / v * v;
                JDIMENSION colsInArray = (comp.width_in_blocks + h - 1) / h * h;
                if (bx >= colsInArray) bx = colsInArray - 1;
                if (by >= rowsInArray) by = rowsInArray - 1;
                JBLOCKARRAY rowBlocks = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                                        coefficients[c], by, 1, FALSE);
                double dc = rowBlocks[0][bx][0] * static_cast<double>(comp.quant_table->quantval[0]);
                // The DC term is eight times the block mean, less the level shift of 128:
                // coefficient -32 with step 16 gives -512 / 8 + 128 = 64.
                means[c] = dc / 8 + 128;
            }
            double* px = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
            // The first three components are taken as Y, Cb and Cr without looking at the declared
            // colour space.
            if (count >= 3) {
                double yy = means[0], cb = means[1] - 128, cr = means[2] - 128;
                px[0] = yy + 1.402 * cr;
                px[1] = yy - 0.344136 * cb - 0.714136 * cr;
                px[2] = yy + 1.772 * cb;
            } else {
                px[0] = px[1] = px[2] = means[0];
            }
            // Strong chroma can overshoot: Y 255 with Cr 228 gives red 395.2, cut to 255.
            for (int k = 0; k < 3; ++k) px[k] = std::min(255.0, std::max(0.0, px[k]));
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// Stream buffer iterators skip no whitespace, and an empty file gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since writing to a failed stream does nothing and leaves the
    // error set.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixtures
