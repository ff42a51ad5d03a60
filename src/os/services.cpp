/*
 * Models a service control manager in process memory. A caller opens the manager, opens or creates
 * a service through that handle, and then starts, stops, queries or deletes through the service's
 * own handle. Each handle carries the rights fixed when it was opened and names its service by
 * folded name, so a deleted service makes other handles fail instead of dangle. The service table
 * is loaded for the current machine on first need, unless a test has set it. One mutex covers all
 * of this state, and the handle calls report their outcome through the last error, on success too.
 */
#include "os/services.h"

#include <strings.h>

#include <map>
#include <mutex>

#include "os/deviceio.h"
#include "os/machine.h"
#include "os/sim/services.h"

namespace os {
namespace {

constexpr uint32_t kStandardRightsRead = 0x20000;
constexpr uint32_t kGenericReadRights = kStandardRightsRead | kServiceQueryConfig | kServiceQueryStatus |
                                        0x0008 /* enumerate dependents */ | 0x0080 /* interrogate */;
constexpr uint32_t kGenericWriteRights = 0x20000 | 0x0002 /* change config */;
constexpr uint32_t kGenericExecuteRights = 0x20000 | kServiceStart | kServiceStop | 0x0040 | 0x0100;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;

// Replaces the generic bits, which the mask strips, with the specific rights they stand for.
// ServiceOf compares specific bits, so an untranslated generic right would grant nothing. Example:
// 0x20000000 becomes the start, stop, 0x0040 and 0x0100 rights plus 0x20000.
uint32_t MapGenericRights(uint32_t access) {
    uint32_t rights = access & 0x0FFFFFFFu;
    if (access & kGenericRead) rights |= kGenericReadRights;
    if (access & kGenericWrite) rights |= kGenericWriteRights;
    if (access & kGenericExecute) rights |= kGenericExecuteRights;
    if (access & kGenericAll) rights |= kServiceAllAccess;
    return rights;
}

// The most that a service marked read_only grants; asking for one bit more fails the whole open.
constexpr uint32_t kReadOnlyRights = kGenericReadRights;

struct OpenHandle {
    bool manager = false;
    std::string name;  // the service's name as the table keys it
    uint32_t rights = 0;
};

// loaded says the table has been settled, available whether OpenSCManager succeeds at all. Both
// are separate from the table being empty: a manager may open and have no services.
struct ServiceManager {
    std::mutex lock;
    bool loaded = false;
    bool available = false;
    std::map<std::string, ServiceEntry> services;  // keyed by the folded name
    std::map<uintptr_t, OpenHandle> handles;
    uintptr_t next_handle = 0x1000;
};

ServiceManager& Manager() {
    static ServiceManager service_manager_of_this_process;
    return service_manager_of_this_process;
}

// Replaces the whole table. Of two entries whose names differ only in case, the later one stays.
// Handles are not touched.
void LoadServices(ServiceManager& manager, const std::vector<ServiceEntry>& services) {
    manager.services.clear();
    for (const ServiceEntry& entry : services) manager.services[FoldAsciiCase(entry.name)] = entry;
}

void EnsureLoaded(ServiceManager& manager) {
    if (manager.loaded) return;
    manager.loaded = true;
    // The host machine has no manager to open, the machine "none" has one without services, and a
    // simulated machine takes its services from the profile.
    switch (CurrentMachine().kind) {
        case MachineKind::Host:
            manager.available = false;
            break;
        case MachineKind::None:
            manager.available = true;
            break;
        case MachineKind::Simulated:
            manager.available = true;
            LoadServices(manager, sim::ServicesFromProfile(MachineProfileSection("services")));
            break;
    }
}

// Values rise by 4 from 0x1000 and are not reused, so a closed handle is not mistaken for a newer
// one.
ServiceHandle NewHandle(ServiceManager& manager, OpenHandle handle) {
    const uintptr_t value = manager.next_handle;
    manager.next_handle += 4;
    manager.handles[value] = std::move(handle);
    return reinterpret_cast<ServiceHandle>(value);
}

// Sets the last error and passes the answer through, so a failure is one return statement. Callers
// returning a pointer name T, since a bare nullptr would not deduce it.
template <typename T>
T Failed(uint32_t error, T answer) {
    SetLastError(error);
    return answer;
}

// The open service of a handle with the rights asked for, or null with the last error set.
ServiceEntry* ServiceOf(ServiceManager& manager, ServiceHandle handle, uint32_t rights) {
    auto found = manager.handles.find(reinterpret_cast<uintptr_t>(handle));
    // A manager handle is not accepted where a service handle is needed.
    if (found == manager.handles.end() || found->second.manager)
        return Failed<ServiceEntry*>(kErrorInvalidHandle, nullptr);
    // Every requested bit has to be present, not just one of them.
    if ((found->second.rights & rights) != rights) return Failed<ServiceEntry*>(kErrorAccessDenied, nullptr);
    auto service = manager.services.find(found->second.name);
    // The handle is still open, but its service has been deleted, perhaps through another handle.
    // A pointer returned from here holds only under the lock and until the entry is erased.
    if (service == manager.services.end())
        return Failed<ServiceEntry*>(kErrorServiceMarkedForDelete, nullptr);
    return &service->second;
}

bool IsManager(const ServiceManager& manager, ServiceHandle handle) {
    auto found = manager.handles.find(reinterpret_cast<uintptr_t>(handle));
    return found != manager.handles.end() && found->second.manager;
}

void FillStatus(const ServiceEntry& service, ServiceStatus* status) {
    *status = ServiceStatus{};
    status->service_type = service.service_type;
    status->current_state = service.state;
    // Stop is offered only while running, which matches the one state in which ControlService
    // accepts it.
    status->controls_accepted = service.state == kServiceRunning ? 1u /* stop */ : 0u;
}

}  // namespace

ServiceHandle OpenSCManager(const char* machine, const char*, uint32_t access) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    EnsureLoaded(manager);
    // Only the local manager can be opened, which is asked for with a null or empty name.
    if (machine != nullptr && *machine != '\0') return Failed<ServiceHandle>(kErrorAccessDenied, nullptr);
    if (!manager.available) return Failed<ServiceHandle>(kErrorAccessDenied, nullptr);
    ServiceHandle handle = NewHandle(manager, OpenHandle{true, {}, MapGenericRights(access)});
    SetLastError(kErrorSuccess);
    return handle;
}

