// What the system treats as settings: values a site may need to change without a rebuild (the
// maker's PCI vendor identifiers, identifier tables, guard tokens, keys). Each is one TERVOX_*
// environment variable, read once per process on first use, whose default is the system's own
// value; every one of them is listed here and in the README. The scrambler key keeps its own
// header (common/scramblekey.h) because the file scramblers check its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace settings {

// The text of the variable, or the default when it is unset. A set but empty variable is its value.
std::string ReadText(const char* variable, const std::string& default_value);
// A 16-bit hexadecimal value ("1F3A" or "0x1F3A"); a value that is not one is reported on standard
// error once and the default used.
uint16_t ReadHex16(const char* variable, uint16_t default_value);
// Rows of 16-bit hexadecimal values: rows separated by ';', columns by ',' ("1F3A,0B21;1F3A,0B22").
// A value whose rows do not each have `columns` columns of hexadecimal words is reported and the
// default used.
std::vector<std::vector<uint16_t>> ReadHex16Table(const char* variable, size_t columns,
                                                  const std::vector<std::vector<uint16_t>>& default_rows);

// The maker's PCI vendor identifier (TERVOX_PCI_VENDOR_ID) and its former one
// (TERVOX_FORMER_PCI_VENDOR_ID).
uint16_t MakerPciVendorId();
uint16_t FormerMakerPciVendorId();

// The PCI functions of the maker's management controller (TERVOX_MANAGEMENT_CONTROLLER_PCI_IDS), in
// table order, each row vendor, device, subsystem vendor, subsystem, function and revision. The
// default rows name the controller's two devices with the boards they sit on, both vendor columns
// holding the maker's PCI vendor identifier.
enum ManagementControllerPciColumn : size_t {
    kMcVendorId,
    kMcDeviceId,
    kMcSubVendorId,
    kMcSubsystemId,
    kMcFunction,
    kMcRevisionId,
    kMcColumns
};
const std::vector<std::vector<uint16_t>>& ManagementControllerPciIds();

// A token of printable ASCII characters, at least one and at most max_length of them; another value
// is reported on standard error once (by its variable's name, never by its text) and the default used.
std::string ReadToken(const char* variable, size_t max_length, const std::string& default_value);

// The guard tokens the management processor checks before it acts on a request, each at most seven
// characters so that it fits NUL-terminated in the request's 8-byte field: the I2C requests' and the
// loopback test's (TERVOX_I2C_GUARD_TOKEN), the EEPROM request's (TERVOX_EEPROM_GUARD_TOKEN) and the
// user-table reset's (TERVOX_USERS_RESET_GUARD_TOKEN). They are secrets of the firmware: no one logs
// them.
inline constexpr size_t kGuardTokenLength = 7;
const std::string& I2cGuardToken();
const std::string& EepromGuardToken();
const std::string& UsersResetGuardToken();

// The four characters that open a request of the BIOS's branded pass-through feature, which the BIOS
// checks to recognise it (TERVOX_DOVRA_SIGNATURE); never logged either.
inline constexpr size_t kDovraSignatureLength = 4;
const std::string& DovraSignature();

}  // namespace settings
