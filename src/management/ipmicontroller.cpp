/*
 * Carries IPMI requests to the management controller and builds the maker's two OEM commands,
 * reading an NVRAM variable and setting an LED, on top of that. A request enters through one of
 * the two send methods, which share one retry loop; each attempt goes to SendIpmiRequest, which
 * picks the health driver or the Imb library. The only state kept between calls is the
 * process-wide transport choice. A true result means that an answer came, not that the command
 * succeeded, so the OEM methods check the completion code and the length before they read any
 * field.
 */
#include "management/ipmicontroller.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/settings.h"
#include "common/windows/library.h"
#include "common/xmlobject.h"
#include "os/deviceio.h"
#include "os/imbapi.h"
#include "os/imbdevice.h"
#include "platform/osdevice.h"
#include "sysconfig/ownmodule.h"

namespace {

// A code that is not listed counts as an answer and goes back to the caller. The SDR walk depends
// on this for 0xC5 and 0xCA, which it handles itself by renewing its reservation or asking for a
// smaller chunk.
constexpr uint8_t kRetriedCompletionCodes[] = {0xC0, 0xC3, 0xC4, 0xD0, 0xD1, 0xD2, 0xFF};
constexpr int kRetries = 5;  // after the first attempt
constexpr int16_t kRetryMilliseconds = 100;

// The IPMI library's time-out, handed to it as it stands.
constexpr int kImbTimeout = 400;
constexpr const char* kImbLibraryName = "imbapi.dll";
// SendIpmiThroughImb hands over the data area without stating its capacity, so the area has to be
// large enough at compile time; the length check after the call only corrects the reported count.
static_assert(kIpmiResponseDataSize >= os::kImbpResponseRoom, "the IPMI library fills up to its room");

// The OEM commands of the maker's management controller.
constexpr uint8_t kOemNetworkFunction = 0x36;
constexpr uint8_t kOemLedControl = 0x01;
constexpr uint8_t kOemNvramVariable = 0x02;
constexpr uint8_t kNvramReadSubcommand = 4;
// One subcommand byte, two bytes of buffer length and nine of name: 1 + 2 + 9 = 12.
constexpr size_t kEvRequestSize = 12;
constexpr size_t kEvNameRoom = 9;
constexpr uint32_t kEvResponseHeader = 4;  // subcommand, status, data length (u16)
constexpr uint8_t kLedSetOperation = 2;
constexpr uint32_t kLedResponseSize = 4;  // type, return code, status, setting

// The reply data that the pass-through's 512-byte buffer holds after its header.
constexpr uint32_t kPassThroughDataRoom = kHealthIpmiPassThroughSize - kHealthIpmiPassThroughHeader;

// Decided once; two threads deciding at the same time reach the same answer.
struct TransportChoice {
    std::atomic<bool> decided{false};
    // Has a meaning only once decided is true; until then false just means that nobody has looked.
    std::atomic<bool> health_driver{false};
};

// A function-local static is built on first use, so the choice is ready even for a request sent
// while other static objects are still being constructed.
TransportChoice& Transport() {
    static TransportChoice transport_choice_of_this_process;
    return transport_choice_of_this_process;
}

// A refused request carries none of the response's fields (its data, if any, are not them); read
// as zeros they would pass for a status of success.
bool CarriesFields(const IpmiResponse& response, uint32_t size, const char* what) {
    // The length counts as well as the code: callers index the data up to size - 1 right after
    // this returns true.
    if (response.completion_code == 0 && response.data_length >= size) return true;
    LogMessage("%s refused: completion code %02x, %u data bytes\n", what, response.completion_code,
               response.data_length);
    return false;
}

// Without a budget every retry waits.
bool SendWithRetries(const IpmiRequest& request, IpmiResponse& response, IpmiWaitBudget* budget) {
    // With 5 here, six retried answers take the counter from 5 to -1 and end the loop. The wait
    // comes before the count, so the sixth answer is also followed by a wait.
    int counter = kRetries;
    bool sent = false;
    bool retry = false;
    do {
        sent = SendIpmiRequest(request, response);
        // Read also after a failed transport, which leaves the response as it was.
        const uint8_t code = response.completion_code;
        retry = IsRetriedCompletionCode(code);
        if (retry) {
            LogMessage("Completion code : %d -- Retry\n", code);
            if (budget == nullptr) {
                SleepMilliseconds(kRetryMilliseconds);
            } else if (!budget->Wait(kRetryMilliseconds)) {
                LogMessage("IPMI: no time is left for retries\n");
                // Leaves with retry still true, so the result is false although the last attempt
                // did get an answer.
                break;
            }
            --counter;
        }
    } while (sent && retry && counter >= 0);
    // A retried code left at the end outweighs a successful transport: the caller never sees true
    // together with a busy code.
    return retry ? false : sent;
}

}  // namespace

