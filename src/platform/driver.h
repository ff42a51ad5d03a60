// The kernel access driver \\.\varnqorkd: the one process-wide handle on its device, the device-control
// entry point every configuration-space, port and physical-memory request goes through, and the
// service functions that install, start, stop and remove the driver (never called by the exports).
#pragma once

#include <cstdint>
#include <string>

// Opens the device on the first call of the process only; 0 while the handle is valid, else 1 with a
// log line (later calls log the line with 0, as the open is not retried).
int InitializePhysicalHardware();
bool IsPhysicalHardwareOpen();
// The guarded one-time open: the answer of InitializePhysicalHardware on the first call, every time.
int OpenKernelDriverOnce();
// 0 on success, 1 without the device, else the system error code of the failed call.
uint32_t JuxDeviceIoControl(uint32_t code, void* input, uint32_t input_length, void* output,
                            uint32_t output_length, uint32_t* bytes_returned);
// Closes the handle and leaves it invalid; the device is not opened again in the process.
int ClosePhysicalHardware();
// At unload: closes the handle when the guarded open has run.
void ShutdownPhysicalHardware();

constexpr uint32_t kPaeBufferSize = 0x832C8;
uint32_t GetPaeEnabled(void* buffer);  // buffer of kPaeBufferSize bytes, in and out

// Service control; every failure is logged and absorbed.
void InstallAndStartDriver(const char* service_name, const char* display_name);
void StopAndUninstallDriver(const char* service_name);
bool IsDriverInstalled(const char* service_name);

// qorIsFactory, asked on the first call only.
bool IsFactoryModeCached();

// "Error <code>(<system text>)" and a line end, for the calling thread's last error.
std::string FormatLastError();
