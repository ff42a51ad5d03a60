/*
 * Reads both files and parses the entry point before writing to the caller's table, so a failure
 * at any step leaves that table as it was.
 */
#include "os/linux/dmitables.h"

#include "os/machine.h"

namespace os {

bool ReadDmiTables(const std::string& directory, wmi::RawSmbiosTable* table) {
    std::vector<uint8_t> entry_bytes;
    std::vector<uint8_t> data;
    wmi::SmbiosEntryPoint entry;
    if (!ReadWholeFile(directory + "/smbios_entry_point", &entry_bytes) ||
        !ReadWholeFile(directory + "/DMI", &data) || !wmi::ParseSmbiosEntryPoint(entry_bytes, &entry)) {
        return false;
    }
    table->major_version = entry.major_version;
    table->minor_version = entry.minor_version;
    table->dmi_revision = entry.revision;
    table->data = std::move(data);
    return true;
}

}  // namespace os
