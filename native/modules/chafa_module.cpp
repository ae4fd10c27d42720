// Sixel encoding for the terminal front end, through libchafa: its colour
// reduction and its sixel writer. A module of its own so that only a run that
// draws sixels maps libchafa and glib.
#include <chafa.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The sixel image of width x height RGB pixels (rows of width * 3 bytes),
// pixel for pixel: no scaling, no dithering. A malloc'd buffer the caller
// frees, its length in size; nullptr when libchafa could not make one.
extern "C" __attribute__((visibility("default"))) char* mosaika_chafa_sixel(const uint8_t* rgb, int width,
                                                                            int height, std::size_t* size) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
    // One pixel a cell: the canvas is the picture's own size, so nothing is resampled.
    chafa_canvas_config_set_cell_geometry(config, 1, 1);
    chafa_canvas_config_set_geometry(config, width, height);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    if (!canvas) return nullptr;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb, width, height, width * 3);
    ChafaTermInfo* info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    GString* text = chafa_canvas_print(canvas, info);
    chafa_term_info_unref(info);
    chafa_canvas_unref(canvas);
    if (!text) return nullptr;
    char* bytes = static_cast<char*>(std::malloc(text->len ? text->len : 1));
    if (bytes) {
        std::memcpy(bytes, text->str, text->len);
        *size = text->len;
    }
    g_string_free(text, TRUE);
    return bytes;
}
