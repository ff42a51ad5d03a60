// The SMBIOS structure walk with every decoder, on both roads: the WMI road's table of bytes and
// the physical road's table bounded by an entry point's length and count. The first two bytes are
// the version.
#include <stdexcept>

#include "common/xmlobject.h"
#include "fuzztarget.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"

TERVOX_FUZZ_TARGET(smbios_walk) {
    if (size < 2) return;
    SetSmbiosVersion(data[0], data[1]);
    const uint8_t* table = data + 2;
    const size_t length = size - 2;
    try {
        XmlObject root;
        root.SetName("structure");
        WalkSmbiosTableBytes(table, length, root);
        root.ToString();

        XmlObject physical;
        physical.SetName("structure");
        SmbiosEntryPointFields entry;
        entry.major_version = data[0];
        entry.minor_version = data[1];
        entry.table_length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
        entry.structure_count = 0xFFFF;
        WalkSmbiosStructures(entry, table, length, physical);
        physical.ToString();
    } catch (const std::runtime_error&) {
    }
}
