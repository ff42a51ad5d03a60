// Registry data of the stand-in layer: the value types the registry and the device tree answer with,
// and the reading of one value from the machine profile.
//
// A value in machine.xml is an element with a `type` attribute and its data:
//   <value name="Path" type="REG_SZ">C:\Tools</value>                 a text
//   <value name="List" type="REG_MULTI_SZ"><string>a</string><string>b</string></value>
//   <value name="Count" type="REG_DWORD">0x10</value>                 a number (decimal or 0x hex)
//   <value name="Big" type="REG_QWORD">4294967296</value>
//   <value name="Blob" type="REG_BINARY">01 02 a0</value>             hex bytes
//   <value name="Raw" type="REG_SZ" hex="41 42"/>                     the stored bytes exactly (e.g. a
//                                                                     text without its terminating null)
// The types REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, or a
// type number. Texts are written in UTF-8 in the profile and stored as the machine's narrow texts, in
// the code page that the section's `codepage` attribute names (1252, the default, or 932), since
// that is what the narrow Win32 calls answer on such a machine.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

namespace os {

enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
    kRegQword = 11,
};

struct RegistryData {
    uint32_t type = kRegNone;
    std::vector<unsigned char> bytes;
};

// The code page of a profile section ("codepage" attribute), 1252 when absent.
unsigned ProfileCodePage(const xmlNode* section);

// Reads one value element; answers false, with a line on standard error naming the element, for a
// type or data that cannot be read.
bool ReadProfileRegistryData(const xmlNode* element, unsigned code_page, RegistryData& data);

// Narrow texts in the machine's code page, from UTF-8 (characters the code page lacks become "?").
std::string Utf8ToMachineText(const std::string& utf8, unsigned code_page);

// Builders for tests and for the profile reader.
RegistryData TextData(const std::string& narrow, uint32_t type = kRegSz);
RegistryData MultiTextData(const std::vector<std::string>& narrow_texts);
RegistryData DwordData(uint32_t value);

}  // namespace os
