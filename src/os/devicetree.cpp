/*
 * Holds the process's list of devices and answers set, property and hierarchy queries on it. The
 * list is loaded once, on first need, from sysfs or the machine profile, and parent links are
 * worked out from identifiers when a walk needs them and the list has changed. A device is known
 * outside by its instance number, its list index plus one, which is what sets store and walks
 * return. Each public call takes the tree's one mutex for its whole length, and the helpers rely
 * on it being held.
 */
#include "os/devicetree.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/deviceio.h"
#include "os/linux/devicetree.h"
#include "os/machine.h"

namespace os {
namespace {

struct PropertyName {
    const char* name;
    uint32_t code;
};

// Profile spellings of the properties, matched without regard to case. A property with no row here
// can still be given by its numeric code.
constexpr PropertyName kPropertyNames[] = {
    {"DEVICEDESC", kSpdrpDeviceDesc},
    {"HARDWAREID", kSpdrpHardwareId},
    {"COMPATIBLEIDS", kSpdrpCompatibleIds},
    {"SERVICE", kSpdrpService},
    {"CLASS", kSpdrpClass},
    {"CLASSGUID", kSpdrpClassGuid},
    {"DRIVER", kSpdrpDriver},
    {"MFG", kSpdrpMfg},
    {"FRIENDLYNAME", kSpdrpFriendlyName},
    {"LOCATION_INFORMATION", kSpdrpLocationInformation},
    {"PHYSICAL_DEVICE_OBJECT_NAME", kSpdrpPhysicalDeviceObjectName},
    {"UI_NUMBER", kSpdrpUiNumber},
    {"BUSNUMBER", kSpdrpBusNumber},
    {"ENUMERATOR_NAME", kSpdrpEnumeratorName},
    {"ADDRESS", kSpdrpAddress},
    {"LOCATION_PATHS", kSpdrpLocationPaths},
};

// Serves in two roles: as a parent index it means the top of the tree, and as the starting point
// of a scan it means before the first device, since -1 + 1 is index 0.
constexpr int kNoDevnode = -1;

// Instance numbers stay valid because the list grows only at its end, until ClearDeviceTree
// empties it. Parent links hold indices, not instance numbers, so a parent index of 0 is the first
// device, whose instance number is 1.
struct DeviceTree {
    std::mutex lock;
    bool profile_read = false;
    std::vector<DeviceNode> devices;  // device instance n is devices[n - 1]
    // The hierarchy by index into devices, renewed after the list changes: a present device's
    // parent's index, -1 at the top and for a device without a devnode.
    bool hierarchy_known = false;
    std::vector<int> parent_index;
    // Each set is a list of instance numbers fixed when the set was made; devices added later do
    // not appear in it.
    std::map<uintptr_t, std::vector<uint32_t>> sets;
    uintptr_t next_set = 0x4000;  // never reused
};

DeviceTree& TheTree() {
    static DeviceTree device_tree_of_this_process;
    return device_tree_of_this_process;
}

// A known name wins over the code attribute. An unknown name falls through to the code, and the
// property is refused only if that is absent or does not parse as a number up to UINT32_MAX.
bool PropertyCode(const xmlNode* element, uint32_t& code) {
    const std::string name = AttributeText(element, "name");
    for (const PropertyName& row : kPropertyNames) {
        if (strcasecmp(name.c_str(), row.name) == 0) {
            code = row.code;
            return true;
        }
    }
    const std::string number = AttributeText(element, "code");
    if (number.empty()) return false;
    uint64_t value = 0;
    if (!ParseProfileNumber(number, UINT32_MAX, &value)) return false;
    code = static_cast<uint32_t>(value);
    return true;
}

void ReadProfile(DeviceTree& tree) {
    const xmlNode* section = MachineProfileSection("devicetree");
    if (section == nullptr) return;
    const unsigned code_page = ProfileCodePage(section);
    for (const xmlNode* element : ChildElements(section, "device")) {
        DeviceNode device;
        device.instance_id = AttributeText(element, "id");
        // Only the exact text "0" turns these flags off; a missing attribute counts as "1".
        device.present = AttributeText(element, "present", "1") != "0";
        device.in_current_profile = AttributeText(element, "profile", "1") != "0";
        device.parent_id = AttributeText(element, "parent");
        for (const xmlNode* property : ChildElements(element, "property")) {
            uint32_t code = 0;
            if (!PropertyCode(property, code)) {
                std::fprintf(stderr, "tervox: machine profile line %ld: unknown device property\n",
                             xmlGetLineNo(property));
                // Drops just this property; the device and its other properties are still listed.
                continue;
            }
            RegistryData data;
            // Data that cannot be read leave the property out, and a later property with the same
            // code replaces an earlier one.
            if (ReadProfileRegistryData(property, code_page, data)) device.properties[code] = std::move(data);
        }
        // Document order fixes the instance numbers: the first device element becomes 1.
        tree.devices.push_back(std::move(device));
    }
}

// Called with the lock held.
void EnsureProfile(DeviceTree& tree) {
    if (tree.profile_read) return;
    // Set before loading, so a source that yields no devices is not read again on the next call.
    tree.profile_read = true;
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            tree.devices = linux_host::ReadSysfsDeviceTree(linux_host::kSysfsRoot);
            break;
        case MachineKind::Simulated:
            ReadProfile(tree);
            break;
        case MachineKind::None:
            break;
    }
    tree.hierarchy_known = false;
}

// Instance identifiers compare without regard to case.
std::string IdentifierKey(std::string id) {
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // can hold.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// Called with the lock held.
void EnsureHierarchy(DeviceTree& tree) {
    // Has to come before the test below, because loading the list marks the hierarchy as out of
    // date.
    EnsureProfile(tree);
    if (tree.hierarchy_known) return;
    tree.hierarchy_known = true;
    std::map<std::string, int> present_by_id;  // the first device of an identifier counts
    for (size_t index = 0; index < tree.devices.size(); ++index) {
        if (tree.devices[index].present)
            present_by_id.emplace(IdentifierKey(tree.devices[index].instance_id), static_cast<int>(index));
    }
    // Everyone starts at the top, and a link is made only when the parent is found among the
    // present devices. With A, B (parent "a") and C (parent "X", not listed), the result is -1, 0,
    // -1.
    tree.parent_index.assign(tree.devices.size(), kNoDevnode);
    for (size_t index = 0; index < tree.devices.size(); ++index) {
        const DeviceNode& device = tree.devices[index];
        if (!device.present || device.parent_id.empty()) continue;
        auto found = present_by_id.find(IdentifierKey(device.parent_id));
        if (found != present_by_id.end()) tree.parent_index[index] = found->second;
    }
    // A profile whose parents form a ring (a device naming itself, or two naming each other) would
    // send every walk down the tree round it for ever: the device where the ring is found goes to
    // the top instead.
    for (size_t index = 0; index < tree.parent_index.size(); ++index) {
        // Climbs from each device until it reaches the top or itself. For two devices naming each
        // other the links are 1, 0: from device 0 the climb goes to 1 and back to 0, so device 0
        // moves to the top and device 1 stays its child. The step limit ends the climb of a device
        // that hangs below a ring without being part of it; the ring is cut when one of its own
        // members is examined.
        int up = tree.parent_index[index];
        for (size_t steps = 0; up != kNoDevnode && steps < tree.parent_index.size(); ++steps) {
            if (up == static_cast<int>(index)) {
                tree.parent_index[index] = kNoDevnode;
                break;
            }
            up = tree.parent_index[up];
        }
    }
}

// The index of a present device's devnode, or the configuration manager's result for the instance.
uint32_t DevnodeIndex(const DeviceTree& tree, uint32_t device_instance, int* index) {
    // Instance 0 and numbers past the list name no device at all, while a listed but absent device
    // exists without a devnode; the two get different results. The index is written on success
    // only.
    if (device_instance == 0 || device_instance > tree.devices.size()) return kCrInvalidDevnode;
    if (!tree.devices[device_instance - 1].present) return kCrNoSuchDevnode;
    *index = static_cast<int>(device_instance - 1);
    return kCrSuccess;
}

// The first present device after `after` whose parent is `parent`.
uint32_t NextWithParent(const DeviceTree& tree, int parent, int after, uint32_t* found) {
    for (size_t index = static_cast<size_t>(after + 1); index < tree.devices.size(); ++index) {
        // The presence test is needed because absent devices also carry a parent index of -1 and
        // would otherwise turn up among the devices at the top.
        if (tree.devices[index].present && tree.parent_index[index] == parent) {
            *found = static_cast<uint32_t>(index + 1);
            return kCrSuccess;
        }
    }
    return kCrNoSuchDevnode;
}

// The device a set's element stands for, or null (with the last error set).
const DeviceNode* FindDevice(DeviceTree& tree, DeviceInfoSet set, const DeviceInfoData* device) {
    // The set only has to be a live handle; the element's number is looked up in the whole device
    // list. The pointer returned is good only while the lock is held, since adding a device can
    // move the list's storage.
    auto found = tree.sets.find(reinterpret_cast<uintptr_t>(set));
    if (found == tree.sets.end()) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // The caller must leave the size field as DeviceInfoData initialises it, as a structure of
    // another size is refused.
    if (device == nullptr || device->size != sizeof(DeviceInfoData) || device->device_instance == 0 ||
        device->device_instance > tree.devices.size()) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return &tree.devices[device->device_instance - 1];
}

// One step of the hierarchy from a present device, under the lock.
template <typename Step>
uint32_t WalkFrom(uint32_t* related, uint32_t device_instance, Step step) {
    // Shared frame of the parent, child and sibling queries: it locks, brings the links up to date
    // and checks the arguments, so a step gets the valid index of a present device. When a check
    // fails, the caller's output is left unwritten.
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    EnsureHierarchy(tree);
    if (related == nullptr) return kCrInvalidPointer;
    int index = kNoDevnode;
    if (const uint32_t result = DevnodeIndex(tree, device_instance, &index); result != kCrSuccess)
        return result;
    return step(tree, index, related);
}

}  // namespace

DeviceInfoSet SetupDiGetClassDevs(const void*, const char* enumerator, void*, uint32_t flags) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    EnsureProfile(tree);
    std::vector<uint32_t> members;
    // A null or empty enumerator gives length 0, which turns the filter off.
    const size_t prefix = enumerator != nullptr ? std::strlen(enumerator) : 0;
    for (size_t index = 0; index < tree.devices.size(); ++index) {
        const DeviceNode& device = tree.devices[index];
        if ((flags & kDigcfPresent) != 0 && !device.present) continue;
        if ((flags & kDigcfProfile) != 0 && !device.in_current_profile) continue;
        // The length test comes first so that the character after the prefix can be read. "PCI"
        // keeps "PCI\VEN_8086" but not "PCIX\VEN_8086", where that character is not a backslash.
        if (prefix != 0 && (device.instance_id.size() <= prefix ||
                            strncasecmp(device.instance_id.c_str(), enumerator, prefix) != 0 ||
                            device.instance_id[prefix] != '\\'))
            continue;
        members.push_back(static_cast<uint32_t>(index + 1));
    }
    // A set that matched nothing still gets a valid handle; its first enumeration then ends with
    // error 259. The caller gives the set back through SetupDiDestroyDeviceInfoList.
    const uintptr_t handle = tree.next_set;
    tree.next_set += 4;
    tree.sets[handle] = std::move(members);
    SetLastError(kErrorSuccess);
    return reinterpret_cast<DeviceInfoSet>(handle);
}