ServiceHandle OpenService(ServiceHandle manager_handle, const char* name, uint32_t access) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    // A manager handle comes only from OpenSCManager, which has loaded the table, so no load is
    // needed here.
    if (!IsManager(manager, manager_handle)) return Failed<ServiceHandle>(kErrorInvalidHandle, nullptr);
    if (name == nullptr) return Failed<ServiceHandle>(kErrorInvalidParameter, nullptr);
    auto found = manager.services.find(FoldAsciiCase(name));
    if (found == manager.services.end()) return Failed<ServiceHandle>(kErrorServiceDoesNotExist, nullptr);
    const uint32_t rights = MapGenericRights(access);
    // Checked after the generic rights are expanded, so a generic write request is caught as well.
    // For example, asking to start a read-only service is refused here, not in StartService.
    if (found->second.read_only && (rights & ~kReadOnlyRights) != 0)
        return Failed<ServiceHandle>(kErrorAccessDenied, nullptr);
    ServiceHandle handle = NewHandle(manager, OpenHandle{false, found->first, rights});
    SetLastError(kErrorSuccess);
    return handle;
}

ServiceHandle CreateService(ServiceHandle manager_handle, const char* name, const char* display_name,
                            uint32_t access, uint32_t service_type, uint32_t start_type,
                            uint32_t error_control, const char* binary_path, const char*, uint32_t*,
                            const char*, const char*, const char*) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    if (!IsManager(manager, manager_handle)) return Failed<ServiceHandle>(kErrorInvalidHandle, nullptr);
    if (name == nullptr || *name == '\0' || binary_path == nullptr || start_type > 4)
        return Failed<ServiceHandle>(kErrorInvalidParameter, nullptr);
    const std::string key = FoldAsciiCase(name);
    // Compared folded, so "Foo" and "foo" cannot both exist.
    if (manager.services.count(key) != 0) return Failed<ServiceHandle>(kErrorServiceExists, nullptr);
    ServiceEntry entry;
    entry.name = name;
    entry.display_name = display_name != nullptr ? display_name : name;
    entry.service_type = service_type;
    entry.start_type = start_type;
    entry.error_control = error_control;
    entry.binary_path = binary_path;
    // A new service is only registered; running it takes a separate StartService call.
    entry.state = kServiceStopped;
    manager.services[key] = entry;
    ServiceHandle handle = NewHandle(manager, OpenHandle{false, key, MapGenericRights(access)});
    SetLastError(kErrorSuccess);
    return handle;
}

