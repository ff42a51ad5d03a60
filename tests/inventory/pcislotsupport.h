// Fixtures of the device-tree slot map and the slots summary: devices of the stand-in's device tree,
// and SMBIOS documents with system-slot records decoded as the library decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/smbios/smbiostablebuilder.h"
#include "common/xmlobject.h"
#include "inventory/pcislotmap.h"
#include "os/devicetree.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"

namespace tervox::test {

struct TreeDevice {
    TreeDevice(std::string device_id, std::string parent_id, std::string location_text,
               std::string device_description = {}, int ui = -1, std::vector<std::string> hardware = {})
        : id(std::move(device_id)),
          parent(std::move(parent_id)),
          location(std::move(location_text)),
          description(std::move(device_description)),
          ui_number(ui),
          hardware_ids(std::move(hardware)) {}

    std::string id;
    std::string parent;
    std::string location;  // none when empty
    std::string description;
    int ui_number = -1;  // none when negative
    std::vector<std::string> hardware_ids;
    bool in_current_profile = true;
};

inline void AddTreeDevices(const std::vector<TreeDevice>& devices) {
    for (const TreeDevice& d : devices) {
        os::DeviceNode node{d.id, true, {}, d.parent};
        node.in_current_profile = d.in_current_profile;
        if (!d.location.empty()) node.properties[os::kSpdrpLocationInformation] = os::TextData(d.location);
        if (!d.description.empty()) node.properties[os::kSpdrpDeviceDesc] = os::TextData(d.description);
        if (d.ui_number >= 0)
            node.properties[os::kSpdrpUiNumber] = os::DwordData(static_cast<uint32_t>(d.ui_number));
        if (!d.hardware_ids.empty())
            node.properties[os::kSpdrpHardwareId] = os::MultiTextData(d.hardware_ids);
        os::AddDeviceNode(node);
    }
}

// A type-9 record (SMBIOS 2.6 layout). Bus and device/function FFh give a slot without an address.
struct SmbiosSlotRecord {
    std::string designation;
    uint16_t id = 1;
    uint8_t type = 0xB5;  // PCI Express Gen3 8x
    uint8_t usage = 4;    // in use
    uint8_t bus = 0xFF;
    uint8_t device_function = 0xFF;
    uint8_t width = 0x0B;  // 8x
};

// The SMBIOS document of a table of this version holding these slot records, with the version
// properties the document's root carries.
inline XmlObject SmbiosWithSlots(uint8_t major, uint8_t minor, const std::vector<SmbiosSlotRecord>& slots) {
    std::vector<uint8_t> bytes;
    uint16_t handle = 0x0900;
    for (const SmbiosSlotRecord& s : slots) {
        smbiosbuild::Structure structure(9, handle++);
        smbiosbuild::SystemSlotFields(structure, s.designation, s.type, s.width, s.usage, s.id, s.bus,
                                      s.device_function);
        structure.AppendTo(bytes);
    }
    SetSmbiosVersion(major, minor);
    XmlObject root;
    root.SetName("structure");
    WalkSmbiosTableBytes(bytes.data(), bytes.size(), root);
    AddProperty(root, "majorVersion", "Major Version", major);
    AddProperty(root, "minorVersion", "Minor Version", minor);
    return root;
}

// A slot map that reads this document in place of the process's SMBIOS document.
inline PciSlotMap SlotMapWith(const XmlObject& smbios) {
    PciSlotMap map;
    map.smbios_source = [smbios] { return smbios; };
    return map;
}

}  // namespace tervox::test