bool SetupDiEnumDeviceInfo(DeviceInfoSet set, uint32_t index, DeviceInfoData* device) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    auto found = tree.sets.find(reinterpret_cast<uintptr_t>(set));
    if (found == tree.sets.end()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (device == nullptr || device->size != sizeof(DeviceInfoData)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Callers count the index up from 0 until this error, which marks the normal end of the list.
    if (index >= found->second.size()) {
        SetLastError(kErrorNoMoreDeviceItems);
        return false;
    }
    device->device_instance = found->second[index];
    SetLastError(kErrorSuccess);
    return true;
}

bool SetupDiGetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData* device, uint32_t property,
                                      uint32_t* data_type, unsigned char* buffer, uint32_t buffer_size,
                                      uint32_t* required_size) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    const DeviceNode* node = FindDevice(tree, set, device);
    if (node == nullptr) return false;
    auto found = node->properties.find(property);
    if (found == node->properties.end()) {
        SetLastError(kErrorInvalidData);
        return false;
    }
    const RegistryData& data = found->second;
    const uint32_t size = static_cast<uint32_t>(data.bytes.size());
    // Type and size are written before the buffer is checked, so a call that fails for lack of
    // room still tells what is needed. For 10 bytes of data and a 4-byte buffer, the size reads 10
    // and the error is 122.
    if (data_type != nullptr) *data_type = data.type;
    if (required_size != nullptr) *required_size = size;
    // A null buffer counts as having no room, whatever size came with it. Empty data need none, so
    // they succeed even then.
    if (buffer == nullptr) buffer_size = 0;
    if (buffer_size < size) {
        SetLastError(kErrorInsufficientBuffer);
        return false;
    }
    if (size != 0) std::memcpy(buffer, data.bytes.data(), size);
    SetLastError(kErrorSuccess);
    return true;
}

bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    // erase returns how many entries it removed, so destroying a set twice fails the second time
    // with an invalid handle.
    if (tree.sets.erase(reinterpret_cast<uintptr_t>(set)) != 1) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    SetLastError(kErrorSuccess);
    return true;
}

uint32_t CM_Get_Device_ID(uint32_t device_instance, char* buffer, uint32_t length, uint32_t) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    if (buffer == nullptr) return kCrInvalidPointer;
    // Unlike the walks, this also answers for absent devices. It does not load the list itself;
    // the instance number is expected from a call that did.
    if (device_instance == 0 || device_instance > tree.devices.size()) return kCrInvalidDevnode;
    const std::string& id = tree.devices[device_instance - 1].instance_id;
    // The terminator needs room too: a 20-character identifier takes a length of 21.
    if (length < id.size() + 1) return kCrBufferSmall;  // the buffer is left as it was
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return kCrSuccess;
}

uint32_t CM_Get_Parent(uint32_t* parent, uint32_t device_instance, uint32_t) {
    return WalkFrom(parent, device_instance, [](const DeviceTree& tree, int index, uint32_t* found) {
        if (tree.parent_index[index] == kNoDevnode) return kCrNoSuchDevnode;
        *found = static_cast<uint32_t>(tree.parent_index[index] + 1);
        return kCrSuccess;
    });
}

