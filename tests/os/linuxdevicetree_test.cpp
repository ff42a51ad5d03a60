// This Linux machine's device tree from sysfs: a captured tree built in the test directory, and the
// machine's own /sys.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os/linux/devicetree.h"
#include "support/testenvironment.h"

namespace {

using os::linux_host::ReadSysfsDeviceTree;

std::string Text(const os::DeviceNode& node, uint32_t property) {
    auto found = node.properties.find(property);
    if (found == node.properties.end()) return "<none>";
    std::string text(found->second.bytes.begin(), found->second.bytes.end());
    for (char& c : text)
        if (c == '\0') c = '|';
    return text;
}

// A missing property and one that is not four bytes long both give UINT32_MAX, which the tests use
// to say that a device has no such number.
uint32_t Dword(const os::DeviceNode& node, uint32_t property) {
    auto found = node.properties.find(property);
    if (found == node.properties.end() || found->second.bytes.size() != 4) return UINT32_MAX;
    uint32_t value = 0;
    std::memcpy(&value, found->second.bytes.data(), 4);
    return value;
}

// Creates every parent in turn: "/a/b/c" makes /a, /a/b and then /a/b/c. The search starts at 1 to
// pass over the leading slash. Results are ignored because a directory that exists already makes
// mkdir fail, so a real failure shows only when a file is written there.
void MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// A sysfs tree as the kernel lays it out: functions nested under their root bus and bridges in
// devices/, each linked from bus/pci/devices/, and the hot-plug slots in bus/pci/slots/.
class SysfsBuilder {
  public:
    explicit SysfsBuilder(const std::string& root) : root_(root) {
        MakeDirectories(root_ + "/bus/pci/devices");
        MakeDirectories(root_ + "/bus/pci/slots");
    }

    // Filled by position in the tests, so the order of the fields matters: vendor, device, three
    // class bytes, revision, then the header type and subsystem.
    struct Header {
        uint16_t vendor, device;
        uint8_t base_class, sub_class, interface, revision;
        uint8_t header_type = 0;
        uint16_t subsystem_vendor = 0, subsystem = 0;
        size_t space = 256;  // 4096 for an extended configuration space
    };

