// The host's optional parts: shared modules loaded only by the runs that use
// them, so that a run without a window, a terminal picture or a snapshot maps
// none of SDL2, libchafa (and glib) or libpng.
#pragma once

#include <string>

namespace host {

// The module's file names, as the build makes them.
inline constexpr const char* windowModule = "mosaika-window.so";
inline constexpr const char* chafaModule = "mosaika-chafa.so";
inline constexpr const char* pngModule = "mosaika-png.so";
inline constexpr const char* jpegModule = "mosaika-jpeg.so";

// The address of `symbol` in the named module, loaded once from the first of
// the module folders that holds it (MOSAIKA_MODULE_DIR alone when set; else
// the installed folder and then the executable's own, both found from where
// the running executable is); nullptr with an English message naming the
// module and what went wrong.
void* moduleSymbol(const char* module, const char* symbol, std::string& error);

// Why the named module cannot be loaded, naming it and every folder looked in;
// empty when it loads.
std::string moduleUnavailable(const char* module);

}  // namespace host
