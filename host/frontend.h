// Front ends: where a person watches the monitor and types on the keyboard.
//
// A front end is handed finished monitor frames and gives keys to the
// emulated keyboard; it never reaches into a device. LiveDisplay ties one to a
// machine for a run: the machine calls back at the program's keyboard and
// console polls and before each console key read, and LiveDisplay redraws at
// the monitor's refresh rate by host time, lets the person's keys in, waits
// for a person when the program waits for a key, and paces the viewer's loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "machine/keyboard.h"
#include "machine/monitor.h"

namespace machine {
class Machine;
}

namespace host {

struct Options;

using HostClock = std::chrono::steady_clock;

// The keys a person gives the emulated keyboard, and the person's way out.
class PersonKeys {
   public:
    explicit PersonKeys(machine::Keyboard& keyboard) : keyboard_(keyboard) {}

    // A key going down: into the BIOS buffer, down until the program reads it.
    void press(const machine::KeyStroke& key);
    // A key held for as long as the person holds it (cursor keys, SHIFT).
    void setHeld(uint8_t scanCode, bool held, uint8_t shiftState = 0);
    // The person has gone (the window was closed): the run ends as a break ends it.
    void leave();

    uint64_t presses() const { return presses_; }
    bool left() const { return left_; }

   private:
    machine::Keyboard& keyboard_;
    uint64_t presses_ = 0;
    bool left_ = false;
};

// The frames and the pace.
inline constexpr auto refreshInterval = std::chrono::microseconds(1000000 / 60);
// One step of the viewer's loops while a person watches: 200 a second.
inline constexpr auto paceSlice = std::chrono::microseconds(5000);

class FrontEnd {
   public:
    virtual ~FrontEnd() = default;
    // Shows a finished frame of the monitor; the same frame may come again.
    virtual void show(const machine::Frame& frame) = 0;
    // Takes what the person did, waiting for it until `until` at the latest
    // (a time already past: no wait). Returns early once something came in.
    virtual void takeInput(PersonKeys& keys, HostClock::time_point until) = 0;
    // The viewer's console bytes as they go to standard output; false leaves
    // them to the host, true when the front end has shown (or kept) them.
    virtual bool console(std::string_view bytes) {
        (void)bytes;
        return false;
    }
    // False when no person can type here: a key read then gets the return key.
    virtual bool takesKeys() const { return true; }
    // The file the viewer opened last (UTF-8, as the person named it), for a
    // title; it comes before the frames that show it.
    virtual void showing(std::string_view file) { (void)file; }
    // How often a changing picture is worth drawing.
    virtual HostClock::duration frameInterval() const { return refreshInterval; }
    // The run is over: whatever the front end changed on the host is put back.
    virtual void close() {}
};

// True when this mosaika was built with SDL2.
bool windowBuiltIn();

// The front end the options and the host come to, opened; nullptr for none
// (and on failure, with an English message in error). When auto comes to a
// lesser front end or none for a reason of its own (a module missing, a
// terminal that takes no escape sequences), notice is the line that says so.
std::unique_ptr<FrontEnd> openFrontEnd(const Options& options, std::string& error, std::string& notice);

// One front end on one machine for the length of a run of the program.
class LiveDisplay {
   public:
    // paced: the viewer's key and console polls wait for the next slice, once
    // the key script (if any) is over and a person has the keyboard.
    LiveDisplay(machine::Machine& m, FrontEnd& frontEnd, bool paced);
    ~LiveDisplay();
    LiveDisplay(const LiveDisplay&) = delete;
    LiveDisplay& operator=(const LiveDisplay&) = delete;

    // The poll counts so far: every poll, and the ones that waited for a slice.
    uint64_t polls() const { return polls_; }
    uint64_t pacedPolls() const { return pacedPolls_; }
    uint64_t frames() const { return frames_; }

   private:
    void onPoll(machine::Keyboard::Poll kind);
    bool onAwaitKey();
    void onKeyRead();
    void redraw(HostClock::time_point now);

    machine::Machine& machine_;
    FrontEnd& frontEnd_;
    PersonKeys keys_;
    bool paced_;
    HostClock::time_point nextFrame_{};
    HostClock::time_point nextInput_{};
    HostClock::time_point nextSlice_{};
    std::function<void()> previousKeyRead_;
    std::string file_;  // the last name handed to showing()
    uint64_t polls_ = 0, pacedPolls_ = 0, frames_ = 0;
};

}  // namespace host
