// The PC-98 keyboard as the BIOS and DOS present it: the BIOS key buffer with
// the shift and key-group state, and DOS console input and status on the same
// buffer, which pass the editing keys through their INT DCh definitions.
// Keys come from a script (deterministic), from a person through a hook, or,
// when neither has one, a key read gets the return key so that no run hangs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "machine/key_definitions.h"

namespace machine {

struct CpuRegisters;

// PC-98 scan codes the machine names.
namespace scan {
inline constexpr uint8_t esc = 0x00;
inline constexpr uint8_t tab = 0x0F;
inline constexpr uint8_t returnKey = 0x1C;
inline constexpr uint8_t c = 0x2B;
inline constexpr uint8_t space = 0x34;
inline constexpr uint8_t rollUp = 0x36;
inline constexpr uint8_t rollDown = 0x37;
inline constexpr uint8_t ins = 0x38;
inline constexpr uint8_t del = 0x39;
inline constexpr uint8_t up = 0x3A;
inline constexpr uint8_t left = 0x3B;
inline constexpr uint8_t right = 0x3C;
inline constexpr uint8_t down = 0x3D;
inline constexpr uint8_t homeClr = 0x3E;
inline constexpr uint8_t help = 0x3F;
inline constexpr uint8_t stop = 0x60;
inline constexpr uint8_t shift = 0x70;
inline constexpr uint8_t ctrl = 0x74;
}  // namespace scan

// Bits of the shift state (INT 18h 02h AL).
inline constexpr uint8_t shiftBit = 0x01;
inline constexpr uint8_t ctrlBit = 0x10;

// One key as the BIOS buffers it, with the shift keys held while it is down.
struct KeyStroke {
    uint8_t scanCode = 0;
    uint8_t characterCode = 0;  // AL of INT 18h 00h
    uint8_t shiftState = 0;     // shiftBit, ctrlBit

    bool operator==(const KeyStroke&) const = default;
};

// The strokes of the named keys; nullopt for a character the keyboard has no key for.
KeyStroke cursorStroke(uint8_t scanCode);  // scan::up, down, left or right
std::optional<KeyStroke> characterStroke(char printable);
inline constexpr KeyStroke returnStroke{scan::returnKey, 0x0D, 0};
inline constexpr KeyStroke escStroke{scan::esc, 0x1B, 0};
inline constexpr KeyStroke tabStroke{scan::tab, 0x09, 0};
inline constexpr KeyStroke spaceStroke{scan::space, 0x20, 0};
inline constexpr KeyStroke ctrlCStroke{scan::c, 0x03, ctrlBit};
inline constexpr KeyStroke stopStroke{scan::stop, 0x00, 0};
inline bool isCursorKey(uint8_t scanCode) { return scanCode >= scan::up && scanCode <= scan::down; }

// One step of a key script.
struct KeyStep {
    enum class Kind : uint8_t { press, wait };
    Kind kind = Kind::press;
    KeyStroke key;
    // press: the key-state polls a cursor key reads as held (other keys: 0);
    // wait: the polls after which the next key is pressed.
    uint32_t count = 0;

    bool operator==(const KeyStep&) const = default;
};
using KeyScript = std::vector<KeyStep>;

class Keyboard {
   public:
    static constexpr std::size_t bufferLimit = 16;  // keys the BIOS buffer holds

    // The script's first key is pressed at once when it follows a wait of 0.
    explicit Keyboard(const KeyDefinitions& definitions, KeyScript script = {});
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // ---- keys from a person (the host's front end) ----
    // Puts the key into the BIOS buffer (dropped when the buffer is full). It
    // reads as held for heldPolls key-state polls of its group; with 0 it is a
    // tap, down until it is read from the buffer.
    void press(const KeyStroke& key, uint32_t heldPolls = 0);
    // A key held for as long as a person holds it, with its shift keys.
    void setHeld(uint8_t scanCode, bool held, uint8_t shiftState = 0);
    // Called when a key read finds nothing waiting and the script has no key
    // left: presses keys and returns true, or returns false when no person is
    // there; the read then gets the return key.
    std::function<bool()> awaitKey;
    // The program's polls as they come, before they are answered: the host's
    // front end takes a person's keys here and paces the program's loops.
    enum class Poll : uint8_t { consoleStatus, bufferSense, keyGroupState };
    std::function<void(Poll)> onPoll;

    // ---- INT 18h 00h read key, 01h buffer sense, 02h shift state, 04h key-group state ----
    static bool isBiosFunction(uint8_t ah) { return ah == 0x00 || ah == 0x01 || ah == 0x02 || ah == 0x04; }
    void biosInt18(CpuRegisters& r);

    // ---- DOS console on the same buffer ----
    enum class ConsoleState { noKey, keyWaiting, breakKey };
    // What console status sees: a break key (Ctrl+C or STOP) at the head is
    // removed and reported; keys that deliver nothing are dropped. Not a poll.
    ConsoleState peekConsole();
    // The next byte console input delivers, or nullopt when none is there:
    // editing keys give their current definition byte by byte, Ctrl+C and STOP 0x03.
    std::optional<uint8_t> takeConsoleByte();
    // A key read found nothing: the script's next key, a person's, or return.
    void supplyKey();
    // One of the program's own polls (INT 21h 0Bh, INT 18h 01h, INT 18h 04h):
    // the clock of the script's waits.
    void countPoll();

    // ---- for the host and tests ----
    std::size_t keysWaiting() const { return buffer_.size(); }
    bool scriptFinished() const { return !armed_ && awaitingRead_ == 0 && next_ >= script_.size(); }
    uint32_t polls() const { return polls_; }

   private:
    struct Entry {
        KeyStroke key;
        uint64_t id;
    };
    struct Held {
        uint8_t scanCode;
        uint8_t shiftState;
        enum class Until : uint8_t { read, polls, released } until;
        uint32_t polls;
        uint64_t id;
    };

    uint64_t pushKey(const KeyStroke& key, uint32_t heldPolls);
    Entry popKey();
    void keyRead(uint64_t id);
    void armNext();
    void pressArmed();
    uint8_t shiftState() const;
    uint8_t groupState(uint8_t group);
    static std::optional<uint16_t> editingKeyNumber(const KeyStroke& key);
    static bool isBreakKey(const KeyStroke& key) {
        return key.scanCode == scan::stop || key.characterCode == 0x03;
    }

    const KeyDefinitions& definitions_;
    std::deque<Entry> buffer_;
    std::vector<Held> held_;
    std::deque<uint8_t> dosPending_;  // the rest of a multi-byte definition
    uint64_t nextId_ = 1;
    uint32_t polls_ = 0;

    KeyScript script_;
    std::size_t next_ = 0;       // the next step to take
    bool armed_ = false;         // script_[next_] is the key to press next
    bool timed_ = false;         // ...after remaining_ more polls, not only on a read
    uint64_t remaining_ = 0;     //
    uint64_t awaitingRead_ = 0;  // the scripted key pressed and not yet read
};

}  // namespace machine
