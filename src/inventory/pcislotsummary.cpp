/*
 * Builds the busArchitecture XML from two sources: the PCI devices present in the device tree and
 * the type-9 records of the SMBIOS document. BuildPciSlotSummary has CollectPciDevicesBySlot
 * refill the two device lists inside the PciSlotMap, sorts them, then writes the integrated
 * devices bus by bus and one entry per PCI slot record. Bus grouping looks for runs of equal bus
 * numbers, so the sorting must come first. GetDeviceSlot goes through the same build, so a mere
 * lookup also replaces the lists in the map.
 */
#include "inventory/pcislotsummary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/log.h"
#include "common/text.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "inventory/pcislotnumbers.h"
#include "inventory/pcisummarydocument.h"
#include "smbios/smbiosdecoders.h"

namespace {

constexpr uint32_t kTextBufferSize = 256;  // description and location, as the device tree reads them
// Kept apart from 0, which GetDeviceSlot returns for an integrated device.
constexpr int kNoSlot = 255;

// A null property reads as empty text, so the result of FindSmbiosProperty can be passed in
// unchecked.
std::string ValueOf(const XmlObject* property) {
    return property != nullptr ? property->GetAttributeValue("value", "") : std::string();
}

// The name goes in as the argument of "%s" and not as the format, so a percent sign in a device
// name is written as it is.
void AddDeviceProperty(XmlObject& parent, const std::string& caption, const std::string& name) {
    AddFormattedProperty(parent, "device", caption, "%s", LocalTextToUtf8(name).c_str(),
                         pcisummary::kKindNone);
}

// A text property read into a zeroed buffer of the size the summary allows; a longer text, or none,
// leaves it empty.
std::string BoundedText(os::DeviceInfoSet set, os::DeviceInfoData& device, uint32_t property) {
    char buffer[kTextBufferSize + 1] = {};  // the last byte ends a text that fills the buffer
    uint32_t type = 0, size = 0;
    if (!os::SetupDiGetDeviceRegistryProperty(
            set, &device, property, &type, reinterpret_cast<unsigned char*>(buffer), kTextBufferSize, &size))
        return {};
    return buffer;
}

XmlObject Structure(const std::string& name, const std::string& caption) {
    XmlObject element;
    element.SetName("structure");
    element.SetAttribute("name", name);
    element.SetAttribute("caption", caption);
    return element;
}

// A negative number comes out as a large one, -1 as 4294967295, in line with the unsigned order of
// the sorts.
std::string Unsigned(int number) { return FormatString("%u", static_cast<unsigned>(number)); }

// The bytes widen to int for the comparison, so a listed number that is negative or above 255
// matches no address.
bool SameAddress(int bus, int device, int function, uint8_t b, uint8_t d, uint8_t f) {
    return bus == b && device == d && function == f;
}

// Sorts by bus first, then each run of one bus by device number. Both sorts are stable, so the
// functions of one device stay in the order they were collected.
void OrderIntegratedDevices(std::vector<IntegratedDevice>& devices) {
    // Without this return, size() - 1 would wrap around on an empty list.
    if (devices.empty()) return;
    SortIntegratedDevices(devices, 0, devices.size() - 1, 0);
    // Each pass handles one run: buses 0, 0, 3 give the runs 0 to 1 and 2 to 2, and first then
    // moves past the end.
    for (size_t first = 0; first < devices.size();) {
        size_t last = first;
        while (last + 1 < devices.size() && devices[last + 1].bus == devices[first].bus) ++last;
        SortIntegratedDevices(devices, first, last, 1);
        first = last + 1;
    }
}

// Needs the list grouped by bus: a bus that turned up again later would get a second structure. An
// empty list still yields the integratedPciDevices structure, without children.
XmlObject IntegratedPciDevices(const std::vector<IntegratedDevice>& devices) {
    XmlObject integrated = Structure("integratedPciDevices", Translate("Integrated PCI Devices"));
    XmlObject bus;
    for (size_t i = 0; i < devices.size(); ++i) {
        const IntegratedDevice& d = devices[i];
        if (i == 0 || d.bus != devices[i - 1].bus) {
            // A bus is added only once the next one starts, when its devices are complete; the
            // last bus is therefore added after the loop.
            if (i != 0) integrated.AddChild(bus);
            bus = Structure("bus", Translate("Bus") + " " + Unsigned(d.bus));
        }
        AddDeviceProperty(bus,
                          Translate("Device") + " " + Unsigned(d.device) + ", " + Translate("Function") +
                              " " + Unsigned(d.function),
                          d.name);
    }
    if (!devices.empty()) integrated.AddChild(bus);
    return integrated;
}

// The record's pciSlots structure with the devices in its slot, or its "Empty" property.
void AddSlot(XmlObject& architecture, const XmlObject& record, const std::vector<SlottedDevice>& devices) {
    // FindSmbiosProperty's result is dereferenced unchecked, so the caller must have made sure
    // that the record has a SlotID.
    const int slot = SmbiosPropertyNumber(*FindSmbiosProperty(record, "SlotID"), "value", 0);
    const std::string designation = ValueOf(FindSmbiosProperty(record, "slotDesignation"));
    XmlObject slot_element = Structure("pciSlots", designation);
    // The whole list is scanned, so a card with several functions gives several properties, and
    // two records with the same SlotID would each show the same devices.
    for (const SlottedDevice& d : devices) {
        if (d.slot != slot) continue;
        AddDeviceProperty(slot_element,
                          Translate("Bus") + " " + Unsigned(d.bus) + " " + Translate("Device") + " " +
                              Unsigned(d.device) + " " + Translate("Function") + " " + Unsigned(d.function),
                          d.name);
    }
    // The child count tells an occupied slot from a vacant one, for which the prepared structure
    // is dropped.
    if (slot_element.ChildCount() != 0)
        architecture.AddChild(slot_element);
    else
        AddFormattedProperty(architecture, "device", designation, "%s", Translate("Empty").c_str(),
                             pcisummary::kKindNone);
}

}  // namespace

