// The window front end (SDL2), a module of its own: only a run that opens a
// window maps SDL2 and the display's libraries.
//
// The picture is drawn at the largest whole factor the window holds,
// letterboxed in black (or, after F10, at whatever factor fits). The first
// size is the largest zoom at which the whole window, frame included, fits
// the desktop's usable area, centred there; a new monitor resolution keeps the
// zoom while it fits and steps down when not, and the window stays on the
// desktop.
#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "host/outputs.h"
#include "host/run.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/monitor.h"

// Last: the X headers it brings define words such as None.
#include <SDL_syswm.h>

namespace host {

namespace {

constexpr int zoomLimit = 8;

// ---- the X server, where SDL does not reach ----

#if defined(SDL_VIDEO_DRIVER_X11)
// libX11 as SDL loaded it: a few calls SDL has no word for.
struct Xlib {
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XChangeProperty) changeProperty = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSetIOErrorHandler) setIOErrorHandler = nullptr;
    void (*setIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*) = nullptr;
};

const Xlib& xlib() {
    static const Xlib x = [] {
        Xlib f;
        void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) return f;
        f.internAtom = reinterpret_cast<decltype(f.internAtom)>(::dlsym(lib, "XInternAtom"));
        f.changeProperty = reinterpret_cast<decltype(f.changeProperty)>(::dlsym(lib, "XChangeProperty"));
        f.flush = reinterpret_cast<decltype(f.flush)>(::dlsym(lib, "XFlush"));
        f.setIOErrorHandler =
            reinterpret_cast<decltype(f.setIOErrorHandler)>(::dlsym(lib, "XSetIOErrorHandler"));
        f.setIOErrorExitHandler =
            reinterpret_cast<decltype(f.setIOErrorExitHandler)>(::dlsym(lib, "XSetIOErrorExitHandler"));
        return f;
    }();
    return x;
}
#endif

// The display went away (the X server ended): nothing more goes to it, and
// the run ends as a SIGHUP ends it.
volatile sig_atomic_t displayLost = 0;

#if defined(SDL_VIDEO_DRIVER_X11)
int onDisplayError(Display*) {
    displayLost = 1;
    endRunBySignal(SIGHUP);
    return 0;
}
// Called where Xlib would end the process: the run goes on to its end instead.
void onDisplayGone(Display*, void*) { onDisplayError(nullptr); }
#endif

struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
};

class WindowFrontEnd final : public FrontEnd {
   public:
    WindowFrontEnd(SDL_Window* window, SDL_Renderer* renderer, int zoom)
        : window_(window), renderer_(renderer), askedZoom_(zoom) {
        if (const char* path = std::getenv("MOSAIKA_WINDOW_CAPTURE")) capturePath_ = path;
    }
    ~WindowFrontEnd() override { close(); }

    void show(const machine::Frame& frame) override;
    void takeInput(PersonKeys& keys, HostClock::time_point until) override;
    void showing(std::string_view file) override;
    void close() override;

   private:
    void present();
    void retitle();
    void plainTitle();
    Borders borders();
    SDL_Rect usableArea();
    int largestZoomThatFits();
    void sizeTo(int zoom, bool centre);
    void toggleFullScreen();
    bool handle(const SDL_Event& e, PersonKeys& keys);
    void capture(const SDL_Rect& target, int factor);

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    std::vector<uint32_t> pixels_;  // the frame as the texture takes it
    int width_ = 0, height_ = 0;
    int askedZoom_;  // --zoom, 0 for the largest that fits
    int zoom_ = 0;   // the window's zoom while it is neither full screen nor resized by hand
    bool placed_ = false, fullScreen_ = false, anyFactor_ = false;
    SDL_Rect before_{0, 0, 0, 0};  // the window's place and size before full screen
    bool closed_ = false;
    bool shiftDown_[2] = {false, false}, ctrlDown_[2] = {false, false};
    machine::MonitorPicture picture_ = machine::MonitorPicture::Pc98;
    std::string file_, title_;
    std::string capturePath_;
    machine::Frame captured_;
};

Borders WindowFrontEnd::borders() {
    Borders b;
    // The window manager tells the frame's size once the window is mapped; until it does, none.
    if (SDL_GetWindowBordersSize(window_, &b.top, &b.left, &b.bottom, &b.right) != 0) b = {};
    return b;
}