    // path: the directories below devices/, the function's own last ("pci0000:00/0000:00:1c.0").
    SysfsBuilder& Function(const std::string& path, const Header& h, bool subsystem_files = true) {
        const std::string directory = root_ + "/devices/" + path;
        MakeDirectories(directory);
        // Bytes not set below stay zero, and the file gets the full length of the space.
        std::vector<uint8_t> config(h.space, 0);
        Put16(config, 0x00, h.vendor);
        Put16(config, 0x02, h.device);
        config[0x08] = h.revision;
        // The class code is stored with its lowest part first: interface, subclass, then base
        // class.
        config[0x09] = h.interface;
        config[0x0A] = h.sub_class;
        config[0x0B] = h.base_class;
        config[0x0E] = h.header_type;
        // The mask drops the multi-function bit, so the header type 0x80 counts as type 0. Only
        // that type keeps subsystem words at these offsets; a bridge's subsystem is given by the
        // files alone.
        if ((h.header_type & 0x7F) == 0) {
            Put16(config, 0x2C, h.subsystem_vendor);
            Put16(config, 0x2E, h.subsystem);
        }
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the tree is read.
        std::ofstream(directory + "/config", std::ios::binary)
            .write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
        if (subsystem_files) {
            Number(directory + "/subsystem_vendor", h.subsystem_vendor);
            Number(directory + "/subsystem_device", h.subsystem);
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string link = root_ + "/bus/pci/devices/" + name;
        // The link is relative to bus/pci/devices, three levels below the root, so the whole tree
        // works wherever the test directory lies. Following it leads to the nested directory,
        // where the parent can be seen.
        EXPECT_EQ(symlink(("../../../devices/" + path).c_str(), link.c_str()), 0) << link;
        return *this;
    }

    // The address names domain, bus and device without a function, so one slot covers all
    // functions of its device.
    SysfsBuilder& Slot(const std::string& name, const std::string& address) {
        MakeDirectories(root_ + "/bus/pci/slots/" + name);
        std::ofstream(root_ + "/bus/pci/slots/" + name + "/address") << address << "\n";
        return *this;
    }

  private:
    // Configuration space is little-endian: 0x8086 is stored as 86 80.
    static void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    // Writes the kernel's text form of an id, so 0x1F3A becomes "0x1f3a" and a newline.
    static void Number(const std::string& path, unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x\n", value);
        std::ofstream(path) << text;
    }
    std::string root_;
};

using Header = SysfsBuilder::Header;

TEST(LinuxDeviceTree, FunctionsTakeWindowsFormsAndTheirParentsFromTheSysfsHierarchy) {
    const std::string root = tervox::test::TestDirectory() + "/sys";
    // The 4096-byte space is what sets this bus apart from bus 80, whose function has only 256
    // bytes.
    Header host{0x8086, 0x2020, 0x06, 0x00, 0x00, 0x04, 0, 0x1F3A, 0x0B21, 4096};
    Header port{0x8086, 0xA190, 0x06, 0x04, 0x00, 0xF9, 0x01, 0x1F3A, 0x0B21};
    Header nic{0x8086, 0x1521, 0x02, 0x00, 0x00, 0x01, 0x80, 0x1F3A, 0x0D12};
    Header conventional{0x1000, 0x0030, 0x01, 0x00, 0x00, 0x08, 0, 0x1000, 0x8000};
    SysfsBuilder(root)
        .Function("pci0000:00/0000:00:00.0", host)
        .Function("pci0000:00/0000:00:1c.0", port)
        .Function("pci0000:00/0000:00:1c.0/0000:01:00.0", nic)
        .Function("pci0000:00/0000:00:1c.0/0000:01:00.1", nic, false)
        .Function("pci0000:80/0000:80:02.0", conventional)
        .Function("pci0001:00/0001:00:00.0", conventional)  // another domain: not read
        .Slot("3-1", "0000:01:00")
        .Slot("Riser", "0000:80:02");
    const std::vector<os::DeviceNode> nodes = ReadSysfsDeviceTree(root);
    // The map points into the vector above, which is const and so cannot move its nodes while the
    // pointers are in use.
    std::map<std::string, const os::DeviceNode*> by_location;
    std::vector<std::string> ids;
    for (const os::DeviceNode& node : nodes) {
        ids.push_back(node.instance_id);
        by_location[Text(node, os::kSpdrpLocationInformation)] = &node;
    }
    // The root that holds a function with extended configuration space is expected as PNP0A08, the
    // other as PNP0A03.
    const std::string express = "ACPI\\PNP0A08\\0", conventional_root = "ACPI\\PNP0A03\\1";
    // Two roots and five functions; the sixth function lies in domain 0001 and is left out.
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids[0], express);
    EXPECT_EQ(ids[1], conventional_root);
    EXPECT_EQ(Text(nodes[0], os::kSpdrpDeviceDesc), std::string("PCI Express Root Complex") + '|');
    EXPECT_EQ(Text(nodes[1], os::kSpdrpHardwareId), "ACPI\\PNP0A03|*PNP0A03||");

