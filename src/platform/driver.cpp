/*
 * Keeps the process's single handle on the kernel driver's device, sends device-control requests
 * through it and manages the driver's service. JuxDeviceIoControl first calls
 * OpenKernelDriverOnce, which makes one attempt under a mutex and afterwards returns the stored
 * answer without locking. A static guard creates the mutex at load and closes the handle at
 * unload. The service functions use none of this state: they talk to the service manager and
 * release their handles on both the normal and the failing path.
 */
#include "platform/driver.h"

#include <atomic>
#include <sstream>
#include <stdexcept>

#include "common/log.h"
#include "common/windows/processmutex.h"
#include "os/deviceio.h"
#include "os/errortext.h"
#include "os/registry.h"
#include "os/services.h"
#include "os/system.h"
#include "tervox_dl.h"

namespace {

constexpr const char* kKernelDriverDevice = "\\\\.\\varnqorkd";
constexpr uint32_t kPaeControlCode = 0xCDD0;
constexpr int kKernelDriverWaitMilliseconds = 9999;
constexpr uint32_t kStopRetryPauseMilliseconds = 5000;

struct KernelDriverState {
    os::Handle handle = os::kInvalidHandle;
    // Says that an open was tried, not that it worked. It stays true after a failure and after a
    // close, which is what rules out a second attempt.
    bool opened = false;
    // Set, after the result, once the one attempt has run; from then on neither changes.
    std::atomic<bool> guarded_open_done{false};
    int guarded_open_result = 0;
    ProcessMutex mutex;  // KernelDriverMutex
};

// Built on first use. The guard's constructor calls this, so the state is complete before the
// guard is and is destroyed after it.
KernelDriverState& KernelDriver() {
    static KernelDriverState kernel_driver_of_this_process;
    return kernel_driver_of_this_process;
}

// Built at load; at unload it closes the handle before the mutex goes.
struct KernelDriverLifetime {
    KernelDriverLifetime() {
        // The device table must outlive this guard, which closes a handle at exit: touching it here
        // builds it first, so it is destroyed after the guard.
        const uint32_t saved = os::GetLastError();
        os::CloseHandle(os::kInvalidHandle);
        // Loading leaves the thread's last error as it was, whatever the close above set.
        os::SetLastError(saved);
        CreateProcessMutex(KernelDriver().mutex);
    }
    // The shutdown takes the mutex, so it must come before the mutex is closed.
    ~KernelDriverLifetime() {
        ShutdownPhysicalHardware();
        CloseProcessMutex(KernelDriver().mutex);
    }
};

KernelDriverLifetime kernel_driver_lifetime;

// The text stops just before the number; the number and a bracket complete it. The last error is
// read in here, so call this directly after the failed call, with nothing between that could
// change it.
[[noreturn]] void RaiseServiceError(const char* text, int line) {
    std::ostringstream message;
    message << text << line << ")" << std::endl << FormatLastError() << std::endl;
    throw std::runtime_error(message.str());
}

// The same message for a failure that must not end the work: the uninstall logs it and goes on to
// delete the service.
void LogServiceError(const char* text, int line) {
    std::ostringstream message;
    message << text << line << ")" << std::endl << FormatLastError() << std::endl;
    LogMessage("%s", message.str().c_str());
}

}  // namespace

// Takes no lock itself; IsPhysicalHardwareOpen and OpenKernelDriverOnce hold the mutex around it.
// The answer comes from the handle, so it is right for later calls as well.
int InitializePhysicalHardware() {
    KernelDriverState& driver = KernelDriver();
    uint32_t status = 0;
    if (!driver.opened) {
        driver.handle = os::CreateFile(kKernelDriverDevice, os::kGenericRead | os::kGenericWrite,
                                       os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting,
                                       os::kFileAttributeNormal);
        // Read at once, before another call can replace it.
        if (driver.handle == os::kInvalidHandle) status = os::GetLastError();
        driver.opened = true;
    }
    if (driver.handle != os::kInvalidHandle) return 0;
    LogMessage(
        "driver: InitializePhysicalHardware(): Unable to open or find varnqorkd driver.  GetLastError "
        "returned "
        "%d\n",
        static_cast<int>(status));
    return 1;
}

// Makes the attempt itself if none has run, but leaves guarded_open_done alone. A later
// OpenKernelDriverOnce then finds opened set and derives its 0 or 1 from the existing handle.
bool IsPhysicalHardwareOpen() {
    KernelDriverState& driver = KernelDriver();
    MutexLock lock(&driver.mutex, kKernelDriverWaitMilliseconds, __LINE__);
    InitializePhysicalHardware();
    return driver.handle != os::kInvalidHandle;
}

