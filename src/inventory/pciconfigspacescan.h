// The configuration-space scan: the PCI summary built while the kernel access driver is open. Every
// bus 0 to 255, device 0 to 31 and function 0 to 7 is read through the driver (the other functions
// of a device only when function 0 is absent or says it has more); each present function becomes a
// `pciDevice` structure (inventory/pcisummarydocument.h) with its Windows device identifier from
// the device-tree slot map (inventory/pcislotmap.h), its vendor name and board name from the vendor
// and board lists, its decoded header, its slot number (inventory/pcislotnumbers.h) and its
// `configSpace` rows.
//
// Nothing is caught: a configuration read that the driver refuses throws std::domain_error "PCI
// config space access via driver failed", and a board list that is not well-formed XML throws its
// parse error.
#pragma once

#include <functional>
#include <string>

class XmlObject;

// The summary's text, beginning with its XML declaration (version 1.0, encoding UTF-8). Each copy
// of the SMBIOS document that the scan and its slot map take comes from smbios_source (the
// process's document by default).
std::string BuildPciSummaryFromConfigSpace();
std::string BuildPciSummaryFromConfigSpace(const std::function<XmlObject()>& smbios_source);
