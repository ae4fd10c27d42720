// Key scripts (--keys=SCRIPT): comma-separated steps that type keys into the
// emulated keyboard, the same way on every run.
//   up, down, left, right, tab, space, return, esc, ctrl+c, stop, or one
//   printable character;  shift+KEY: the key with SHIFT held;
//   KEY*N: a cursor key held for N key-state polls (plain: 1);
//   wait*N: the next key is pressed after N polls of the program instead of
//   when the program next reads a key and finds none.
#pragma once

#include <string>
#include <string_view>

#include "machine/keyboard.h"

namespace host {

// Largest N of KEY*N and wait*N.
inline constexpr uint32_t keyScriptCountLimit = 100000000;

// False with an English message (naming the step) when the script is malformed.
bool parseKeyScript(std::string_view text, machine::KeyScript& script, std::string& error);

}  // namespace host
