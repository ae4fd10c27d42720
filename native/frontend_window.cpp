/*
 * Reaches the SDL2 window code only through a symbol looked up at run time; without SDL2 the same
 * functions compile but report failure.
 */
#include "native/frontend_window.h"

#include "host/run.h"
#include "native/module.h"

namespace host {

bool windowBuiltIn() {
#if MOSAIKA_HAVE_SDL2
    return true;
#else
    return false;
#endif
}

bool windowModuleLoads(std::string& error) {
#if MOSAIKA_HAVE_SDL2
    return moduleSymbol(windowModule, "mosaika_open_window", error) != nullptr;
#else
    error = "this mosaika was built without SDL2";
    return false;
#endif
}

std::unique_ptr<FrontEnd> openWindow(int zoom, std::string& error) {
#if MOSAIKA_HAVE_SDL2
    using Open = void (*)(int, std::unique_ptr<FrontEnd>*, std::string*);
    // The lookup returns an untyped address, so Open must match the module's definition exactly:
    // the compiler cannot check it.
    auto open = reinterpret_cast<Open>(moduleSymbol(windowModule, "mosaika_open_window", error));
    if (!open) return nullptr;
    std::unique_ptr<FrontEnd> window;
    // SDL waits for the window manager to map the window, however long that takes.
    BreakEndsRun breakEnds;
    testSignalPoint("window-open");
    // The window comes back through the pointer; if the module sets none, it stays null and the
    // caller gets nullptr.
    open(zoom, &window, &error);
    return window;
#else
    (void)zoom;
    error = "--display=window is not available: this mosaika was built without SDL2";
    return nullptr;
#endif
}

}  // namespace host