bool IsRetriedCompletionCode(uint8_t code) {
    return std::find(std::begin(kRetriedCompletionCodes), std::end(kRetriedCompletionCodes), code) !=
           std::end(kRetriedCompletionCodes);
}

bool IpmiWaitBudget::Wait(int16_t milliseconds) {
    const uint32_t wait = milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0;
    // Compared before subtracting, since the unsigned remainder would wrap. With 250 ms left and
    // waits of 100, two are taken and leave 50; the third is refused and sets the rest to 0. A
    // wait that fits exactly is still taken, and leaves the budget spent as well.
    if (wait > left_) {
        left_ = 0;
        return false;
    }
    left_ -= wait;
    SleepMilliseconds(milliseconds);
    return true;
}

bool IpmiController::SendRequestIpmi(const IpmiRequest& request, IpmiResponse& response) {
    return SendWithRetries(request, response, nullptr);
}

// Goes straight to the shared loop, not through the virtual SendRequestIpmi, so an override of
// that method does not affect requests sent with a budget.
bool IpmiController::SendRequestIpmiWithin(const IpmiRequest& request, IpmiResponse& response,
                                           IpmiWaitBudget& budget) {
    return SendWithRetries(request, response, &budget);
}

// On failure neither the buffer nor the length is changed. On success the length is the
// controller's own figure and may exceed what was copied: a 16-byte buffer and a 40-byte variable
// that arrived whole give 16 bytes copied and a length of 40.
bool IpmiController::ReadEv(const char* name, unsigned char* buffer, int32_t* length) {
    LogMessage("Trying EV %s info through IPMI driver\n", name);
    // The buffer size travels low byte first, so 0x0100 is sent as 00 01. The bytes not listed
    // start as zeros and pad a short name.
    uint8_t data[kEvRequestSize] = {kNvramReadSubcommand, static_cast<uint8_t>(*length & 0xFF),
                                    static_cast<uint8_t>((*length >> 8) & 0xFF)};
    // The name goes in without a terminator of its own: a nine-character name fills the request to
    // its last byte.
    std::memcpy(data + 3, name, strnlen(name, kEvNameRoom));
    const IpmiRequest request{kOemNetworkFunction, kOemNvramVariable, data, kEvRequestSize};
    LogMessage("IPMI EV Request Packet: ");
    for (uint8_t byte : data) LogMessage("0x%X ", byte);
    LogMessage("\n");

    IpmiResponse response;
    if (!SendRequestIpmi(request, response)) {
        LogMessage("Failed to retrieve the EV information at %d\n", 164);
        return false;
    }
    LogMessage("IPMI EV Response Packet: ");
    for (uint32_t i = 0; i < response.data_length; ++i) LogMessage("0x%X  ", response.data[i]);
    LogMessage("\n");
    if (!CarriesFields(response, kEvResponseHeader, "EV response")) return false;
    const uint8_t sub_command = response.data[0];
    const uint8_t status = response.data[1];
    const uint16_t data_length = static_cast<uint16_t>(response.data[2] | response.data[3] << 8);
    LogMessage("EV Response structure: \n");
    LogMessage("   evResponse.nvramSubTypeCmd = %x\n", sub_command);
    LogMessage("   evResponse.dataLength = %x\n", data_length);
    LogMessage("   evResponse.evStatus = %x\n", status);
    if (status != 0) return false;

    // Taken before the length is overwritten below; a negative size counts as no room.
    const uint32_t room = *length > 0 ? static_cast<uint32_t>(*length) : 0;
    // The subtraction cannot wrap, because CarriesFields has already required the four header
    // bytes. With 20 response bytes and room for 10, min(10, 16) copies 10.
    const uint32_t count = std::min(room, response.data_length - kEvResponseHeader);
    *length = data_length;
    if (count > 0) std::memcpy(buffer, response.data + kEvResponseHeader, count);
    return true;
}