std::string BuildPciSlotSummary(PciSlotMap& map) {
    if (!CollectPciDevicesBySlot(map)) return XmlObject().ToString();
    OrderIntegratedDevices(map.integrated_devices);
    // Stable, so devices that share a slot keep the order of collection, and AddSlot writes them
    // in that order.
    SortSlottedDevices(map.slotted_devices, map.slotted_devices.size());

    XmlObject architecture = Structure("busArchitecture", Translate("Bus Architecture"));
    architecture.AddChild(IntegratedPciDevices(map.integrated_devices));
    // The records below are pointers into this copy, so it has to stay alive and unchanged until
    // the loop is done.
    XmlObject smbios = map.SmbiosCopy();
    XmlObject::NodeList records = smbios.SelectNodes("structure", "@type='9'");
    // Records with equal identifiers keep their document order. Those without a SlotID compare as
    // -1, come first and are skipped in the loop.
    std::stable_sort(records.begin(), records.end(), CompareSlotIds);
    for (const XmlObject* record : records) {
        const XmlObject* slot_type = FindSmbiosProperty(*record, "slotType");
        // AddSlot relies on this check for SlotID, as the next test does for slotType.
        if (FindSmbiosProperty(*record, "SlotID") == nullptr || slot_type == nullptr) continue;
        // By the type's code: the value is the translated text.
        if (!IsPciSlotTypeCode(static_cast<uint32_t>(SmbiosSlotTypeCode(*slot_type)))) continue;
        AddSlot(architecture, *record, map.slotted_devices);
    }
    return architecture.ToString();
}

int GetDeviceSlot(PciSlotMap& map, uint8_t bus, uint8_t device, uint8_t function) {
    // Called for the lists it refills; the text is dropped. If the device tree cannot be read the
    // lists stay empty and the answer is 255.
    BuildPciSlotSummary(map);
    for (const IntegratedDevice& d : map.integrated_devices) {
        if (SameAddress(d.bus, d.device, d.function, bus, device, function)) return 0;
    }
    for (const SlottedDevice& d : map.slotted_devices) {
        if (SameAddress(d.bus, d.device, d.function, bus, device, function)) return d.slot;
    }
    return kNoSlot;
}

bool CollectPciDevicesBySlot(PciSlotMap& map) {
    // Cleared before anything can fail, so a repeated call does not double the entries and a
    // failed one leaves no old devices behind.
    map.integrated_devices.clear();
    map.slotted_devices.clear();
    return ForEachDevice(
        os::kDigcfProfile | os::kDigcfPresent, [&map](os::DeviceInfoSet set, os::DeviceInfoData& device) {
            const std::string description = BoundedText(set, device, os::kSpdrpDeviceDesc);
            const std::string location = BoundedText(set, device, os::kSpdrpLocationInformation);
            // Leaves only the lambda: this device is skipped and the enumeration goes on.
            if (!LocationNamesPciAddress(location.c_str())) return;
            std::string bus_text, device_text, function_text;
            GetBusAndDeviceNumbers(location, bus_text, device_text, function_text);
            const int bus = LeadingDecimal(bus_text), number = LeadingDecimal(device_text),
                      function = LeadingDecimal(function_text);
            const int slot = LookupSlotByAddress(map, bus, number, function);
            std::fprintf(stderr, "AFTER GetBusAndDeviceNumbers: %s %s %s %s, Slot: %d\n", location.c_str(),
                         bus_text.c_str(), device_text.c_str(), function_text.c_str(), slot);
            // LookupSlotByAddress gives 0 both for an entry with slot 0 and for an address the map
            // lacks, so a device unknown to the map is listed as integrated.
            if (slot != 0)
                map.slotted_devices.push_back({description, slot, bus, number, function});
            else
                map.integrated_devices.push_back({description, bus, number, function});
        });
}

