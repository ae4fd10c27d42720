// The monitor in a window of its own (SDL2), at an integer zoom.
//
// Keys: the PC-98's keys where the host keyboard has them, pressed and
// released as the person does (cursor keys and SHIFT held), Ctrl+C and Pause
// as the break; Ctrl+plus / Ctrl+minus and F11 change the zoom. Closing the
// window ends the run as a break does.
//
// MOSAIKA_WINDOW_CAPTURE=FILE.png (for tests): the window's last drawn
// picture, read back from the renderer at zoom 1, is written there at the end.
#pragma once

#include <memory>
#include <string>

#include "host/frontend.h"

namespace host {

// nullptr with an English message when no window can be opened (or SDL2 was
// not built in).
std::unique_ptr<FrontEnd> openWindow(int zoom, std::string& error);

}  // namespace host
