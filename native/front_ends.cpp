// The native host's front ends: a window when there is a desktop, else the
// terminal, else none; the choice follows the options and what the host offers.
#include <memory>
#include <string>

#include "host/frontend.h"
#include "host/options.h"
#include "native/frontend_window.h"
#include "native/terminal/terminal.h"

namespace host {

std::unique_ptr<FrontEnd> openFrontEnd(const Options& options, std::string& error, std::string& notice) {
    HostSurroundings host = hostSurroundings();
    DisplayChoice choice = effectiveDisplay(options, host);
    if (choice == DisplayChoice::window) {
        if (!host.windowBuiltIn) {
            error = "--display=window is not available: this mosaika was built without SDL2";
            return nullptr;
        }
        if (options.display != DisplayChoice::window) {
            // auto: a window's module that is missing is named, whatever comes instead.
            std::string why;
            if (!windowModuleLoads(why)) {
                choice = host.stdoutIsTerminal ? DisplayChoice::terminal : DisplayChoice::none;
                notice = "mosaika: no window: " + why +
                         (choice == DisplayChoice::terminal
                              ? "; the picture is shown in the terminal\n"
                              : "; nothing is shown (for a picture give --snapshot=FILE.png)\n");
            }
        }
        if (choice == DisplayChoice::window) {
            std::unique_ptr<FrontEnd> window = openWindow(options.zoom, error);
            if (window || options.display == DisplayChoice::window) return window;
            // auto: a display that does not answer leaves the terminal or nothing.
            error.clear();
            choice = host.stdoutIsTerminal ? DisplayChoice::terminal : DisplayChoice::none;
        }
    }
    if (choice == DisplayChoice::terminal) {
        if (options.display != DisplayChoice::terminal && !terminalDrawable()) {
            // auto on a terminal that takes no escape sequence: the run goes on unseen.
            if (notice.empty())
                notice =
                    "mosaika: the terminal cannot show pictures (TERM is dumb or not set); for a picture "
                    "give "
                    "--snapshot=FILE.png, or --display=window on a desktop\n";
            return nullptr;
        }
        std::string lesser;
        std::unique_ptr<FrontEnd> terminal = openTerminal(options.terminalGraphics, error, lesser);
        if (notice.empty()) notice = lesser;
        if (terminal || options.display == DisplayChoice::terminal) return terminal;
        error.clear();
    }
    return nullptr;
}

}  // namespace host
