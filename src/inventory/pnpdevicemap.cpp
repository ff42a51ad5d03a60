/*
 * Reads four WMI classes once and answers later lookups from memory. Load joins them through
 * object paths: entities are stored by path, bus links map a bus number to a member's path, and
 * resource links lead from a path to a record and its DeviceID. The entities must therefore be
 * read before the resources. Lookups by bus return records, while class, interrupt, port and
 * memory lookups take the DeviceID found in them.
 */
#include "inventory/pnpdevicemap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "os/deviceio.h"
#include "platform/wmiconnection.h"
#include "platform/wmiobjectpath.h"

namespace {

// The dot names the local computer.
constexpr const wchar_t* kNamespace = L"\\\\.\\root\\CIMV2";
constexpr const char* kPciBusPrefix = "PCI_BUS_";
constexpr const char* kIrqNumberKey = "IRQNumber=";

// Folding the case lets a path match however each WMI class spells it. Storing and searching must
// both go through this function, or the joins in Load find nothing.
std::string PathKey(const WmiObjectRef& object, const wchar_t* property) {
    return os::FoldAsciiCase(object.GetPropertyString(property));
}

std::string ClassOf(const WbemObjectPath& path) { return WideToUtf8(path.ClassName()); }

std::string KeyOf(const WbemObjectPath& path, const wchar_t* key) {
    return WideToUtf8(path.GetKeyValue(key));
}

// A decimal unsigned number that is the whole text; false for anything else or one that overflows.
bool ParseDecimal(const std::string& text, uint64_t& value) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
    // only digits are let through.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Cleared first because a successful conversion leaves an earlier error in place.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    value = parsed;
    return true;
}

// Each instance of the class, visited in the order WMI returns them.
template <typename Visit>
void ForEachInstance(WmiConnection& connection, const wchar_t* class_name, Visit visit) {
    WmiEnumerator enumerator(&connection);
    // A negative result is a failed call. That class then contributes nothing, and Load goes on
    // with the next one.
    if (enumerator.EnumerateInstances(class_name) < 0) return;
    while (WmiObjectRef* object = enumerator.Next()) visit(*object);
}

template <typename T>
std::vector<T> ListOf(const std::map<std::string, std::vector<T>>& lists, const std::string& device_id) {
    // The caller gets a copy, empty for an unknown device, so looking up never adds an entry.
    const auto found = lists.find(device_id);
    return found == lists.end() ? std::vector<T>() : found->second;
}

}  // namespace

// "PCI_BUS_12" gives 12. Another prefix, a missing number, trailing characters or a number beyond
// int gives -1, which Load takes as "not a PCI bus".
int PciBusNumberOfDeviceId(const std::string& device_id) {
    if (device_id.compare(0, std::char_traits<char>::length(kPciBusPrefix), kPciBusPrefix) != 0) return -1;
    uint64_t bus = 0;
    if (!ParseDecimal(device_id.substr(std::char_traits<char>::length(kPciBusPrefix)), bus) || bus > INT_MAX)
        return -1;
    return static_cast<int>(bus);
}