int OpenKernelDriverOnce() {
    KernelDriverState& driver = KernelDriver();
    // Every device call comes through here: once the attempt has run, its answer is read without
    // waiting for the mutex, which the scan of every bus would otherwise take some 130,000 times.
    if (driver.guarded_open_done.load(std::memory_order_acquire)) return driver.guarded_open_result;
    MutexLock lock(&driver.mutex, kKernelDriverWaitMilliseconds, __LINE__);
    // Asked again because another thread may have made the attempt while this one waited. Relaxed
    // order is enough here, as the mutex already orders the two threads.
    if (!driver.guarded_open_done.load(std::memory_order_relaxed)) {
        driver.guarded_open_result = InitializePhysicalHardware();
        // The release pairs with the acquire above: a thread that sees true also sees the result.
        // Storing the flag first would let it read the initial 0 as success.
        driver.guarded_open_done.store(true, std::memory_order_release);
    }
    return driver.guarded_open_result;
}

uint32_t JuxDeviceIoControl(uint32_t code, void* input, uint32_t input_length, void* output,
                            uint32_t output_length, uint32_t* bytes_returned) {
    const int opened = OpenKernelDriverOnce();
    if (opened != 0) return static_cast<uint32_t>(opened);
    const os::Handle handle = KernelDriver().handle;
    // Needed besides the stored answer, which remains 0 after ClosePhysicalHardware has made the
    // handle invalid.
    if (handle == os::kInvalidHandle) return 1;
    if (os::DeviceIoControl(handle, code, input, input_length, output, output_length, bytes_returned))
        return 0;
    // Taken before logging, which may change the last error.
    const uint32_t status = os::GetLastError();
    LogMessage("driver: JuxDeviceIoControl(): DeviceIoControl failed.  GetLastError() = %d\n",
               static_cast<int>(status));
    return status;
}

// Does not lock; ShutdownPhysicalHardware holds the mutex around it. A repeated call finds the
// handle invalid and does nothing.
int ClosePhysicalHardware() {
    KernelDriverState& driver = KernelDriver();
    if (driver.handle != os::kInvalidHandle) {
        os::CloseHandle(driver.handle);
        driver.handle = os::kInvalidHandle;  // a closed handle must not be used again
    }
    return 0;
}

// Waits for the mutex so that it does not cut into an open under way. If the guarded open ran but
// failed, the close finds no handle and has no effect.
void ShutdownPhysicalHardware() {
    KernelDriverState& driver = KernelDriver();
    MutexLock lock(&driver.mutex, kKernelDriverWaitMilliseconds, __LINE__);
    if (driver.guarded_open_done) ClosePhysicalHardware();
}

// One buffer serves as input and output, so the request is overwritten by the reply. Both lengths
// are the full 537,288 bytes, and the returned count is dropped: the caller gets only the status.
uint32_t GetPaeEnabled(void* buffer) {
    uint32_t returned = 0;
    return JuxDeviceIoControl(kPaeControlCode, buffer, kPaeBufferSize, buffer, kPaeBufferSize, &returned);
}

