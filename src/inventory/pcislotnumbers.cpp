/*
 * Works out the slot number of a scanned PCI function and writes it, with the slot's data bus
 * width, to the function's element. PciSlotNumbers decides at construction whether the SMBIOS
 * records serve. If so, NoteAddress collects bridges and AddSlotNumber climbs through them from
 * the function's bus until a record matches. Otherwise the health driver or the IRQ routing table
 * gives a slot, which PropagateSlot adjusts by what earlier functions recorded. Both ways need the
 * scan to go upward through the buses, so that a bridge is known before the functions behind it.
 */
#include "inventory/pcislotnumbers.h"

#include <sstream>

#include "common/log.h"
#include "common/translator.h"
#include "health/healthfunctions.h"
#include "inventory/irqroutingtable.h"
#include "inventory/pcisummarydocument.h"
#include "platform/healthrequest.h"
#include "platform/osdevice.h"
#include "platform/portio.h"
#include "smbios/smbiosdecoders.h"

namespace {

constexpr const char* kSlotStructureType = "9";
// Dword 6 is offset 18h of a bridge's configuration header: primary bus in the low byte, secondary
// in the next, subordinate in the third.
constexpr uint8_t kDwordBusNumbers = 6;
constexpr int kMostBridgesUp = 100;
constexpr uint8_t kHealthNoSlot = 255;
constexpr uint8_t kHealthRequestFailed = 255;

// Calls visit for each type-9 structure in document order until it answers true.
template <typename Visit>
bool ForEachSlotRecord(const XmlObject& smbios, Visit visit) {
    for (auto child = smbios.ChildrenBegin(); child != smbios.ChildrenEnd(); ++child) {
        // Only direct children are looked at, so the whole document and the scan's slot_records_
        // can both be passed as the root.
        if (IsSmbiosSlotStructure(*child) && visit(*child)) return true;
    }
    return false;
}

// The slot the propagation holds for the function's own device, recorded by an earlier function.
const SlotPropagationEntry* FindRecordedDevice(const SlotPropagationTable& table, int bus, int device) {
    for (const SlotPropagationEntry& entry : table) {
        if (entry.bus == -1) break;
        if (entry.kind == SlotPropagationEntry::kDevice && entry.bus == bus && entry.device == device)
            return &entry;
    }
    return nullptr;
}

// A bus behind a bridge in a slot. A bridge on the board (slot 0) passes nothing to its buses: a
// card's switch behind a root port keeps its own slot and hands it on, and a function whose source
// gave no slot looks on to the switch's entry for its bus.
bool PassesSlotToItsBus(const SlotPropagationEntry& entry) {
    return entry.device == SlotPropagationEntry::kEveryDevice && entry.slot != 0;
}

// One pass either meets an entry that decides the slot or reaches the first free entry and records
// the bridge there. A bridge behind one in a slot takes that slot without recording itself, since
// the outer bridge's range takes in the buses below it.
uint8_t PropagateBridgeSlot(SlotPropagationTable& table, uint8_t bus, uint8_t device, uint8_t function,
                            uint8_t slot) {
    for (size_t i = 0; i < table.size(); ++i) {
        SlotPropagationEntry& entry = table[i];
        if (entry.bus == -1) {
            // Written before the range is checked, so a bridge without assigned buses still holds
            // the slot for the other functions of its device.
            entry = {bus, device, slot, SlotPropagationEntry::kBridge};
            const uint32_t buses = ReadPciConfigDword(bus, device, function, kDwordBusNumbers);
            const uint8_t secondary = static_cast<uint8_t>(buses >> 8);
            const uint8_t subordinate = static_cast<uint8_t>(buses >> 16);
            if (!HasAssignedBusRange(bus, secondary, subordinate)) return slot;
            // What does not fit the table is not recorded: those buses' devices keep their own slots.
            size_t next = i + 1;
            // As an int, b can pass a subordinate bus of 255 and end the loop, where a uint8_t
            // would wrap to 0. A bridge in slot 3 whose register reads 00040200h enters buses 2, 3
            // and 4, each with slot 3.
            for (int b = secondary; b <= subordinate && next < table.size(); ++b, ++next)
                table[next] = {b, SlotPropagationEntry::kEveryDevice, slot,
                               SlotPropagationEntry::kBusBehindBridge};
            return slot;
        }
        if (entry.bus != bus) continue;
        if (entry.device == device || PassesSlotToItsBus(entry)) return static_cast<uint8_t>(entry.slot);
    }
    return slot;
}

uint8_t PropagateDeviceSlot(SlotPropagationTable& table, uint8_t bus, uint8_t device, uint8_t slot) {
    for (SlotPropagationEntry& entry : table) {
        if (entry.bus == -1) {
            entry = {bus, device, slot, SlotPropagationEntry::kDevice};
            return slot;
        }
        if (entry.bus != bus) continue;
        if (entry.kind == SlotPropagationEntry::kDevice) {
            if (entry.device == device) return static_cast<uint8_t>(entry.slot);
            continue;
        }
        // A source that gave 0 defers to the bridge, and one that gave a slot overrules it: on a
        // bus behind a bridge in slot 5, 0 becomes 5 and is not recorded, while 7 goes on to a
        // free entry and is recorded as 7.
        if (slot == 0 && PassesSlotToItsBus(entry)) return static_cast<uint8_t>(entry.slot);
        if (entry.device == device) return static_cast<uint8_t>(entry.slot);
    }
    // The table is full and nothing in it matched: the function keeps its slot, unrecorded.
    return slot;
}

void WriteSlotNumber(XmlObject& element, uint8_t slot, const XmlObject& smbios) {
    AddFormattedProperty(element, "slotNumber", Translate("Slot Number"), "%d", slot, pcisummary::kKindNone);
    AddSlotDataBusWidth(element, slot, smbios);
}

}  // namespace

