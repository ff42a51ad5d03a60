// What the decoders of the maker's own structures share beside the name tables: rows of names that
// are shown untranslated, and the count of repeated items that a structure really holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "smbios/smbiosstructure.h"

// The rows as they stand, for tables whose texts are names rather than words.
template <size_t N>
std::array<std::string, N> PlainOemRows(const char* const (&rows)[N]) {
    std::array<std::string, N> table;
    for (size_t i = 0; i < N; ++i) table[i] = rows[i];
    return table;
}

// How many items of item_size bytes, the first at first_offset, lie wholly inside the structure's
// formatted area. A count taken from the record itself is bounded by this, so that a record that
// claims more items than it holds never has the bytes after it read as items.
inline uint32_t OemItemsThatFit(const SmbiosStructureView& structure, size_t first_offset, size_t item_size) {
    const size_t length = structure.Length();
    return length <= first_offset ? 0 : static_cast<uint32_t>((length - first_offset) / item_size);
}

// A count the record claims, bounded by the items that fit.
inline uint32_t OemItemCount(uint32_t claimed, const SmbiosStructureView& structure, size_t first_offset,
                             size_t item_size) {
    const uint32_t fit = OemItemsThatFit(structure, first_offset, item_size);
    return claimed < fit ? claimed : fit;
}