    // The end of an instance id is not spelled out in this test, so the port's id is taken from
    // the result and serves as the expected parent. Device 0x1c is 28 in decimal.
    const std::string port_id = by_location.at("PCI bus 0, device 28, function 0|")->instance_id;
    struct Case {
        const char* location;
        // Only the start of the id is compared. SUBSYS puts the subsystem before its vendor, so
        // 0x0D12 and 0x1F3A give 0D121F3A. The digit after the next backslash is 3 for functions
        // directly below a root and 4 for those behind the port.
        const char* id_start;
        std::string parent;
        const char* description;
        // Slot "3-1" gives both functions of device 01:00 the number 3. "Riser" has no number to
        // give, so 80:02.0 has none.
        uint32_t ui_number;
    } const cases[] = {
        {"PCI bus 0, device 0, function 0|", "PCI\\VEN_8086&DEV_2020&SUBSYS_0B211F3A&REV_04\\3&", express,
         "Bridge|", UINT32_MAX},
        {"PCI bus 0, device 28, function 0|", "PCI\\VEN_8086&DEV_A190&SUBSYS_0B211F3A&REV_F9\\3&", express,
         "Bridge|", UINT32_MAX},
        {"PCI bus 1, device 0, function 0|", "PCI\\VEN_8086&DEV_1521&SUBSYS_0D121F3A&REV_01\\4&", port_id,
         "Network controller|", 3},
        // Without the kernel's subsystem files the header's own words serve.
        {"PCI bus 1, device 0, function 1|", "PCI\\VEN_8086&DEV_1521&SUBSYS_0D121F3A&REV_01\\4&", port_id,
         "Network controller|", 3},
        {"PCI bus 128, device 2, function 0|", "PCI\\VEN_1000&DEV_0030&SUBSYS_80001000&REV_08\\3&",
         conventional_root, "Mass storage controller|", UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        ASSERT_EQ(by_location.count(c.location), 1u);
        const os::DeviceNode& node = *by_location.at(c.location);
        // Searching backwards from position 0 can match only there, which makes this a test for
        // the start of the string.
        EXPECT_EQ(node.instance_id.rfind(c.id_start, 0), 0u) << node.instance_id;
        EXPECT_EQ(node.parent_id, c.parent);
        EXPECT_EQ(Text(node, os::kSpdrpDeviceDesc), c.description);
        EXPECT_EQ(Dword(node, os::kSpdrpUiNumber), c.ui_number);
        EXPECT_EQ(Text(node, os::kSpdrpEnumeratorName), "PCI|");
    }
    const os::DeviceNode& first = *by_location.at("PCI bus 1, device 0, function 0|");
    const os::DeviceNode& second = *by_location.at("PCI bus 1, device 0, function 1|");
    // Both functions share vendor, device, subsystem and revision, so only the end of the id can
    // tell them apart.
    EXPECT_NE(first.instance_id, second.instance_id);
    // The list goes from the most exact id to the most general: with revision, without it, then
    // with the full class code and with the class code less its interface byte.
    EXPECT_EQ(Text(second, os::kSpdrpHardwareId),
              "PCI\\VEN_8086&DEV_1521&SUBSYS_0D121F3A&REV_01|PCI\\VEN_8086&DEV_1521&SUBSYS_0D121F3A|"
              "PCI\\VEN_8086&DEV_1521&CC_020000|PCI\\VEN_8086&DEV_1521&CC_0200||");
    // The address is 1 for device 0, function 1, while the bus is a property of its own.
    EXPECT_EQ(Dword(second, os::kSpdrpAddress), 1u);
    EXPECT_EQ(Dword(second, os::kSpdrpBusNumber), 1u);

    // The stand-in's walk over these devices gives each function its upstream bridge.
    for (const os::DeviceNode& node : nodes) os::AddDeviceNode(node);
    uint32_t parent = 0;
    ASSERT_EQ(os::CM_Get_Parent(&parent, 6, 0), os::kCrSuccess);  // 01:00.1
    char id[256] = {};
    ASSERT_EQ(os::CM_Get_Device_ID(parent, id, sizeof id, 0), os::kCrSuccess);
    // The walk gives the parent as a number, so its id is fetched to compare it with the port's.
    EXPECT_EQ(id, port_id);
}

// Bytes this process has read through read system calls so far.
uint64_t BytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    // The file is a list of names and numbers, read in pairs until the wanted name turns up. If
    // the file cannot be opened or the name is missing, the result is 0, which the caller treats
    // as a failure. The counter belongs to the whole process, so reads on other threads would
    // count too.
    while (io >> field >> value) {
        if (field == "rchar:") return value;
    }
    return 0;
}

// Each dword sysfs reads from a configuration space is an access to the device, so the tree reads
// a function's header and not the rest of its space.
TEST(LinuxDeviceTree, OnlyAFunctionsHeaderIsReadFromItsConfigurationSpace) {
    // A directory of its own keeps the functions of the other test's tree out of the count.
    const std::string root = tervox::test::TestDirectory() + "/sys-header";
    Header host{0x8086, 0x2020, 0x06, 0x00, 0x00, 0x04, 0, 0x1F3A, 0x0B21, 4096};
    SysfsBuilder(root).Function("pci0000:00/0000:00:00.0", host);
    const uint64_t before = BytesReadByThisProcess();
    ASSERT_GT(before, 0u) << "/proc/self/io cannot be read";
    const std::vector<os::DeviceNode> nodes = ReadSysfsDeviceTree(root);
    const uint64_t read = BytesReadByThisProcess() - before;
    // The root comes first and the function second, which is why the id is looked for in the
    // second node.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].instance_id.rfind("PCI\\VEN_8086&DEV_2020&SUBSYS_0B211F3A&REV_04\\3&", 0), 0u)
        << nodes[1].instance_id;
    // The header, the two subsystem files and this reading of /proc/self/io; not the 4096 bytes.
    EXPECT_LT(read, 1024u);
}

TEST(LinuxDeviceTree, AMachineWithoutPciDevicesHasNoDevices) {
    // Without a tree not even a root is reported.
    EXPECT_TRUE(ReadSysfsDeviceTree(tervox::test::TestDirectory() + "/nothing").empty());
}

// This machine's own functions: every one of domain 0 once, under the function or root bus that
// holds its directory.
TEST(LinuxDeviceTree, ThisMachinesFunctionsHangBelowTheirUpstreamBridges) {
    const std::vector<os::DeviceNode> nodes = ReadSysfsDeviceTree(os::linux_host::kSysfsRoot);
    // Filled completely before the checks start, so a function can be matched with its bridge
    // whichever of them is listed first.
    std::map<std::string, std::string> id_of_location;
    for (const os::DeviceNode& node : nodes)
        id_of_location[Text(node, os::kSpdrpLocationInformation)] = node.instance_id;
    size_t functions = 0;
    for (const os::DeviceNode& node : nodes) {
        const std::string location = Text(node, os::kSpdrpLocationInformation);
        // Root buses have no location and no entry in bus/pci/devices, so they are not counted as
        // functions.
        if (location == "<none>") continue;
        ++functions;
        unsigned bus = 0, device = 0, function = 0;
        ASSERT_EQ(
            std::sscanf(location.c_str(), "PCI bus %u, device %u, function %u", &bus, &device, &function), 3);
        char name[64];
        // Locations are decimal and sysfs names are hexadecimal: bus 128, device 28, function 0
        // becomes 0000:80:1c.0.
        std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x", bus, device, function);
        // Follows the link into devices/, where the directory above a function belongs to what it
        // hangs from. With a null buffer realpath allocates the result, so it is copied and then
        // freed.
        char* resolved = realpath(name, nullptr);
        ASSERT_NE(resolved, nullptr) << name;
        std::string path(resolved);
        free(resolved);
        const std::string above = path.substr(0, path.rfind('/'));
        // For a path ending in 0000:00:1c.0/0000:01:00.0 this is 0000:00:1c.0, the bridge.
        const std::string above_name = above.substr(above.rfind('/') + 1);
        unsigned b = 0, d = 0, f = 0;
        // All three numbers are read only when the name is that of a function. A root bus such as
        // pci0000:00 fails at the first character and falls to the other branch.
        if (std::sscanf(above_name.c_str(), "0000:%x:%x.%x", &b, &d, &f) == 3) {
            char upstream[64];
            std::snprintf(upstream, sizeof upstream, "PCI bus %u, device %u, function %u|", b, d, f);
            // The key ends in a bar because the map was filled with rendered strings. A bridge
            // absent from the tree makes at() throw, which fails the test too.
            EXPECT_EQ(node.parent_id, id_of_location.at(upstream)) << location;
        } else {
            // The shortened prefix fits both kinds of root, PNP0A03 and PNP0A08.
            EXPECT_EQ(node.parent_id.rfind("ACPI\\PNP0A0", 0), 0u) << location;
        }
        std::ifstream vendor(path + "/vendor"), device_file(path + "/device");
        unsigned vendor_id = 0, device_id = 0;
        // In hexadecimal mode the stream accepts the 0x that the kernel writes in front.
        vendor >> std::hex >> vendor_id;
        device_file >> std::hex >> device_id;
        char ids[32];
        std::snprintf(ids, sizeof ids, "PCI\\VEN_%04X&DEV_%04X&", vendor_id, device_id);
        EXPECT_EQ(node.instance_id.rfind(ids, 0), 0u) << node.instance_id;
    }
    // Counts the entries of domain 0 straight from the directory, so a function that the tree
    // drops or lists twice shows up as a difference.
    size_t listed = 0;
    if (DIR* directory = opendir("/sys/bus/pci/devices")) {
        while (dirent* entry = readdir(directory)) listed += std::strncmp(entry->d_name, "0000:", 5) == 0;
        closedir(directory);
    }
    EXPECT_EQ(functions, listed);
    // The skip comes last, so a machine without PCI functions has still been checked for reporting
    // none.
    if (listed == 0) GTEST_SKIP() << "no PCI functions in sysfs on this machine";
}

}  // namespace