SDL_Rect WindowFrontEnd::usableArea() {
    int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(display, &mode) == 0) r = {0, 0, mode.w, mode.h};
    }
    return r;
}

int WindowFrontEnd::largestZoomThatFits() {
    if (width_ <= 0) return 1;
    Borders b = borders();
    SDL_Rect area = usableArea();
    int zoom = zoomLimit;
    while (zoom > 1 &&
           (width_ * zoom + b.left + b.right > area.w || height_ * zoom + b.top + b.bottom > area.h))
        --zoom;
    return zoom;
}

void WindowFrontEnd::sizeTo(int zoom, bool centre) {
    zoom_ = std::clamp(zoom, 1, zoomLimit);
    if (fullScreen_ || width_ <= 0) return;
    int shownW = 0, shownH = 0;
    SDL_GetWindowSize(window_, &shownW, &shownH);
    SDL_SetWindowSize(window_, width_ * zoom_, height_ * zoom_);
    Borders b = borders();
    SDL_Rect area = usableArea();
    int outerW = width_ * zoom_ + b.left + b.right, outerH = height_ * zoom_ + b.top + b.bottom;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    if (centre) {
        x = area.x + (area.w - outerW) / 2 + b.left;
        y = area.y + (area.h - outerH) / 2 + b.top;
    } else {
        // Grown or shrunk about its centre, and wholly on the desktop where it fits.
        x -= (width_ * zoom_ - shownW) / 2;
        y -= (height_ * zoom_ - shownH) / 2;
        x = std::clamp(x, area.x + b.left, std::max(area.x + b.left, area.x + area.w - outerW + b.left));
        y = std::clamp(y, area.y + b.top, std::max(area.y + b.top, area.y + area.h - outerH + b.top));
    }
    SDL_SetWindowPosition(window_, x, y);
}

void WindowFrontEnd::toggleFullScreen() {
    fullScreen_ = !fullScreen_;
    if (fullScreen_) {
        // Back from full screen the window is as the person left it.
        SDL_GetWindowSize(window_, &before_.w, &before_.h);
        SDL_GetWindowPosition(window_, &before_.x, &before_.y);
    }
    SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fullScreen_ && before_.w > 0) {
        SDL_SetWindowSize(window_, before_.w, before_.h);
        SDL_SetWindowPosition(window_, before_.x, before_.y);
    }
    present();
}

void WindowFrontEnd::showing(std::string_view file) {
    std::size_t slash = file.find_last_of("/\\");
    file_ = std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
    retitle();
}

void WindowFrontEnd::retitle() {
    if (displayLost) return;
    std::string title = "MOSAIKA \u2014 ";
    if (picture_ == machine::MonitorPicture::Pc98 || width_ <= 0) {
        title += "PC-98 screen";
    } else {
        if (!file_.empty()) title += file_ + " \u2014 ";
        title += std::to_string(width_) + "\u00D7" + std::to_string(height_);
    }
    if (title != title_) {
        title_ = title;
        // SDL sets the UTF-8 title (_NET_WM_NAME) only when the C library's
        // character type is UTF-8; the host runs in the "C" locale.
        std::string was = std::setlocale(LC_CTYPE, nullptr);
        bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
        SDL_SetWindowTitle(window_, title_.c_str());
        if (utf8) std::setlocale(LC_CTYPE, was.c_str());
        plainTitle();
    }
}