bool IpmiController::SetLed(uint8_t led_type, uint8_t setting) {
    const uint8_t data[] = {led_type, kLedSetOperation, setting, 0, 0};
    const IpmiRequest request{kOemNetworkFunction, kOemLedControl, data, sizeof data};
    IpmiResponse response;
    if (!SendRequestIpmi(request, response)) return false;
    if (!CarriesFields(response, kLedResponseSize, "LED Control response")) return false;
    const uint8_t return_code = response.data[1];
    const uint8_t status = response.data[2];
    LogMessage("LED Control response Structure: \n");
    LogMessage("  LED type: %d\n", response.data[0]);
    LogMessage("  Returncode: %d\n", return_code);
    LogMessage("  Status: %d\n", status);
    LogMessage("  Setting: %d\n", response.data[3]);
    // Success needs both a zero return code and a status equal to the requested setting; the
    // setting byte of the reply is only logged.
    if (return_code != 0 || status != setting) return false;
    LogMessage("UID setting is successful\n");
    return true;
}

// The class declares no data of its own, and the transport choice belongs to the process, so there
// is nothing to stream.
void IpmiController::Stream(ObjectStream&, bool, uint32_t) {}

// An object of another class is silently ignored and leaves this one as it was.
void IpmiController::Assign(const Persistent& other) {
    const IpmiController* controller = dynamic_cast<const IpmiController*>(&other);
    if (controller != nullptr && controller != this) *this = *controller;
}

Persistent* CreateIpmiController() { return new IpmiController(); }

void RegisterIpmiControllerClass() {
    // Built only to ask for its class name, so that the registered name cannot drift from what
    // ClassName returns.
    const IpmiController controller;
    RegisterPersistentClass({controller.ClassName(), CreateIpmiController, nullptr});
}

namespace {

// Constructing this one object during static initialisation registers the class without any
// explicit call.
struct IpmiControllerClassRegistration {
    IpmiControllerClassRegistration() { RegisterIpmiControllerClass(); }
} const ipmi_controller_class_registration;

}  // namespace

// The health driver comes first and there is no fallback: once it is chosen, a request that fails
// there is not tried through Imb.
bool SendIpmiRequest(const IpmiRequest& request, IpmiResponse& response) {
    if (HasHealthDriverIpmi()) return SendIpmiThroughHealthDriver(request, response);
    if (IsImbDriverPresent()) return SendIpmiThroughImb(request, response);
    LogMessage("IPMI: This is an Wrem system without IPMI interface\n");
    return false;
}

bool HasHealthDriverIpmi() {
    TransportChoice& transport = Transport();
    if (transport.decided.load()) return transport.health_driver.load();
    // A summary that cannot be had is an error element: no function matches it.
    XmlObject summary(qorGetPCISummary());
    bool health_driver = false;
    for (const std::vector<uint16_t>& row : settings::ManagementControllerPciIds()) {
        // The identifiers must be formatted as the summary writes them: vendor 0x00A1 becomes
        // '00A1', function 4 becomes '4' and revision 3 becomes '03h'.
        const std::string query = FormatString(
            "structure[$vendorID='%04X' $deviceID='%04X' $subVendorID='%04X' $subsystemID='%04X' "
            "$function='%X' $revisionID='%02Xh']",
            row[settings::kMcVendorId], row[settings::kMcDeviceId], row[settings::kMcSubVendorId],
            row[settings::kMcSubsystemId], row[settings::kMcFunction], row[settings::kMcRevisionId]);
        // A listed PCI function is not enough, the health device must be present too; otherwise
        // the next row is tried.
        if (summary.SelectFirstNode(query, "") != nullptr && IsHealthDevicePresent()) {
            health_driver = true;
            break;
        }
    }
    // Stored before decided, so a thread that sees decided as true also reads the final answer.
    transport.health_driver.store(health_driver);
    transport.decided.store(true);
    return health_driver;
}

bool IsImbDriverPresent() {
    const os::Handle device = os::CreateFile(os::kImbDeviceName, os::kGenericRead, os::kFileShareRead,
                                             os::kOpenExisting, os::kFileAttributeNormal);
    if (device == os::kInvalidHandle) {
        LogMessage("Intel IPMI driver : error opening %s\n", os::kImbDeviceName);
        return false;
    }
    os::CloseHandle(device);
    return true;
}

bool IsIpmiAvailable() { return HasHealthDriverIpmi() || IsImbDriverPresent(); }

