// What the decoders of the standard structure families share: name tables kept as constexpr English
// rows and translated when a decoder builds them, and the report of a code no table holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/translator.h"

class XmlObject;

// The rows translated, an empty row kept empty (the writers show it as "Not available").
template <size_t N>
std::array<std::string, N> TranslateNameTable(const char* const (&rows)[N]) {
    std::array<std::string, N> table;
    for (size_t i = 0; i < N; ++i) {
        if (rows[i] != nullptr && rows[i][0] != '\0') table[i] = Translate(rows[i]);
    }
    return table;
}

// The text that stands in for a name when the code has no row: "invalid (0ah)".
std::string InvalidCodeText(uint32_t code);

// Appends to the document's root, at once, the `error` element of an SMBIOS value that cannot be
// decoded; it therefore precedes the element of the structure being decoded.
void ReportUndecodableValue(XmlObject& root, const std::string& text);
