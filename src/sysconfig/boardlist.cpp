/*
 * Looks up PCI boards by their identifiers in two XML lists, and for descriptions also in the PCI
 * summary. Each list has its own lock and two candidate paths; a lookup holds the lock through
 * BoardListReading, which first reloads a file that has changed. Entry ids are upper-case
 * hexadecimal without separators: eight digits for vendor and device, sixteen with the subsystem.
 * The broader name lookups chain the narrower ones and stop at the first that succeeds.
 */
#include "sysconfig/boardlist.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/windows/processmutex.h"
#include "common/xmlobject.h"
#include "platform/driver.h"
#include "sysconfig/ownmodule.h"

namespace {

// Root element name that marks a document as a usable list; Load and the direct lookups compare
// against it.
constexpr const char* kBoardListRoot = "TQBoardList";
constexpr int kBoardListLockTimeoutMilliseconds = 9999;

// Ties a list's files to the mutex that guards them. The object's address also identifies the
// list, as BoardListReading compares it.
struct BoardList {
    BoardList(const char* first, const char* second) : files({first, second}) { CreateProcessMutex(mutex); }
    ~BoardList() { CloseProcessMutex(mutex); }

    BoardListFiles files;
    ProcessMutex mutex;
};

BoardList& AllBoards() {
    // Built on the first call and kept until the program ends. The order of the paths is their
    // priority: the second, relative to the working directory, is tried only when the first does
    // not give a board list.
    static BoardList all_boards("/morvane/utils/allboards.xml", "./allboards.xml");
    return all_boards;
}

BoardList& PciBoards() {
    static BoardList pci_boards("/morvane/utils/pciboards.xml", "./pciboards.xml");
    return pci_boards;
}

// The lock covers the load alone and is released on return, while the reference goes on pointing
// into the shared list. Whoever reads the document must hold the list's lock as well, as
// BoardListReading does.
XmlObject& LoadBoardList(BoardList& list, int line) {
    MutexLock lock(&list.mutex, kBoardListLockTimeoutMilliseconds, line);
    return list.files.Load();
}

// A lookup holds the list's lock (it is recursive) while it loads and reads the document, so that a
// lookup on another thread cannot replace the document under it.
class BoardListReading {
  public:
    BoardListReading(BoardList& list, int line)
        : lock_(&list.mutex, kBoardListLockTimeoutMilliseconds, line),
          document_(&list == &AllBoards() ? LoadAllBoardsList() : LoadPciBoardsList()) {}
    XmlObject& Document() { return document_; }

  private:
    // Must stay declared before document_: members are initialized in this order, so the lock is
    // taken before the load and held until the object goes away.
    MutexLock lock_;
    XmlObject& document_;
};

// The next entry, from position `next` on, whose id is the text exactly (case included); null when
// there is none.
XmlObject* FindBoardEntry(XmlObject::NodeList& entries, size_t& next, const std::string& id) {
    while (next < entries.size()) {
        // The position moves on before the comparison, so a further call with the same next
        // resumes behind the entry just returned.
        XmlObject* entry = entries[next++];
        if (entry->GetAttributeValue("id", "") == id) return entry;
    }
    return nullptr;
}

const XmlObject* FirstChildNamed(XmlObject& element, const char* name) {
    const XmlObject::NodeList children = element.ChildrenByName(name);
    return children.empty() ? nullptr : children.front();
}

// A missing entry child counts as 0, the same as a child that says 0.
uint8_t ErrorSupportNumber(XmlObject& entry, const char* name) {
    const XmlObject* child = FirstChildNamed(entry, name);
    return child != nullptr ? static_cast<uint8_t>(LeadingDecimal(child->GetText())) : 0;
}

// The identifiers a function of the PCI summary must carry, as its property values give them in
// hexadecimal; a value that is missing or no number does not match.
using WantedIdentifiers = std::vector<std::pair<const char*, uint16_t>>;

bool HasIdentifiers(const XmlObject& function, const WantedIdentifiers& wanted) {
    for (const auto& [property, expected] : wanted) {
        const std::string text = function.GetPropertyValue(property);
        char* end = nullptr;
        // Parsing stops at the first character that is no hexadecimal digit, so "8086h" matches
        // 0x8086. When nothing was parsed, end still equals the start, which keeps an empty value
        // from matching an expected 0.
        const unsigned long value = std::strtoul(text.c_str(), &end, 16);
        if (end == text.c_str() || value != expected) return false;
    }
    return true;
}

// True means that a function matched, not that a text was written: without a description attribute
// the argument stays as it was. The first match ends the search. Nothing is searched while the
// physical hardware is open.
bool DescriptionOfSummaryFunction(const WantedIdentifiers& wanted, std::string& description) {
    if (IsPhysicalHardwareOpen()) return false;
    const XmlObject summary(qorGetPCISummary());
    for (auto function = summary.ChildrenBegin(); function != summary.ChildrenEnd(); ++function) {
        if (!HasIdentifiers(*function, wanted)) continue;
        if (const XmlAttribute* text = function->FindAttribute("description")) description = text->GetValue();
        return true;
    }
    return false;
}

}  // namespace

