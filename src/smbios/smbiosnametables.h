// What the decoders share: name tables kept as constexpr English rows and translated when a decoder
// builds them, and the report of a code no table holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/translator.h"
#include "smbios/smbioswriters.h"

// Each row through Translate; an empty or absent row stays empty, so the writers show it as
// "Not available".
template <size_t N>
std::vector<std::string> TranslatedRows(const char* const (&rows)[N]) {
    std::vector<std::string> table;
    table.reserve(N);
    for (const char* row : rows)
        table.push_back(row == nullptr || *row == '\0' ? std::string() : Translate(row));
    return table;
}

// A name table whose codes leave gaps: one row per listed code, kept as English text.
struct CodeText {
    uint8_t code;
    const char* text;
};

// A table of `size` rows indexed by code: each listed code's text translated, every other row
// `unlisted`.
template <size_t N>
std::vector<std::string> TranslatedCodeRows(const CodeText (&rows)[N], size_t size,
                                            const std::string& unlisted = std::string()) {
    std::vector<std::string> table(size, unlisted);
    for (const CodeText& row : rows) table[row.code] = Translate(row.text);
    return table;
}

inline void AddTableProperty(XmlObject& element, const std::string& name, const std::string& caption,
                             const std::vector<std::string>& table, uint32_t index) {
    AddEnumProperty(element, name, caption, table.data(), static_cast<uint32_t>(table.size()), index);
}

// The text that stands in for a name when the code has no row: "invalid (0ah)".
std::string InvalidCodeText(uint32_t code);

// Appends to the document's root, at once, the `error` element of an SMBIOS value that cannot be
// decoded; it therefore precedes the element of the structure being decoded.
void ReportUndecodableValue(XmlObject& root, const std::string& text);
