// The PCI summary's vocabulary: the root `structure` "pciSummary", one `pciDevice` structure per PCI
// function with `property` children of fixed names, captions, value formats and display kinds, and
// the `configSpace` sub-structure with the function's header bytes. Both builders (the
// configuration-space scan and the Windows path) write through these writers.
//
// A property element carries, in this order: name, class (only when one is given; no builder gives
// one), caption, value, then at most one display kind: 1 logical, 3 techDetail, 4 hexData (0 and 2
// write nothing). Values are printf-style formats applied to one number or text; a width is a
// minimum, hexadecimal digits are upper case.
//
// The header-group writers read the function's configuration header through the kernel access
// driver and catch nothing: a refused read throws std::domain_error "PCI config space access via
// driver failed".
#pragma once

#include <cstdint>
#include <string>

class XmlObject;

namespace pcisummary {
// Display kinds of a property.
constexpr int kKindNone = 2;
constexpr int kKindLogical = 1;
constexpr int kKindTechDetail = 3;
constexpr int kKindHexData = 4;
}  // namespace pcisummary

// The summary's root: `structure` with name "pciSummary" and the translated caption, and the
// declaration's encoding "UTF-8".
XmlObject MakePciSummaryRoot();

// One property element with the value text as it is, appended to the parent.
void AddPciProperty(XmlObject& parent, const std::string& name, const std::string& class_name,
                    const std::string& caption, const std::string& value, int kind);

// The value is the format applied to the value; each appends one property element.
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint8_t value, int kind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint16_t value, int kind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, int32_t value, int kind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint32_t value, int kind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint64_t value, int kind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, const char* value, int kind);
void AddByteProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                     const char* format, uint8_t value, int kind);
// "vendorName" with the translated caption "Vendor Name" and no display kind.
void AddVendorNameProperty(XmlObject& parent, const std::string& vendor_name);
void SetPropertyKind(XmlObject& element, int kind);

// The header-type byte (configuration byte 0Eh, dword 3 bits 16-23).
uint8_t ReadPciHeaderType(uint8_t bus, uint8_t device, uint8_t function);
// A PCI-to-PCI bridge: header layout 1, whatever the multi-function bit (bit 7) says, so that the
// root ports of a multi-function chipset device count as bridges.
bool IsBridgeHeaderType(uint8_t header_type);
// Configuration dword 11: subsystem vendor (bits 0-15) and subsystem (bits 16-31). A bridge's
// dword 11 is its prefetchable limit's upper half, so a bridge answers 0.
uint32_t ReadPciSubsystemDword(uint8_t bus, uint8_t device, uint8_t function);

// The header groups of a `pciDevice`, each appended in its fixed order.
// classCode, subClassCode, progInterface, revisionID.
void AddClassCodeProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// The sixteen properties of a bridge's bus numbers, secondary status and bridge control; nothing for
// another header.
void AddBridgeProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// BAR0 to BAR5, or BAR0 and BAR1 for a bridge.
void AddBarProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// The ten command-register bits.
void AddCommandRegisterProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// The ten status-register properties.
void AddStatusRegisterProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// cacheLine, latencyTimer, bist, bistCode (only when the BIST byte is not 0), interruptPin,
// interruptLine.
void AddHeaderMiscProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// The six groups above in the scan's order: class code, bridge, BARs, command, status, the rest.
void AddHeaderGroupProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
// The `configSpace` structure: the header's four 16-byte rows, each byte read on its own.
void AddConfigSpaceStructure(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function);