uint32_t CM_Get_Child(uint32_t* child, uint32_t device_instance, uint32_t) {
    return WalkFrom(child, device_instance, [](const DeviceTree& tree, int index, uint32_t* found) {
        // Scans from the start of the list, so a child listed before its parent is found as well.
        return NextWithParent(tree, index, kNoDevnode, found);
    });
}

uint32_t CM_Get_Sibling(uint32_t* sibling, uint32_t device_instance, uint32_t) {
    return WalkFrom(sibling, device_instance, [](const DeviceTree& tree, int index, uint32_t* found) {
        // Scanning on from the device's own index makes repeated sibling calls move forward and
        // end. A device at the top has parent index -1, so its siblings are the other present
        // devices at the top.
        return NextWithParent(tree, tree.parent_index[index], index, found);
    });
}

void AddDeviceNode(const DeviceNode& device) {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    // Loading first keeps the new device: a later load from sysfs would replace the whole list,
    // and the machine's own devices keep the lower instance numbers.
    EnsureProfile(tree);
    tree.devices.push_back(device);
    tree.hierarchy_known = false;
}

void ClearDeviceTree() {
    DeviceTree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    // Marks the list as loaded even if it never was, so later calls start from an empty tree.
    // Existing sets keep their numbers, and those beyond the new list are refused by the range
    // checks.
    tree.profile_read = true;
    tree.devices.clear();
    tree.hierarchy_known = false;
}

}  // namespace os