bool IsIpmiThroughHealthDriver() { return IsIpmiAvailable() && HasHealthDriverIpmi(); }

bool SendIpmiThroughHealthDriver(const IpmiRequest& request, IpmiResponse& response) {
    const os::Handle device =
        os::CreateFile(WindowsOsDevice::kDeviceName, os::kGenericRead | os::kGenericWrite,
                       os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting, os::kFileAttributeSystem);
    if (device == os::kInvalidHandle) {
        LogMessage("IPMI: the health driver does not open (%u)\n", os::GetLastError());
        return false;
    }
    // The count field is two bytes wide, but a request length fits in one, so the high byte is
    // zero. At most 4 + 255 bytes are used of the 512.
    uint8_t input[kHealthIpmiPassThroughSize] = {static_cast<uint8_t>(request.data_length), 0,
                                                 request.network_function, request.command};
    if (request.data_length > 0 && request.data != nullptr)
        std::memcpy(input + kHealthIpmiPassThroughHeader, request.data, request.data_length);
    uint8_t reply[kHealthIpmiPassThroughSize] = {};
    uint32_t returned = 0;
    const bool sent = os::DeviceIoControl(device, kHealthIpmiPassThroughCode, input,
                                          kHealthIpmiPassThroughHeader + request.data_length, reply,
                                          sizeof reply, &returned);
    // Read before CloseHandle, which may replace the thread's last error.
    const uint32_t error = os::GetLastError();
    os::CloseHandle(device);
    if (!sent) {
        LogMessage("IPMI: health driver pass-through failed (%u)\n", error);
        return false;
    }
    // An IPMI response carries the request's network function plus one: 0x36 is answered with
    // 0x37. Anything else is not the answer to this request, and the response is left untouched.
    const uint8_t expected_network_function = static_cast<uint8_t>(request.network_function + 1);
    if (returned < kHealthIpmiPassThroughHeader || reply[2] != expected_network_function) {
        LogMessage("IPMI: health driver pass-through answered network function %02x for %02x\n", reply[2],
                   request.network_function);
        return false;
    }
    // The driver's count may claim more than it returned or than the buffer holds: only the bytes
    // copied are the response's.
    const uint32_t claimed = static_cast<uint32_t>(reply[0] | reply[1] << 8);
    // A claim of 20 bytes with 16 returned gives min(20, 508, 12) = 12. The check above guarantees
    // that returned covers the header, so the subtraction does not wrap.
    const uint32_t count = std::min({claimed, kPassThroughDataRoom, returned - kHealthIpmiPassThroughHeader});
    response.completion_code = reply[3];
    std::memcpy(response.data, reply + kHealthIpmiPassThroughHeader, count);
    response.data_length = count;
    return true;
}

bool SendIpmiThroughImb(const IpmiRequest& request, IpmiResponse& response) {
    const os::ModuleHandle library = LoadLibraryChecked(kImbLibraryName);
    os::SendTimedImbpRequestFunction send = nullptr;
    bool result = false;
    if (!ResolveProcAddress(library, send, os::kSendTimedImbpRequestSymbol)) {
        LogMessage("GetFnAddress Error for imbapi.dll\n");
    } else {
        os::ImbpRequestBlock block{request.command, os::kBmcSlaveAddress, 0, request.network_function, 0,
                                   request.data,    request.data_length};
        // The library writes straight into the caller's response, unlike the health driver path,
        // which fills it only after its checks.
        if (send(&block, kImbTimeout, response.data, &response.data_length, &response.completion_code) ==
            os::kImbpFailure) {
            LogMessage("Intel IPMI driver function SendTimedImbpRequest failed\n");
        } else {
            // The library is another party's: a length it reports beyond the area is not bytes it
            // could have stored there.
            if (response.data_length > kIpmiResponseDataSize) {
                LogMessage("Intel IPMI driver reported %u response bytes; %u kept\n", response.data_length,
                           kIpmiResponseDataSize);
                response.data_length = kIpmiResponseDataSize;
            }
            result = true;
        }
    }
    // Reached after a missing function, a failed send and a success alike, and only once the call
    // is over, because the function pointer is valid only while the library is loaded.
    UnloadLibrary(library);
    return result;
}

bool NoIpmiTransport(const IpmiRequest*, IpmiResponse*, uint16_t, uint8_t) { return false; }