// SDL's WM_NAME is UTF-8, which the plain X tools (xdotool search --name,
// xwininfo) do not read: WM_NAME gets the title in Latin-1 beside the
// UTF-8 _NET_WM_NAME, the dash as '-', a character Latin-1 lacks as '?'.
void WindowFrontEnd::plainTitle() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    const Xlib& x = xlib();
    if (!x.internAtom || !x.changeProperty || !x.flush) return;
    std::string latin1;
    for (std::size_t i = 0; i < title_.size();) {
        const auto b = static_cast<unsigned char>(title_[i]);
        uint32_t c = b;
        int length = 1;
        if (b >= 0xF0)
            c = b & 0x07, length = 4;
        else if (b >= 0xE0)
            c = b & 0x0F, length = 3;
        else if (b >= 0xC0)
            c = b & 0x1F, length = 2;
        for (int k = 1; k < length && i + k < title_.size(); ++k)
            c = c << 6 | (static_cast<unsigned char>(title_[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        latin1 += c == 0x2014                                           ? '-'
                  : c < 0x100 && (c >= 0xA0 || (c >= 0x20 && c < 0x7F)) ? static_cast<char>(c)
                                                                        : '?';
    }
    Atom wmName = x.internAtom(info.info.x11.display, "WM_NAME", False);
    x.changeProperty(info.info.x11.display, info.info.x11.window, wmName, XA_STRING, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
    x.flush(info.info.x11.display);
#endif
}

void WindowFrontEnd::show(const machine::Frame& frame) {
    if (closed_ || displayLost || frame.width <= 0 || frame.height <= 0) return;
    bool resized = !texture_ || frame.width != width_ || frame.height != height_;
    if (resized) {
        if (texture_) SDL_DestroyTexture(texture_);
        // 8-bit channels widened here as the snapshots widen them, so that the
        // window's pixels are the snapshot's bytes.
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     frame.width, frame.height);
        if (!texture_) return;
        width_ = frame.width;
        height_ = frame.height;
    }
    picture_ = frame.picture;
    retitle();
    if (resized) {
        int fits = largestZoomThatFits();
        if (!placed_) {
            sizeTo(askedZoom_ > 0 ? std::min(askedZoom_, fits) : fits, true);
            placed_ = true;
        } else {
            sizeTo(std::min(zoom_, fits), false);
        }
    }
    pixels_.resize(frame.rgb565.size());
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        uint16_t p = frame.rgb565[i];
        pixels_[i] = static_cast<uint32_t>(machine::widen5(p >> 11)) << 16 |
                     static_cast<uint32_t>(machine::widen6(p >> 5 & 0x3F)) << 8 | machine::widen5(p & 0x1F);
    }
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), frame.width * 4);
    present();
}

void WindowFrontEnd::present() {
    if (closed_ || displayLost || !texture_) return;
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // The largest whole factor the window holds; by any factor on request, or
    // when the window is smaller than the picture itself.
    int factor = std::min(outW / width_, outH / height_);
    SDL_Rect target;
    if (anyFactor_ || factor < 1) {
        double scale = std::min(static_cast<double>(outW) / width_, static_cast<double>(outH) / height_);
        int w = std::max(1, static_cast<int>(width_ * scale)),
            h = std::max(1, static_cast<int>(height_ * scale));
        target = {(outW - w) / 2, (outH - h) / 2, w, h};
        factor = 0;
    } else {
        target = {(outW - width_ * factor) / 2, (outH - height_ * factor) / 2, width_ * factor,
                  height_ * factor};
    }
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    if (!capturePath_.empty() && factor > 0) capture(target, factor);
    SDL_RenderPresent(renderer_);
}

// Read back before the present: the buffer shown is what was drawn.
void WindowFrontEnd::capture(const SDL_Rect& target, int factor) {
    std::vector<uint32_t> pixels(static_cast<std::size_t>(target.w) * target.h);
    if (SDL_RenderReadPixels(renderer_, &target, SDL_PIXELFORMAT_RGB888, pixels.data(), target.w * 4) != 0)
        return;
    captured_.width = width_;
    captured_.height = height_;
    captured_.picture = machine::MonitorPicture::Pc98;
    captured_.blank = false;
    captured_.rgb565.resize(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            uint32_t p = pixels[static_cast<std::size_t>(y) * factor * target.w + x * factor];
            captured_.rgb565[static_cast<std::size_t>(y) * width_ + x] =
                static_cast<uint16_t>((p >> 19 & 0x1F) << 11 | (p >> 10 & 0x3F) << 5 | (p >> 3 & 0x1F));
        }
}

// The PC-98 key a host key stands for; nullopt for keys it has none for.
std::optional<machine::KeyStroke> strokeFor(const SDL_Keysym& key, bool shiftHeld, bool ctrlHeld) {
    using namespace machine;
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
            return returnStroke;
        case SDLK_ESCAPE:
            return escStroke;
        case SDLK_TAB:
            return tabStroke;
        case SDLK_PAUSE:
            return stopStroke;
        case SDLK_c:
            if (ctrl) return ctrlCStroke;
            break;
        default:
            break;
    }
    return std::nullopt;
}

