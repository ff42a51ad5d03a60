// The slot numbers of the configuration-space scan: every `pciDevice` carries a `slotNumber`, the
// expansion slot that holds the function (0 for a device on the board), and, when the SMBIOS
// document knows it, the slot's data bus width. Three sources, in this order of precedence:
//   1. the SMBIOS system-slot records (type 9), when the table is version 2.6 or later and every PCI
//      slot record carries its bus, device and function; a function that no record names takes
//      the slot of the nearest bridge above it that one does;
//   2. the health driver's slot query, when the health driver may be used;
//   3. the BIOS's IRQ routing table (inventory/irqroutingtable.h).
// For the last two a bridge's slot passes to the buses behind it through the propagation table.
//
// The SMBIOS document is read as the slot decoder writes it: type-9 `structure` children of the
// root with the properties SlotID, slotType, slotDataBusWidth, PCIBus, PCIDev and PCIFun, names
// compared without regard to case, numbers from the `value` attribute ("-1" when it is missing).
// Slot types are compared by the code in `raw`, since the value is translated.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/xmlobject.h"

// A bridge the scan met, while the SMBIOS slots are in use. An entry with valid 0 ends the table.
struct PciBridgeRecord {
    uint8_t valid = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    uint8_t primary_bus = 0;
    uint8_t secondary_bus = 0;
    uint8_t subordinate_bus = 0;
};
using PciBridgeTable = std::array<PciBridgeRecord, 256>;

// A slot recorded for the health-driver and routing-table sources. A bus of -1 marks a free entry;
// entries are taken from index 0 up, so the free ones are at the end.
struct SlotPropagationEntry {
    enum Kind { kDevice = 0, kBridge = 1, kBusBehindBridge = 2 };
    static constexpr int kEveryDevice = 255;
    int bus = -1;
    int device = -1;  // kEveryDevice for a bus behind a bridge
    int slot = -1;
    int kind = kDevice;
};
using SlotPropagationTable = std::array<SlotPropagationEntry, 256>;

// The default for an empty text, one that does not start with a decimal number, or a number that
// does not fit an int; else the number at the text's start (white space skipped, reading stops at
// the first character that cannot continue it).
int ParseIntOrDefault(const std::string& text, int default_value);

// The readers of the SMBIOS document that the PCI summary's slot sources share: a structure's
// property element by name (null when it has none), one of its attributes as a number (the
// attribute "-1" when missing, then ParseIntOrDefault), whether an element is a type-9 structure,
// and a slotType property's code (its raw; -1 without one).
const XmlObject* FindSmbiosProperty(const XmlObject& structure, const char* name);
int SmbiosPropertyNumber(const XmlObject& property, const char* attribute, int default_value);
bool IsSmbiosSlotStructure(const XmlObject& element);
int SmbiosSlotTypeCode(const XmlObject& slot_type);

// Version 2.6 or later by the root's majorVersion and minorVersion properties; false when either is
// missing. IsSmbios26Compliant logs "SMBIOS2.6 Compliant" when it answers true.
bool SmbiosVersionIs26OrLater(const XmlObject& smbios);
bool IsSmbios26Compliant(const XmlObject& smbios);
// False when a PCI slot record (any PCI, PCI-X or PCI Express type) lacks PCIBus, PCIDev or PCIFun.
bool SmbiosPciSlotsHaveAddresses(const XmlObject& smbios);
bool CanUseSmbiosSlotAddresses(const XmlObject& smbios);
// The SlotID (cut to 8 bits) of the first type-9 record whose PCIBus and PCIDev equal bus and
// device; the function is not compared.
bool FindSmbiosSlotByBusDevice(uint8_t bus, uint8_t device, uint8_t function, uint8_t& slot,
                               const XmlObject& smbios);

// A PCI-to-PCI bridge by its header type (inventory/pcisummarydocument.h).
bool IsPciBridge(uint8_t bus, uint8_t device, uint8_t function);
// Fills the entry from the bridge's bus-number register.
void RecordPciBridge(PciBridgeRecord& entry, uint8_t bus, uint8_t device, uint8_t function);
// A bridge whose secondary and subordinate bus numbers were assigned: the secondary bus lies above
// the bridge's own bus and not above the subordinate. Unassigned ranges (after reset, or a link
// that never trained) read 0 and name no bus behind the bridge.
bool HasAssignedBusRange(uint8_t bus, uint8_t secondary_bus, uint8_t subordinate_bus);
// The first valid bridge with an assigned range whose secondary bus is the bus.
bool FindBridgeBySecondaryBus(const PciBridgeTable& bridges, uint8_t bus, int& index);

// slotNumber from the SMBIOS records (the function's own, else the nearest bridge's, at most 100
// bridges up; 0 when none), then AddSlotDataBusWidth.
void AddSmbiosSlotNumber(XmlObject& element, const PciBridgeTable& bridges, const XmlObject& smbios,
                         uint8_t bus, uint8_t device, uint8_t function);
// The health driver's slot of the function: 0 without the health device, 0 when the driver answers
// 255 (none), 255 when the request fails. A device that no longer opens throws its integer -1.
uint8_t QueryHealthDriverSlot(uint8_t bus, uint8_t device, uint8_t function);
// Appends a copy of the slotDataBusWidth property of the first type-9 record of type "PCI" whose
// SlotID is the slot.
void AddSlotDataBusWidth(XmlObject& element, uint8_t slot, const XmlObject& smbios);

// Passes the slot the function's source gave through the propagation table and answers the slot
// the function takes: a function takes the slot recorded for its own device first; a bridge records
// itself and the buses behind it, or takes the slot of an entry already on its bus for its device or
// of a bridge in a slot above it; another function records its device, or takes its device's slot,
// or, when its source gave none, the slot of a bridge in a slot above it. A bridge on the board
// (slot 0) passes nothing to its buses. Reads the function's
// header type and, for a bridge, its bus numbers.
uint8_t PropagateSlot(SlotPropagationTable& table, uint8_t bus, uint8_t device, uint8_t function,
                      uint8_t slot);

// The slot state of one configuration-space scan: the slot records of the SMBIOS document's copy
// and the choice of source, made once, the bridge table and the propagation table.
class PciSlotNumbers {
  public:
    explicit PciSlotNumbers(const XmlObject& smbios);

    bool UsesSmbiosSlots() const { return smbios_slots_; }
    // For every address the scan visits, before its presence test: records a bridge while the SMBIOS
    // slots are in use.
    void NoteAddress(uint8_t bus, uint8_t device, uint8_t function);
    // Writes slotNumber, and slotDataBusWidth when known, for a present function.
    void AddSlotNumber(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);

  private:
    // The copy's type-9 structures alone, in document order: every slot lookup of the scan reads
    // those and nothing else, once for each function.
    XmlObject slot_records_;
    bool smbios_slots_ = false;
    PciBridgeTable bridges_{};
    uint8_t next_bridge_ = 0;  // eight bits: a 257th bridge takes the first one's place
    SlotPropagationTable propagation_{};
};