BoardListFiles::BoardListFiles(std::vector<std::string> paths) {
    files_.reserve(paths.size());
    // Without a kept stamp, the first load reads the file.
    for (std::string& path : paths) files_.push_back(File{std::move(path), std::nullopt, XmlObject()});
}

XmlObject& BoardListFiles::Load() {
    // Gives an object without any paths a document to return.
    static XmlObject no_files;
    XmlObject* document = &no_files;
    // Stops at the first document with the right root, so later paths are not even refreshed. If
    // none has it, the last one tried is returned, and callers have to check the root name or
    // accept that their search finds nothing.
    for (File& file : files_) {
        Refresh(file);
        document = &file.document;
        if (document->GetName() == kBoardListRoot) break;
    }
    return *document;
}

void BoardListFiles::Refresh(File& file) {
    // Taken before the file is read, so that a change made during the read differs from the kept
    // stamp and causes a reload next time.
    const std::optional<FileStamp> stamp = StampOfRegularFile(file.path);
    if (stamp && file.kept && stamp->SameFileAs(*file.kept)) return;
    // Forgets the stamp before touching the document; if the load throws, the next call cannot
    // mistake the emptied document for a current one. References from earlier loads see the new
    // content.
    file.kept.reset();
    file.document = XmlObject();
    bool loaded = false;
    try {
        loaded = file.document.LoadXmlFile(file.path, false, false, -1);
    } catch (...) {
        file.document = XmlObject();  // nothing of a file that does not parse is kept
        throw;
    }
    // A file that could not be read is tried again at the next load.
    if (loaded && stamp && stamp->settled) file.kept = stamp;
}

XmlObject& LoadAllBoardsList() { return LoadBoardList(AllBoards(), __LINE__); }

XmlObject& LoadPciBoardsList() { return LoadBoardList(PciBoards(), __LINE__); }

// Tries the sixteen-digit id first, then vendor and device alone. For 8086, 1533, 103C and 0003
// these are "80861533103C0003" and "80861533". An entry whose field is empty counts as no hit and
// leads on to the second search. On failure value is left empty. The field goes into the node path
// as it stands.
bool LookupPciBoardValue(const std::string& field, std::string& value, uint16_t vendor, uint16_t device,
                         uint16_t subsystem_vendor, uint16_t subsystem, bool use_all_boards) {
    value.clear();
    BoardListReading list(use_all_boards ? AllBoards() : PciBoards(), __LINE__);
    value = list.Document().GetNodeValue(FormatString("PCI/dev[@id='%04X%04X%04X%04X']/%s", vendor, device,
                                                      subsystem_vendor, subsystem, field.c_str()),
                                         "");
    if (value.empty())
        value = list.Document().GetNodeValue(
            FormatString("PCI/dev[@id='%04X%04X']/%s", vendor, device, field.c_str()), "");
    return !value.empty();
}

bool LookupPciBoardName(const std::string& field, std::string& value, uint16_t vendor, uint16_t device,
                        uint16_t subsystem_vendor, uint16_t subsystem) {
    // Each call tries both id forms, so a vendor and device entry in the first list wins over an
    // exact subsystem entry in the second.
    return LookupPciBoardValue(field, value, vendor, device, subsystem_vendor, subsystem, true) ||
           LookupPciBoardValue(field, value, vendor, device, subsystem_vendor, subsystem, false);
}

// Passes a zero subsystem, so an id ending in eight zeros is tried before the short one. The
// summary is asked only when the list has no name.
bool LookupDeviceDescription(uint16_t vendor, uint16_t device, std::string& description,
                             bool use_all_boards) {
    return LookupPciBoardValue("name", description, vendor, device, 0, 0, use_all_boards) ||
           DescriptionFromPciSummary(vendor, device, description);
}

