// The SMBIOS document: one tree per process holding the machine's SMBIOS structure table, built on
// the first request under the named mutex "legacy_smbios_mutex" and copied for every caller.
//
// The table comes from physical memory when the kernel access driver or the health device is there
// (the "_SM_" entry point in the 64 KB window at F0000h, the table inside the window or copied
// separately); otherwise, or when that road fails, from WMI's MSSmBios_RawSMBiosTables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rombuffer.h"
#include "smbios/smbioswalk.h"

class XmlObject;

// The process's copy of the BIOS window, on the shared ROM image.
class BIOS_Buffer : public ROMBuffer {
  public:
    BIOS_Buffer();
    virtual ~BIOS_Buffer();

    // Refreshes the window from physical memory.
    bool load();
    // The first 16-byte-aligned "_SM_" whose whole entry point lies in the window and whose two
    // checksums are right, or null.
    const uint8_t* FindEntryPoint();
    // Fills the window from a file instead of memory; at most the window's size is read.
    bool LoadBinaryFile(const std::string& path);
    bool checkForBinaryFile(const std::string& path);

  private:
    // The start of the shared image, whatever window base the last copy used (an empty signature
    // matches its first byte); null without an image.
    unsigned char* Image() { return SearchForSignature(""); }
};

// Whether the bytes hold a whole, valid 32-bit entry point (available: the bytes that may be read).
bool IsValidSmbiosEntryPoint(const uint8_t* bytes, size_t available);

// A copy of the document, built first when this process has not built it yet.
XmlObject GetSmbiosXml();
// The document as text; while verbose also written to "smbios.xml" in the current directory.
std::string DumpSmbiosXml();

void LoadSmbios(XmlObject& root);
void PrintSmbios(XmlObject& root);
void PrintSmbiosTable(const uint8_t* entry_point, XmlObject& root);
void PrintSmbiosEntryPoint(const uint8_t* entry_point, XmlObject& root);
void PrintSmbiosFromWmi(XmlObject& root);
// The table bytes WMI reports and their version; false when there is none.
bool GetSmbiosTableBytesFromWmi(std::vector<uint8_t>& table, uint8_t& major, uint8_t& minor);
