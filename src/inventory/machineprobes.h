// The identity module's machine probes: small questions about the machine, each answered from one
// source (the product name, the SMBIOS document, the system configuration, the health driver's SDR
// extensions, the management processor, the IPMI sensor summary, the PCI summary, the suite's
// diagconfig.xml). Nothing is kept between calls. A probe answers false or 0 when what it looks for
// is missing; load failures of the library's own file and the summary exports' exceptions pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The number of a product name that is all "Gen<n>", "G<n>" or the like (Gen8 gives 8, G10 gives
// 10); 0 for any other name.
int GetProductGeneration();
// Whether the BIOS characteristics of SMBIOS record 0 say "Yes" to ACPI.
bool IsAcpiSupported();

// The management processor's I/O base, as the I2C controller finds it in the PCI summary; false
// when it is 0.
bool FindTobbinIoBase(uint16_t& io_base);
// The management processor's versions, as its command interface reads them.
void GetTobbinFirmwareVersion(uint32_t& major, uint32_t& minor);
uint32_t GetTobbinHardwareVersion();
bool IsTobbinHardwareVersionAboveOne();

// Whether this machine's system-configuration entry has a "UID light" apparatus.
bool qorDoesUIDDeviceExist();

// The health driver's SDR extension of a record (the request carries the record identifier's low
// byte) and what it says. kind 3 is a power supply, 5 to 7 indicators.
inline constexpr size_t kSdrExtensionBytes = 64;
using SdrExtension = std::array<uint8_t, kSdrExtensionBytes>;
bool GetPowerOrLedStatus(uint16_t record_id, uint8_t kind);
bool GetSdrStatusBytes(uint16_t record_id, uint8_t& status, uint8_t& flag);
// The UID light's state from its SDR extension; false when the system configuration describes the
// light, in factory mode and without an IPMI transport.
bool GetUidLightStatus(uint16_t record_id);
// The SDR extension of the sensor of that ID string in the IPMI sensor summary.
bool qorGetIpmiDeviceSdrExtension(const std::string& sensor_name, SdrExtension& extension);

// The slot number the PCI summary gives the function; 0 when it lists none.
uint8_t GetSlotNumberFromPciSummary(uint8_t bus, uint8_t device, uint8_t function);

// Whether diagconfig.xml forces the USB probe to the proc file system.
bool UseProcFsForUsb();

// The running kernel's version text; this platform's library gives none.
std::string GetKernelVersionText();
bool IsKernelVersionAbove34();
// The test behind it: major and minor from the text's first two parts between runs of dots (fewer
// than two parts answer false; a part that is not a number throws boost::bad_lexical_cast).
bool IsKernelVersionTextAbove34(const std::string& version);

// Test interface: where the SDR-extension requests go (empty: the health driver) and whether an IPMI
// transport is there (empty: the IPMI controller's answer).
using SdrExtensionSource =
    std::function<bool(const uint8_t* request, uint8_t request_length, uint8_t* reply, uint8_t reply_length)>;
void SetSdrExtensionSource(SdrExtensionSource source);
void SetIpmiAvailabilitySource(std::function<bool()> source);