bool LookupDeviceDescriptionWithSubsystem(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                                          uint16_t subsystem, std::string& description, bool use_all_boards) {
    // The list may answer with the entry for vendor and device alone, whereas the summary function
    // must match all four identifiers.
    return LookupPciBoardValue("name", description, vendor, device, subsystem_vendor, subsystem,
                               use_all_boards) ||
           DescriptionFromPciSummaryWithSubsystem(vendor, device, subsystem_vendor, subsystem, description);
}

bool DescriptionFromPciSummary(uint16_t vendor, uint16_t device, std::string& description) {
    return DescriptionOfSummaryFunction({{"vendorID", vendor}, {"deviceID", device}}, description);
}

bool DescriptionFromPciSummaryWithSubsystem(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                                            uint16_t subsystem, std::string& description) {
    return DescriptionOfSummaryFunction({{"vendorID", vendor},
                                         {"deviceID", device},
                                         {"subVendorID", subsystem_vendor},
                                         {"subsystemID", subsystem}},
                                        description);
}

uint8_t LookupPciDeviceName(std::string& name, uint16_t vendor, uint16_t device, uint16_t subsystem_vendor,
                            uint16_t subsystem) {
    std::string found;
    // Each step includes its own summary search, so a summary match in the first step comes before
    // the second list is opened. The last two steps drop the subsystem.
    const bool named =
        LookupDeviceDescriptionWithSubsystem(vendor, device, subsystem_vendor, subsystem, found, true) ||
        LookupDeviceDescriptionWithSubsystem(vendor, device, subsystem_vendor, subsystem, found, false) ||
        LookupDeviceDescription(vendor, device, found, true) ||
        LookupDeviceDescription(vendor, device, found, false);
    // Assigned on failure too, when found is empty, so the caller's old name does not survive.
    name = found;
    return named ? 1 : 0;
}

// Unlike LookupPciBoardValue, tries a single id form and has no second attempt. When it returns
// false, name is unchanged.
bool LookupControllerName(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem,
                          std::string& name) {
    BoardListReading list(AllBoards(), __LINE__);
    if (list.Document().GetName() != kBoardListRoot) return false;
    // One non-zero half is enough to select the sixteen-digit ids under "PCI"; otherwise the
    // eight-digit ids under "Controllers" are searched.
    const bool with_subsystem = subsystem_vendor != 0 || subsystem != 0;
    const std::string id = with_subsystem
                               ? FormatString("%04X%04X%04X%04X", vendor, device, subsystem_vendor, subsystem)
                               : FormatString("%04X%04X", vendor, device);
    XmlObject* container = list.Document().SelectFirstNode(with_subsystem ? "PCI" : "Controllers", "");
    if (container == nullptr) return false;
    XmlObject::NodeList entries = container->ChildrenByName("dev");
    size_t next = 0;
    while (XmlObject* entry = FindBoardEntry(entries, next, id)) {
        // An entry without a name lets a later entry of the same id answer.
        if (const XmlObject* text = FirstChildNamed(*entry, "name")) {
            name = text->GetText();
            return true;
        }
    }
    return false;
}

// The id carries the vendor in its upper half and the device in its lower: 0x80861533 looks for
// "80861533". The three outputs are written only when an entry is found.
bool GetBoardErrorSupportFlags(uint32_t id, uint8_t& hardware_errors, uint8_t& format_errors,
                               uint8_t& predictive_failure_errors) {
    BoardListReading list(PciBoards(), __LINE__);
    if (list.Document().GetName() != kBoardListRoot) return false;
    XmlObject* container = list.Document().SelectFirstNode("PCI", "");
    if (container == nullptr) return false;
    XmlObject::NodeList entries = container->ChildrenByName("dev");
    size_t next = 0;
    // Only the first entry with this id is used, even if it lacks some of the three children.
    XmlObject* entry = FindBoardEntry(entries, next, FormatString("%08X", id));
    if (entry == nullptr) return false;
    hardware_errors = ErrorSupportNumber(*entry, "HardwareErrorsSupport");
    format_errors = ErrorSupportNumber(*entry, "FormatErrorsSupport");
    predictive_failure_errors = ErrorSupportNumber(*entry, "PredictiveFailureErrorsSupport");
    return true;
}
