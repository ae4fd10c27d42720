#include "fuzz/reference.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "fuzz/jpeg.h"

namespace fuzz {

namespace {

// The viewer's own limits (see the frame and scan parsers and the band allocation).
constexpr int longestParameters = 4096;  // parameters of SOF, DHT, DQT, DRI, DNL, SOS
constexpr int widestBand = 10922;        // 3 bytes a pixel in a row of at most 32767 bytes
// The fuzzer's own budget: a reference for larger pictures costs more than it finds.
constexpr long mostPixels = 1L << 20;
// The transform is 16-bit fixed point on 16 x the coefficients: a block whose
// dequantised coefficients add up to more than this wraps inside it (the fuzzer
// finds differences of a hundred levels and more from 4096 on).
constexpr long largestCoefficientSum = 2048;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf resume;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->resume, 1);
}

// A warning (level -1) ends the decode as an error does: the input is one that
// libjpeg had to repair, and the viewer is free to refuse it.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->resume, 1);
}

void quiet(j_common_ptr) {}

uint8_t clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// The header segments before the first scan, for what the viewer refuses or reads
// differently from libjpeg. Returns the reason, or nullptr.
const char* viewerOnlyRefusal(std::span<const uint8_t> d, std::size_t& scanData) {
    std::size_t i = 2;  // after SOI, which libjpeg wants first
    bool dcDefined[2] = {false, false}, acDefined[2] = {false, false};
    uint32_t restartInterval = 0;
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF) return nullptr;  // libjpeg refuses it anyway
        while (i < d.size() && d[i] == 0xFF) ++i;
        if (i + 2 >= d.size()) return nullptr;
        uint8_t code = d[i];
        // libjpeg passes over the markers without parameters (RSTn, TEM); before the
        // scan the viewer finds no frame or an undefined marker there (exit code 3).
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) return "RSTn or TEM before the scan";
        std::size_t length = static_cast<std::size_t>(d[i + 1] << 8 | d[i + 2]);
        const std::size_t start = i + 3, end = i + 1 + length;
        if (length < 2 || end > d.size()) return nullptr;
        bool whole = code == 0xC0 || code == 0xC1 || code == 0xC4 || code == 0xDB || code == 0xDD ||
                     code == 0xDC || code == 0xDA;
        // The viewer stops at longer parameters of the segments it reads whole (exit code 3).
        if (whole && length - 2 > longestParameters) return "parameters longer than 4096 bytes";
        // The viewer takes the height of a DNL before the scan; libjpeg passes over it.
        if (code == 0xDC) return "DNL before the scan";
        if (code == 0xC4) {
            // The viewer has Huffman tables 0 and 1 only and refuses the others (exit code 3).
            for (std::size_t p = start; p + 17 <= end;) {
                uint8_t c = d[p];
                if ((c & 0x0F) > 1) return "Huffman table number above 1";
                (c >> 4 ? acDefined : dcDefined)[c & 1] = true;
                std::size_t total = 0;
                for (int l = 1; l <= 16; ++l) total += d[p + l];
                p += 17 + total;
            }
        }
        if (code == 0xDD && length >= 4)
            restartInterval = static_cast<uint32_t>(d[start] << 8 | d[start + 1]);
        if (code == 0xDA) {
            // The viewer counts down to a restart from the interval + 1 in a signed 16-bit
            // word: from 32767 on that starts at or below 0, and it looks for a marker at once.
            if (restartInterval >= 32767) return "restart interval of 32767 or more";
            // libjpeg fills in the usual tables for a scan that names one no DHT
            // defined (as Motion-JPEG leaves them out); the viewer refuses it (exit code 3).
            for (std::size_t k = 0; k < d[start] && start + 2 + 2 * k < end; ++k) {
                uint8_t tables = d[start + 2 + 2 * k];
                if ((tables >> 4) <= 1 && !dcDefined[tables >> 4])
                    return "Huffman table left to the defaults";
                if ((tables & 15) <= 1 && !acDefined[tables & 15])
                    return "Huffman table left to the defaults";
            }
            scanData = end;
            return nullptr;
        }
        i = end;
    }
    return nullptr;
}

}  // namespace

