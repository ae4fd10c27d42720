// Sixel encoding for the terminal front end, through libchafa: its colour
// reduction and its sixel writer. A module of its own so that only a run that
// draws sixels maps libchafa and glib.
#include <chafa.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// libchafa draws whole bands of six rows (it drops a partial last one): the
// image goes in padded with black rows, and comes out cut back to its own
// height, in its raster attributes and in the last band's sixels.
void cutToHeight(GString* text, int width, int padded, int height) {
    std::string from = "\"1;1;" + std::to_string(width) + ";" + std::to_string(padded);
    std::string to = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    std::string_view all(text->str, text->len);
    std::size_t at = all.find(from);
    if (at == std::string_view::npos) return;
    std::size_t end = all.rfind("\x1b\\");
    if (end == std::string_view::npos || end < at) return;
    // The last band begins after the last new band ('-') that has data after it.
    while (end > at && all[end - 1] == '-') --end;
    std::size_t lastBand = all.rfind('-', end - 1);
    if (lastBand == std::string_view::npos || lastBand < at) lastBand = at;
    // Sixel data are the bytes from '?' to '~', six rows a byte, the top one lowest.
    const int keep = (1 << (height % 6)) - 1;
    for (std::size_t i = lastBand + 1; i < end; ++i) {
        char& c = text->str[i];
        if (c >= '?' && c <= '~') c = static_cast<char>('?' + ((c - '?') & keep));
    }
    g_string_erase(text, static_cast<gssize>(at), static_cast<gssize>(from.size()));
    g_string_insert(text, static_cast<gssize>(at), to.c_str());
}

}  // namespace

// The sixel image of width x height RGB pixels (rows of width * 3 bytes),
// pixel for pixel: no scaling, no dithering, exactly height rows. A malloc'd
// buffer the caller frees, its length in size; nullptr when libchafa could
// not make one.
extern "C" __attribute__((visibility("default"))) char* mosaika_chafa_sixel(const uint8_t* rgb, int width,
                                                                            int height, std::size_t* size) {
    const int padded = (height + 5) / 6 * 6;
    std::vector<uint8_t> whole;
    if (padded != height) {
        whole.assign(static_cast<std::size_t>(width) * padded * 3, 0);
        std::memcpy(whole.data(), rgb, static_cast<std::size_t>(width) * height * 3);
        rgb = whole.data();
    }
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
    // One pixel a cell: the canvas is the picture's own size, so nothing is resampled.
    chafa_canvas_config_set_cell_geometry(config, 1, 1);
    chafa_canvas_config_set_geometry(config, width, padded);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    if (!canvas) return nullptr;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb, width, padded, width * 3);
    ChafaTermInfo* info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    GString* text = chafa_canvas_print(canvas, info);
    chafa_term_info_unref(info);
    chafa_canvas_unref(canvas);
    if (!text) return nullptr;
    if (padded != height) cutToHeight(text, width, padded, height);
    char* bytes = static_cast<char*>(std::malloc(text->len ? text->len : 1));
    if (bytes) {
        std::memcpy(bytes, text->str, text->len);
        *size = text->len;
    }
    g_string_free(text, TRUE);
    return bytes;
}
