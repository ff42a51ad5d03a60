// The key of the file scramblers: 67 printable ASCII characters without blanks, the same for every
// scrambled file and in both directions. It is a setting, TERVOX_SCRAMBLE_KEY, read once per
// process; a value that is not 67 printable non-blank characters is ignored for the built-in one.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kScramblerKeyLength = 67;

const std::string& ScramblerKey();
