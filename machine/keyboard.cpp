/*
 * Feeds key strokes to a program through INT 18h and the DOS console, which both take them from
 * one buffer. Strokes come from press() or from a script that advances as the program polls or
 * reads; popKey reports a read to keyRead, which arms the next script step. A separate list of
 * held keys answers the shift and key-group queries, so a key can stay down after its stroke has
 * been read, or leave the list by its own rule.
 */
#include "machine/keyboard.h"

#include <algorithm>

#include "machine/hardware.h"

namespace machine {

namespace {

// The main keys of the PC-98 keyboard: scan code, character, character with SHIFT.
struct MainKey {
    uint8_t scanCode;
    char plain, shifted;
};
// A 0 means the key gives no character at that shift level; characterStroke skips such entries, so
// a zero character finds no key.
constexpr MainKey mainKeys[] = {
    {0x01, '1', '!'}, {0x02, '2', '"'},  {0x03, '3', '#'},  {0x04, '4', '$'}, {0x05, '5', '%'},
    {0x06, '6', '&'}, {0x07, '7', '\''}, {0x08, '8', '('},  {0x09, '9', ')'}, {0x0A, '0', 0},
    {0x0B, '-', '='}, {0x0C, '^', '~'},  {0x0D, '\\', '|'}, {0x10, 'q', 'Q'}, {0x11, 'w', 'W'},
    {0x12, 'e', 'E'}, {0x13, 'r', 'R'},  {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'},
    {0x17, 'i', 'I'}, {0x18, 'o', 'O'},  {0x19, 'p', 'P'},  {0x1A, '@', '`'}, {0x1B, '[', '{'},
    {0x1D, 'a', 'A'}, {0x1E, 's', 'S'},  {0x1F, 'd', 'D'},  {0x20, 'f', 'F'}, {0x21, 'g', 'G'},
    {0x22, 'h', 'H'}, {0x23, 'j', 'J'},  {0x24, 'k', 'K'},  {0x25, 'l', 'L'}, {0x26, ';', '+'},
    {0x27, ':', '*'}, {0x28, ']', '}'},  {0x29, 'z', 'Z'},  {0x2A, 'x', 'X'}, {0x2B, 'c', 'C'},
    {0x2C, 'v', 'V'}, {0x2D, 'b', 'B'},  {0x2E, 'n', 'N'},  {0x2F, 'm', 'M'}, {0x30, ',', '<'},
    {0x31, '.', '>'}, {0x32, '/', '?'},  {0x33, 0, '_'},
};

// What the BIOS gives in AL for the cursor keys: the codes DOS's default
// definitions repeat.
uint8_t cursorCharacter(uint8_t scanCode) {
    switch (scanCode) {
        case scan::up:
            return 0x0B;
        case scan::left:
            return 0x08;
        case scan::right:
            return 0x0C;
        default:
            return 0x0A;
    }
}

}  // namespace

KeyStroke cursorStroke(uint8_t scanCode) { return {scanCode, cursorCharacter(scanCode), 0}; }

// Finds the key and shift state that type a character: 'a' gives scan code 0x1D without SHIFT, 'A'
// the same key with shiftBit. Space is handled first because the table lacks it. Characters on no
// key give nullopt.
std::optional<KeyStroke> characterStroke(char printable) {
    if (printable == ' ') return spaceStroke;
    for (const MainKey& k : mainKeys) {
        if (k.plain != 0 && k.plain == printable)
            return KeyStroke{k.scanCode, static_cast<uint8_t>(printable), 0};
        if (k.shifted != 0 && k.shifted == printable)
            return KeyStroke{k.scanCode, static_cast<uint8_t>(printable), shiftBit};
    }
    return std::nullopt;
}

Keyboard::Keyboard(const KeyDefinitions& definitions, KeyScript script)
    : definitions_(definitions), script_(std::move(script)) {
    armNext();
}

// ---- keys going in ----

uint64_t Keyboard::pushKey(const KeyStroke& key, uint32_t heldPolls) {
    // The id ties a buffered stroke to its held entry and to the script step waiting for it; a
    // return of 0 means the buffer was full.
    uint64_t id = nextId_++;
    bool fits = buffer_.size() < bufferLimit;
    if (fits) buffer_.push_back({key, id});
    // A key held for a number of polls shows as down even when its stroke was lost. One held until
    // read is listed only if it was buffered, since otherwise no read would release it.
    if (heldPolls > 0)
        held_.push_back({key.scanCode, key.shiftState, Held::Until::polls, heldPolls, id});
    else if (fits)
        held_.push_back({key.scanCode, key.shiftState, Held::Until::read, 0, id});
    return fits ? id : 0;
}

void Keyboard::press(const KeyStroke& key, uint32_t heldPolls) { pushKey(key, heldPolls); }

void Keyboard::setHeld(uint8_t scanCode, bool held, uint8_t shiftState) {
    // The old entry goes first, so holding a key twice leaves one entry. Entries made by press()
    // for the same scan code stay.
    std::erase_if(held_,
                  [&](const Held& h) { return h.until == Held::Until::released && h.scanCode == scanCode; });
    if (held) held_.push_back({scanCode, shiftState, Held::Until::released, 0, 0});
}

// The buffer must not be empty. The stroke is removed before keyRead runs, because that may press
// the next script key, which then finds the freed place.
Keyboard::Entry Keyboard::popKey() {
    Entry e = buffer_.front();
    buffer_.pop_front();
    keyRead(e.id);
    return e;
}

void Keyboard::keyRead(uint64_t id) {
    // A tap is up once it is read; the script's clock starts for the next step.
    std::erase_if(held_, [&](const Held& h) { return h.until == Held::Until::read && h.id == id; });
    // 0 stands for no step being awaited, so it must not match.
    if (id != 0 && id == awaitingRead_) {
        // Cleared before armNext, which may press a key and set it anew.
        awaitingRead_ = 0;
        armNext();
    }
}

// ---- the script ----

void Keyboard::armNext() {
    // Waits in a row add up: 3 and 2 before a key press it on the fifth poll. A key with no wait
    // before it is armed but untimed, and is pressed when a blocking read finds the buffer empty.
    // Waits after the last key arm nothing.
    timed_ = false;
    remaining_ = 0;
    while (next_ < script_.size() && script_[next_].kind == KeyStep::Kind::wait) {
        timed_ = true;
        remaining_ += script_[next_].count;
        ++next_;
    }
    armed_ = next_ < script_.size();
    if (armed_ && timed_ && remaining_ == 0) pressArmed();
}

void Keyboard::pressArmed() {
    // Must be called with a step armed. next_ moves on before the push, so the calls back and
    // forth with armNext end when the script does.
    const KeyStep& step = script_[next_++];
    armed_ = false;
    uint64_t id = pushKey(step.key, step.count);
    // A key lost to a full buffer is as good as read.
    if (id == 0)
        armNext();
    else
        awaitingRead_ = id;
}

// Callers count a poll after answering it, so a key that falls due here is first seen by the next
// poll.
void Keyboard::countPoll() {
    ++polls_;
    if (armed_ && timed_ && remaining_ > 0 && --remaining_ == 0) pressArmed();
}

void Keyboard::supplyKey() {
    // A blocking read does not sit out the remaining waits: the armed key is pressed at once.
    // Without one, awaitKey may provide a key, and a true result makes the reader look at the
    // buffer again; failing that, RETURN is pressed so that the read can end.
    if (armed_) {
        pressArmed();
        return;
    }
    if (awaitKey && awaitKey()) return;
    press(returnStroke);
}

// ---- the BIOS ----

uint8_t Keyboard::shiftState() const {
    uint8_t state = 0;
    for (const Held& h : held_) state |= h.shiftState;
    return state;
}

uint8_t Keyboard::groupState(uint8_t group) {
    uint8_t bits = 0;
    // A group is eight scan codes: 0x1D is bit 5 of group 3.
    for (const Held& h : held_)
        if (h.scanCode >> 3 == group) bits |= static_cast<uint8_t>(1u << (h.scanCode & 7));
    // A stroke's shift state also shows as the SHIFT or CTRL key itself being down, though held_
    // has no entry with that scan code.
    if (group == scan::shift >> 3) {
        uint8_t s = shiftState();
        if (s & shiftBit) bits |= 1u << (scan::shift & 7);
        if (s & ctrlBit) bits |= 1u << (scan::ctrl & 7);
    }
    // This poll has seen the keys held for a number of polls.
    for (Held& h : held_)
        if (h.until == Held::Until::polls && h.scanCode >> 3 == group) --h.polls;
    std::erase_if(held_, [](const Held& h) { return h.until == Held::Until::polls && h.polls == 0; });
    return bits;
}

void Keyboard::biosInt18(CpuRegisters& r) {
    switch (r.ax >> 8) {
        case 0x00: {
            while (buffer_.empty()) supplyKey();
            Entry e = popKey();
            // Scan code in AH, character in AL: 'a' gives 0x1D61.
            r.ax = static_cast<uint16_t>(e.key.scanCode << 8 | e.key.characterCode);
            break;
        }
        case 0x01:
            // Called before the buffer is examined, so a key the host presses inside it is seen by
            // this same poll.
            if (onPoll) onPoll(Poll::bufferSense);
            if (buffer_.empty()) {
                r.bx &= 0x00FF;
            } else {
                const KeyStroke& k = buffer_.front().key;
                r.ax = static_cast<uint16_t>(k.scanCode << 8 | k.characterCode);
                // BH = 1 reports a waiting key, BL is kept, and the stroke stays in the buffer for
                // function 00h.
                r.bx = static_cast<uint16_t>(0x0100 | (r.bx & 0xFF));
            }
            countPoll();
            break;
        case 0x02:
            r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | shiftState());
            break;
        case 0x04:
            if (onPoll) onPoll(Poll::keyGroupState);
            r.ax = static_cast<uint16_t>(groupState(r.ax & 0x0F) << 8 | (r.ax & 0xFF));
            countPoll();
            break;
        default:
            break;
    }
}

// ---- DOS console ----

std::optional<uint16_t> Keyboard::editingKeyNumber(const KeyStroke& key) {
    switch (key.scanCode) {
        case scan::rollUp:
            return 0x15;
        case scan::rollDown:
            return 0x16;
        case scan::ins:
            return 0x17;
        case scan::del:
            return 0x18;
        case scan::up:
            return 0x19;
        case scan::left:
            return 0x1A;
        case scan::right:
            return 0x1B;
        case scan::down:
            return 0x1C;
        case scan::homeClr:
            // SHIFT selects a separate definition for this key alone; the other editing keys
            // ignore it.
            return (key.shiftState & shiftBit) ? 0x1F : 0x1D;
        case scan::help:
            return 0x1E;
        default:
            return std::nullopt;
    }
}

// Drops keys that would deliver nothing, so keyWaiting means takeConsoleByte has a byte to give.
// Dropping one may bring in the next script key, hence the loop.
Keyboard::ConsoleState Keyboard::peekConsole() {
    for (;;) {
        if (!dosPending_.empty()) return ConsoleState::keyWaiting;
        if (buffer_.empty()) return ConsoleState::noKey;
        const KeyStroke& k = buffer_.front().key;
        if (isBreakKey(k)) {
            // The break key is used up here, so takeConsoleByte does not report it a second time
            // as 0x03.
            popKey();
            return ConsoleState::breakKey;
        }
        std::optional<uint16_t> number = editingKeyNumber(k);
        // An editing key is judged by its current definition, not by the character the BIOS gives
        // for it.
        bool deliversNothing = number ? definitions_.delivered(*number).empty() : k.characterCode == 0;
        if (!deliversNothing) return ConsoleState::keyWaiting;
        popKey();
    }
}

std::optional<uint8_t> Keyboard::takeConsoleByte() {
    for (;;) {
        if (!dosPending_.empty()) {
            uint8_t b = dosPending_.front();
            dosPending_.pop_front();
            return b;
        }
        if (buffer_.empty()) return std::nullopt;
        Entry e = popKey();
        if (isBreakKey(e.key)) return uint8_t{0x03};
        if (std::optional<uint16_t> number = editingKeyNumber(e.key)) {
            // The whole definition is queued and handed out a byte per call: INS by default gives
            // 0x1B, then 0x50. An empty one queues nothing and the loop moves on to the next key.
            for (uint8_t b : definitions_.delivered(*number)) dosPending_.push_back(b);
            continue;
        }
        // Keys without a character (function keys and the like) give nothing here.
        if (e.key.characterCode != 0) return e.key.characterCode;
    }
}

}  // namespace machine
