// The identity module's machine probes.
#include "inventory/machineprobes.h"

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/runmode.h"
#include "common/text.h"
#include "common/windows/files.h"
#include "common/xmlobject.h"
#include "health/healthfunctions.h"
#include "management/ipmicontroller.h"
#include "management/tobbincontroller.h"
#include "management/tobbininterface.h"
#include "smbios/smbiosdocument.h"
#include "sysconfig/ownmodule.h"
#include "sysconfig/unprobedevice.h"

namespace {

// The kinds a caller may pass to GetPowerOrLedStatus; a value outside 3 and 5 to 7 is answered
// with false.
constexpr uint8_t kPowerSupplyKind = 3;
constexpr uint8_t kFirstIndicatorKind = 5;
constexpr uint8_t kLastIndicatorKind = 7;
constexpr uint8_t kUidLightKind = 5;
// Where the driver puts a record's readings in its SDR-extension reply.
constexpr size_t kPowerSupplyStatusByte = 42;
// Byte offsets into the 64-byte reply. Offset 42 serves both record kinds, so the kind passed in
// decides how that byte is read.
constexpr size_t kPowerSupplyFeatureByte = 47;
constexpr size_t kIndicatorStatusByte = 42;
constexpr uint8_t kIndicatorOnBit = 0x04;
constexpr size_t kSdrStatusByte = 11;
constexpr size_t kSdrFlagByte = 12;
constexpr uint8_t kSdrFlagMask = 0x80;
constexpr uint8_t kSdrExtensionRequest = 0x02;

// Replaceable sources for the two outside questions. An empty function stands for the built-in
// source, and the lock covers only reading and replacing the functions, not calling them.
struct ProbeSources {
    std::mutex lock;
    SdrExtensionSource sdr_extension;
    std::function<bool()> ipmi_available;
};

ProbeSources& Sources() {
    static ProbeSources sources_of_the_process;
    return sources_of_the_process;
}

// Gives the driver call the signature of a replaceable source and turns its nonzero result into
// true.
bool HealthDriverSdrExtension(const uint8_t* request, uint8_t request_length, uint8_t* reply,
                              uint8_t reply_length) {
    return qorGetSdrExtension(request, request_length, reply, reply_length) != 0;
}

// Sends one request for a record and fills the whole reply buffer. All SDR-extension reads in
// these probes go through here, so a source set by a test reaches each of them.
bool SdrExtensionOf(uint16_t record_id, SdrExtension& reply) {
    // Bytes that the source leaves unwritten then read as 0 and not as leftovers of the caller's
    // array.
    reply.fill(0);
    // Only the low byte of the record identifier travels: 300 (0x012C) is sent as 0x2C, the same
    // request as for record 44.
    const uint8_t request[] = {kSdrExtensionRequest, static_cast<uint8_t>(record_id), 0x00};
    SdrExtensionSource source;
    {
        std::lock_guard<std::mutex> guard(Sources().lock);
        // Copied out so that the call below runs without the lock. The mutex is not recursive, and
        // a source that itself set a new source would otherwise deadlock.
        source = Sources().sdr_extension;
    }
    if (!source) source = HealthDriverSdrExtension;
    // The length parameter is one byte wide; the reply's 64 bytes fit, but an array of 256 would
    // be passed as 0.
    return source(request, sizeof request, reply.data(), static_cast<uint8_t>(reply.size()));
}

// Same pattern as the SDR request: copy under the lock, call outside it, and fall back to the
// controller's answer when no source is set.
bool IpmiAvailable() {
    std::function<bool()> source;
    {
        std::lock_guard<std::mutex> guard(Sources().lock);
        source = Sources().ipmi_available;
    }
    return source ? source() : IsIpmiAvailable();
}

}  // namespace

// Takes effect from the next request; one already running keeps the copy it took.
void SetSdrExtensionSource(SdrExtensionSource source) {
    std::lock_guard<std::mutex> guard(Sources().lock);
    Sources().sdr_extension = std::move(source);
}

void SetIpmiAvailabilitySource(std::function<bool()> source) {
    std::lock_guard<std::mutex> guard(Sources().lock);
    Sources().ipmi_available = std::move(source);
}

