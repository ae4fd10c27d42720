// The editing-key definitions of PC-98 MS-DOS, read and set through INT DCh
// (CL = 0Ch read, 0Dh set, AX = key number, a 6-byte buffer). Keys 0x15-0x1F:
// ROLL UP, ROLL DOWN, INS, DEL, up, left, right, down, HOME/CLR, HELP,
// SHIFT+HOME/CLR. A definition is a zero-terminated byte string that console
// input delivers for the key; the machine starts with the MS-DOS defaults.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace machine {

class KeyDefinitions {
   public:
    static constexpr uint16_t firstKey = 0x15;
    static constexpr uint16_t lastKey = 0x1F;
    static constexpr std::size_t definitionBytes = 6;
    using Definition = std::array<uint8_t, definitionBytes>;

    KeyDefinitions() { reset(); }
    void reset();

    static bool isEditingKey(uint16_t key) { return key >= firstKey && key <= lastKey; }
    static const Definition& defaultDefinition(uint16_t key);
    // The current definition of an editing key (key 0x15-0x1F).
    const Definition& definition(uint16_t key) const { return keys_[key - firstKey]; }
    // The bytes console input delivers for the key: the definition up to its terminator.
    std::span<const uint8_t> delivered(uint16_t key) const;
    bool allDefaults() const;

    // INT DCh: CL = 0Ch copies the key's definition into buffer, 0Dh copies the
    // buffer into the definition. Other functions and keys leave everything alone.
    void intDC(uint16_t ax, uint16_t cx, uint8_t* buffer);

    uint32_t reads = 0, writes = 0;

   private:
    std::array<Definition, lastKey - firstKey + 1> keys_;
};

}  // namespace machine
