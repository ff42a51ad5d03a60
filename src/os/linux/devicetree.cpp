/*
 * Builds a Windows-style device tree from the PCI functions that sysfs lists for domain 0.
 * Functions are first collected in a map by address, with their parent taken from the canonical
 * directory path and a few bytes of their configuration header. A root node is then made for each
 * root bus that has a function directly on it, and after that the functions are named, parents
 * before children, because an identifier contains a hash of the parent's. The nodes come out with
 * the roots first and the functions after them in address order. What cannot be read falls back to
 * all ones or is left out, and does not stop the walk.
 */
#include "os/linux/devicetree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

namespace os::linux_host {
namespace {

// Base class names of the PCI class codes.
struct ClassName {
    uint8_t base_class;
    const char* name;
};
// The codes have a gap between 0x13 and 0x40, so rows are found by comparing the code and not by
// index.
constexpr ClassName kClassNames[] = {
    {0x00, "Unclassified device"},
    {0x01, "Mass storage controller"},
    {0x02, "Network controller"},
    {0x03, "Display controller"},
    {0x04, "Multimedia controller"},
    {0x05, "Memory controller"},
    {0x06, "Bridge"},
    {0x07, "Communication controller"},
    {0x08, "Generic system peripheral"},
    {0x09, "Input device controller"},
    {0x0A, "Docking station"},
    {0x0B, "Processor"},
    {0x0C, "Serial bus controller"},
    {0x0D, "Wireless controller"},
    {0x0E, "Intelligent controller"},
    {0x0F, "Satellite communications controller"},
    {0x10, "Encryption controller"},
    {0x11, "Signal processing controller"},
    {0x12, "Processing accelerators"},
    {0x13, "Non-Essential Instrumentation"},
    {0x40, "Coprocessor"},
};
constexpr const char* kUnassignedClass = "Unassigned class";

// The standard configuration header; sysfs gives at least this much to every reader.
constexpr size_t kHeaderBytes = 64;
constexpr size_t kIdentityBytes = 16;      // up to the header type and BIST
constexpr size_t kSubsystemOffset = 0x2C;  // subsystem vendor and subsystem, header type 0
// A config file larger than this shows that the function has the extended space of PCI Express.
constexpr off_t kStandardConfigBytes = 256;

struct Address {
    unsigned bus = 0, device = 0, function = 0;
    // Numeric order by bus, then device, then function; the map of functions takes its order from
    // this, and so do the nodes returned.
    bool operator<(const Address& other) const {
        return std::tie(bus, device, function) < std::tie(other.bus, other.device, other.function);
    }
};

struct Function {
    Address address;
    std::string directory;  // the canonical /sys/devices path
    enum { kNoParent, kRootBus, kBridge } parent_kind = kNoParent;
    unsigned root_bus = 0;  // kRootBus
    Address bridge;         // kBridge
    // Holds kHeaderBytes bytes before anything reads it, so the fixed offsets used below are in
    // range.
    std::vector<uint8_t> header;
    bool extended_space = false;
    // Empty until the function has been named; a filled value marks it as done.
    std::string id;
};

// "DDDD:BB:DD.F" of domain 0, nothing before or after.
bool ParseFunctionName(const std::string& name, Address* address) {
    unsigned domain = 0;
    // Receives the number of characters used. The %n does not count towards the four matches, so
    // the length is compared separately: "0000:00:1f.3" uses all 12, while a name with something
    // after it is refused.
    int end = 0;
    if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%n", &domain, &address->bus, &address->device,
                    &address->function, &end) != 4 ||
        static_cast<size_t>(end) != name.size())
        return false;
    // The scan admits device numbers up to 0xFF and functions up to 0xF; PCI has 32 devices on a
    // bus and 8 functions in a device.
    return domain == 0 && address->device < 32 && address->function < 8;
}

// "pci0000:BB", a root bus of domain 0.
bool ParseRootBusName(const std::string& name, unsigned* bus) {
    unsigned domain = 0;
    int end = 0;
    if (std::sscanf(name.c_str(), "pci%4x:%2x%n", &domain, bus, &end) != 2 ||
        static_cast<size_t>(end) != name.size())
        return false;
    return domain == 0;
}

