// The keys a terminal sends, and how long a cursor key counts as held.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "host/run.h"
#include "machine/machine.h"
#include "native/terminal/internal.h"

namespace host {

namespace {

std::optional<machine::KeyStroke> cursorKey(char final, bool shift) {
    using namespace machine;
    uint8_t code = 0;
    switch (final) {
        case 'A':
            code = scan::up;
            break;
        case 'B':
            code = scan::down;
            break;
        case 'C':
            code = scan::right;
            break;
        case 'D':
            code = scan::left;
            break;
        default:
            return std::nullopt;
    }
    KeyStroke k = cursorStroke(code);
    if (shift) k.shiftState |= shiftBit;
    return k;
}

// Longest escape sequence worth waiting for; anything longer is noise.
constexpr std::size_t sequenceLimit = 32;
// Longest string (an answer of the terminal's) worth waiting for.
constexpr std::size_t stringLimit = 4096;

}  // namespace

std::vector<machine::KeyStroke> takeTerminalKeys(std::string& input, bool complete) {
    using namespace machine;
    std::vector<KeyStroke> keys;
    std::size_t i = 0;
    while (i < input.size()) {
        auto b = static_cast<uint8_t>(input[i]);
        if (b == 0x1B) {
            if (i + 1 >= input.size()) {
                if (!complete) break;
                keys.push_back(escStroke);
                ++i;
                continue;
            }
            char kind = input[i + 1];
            if (kind == '_' || kind == 'P' || kind == ']' || kind == '^') {
                // A string from the terminal (a late answer to a question): up to ST, or BEL after OSC.
                std::size_t end = input.find("\x1b\\", i + 2), length = 2;
                if (kind == ']') {
                    std::size_t bell = input.find('\x07', i + 2);
                    if (bell < end) end = bell, length = 1;
                }
                if (end == std::string::npos) {
                    if (!complete && input.size() - i < stringLimit) break;
                    input.erase(i);  // never finished: dropped
                    break;
                }
                i = end + length;
                continue;
            }
            if (kind != '[' && kind != 'O') {
                // ESC before an ordinary byte (Alt+key): the escape key, then that key.
                keys.push_back(escStroke);
                ++i;
                continue;
            }
            // CSI or SS3: parameters, then a final byte from 0x40 to 0x7E.
            std::size_t end = i + 2;
            while (end < input.size() && (static_cast<uint8_t>(input[end]) < 0x40 || input[end] > 0x7E))
                ++end;
            if (end >= input.size()) {
                if (!complete && end - i < sequenceLimit) break;
                input.erase(0, end);  // never finished: dropped
                i = 0;
                continue;
            }
            std::string params = input.substr(i + 2, end - i - 2);
            char final = input[end];
            i = end + 1;
            // The modifier is the second parameter, 1 + (SHIFT 1, Alt 2, Ctrl 4).
            int modifier = 1;
            std::size_t semi = params.find(';');
            if (semi != std::string::npos) modifier = std::atoi(params.c_str() + semi + 1);
            bool shift = modifier > 1 && ((modifier - 1) & 1) != 0;
            if (std::optional<KeyStroke> k = cursorKey(final, shift)) {
                keys.push_back(*k);
            } else if (final == 'Z' && kind == '[') {
                KeyStroke tab = tabStroke;
                tab.shiftState |= shiftBit;
                keys.push_back(tab);
            } else if (final == 'H' || (final == '~' && (params == "1" || params == "7"))) {
                keys.push_back(KeyStroke{scan::homeClr, 0x1A, static_cast<uint8_t>(shift ? shiftBit : 0)});
            } else if (final == '~' && params == "2") {
                keys.push_back(KeyStroke{scan::ins, 0, 0});
            } else if (final == '~' && params == "3") {
                keys.push_back(KeyStroke{scan::del, 0x7F, 0});
            }
            continue;
        }
        ++i;
        if (b == 0x09) {
            keys.push_back(tabStroke);
        } else if (b == 0x0D || b == 0x0A) {
            keys.push_back(returnStroke);
        } else if (b == 0x03) {
            keys.push_back(ctrlCStroke);
        } else if (b >= 0x20 && b < 0x7F) {
            if (std::optional<KeyStroke> k = characterStroke(static_cast<char>(b))) keys.push_back(*k);
        }
        // Other control bytes and the bytes of non-ASCII characters have no PC-98 key here.
    }
    input.erase(0, i);
    return keys;
}

namespace tty {

void TerminalFrontEnd::releaseHold(PersonKeys& keys) {
    if (!hold_) return;
    keys.setHeld(hold_->scanCode, false);
    if (hold_->shiftState & machine::shiftBit) keys.setHeld(machine::scan::shift, false);
    hold_.reset();
}

void TerminalFrontEnd::keyCame(const machine::KeyStroke& key, PersonKeys& keys, HostClock::time_point now) {
    // Every arrival goes into the buffer, as the PC-98 keyboard's own repeat does.
    keys.press(key);
    if (!machine::isCursorKey(key.scanCode)) {
        releaseHold(keys);
        return;
    }
    if (hold_ && hold_->scanCode == key.scanCode && hold_->shiftState == key.shiftState) {
        hold_->until = now + repeatHold;
        return;
    }
    releaseHold(keys);
    keys.setHeld(key.scanCode, true);
    if (key.shiftState & machine::shiftBit) keys.setHeld(machine::scan::shift, true, machine::shiftBit);
    hold_ = Hold{key.scanCode, key.shiftState, now + firstHold};
}

// A host interrupt wakes the wait through the host's pipe; without one (or
// should a signal slip past) no wait is longer than this.
constexpr auto interruptWait = std::chrono::milliseconds(4);

// Waits for the terminal's keys (when it sends them) or the host's wake-up,
// at most until wake; says whether the keys are readable.
bool waitForKeys(bool keys, HostClock::time_point wake) {
    const HostClock::time_point now = HostClock::now();
    const auto left = wake > now ? std::chrono::ceil<std::chrono::milliseconds>(wake - now).count() : 0;
    pollfd p[2] = {{hostSignalWakeFd(), POLLIN, 0}, {keys ? saved.inFd : -1, POLLIN, 0}};
    // The test hook's worst moment: the break's flag was seen clear, and now the wait begins.
    if (testSignalsWanted()) {
        static int waits = 0;
        testSignalPoint("key-wait");
        testSignalPoint("key-wait#" + std::to_string(++waits));
    }
    const int ready = ::poll(p, 2, static_cast<int>(std::clamp<decltype(left)>(left, 0, 1000)));
    if (ready > 0 && (p[0].revents & POLLIN)) {
        char drain[64];
        while (::read(p[0].fd, drain, sizeof drain) > 0) {
        }
    }
    return ready > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

void TerminalFrontEnd::takeInput(PersonKeys& keys, HostClock::time_point until) {
    if (closed_ || saved.lost) return;
    if (saved.redrawAll && last_.width > 0) draw(last_);
    for (;;) {
        if (machine::hostInterruptPending) return;
        HostClock::time_point now = HostClock::now();
        if (hold_ && now >= hold_->until) releaseHold(keys);
        // A changed size draws the picture again.
        if (last_.width > 0) {
            int columns = 0, rows = 0, pixelsWide = 0, pixelsHigh = 0;
            terminalSize(columns, rows, pixelsWide, pixelsHigh);
            if (columns != columns_ || rows != rows_) draw(last_);
        }
        HostClock::time_point wake = std::min(until, now + interruptWait);
        if (hold_) wake = std::min(wake, hold_->until);
        if (!keysToo_) {
            waitForKeys(false, wake);
            if (HostClock::now() >= until) return;
            continue;
        }
        if (!input_.empty()) wake = std::min(wake, lastRead_ + escapeWait);
        const bool readable = waitForKeys(true, wake);
        bool got = false;
        now = HostClock::now();
        if (readable) {
            char block[256];
            ssize_t n = ::read(saved.inFd, block, sizeof block);
            if (n > 0) {
                lastRead_ = now;
                input_.append(block, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Readable with nothing to read, or failing: the terminal hung up
                // (or at least its keyboard went), which ends the run as a break.
                keysToo_ = false;
                if (terminalGone()) loseTerminal();
                keys.leave();
                return;
            }
        }
        if (!input_.empty()) {
            // A sequence is sent in one piece: what stays unfinished for a while is all there is.
            bool complete = now >= lastRead_ + escapeWait;
            for (const machine::KeyStroke& key : takeTerminalKeys(input_, complete)) {
                keyCame(key, keys, now);
                got = true;
            }
        }
        if (got || now >= until) return;
    }
}

}  // namespace tty
}  // namespace host