// Takes the bus by position and the other two by a search that ignores case. In "PCI bus 24,
// device 0, function 1" the first comma is at 10, so the bus is the 2 characters from 8, "24"; the
// device text lies between "device " and the next comma, "0"; the function is all that follows
// "function ", "1".
void GetBusAndDeviceNumbers(const std::string& location, std::string& bus, std::string& device,
                            std::string& function) {
    static constexpr size_t kBusWords = 8;      // "PCI bus "
    static constexpr size_t kDeviceWord = 7;    // "device "
    static constexpr size_t kFunctionWord = 9;  // "function "
    // Emptied first, so that each early return below leaves the texts not yet reached empty.
    bus.clear();
    device.clear();
    function.clear();
    const std::string text = location.substr(0, kTextBufferSize);
    const size_t comma = text.find(',');
    // A comma at position 8 or earlier leaves no room for a bus number, and then none of the three
    // texts is filled.
    if (comma == std::string::npos || comma <= kBusWords) return;
    bus = text.substr(kBusWords, comma - kBusWords);
    const char* device_word = FindNoCase(text.c_str(), "device");
    if (device_word == nullptr) return;
    const std::string from_device(device_word);
    const size_t device_end = from_device.find(',');
    // The device number must be closed by a comma; without one the function is not looked for
    // either.
    if (device_end == std::string::npos) return;
    // A missing number, as in "device ,", leaves only the device empty, and the function is still
    // read.
    if (device_end > kDeviceWord) device = from_device.substr(kDeviceWord, device_end - kDeviceWord);
    const char* function_word = FindNoCase(text.c_str(), "function");
    if (function_word == nullptr) return;
    const std::string from_function(function_word);
    if (from_function.size() > kFunctionWord) function = from_function.substr(kFunctionWord);
}

int LookupSlotByAddress(const PciSlotMap& map, int bus, int device, int function) {
    for (const PciSlotMapEntry& entry : map.entries) {
        if (entry.bus == bus && entry.device == device && entry.function == function) return entry.slot;
    }
    return 0;
}

// Mode 0 ignores first and last. Another mode, or a run that does not fit the list, leaves the
// order as it is.
void SortIntegratedDevices(std::vector<IntegratedDevice>& list, size_t first, size_t last, int mode) {
    if (list.empty()) return;
    if (mode == 0) {
        std::stable_sort(list.begin(), list.end(), [](const IntegratedDevice& a, const IntegratedDevice& b) {
            return static_cast<unsigned>(a.bus) < static_cast<unsigned>(b.bus);
        });
    } else if (mode == 1 && first <= last && last < list.size()) {
        // The + 1 turns the inclusive last into the end iterator that the sort expects.
        std::stable_sort(list.begin() + static_cast<long>(first), list.begin() + static_cast<long>(last) + 1,
                         [](const IntegratedDevice& a, const IntegratedDevice& b) {
                             return static_cast<unsigned>(a.device) < static_cast<unsigned>(b.device);
                         });
    }
}

// Sorts only the first count entries; a count beyond the list's size is cut down to it.
void SortSlottedDevices(std::vector<SlottedDevice>& list, size_t count) {
    std::stable_sort(list.begin(), list.begin() + static_cast<long>(std::min(count, list.size())),
                     [](const SlottedDevice& a, const SlottedDevice& b) {
                         return static_cast<unsigned>(a.slot) < static_cast<unsigned>(b.slot);
                     });
}

int GetSlotIdOfStructure(const XmlObject& structure) {
    const XmlObject* slot_id = FindSmbiosProperty(structure, "SlotID");
    if (slot_id == nullptr) return -1;
    const std::string value = slot_id->GetAttributeValue("value", "");
    // The -1 puts such a structure ahead of those numbered from 0 up when CompareSlotIds sorts.
    return value.empty() ? -1 : LeadingDecimal(value);
}

// Strictly less, as std::stable_sort demands: equal identifiers must compare false both ways.
// Neither pointer may be null.
bool CompareSlotIds(const XmlObject* a, const XmlObject* b) {
    return GetSlotIdOfStructure(*a) < GetSlotIdOfStructure(*b);
}
