// The web page's host: the same program and machine as the mosaika binary,
// with the page as the front end. The page calls web_run with the command
// line's words; the run suspends (Asyncify) whenever the program waits for a
// key or has kept the thread for a few tens of milliseconds, so the page never
// freezes.
//
// The page owns the picture and the keys: frames go to it as RGBA, the
// person's key-downs and key-ups come back as small records it queues.
#include <emscripten.h>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/console_text.h"
#include "host/frontend.h"
#include "host/run.h"
#include "machine/machine.h"
#include "platform/vector_level.h"

// ---- the page's side (web/page.js provides the objects these reach) ----

// The frame as RGBA bytes, width x height: a view of the program's memory, valid during the call.
EM_JS(void, page_show, (const uint8_t* rgba, int width, int height),
      { Module.mosaikaPage.show(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });
// The bands of the named picture (UTF-8) decoded after the first `from`, up to `to`, for the progress bar.
EM_JS(void, page_progress, (const char* utf8, int length, int from, int to),
      { Module.mosaikaPage.progress(UTF8ToString(utf8, length), from, to); });
// Console text as it comes, UTF-8.
EM_JS(void, page_console, (const char* utf8, int length),
      { Module.mosaikaPage.console(UTF8ToString(utf8, length)); });
// The person's key records into events (4 ints each), at most max of them; returns how many.
EM_JS(int, page_take_events, (int* events, int max), {
    var taken = Module.mosaikaPage.takeEvents(max);
    for (var i = 0; i < taken.length; i++)
        for (var j = 0; j < 4; j++) HEAP32[(events >> 2) + 4 * i + j] = taken[i][j];
    return taken.length;
});
// The program waits for a key (1) or goes on (0); snapshot is the moment's number.
EM_JS(void, page_waiting, (int waiting, int snapshot), { Module.mosaikaPage.waiting(waiting, snapshot); });
// Gives the page the thread until a key record comes or ms milliseconds pass.
EM_ASYNC_JS(void, page_wait, (int ms), { await Module.mosaikaPage.wait(ms); });
// Gives the page the thread for one turn of its event loop.
EM_ASYNC_JS(void, page_yield, (), { await Module.mosaikaPage.yieldTurn(); });

namespace {

using host::HostClock;

// What a key record names (web/page.js sends the same numbers).
enum PageKey : int {
    keyUp = 1,
    keyDown,
    keyLeft,
    keyRight,
    keyReturn,
    keyEscape,
    keyTab,
    keyPause,
    keyShift,
    keyControl,
    keyCharacter,
    keyLeave = 99,  // the page wants the run over (a new file was chosen)
};
constexpr int modShift = 1, modControl = 2;

// The program keeps the thread at least this long before the page has a turn.
// Each turn costs the page a frame's painting (about a millisecond), so not
// more often than the page's input needs to stay prompt. The live display asks
// for input a refresh interval apart, so the turns come every second of those
// (33 ms) and, while a picture decodes and the turns only show the progress
// bar and the picture growing, every fourth (67 ms).
constexpr auto yieldInterval = std::chrono::milliseconds(24);
constexpr auto decodingYieldInterval = std::chrono::milliseconds(60);

// The canvas is painted only when the page has a turn. While a picture decodes
// (and before the run has begun), no turn need follow a frame: the frames the
// live display asks for then only say that the monitor has changed, and one
// goes to the canvas just before a turn (and at the run's end), rendered then.
class PageFrontEnd final : public host::FrontEnd {
   public:
    void show(const machine::Frame& frame) override;
    void takeInput(host::PersonKeys& keys, HostClock::time_point until) override;
    // While a picture decodes (its file open) the monitor needs fewer frames
    // than while the picture scrolls: one for each turn.
    HostClock::duration frameInterval() const override {
        return decoding() ? decodingYieldInterval : host::refreshInterval;
    }
    // The frame, unless it is the one shown.
    void showLast(machine::Frame&& frame);
    bool decoding() const { return machine_ && machine_->dos.openFiles() > 0; }

    machine::Machine* machine_ = nullptr;
    // Called before the page has a turn (the progress bar's news).
    void (*beforeTurn)() = nullptr;

    // The polls of the cursor key group that found a cursor key held, since
    // the last cursor key went down: a run's key script says down*N with it.
    uint32_t heldPolls = 0;
    uint32_t cursorDowns = 0;  // cursor keys gone down in this run
    bool cursorHeld() const { return cursorDown_[0] || cursorDown_[1] || cursorDown_[2] || cursorDown_[3]; }

   private:
    bool take(host::PersonKeys& keys);
    bool handle(const int* record, host::PersonKeys& keys);
    // What the page should see before it has the thread.
    void beforePageTurn();
    void put(machine::Frame&& frame);

    std::vector<uint32_t> rgba_;  // little-endian: R, G, B, A bytes
    machine::Frame shown_;        // the frame last put on the canvas
    bool framePending_ = false;
    HostClock::time_point lastYield_ = HostClock::now();
    bool cursorDown_[4] = {false, false, false, false};
    bool shiftDown_ = false, controlDown_ = false;
};

// Every RGB565 word's RGBA pixel (in memory order R, G, B, A), with the same
// widening as the snapshots' PNGs: a frame is one look-up a pixel.
const std::vector<uint32_t>& rgbaOfWords() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        for (uint32_t p = 0; p < 65536; ++p)
            t[p] = machine::widen5(p >> 11) | uint32_t{machine::widen6((p >> 5) & 0x3F)} << 8 |
                   uint32_t{machine::widen5(p & 0x1F)} << 16 | 0xFF000000u;
        return t;
    }();
    return table;
}

