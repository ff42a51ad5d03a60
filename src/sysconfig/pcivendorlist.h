// The vendor list: the suite's text file "pcivendors.txt" in the current directory, one vendor a
// line, the identifier in hexadecimal at the line's start and the name from the line's sixth
// character on ("8086 Intel Corporation"). Lines that do not begin with a number are skipped. The file
// is read once per process, on the first lookup that finds the list empty, and searched by halving,
// so it must be sorted by identifier.
#pragma once

#include <cstdint>
#include <string>

// Reads the file into the list, in file order; a missing file is logged and leaves the list empty,
// so the next lookup tries again.
void LoadPciVendorList();
// The vendor's name; false, with the text unchanged, when the list does not have the vendor.
bool LookupPciVendorName(uint16_t vendor, std::string& name);
