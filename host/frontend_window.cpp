/*
 * Shows the emulated monitor in an SDL2 window and turns host keyboard events into PC-98 key
 * strokes. openWindow starts SDL, makes the window and renderer, and hands both to a front end
 * that owns them until close. A frame goes through show into a streaming texture, and present
 * draws that texture, so zoom changes and expose events can redraw without a new frame. Input goes
 * through takeInput, which feeds queued events to handle and stops waiting once one of them
 * concerns the program. Builds without MOSAIKA_HAVE_SDL2 get the two short functions at the end
 * instead.
 */
#include "host/frontend_window.h"

#ifdef MOSAIKA_HAVE_SDL2

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/outputs.h"

namespace host {

// hostSurroundings reads this, so the automatic display choice takes a window only in builds that
// have one.
bool windowBuiltIn() { return true; }

namespace {

constexpr int zoomLimit = 8;

// Owns the window, the renderer, the texture and SDL itself: close ends in SDL_Quit, which shuts
// SDL down for the whole process, so two of these must not be alive at once.
class WindowFrontEnd final : public FrontEnd {
   public:
    WindowFrontEnd(SDL_Window* window, SDL_Renderer* renderer, int zoom)
        : window_(window), renderer_(renderer), zoom_(zoom) {
        // Unset or empty, the variable leaves capturePath_ empty, which present and close both
        // take as no capture.
        if (const char* path = std::getenv("MOSAIKA_WINDOW_CAPTURE")) capturePath_ = path;
    }
    // Safe after an explicit close, because close returns at once the second time.
    ~WindowFrontEnd() override { close(); }

    void show(const machine::Frame& frame) override;
    void takeInput(PersonKeys& keys, HostClock::time_point until) override;
    void close() override;

   private:
    void present();
    void setZoom(int zoom);
    bool handle(const SDL_Event& e, PersonKeys& keys);
    void capture();

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    // Size of the texture in monitor pixels; 0 until the first one has been made.
    int width_ = 0, height_ = 0;
    int zoom_;
    bool closed_ = false;
    // Index 0 is the left key and 1 the right. Both are kept so that letting go of one while the
    // other is down does not release the single PC-98 key.
    bool shiftDown_[2] = {false, false}, ctrlDown_[2] = {false, false};
    std::string capturePath_;
    // The last picture read back; its width stays 0 until a read-back has worked.
    machine::Frame captured_;
};

void WindowFrontEnd::setZoom(int zoom) {
    zoom_ = std::clamp(zoom, 1, zoomLimit);
    // Before the first frame there is no size to multiply, so the zoom is just stored and show
    // applies it when it makes the texture.
    if (width_ > 0) SDL_SetWindowSize(window_, width_ * zoom_, height_ * zoom_);
    present();
}

void WindowFrontEnd::show(const machine::Frame& frame) {
    if (closed_ || frame.width <= 0 || frame.height <= 0) return;
    // A texture's size is fixed when it is created, so a frame of another size needs a new one,
    // and the window is resized to match.
    if (!texture_ || frame.width != width_ || frame.height != height_) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                     frame.width, frame.height);
        if (!texture_) return;
        width_ = frame.width;
        height_ = frame.height;
        SDL_SetWindowSize(window_, width_ * zoom_, height_ * zoom_);
    }
    // The last argument is the length of a row in bytes, at two bytes a pixel: 1280 for a frame
    // 640 wide.
    SDL_UpdateTexture(texture_, nullptr, frame.rgb565.data(), frame.width * 2);
    present();
}

