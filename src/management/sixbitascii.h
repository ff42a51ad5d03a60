// IPMI's 6-bit packed ASCII, as FRU fields and sensor ID strings carry it: the characters 20h to 5Fh
// as six-bit values, packed least significant bits first, four characters in three bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// At most `characters` characters, each only when all six of its bits lie in the bytes.
inline std::string UnpackSixBitAscii(const std::vector<uint8_t>& bytes, size_t characters) {
    std::string text;
    uint32_t bits = 0;
    uint32_t held = 0;
    for (size_t i = 0; i < bytes.size() && text.size() < characters; ++i) {
        bits |= static_cast<uint32_t>(bytes[i]) << held;
        for (held += 8; held >= 6 && text.size() < characters; held -= 6, bits >>= 6)
            text += static_cast<char>(0x20 + (bits & 0x3F));
    }
    return text;
}
