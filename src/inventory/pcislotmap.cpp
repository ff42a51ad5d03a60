/*
 * Ties Windows device identifiers to PCI addresses, slots and class codes. CollectPciDeviceRecords
 * is the entry point: BuildDeviceSlotMap fills the map's slot entries first, then a second walk
 * over the present devices makes the records and looks up each slot by identifier, so the entries
 * must be complete before that walk. With SMBIOS slots, entries get their slot from the tree
 * position and their address in a closing pass. The parsers at the end turn Windows' location and
 * hardware identifier texts into numbers.
 */
#include "inventory/pcislotmap.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <tuple>

#include "common/windows/registryhelpers.h"
#include "inventory/pcislotnumbers.h"
#include "smbios/smbiosdocument.h"

namespace {

constexpr uint32_t kDeviceIdBufferSize = 2048;  // CM_Get_Device_IDA's buffer
constexpr int kSlotUsageInUse = 4;              // SMBIOS type 9, current usage 04h

bool IdentifierNamesPci(const std::string& device_id) { return device_id.find("PCI") != std::string::npos; }

// A device registry property as a UTF-8 text, empty when the device has none.
std::string PropertyText(os::DeviceInfoSet set, os::DeviceInfoData& device, uint32_t property) {
    std::unique_ptr<char[]> buffer(GetDeviceRegistryProperty(set, &device, property));
    return buffer ? std::string(buffer.get()) : std::string();
}

// The UI number's first byte, 0 when the device has none. Unsigned: slot numbers run to 255.
int UiNumberSlot(os::DeviceInfoSet set, os::DeviceInfoData& device) {
    // The UI number is a little-endian DWORD, so its first byte is the low one: 05 00 00 00 gives
    // slot 5. As a signed char, slot 200 would come out as -56.
    std::unique_ptr<char[]> buffer(GetDeviceRegistryProperty(set, &device, os::kSpdrpUiNumber));
    return buffer ? static_cast<unsigned char>(buffer[0]) : 0;
}

// The entry's address stays -1 here; BuildDeviceSlotMap fills it in after its walk. An identifier
// that could not be read is empty, so it fails the PCI test and adds nothing.
void AppendHandedDownEntry(uint32_t device_instance, std::vector<PciSlotMapEntry>& entries, int slot) {
    PciSlotMapEntry entry;
    entry.device_id = DeviceInstanceId(device_instance);
    entry.slot = slot;
    if (IdentifierNamesPci(entry.device_id)) entries.push_back(entry);
}

// A location's number, -1 when the text holds none or it does not fit an int.
int LocationNumber(const std::string& text) {
    const long value = ParseLong(text);
    return value < INT_MIN || value > INT_MAX ? -1 : static_cast<int>(value);
}

}  // namespace

XmlObject PciSlotMap::SmbiosCopy() const { return smbios_source ? smbios_source() : GetSmbiosXml(); }

bool ForEachDevice(uint32_t flags, const std::function<void(os::DeviceInfoSet, os::DeviceInfoData&)>& visit) {
    os::DeviceInfoSet set = os::SetupDiGetClassDevs(nullptr, nullptr, nullptr, flags | os::kDigcfAllClasses);
    if (set == os::kInvalidDeviceInfoSet) return false;
    os::DeviceInfoData device;
    // The same structure is refilled for each device, so visit has to copy what it wants to keep.
    // It cannot end the walk early either; a caller that has its answer must ignore the remaining
    // calls.
    for (uint32_t index = 0; os::SetupDiEnumDeviceInfo(set, index, &device); ++index) visit(set, device);
    os::SetupDiDestroyDeviceInfoList(set);
    return true;
}

std::string DeviceInstanceId(uint32_t device_instance) {
    std::vector<char> id(kDeviceIdBufferSize, '\0');
    if (os::CM_Get_Device_ID(device_instance, id.data(), kDeviceIdBufferSize, 0) != os::kCrSuccess) return {};
    return std::string(id.data());
}

bool LocationNamesPciAddress(const char* location) {
    return location != nullptr && std::strstr(location, "PCI") != nullptr;
}