void WindowFrontEnd::present() {
    if (closed_ || !texture_) return;
    int outW = 0, outH = 0;
    // The size is asked for on each draw, since the desktop need not grant the size that
    // SDL_SetWindowSize requested.
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // The largest whole zoom up to the chosen one that the window holds, centred.
    int zoom = zoom_;
    while (zoom > 1 && (width_ * zoom > outW || height_ * zoom > outH)) --zoom;
    // With a 640x400 picture, zoom_ 3 and an output of 1500x1000, 1920 is too wide, so zoom drops
    // to 2 and the 1280x800 target sits at (110, 100). At zoom 1 the search ends even if the
    // output is smaller; the offsets then go negative and the edges are cut evenly.
    SDL_Rect target{(outW - width_ * zoom) / 2, (outH - height_ * zoom) / 2, width_ * zoom, height_ * zoom};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    if (!capturePath_.empty()) {
        // Read back before the present: the buffer shown is what was drawn.
        std::vector<uint32_t> pixels(static_cast<std::size_t>(target.w) * target.h);
        // If the read fails, captured_ keeps the picture of an earlier draw.
        if (SDL_RenderReadPixels(renderer_, &target, SDL_PIXELFORMAT_RGB888, pixels.data(), target.w * 4) ==
            0) {
            captured_.width = width_;
            captured_.height = height_;
            captured_.picture = machine::MonitorPicture::Pc98;
            captured_.blank = false;
            captured_.rgb565.resize(static_cast<std::size_t>(width_) * height_);
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x) {
                    // Takes the top left pixel of each zoomed block: at zoom 2, monitor pixel (3,
                    // 1) comes from column 6 of row 2.
                    uint32_t p = pixels[static_cast<std::size_t>(y) * zoom * target.w + x * zoom];
                    // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8000 becomes
                    // 0xFC00.
                    captured_.rgb565[static_cast<std::size_t>(y) * width_ + x] = static_cast<uint16_t>(
                        (p >> 19 & 0x1F) << 11 | (p >> 10 & 0x3F) << 5 | (p >> 3 & 0x1F));
                }
        }
    }
    SDL_RenderPresent(renderer_);
}

// The PC-98 key a host key stands for; nullopt for keys it has none for.
std::optional<machine::KeyStroke> strokeFor(const SDL_Keysym& key, bool shiftHeld, bool ctrlHeld) {
    using namespace machine;
    // Either source is enough: the keys tracked by handle or the modifiers that came with the
    // event.
    uint8_t shift = shiftHeld || (key.mod & KMOD_SHIFT) ? shiftBit : 0;
    bool ctrl = ctrlHeld || (key.mod & KMOD_CTRL);
    switch (key.sym) {
        case SDLK_UP:
            return KeyStroke{scan::up, cursorStroke(scan::up).characterCode, shift};
        case SDLK_DOWN:
            return KeyStroke{scan::down, cursorStroke(scan::down).characterCode, shift};
        case SDLK_LEFT:
            return KeyStroke{scan::left, cursorStroke(scan::left).characterCode, shift};
        case SDLK_RIGHT:
            return KeyStroke{scan::right, cursorStroke(scan::right).characterCode, shift};
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            // This and the fixed strokes below go out as they are; SHIFT is added to the cursor
            // keys alone.
            return returnStroke;
        case SDLK_ESCAPE:
            return escStroke;
        case SDLK_TAB:
            return tabStroke;
        case SDLK_PAUSE:
            return stopStroke;
        case SDLK_c:
            // Without CTRL the letter yields no stroke here and arrives as SDL_TEXTINPUT instead.
            if (ctrl) return ctrlCStroke;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Returns true when the event concerns the program: a key, a held-key change or the wish to leave.
// Redraws and zoom changes return false, so takeInput goes on waiting after them.
bool WindowFrontEnd::handle(const SDL_Event& e, PersonKeys& keys) {
    using namespace machine;
    switch (e.type) {
        case SDL_QUIT:
            if (!keys.left()) keys.leave();
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                // SDL follows the closing of its last window with SDL_QUIT, so both cases can
                // occur for one click; the left() test keeps leave() from being called twice.
                if (!keys.left()) keys.leave();
                return true;
            }
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                present();
            return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = e.type == SDL_KEYDOWN;
            const SDL_Keysym& key = e.key.keysym;
            SDL_Keycode sym = key.sym;
            // Either SHIFT (CTRL) key holds the one the PC-98 has.
            int side = sym == SDLK_LSHIFT || sym == SDLK_LCTRL ? 0 : 1;
            if (sym == SDLK_LSHIFT || sym == SDLK_RSHIFT) {
                shiftDown_[side] = down;
                keys.setHeld(scan::shift, shiftDown_[0] || shiftDown_[1], shiftBit);
                return true;
            }
            if (sym == SDLK_LCTRL || sym == SDLK_RCTRL) {
                ctrlDown_[side] = down;
                keys.setHeld(scan::ctrl, ctrlDown_[0] || ctrlDown_[1], ctrlBit);
                return true;
            }
            if (down) {
                bool ctrl = (key.mod & KMOD_CTRL) || ctrlDown_[0] || ctrlDown_[1];
                if (sym == SDLK_F11) {
                    // Steps 1, 2 and so on to 8, then 8 % 8 + 1 gives 1 again. Repeats are
                    // ignored, or holding the key would race through the sizes.
                    if (!e.key.repeat) setZoom(zoom_ % zoomLimit + 1);
                    return false;
                }
                // SDLK_EQUALS counts too, because on many layouts plus is the shifted equals key
                // and the key code is the unshifted one. At the limit setZoom clamps 9 back to 8.
                if (ctrl && (sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS)) {
                    setZoom(zoom_ + 1);
                    return false;
                }
                if (ctrl && (sym == SDLK_MINUS || sym == SDLK_KP_MINUS)) {
                    setZoom(zoom_ - 1);
                    return false;
                }
            }
            std::optional<KeyStroke> stroke =
                strokeFor(key, shiftDown_[0] || shiftDown_[1], ctrlDown_[0] || ctrlDown_[1]);
            if (!stroke) return false;  // printable keys come as text
            // Cursor keys have a held state that follows both press and release; for the other
            // strokes a release changes nothing in keys.
            if (isCursorKey(stroke->scanCode)) keys.setHeld(stroke->scanCode, down, 0);
            // Held keys repeat into the buffer as the PC-98's own keyboard does.
            if (down) keys.press(*stroke);
            return true;
        }
        case SDL_TEXTINPUT: {
            // One key at a time: a printable ASCII character the PC-98 has a key for.
            const char* text = e.text.text;
            // A zero second byte means a single character; UTF-8 sequences fail the range test on
            // their first byte.
            if (text[0] >= 0x20 && text[0] < 0x7F && text[1] == 0)
                if (std::optional<KeyStroke> stroke = characterStroke(text[0])) {
                    keys.press(*stroke);
                    return true;
                }
            return false;
        }
        default:
            return false;
    }
}

