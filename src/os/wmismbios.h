// The raw SMBIOS table that WMI offers in root\wmi as the one instance of MSSmBios_RawSMBiosTables:
// the structure table's bytes with the version its entry point gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/wmimodel.h"

namespace os::wmi {

struct RawSmbiosTable {
    uint8_t major_version = 0;
    uint8_t minor_version = 0;
    uint8_t dmi_revision = 0;
    std::vector<uint8_t> data;
};

// Where the structure table lies by the entry point: "_SM3_" (64-bit), "_SM_" or the legacy "_DMI_".
struct SmbiosEntryPoint {
    uint8_t major_version = 0;
    uint8_t minor_version = 0;
    uint8_t revision = 0;
    uint64_t table_address = 0;
    uint32_t table_length = 0;  // for "_SM3_" the maximum size
    bool is_64bit = false;
};

// False when the bytes hold no entry point of a known anchor or are shorter than it.
bool ParseSmbiosEntryPoint(const std::vector<uint8_t>& bytes, SmbiosEntryPoint* entry);

// A file in the layout of "dmidecode --dump-bin": the entry point at offset 0 and the table at the
// address it names (20h). The table is cut at the end of the file, as a 64-bit entry point gives only
// a maximum size. False when the file cannot be read or holds no entry point.
bool ReadSmbiosDumpFile(const std::string& path, RawSmbiosTable* table);

// Declares MSSmBios_RawSMBiosTables in root\wmi and adds the table as its instance.
void AddRawSmbiosTables(Repository& repository, const RawSmbiosTable& table);

}  // namespace os::wmi