bool CollectPciDeviceRecords(PciSlotMap& map) {
    BuildDeviceSlotMap(map);
    ForEachDevice(os::kDigcfPresent, [&map](os::DeviceInfoSet set, os::DeviceInfoData& device) {
        PciDeviceRecord record;
        record.device_id = DeviceInstanceId(device.device_instance);
        const std::string location = PropertyText(set, device, os::kSpdrpLocationInformation);
        if (!LocationNamesPciAddress(location.c_str())) return;
        ParseLocationText(location, record.bus, record.device, record.function);
        // There is no break, so the last entry with the identifier wins: a device handed slot 2
        // and later slot 5 gets a record with 5.
        for (const PciSlotMapEntry& entry : map.entries) {
            if (entry.device_id == record.device_id) record.slot = entry.slot;
        }
        std::fprintf(stderr, "parsing pci string: %s found bus %d dev %d fun %d\n", location.c_str(),
                     record.bus, record.device, record.function);
        ParseClassCodeFromHardwareId(PropertyText(set, device, os::kSpdrpHardwareId), record.class_code);
        map.records.push_back(record);
    });
    return true;
}

void BuildDeviceSlotMap(PciSlotMap& map) {
    const bool smbios = SmbiosVersionIs26OrLater(map.SmbiosCopy());
    if (smbios) LoadSmbiosInUseSlots(map);
    // Every walked device's address, to number the entries that were handed down to it.
    std::vector<std::tuple<std::string, int, int, int>> walked;
    ForEachDevice(os::kDigcfPresent, [&](os::DeviceInfoSet set, os::DeviceInfoData& device) {
        const std::string location = PropertyText(set, device, os::kSpdrpLocationInformation);
        if (!LocationNamesPciAddress(location.c_str())) return;
        const std::string id = DeviceInstanceId(device.device_instance);
        const int ui_slot = UiNumberSlot(set, device);
        int bus = -1, number = -1, function = -1;
        ParseLocationText(location, bus, number, function);
        if (!smbios) {
            // The values follow PciSlotMapEntry's order, device ahead of bus. The address is known
            // at once here, so walked stays empty and the closing loop has nothing to do.
            map.entries.push_back({id, ui_slot, number, bus, function});
            return;
        }
        for (const SmbiosInUseSlot& in_use : map.in_use_slots) {
            if (in_use.bus != bus || in_use.device != number || in_use.function != function) continue;
            // The device needs its own call, since the two functions after it start at its first
            // child and at its next sibling.
            AppendHandedDownEntry(device.device_instance, map.entries, in_use.slot);
            AssignSlotToChildDevices(device.device_instance, map.entries, in_use.slot);
            AssignSlotToSiblingDevices(device.device_instance, map.entries, in_use.slot);
        }
        // Recorded even when no in-use slot matched, because another device may hand this one a
        // slot, before or after this visit.
        walked.emplace_back(id, bus, number, function);
    });
    // After the whole walk, so that a device listed before the device whose slot it was handed
    // also gets its address.
    for (const auto& [id, bus, number, function] : walked) {
        for (PciSlotMapEntry& entry : map.entries) {
            if (entry.device_id != id) continue;
            entry.device = number;
            entry.bus = bus;
            entry.function = function;
        }
    }
}

void LoadSmbiosInUseSlots(PciSlotMap& map) {
    const XmlObject smbios = map.SmbiosCopy();
    for (auto child = smbios.ChildrenBegin(); child != smbios.ChildrenEnd(); ++child) {
        if (!IsSmbiosSlotStructure(*child)) continue;
        const XmlObject* usage = FindSmbiosProperty(*child, "CurrentUsage");
        const XmlObject* bus = FindSmbiosProperty(*child, "PCIBus");
        const XmlObject* device = FindSmbiosProperty(*child, "PCIDev");
        const XmlObject* function = FindSmbiosProperty(*child, "PCIFun");
        const XmlObject* slot = FindSmbiosProperty(*child, "SlotID");
        if (usage == nullptr || bus == nullptr || device == nullptr || function == nullptr || slot == nullptr)
            continue;
        // The value is the translated text; the code stays as the table holds it.
        if (SmbiosPropertyNumber(*usage, "raw", -1) != kSlotUsageInUse) continue;
        map.in_use_slots.push_back(
            {SmbiosPropertyNumber(*device, "value", 0), SmbiosPropertyNumber(*bus, "value", 0),
             SmbiosPropertyNumber(*function, "value", 0), SmbiosPropertyNumber(*slot, "value", 0)});
    }
}

// Walks depth first: CM_Get_Child gives the first child, then CM_Get_Sibling steps child along
// until it fails after the last one. The recursion goes as deep as the tree below the device.
void AssignSlotToChildDevices(uint32_t device_instance, std::vector<PciSlotMapEntry>& entries, int slot) {
    uint32_t child = 0;
    for (uint32_t result = os::CM_Get_Child(&child, device_instance, 0); result == os::kCrSuccess;
         result = os::CM_Get_Sibling(&child, child, 0)) {
        AppendHandedDownEntry(child, entries, slot);
        // Done even when the child got no entry, since a node whose identifier lacks "PCI" can
        // have PCI devices below it.
        AssignSlotToChildDevices(child, entries, slot);
    }
}