std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(directory);
    }
    // The order of readdir is unspecified; sorting makes results repeatable and decides which of
    // two slots for one device wins in ReadSlots. A directory that cannot be opened gives an empty
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string CanonicalPath(const std::string& path) {
    // The entries under bus/pci/devices are links, and only the resolved path shows the parent
    // directory. The buffer comes from realpath and must be freed.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string canonical(resolved);
    free(resolved);
    return canonical;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Bytes [offset, offset + length) of the configuration space into the header; what cannot be read
// stays as it is (all ones, as the bus answers). Only the bytes the tree uses are asked for: each
// dword that sysfs reads is an access to the device, and a buffered stream would read ahead through
// the whole space.
void ReadConfigBytes(const std::string& config, size_t offset, size_t length, std::vector<uint8_t>& header) {
    // The range asked for must lie inside the header, which is not resized here.
    const int fd = open(config.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            pread(fd, header.data() + offset + done, length - done, static_cast<off_t>(offset + done));
        // An interrupted read is tried again; end of file or another error ends the loop and keeps
        // the bytes already read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// A number file of sysfs ("0x8086"); false when missing or not a number.
bool ReadNumberFile(const std::string& path, unsigned long* value) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 16);
    // Refuses text without digits and text with something after them. The value may have been
    // overwritten even when the result is false.
    return end != text.c_str() && *end == '\0';
}

// Configuration space is little-endian: bytes 86 80 give 0x8086. Both bytes must be in range.
unsigned Word(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<unsigned>(bytes[offset] | bytes[offset + 1] << 8);
}

// The 32-bit FNV-1a hash, wrapping on overflow. It is the same on each run, which keeps the
// identifiers stable; an empty parent hashes to 0x811C9DC5.
uint32_t Fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer text is cut to 511 characters, still terminated.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

const char* ClassDescription(uint8_t base_class) {
    for (const ClassName& row : kClassNames) {
        if (row.base_class == base_class) return row.name;
    }
    return kUnassignedClass;
}

// The UI number of each device (bus, device) that a slot names: the slot name's leading digits.
std::map<std::pair<unsigned, unsigned>, uint32_t> ReadSlots(const std::string& slots) {
    std::map<std::pair<unsigned, unsigned>, uint32_t> numbers;
    for (const std::string& name : DirectoryNames(slots)) {
        std::ifstream file(slots + "/" + name + "/address");
        std::string text;
        unsigned domain = 0, bus = 0, device = 0;
        // A slot's address names bus and device without a function, as in "0000:03:00".
        if (!(file >> text) || std::sscanf(text.c_str(), "%4x:%2x:%2x", &domain, &bus, &device) != 3 ||
            domain != 0)
            continue;
        size_t digits = 0;
        while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') ++digits;
        // A slot named "3-1" counts as 3; a name that does not start with a digit gives no number.
        // Nine digits at most keep the value within 32 bits.
        if (digits == 0) continue;
        // When two slots name the same device, emplace keeps the first in name order.
        numbers.emplace(std::make_pair(bus, device),
                        static_cast<uint32_t>(std::stoul(name.substr(0, digits))));
    }
    return numbers;
}

}  // namespace

