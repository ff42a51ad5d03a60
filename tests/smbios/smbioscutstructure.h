// Cuts a built structure's formatted area to a shorter length, keeping its string set: the form of
// a structure written for an older SMBIOS version, or a malformed one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../tools/smbios/smbiostablebuilder.h"

namespace smbiostest {

inline smbiosbuild::Structure CutStructure(const smbiosbuild::Structure& full, size_t length) {
    std::vector<uint8_t> bytes;
    full.AppendTo(bytes);
    const size_t formatted = bytes[1];
    smbiosbuild::Structure cut(bytes[0], static_cast<uint16_t>(bytes[2] | bytes[3] << 8));
    for (size_t i = 4; i < length && i < formatted; ++i) cut.Byte(bytes[i]);
    for (size_t i = formatted; i < bytes.size() && bytes[i] != 0; ++i) {
        std::string text;
        while (i < bytes.size() && bytes[i] != 0) text += static_cast<char>(bytes[i++]);
        cut.ExtraString(text);
    }
    return cut;
}

}  // namespace smbiostest
