// The walk over an SMBIOS structure table: cuts out one structure at a time with its strings and
// hands it to the decoder of its type.
#pragma once

#include <cstddef>
#include <cstdint>

class XmlObject;

// The fields of the 32-bit entry point ("_SM_") that the walk and the document use. The bytes have
// been checked to hold a whole entry point.
struct SmbiosEntryPointFields {
    uint8_t checksum = 0;
    uint8_t length = 0;
    uint8_t major_version = 0;
    uint8_t minor_version = 0;
    uint16_t max_structure_size = 0;
    uint8_t revision = 0;
    uint16_t table_length = 0;
    uint32_t table_address = 0;
    uint16_t structure_count = 0;
};
inline constexpr size_t kSmbiosEntryPointSize = 0x1F;
SmbiosEntryPointFields ReadSmbiosEntryPoint(const uint8_t* entry_point);

class SmbiosStructureView;
struct SmbiosStringTable;

// Cuts out the structure at start: its bounded view, its string slots and the number of strings
// plus 1. Answers where the next structure begins, or end when the walk must stop after it; null
// when no structure can be read at start (the header does not fit, a length below 4).
const uint8_t* ReadSmbiosStructure(const uint8_t* start, const uint8_t* end, SmbiosStructureView& view,
                                   SmbiosStringTable& strings, uint32_t& string_count);

// Decodes the structure at start and answers where the next one begins; answers end when the walk
// must stop (the header does not fit, a length below 4, a string set that runs into the end).
const uint8_t* PrintSmbiosStruct(const uint8_t* start, const uint8_t* end, XmlObject& root);

// The physical road: at most the entry point's structure count, within its table length and the
// bytes available.
void WalkSmbiosStructures(const SmbiosEntryPointFields& entry_point, const uint8_t* table, size_t available,
                          XmlObject& root);

// The WMI road: every structure of the bytes received, up to and including the end-of-table
// structure (type 127).
void WalkSmbiosTableBytes(const uint8_t* table, size_t size, XmlObject& root);
