/*
 * Keeps one process-wide table of mounted device endpoints and open handles, behind a single
 * mutex. Opening a name looks up its endpoint, asks it for a session and files that session under
 * a new handle value; control calls find the session by handle and pass their buffers to it.
 * Endpoint and session code is called with the mutex released, so a slow device does not hold up
 * calls on others. Outcomes are reported through a per-thread error code.
 */
#include "os/deviceio.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

namespace os {
namespace {

// Members are destroyed in reverse order, so the session reference is dropped before that of the
// endpoint it came from.
struct OpenDevice {
    std::shared_ptr<DeviceEndpoint> endpoint;  // keeps the endpoint alive while the handle is open
    std::shared_ptr<DeviceSession> session;
};

struct DeviceTable {
    std::mutex lock;
    bool machine_mounted = false;
    std::map<std::string, std::shared_ptr<DeviceEndpoint>> mounts;
    std::map<uintptr_t, OpenDevice> handles;
    uintptr_t next_handle = 0x100;  // never reused, so a stale handle cannot reach a newer device
};

DeviceTable& Table() {
    static DeviceTable device_table_of_this_process;
    return device_table_of_this_process;
}

thread_local uint32_t last_error = kErrorSuccess;

void EnsureMachineMounted() {
    DeviceTable& table = Table();
    {
        // The flag is set before mounting and the lock released, because MountMachineDevices calls
        // MountDevice, which comes back here and then takes the same non-recursive mutex. Without
        // the early flag it would recurse without end.
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.machine_mounted) return;
        table.machine_mounted = true;
    }
    MountMachineDevices();
}

}  // namespace

std::string FoldAsciiCase(std::string name) {
    // ASCII only, whatever locale the host process has set.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

uint32_t GetLastError() { return last_error; }

void SetLastError(uint32_t error) { last_error = error; }

bool VirtualLock(void* address, size_t size) {
    if (mlock(address, size) == 0) return true;
    SetLastError(kErrorNotEnoughMemory);
    return false;
}

bool VirtualUnlock(void* address, size_t size) {
    if (munlock(address, size) == 0) return true;
    SetLastError(kErrorNotEnoughMemory);
    return false;
}

void MountDevice(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint) {
    // The machine's devices go in first, so the caller's endpoint replaces one of the same name
    // instead of being overwritten by it later. Handles already open keep their old endpoint.
    EnsureMachineMounted();
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (endpoint)
        table.mounts[FoldAsciiCase(name)] = std::move(endpoint);
    else
        table.mounts.erase(FoldAsciiCase(name));
}

std::shared_ptr<DeviceEndpoint> MountedDevice(const std::string& name) {
    EnsureMachineMounted();
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.mounts.find(FoldAsciiCase(name));
    return found == table.mounts.end() ? nullptr : found->second;
}

Handle CreateFile(const std::string& name, uint32_t access, uint32_t share, uint32_t creation, uint32_t) {
    std::shared_ptr<DeviceEndpoint> endpoint = MountedDevice(name);
    if (!endpoint || creation != kOpenExisting) {
        // A missing name takes precedence over a wrong creation mode.
        SetLastError(endpoint ? kErrorInvalidParameter : kErrorFileNotFound);
        return kInvalidHandle;
    }
    // Preset so that an endpoint that returns null without giving a reason still reports an error.
    uint32_t error = kErrorGenFailure;
    std::unique_ptr<DeviceSession> session = endpoint->Open(access, share, &error);
    if (!session) {
        SetLastError(error);
        return kInvalidHandle;
    }
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t value = table.next_handle;
    // Handle values run 0x100, 0x104, 0x108 and so on.
    table.next_handle += 4;
    table.handles[value] = OpenDevice{endpoint, std::move(session)};
    SetLastError(kErrorSuccess);
    return reinterpret_cast<Handle>(value);
}

bool DeviceIoControl(Handle handle, uint32_t code, const void* input, uint32_t input_size, void* output,
                     uint32_t output_size, uint32_t* bytes_returned) {
    std::shared_ptr<DeviceSession> session;
    {
        DeviceTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.handles.find(reinterpret_cast<uintptr_t>(handle));
        // The copied pointer keeps the session alive through Control even if another thread closes
        // the handle meanwhile.
        if (found != table.handles.end()) session = found->second.session;
    }
    uint32_t returned = 0;
    if (!session) {
        if (bytes_returned != nullptr) *bytes_returned = 0;
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    uint32_t error = kErrorSuccess;
    const bool ok = session->Control(code, input, input_size, output, output_size, &returned, &error);
    if (bytes_returned != nullptr) *bytes_returned = returned;
    // A failure that left the code at success is reported as a general failure (31), so false does
    // not come with error 0.
    SetLastError(ok ? kErrorSuccess : (error != kErrorSuccess ? error : kErrorGenFailure));
    return ok;
}

bool CloseHandle(Handle handle) {
    DeviceTable& table = Table();
    // Declared outside the locked block so that it outlives the guard; a session destructor that
    // used the table would otherwise deadlock.
    OpenDevice closing;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (found == table.handles.end()) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        closing = std::move(found->second);
        table.handles.erase(found);
    }
    SetLastError(kErrorSuccess);
    return true;  // the session closes as `closing` goes out of scope, outside the table's lock
}

}  // namespace os
