// The monitor in a window of its own (SDL2, in the module mosaika-window.so,
// loaded when a window is opened).
//
// The picture is drawn at the largest whole factor the window holds,
// letterboxed (F10: by any factor); the window opens at the largest zoom whose
// framed window the desktop holds, centred, and may be resized. F11 is full
// screen; Ctrl+plus / Ctrl+minus change the zoom within the desktop. Keys: the
// PC-98's keys where the host keyboard has them, pressed and released as the
// person does (cursor keys and SHIFT held), Ctrl+C and Pause as the break.
// Closing the window ends the run as a break does.
//
// MOSAIKA_WINDOW_CAPTURE=FILE.png (for tests): the window's last drawn
// picture, read back from the renderer at zoom 1, is written there at the end.
#pragma once

#include <memory>
#include <string>

#include "host/frontend.h"

namespace host {

// nullptr with an English message when no window can be opened (SDL2 was not
// built in, the module is missing, no display answers). zoom 0: the largest
// the desktop holds.
std::unique_ptr<FrontEnd> openWindow(int zoom, std::string& error);
// Whether the window's module loads; false with the message that names it.
bool windowModuleLoads(std::string& error);

}  // namespace host
