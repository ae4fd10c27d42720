// The host's optional parts: shared modules beside the executable, loaded
// only by the runs that use them, so that a run without a window, a terminal
// picture or a snapshot maps none of SDL2, libchafa (and glib) or libpng.
#pragma once

#include <string>

namespace host {

// The module's file names, as the build makes them.
inline constexpr const char* windowModule = "mosaika-window.so";
inline constexpr const char* chafaModule = "mosaika-chafa.so";
inline constexpr const char* pngModule = "mosaika-png.so";
inline constexpr const char* jpegModule = "mosaika-jpeg.so";

// The address of `symbol` in the named module, found in the directory of the
// running executable (MOSAIKA_MODULE_DIR overrides it) and loaded once;
// nullptr with an English message naming the module and what went wrong.
void* moduleSymbol(const char* module, const char* symbol, std::string& error);

}  // namespace host