int GetProductGeneration() {
    // Must match the whole name: "Gen10" gives 10, while "Server Gen10" gives 0. Only the first
    // letter may be of either case, so "GEN10" gives 0 too.
    static const boost::regex generation("[gG]{1}e*n*([0-9]+)", boost::regex::perl);
    const std::string name = qorGetProductName();
    boost::smatch match;
    if (!boost::regex_match(name, match, generation)) return 0;
    try {
        return std::stoi(match[1].str());
    } catch (const std::exception&) {
        // The pattern admits only digits, so this is reached by a number too large for int, such
        // as "G99999999999".
        return 0;
    }
}

bool IsAcpiSupported() {
    XmlObject smbios = GetSmbiosXml();
    // The comparison is exact, so the empty default for a missing value answers false, as does any
    // other spelling.
    return smbios.GetNodeValue(
               "structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/"
               "@value",
               "") == "Yes";
}

bool FindTobbinIoBase(uint16_t& io_base) {
    io_base = 0;
    const auto controller = std::make_unique<TobbinController>(XmlObject());
    const uint16_t found = controller->GetIOBase();
    // An I/O base of 0 is the controller's way of saying that it has none, so it cannot be
    // reported as a find.
    if (found == 0) return false;
    io_base = found;
    return true;
}

void GetTobbinFirmwareVersion(uint32_t& major, uint32_t& minor) {
    // One interface object serves both reads, and a new one is made for each call.
    const TobbinInterface tobbin;
    major = tobbin.GetFirmwareMajor();
    minor = tobbin.GetFirmwareMinor();
}

uint32_t GetTobbinHardwareVersion() {
    const TobbinInterface tobbin;
    return tobbin.GetHardwareVersion();
}

bool IsTobbinHardwareVersionAboveOne() { return GetTobbinHardwareVersion() >= 2; }

bool qorDoesUIDDeviceExist() {
    LogMessage("Inside qorDoesUIDDeviceExist()\n");
    XmlObject entry;
    try {
        // Fetching and parsing are both inside the try, so a failure of either counts as no entry
        // and does not reach the caller.
        entry.SetXmlText(GetUnprobedDeviceXmlText());
    } catch (const JuxError& error) {
        LogMessage("unprobedevice line %d, %s\n", 243, error.Text().c_str());
        // Replaces whatever a failed parse may have left, so the search below runs on an empty
        // element and finds nothing.
        entry = XmlObject();
    } catch (const std::exception& error) {
        LogMessage("unprobedevice line %d, exception: %s\n", 248, error.what());
        entry = XmlObject();
    }
    if (entry.SelectNodes("APPARATUS[@desc='UID light']", "").empty()) {
        LogMessage("unprobedevice line %d,  No UID Light entry in sysconf\n", 256);
        return false;
    }
    LogMessage("unprobedevice line %d,  Found UID Light entry in sysconf\n", 261);
    return true;
}

// False also stands for a failed request and an unknown kind, so a caller cannot tell "off" from
// "not readable".
bool GetPowerOrLedStatus(uint16_t record_id, uint8_t kind) {
    SdrExtension reply;
    if (!SdrExtensionOf(record_id, reply)) return false;
    if (kind == kPowerSupplyKind) {
        LogMessage("Ps->bPowerSupplyStatus is %x \n", reply[kPowerSupplyStatusByte]);
        LogMessage("Ps->bFeature1 is %x \n", reply[kPowerSupplyFeatureByte]);
        // Bit 0 must be set in both bytes: status 0x01 with feature 0x03 is true, status 0x01 with
        // feature 0x02 is false.
        return (reply[kPowerSupplyStatusByte] & 0x01) != 0 && (reply[kPowerSupplyFeatureByte] & 0x01) != 0;
    }
    if (kind >= kFirstIndicatorKind && kind <= kLastIndicatorKind) {
        LogMessage("Led->bLEDStatus is %x \n", reply[kIndicatorStatusByte]);
        // Tests bit 2 alone: 0x06 is on, 0x03 is off.
        return (reply[kIndicatorStatusByte] & kIndicatorOnBit) != 0;
    }
    return false;
}

bool GetSdrStatusBytes(uint16_t record_id, uint8_t& status, uint8_t& flag) {
    status = 0;
    flag = 0;
    SdrExtension reply;
    if (!SdrExtensionOf(record_id, reply)) return false;
    status = reply[kSdrStatusByte];
    // Leaves 0x80 or 0, not 1: a byte of 0xC1 gives 0x80.
    flag = static_cast<uint8_t>(reply[kSdrFlagByte] & kSdrFlagMask);
    return true;
}

