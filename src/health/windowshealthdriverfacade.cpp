/*
 * Opens, closes and asks the version of the Windows health driver for the code that works through
 * the facade. The version query opens its own device through this same facade, and isNewDriver
 * rests on it.
 */
#include "health/windowshealthdriverfacade.h"

#include <new>

#include "common/log.h"
#include "platform/osdevice.h"

WindowsHealthDriverFacadeImpl::~WindowsHealthDriverFacadeImpl() = default;

bool WindowsHealthDriverFacadeImpl::isNewDriver() {
    // The zeros matter: an unreadable version leaves them in place and so compares as old. 3.3
    // gives false, 3.4 and 4.0 give true.
    uint16_t major = 0, minor = 0, build = 0;
    getDriverVersion(&major, &minor, &build);
    return major > 3 || (major == 3 && minor >= 4);
}

OsDevice* WindowsHealthDriverFacadeImpl::openDevice(DeviceKind) {
    try {
        return new WindowsOsDevice;
    } catch (int) {
        return nullptr;  // the device did not open
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void WindowsHealthDriverFacadeImpl::closeDevice(OsDevice* device) {
    if (device == nullptr) return;
    if (auto* windowsDevice = dynamic_cast<WindowsOsDevice*>(device)) windowsDevice->close();
    delete device;
}

void WindowsHealthDriverFacadeImpl::getDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build) {
    FacadeDeviceScope device(*this, kDeviceKindHealthCommand);
    // The cast of a null device is null too, so this one test covers a failed open and a device of
    // another type.
    auto* windowsDevice = dynamic_cast<WindowsOsDevice*>(device.get());
    if (windowsDevice == nullptr) {
        LogMessage("Unable to get health driver version\n");
        return;
    }
    windowsDevice->getWindowsHealthDriverVersion(major, minor, build);
    // The outputs are read here, so none of the three pointers may be null.
    LogMessage("Health driver version %d.%d.%d\n", *major, *minor, *build);
}

HealthDriverFacade* CreateWindowsHealthDriverFacade() { return new WindowsHealthDriverFacadeImpl; }