const XmlObject* FindSmbiosProperty(const XmlObject& structure, const char* name) {
    for (auto child = structure.ChildrenBegin(); child != structure.ChildrenEnd(); ++child) {
        if (child->GetName() != "property") continue;
        const XmlAttribute* attribute = child->FindAttribute("name");
        if (attribute != nullptr && CompareNoCase(attribute->GetValue(), name) == 0) return &*child;
    }
    return nullptr;
}

// The default covers only a text without a usable number. With a default of 0, a missing attribute
// still gives -1, while an empty one gives 0.
int SmbiosPropertyNumber(const XmlObject& property, const char* attribute, int default_value) {
    return ParseIntOrDefault(property.GetAttributeValue(attribute, "-1"), default_value);
}

bool IsSmbiosSlotStructure(const XmlObject& element) {
    if (element.GetName() != "structure") return false;
    const XmlAttribute* type = element.FindAttribute("type");
    return type != nullptr && type->GetValue() == kSlotStructureType;
}

int SmbiosSlotTypeCode(const XmlObject& slot_type) { return SmbiosPropertyNumber(slot_type, "raw", -1); }

int ParseIntOrDefault(const std::string& text, int default_value) {
    if (text.empty()) return default_value;
    std::istringstream stream(text);
    int value = 0;
    if (!(stream >> value)) return default_value;
    return value;
}

bool SmbiosVersionIs26OrLater(const XmlObject& smbios) {
    const XmlObject* major_property = FindSmbiosProperty(smbios, "majorVersion");
    const XmlObject* minor_property = FindSmbiosProperty(smbios, "minorVersion");
    if (major_property == nullptr || minor_property == nullptr) return false;
    const int major = SmbiosPropertyNumber(*major_property, "value", 0);
    const int minor = SmbiosPropertyNumber(*minor_property, "value", 0);
    // A higher major number is enough, so 3.0 qualifies although its minor is below 6; 2.5 does
    // not. Type-9 records have bus, device and function fields from 2.6 on.
    return major > 2 || (major == 2 && minor >= 6);
}

bool IsSmbios26Compliant(const XmlObject& smbios) {
    if (!SmbiosVersionIs26OrLater(smbios)) return false;
    LogMessage("SMBIOS2.6 Compliant\n");
    return true;
}