bool StartService(ServiceHandle handle, uint32_t, const char**) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    ServiceEntry* service = ServiceOf(manager, handle, kServiceStart);
    if (service == nullptr) return false;
    if (service->state == kServiceRunning || service->state == kServiceStartPending)
        return Failed(kErrorServiceAlreadyRunning, false);
    // An entry can carry an error to simulate a service that fails to start; its state then stays
    // as it was.
    if (service->start_error != 0) return Failed(service->start_error, false);
    // The change is immediate: a caller that polls for the running state sees it on the first
    // query.
    service->state = kServiceRunning;
    SetLastError(kErrorSuccess);
    return true;
}

bool ControlService(ServiceHandle handle, uint32_t control, ServiceStatus* status) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    // Stop is the one control supported; any other is refused before the handle is even looked up.
    if (control != kServiceControlStop) return Failed(kErrorInvalidParameter, false);
    ServiceEntry* service = ServiceOf(manager, handle, kServiceStop);
    if (service == nullptr) return false;
    if (service->state != kServiceRunning) return Failed(kErrorServiceNotActive, false);
    service->state = kServiceStopped;
    // Filled after the change, so it shows the stopped state with no controls accepted. Unlike in
    // QueryServiceStatus, a null status is allowed here.
    if (status != nullptr) FillStatus(*service, status);
    SetLastError(kErrorSuccess);
    return true;
}

bool QueryServiceStatus(ServiceHandle handle, ServiceStatus* status) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    if (status == nullptr) return Failed(kErrorInvalidParameter, false);
    ServiceEntry* service = ServiceOf(manager, handle, kServiceQueryStatus);
    if (service == nullptr) return false;
    FillStatus(*service, status);
    SetLastError(kErrorSuccess);
    return true;
}

bool DeleteService(ServiceHandle handle) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    ServiceEntry* service = ServiceOf(manager, handle, kDelete);
    if (service == nullptr) return false;
    // Removes the entry at once, even when it is running, and leaves service dangling. The handle
    // itself remains and still needs CloseServiceHandle.
    manager.services.erase(FoldAsciiCase(service->name));
    SetLastError(kErrorSuccess);
    return true;
}

// Handles are independent: closing the manager's leaves the services opened through it usable.
bool CloseServiceHandle(ServiceHandle handle) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    if (manager.handles.erase(reinterpret_cast<uintptr_t>(handle)) == 0)
        return Failed(kErrorInvalidHandle, false);
    SetLastError(kErrorSuccess);
    return true;
}

void SetServices(const std::vector<ServiceEntry>& services, bool manager_opens) {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    // Keeps EnsureLoaded from later replacing the given table with the machine's own.
    manager.loaded = true;
    manager.available = manager_opens;
    LoadServices(manager, services);
}

std::vector<ServiceEntry> Services() {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    EnsureLoaded(manager);
    std::vector<ServiceEntry> services;
    // Copies, so the caller may use them without the lock; they come in the order of their folded
    // names.
    for (const auto& service : manager.services) services.push_back(service.second);
    return services;
}

// Counts manager and service handles together, so a test can tell whether each one opened was
// closed.
int OpenServiceHandles() {
    ServiceManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    return static_cast<int>(manager.handles.size());
}

}  // namespace os