void AssignSlotToSiblingDevices(uint32_t device_instance, std::vector<PciSlotMapEntry>& entries, int slot) {
    // Starting from the device itself makes the first step its next sibling; siblings ahead of it
    // are not reached.
    uint32_t sibling = device_instance;
    while (os::CM_Get_Sibling(&sibling, sibling, 0) == os::kCrSuccess) {
        AppendHandedDownEntry(sibling, entries, slot);
        AssignSlotToChildDevices(sibling, entries, slot);
    }
}

bool FindPciDeviceRecord(const std::vector<PciDeviceRecord>& records, const std::string& device_id, int& bus,
                         int& device, int& function, int& slot, int& class_code) {
    for (const PciDeviceRecord& record : records) {
        if (record.device_id != device_id) continue;
        bus = record.bus;
        device = record.device;
        function = record.function;
        slot = record.slot;
        class_code = record.class_code;
        return true;
    }
    return false;
}

std::string GetOsDeviceId(const std::vector<PciDeviceRecord>& records, uint8_t bus, uint8_t device,
                          uint8_t function) {
    std::string id = "not found";
    for (const PciDeviceRecord& record : records) {
        // The bytes are widened to int, so a record with -1 for a missing number matches none of
        // them, not even 255.
        if (record.bus == bus && record.device == device && record.function == function)
            id = record.device_id;
    }
    return id;
}

bool GetParentDeviceId(const std::string& device_id, std::string& parent_id) {
    bool found = false;
    ForEachDevice(os::kDigcfPresent, [&](os::DeviceInfoSet, os::DeviceInfoData& device) {
        uint32_t parent = 0;
        // Once found is set, the remaining visits return at once. Without a match parent_id keeps
        // the caller's text.
        if (found || DeviceInstanceId(device.device_instance) != device_id ||
            os::CM_Get_Parent(&parent, device.device_instance, 0) != os::kCrSuccess)
            return;
        parent_id = DeviceInstanceId(parent);
        found = true;
    });
    return found;
}

bool ParseLocationText(const std::string& location, int& bus, int& device, int& function) {
    std::string text = location;
    // Traced for "PCI Slot 3 (PCI bus 5, device 0, function 1)": the first comma follows the 5, so
    // the search goes back to the blank before 5, to the end of "bus" and to the blank before
    // "bus", leaving " bus 5, device 0, function 1)". Without a comma all three numbers end as -1.
    size_t start = text.find(',');
    if (start == std::string::npos) {
        text.clear();
    } else {
        // Back to the blank in front of the word before the first number.
        start = text.rfind(' ', start);
        if (start != std::string::npos) start = text.find_last_not_of(' ', start);
        if (start != std::string::npos) start = text.rfind(' ', start);
        if (start != std::string::npos) text.erase(0, start);
    }
    for (int* number : {&bus, &device, &function}) {
        const size_t word = text.find_first_not_of(' ');
        // Drops the word in front of the number: " bus 5, device 0" becomes " 5, device 0", and
        // the part up to the comma gives 5. The last part, " 1)", has no comma and is read whole;
        // parsing stops at the bracket.
        text.erase(0, word == std::string::npos ? std::string::npos : text.find(' ', word));
        const size_t comma = text.find(',');
        *number = LocationNumber(text.substr(0, comma));
        text.erase(0, comma == std::string::npos ? std::string::npos : comma + 1);
    }
    return true;
}

bool ParseClassCodeFromHardwareId(const std::string& hardware_ids, int& class_code) {
    // With identifiers ending in "CC_020000" and then "CC_0200", the search from the end takes the
    // second, and "0x0200" gives 512.
    const size_t found = hardware_ids.rfind("CC_");
    if (found == std::string::npos) return false;
    const long value = ParseLong("0x" + hardware_ids.substr(found + 3));
    if (value < 0 || value > INT_MAX) return false;
    class_code = static_cast<int>(value);
    return true;
}

long ParseLong(const std::string& text, long no_number) {
    std::istringstream stream(text);
    // With no base flag the stream takes the base from the prefix, which
    // ParseClassCodeFromHardwareId relies on; in the default decimal mode "0x0200" would read as
    // 0.
    stream.unsetf(std::ios::basefield);
    long value = 0;
    if (!(stream >> value)) return no_number;
    return value;
}