// Handles what is queued without waiting, then waits until something concerns the program or the
// deadline passes. A deadline already past still drains the queue once.
void WindowFrontEnd::takeInput(PersonKeys& keys, HostClock::time_point until) {
    if (closed_) return;
    bool got = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) got |= handle(e, keys);
    while (!got) {
        // Rounded up, so 0.4 ms left waits 1 ms rather than ending early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - HostClock::now()).count();
        if (left <= 0) break;
        // One wait lasts at most a second, which also keeps the cast to int in range; the loop
        // then works out the remaining time afresh.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<decltype(left)>(left, 1000)))) {
            got |= handle(e, keys);
            while (SDL_PollEvent(&e)) got |= handle(e, keys);
        }
    }
}

void WindowFrontEnd::close() {
    if (closed_) return;
    closed_ = true;
    // Zero width means that nothing was ever read back, so no file is written.
    if (!capturePath_.empty() && captured_.width > 0) {
        std::string error;
        writePng(capturePath_, captured_, error);
    }
    // The texture goes before its renderer, because SDL_DestroyRenderer frees the textures that
    // belong to it.
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
}

}  // namespace

// On failure, whatever was already created is taken down again in reverse order, error is set and
// nullptr is returned.
std::unique_ptr<FrontEnd> openWindow(int zoom, std::string& error) {
    // The host's SIGINT is the DOS break; SDL must not take it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Nearest-pixel scaling keeps zoomed pixels sharp, and lets present read one sample per block
    // for the capture.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* noDisplay =
        "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY reaches one)";
    // A driver named by the user skips the display check, since it may need no display at all.
    if (!set("SDL_VIDEODRIVER")) {
        if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
            error = noDisplay;
            return nullptr;
        }
        // Only the display that is named: no probing of the others.
        if (!set("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    // SDL falls back to drivers that draw where nobody sees; only on request.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
        error = noDisplay;
        SDL_Quit();
        return nullptr;
    }
    zoom = std::clamp(zoom, 1, zoomLimit);
    // A first size until show receives a frame and resizes the window to it.
    SDL_Window* window = SDL_CreateWindow("MOSAIKA", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          640 * zoom, 400 * zoom, SDL_WINDOW_SHOWN);
    if (!window) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    // Takes the first renderer that SDL offers and falls back to software drawing.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<WindowFrontEnd>(window, renderer, zoom);
}

}  // namespace host

#else

namespace host {

bool windowBuiltIn() { return false; }

std::unique_ptr<FrontEnd> openWindow(int, std::string& error) {
    error = "--display=window is not available: this mosaika was built without SDL2";
    return nullptr;
}

}  // namespace host

#endif
