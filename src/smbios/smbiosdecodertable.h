// The table that chooses each structure type's decoder. A structure family lives in a file of its
// own (smbiosdecoders.h declares them); a type without a row goes to DecodeUnknownStructure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smbios/smbiosstructure.h"

struct SmbiosDecoderRow {
    uint8_t type;
    SmbiosDecoder decoder;
};

// The rows in ascending order of type; the last row is the end row {0, nullptr}.
const SmbiosDecoderRow* SmbiosDecoderTable();
size_t SmbiosDecoderRowCount();  // without the end row

// The decoder of the type's row, or DecodeUnknownStructure.
SmbiosDecoder FindSmbiosDecoder(uint8_t type);