void PageFrontEnd::put(machine::Frame&& frame) {
    if (frame.width <= 0 || frame.height <= 0) return;
    const uint32_t* table = rgbaOfWords().data();
    const std::size_t count = frame.rgb565.size();
    rgba_.resize(count);
    uint32_t* o = rgba_.data();
    const uint16_t* p = frame.rgb565.data();
    std::size_t i = 0;
#if defined(__wasm_simd128__)
    // Eight pixels at a time, the same bit replication in 16-bit lanes: R | G << 8
    // and B | A << 8, interleaved into the RGBA words.
    const v128_t five = wasm_i16x8_splat(0x1F), six = wasm_i16x8_splat(0x3F), alpha = wasm_i16x8_splat(-256);
    for (; i + 8 <= count; i += 8) {
        const v128_t words = wasm_v128_load(p + i);
        const v128_t r = wasm_u16x8_shr(words, 11);
        const v128_t g = wasm_v128_and(wasm_u16x8_shr(words, 5), six);
        const v128_t b = wasm_v128_and(words, five);
        const v128_t r8 = wasm_v128_or(wasm_i16x8_shl(r, 3), wasm_u16x8_shr(r, 2));
        const v128_t g8 = wasm_v128_or(wasm_i16x8_shl(g, 2), wasm_u16x8_shr(g, 4));
        const v128_t b8 = wasm_v128_or(wasm_i16x8_shl(b, 3), wasm_u16x8_shr(b, 2));
        const v128_t rg = wasm_v128_or(r8, wasm_i16x8_shl(g8, 8));
        const v128_t ba = wasm_v128_or(b8, alpha);
        wasm_v128_store(o + i, wasm_i16x8_shuffle(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(o + i + 4, wasm_i16x8_shuffle(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
    }
#endif
    for (; i < count; ++i) o[i] = table[p[i]];
    page_show(reinterpret_cast<const uint8_t*>(rgba_.data()), frame.width, frame.height);
    shown_ = std::move(frame);
}

void PageFrontEnd::show(const machine::Frame& frame) {
    if (!machine_ || decoding()) {
        framePending_ = true;
        return;
    }
    showLast(machine::Frame(frame));
}

void PageFrontEnd::showLast(machine::Frame&& frame) {
    framePending_ = false;
    if (frame.width == shown_.width && frame.rgb565 == shown_.rgb565) return;
    put(std::move(frame));
}

void PageFrontEnd::beforePageTurn() {
    if (beforeTurn) beforeTurn();
    if (framePending_ && machine_) showLast(machine_->hardware.renderMonitor());
}

bool PageFrontEnd::handle(const int* record, host::PersonKeys& keys) {
    using namespace machine;
    const int key = record[0];
    const bool down = record[1] != 0;
    const int character = record[2];
    const int mods = record[3];
    if (key == keyLeave) {
        if (!keys.left()) keys.leave();
        return true;
    }
    if (key == keyShift) {
        shiftDown_ = down;
        keys.setHeld(scan::shift, down, shiftBit);
        return true;
    }
    if (key == keyControl) {
        controlDown_ = down;
        keys.setHeld(scan::ctrl, down, ctrlBit);
        return true;
    }
    const uint8_t shift = shiftDown_ || (mods & modShift) ? shiftBit : 0;
    if (key >= keyUp && key <= keyRight) {
        static constexpr uint8_t codes[] = {scan::up, scan::down, scan::left, scan::right};
        const uint8_t code = codes[key - keyUp];
        bool& wasDown = cursorDown_[key - keyUp];
        if (down && !wasDown) {
            heldPolls = 0;
            ++cursorDowns;
        }
        wasDown = down;
        keys.setHeld(code, down, 0);
        // Held keys repeat into the buffer as the PC-98's own keyboard does.
        if (down) keys.press(KeyStroke{code, cursorStroke(code).characterCode, shift});
        return true;
    }
    if (!down) return false;
    switch (key) {
        case keyReturn:
            keys.press(returnStroke);
            return true;
        case keyEscape:
            keys.press(escStroke);
            return true;
        case keyTab:
            keys.press(tabStroke);
            return true;
        case keyPause:
            keys.press(stopStroke);
            return true;
        case keyCharacter: {
            const bool control = controlDown_ || (mods & modControl);
            if (control && (character == 'c' || character == 'C')) {
                keys.press(ctrlCStroke);
                return true;
            }
            if (control || character < 0x20 || character >= 0x7F) return false;
            if (std::optional<KeyStroke> stroke = characterStroke(static_cast<char>(character))) {
                keys.press(*stroke);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

bool PageFrontEnd::take(host::PersonKeys& keys) {
    bool got = false;
    int records[4 * 32];
    for (;;) {
        int n = page_take_events(records, 32);
        for (int i = 0; i < n; ++i) got |= handle(&records[4 * i], keys);
        if (n < 32) return got;
    }
}

void PageFrontEnd::takeInput(host::PersonKeys& keys, HostClock::time_point until) {
    if (take(keys)) return;
    for (;;) {
        HostClock::time_point now = HostClock::now();
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (left <= 0) {
            // No wait asked for: the page still gets a turn now and then.
            if (now - lastYield_ >= (decoding() ? decodingYieldInterval : yieldInterval)) {
                beforePageTurn();
                page_yield();
                lastYield_ = HostClock::now();
                take(keys);
            }
            return;
        }
        beforePageTurn();
        page_wait(static_cast<int>(left < 100 ? left : 100));
        lastYield_ = HostClock::now();
        if (take(keys)) return;
    }
}

// The run going on; the page has one at a time.
struct PageRun {
    PageFrontEnd frontEnd;
    host::ConsoleText text;
    std::string converted;
    int snapshots = 0;  // the moments a snapshot is taken at, numbered as --snapshot numbers them
    std::string decoding, decodingUtf8;  // the file whose bands are counted (CP932, UTF-8)
    int bands = 0, reportedBands = 0;    // the page hears of the bands at its turns
    std::function<bool()> awaitKey;
    std::function<void()> keyRead;
    std::function<void(machine::Keyboard::Poll)> poll;
    void (*sink)(const char*, std::size_t, void*) = nullptr;
    void* sinkContext = nullptr;
    void (*monitorSwitch)(machine::MonitorPicture, machine::MonitorPicture, void*) = nullptr;
    void* monitorSwitchContext = nullptr;
};
PageRun* pageRun = nullptr;

void reportProgress() {
    PageRun& run = *pageRun;
    if (run.bands == run.reportedBands) return;
    page_progress(run.decodingUtf8.data(), static_cast<int>(run.decodingUtf8.size()), run.reportedBands,
                  run.bands);
    run.reportedBands = run.bands;
}
// The last run's video memory, kept only when the page asks (its tests compare it with the native run's).
std::vector<uint8_t> keptVideoMemory;

void consoleToPage(const char* bytes, std::size_t count, void* context) {
    auto& run = *static_cast<PageRun*>(context);
    if (run.sink) run.sink(bytes, count, run.sinkContext);
    run.converted.clear();
    run.text.convert(bytes, count, run.converted);
    if (!run.converted.empty()) page_console(run.converted.data(), static_cast<int>(run.converted.size()));
}

void onMonitorSwitch(machine::MonitorPicture from, machine::MonitorPicture to, void* context) {
    auto& run = *static_cast<PageRun*>(context);
    if (run.monitorSwitch) run.monitorSwitch(from, to, run.monitorSwitchContext);
    if (from == machine::MonitorPicture::Accelerator) ++run.snapshots;
}

// The page's hooks around the ones the live display and the run's outputs set.
void watch(machine::Machine& m, PageRun& run) {
    run.frontEnd.machine_ = &m;
    run.frontEnd.beforeTurn = reportProgress;
    run.sink = m.consoleSink;
    run.sinkContext = m.consoleSinkContext;
    m.consoleSink = consoleToPage;
    m.consoleSinkContext = &run;
    run.keyRead = m.beforeConsoleKeyRead;
    m.beforeConsoleKeyRead = [&run] {
        ++run.snapshots;
        if (run.keyRead) run.keyRead();
    };
    run.monitorSwitch = m.hardware.beforeMonitorSwitch;
    run.monitorSwitchContext = m.hardware.monitorSwitchContext;
    m.hardware.beforeMonitorSwitch = onMonitorSwitch;
    m.hardware.monitorSwitchContext = &run;
    run.awaitKey = m.keyboard.awaitKey;
    m.keyboard.awaitKey = [&run] {
        page_waiting(1, run.snapshots);
        bool pressed = run.awaitKey && run.awaitKey();
        page_waiting(0, run.snapshots);
        return pressed;
    };
    run.poll = m.keyboard.onPoll;
    m.keyboard.onPoll = [&run, &m](machine::Keyboard::Poll kind) {
        if (kind == machine::Keyboard::Poll::consoleStatus && m.dos.openFiles() > 0) {
            // The decoding asks for the console once a band, with its file open.
            const std::string& name = m.dos.lastOpened();
            if (name != run.decoding) {
                reportProgress();
                run.decoding = name;
                run.bands = run.reportedBands = 0;
                if (!machine::cp932ToUtf8(name, run.decodingUtf8)) run.decodingUtf8.clear();
            }
            ++run.bands;
        }
        if (run.poll) run.poll(kind);
        if (kind == machine::Keyboard::Poll::keyGroupState && run.frontEnd.cursorHeld())
            ++run.frontEnd.heldPolls;
    };
}

std::vector<std::string> splitWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

extern "C" {

// One run of the program: words are the command line (UTF-8, one a line, the
// machine options among them), names relative to directory; keepVideoMemory
// keeps the board's memory at the end for web_video_memory. The page gets the
// console text as it comes and, at the end, the exit code and the host's
// English messages through Module.mosaikaPage.ended.
EMSCRIPTEN_KEEPALIVE int web_run(const char* words, const char* directory, int keepVideoMemory) {
    PageRun run;
    pageRun = &run;
#if defined(__SSE2__)
    // No processor to ask on wasm: the SIMD build has the SSE2 kernels, and only them.
    platform::setVectorLevel(1);
#endif
    // A break the page asked for after the last run ended is not this run's.
    machine::hostInterruptPending = 0;
    // The page has the console as it came and shows the last frame; the video
    // memory only when asked for.
    host::ResultParts parts;
    parts.videoMemory = keepVideoMemory != 0;
    parts.console = false;
    parts.snapshots = false;
    host::InProcessResult result = host::runWatchedInProcess(
        splitWords(words), directory, run.frontEnd, true, [&run](machine::Machine& m) { watch(m, run); },
        parts);
    run.frontEnd.machine_ = nullptr;  // gone with the run
    reportProgress();
    keptVideoMemory = std::move(result.videoMemory);
    run.frontEnd.showLast(std::move(result.monitor));
    std::string tail;
    run.text.finish(tail);
    if (!tail.empty()) page_console(tail.data(), static_cast<int>(tail.size()));
    if (!result.output.empty()) page_console(result.output.data(), static_cast<int>(result.output.size()));
    pageRun = nullptr;
    machine::hostInterruptPending = 0;
    EM_ASM({ Module.mosaikaPage.ended($0, UTF8ToString($1)); }, result.exitCode, result.errors.c_str());
    return result.exitCode;
}

// The kept video memory: its address, and its size through size.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_video_memory(int* size) {
    *size = static_cast<int>(keptVideoMemory.size());
    return keptVideoMemory.data();
}

// The cursor keys gone down in this run: a new hold has begun once this grows.
EMSCRIPTEN_KEEPALIVE int web_cursor_downs() {
    return pageRun ? static_cast<int>(pageRun->frontEnd.cursorDowns) : 0;
}

// The cursor key polls a held cursor key has been seen in (see PageFrontEnd).
EMSCRIPTEN_KEEPALIVE int web_held_polls() {
    return pageRun ? static_cast<int>(pageRun->frontEnd.heldPolls) : 0;
}

}  // extern "C"

int main() { return 0; }
