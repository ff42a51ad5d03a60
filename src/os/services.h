// The service control manager of the stand-in layer, in Win32 terms: the manager and its services are
// opened with access masks and answer through the thread's last error (os::GetLastError).
//
// This Linux machine has no service control manager a process may drive: opening it fails with
// ERROR_ACCESS_DENIED (5). The machine "none" has one with no services. A simulated machine's
// services come from the `services` section of its machine.xml (format: os/sim/services.h); a test
// replaces the table through the test interface below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

using ServiceHandle = void*;

enum : uint32_t {
    kScManagerAllAccess = 0xF003F,
    kServiceQueryConfig = 0x0001,
    kServiceQueryStatus = 0x0004,
    kServiceStart = 0x0010,
    kServiceStop = 0x0020,
    kServiceAllAccess = 0xF01FF,
    kDelete = 0x10000,
    kGenericAll = 0x10000000u,

    kServiceKernelDriver = 1,
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceErrorNormal = 1,

    kServiceControlStop = 1,

    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
};

enum : uint32_t {
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceNotActive = 1062,
    kErrorServiceMarkedForDelete = 1072,
    kErrorServiceExists = 1073,
};

struct ServiceStatus {
    uint32_t service_type = 0;
    uint32_t current_state = 0;
    uint32_t controls_accepted = 0;
    uint32_t win32_exit_code = 0;
    uint32_t service_specific_exit_code = 0;
    uint32_t check_point = 0;
    uint32_t wait_hint = 0;
};

// Null on failure, with the last error set. Generic access bits (GENERIC_READ and so on, kGenericRead
// of os/deviceio.h) are mapped to service rights as Windows maps them.
ServiceHandle OpenSCManager(const char* machine, const char* database, uint32_t access);
ServiceHandle OpenService(ServiceHandle manager, const char* name, uint32_t access);
ServiceHandle CreateService(ServiceHandle manager, const char* name, const char* display_name,
                            uint32_t access, uint32_t service_type, uint32_t start_type,
                            uint32_t error_control, const char* binary_path, const char* load_order_group,
                            uint32_t* tag_id, const char* dependencies, const char* account,
                            const char* password);
bool StartService(ServiceHandle service, uint32_t argument_count, const char** arguments);
bool ControlService(ServiceHandle service, uint32_t control, ServiceStatus* status);
bool QueryServiceStatus(ServiceHandle service, ServiceStatus* status);
bool DeleteService(ServiceHandle service);
bool CloseServiceHandle(ServiceHandle handle);

// Test interface.
struct ServiceEntry {
    std::string name;
    std::string display_name;
    uint32_t service_type = kServiceKernelDriver;
    uint32_t start_type = kServiceDemandStart;
    uint32_t error_control = kServiceErrorNormal;
    std::string binary_path;
    uint32_t state = kServiceStopped;
    bool read_only = false;    // may be queried but not changed, as for a process without the right
    uint32_t start_error = 0;  // a start fails with this code (0: it starts)
};
// Replaces the machine's services (and stops the profile from being read later); with manager_opens
// false the manager refuses every open with ERROR_ACCESS_DENIED, as on this Linux machine.
void SetServices(const std::vector<ServiceEntry>& services, bool manager_opens = true);
std::vector<ServiceEntry> Services();
// Handles of the manager and of services that are open now.
int OpenServiceHandles();

}  // namespace os
