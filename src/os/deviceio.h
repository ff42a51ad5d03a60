// Device I/O of the stand-in layer, in Win32 terms: a device is opened by name, controlled with a
// code and input and output buffers, and closed. Behind each device name sits an endpoint (a Linux
// device, a simulated driver); the mount table maps names, compared without regard to case, to the
// endpoints of the machine the process sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

using Handle = void*;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

// Win32 error codes the layer and its endpoints answer with.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorGenFailure = 31,
    kErrorNotSupported = 50,
    kErrorInvalidParameter = 87,
    kErrorSemTimeout = 121,
    kErrorInsufficientBuffer = 122,
    kErrorModNotFound = 126,
    kErrorProcNotFound = 127,
    kErrorMoreData = 234,
    kErrorIoDevice = 1117,
    kErrorServiceDoesNotExist = 1060,
};

// The text with its ASCII letters in lower case. Windows names (devices, registry keys and values,
// services, modules) compare without regard to case, through this fold.
std::string FoldAsciiCase(std::string name);

// Access and creation flags of CreateFile, kept so endpoints can check what a caller asked for.
enum : uint32_t {
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,
    kFileShareRead = 1,
    kFileShareWrite = 2,
    kOpenExisting = 3,
    kFileAttributeNormal = 0x80,
    kFileAttributeSystem = 0x4,
    kFileFlagWriteThrough = 0x80000000u,
    kFileFlagNoBuffering = 0x20000000u,
};

// One open instance of a device. Control answers like DeviceIoControl: true on success with the
// count of bytes returned set, false with the Win32 error code to report.
class DeviceSession {
  public:
    virtual ~DeviceSession() = default;
    virtual bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                         uint32_t output_size, uint32_t* bytes_returned, uint32_t* error) = 0;
};

// A device name's endpoint. Open answers a session, or null with the error code to report.
class DeviceEndpoint {
  public:
    virtual ~DeviceEndpoint() = default;
    virtual std::unique_ptr<DeviceSession> Open(uint32_t access, uint32_t share, uint32_t* error) = 0;
};

// Win32-style calls. The last error is kept per thread, as on Windows.
Handle CreateFile(const std::string& name, uint32_t access, uint32_t share, uint32_t creation,
                  uint32_t flags);
bool DeviceIoControl(Handle handle, uint32_t code, const void* input, uint32_t input_size, void* output,
                     uint32_t output_size, uint32_t* bytes_returned);
bool CloseHandle(Handle handle);
uint32_t GetLastError();
void SetLastError(uint32_t error);

// Keeps a buffer in physical memory while a driver works on it (VirtualLock, VirtualUnlock).
bool VirtualLock(void* address, size_t size);
bool VirtualUnlock(void* address, size_t size);

// The mount table. The machine's own devices are mounted on first use (see devices.cpp); a test
// mounts its own endpoints, which replace any of the same name. Mounting null removes a name.
void MountDevice(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint);
std::shared_ptr<DeviceEndpoint> MountedDevice(const std::string& name);

// Mounts the devices of the machine the process sees (called once, on the first use of the table).
void MountMachineDevices();

}  // namespace os