bool WindowFrontEnd::handle(const SDL_Event& e, PersonKeys& keys) {
    using namespace machine;
    switch (e.type) {
        case SDL_QUIT:
            if (!keys.left()) keys.leave();
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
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
                    if (!e.key.repeat) toggleFullScreen();
                    return false;
                }
                if (sym == SDLK_F10) {
                    if (!e.key.repeat) anyFactor_ = !anyFactor_;
                    present();
                    return false;
                }
                if (ctrl && (sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS)) {
                    sizeTo(std::min(zoom_ + 1, largestZoomThatFits()), false);
                    return false;
                }
                if (ctrl && (sym == SDLK_MINUS || sym == SDLK_KP_MINUS)) {
                    sizeTo(zoom_ - 1, false);
                    return false;
                }
            }
            std::optional<KeyStroke> stroke =
                strokeFor(key, shiftDown_[0] || shiftDown_[1], ctrlDown_[0] || ctrlDown_[1]);
            if (!stroke) return false;  // printable keys come as text
            if (isCursorKey(stroke->scanCode)) keys.setHeld(stroke->scanCode, down, 0);
            // Held keys repeat into the buffer as the PC-98's own keyboard does.
            if (down) keys.press(*stroke);
            return true;
        }
        case SDL_TEXTINPUT: {
            // One key at a time: a printable ASCII character the PC-98 has a key for.
            const char* text = e.text.text;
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

// A host interrupt arrives by signal, which wakes no SDL wait: the waits are
// short enough for it to be seen within a few milliseconds.
constexpr int interruptWaitMs = 4;

void WindowFrontEnd::takeInput(PersonKeys& keys, HostClock::time_point until) {
    if (closed_ || displayLost) return;
    bool got = false;
    SDL_Event e;
    while (!displayLost && SDL_PollEvent(&e)) got |= handle(e, keys);
    while (!got && !machine::hostInterruptPending && !displayLost) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - HostClock::now()).count();
        if (left <= 0) break;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<decltype(left)>(left, interruptWaitMs)))) {
            got |= handle(e, keys);
            while (SDL_PollEvent(&e)) got |= handle(e, keys);
        }
    }
}

void WindowFrontEnd::close() {
    if (closed_) return;
    closed_ = true;
    if (!capturePath_.empty() && captured_.width > 0) {
        std::string error;
        writePng(capturePath_, captured_, error);
    }
    // Nothing of the window can be given back to a server that has gone.
    if (displayLost) return;
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
}

std::unique_ptr<FrontEnd> openWindow(int zoom, std::string& error) {
    // The host's SIGINT is the DOS break; SDL must not take it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // SDL's software renderer: the picture is small and drawn at whole factors,
    // while an OpenGL renderer costs about 0.1 s to start (most of the time to
    // the first frame), and under a software GL (Xvfb, llvmpipe) draws no
    // faster. SDL_RENDER_DRIVER in the environment still picks another.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* noDisplay =
        "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY reaches one)";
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
    // Mapped at once, small and centred, so that the window manager's frame is
    // known before the first picture sizes the window.
    SDL_Window* window =
        SDL_CreateWindow("MOSAIKA \u2014 PC-98 screen", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                         400, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    // A server that goes away ends the run as a break does, not the process at once.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        const Xlib& x = xlib();
        if (x.setIOErrorExitHandler) {
            if (x.setIOErrorHandler) x.setIOErrorHandler(onDisplayError);
            x.setIOErrorExitHandler(info.info.x11.display, onDisplayGone, nullptr);
        }
    }
#endif
    // A window manager that frames windows does so within a moment of the map.
    int top = 0, left = 0, bottom = 0, right = 0;
    for (int wait = 0; wait < 25; ++wait) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
            top + left + bottom + right > 0)
            break;
        SDL_Delay(4);
    }
    return std::make_unique<WindowFrontEnd>(window, renderer, std::clamp(zoom, 0, zoomLimit));
}

}  // namespace

}  // namespace host

extern "C" __attribute__((visibility("default"))) void mosaika_open_window(
    int zoom, std::unique_ptr<host::FrontEnd>* window, std::string* error) {
    *window = host::openWindow(zoom, *error);
}
