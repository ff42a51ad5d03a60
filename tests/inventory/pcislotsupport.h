// Fixtures of the device-tree slot map and the slots summary: devices of the stand-in's device tree,
// and slot maps that read a given SMBIOS document (pcitesting.h makes them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "inventory/pcislotmap.h"
#include "os/devicetree.h"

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

// A slot map that reads this document in place of the process's SMBIOS document.
inline PciSlotMap SlotMapWith(const XmlObject& smbios) {
    PciSlotMap map;
    map.smbios_source = [smbios] { return smbios; };
    return map;
}

}  // namespace tervox::test
