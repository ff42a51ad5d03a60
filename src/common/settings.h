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

}  // namespace settings
