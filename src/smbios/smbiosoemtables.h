// What the decoders of the maker's own structures share beside the name tables: rows of names that
// are shown untranslated.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// The rows as they stand, for tables whose texts are names rather than words.
template <size_t N>
std::array<std::string, N> PlainOemRows(const char* const (&rows)[N]) {
    std::array<std::string, N> table;
    for (size_t i = 0; i < N; ++i) table[i] = rows[i];
    return table;
}
