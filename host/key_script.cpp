/*
 * Turns the text of a key script into the list of steps that the emulated keyboard plays.
 * parseKeyScript cuts the text at commas and takes each step apart from the outside in: the shift+
 * prefix, then the *N count, then the name, which namedKey looks up. The first malformed step ends
 * the parse with a message that gives its number.
 */
#include "host/key_script.h"

#include <cctype>
#include <optional>

#include "host/console_text.h"

namespace host {

namespace {

using machine::KeyStep;
using machine::KeyStroke;

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<KeyStroke> namedKey(std::string_view name) {
    // A single character keeps its case, so A and a are different keys, while the names below
    // ignore case. A blank is refused here and has to be written as space.
    if (name.size() == 1) {
        auto c = static_cast<unsigned char>(name[0]);
        if (c > 0x20 && c < 0x7F) return machine::characterStroke(static_cast<char>(c));
        return std::nullopt;
    }
    struct Named {
        std::string_view name;
        KeyStroke key;
    };
    static const Named names[] = {
        {"up", machine::cursorStroke(machine::scan::up)},
        {"down", machine::cursorStroke(machine::scan::down)},
        {"left", machine::cursorStroke(machine::scan::left)},
        {"right", machine::cursorStroke(machine::scan::right)},
        {"tab", machine::tabStroke},
        {"space", machine::spaceStroke},
        {"return", machine::returnStroke},
        {"esc", machine::escStroke},
        {"ctrl+c", machine::ctrlCStroke},
        {"stop", machine::stopStroke},
    };
    std::string key = lower(name);
    for (const Named& n : names)
        if (n.name == key) return n.key;
    return std::nullopt;
}

// N of KEY*N / wait*N: decimal digits up to the limit.
bool parseCount(std::string_view text, uint32_t& count) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit also rules out overflow: the value never exceeds ten times the
        // limit plus 9.
        if (value > keyScriptCountLimit) return false;
    }
    count = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// script is assigned only once the whole text has proved good; on failure it keeps its old steps.
bool parseKeyScript(std::string_view text, machine::KeyScript& script, std::string& error) {
    machine::KeyScript steps;
    if (text.empty()) {
        error = "--keys needs at least one step, such as --keys=down*20,space";
        return false;
    }
    const std::string limit = std::to_string(keyScriptCountLimit);
    std::size_t number = 0;
    // The test is <= so that a comma at the end still yields a last, empty step: for "up," start
    // becomes 3, the size of the text, and the step is reported as empty.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view step = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string where = "--keys: step " + std::to_string(number) + " " + quotedForMessage(step);
        if (step.empty()) {
            error = "--keys: step " + std::to_string(number) + " is empty (two commas, or one at an end)";
            return false;
        }

        std::string_view rest = step;
        bool shifted = false;
        // Something must follow the prefix. A bare "shift+" stays whole and fails as an unknown
        // key, while "shift++" is the plus key with SHIFT.
        if (rest.size() > 6 && lower(rest.substr(0, 6)) == "shift+") {
            shifted = true;
            rest.remove_prefix(6);
        }
        std::optional<uint32_t> count;
        std::size_t star = rest.rfind('*');
        // A star at the front is the key itself, so "*" is a key without a count. The last star is
        // the one that counts: "**3" is the star key with N 3, which is then refused because it is
        // no cursor key.
        if (rest.size() > 1 && star != std::string_view::npos && star > 0) {
            uint32_t n = 0;
            if (!parseCount(rest.substr(star + 1), n)) {
                error = where + ": N of KEY*N must be a whole number from 0 to " + limit;
                return false;
            }
            count = n;
            rest = rest.substr(0, star);
        }

        if (lower(rest) == "wait") {
            if (!count) {
                error = where + ": a wait needs its count, as in wait*40";
                return false;
            }
            if (shifted) {
                error = where + ": shift+ goes with a key, not with a wait";
                return false;
            }
            steps.push_back({KeyStep::Kind::wait, {}, *count});
            continue;
        }

        std::optional<KeyStroke> key = namedKey(rest);
        if (!key) {
            error = where +
                    " is not a key: use up, down, left, right, tab, space, return, esc, ctrl+c, stop, one "
                    "printable character, shift+KEY, KEY*N or wait*N";
            return false;
        }
        if (shifted) key->shiftState |= machine::shiftBit;
        // Stays 0 for keys that are not cursor keys; a plain cursor key gets 1.
        uint32_t held = 0;
        if (machine::isCursorKey(key->scanCode)) {
            held = count.value_or(1);
            if (held == 0) {
                error = where + ": a cursor key is held for at least one poll (KEY*N with N from 1)";
                return false;
            }
        } else if (count) {
            // Any count is refused here, even a*1.
            error = where + ": only the cursor keys up, down, left and right can be held (KEY*N)";
            return false;
        }
        steps.push_back({KeyStep::Kind::press, *key, held});
    }
    // steps cannot be empty here, since each turn of the loop adds a step or returns.
    if (steps.back().kind == KeyStep::Kind::wait) {
        error = "--keys: the script ends with a wait, which has no key to press after it";
        return false;
    }
    script = std::move(steps);
    return true;
}

}  // namespace host
