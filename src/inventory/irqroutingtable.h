// The BIOS's PCI IRQ routing table ("$PIR", the public format that biosdecode also reads) in the
// 64 KB ROM image at F0000h, and the device slot list built from it: the identifiers of every
// function behind a routing entry, with the entry's slot number. The configuration-space scan takes
// a function's slot from the table when neither the SMBIOS slot records nor the health driver can
// say; the slot list is built at the start of each scan.
//
// Table layout (little-endian): "$PIR" at 0, the table size in bytes as a u16 at 6, and from byte 32
// the slot entries of 16 bytes: byte 0 the bus, byte 1 the device in bits 3-7 (function bits zero),
// byte 14 the slot (0 for a device on the board). Entry count = (size - 32) / 16 in signed
// arithmetic, so a size below 48 gives none and a size of 0 gives -2; it is cut to the entries that
// lie inside the bytes the table was found in.
//
// The table, once found, is kept for the process; a failed search is tried again at the next use.
// The slot list is never emptied: each build appends, up to 256 entries.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct DeviceSlotEntry {
    uint16_t vendor;
    uint16_t device;
    uint16_t subsystem_vendor;
    uint16_t subsystem;
    uint8_t slot;
};
#pragma pack(pop)
static_assert(sizeof(DeviceSlotEntry) == 9, "a packed slot-list record");

namespace irqrouting {
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kFallbackBufferSize = 8196;
constexpr int kMaxDeviceSlotEntries = 256;
}  // namespace irqrouting

// Finds the table: in a fresh copy of the ROM image, else through the second source. True when a
// table is held.
bool LoadIrqRoutingTable();
int GetIrqRoutingEntryCount();
// Copies entry index's 16 bytes; false without a table or for an index outside the count.
bool GetIrqRoutingEntry(int index, uint8_t* entry);
// The slot of the first entry whose bus and device/function byte match (slot 0 and false when none
// does). Entries name function 0 only.
bool FindIrqRoutingSlot(uint8_t bus, uint8_t device, uint8_t function, uint8_t& slot);
uint8_t DeviceFromDevfn(uint8_t devfn);

// Reads every function of every entry's device and appends its identifiers with the entry's slot.
// A missing table is logged as a warning. A refused configuration read throws.
void CreateDeviceSlotList();
// Appended while the list has fewer than 256 entries.
void AddDeviceSlotEntry(uint16_t device, uint16_t vendor, uint16_t subsystem, uint16_t subsystem_vendor,
                        uint8_t slot);
bool GetDeviceSlotEntry(int index, DeviceSlotEntry& entry);
// The first entry whose identifiers equal the given ones, a 0 matching anything; slot 0 and false
// when none does.
bool FindDeviceSlot(uint16_t device, uint16_t vendor, uint16_t subsystem, uint16_t subsystem_vendor,
                    uint8_t& slot);
// Builds the slot list first when it is empty; answers the routing table's entry count.
int GetSlotEntryCount();
