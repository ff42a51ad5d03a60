// The firmware's SMBIOS tables as Linux exports them: /sys/firmware/dmi/tables/smbios_entry_point
// (the entry point, "_SM_" or "_SM3_") and /sys/firmware/dmi/tables/DMI (the structure table).
#pragma once

#include <string>

#include "os/wmismbios.h"

namespace os {

inline constexpr const char* kSysfsDmiTablesDirectory = "/sys/firmware/dmi/tables";

// Reads both files of the directory. False when either is missing or unreadable or the entry point
// is not one of a known anchor; the table is then absent.
bool ReadDmiTables(const std::string& directory, wmi::RawSmbiosTable* table);

}  // namespace os
