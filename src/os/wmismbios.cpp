/*
 * Turns an SMBIOS dump file into a WMI instance in a repository. ReadSmbiosDumpFile loads the
 * bytes, has ParseSmbiosEntryPoint find the structure table and copies it into a RawSmbiosTable;
 * AddRawSmbiosTables then declares the class and stores the table under it. That struct is all the
 * two halves share. The parser and the reader write their output only on success.
 */
#include "os/wmismbios.h"

#include <cstring>

#include "os/machine.h"

namespace os::wmi {
namespace {

// Takes the byte at offset as the lowest: 20 00 00 00 gives 0x20. Nothing is checked here, so the
// caller must have compared the size first, and width may not exceed 8.
uint64_t Little(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* anchor) {
    const size_t n = std::strlen(anchor);
    return bytes.size() >= n && std::memcmp(bytes.data(), anchor, n) == 0;
}

PropertyDecl Declare(const wchar_t* name, uint16_t cim_type, bool key = false) {
    PropertyDecl decl;
    decl.name = name;
    decl.cim_type = cim_type;
    if (key) decl.qualifiers.push_back({L"key", Variant::Bool(true), true, false});
    return decl;
}

}  // namespace

// The order of the anchor tests is free: "_SM3_" does not begin with "_SM_", as its fourth
// character differs.
bool ParseSmbiosEntryPoint(const std::vector<uint8_t>& bytes, SmbiosEntryPoint* entry) {
    SmbiosEntryPoint parsed;
    if (StartsWith(bytes, "_SM3_")) {
        // The last field read, 8 bytes at 0x10, ends exactly at 0x18.
        if (bytes.size() < 0x18) return false;
        parsed.major_version = bytes[7];
        parsed.minor_version = bytes[8];
        parsed.revision = bytes[0x0A];
        parsed.table_length = static_cast<uint32_t>(Little(bytes, 0x0C, 4));
        parsed.table_address = Little(bytes, 0x10, 8);
        parsed.is_64bit = true;
    } else if (StartsWith(bytes, "_SM_")) {
        if (bytes.size() < 0x1F) return false;
        parsed.major_version = bytes[6];
        parsed.minor_version = bytes[7];
        parsed.revision = bytes[0x0A];
        parsed.table_length = static_cast<uint32_t>(Little(bytes, 0x16, 2));
        parsed.table_address = Little(bytes, 0x18, 4);
    } else if (StartsWith(bytes, "_DMI_")) {
        if (bytes.size() < 0x0F) return false;
        // The legacy form packs the version into one byte: 0x27 is major 2, minor 7. It has no
        // revision here, which stays 0.
        parsed.major_version = bytes[0x0E] >> 4;
        parsed.minor_version = bytes[0x0E] & 0x0F;
        parsed.table_length = static_cast<uint32_t>(Little(bytes, 6, 2));
        parsed.table_address = Little(bytes, 8, 4);
    } else {
        return false;
    }
    *entry = parsed;
    return true;
}

bool ReadSmbiosDumpFile(const std::string& path, RawSmbiosTable* table) {
    std::vector<uint8_t> bytes;
    SmbiosEntryPoint entry;
    if (!ReadWholeFile(path, &bytes) || !ParseSmbiosEntryPoint(bytes, &entry)) return false;
    // An address equal to the file size is refused too, so at least one byte is available below.
    if (entry.table_address >= bytes.size()) return false;
    const uint64_t available = bytes.size() - entry.table_address;
    // With the table at 0x20 in a file of 0x820 bytes, a stated length of 0x1000 is cut to 0x800.
    const uint64_t length = entry.table_length < available ? entry.table_length : available;
    table->major_version = entry.major_version;
    table->minor_version = entry.minor_version;
    table->dmi_revision = entry.revision;
    table->data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(entry.table_address),
                       bytes.begin() + static_cast<std::ptrdiff_t>(entry.table_address + length));
    return true;
}

void AddRawSmbiosTables(Repository& repository, const RawSmbiosTable& table) {
    const std::wstring ns = L"root\\wmi";
    ClassDecl decl;
    decl.name = L"MSSmBios_RawSMBiosTables";
    decl.properties = {
        Declare(L"InstanceName", kCimString, true),
        Declare(L"Active", kCimBoolean),
        Declare(L"Used20CallingMethod", kCimBoolean),
        Declare(L"SmbiosMajorVersion", kCimUint8),
        Declare(L"SmbiosMinorVersion", kCimUint8),
        Declare(L"DmiRevision", kCimUint8),
        Declare(L"Size", kCimUint32),
        Declare(L"SMBiosData", kCimUint8 | kCimFlagArray),
    };
    // One hold of the lock covers both additions, so whoever takes it sees the class together with
    // its instance. The caller must not hold it already.
    std::lock_guard<std::mutex> guard(repository.lock());
    repository.AddClass(ns, decl);
    InstanceData instance;
    instance.class_name = decl.name;
    instance.values[L"InstanceName"] = Variant::Text(L"SMBiosData");
    instance.values[L"Active"] = Variant::Bool(true);
    instance.values[L"Used20CallingMethod"] = Variant::Bool(false);
    instance.values[L"SmbiosMajorVersion"] = Variant::Integer(kVtUi1, table.major_version);
    instance.values[L"SmbiosMinorVersion"] = Variant::Integer(kVtUi1, table.minor_version);
    instance.values[L"DmiRevision"] = Variant::Integer(kVtUi1, table.dmi_revision);
    // The count of bytes kept, not the entry point's length. WMI carries a uint32 property as
    // VT_I4, hence the type.
    instance.values[L"Size"] = Variant::Integer(kVtI4, static_cast<int64_t>(table.data.size()));
    instance.values[L"SMBiosData"] = Variant::Array(SafeArray::OfBytes(table.data));
    repository.AddInstance(ns, std::move(instance));
}

}  // namespace os::wmi
