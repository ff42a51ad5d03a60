// The board lists: two XML documents of the suite, "allboards.xml" and "pciboards.xml", that name
// PCI boards by vendor and device, or by vendor, device, subsystem vendor and subsystem, and in the
// PCI-boards list also say which errors a board reports. Each is looked for first in the suite's
// fixed folder "/morvane/utils/", then in the current directory, at every lookup, so a lookup always
// sees the files as they are; a file is parsed again only when it has changed since it was parsed.
//
//   <TQBoardList>
//     <PCI><dev id="1000005D1F3A0C41"><name>...</name><HardwareErrorsSupport>1</...></dev></PCI>
//     <Controllers><dev id="8086A182"><name>...</name></dev></Controllers>
//   </TQBoardList>
//
// A list file that is not well-formed XML throws the parser's std::runtime_error out of every
// lookup that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/filestamp.h"
#include "common/xmlobject.h"

// One board list's files, tried in order at every load: the document of the first whose root is
// "TQBoardList", else what the last one left (empty when it is missing). Each file's document is
// kept with the file's stamp (common/filestamp.h) and parsed again only when the stamp changes; a
// file that does not parse is never kept, so every load throws on it, and one that cannot be read
// is tried again at every load. The caller serialises loads, and nobody changes the documents it
// hands out.
class BoardListFiles {
  public:
    explicit BoardListFiles(std::vector<std::string> paths);
    XmlObject& Load();

  private:
    struct File {
        std::string path;
        std::optional<FileStamp> kept;  // the settled stamp the document was parsed under
        XmlObject document;
    };
    void Refresh(File& file);

    std::vector<File> files_;
};

// The list's process-wide document, as it stands in the files (BoardListFiles). The reference stays
// valid for the process; a lookup on another thread may load it again.
XmlObject& LoadAllBoardsList();
XmlObject& LoadPciBoardsList();

// The text of the field (a child element of the `dev` entry, such as "name") of the entry with all
// four identifiers, else of the entry with vendor and device alone, in the all-boards or the
// PCI-boards list. True when the text is not empty.
bool LookupPciBoardValue(const std::string& field, std::string& value, uint16_t vendor, uint16_t device,
                         uint16_t subsystem_vendor, uint16_t subsystem, bool use_all_boards);
// The all-boards list first, then the PCI-boards list.
bool LookupPciBoardName(const std::string& field, std::string& value, uint16_t vendor, uint16_t device,
                        uint16_t subsystem_vendor, uint16_t subsystem);

// The board's "name", else, while the kernel access driver is closed, the description that the PCI
// summary gives the first function with these identifiers.
bool LookupDeviceDescription(uint16_t vendor, uint16_t device, std::string& description, bool use_all_boards);
bool LookupDeviceDescriptionWithSubsystem(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                                          uint16_t subsystem, std::string& description, bool use_all_boards);
// The PCI summary's road: false at once while the kernel access driver is open (the summary was
// built from these lists then). A matching function without a description leaves the text as it is.
bool DescriptionFromPciSummary(uint16_t vendor, uint16_t device, std::string& description);
bool DescriptionFromPciSummaryWithSubsystem(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                                            uint16_t subsystem, std::string& description);
// With subsystem in the all-boards list, then the PCI-boards list, then without subsystem in each.
uint8_t LookupPciDeviceName(std::string& name, uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                            uint16_t subsystem);

// The name of the all-boards list's `Controllers` entry of vendor and device, or, when a subsystem
// identifier is not 0, of its `PCI` entry with all four. Ids compare exactly; false unless the list's
// root is "TQBoardList".
bool LookupControllerName(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem,
                          std::string& name);
// The three error-support numbers of the PCI-boards list's `PCI` entry whose id is the identifier
// as "%08X" (vendor in the high word); a number the entry does not give is 0.
bool GetBoardErrorSupportFlags(uint32_t id, uint8_t& hardware_errors, uint8_t& format_errors,
                               uint8_t& predictive_failure_errors);