void PnpDeviceMap::Load() {
    // The inventory is a snapshot: later calls return here, even if WMI could not be reached the
    // first time.
    if (loaded_) return;
    WmiConnection connection;
    connection.Connect(kNamespace);  // a failed connection enumerates nothing below

    ForEachInstance(connection, L"Win32_PnPEntity", [this](WmiObjectRef& entity) {
        PnpDeviceRecord record;
        // An instance of another class keeps an empty record. Its path is still stored, and the
        // later steps skip it for being empty.
        if (entity.GetPropertyString(L"__CLASS") == "Win32_PnPEntity")
            record = {entity.GetPropertyString(L"DeviceID"), entity.GetPropertyString(L"Manufacturer"),
                      entity.GetPropertyString(L"Caption")};
        records_by_path_[PathKey(entity, L"__PATH")] = record;
        const std::string guid = entity.GetPropertyString(L"ClassGuid");
        // This key is the DeviceID as WMI spells it, without case folding, so lookups must pass
        // the same spelling.
        if (!guid.empty()) class_guids_[entity.GetPropertyString(L"DeviceID")] = guid;
    });
    // The first source of bus members: the devices attached to a bus. Links to anything but a Plug
    // and Play entity are dropped.
    ForEachInstance(connection, L"Win32_DeviceBus", [this](WmiObjectRef& link) {
        const WbemObjectPath bus(link.GetPropertyText(L"Antecedent"));
        const WbemObjectPath member(link.GetPropertyText(L"Dependent"));
        if (ClassOf(member) != "Win32_PnPEntity") return;
        const int number = PciBusNumberOfDeviceId(KeyOf(bus, L"DeviceID"));
        if (number >= 0) bus_members_.emplace(number, PathKey(link, L"Dependent"));
    });
    // The second source ties a bus to the Plug and Play entity that is the same device, which puts
    // the bus's own entity on that bus number.
    ForEachInstance(connection, L"Win32_PnPDevice", [this](WmiObjectRef& link) {
        const WbemObjectPath bus(link.GetPropertyText(L"SameElement"));
        if (ClassOf(bus) != "Win32_Bus") return;
        const int number = PciBusNumberOfDeviceId(KeyOf(bus, L"DeviceID"));
        if (number >= 0) bus_members_.emplace(number, PathKey(link, L"SystemElement"));
    });
    ForEachInstance(connection, L"Win32_PNPAllocatedResource", [this](WmiObjectRef& link) {
        const std::string resource_text = link.GetPropertyString(L"Antecedent");
        const WbemObjectPath resource(link.GetPropertyText(L"Antecedent"));
        const WbemObjectPath device(link.GetPropertyText(L"Dependent"));
        if (ClassOf(device) != "Win32_PnPEntity") return;
        // Needs the entity pass to have run; a link to an unknown or empty record is ignored.
        const auto record = records_by_path_.find(PathKey(link, L"Dependent"));
        if (record == records_by_path_.end() || record->second.device_id.empty()) return;
        const std::string& id = record->second.device_id;
        const std::string kind = ClassOf(resource);
        uint64_t number = 0;
        if (kind == "Win32_IRQResource") {
            // The number is cut from the path text and must run to its end: "IRQNumber=16" gives
            // 16. One that does not fit 32 bits is dropped.
            const size_t key = resource_text.rfind(kIrqNumberKey);
            if (key == std::string::npos) return;
            const std::string text =
                resource_text.substr(key + std::char_traits<char>::length(kIrqNumberKey));
            if (ParseDecimal(text, number) && number <= UINT32_MAX)
                interrupts_[id].push_back(static_cast<uint32_t>(number));
        } else if (kind == "Win32_PortResource") {
            // Starting addresses are decimal text in the path's key, kept in the order WMI lists
            // them.
            if (ParseDecimal(KeyOf(resource, L"StartingAddress"), number))
                io_port_starts_[id].push_back(number);
        } else if (kind == "Win32_DeviceMemoryAddress") {
            if (ParseDecimal(KeyOf(resource, L"StartingAddress"), number))
                memory_starts_[id].push_back(number);
        }
    });
    loaded_ = true;
}

// Bus links may name paths for which no entity was stored; those and empty records are left out. A
// bus without members gives an empty list.
std::vector<PnpDeviceRecord> PnpDeviceMap::GetDeviceIdsOnBus(int bus) const {
    std::vector<PnpDeviceRecord> records;
    const auto members = bus_members_.equal_range(bus);
    for (auto member = members.first; member != members.second; ++member) {
        const auto found = records_by_path_.find(member->second);
        if (found != records_by_path_.end() && !found->second.IsEmpty()) records.push_back(found->second);
    }
    return records;
}

// An empty text means that WMI gave the device no setup class or that the device is unknown.
std::string PnpDeviceMap::GetClassGuid(const std::string& device_id) const {
    const auto found = class_guids_.find(device_id);
    return found == class_guids_.end() ? std::string() : found->second;
}

std::vector<uint32_t> PnpDeviceMap::GetIrqs(const std::string& device_id) const {
    return ListOf(interrupts_, device_id);
}

std::vector<uint64_t> PnpDeviceMap::GetIoPortStarts(const std::string& device_id) const {
    return ListOf(io_port_starts_, device_id);
}

std::vector<uint64_t> PnpDeviceMap::GetMemoryStarts(const std::string& device_id) const {
    return ListOf(memory_starts_, device_id);
}

// Created on the first call and shared from then on. It starts empty, so Load must run before the
// lookups give answers.
PnpDeviceMap& ProcessPnpDeviceMap() {
    static PnpDeviceMap pnp_devices_of_this_process;
    return pnp_devices_of_this_process;
}