bool SmbiosPciSlotsHaveAddresses(const XmlObject& smbios) {
    // The search is for a record that fails and its answer is inverted, so a table with no PCI
    // slot records passes.
    const bool some_lacks_address = ForEachSlotRecord(smbios, [](const XmlObject& record) {
        const XmlObject* slot_type = FindSmbiosProperty(record, "slotType");
        if (slot_type == nullptr || !IsPciSlotTypeCode(static_cast<uint32_t>(SmbiosSlotTypeCode(*slot_type))))
            return false;
        return FindSmbiosProperty(record, "PCIBus") == nullptr ||
               FindSmbiosProperty(record, "PCIDev") == nullptr ||
               FindSmbiosProperty(record, "PCIFun") == nullptr;
    });
    return !some_lacks_address;
}

bool CanUseSmbiosSlotAddresses(const XmlObject& smbios) {
    if (!IsSmbios26Compliant(smbios)) return false;
    LogMessage("Check whether PCI device address details are valid\n");
    return SmbiosPciSlotsHaveAddresses(smbios);
}

bool FindSmbiosSlotByBusDevice(uint8_t bus, uint8_t device, uint8_t function, uint8_t& slot,
                               const XmlObject& smbios) {
    LogMessage("pci slot number for bus %x dev %x func  %x\n", bus, device, function);
    return ForEachSlotRecord(smbios, [&](const XmlObject& record) {
        const XmlObject* pci_bus = FindSmbiosProperty(record, "PCIBus");
        const XmlObject* pci_device = FindSmbiosProperty(record, "PCIDev");
        const XmlObject* slot_id = FindSmbiosProperty(record, "SlotID");
        if (pci_bus == nullptr || pci_device == nullptr || slot_id == nullptr) return false;
        // Compared as ints, so a missing value attribute (-1) equals no bus or device. The
        // caller's slot is left alone until a record matches.
        if (SmbiosPropertyNumber(*pci_bus, "value", 0) != bus ||
            SmbiosPropertyNumber(*pci_device, "value", 0) != device)
            return false;
        slot = static_cast<uint8_t>(SmbiosPropertyNumber(*slot_id, "value", 0));
        return true;
    });
}

bool IsPciBridge(uint8_t bus, uint8_t device, uint8_t function) {
    return IsBridgeHeaderType(ReadPciHeaderType(bus, device, function));
}

void RecordPciBridge(PciBridgeRecord& entry, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t buses = ReadPciConfigDword(bus, device, function, kDwordBusNumbers);
    entry = {1,
             bus,
             device,
             function,
             static_cast<uint8_t>(buses),
             static_cast<uint8_t>(buses >> 8),
             static_cast<uint8_t>(buses >> 16)};
    LogMessage("bus=%0x dev=%0x func=%0x prim=%0x sec=%0x sub=%0x\n", bus, device, function,
               entry.primary_bus, entry.secondary_bus, entry.subordinate_bus);
}

bool HasAssignedBusRange(uint8_t bus, uint8_t secondary_bus, uint8_t subordinate_bus) {
    // For a bridge on bus 0, 2 to 4 is a range, while 0 to 0 and 4 to 2 are not. That the
    // secondary lies above the bridge's own bus is also what keeps the climb in
    // AddSmbiosSlotNumber from going round in circles.
    return secondary_bus != 0 && secondary_bus > bus && secondary_bus <= subordinate_bus;
}