bool GetUidLightStatus(uint16_t record_id) {
    // Evaluated left to right, so the IPMI transport is asked about only when the configuration
    // has no light entry and factory mode is off.
    if (qorDoesUIDDeviceExist() || qorIsFactory() != 0 || !IpmiAvailable()) return false;
    return GetPowerOrLedStatus(record_id, kUidLightKind);
}

bool qorGetIpmiDeviceSdrExtension(const std::string& sensor_name, SdrExtension& extension) {
    LogMessage("In qorGetIpmiDeviceSdrExtension(), calling qorGetIPMISummary()\n");
    XmlObject summary(qorGetIPMISummary());
    bool found = false;
    uint16_t record_id = 0;
    for (XmlObject* property : summary.ChildrenByName("property")) {
        // The sensor's name is in the `value` attribute. The comparison is exact and the first
        // match wins.
        if (property->GetAttributeValue("value", "") != sensor_name) continue;
        record_id = static_cast<uint16_t>(LeadingDecimal(property->GetAttributeValue("recordId", "")));
        found = true;
        break;
    }
    if (!found) return false;
    SdrExtension reply;
    if (!SdrExtensionOf(record_id, reply)) return false;
    // Written only on success; on a false return the caller's array keeps what it held.
    extension = reply;
    return true;
}

uint8_t GetSlotNumberFromPciSummary(uint8_t bus, uint8_t device, uint8_t function) {
    // Decimal text, because the configuration-space scan writes these properties with %d: bus 0x1A
    // is looked up as '26'.
    const std::string bus_text = FormatString("%d", bus);
    const std::string device_text = FormatString("%d", device);
    const std::string function_text = FormatString("%d", function);
    XmlObject summary(qorGetPCISummary());
    XmlObject* node =
        summary.SelectFirstNode(FormatString("structure[$bus='%s' $device='%s' $function='%s']",
                                             bus_text.c_str(), device_text.c_str(), function_text.c_str()),
                                "");
    if (node == nullptr) return 0;
    // A listed function whose slot number is 0 gives the same answer as an unlisted one.
    return static_cast<uint8_t>(LeadingDecimal(node->GetPropertyValue("slotNumber")));
}

bool UseProcFsForUsb() {
    // Tested first so that a missing file, the ordinary case of no override, answers false without
    // a load. The relative name is resolved against the current directory.
    if (!FileOpensForReading("diagconfig.xml")) return false;
    XmlObject configuration;
    configuration.LoadXmlFile("diagconfig.xml");
    if (configuration.GetNodeValue("tc[@#name='tcusb']/@useProcFs", "") != "1") return false;
    LogMessage("USING PROC/BUS/USB forcing from diagconfig\n");
    return true;
}

std::string GetKernelVersionText() { return std::string(); }

// The text above is empty on this platform, so this logs the missing version and answers false.
bool IsKernelVersionAbove34() { return IsKernelVersionTextAbove34(GetKernelVersionText()); }

bool IsKernelVersionTextAbove34(const std::string& version) {
    if (version.empty()) LogMessage("Could not get the kernel version\n");
    static const boost::regex dots("([.]+)");
    // The -1 selects the text between the matches, not the dots: "3.10.0" becomes "3", "10" and
    // "0".
    std::vector<std::string> parts(boost::sregex_token_iterator(version.begin(), version.end(), dots, -1),
                                   boost::sregex_token_iterator());
    // A text without a major and a minor part has no version to compare.
    if (parts.size() < 2) return false;
    LogMessage("kernelVersionMajorString = %s\n", parts[0].c_str());
    LogMessage("kernelVersionMinorString = %s\n", parts[1].c_str());
    const unsigned major = boost::lexical_cast<unsigned>(parts[0]);
    const unsigned minor = boost::lexical_cast<unsigned>(parts[1]);
    LogMessage("Kernel Version is: %d.%d\n", major, minor);
    // Compared as numbers because text order would put 3.10 before 3.4. So 3.10 and 4.0 are above,
    // 3.4 is not.
    return major > 3 || (major == 3 && minor > 4);
}
