// The system configuration and the machine's identity. The suite's configuration file ("sysconf.xml",
// or the scrambled "sysconf.dat", in the current directory) lists per server model the apparatus whose
// presence or treatment is taken from configuration instead of probed: whether the model has a health
// controller, whether FRU parsing is on, which mezzanine devices sit behind which slot. A model's
// `SYSTEM` entry is keyed by the machine identifier ("%X", from the maker's SMBIOS record 195 or the
// base board's product) or, for a machine without one, by its product name.
//
// Nothing is cached: every query reads a fresh copy of the SMBIOS document and the file again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/xmlobject.h"

// One mezzanine apparatus: the I2C bus and device address of its FRU memory and the byte passed on
// with them.
struct MezzDevice {
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t config = 0;
    std::string name;
};

// "sysconf.xml" when it opens for reading, else the scrambled "sysconf.dat", else an empty document.
// A file that is not well-formed XML throws the parser's std::runtime_error.
XmlObject LoadSystemConfiguration();

// The machine identifier: the last four characters of the server system identifier read as
// hexadecimal, else a base-board product of the form "<hex>h"; 0 when unknown. An identifier of one
// to three characters throws std::out_of_range.
uint16_t qorGetMachineId();
// The product name of the system record; "" when there is none.
std::string qorGetProductName();
// The key this machine's entry is looked up by: the identifier as "%X", or the product name when the
// identifier is 0 or cannot be had. Never throws.
std::string qorGetMachineOrProductId();
// True when qorGetMachineId answers 0 or throws.
bool IsMachineIdUnknown();

// A copy of this machine's `SYSTEM` element, or an empty element (no key, no entry, or a file that
// cannot be read, which is logged).
XmlObject GetUnprobedDeviceXml();
std::string GetUnprobedDeviceXmlText();
// The text of the first `APPARATUS` of this machine's entry with that name, or "".
std::string GetApparatusText(const std::string& name);
bool HasApparatus(const std::string& name);

// The same for the default entry, keyed "0000"; a damaged file throws.
XmlObject GetDefaultSystemXml();
std::string GetDefaultSystemXmlText();
std::string GetDefaultApparatusText(const std::string& name);

// The `enable` switch of "FRUPARSING" (0 when not set) and of "LoadPreRequisite" (1 when not set).
uint8_t IsFruParsingEnabled();
uint8_t IsLoadPreRequisiteEnabled();
// Whether FRU parsing is on and a "MEZZ" apparatus names the slot.
bool IsMezzSlotConfigured(uint8_t slot);
// Appends the slot's "MEZZ" apparatus to the list, in document order; true when one was appended.
// False at once while FRU parsing is off. A bus, device or config that is not hexadecimal throws
// parselong's exception (the records appended before it stay).
bool GetMezzDevices(uint8_t slot, std::vector<MezzDevice>& devices);
// The `enable` of the first "ZWKB" apparatus of the entry of this machine's identifier (never of its
// product name), 0 without one; an `enable` that is not a decimal number throws parselong's exception.
int IsZWKBEnabled();

// Reads a hexadecimal number from the text's start (after white space); out keeps its value when no
// digit can be read or the number exceeds FFFFh. Answers out.
uint16_t ParseHexU16(const std::string& text, uint16_t& out);

// Test interface: where the identity queries take their copy of the SMBIOS document (empty: the
// process's document, GetSmbiosXml).
void SetIdentitySmbiosSource(std::function<XmlObject()> source);
