#include "host/frontend.h"

#include <cstdio>

#include "host/options.h"
#include "machine/machine.h"

namespace host {

void PersonKeys::press(const machine::KeyStroke& key) {
    keyboard_.press(key);
    ++presses_;
}

void PersonKeys::setHeld(uint8_t scanCode, bool held, uint8_t shiftState) {
    keyboard_.setHeld(scanCode, held, shiftState);
}

void PersonKeys::leave() {
    left_ = true;
    machine::hostInterruptPending = 1;
}

LiveDisplay::LiveDisplay(machine::Machine& m, FrontEnd& frontEnd, bool paced)
    : machine_(m), frontEnd_(frontEnd), keys_(m.keyboard), paced_(paced) {
    m.keyboard.onPoll = [this](machine::Keyboard::Poll kind) { onPoll(kind); };
    m.keyboard.awaitKey = [this] { return onAwaitKey(); };
    previousKeyRead_ = m.beforeConsoleKeyRead;
    m.beforeConsoleKeyRead = [this] { onKeyRead(); };
    redraw(HostClock::now());
}

LiveDisplay::~LiveDisplay() {
    machine_.keyboard.onPoll = nullptr;
    machine_.keyboard.awaitKey = nullptr;
    machine_.beforeConsoleKeyRead = previousKeyRead_;
}

void LiveDisplay::redraw(HostClock::time_point now) {
    const std::string& opened = machine_.dos.lastOpened();
    if (opened != file_) {
        // Copied with assign: operator= here draws a spurious overlap warning (-Wrestrict).
        file_.assign(opened.data(), opened.size());
        std::string name;
        if (!machine::cp932ToUtf8(file_, name)) name = "?";
        frontEnd_.showing(name);
    }
    frontEnd_.show(machine_.hardware.renderMonitor());
    ++frames_;
    nextFrame_ = now + frontEnd_.frameInterval();
}

void LiveDisplay::onPoll(machine::Keyboard::Poll kind) {
    ++polls_;
    HostClock::time_point now = HostClock::now();
    // The viewer's loops poll the key-group state or, with no file open (the
    // decoding holds its file), the console status. The scan's once-a-row
    // console poll is never held up, nor is a key script.
    bool pace = paced_ && machine_.keyboard.scriptFinished() &&
                (kind == machine::Keyboard::Poll::keyGroupState ||
                 (kind == machine::Keyboard::Poll::consoleStatus && machine_.dos.openFiles() == 0));
    if (pace) {
        ++pacedPolls_;
        // Far behind (or the first): the slices start again from now.
        if (now > nextSlice_ + paceSlice) nextSlice_ = now;
        do {
            frontEnd_.takeInput(keys_, nextSlice_);
            now = HostClock::now();
        } while (now < nextSlice_ && !keys_.left());
        nextSlice_ += paceSlice;
        nextInput_ = now + refreshInterval;
    } else if (now >= nextInput_) {
        frontEnd_.takeInput(keys_, now);
        nextInput_ = now + refreshInterval;
    }
    if (now >= nextFrame_) redraw(now);
}

bool LiveDisplay::onAwaitKey() {
    // Nobody to ask: the read gets the return key.
    if (keys_.left() || !frontEnd_.takesKeys()) return false;
    uint64_t before = keys_.presses();
    for (;;) {
        HostClock::time_point now = HostClock::now();
        frontEnd_.takeInput(keys_, now + std::chrono::milliseconds(100));
        // A key, or an interrupt from the host for the machine to take.
        if (keys_.presses() != before || keys_.left() || machine::hostInterruptPending) return true;
    }
}

void LiveDisplay::onKeyRead() {
    if (previousKeyRead_) previousKeyRead_();
    HostClock::time_point now = HostClock::now();
    frontEnd_.takeInput(keys_, now);
    nextInput_ = now + refreshInterval;
    // Whatever happens next, the person sees the screen the program waits on.
    redraw(now);
}

}  // namespace host
