/*
 * Holds a table of fixed-size byte strings, one for each editing key, that starts as a copy of the
 * defaults. intDC reads or replaces an entry, and delivered() gives the part console input sends.
 */
#include "machine/key_definitions.h"

#include <cstring>

namespace machine {

namespace {
// PC-98 MS-DOS defaults, key 0x15 first.
constexpr std::array<KeyDefinitions::Definition, KeyDefinitions::lastKey - KeyDefinitions::firstKey + 1>
    defaults = {{
        {},            // ROLL UP
        {},            // ROLL DOWN
        {0x1B, 0x50},  // INS: ESC P
        {0x1B, 0x44},  // DEL: ESC D
        {0x0B},        // up
        {0x08},        // left
        {0x0C},        // right
        {0x0A},        // down
        {0x1A},        // HOME/CLR
        {},            // HELP
        {0x1E},        // SHIFT+HOME/CLR
    }};
}  // namespace

void KeyDefinitions::reset() { keys_ = defaults; }

// The key is not checked here and must be in range: 0x17 gives index 2.
const KeyDefinitions::Definition& KeyDefinitions::defaultDefinition(uint16_t key) {
    return defaults[key - firstKey];
}

// A definition with no zero byte delivers its full six bytes. The span points into the table, so a
// later set changes what it shows.
std::span<const uint8_t> KeyDefinitions::delivered(uint16_t key) const {
    const Definition& d = definition(key);
    std::size_t n = 0;
    while (n < d.size() && d[n] != 0) ++n;
    return {d.data(), n};
}

bool KeyDefinitions::allDefaults() const { return keys_ == defaults; }

void KeyDefinitions::intDC(uint16_t ax, uint16_t cx, uint8_t* buffer) {
    // Just CL selects the function; CH is ignored.
    uint8_t function = static_cast<uint8_t>(cx);
    if (!isEditingKey(ax) || buffer == nullptr) return;
    Definition& d = keys_[ax - firstKey];
    if (function == 0x0C) {
        std::memcpy(buffer, d.data(), d.size());
        ++reads;
    } else if (function == 0x0D) {
        std::memcpy(d.data(), buffer, d.size());
        ++writes;
    }
}

}  // namespace machine