bool decodeReference(std::span<const uint8_t> jpeg, Reference& out, const char*& why) {
    why = "libjpeg error or warning";
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::size_t scanData = jpeg.size();
    if (const char* refusal = viewerOnlyRefusal(jpeg, scanData)) {
        why = refusal;
        return false;
    }

    // Both passes share the error manager; `pass` says which object to destroy.
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.base.output_message = quiet;
    jpeg_create_decompress(&info);
    // A fresh reason for a header the viewer refuses; the setjmp below keeps it.
    const char* volatile reason = "libjpeg error or warning";
    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        why = reason;
        return false;
    }

    auto start = [&]() -> bool {
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
        // The viewer decodes baseline and extended sequential Huffman frames only.
        if (info.progressive_mode || info.arith_code) {
            reason = "not sequential Huffman";
            return false;
        }
        if (info.num_components != 1 && info.num_components != 3) {
            reason = "neither one nor three components";
            return false;
        }
        // A frame whose first scan does not hold every component is refused (exit code 4).
        if (info.comps_in_scan != info.num_components) {
            reason = "non-interleaved three-component frame";
            return false;
        }
        // The viewer takes the components as Y, Cb, Cr in scan order.
        for (int c = 0; c < info.comps_in_scan; ++c)
            if (info.cur_comp_info[c]->component_index != c) {
                reason = "scan order differs from frame order";
                return false;
            }
        int hMax = info.num_components == 1 ? 1 : info.max_h_samp_factor;
        long rounded = (static_cast<long>(info.image_width) + 8 * hMax - 1) / (8 * hMax) * (8 * hMax);
        if (info.image_width > 32767 || info.image_height > 32767 || rounded > widestBand) {
            reason = "wider or taller than the viewer shows";
            return false;
        }
        if (static_cast<long>(info.image_width) * info.image_height > mostPixels) {
            reason = "more pixels than the fuzzer compares";
            return false;
        }
        // Three components are Y, Cb, Cr whatever an Adobe marker or the identifiers say.
        info.jpeg_color_space = info.num_components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
        info.out_color_space = info.jpeg_color_space;
        info.dct_method = JDCT_ISLOW;
        info.do_fancy_upsampling = FALSE;
        info.do_block_smoothing = FALSE;
        return true;
    };

    // Pass one: the coefficients, for the range check and the block means.
    if (!start()) {
        jpeg_destroy_decompress(&info);
        why = reason;
        return false;
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&info);
    const int count = info.num_components;
    out.width = static_cast<int>(info.image_width);
    out.height = static_cast<int>(info.image_height);
    out.components = count;
    out.blocksWide = (out.width + 7) / 8;
    out.blocksHigh = (out.height + 7) / 8;
    out.blockMeans.assign(static_cast<std::size_t>(out.blocksWide) * out.blocksHigh * 3, 0.0);
    for (int c = 0; c < count; ++c) {
        jpeg_component_info& comp = info.comp_info[c];
        const UINT16* q = comp.quant_table->quantval;
        for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                              coefficients[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx) {
                // A zero run in corrupt AC data may carry the position past 63: libjpeg
                // stores the coefficient at 63, the viewer ends the block (both free
                // choices). A last coefficient that is not zero is where that can show.
                if (row[0][bx][DCTSIZE2 - 1] != 0) {
                    reason = "last coefficient not zero";
                    jpeg_destroy_decompress(&info);
                    why = reason;
                    return false;
                }
                long sum = 0;
                for (int k = 0; k < DCTSIZE2; ++k) sum += std::labs(static_cast<long>(row[0][bx][k]) * q[k]);
                if (sum > largestCoefficientSum) {
                    reason = "coefficients beyond the 16-bit transform";
                    jpeg_destroy_decompress(&info);
                    why = reason;
                    return false;
                }
            }
        }
    }
    // The block means as the eighth-size mode shows them: one block of each component per
    // picture block, a smaller component's block standing for several.
    int hMax = count == 1 ? 1 : info.max_h_samp_factor, vMax = count == 1 ? 1 : info.max_v_samp_factor;
    for (int y = 0; y < out.blocksHigh; ++y)
        for (int x = 0; x < out.blocksWide; ++x)
            for (int c = 0; c < count; ++c) {
                jpeg_component_info& comp = info.comp_info[c];
                int h = count == 1 ? 1 : comp.h_samp_factor, v = count == 1 ? 1 : comp.v_samp_factor;
                JDIMENSION bx = static_cast<JDIMENSION>(x * h / hMax),
                           by = static_cast<JDIMENSION>(y * v / vMax);
                JDIMENSION rows = (comp.height_in_blocks + v - 1) / v * v;
                JDIMENSION cols = (comp.width_in_blocks + h - 1) / h * h;
                bx = std::min(bx, cols - 1);
                by = std::min(by, rows - 1);
                JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                                  coefficients[c], by, 1, FALSE);
                double dc = row[0][bx][0] * static_cast<double>(comp.quant_table->quantval[0]);
                out.blockMeans[(static_cast<std::size_t>(y) * out.blocksWide + x) * 3 + c] = dc / 8 + 128;
            }
    jpeg_finish_decompress(&info);

    // Pass two: the samples.
    if (!start()) {
        jpeg_destroy_decompress(&info);
        why = reason;
        return false;
    }
    jpeg_start_decompress(&info);
    const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
    out.ycc.resize(pixels * count);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {&out.ycc[static_cast<std::size_t>(info.output_scanline) * out.width * count]};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    out.consumed = jpeg.size() - info.src->bytes_in_buffer;
    jpeg_destroy_decompress(&info);
    // libjpeg takes 0xFF fill bytes before a stuffed zero in the entropy-coded data
    // as one 0xFF data byte; the viewer stops at the second 0xFF (exit code 3).
    for (std::size_t i = scanData; i + 1 < out.consumed; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xFF) {
            why = "fill bytes in the entropy-coded data";
            return false;
        }
    // Whole bytes the last MCUs of an interval leave unread are dropped without a
    // warning by libjpeg where its read-ahead (a 64-bit buffer) has reached the
    // restart marker; the viewer takes no byte before it needs its bits, so where
    // those bytes hold a stuffed 0xFF, its restart search meets 0xFF 0x00 and
    // takes 0x00 for the marker (exit code 3).
    constexpr std::size_t readAhead = 8;
    for (std::size_t i = scanData; i + 3 < out.consumed; ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0x00) continue;
        for (std::size_t j = i + 2; j <= i + 2 + readAhead && j + 1 < out.consumed; ++j)
            if (jpeg[j] == 0xFF && (jpeg[j + 1] & 0xF8) == 0xD0) {
                why = "a stuffed 0xFF shortly before a restart marker";
                return false;
            }
    }

    out.rgb.resize(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        uint8_t* o = &out.rgb[p * 3];
        if (count == 1) {
            o[0] = o[1] = o[2] = out.ycc[p];
            continue;
        }
        double y = out.ycc[p * 3], cb = out.ycc[p * 3 + 1] - 128.0, cr = out.ycc[p * 3 + 2] - 128.0;
        o[0] = clamp(y + 1.402 * cr);
        o[1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
        o[2] = clamp(y + 1.772 * cb);
    }
    return true;
}

}  // namespace fuzz
