// Enumeration texts of the decoders: constexpr rows, translated when a decoder builds its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/translator.h"
#include "smbios/smbioswriters.h"

// Each row through Translate; an empty row stays empty, so the writers show it as "Not available".
template <size_t N>
std::vector<std::string> TranslatedRows(const char* const (&rows)[N]) {
    std::vector<std::string> table;
    table.reserve(N);
    for (const char* row : rows) table.push_back(*row == '\0' ? std::string() : Translate(row));
    return table;
}

inline void AddTableProperty(XmlObject& element, const std::string& name, const std::string& caption,
                             const std::vector<std::string>& table, uint32_t index) {
    AddEnumProperty(element, name, caption, table.data(), static_cast<uint32_t>(table.size()), index);
}
