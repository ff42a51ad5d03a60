/*
 * Walks the whole PCI address range through configuration-space reads and turns each function that
 * answers into an XML element of the PCI summary, returned as text. Before the walk it builds the
 * routing-table slot list, the slot-number helper and the record map, which each element then
 * draws on. One element combines raw register values, names from the vendor and board lists, and a
 * slot number. Post-processing runs once on the finished tree.
 */
#include "inventory/pciconfigspacescan.h"

#include "common/settings.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "inventory/irqroutingtable.h"
#include "inventory/pcislotmap.h"
#include "inventory/pcislotnumbers.h"
#include "inventory/pcisummarydocument.h"
#include "platform/portio.h"
#include "smbios/smbiosdocument.h"
#include "sysconfig/boardlist.h"
#include "sysconfig/pcivendorlist.h"

namespace {

using pcisummary::kKindNone;
using pcisummary::kKindTechDetail;

// An int, since 256 does not fit the uint8_t used for the other two limits.
constexpr int kBuses = 256;
constexpr uint8_t kDevices = 32;
constexpr uint8_t kFunctions = 8;
constexpr uint8_t kHeaderTypeOffset = 0x0E;
constexpr uint8_t kMultiFunction = 0x80;

// The maker's two test boards, known by their identifiers under its former vendor identifier.
struct TestBoard {
    uint16_t device;
    uint16_t subsystem;
    const char* caption;  // not translated
};
constexpr TestBoard kTestBoards[] = {
    {0x0005, 0x0001, "PCI-X Initiator Target Test Board (133 Mhz) "},
    {0x0041, 0x0041, "PCI Master/Slave Test Board (66Mhz)"},
};

// All ones is what a read of an empty address returns; zero is treated the same way.
bool IsAbsent(uint32_t id) { return id == 0 || id == 0xFFFFFFFF; }

// Builds the element for a function already known to be present; `id` is the dword the scan read
// at offset 0, passed in to spare a second read.
XmlObject PciDeviceElement(const PciSlotMap& map, PciSlotNumbers& slots, uint8_t bus, uint8_t device,
                           uint8_t function, uint32_t id) {
    const uint32_t sub = ReadPciSubsystemDword(bus, device, function);
    // Low half vendor, high half device: 0x12345678 splits into 0x5678 and 0x1234. The subsystem
    // dword splits the same way.
    const uint16_t vendor_id = static_cast<uint16_t>(id), device_id = static_cast<uint16_t>(id >> 16);
    const uint16_t sub_vendor_id = static_cast<uint16_t>(sub),
                   subsystem_id = static_cast<uint16_t>(sub >> 16);

    XmlObject element;
    AddFormattedProperty(element, "osDeviceID", "Windows " + Translate("Device ID"), "%s",
                         GetOsDeviceId(map.records, bus, device, function).c_str(), kKindTechDetail);
    element.SetName("structure");
    element.SetAttribute("name", "pciDevice");
    element.SetAttribute("caption", Translate("PCI Device"));
    AddFormattedProperty(element, "bus", Translate("Bus"), "%d", bus, kKindTechDetail);
    AddFormattedProperty(element, "device", Translate("Device"), "%d", device, kKindTechDetail);
    AddFormattedProperty(element, "function", Translate("Function"), "%d", function, kKindTechDetail);

    std::string vendor_name;
    if (LookupPciVendorName(vendor_id, vendor_name)) AddVendorNameProperty(element, vendor_name);
    std::string board_name;
    // The exact board with its subsystem identifiers is tried first, then the entry with zeros for
    // them, so a specific name wins over a general one. If neither is found, no description is
    // set.
    if (LookupPciBoardName("name", board_name, vendor_id, device_id, sub_vendor_id, subsystem_id) ||
        LookupPciBoardName("name", board_name, vendor_id, device_id, 0, 0))
        element.SetAttribute("description", board_name);
    const uint16_t former_vendor = settings::FormerMakerPciVendorId();
    // Both vendor fields must match, because the device numbers in the table mean these boards
    // only under that vendor. The caption set here takes the place of the general one above.
    if (vendor_id == former_vendor && sub_vendor_id == former_vendor) {
        for (const TestBoard& board : kTestBoards) {
            if (device_id == board.device && subsystem_id == board.subsystem)
                element.SetAttribute("caption", board.caption);
        }
    }

    // Four hexadecimal digits with leading zeros, so 0x5 is written as "0005"; the address above
    // is decimal.
    AddFormattedProperty(element, "vendorID", Translate("Vendor ID"), "%04X", vendor_id, kKindNone);
    AddFormattedProperty(element, "deviceID", Translate("Device ID"), "%04X", device_id, kKindNone);
    AddFormattedProperty(element, "subVendorID", Translate("Sub Vendor ID"), "%04X", sub_vendor_id,
                         kKindNone);
    AddFormattedProperty(element, "subsystemID", Translate("Subsystem ID"), "%04X", subsystem_id, kKindNone);
    AddHeaderGroupProperties(element, bus, device, function);
    slots.AddSlotNumber(element, bus, device, function);
    AddConfigSpaceStructure(element, bus, device, function);
    return element;
}

}  // namespace

std::string BuildPciSummaryFromConfigSpace() { return BuildPciSummaryFromConfigSpace(GetSmbiosXml); }

std::string BuildPciSummaryFromConfigSpace(const std::function<XmlObject()>& smbios_source) {
    XmlObject root = MakePciSummaryRoot();
    CreateDeviceSlotList();
    PciSlotNumbers slots(smbios_source());
    PciSlotMap map;
    // Set before the record collection below, which receives the map with its source in place.
    map.smbios_source = smbios_source;
    CollectPciDeviceRecords(map);

    // Counted in an int: a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int b = 0; b < kBuses; ++b) {
        const uint8_t bus = static_cast<uint8_t>(b);
        for (uint8_t device = 0; device < kDevices; ++device) {
            for (uint8_t function = 0; function < kFunctions; ++function) {
                // Called ahead of the presence test, so absent addresses are noted too.
                slots.NoteAddress(bus, device, function);
                const uint32_t id = ReadPciConfigDword(bus, device, function, 0);
                // An absent function 0 does not end the device: its other functions are still read.
                if (IsAbsent(id)) continue;
                root.AddChild(PciDeviceElement(map, slots, bus, device, function, id));
                // Bit 7 of function 0's header type marks a multi-function device. With 0x00 the
                // scan goes on to the next device after this one element; with 0x80 it reads
                // functions 1 to 7 as well.
                if (function == 0 &&
                    (ReadPciConfigByte(bus, device, 0, kHeaderTypeOffset) & kMultiFunction) == 0)
                    break;
            }
        }
    }
    // Needs the complete tree, so it comes after the last bus and before the text is made.
    PostProcessPciSummary(&root);
    return root.ToString();
}