bool FindBridgeBySecondaryBus(const PciBridgeTable& bridges, uint8_t bus, int& index) {
    for (size_t i = 0; i < bridges.size() && bridges[i].valid != 0; ++i) {
        const PciBridgeRecord& bridge = bridges[i];
        // Comparing the secondary bus alone finds the bridge directly above the bus; one further
        // up merely has the bus inside its range.
        if (bridge.secondary_bus == bus &&
            HasAssignedBusRange(bridge.bus, bridge.secondary_bus, bridge.subordinate_bus)) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

void AddSmbiosSlotNumber(XmlObject& element, const PciBridgeTable& bridges, const XmlObject& smbios,
                         uint8_t bus, uint8_t device, uint8_t function) {
    uint8_t slot = 0;
    bool found = FindSmbiosSlotByBusDevice(bus, device, function, slot, smbios);
    uint8_t current_bus = bus;
    int index = 0;
    // Each step moves to a lower bus. For a function at bus 5, device 0, behind bridge 2:3.0,
    // itself behind bridge 0:1.0, the records are asked for 5:0, then 2:3, then 0:1, and the first
    // hit gives the slot.
    for (int steps = 0;
         !found && steps < kMostBridgesUp && FindBridgeBySecondaryBus(bridges, current_bus, index); ++steps) {
        const PciBridgeRecord& bridge = bridges[static_cast<size_t>(index)];
        found = FindSmbiosSlotByBusDevice(bridge.bus, bridge.device, bridge.function, slot, smbios);
        current_bus = bridge.bus;
    }
    if (!found) slot = 0;
    WriteSlotNumber(element, slot, smbios);
}

uint8_t QueryHealthDriverSlot(uint8_t bus, uint8_t device, uint8_t function) {
    if (!IsHealthDevicePresent()) return 0;
    WindowsOsDevice health;
    // Device and function share one byte: device 3, function 2 gives 3 * 8 + 2 = 26. The packet is
    // both input and output, so the driver's slot comes back in it.
    SlotQueryPacket packet{bus, static_cast<uint8_t>((device & 0x1F) << 3 | (function & 0x07)), 0, 0};
    uint32_t returned = 0;
    if (!health.HealthDeviceIoControl(health::kIoctlSlotQuery, &packet, sizeof packet, &packet, sizeof packet,
                                      &returned))
        return kHealthRequestFailed;
    return packet.slot == kHealthNoSlot ? 0 : packet.slot;
}

void AddSlotDataBusWidth(XmlObject& element, uint8_t slot, const XmlObject& smbios) {
    ForEachSlotRecord(smbios, [&](const XmlObject& record) {
        const XmlObject* slot_id = FindSmbiosProperty(record, "SlotID");
        const XmlObject* slot_type = FindSmbiosProperty(record, "slotType");
        const XmlObject* width = FindSmbiosProperty(record, "slotDataBusWidth");
        if (slot_id == nullptr || slot_type == nullptr || width == nullptr) return false;
        if (SmbiosSlotTypeCode(*slot_type) != static_cast<int>(kSlotTypePci)) return false;
        // The default of -1 keeps a SlotID text without a number from matching slot 0.
        if (SmbiosPropertyNumber(*slot_id, "value", -1) != slot) return false;
        element.AddChild(*width);
        return true;
    });
}

uint8_t PropagateSlot(SlotPropagationTable& table, uint8_t bus, uint8_t device, uint8_t function,
                      uint8_t slot) {
    // Every function of a device takes the slot recorded for the device, before a bridge's slot on
    // its bus can give another function of it a different one.
    if (const SlotPropagationEntry* recorded = FindRecordedDevice(table, bus, device))
        return static_cast<uint8_t>(recorded->slot);
    // The header type is read from the device only when the table has no answer yet.
    if (IsPciBridge(bus, device, function)) return PropagateBridgeSlot(table, bus, device, function, slot);
    return PropagateDeviceSlot(table, bus, device, slot);
}

// The choice is made on the full document, because the version properties are on its root and
// slot_records_ takes only the type-9 children.
PciSlotNumbers::PciSlotNumbers(const XmlObject& smbios) : smbios_slots_(CanUseSmbiosSlotAddresses(smbios)) {
    ForEachSlotRecord(smbios, [this](const XmlObject& record) {
        slot_records_.AddChild(record);
        return false;
    });
}

void PciSlotNumbers::NoteAddress(uint8_t bus, uint8_t device, uint8_t function) {
    // Without SMBIOS slots nothing reads the bridge table, and testing the flag first spares the
    // header read.
    if (smbios_slots_ && IsPciBridge(bus, device, function))
        RecordPciBridge(bridges_[next_bridge_++], bus, device, function);
}

void PciSlotNumbers::AddSlotNumber(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    if (smbios_slots_) {
        AddSmbiosSlotNumber(element, bridges_, slot_records_, bus, device, function);
        return;
    }
    uint8_t slot = 0;
    // One source or the other is asked: a 0 from the health driver does not lead on to the routing
    // table, only to PropagateSlot.
    if (qorIsHealthAvailable() != 0)
        slot = QueryHealthDriverSlot(bus, device, function);
    else
        FindIrqRoutingSlot(bus, device, function, slot);
    WriteSlotNumber(element, PropagateSlot(propagation_, bus, device, function, slot), slot_records_);
}
