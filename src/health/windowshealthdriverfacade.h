// The facade on the maker's health driver \\.\MrvHlth: every device kind opens the same device.
#pragma once

#include <cstdint>

#include "health/healthdriverfacade.h"

class WindowsHealthDriverFacadeImpl : public HealthDriverFacadeImpl {
  public:
    ~WindowsHealthDriverFacadeImpl() override;

    // Later than 3.3; a version that cannot be read counts as not new.
    bool isNewDriver() override;
    // A new WindowsOsDevice, or null when the device does not open or memory is exhausted.
    OsDevice* openDevice(DeviceKind kind) override;
    void closeDevice(OsDevice* device) override;

    // The driver's version; the outputs stay as they were when it cannot be read.
    virtual void getDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build);
};

// A new facade, owned by the caller: the only factory of facades.
HealthDriverFacade* CreateWindowsHealthDriverFacade();
