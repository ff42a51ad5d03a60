#include "sysconfig/pcivendorlist.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/log.h"
#include "common/windows/files.h"
#include "sysconfig/checkedptrarray.h"

namespace {

constexpr const char* kVendorListFile = "./pcivendors.txt";
// The name starts after four digits and a separator.
constexpr size_t kNameColumn = 5;
// Longer lines are cut there; what follows is not read as a line of its own.
constexpr size_t kMaxLineLength = 1023;

struct PciVendorEntry {
    uint16_t id;
    std::string name;
};

// Filled once, entries kept until the process ends. The lock keeps two threads' first lookups from
// filling it at the same time.
struct PciVendorList {
    ~PciVendorList() {
        for (uint32_t i = 0; i < entries.Count(); ++i) delete entries.At(i);
    }
    std::mutex lock;
    CheckedPtrArray<PciVendorEntry> entries;
};

PciVendorList& VendorList() {
    static PciVendorList vendor_list_of_this_process;
    return vendor_list_of_this_process;
}

// The name without trailing blanks and control characters (the line end among them).
std::string VendorName(const std::string& line) {
    if (line.size() <= kNameColumn) return std::string();
    size_t end = line.size();
    while (end > kNameColumn && static_cast<unsigned char>(line[end - 1]) <= 0x20) --end;
    return line.substr(kNameColumn, end - kNameColumn);
}

void AddVendorLine(std::string line, PciVendorList& list) {
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    const char* start = line.c_str();
    char* end = nullptr;
    const unsigned long id = std::strtoul(start, &end, 16);
    if (end == start) return;
    list.entries.Add(new PciVendorEntry{static_cast<uint16_t>(id & 0xFFFF), VendorName(line)});
}

void LoadVendorFile(PciVendorList& list) {
    // Only a regular file: a FIFO of the name would hold the first lookup, and the PCI summary's
    // build with its semaphore, for ever.
    const std::optional<std::string> text = ReadRegularFile(kVendorListFile);
    if (!text) {
        LogMessage("unable to open %s\n", kVendorListFile);
        return;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) AddVendorLine(line, list);
}

}  // namespace

void LoadPciVendorList() {
    PciVendorList& list = VendorList();
    std::lock_guard<std::mutex> guard(list.lock);
    LoadVendorFile(list);
}

bool LookupPciVendorName(uint16_t vendor, std::string& name) {
    PciVendorList& list = VendorList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.entries.Count() == 0) LoadVendorFile(list);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(list.entries.Count()) - 1;
    while (high >= low) {
        const int64_t middle = (low + high) / 2;
        const PciVendorEntry& entry = *list.entries.At(static_cast<uint32_t>(middle));
        if (entry.id < vendor) {
            low = middle + 1;
        } else if (entry.id > vendor) {
            high = middle - 1;
        } else {
            name = entry.name;
            return true;
        }
    }
    // The second source of vendor names that the system consults knows none.
    return false;
}
