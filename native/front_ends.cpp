// The native host's front ends: a window when there is a desktop, else the
// terminal, else none; the choice follows the options and what the host offers.
#include <cstdio>
#include <memory>
#include <string>

#include "host/frontend.h"
#include "host/options.h"
#include "native/frontend_window.h"
#include "native/terminal/terminal.h"

namespace host {

std::unique_ptr<FrontEnd> openFrontEnd(const Options& options, std::string& error) {
    HostSurroundings host = hostSurroundings();
    DisplayChoice choice = effectiveDisplay(options, host);
    if (choice == DisplayChoice::window) {
        if (!host.windowBuiltIn) {
            error = "--display=window is not available: this mosaika was built without SDL2";
            return nullptr;
        }
        std::unique_ptr<FrontEnd> window = openWindow(options.zoom, error);
        if (window || options.display == DisplayChoice::window) return window;
        // auto: a display that does not answer leaves the terminal or nothing.
        error.clear();
        choice = host.stdoutIsTerminal ? DisplayChoice::terminal : DisplayChoice::none;
    }
    if (choice == DisplayChoice::terminal) {
        if (options.display != DisplayChoice::terminal && !terminalDrawable()) {
            // auto on a terminal that takes no escape sequence: the run goes on unseen.
            std::fputs(
                "mosaika: the terminal cannot show pictures (TERM is dumb or not set); no live picture\n",
                stderr);
            return nullptr;
        }
        std::unique_ptr<FrontEnd> terminal = openTerminal(options.terminalGraphics, error);
        if (terminal || options.display == DisplayChoice::terminal) return terminal;
        error.clear();
    }
    return nullptr;
}

}  // namespace host