std::vector<DeviceNode> ReadSysfsDeviceTree(const std::string& sysfs_root) {
    const std::string devices = sysfs_root + "/bus/pci/devices";
    std::map<Address, Function> functions;
    for (const std::string& name : DirectoryNames(devices)) {
        Function f;
        if (!ParseFunctionName(name, &f.address)) continue;
        f.directory = CanonicalPath(devices + "/" + name);
        if (f.directory.empty()) continue;
        // For ".../pci0000:00/0000:00:1c.0/0000:03:00.0" this is "0000:00:1c.0", so the parent is
        // the bridge at bus 0, device 0x1c. Directly under "pci0000:00" the parent is root bus 0;
        // under any other name there is none.
        const std::string above = BaseName(DirectoryOf(f.directory));
        if (ParseFunctionName(above, &f.bridge))
            f.parent_kind = Function::kBridge;
        else if (ParseRootBusName(above, &f.root_bus))
            f.parent_kind = Function::kRootBus;
        const std::string config = f.directory + "/config";
        // Identifiers, revision, class and header type; the subsystem words only when they are wanted.
        f.header.assign(kHeaderBytes, 0xFF);
        ReadConfigBytes(config, 0, kIdentityBytes, f.header);
        struct stat status {};
        f.extended_space = stat(config.c_str(), &status) == 0 && status.st_size > kStandardConfigBytes;
        functions.emplace(f.address, std::move(f));
    }

    // Host bridges, one per root bus in bus order.
    std::map<unsigned, bool> root_buses;  // bus -> a function on it has an extended space
    for (const auto& [address, f] : functions) {
        // Indexing adds the bus as false when it is first met, so a bus without extended space
        // gets its root too. Functions behind bridges have no say in it.
        if (f.parent_kind == Function::kRootBus) root_buses[f.root_bus] |= f.extended_space;
    }
    std::vector<DeviceNode> nodes;
    std::map<unsigned, std::string> root_ids;
    for (const auto& [bus, express] : root_buses) {
        const char* hardware = express ? "PNP0A08" : "PNP0A03";
        DeviceNode root;
        // The number is the count of roots named so far: buses 00 and 80 get 0 and 1. The
        // identifier must therefore be made before this root is added to root_ids.
        root.instance_id = Format("ACPI\\%s\\%zu", hardware, root_ids.size());
        root.properties[kSpdrpDeviceDesc] = TextData(express ? "PCI Express Root Complex" : "PCI Bus");
        root.properties[kSpdrpHardwareId] =
            MultiTextData({Format("ACPI\\%s", hardware), Format("*%s", hardware)});
        root.properties[kSpdrpEnumeratorName] = TextData("ACPI");
        root_ids[bus] = root.instance_id;
        nodes.push_back(std::move(root));
    }

    // A function's identifier names its parent's, so parents are named first (a parent is the
    // directory above, so there is no loop); a bridge that is not listed leaves its functions at
    // the top.
    const std::map<std::pair<unsigned, unsigned>, uint32_t> slots = ReadSlots(sysfs_root + "/bus/pci/slots");
    // Calls itself for the parent, hence the std::function. The reference it returns stays valid
    // because map elements do not move.
    std::function<const std::string&(Function&)> identify = [&](Function& f) -> const std::string& {
        if (!f.id.empty()) return f.id;
        std::string parent;
        // Stays true for a function without a known parent, which then takes the root bus form of
        // the identifier with an empty parent hashed.
        bool on_root_bus = true;
        if (f.parent_kind == Function::kRootBus) {
            parent = root_ids[f.root_bus];
        } else if (f.parent_kind == Function::kBridge) {
            auto found = functions.find(f.bridge);
            if (found != functions.end()) parent = identify(found->second);
            on_root_bus = false;
        }
        // A reference, not a copy, so the subsystem bytes read into the header further down are
        // seen through it.
        const std::vector<uint8_t>& h = f.header;
        unsigned long subsystem_vendor = 0, subsystem = 0;
        // The top bit only marks a device with several functions, so 0x80 is type 0 as well. An
        // unread header gives 0x7F, which is not, and its subsystem then falls back to 0.
        const bool header_type_0 = (h[0x0E] & 0x7F) == 0;
        if (!ReadNumberFile(f.directory + "/subsystem_vendor", &subsystem_vendor) ||
            !ReadNumberFile(f.directory + "/subsystem_device", &subsystem)) {
            // Both words come from the header if either sysfs file fails. Other header types hold
            // something else at this offset, so they are not read and count as 0.
            if (header_type_0) ReadConfigBytes(f.directory + "/config", kSubsystemOffset, 4, f.header);
            subsystem_vendor = header_type_0 ? Word(h, 0x2C) : 0;
            subsystem = header_type_0 ? Word(h, 0x2E) : 0;
        }
        // Device in the upper five bits, function in the lower three: 1f.3 gives 0xFB.
        const unsigned devfn = f.address.device << 3 | f.address.function;
        const std::string instance = on_root_bus ? Format("3&%08X&0&%02X", Fnv1a(parent), devfn)
                                                 : Format("4&%08X&0&%04X", Fnv1a(parent), devfn);
        // The subsystem comes before its vendor: subsystem 0x1234 of vendor 0x8086 gives
        // SUBSYS_12348086. The masks hold the field to eight digits, which the cut by position
        // below depends on.
        f.id = Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04lX%04lX&REV_%02X\\%s", Word(h, 0), Word(h, 2),
                      subsystem & 0xFFFF, subsystem_vendor & 0xFFFF, h[0x08], instance.c_str());
        return f.id;
    };
    for (auto& [address, f] : functions) {
        const std::string id = identify(f);
        const std::vector<uint8_t>& h = f.header;
        const unsigned vendor = Word(h, 0), device = Word(h, 2);
        // Takes the eight digits back out of the identifier, so the hardware identifiers agree
        // with it without another read of the device.
        const std::string subsystem = id.substr(id.find("&SUBSYS_") + 8, 8);
        DeviceNode node;
        node.instance_id = id;
        if (f.parent_kind == Function::kRootBus) node.parent_id = root_ids[f.root_bus];
        // The bridge already has its identifier, since naming this function named its parents
        // first. A bridge that is not listed leaves the parent unset.
        if (f.parent_kind == Function::kBridge && functions.count(f.bridge) != 0)
            node.parent_id = functions.at(f.bridge).id;
        node.properties[kSpdrpDeviceDesc] = TextData(ClassDescription(h[0x0B]));
        // From the most specific match to the least: with subsystem and revision, without
        // revision, then by class code with and without the programming interface.
        node.properties[kSpdrpHardwareId] = MultiTextData(
            {Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%s&REV_%02X", vendor, device, subsystem.c_str(), h[0x08]),
             Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%s", vendor, device, subsystem.c_str()),
             Format("PCI\\VEN_%04X&DEV_%04X&CC_%02X%02X%02X", vendor, device, h[0x0B], h[0x0A], h[0x09]),
             Format("PCI\\VEN_%04X&DEV_%04X&CC_%02X%02X", vendor, device, h[0x0B], h[0x0A])});
        node.properties[kSpdrpLocationInformation] = TextData(
            Format("PCI bus %u, device %u, function %u", address.bus, address.device, address.function));
        node.properties[kSpdrpBusNumber] = DwordData(address.bus);
        // Device in the high word, function in the low one: 1f.3 gives 0x001F0003.
        node.properties[kSpdrpAddress] = DwordData(address.device << 16 | address.function);
        node.properties[kSpdrpEnumeratorName] = TextData("PCI");
        auto slot = slots.find({address.bus, address.device});
        // All functions of a device share its slot number; without a slot the property is absent,
        // not 0.
        if (slot != slots.end()) node.properties[kSpdrpUiNumber] = DwordData(slot->second);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

}  // namespace os::linux_host
