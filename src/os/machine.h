// Which machine the library sees, chosen once per process by TERVOX_MACHINE:
//   unset or "host"  this Linux machine (sysfs, /dev/port, /dev/mem, /dev/ipmi0, DMI tables);
//   "none"           a machine with no devices, services or firmware tables at all;
//   a directory      a simulated machine read from the machine profile in that directory.
//
// A machine profile is a directory holding machine.xml and the data files it names. machine.xml has
// one root element <machine name="..."> with one child element per facility; each facility's
// endpoint reads its own section (see the simulated endpoints under src/os/sim/ for each format).
// Data files are named relative to the profile directory.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

namespace os {

enum class MachineKind { Host, None, Simulated };

struct MachineSelection {
    MachineKind kind = MachineKind::None;
    std::string profile_directory;  // Simulated only, without a trailing slash
};

// Read from the environment on the first call; fixed for the rest of the process.
const MachineSelection& CurrentMachine();

// The simulated machine's profile, parsed once. Null unless the machine is simulated. A profile
// that cannot be read is reported on standard error once and then treated as an empty machine.
xmlDocPtr MachineProfileDocument();

// The first child element of the profile's root with this name, or null (no profile, no section).
const xmlNode* MachineProfileSection(const char* name);

// Helpers for the endpoints that read the profile.
std::vector<const xmlNode*> ChildElements(const xmlNode* parent, const char* name);
// The attribute's text, or fallback when the attribute is absent.
std::string AttributeText(const xmlNode* node, const char* name, const std::string& fallback = {});
// The element's text content.
std::string ElementText(const xmlNode* node);
// A data file of the profile; a name that leaves the profile directory ("..", absolute) is refused
// with an empty result.
std::string ProfileFilePath(const std::string& relative);
// The same for a file named relative to any directory of data files.
std::string DataFilePath(const std::string& directory, const std::string& relative);
// A whole file's bytes (a profile's data file, a firmware table of this machine); false when it
// cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
// A number written in the profile: decimal, 0x-prefixed hexadecimal or 0-prefixed octal, nothing
// before or after it (no sign, no white space). Answers false for any other text or a value above
// maximum.
bool ParseProfileNumber(const std::string& text, uint64_t maximum, uint64_t* value);
// The value of a hexadecimal digit, or -1 for any other character. In line: the readers of captures
// test some hundred thousand digits.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Hexadecimal bytes written in the profile ("01 02 a0", "0102a0", with any white space between).
// Answers false on a character that is not a hex digit or an odd count of digits.
bool ParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes);

}  // namespace os
