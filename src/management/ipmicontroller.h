// IpmiController: one IPMI request to the baseboard management controller and its response, repeated
// while the controller answers a busy or transient completion code. Below it two transports: the
// maker's health driver, which passes IPMI requests through to the management controller when the
// machine has one of the maker's management-controller PCI functions (decided once per process from
// the PCI summary), or else the IPMI device \\.\Imb and its library imbapi.dll, looked for on every
// request.
//
// The NVRAM-variable reading of the health driver layer asks IsIpmiAvailable and then reads through
// IpmiController::ReadEv.
#pragma once

#include <cstdint>

#include "common/persistent.h"
#include "management/controller.h"

// The response data area: the most that either transport stores.
inline constexpr uint32_t kIpmiResponseDataSize = 1024;

struct IpmiRequest {
    uint8_t network_function = 0;
    uint8_t command = 0;
    const uint8_t* data = nullptr;  // the caller's
    uint8_t data_length = 0;
};

struct IpmiResponse {
    uint8_t completion_code = 0;
    uint8_t data[kIpmiResponseDataSize] = {};  // the response after the completion code
    uint32_t data_length = 0;                  // the bytes of data the transport stored
};

// Completion codes after which the request is sent again: node busy, time-out, out of space, and
// the responder's transient states (SDR repository in update, firmware update, initialisation),
// and the unspecified error.
bool IsRetriedCompletionCode(uint8_t code);

// What a run of requests may spend on retry and renewal waits, so that a controller that keeps
// answering busy or cancelling reservations cannot hold its callers for minutes. A wait that no
// longer fits is not taken, and from then on the budget is spent.
class IpmiWaitBudget {
  public:
    explicit IpmiWaitBudget(uint32_t milliseconds) : left_(milliseconds) {}
    // Sleeps when the wait fits in what is left; false, and spent, when it does not.
    bool Wait(int16_t milliseconds);
    bool Spent() const { return left_ == 0; }

  private:
    uint32_t left_;
};

class IpmiController : public Controller, public Persistent {
  public:
    IpmiController() = default;
    IpmiController(const IpmiController&) = default;
    IpmiController& operator=(const IpmiController&) = default;
    ~IpmiController() override = default;

    // Sends the request up to six times, 100 ms apart, while the completion code is a retried one.
    // True when a response arrived whose code is not a retried one; the caller reads the code.
    virtual bool SendRequestIpmi(const IpmiRequest& request, IpmiResponse& response);
    // The same, with its retry waits drawn from the budget: once a wait no longer fits, the request
    // gives up as after its sixth retried code.
    bool SendRequestIpmiWithin(const IpmiRequest& request, IpmiResponse& response, IpmiWaitBudget& budget);

    // Reads one NVRAM environment variable (a name of at most nine characters; longer ones are cut)
    // into the buffer. The count is the buffer's size on entry and the variable's length on success.
    // False when the request fails, the controller refuses it or the variable is not there.
    bool ReadEv(const char* name, unsigned char* buffer, int32_t* length);
    // Sets an LED (the unit identification light); true when the controller reports the setting.
    bool SetLed(uint8_t led_type, uint8_t setting);

    void Stream(ObjectStream& stream, bool writing, uint32_t version) override;
    void Assign(const Persistent& other) override;
    const char* ClassName() const override { return "IpmiController"; }
    Persistent* Clone() const override { return new IpmiController(*this); }
};

void RegisterIpmiControllerClass();
Persistent* CreateIpmiController();

// One attempt through the chosen transport.
bool SendIpmiRequest(const IpmiRequest& request, IpmiResponse& response);
// Whether requests go to the health driver's pass-through: decided on the first call that completes,
// from the PCI summary (the library's own export) and the health device; kept for the process. The
// own module's load failure and the PCI summary's exceptions pass, and the next call decides again.
bool HasHealthDriverIpmi();
// Whether \\.\Imb opens; asked again on every call.
bool IsImbDriverPresent();
// HasHealthDriverIpmi, else IsImbDriverPresent.
bool IsIpmiAvailable();
bool IsIpmiThroughHealthDriver();
bool SendIpmiThroughHealthDriver(const IpmiRequest& request, IpmiResponse& response);
// Loads imbapi.dll for the request and releases it after; a library that does not load throws
// LoadLibraryChecked's std::runtime_error.
bool SendIpmiThroughImb(const IpmiRequest& request, IpmiResponse& response);
bool NoIpmiTransport(const IpmiRequest* request, IpmiResponse* response, uint16_t, uint8_t);

// The health driver's IPMI pass-through request (72270h): the request and reply buffers, each a data
// count (u16), the network function, the command or the completion code, then the data.
inline constexpr uint32_t kHealthIpmiPassThroughCode = 0x72270;
inline constexpr uint32_t kHealthIpmiPassThroughSize = 512;
inline constexpr uint32_t kHealthIpmiPassThroughHeader = 4;
