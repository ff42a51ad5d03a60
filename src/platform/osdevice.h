// The health device: the abstract request interface, the dispatch of a request block by its type,
// and the open device \\.\MrvHlth with one operation per request shape.
#pragma once

#include <cstdint>

#include "os/deviceio.h"
#include "platform/healthrequest.h"

class OsDevice {
  public:
    // The argument points to a u32 that request type 2 fills with a variable's full length.
    virtual bool submitIoctl(HealthRequest* request, uint32_t* argument) = 0;
    virtual ~OsDevice();
};

class BaseOsDevice : public OsDevice {
  public:
    // Runs under the process-wide dispatch mutex, so requests of all devices go one at a time.
    bool submitIoctl(HealthRequest* request, uint32_t* argument) override;
    ~BaseOsDevice() override;
    virtual bool submitEvRequest(HealthRequest* request, uint32_t* actualSize) = 0;
    virtual bool submitQevRequest(HealthRequest* request) = 0;
    virtual bool submitDataTypeRequest(HealthRequest* request) = 0;
    virtual bool submitUnsupportedRequest(HealthRequest* request) = 0;
    virtual bool submitOnOffRequest(HealthRequest* request) = 0;
    // Builds the command-3001 packet from the request and sends it with submitPacket.
    virtual bool submitPacketRequest(HealthRequest* request);
    // The packet is a 1024-byte buffer: 16 bytes out, the reply from byte 16 on.
    virtual bool submitPacket(unsigned char* packet) = 0;
    virtual bool submitTs(HealthRequest* request) = 0;
    virtual bool submitSdrInfoRequest(HealthRequest* request) = 0;
    virtual bool submitSdrExtensionRequest(HealthRequest* request) = 0;
};

class WindowsOsDevice : public BaseOsDevice {
  public:
    static constexpr const char* kDeviceName = "\\\\.\\MrvHlth";

    // Opens the device; throws the integer -1 when it does not open.
    WindowsOsDevice();
    ~WindowsOsDevice() override;
    WindowsOsDevice(const WindowsOsDevice&) = delete;
    WindowsOsDevice& operator=(const WindowsOsDevice&) = delete;

    bool submitEvRequest(HealthRequest* request, uint32_t* actualSize) override;
    bool submitQevRequest(HealthRequest* request) override;
    bool submitDataTypeRequest(HealthRequest* request) override;
    bool submitUnsupportedRequest(HealthRequest* request) override;
    bool submitOnOffRequest(HealthRequest* request) override;
    bool submitPacket(unsigned char* packet) override;
    bool submitTs(HealthRequest* request) override;
    bool submitSdrInfoRequest(HealthRequest* request) override;
    bool submitSdrExtensionRequest(HealthRequest* request) override;

    virtual void close();
    // On a closed device: false with last error 6, and no call.
    virtual bool HealthDeviceIoControl(uint32_t code, void* input, uint32_t inputLength, void* output,
                                       uint32_t outputLength, uint32_t* bytesReturned);
    // The address goes to the driver as its low 32 bits.
    virtual bool readPhysicalMemory(uint64_t physicalAddress, void* destination, uint32_t length);
    virtual bool writeIoPort(HealthPortIoPacket& packet);
    virtual bool readIoPort(HealthPortIoPacket& packet);

    // Leaves the outputs as they were when the query fails.
    void getWindowsHealthDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build);

  private:
    os::Handle handle_ = os::kInvalidHandle;
};

// Whether the device opened on the first call of the process; later calls answer that.
bool IsHealthDevicePresent();