// A service that runs or is starting is left alone, an existing one in another state is started,
// and a missing one is created and started. Failures throw to the handlers below, and the null
// initial values tell the cleanup which handles were opened.
void InstallAndStartDriver(const char* service_name, const char* display_name) {
    os::ServiceHandle manager = nullptr;
    os::ServiceHandle service = nullptr;
    try {
        manager = os::OpenSCManager(nullptr, nullptr, os::kScManagerAllAccess);
        if (manager == nullptr) RaiseServiceError("OpenSCManager failed (driver, Line ", 289);
        // Read access is enough to learn whether the service exists; null is taken as not
        // installed.
        service = os::OpenService(manager, service_name, os::kGenericRead);
        if (service != nullptr) {
            // Closed before the variable is reused, or the first handle would be lost. If the
            // second open fails, service is null and the cleanup skips it.
            os::CloseServiceHandle(service);
            service = os::OpenService(manager, service_name, os::kServiceAllAccess);
            if (service == nullptr) RaiseServiceError("OpenService failed (driver, Line ", 336);
            os::ServiceStatus status;
            if (!os::QueryServiceStatus(service, &status))
                RaiseServiceError("QueryServiceStatus failed (driver, Line ", 345);
            if (status.current_state != os::kServiceStartPending &&
                status.current_state != os::kServiceRunning) {
                LogMessage("Driver already installed. Starting driver: %s\n", service_name);
                if (!os::StartService(service, 0, nullptr)) {
                    // The driver may have been started between the query and this call, which is
                    // as good as having started it here.
                    if (os::GetLastError() == os::kErrorServiceAlreadyRunning)
                        LogMessage("Driver already running: %s\n", service_name);
                    else
                        RaiseServiceError("StartService failed (driver, Line ", 360);
                }
            }
        } else {
            LogMessage("Installing driver: %s\n", service_name);
            // Relative to the Windows directory, as the system expects for a kernel driver: the
            // name varnqorkd gives system32\drivers\varnqorkd.sys.
            const std::string path = std::string("system32\\drivers\\") + service_name + ".sys";
            service =
                os::CreateService(manager, service_name, display_name, os::kServiceAllAccess,
                                  os::kServiceKernelDriver, os::kServiceAutoStart, os::kServiceErrorNormal,
                                  path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            if (service == nullptr) RaiseServiceError("CreateService failed (driver, Line ", 313);
            LogMessage("Starting driver: %s\n", service_name);
            // A failed start does not undo the creation. The service stays registered, and the
            // next call takes the branch for an installed driver.
            if (!os::StartService(service, 0, nullptr))
                RaiseServiceError("StartService failed (driver, Line ", 322);
        }
    } catch (const std::exception& error) {
        LogMessage("%s\n", error.what());
    } catch (...) {
    }
    if (service != nullptr) os::CloseServiceHandle(service);
    if (manager != nullptr) os::CloseServiceHandle(manager);
}

// Failures to query or stop are only logged and the deletion is still tried. A failed open or
// deletion throws, which skips the registry step.
void StopAndUninstallDriver(const char* service_name) {
    os::ServiceHandle manager = nullptr;
    os::ServiceHandle service = nullptr;
    try {
        manager = os::OpenSCManager(nullptr, nullptr, os::kScManagerAllAccess);
        if (manager == nullptr) RaiseServiceError("OpenSCManager failed (driver, Line ", 407);
        service = os::OpenService(manager, service_name, os::kGenericRead);
        if (service != nullptr) {
            LogMessage("Driver found, uninstalling: %s\n", service_name);
            os::CloseServiceHandle(service);
            service = os::OpenService(manager, service_name, os::kServiceAllAccess);
            if (service == nullptr) RaiseServiceError("OpenService failed (driver, Line ", 425);
            os::ServiceStatus status;
            if (!os::QueryServiceStatus(service, &status)) {
                LogServiceError("QueryServiceStatus failed (driver, Line ", 434);
            } else if (status.current_state != os::kServiceStopPending &&
                       status.current_state != os::kServiceStopped) {
                LogMessage("Stopping the driver: %s\n", service_name);
                if (!os::ControlService(service, os::kServiceControlStop, &status)) {
                    // The driver may have stopped by itself since the query, so this is reported
                    // as a plain message and not as a failure.
                    if (os::GetLastError() == os::kErrorServiceNotActive)
                        LogMessage("Driver not running: %s\n", service_name);
                    else
                        LogServiceError("ControlService failed (driver, Line ", 452);
                    // Follows a refused stop of either kind and gives the driver five seconds
                    // before the deletion.
                    os::Sleep(kStopRetryPauseMilliseconds);
                }
            }
            LogMessage("Uninstalling the driver: %s\n", service_name);
            // Windows only marks the service for deletion here; its entry goes once the service
            // has stopped and the open handles on it, this one included, are closed.
            if (!os::DeleteService(service)) RaiseServiceError("DeleteService failed (driver, Line ", 470);
            os::RegistryKey services = nullptr;
            os::RegOpenKeyEx(os::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services", 0,
                             os::kKeyAllAccess, &services);
            os::RegDeleteKey(services, service_name);
            os::RegCloseKey(services);
        }
    } catch (const std::exception& error) {
        LogMessage("%s\n", error.what());
    } catch (...) {
    }
    if (service != nullptr) os::CloseServiceHandle(service);
    if (manager != nullptr) os::CloseServiceHandle(manager);
}

// False also when the service manager cannot be opened, so false does not prove that the driver is
// absent; the log tells that case apart.
bool IsDriverInstalled(const char* service_name) {
    os::ServiceHandle manager = nullptr;
    bool installed = false;
    try {
        manager = os::OpenSCManager(nullptr, nullptr, os::kScManagerAllAccess);
        if (manager == nullptr) RaiseServiceError("OpenSCManager failed (driver, Line ", 547);
        os::ServiceHandle service = os::OpenService(manager, service_name, os::kGenericRead);
        if (service != nullptr) {
            // Closed here because service is local to the try block; only the manager is left for
            // the cleanup.
            os::CloseServiceHandle(service);
            installed = true;
        }
    } catch (const std::exception& error) {
        LogMessage("%s\n", error.what());
    } catch (...) {
    }
    if (manager != nullptr) os::CloseServiceHandle(manager);
    return installed;
}

bool IsFactoryModeCached() {
    // The language runs this initialiser once even with several threads calling. A later change of
    // qorIsFactory's answer goes unnoticed.
    static const bool factory_mode_of_this_process = qorIsFactory() != 0;
    return factory_mode_of_this_process;
}

std::string FormatLastError() {
    // Read first, as fetching the text may itself change the last error.
    const uint32_t code = os::GetLastError();
    // A code without a system text gives an empty one, never a null pointer in the stream.
    const std::string text = os::SystemErrorText(code);
    std::ostringstream message;
    message << "Error " << code << "(" << text << ")" << std::endl;
    return message.str();
}
