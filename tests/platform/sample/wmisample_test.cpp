// WMI of the bundled sample server: its Plug and Play entities, buses and associations as the
// device inventory reads them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/xmldocument.h"
#include "os/wmismbios.h"
#include "platform/wmiclass.h"
#include "platform/wmiconnection.h"
#include "platform/wmiobjectpath.h"
#include "support/testenvironment.h"

namespace {

// A function of the sample server's PCI capture ("lspci -xxxx" text).
struct PciFunction {
    int bus = 0, device = 0, function = 0;
    std::array<uint8_t, 256> space{};
    // Configuration space is little-endian, so the byte at the higher offset is the upper half: 34
    // 12 reads as 0x1234.
    unsigned Word(int offset) const { return space[offset] | space[offset + 1] << 8; }
    // Bit 7 of the header type marks a multi-function device and is masked off, so 0x01 and 0x81
    // both count as a bridge.
    bool IsBridge() const { return (space[0x0E] & 0x7F) == 1; }
};

// The SMBIOS test at the end spells this path out again, so moving the profile means changing both
// places.
const std::string kProfile = "samples/machines/rack-server";

// The profile's capture, empty when it has none yet.
std::vector<PciFunction> ReadCapture() {
    std::vector<PciFunction> functions;
    const std::string dir = tervox::test::SourcePath(kProfile);
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return functions;
    std::string capture;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // The last match wins and readdir promises no order, so a profile should hold a single
        // capture. Without a match the path stays empty, the stream does not open and no line is
        // read.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lspci") == 0) capture = dir + "/" + name;
    }
    closedir(listing);
    std::ifstream file(capture);
    std::string line;
    while (std::getline(file, line)) {
        unsigned bus, device, function, offset;
        int used = 0;
        // "03:00.1 Ethernet" gives bus 3, device 0, function 1 and starts a function. In a data
        // row such as "10: 01 02" this scan stops where it wants the dot, so the row falls to the
        // second pattern. There used must be checked too: a word like "Capabilities" converts "Ca"
        // as hex but does not reach the colon.
        if (std::sscanf(line.c_str(), "%2x:%2x.%1u %n", &bus, &device, &function, &used) == 3 && used > 0) {
            functions.push_back(
                PciFunction{static_cast<int>(bus), static_cast<int>(device), static_cast<int>(function), {}});
        } else if (!functions.empty() && std::sscanf(line.c_str(), "%3x: %n", &offset, &used) == 1 &&
                   used > 0) {
            std::istringstream bytes(line.substr(static_cast<size_t>(used)));
            unsigned byte;
            for (unsigned i = 0; bytes >> std::hex >> byte; ++i) {
                // Rows of extended configuration space, from "100:" on, still parse but are
                // dropped here, as the array ends at 255.
                if (offset + i < 256) functions.back().space[offset + i] = static_cast<uint8_t>(byte);
            }
        }
    }
    return functions;
}

// Connects while it is built and keeps the outcome in result, to be checked before connection is
// relied on. Enumerators take a pointer to connection, so declare this object before them and it
// is destroyed after them.
struct Connected {
    Connected() { result = connection.Connect(L"\\\\.\\root\\CIMV2"); }
    WmiConnection connection;
    HRESULT result;
};

// subsystem packs two 16-bit numbers, the subsystem ID above the subsystem vendor, in the order
// the device identifier prints them.
struct PciId {
    unsigned vendor = 0, device = 0, subsystem = 0, revision = 0;
};

// The numbers of a Windows PCI device identifier, read as the PCI summary reads them.
bool ScanPciDeviceId(const std::string& id, PciId* out) {
    // The %s fields skip fixed widths, and their text is not compared. In
    // PCI\VEN_1234&DEV_5678&SUBSYS_00011234&REV_02 they take 8, 5, 8 and 5 characters, which
    // leaves 0x1234, 0x5678, 0x00011234 and 2 for the numbers. A text that breaks off early gives
    // false, possibly with out partly filled.
    char a[16], b[16], c[16], d[16];
    return std::sscanf(id.c_str(), "%8s%4X%5s%4X%8s%8X%5s%2X", a, &out->vendor, b, &out->device, c,
                       &out->subsystem, d, &out->revision) == 8;
}

// A failed query is recorded with EXPECT, because ASSERT returns without a value and cannot stand
// in a function that returns a count.
size_t Count(WmiConnection& connection, const std::wstring& wql) {
    WmiEnumerator enumerator(&connection);
    EXPECT_EQ(enumerator.ExecQuery(wql), 0) << WideToCodePage(wql, CP_UTF8);
    size_t count = 0;
    while (enumerator.Next() != nullptr) ++count;
    return count;
}

TEST(WmiSample, ConnectsToTheInventorysNamespace) {
    Connected wmi;
    EXPECT_EQ(wmi.result, 0);
    EXPECT_EQ(wmi.connection.ServerName(), L"RACKSRV01");
}

// Reads the entities first, then the bus associations that point at them, and last looks for each
// function of the capture among the entities of its bus.
TEST(WmiSample, EveryPciFunctionIsAnEntityOnItsBus) {
    const std::vector<PciFunction> functions = ReadCapture();
    ASSERT_FALSE(functions.empty()) << "the sample server's PCI capture is missing";
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    // Entities by __PATH, as the inventory keys them.
    std::map<std::wstring, std::string> device_ids;
    WmiEnumerator entities(&wmi.connection);
    ASSERT_EQ(entities.EnumerateInstances(L"Win32_PnPEntity"), 0);
    while (WmiObjectRef* entity = entities.Next()) {
        EXPECT_EQ(entity->GetPropertyText(L"__CLASS"), L"Win32_PnPEntity");
        EXPECT_FALSE(entity->GetPropertyText(L"ClassGuid").empty());
        device_ids[entity->GetPropertyText(L"__PATH")] = entity->GetPropertyString(L"DeviceID");
    }
    entities.Close();

    std::multimap<int, std::string> on_bus;
    WmiEnumerator members(&wmi.connection);
    ASSERT_EQ(members.EnumerateInstances(L"Win32_DeviceBus"), 0);
    while (WmiObjectRef* association = members.Next()) {
        const WbemObjectPath antecedent(association->GetPropertyText(L"Antecedent"));
        const WbemObjectPath dependent(association->GetPropertyText(L"Dependent"));
        ASSERT_EQ(antecedent.ClassName(), L"Win32_Bus");
        ASSERT_EQ(dependent.ClassName(), L"Win32_PnPEntity");
        // The key is asked for in lower case here and as "DeviceID" in the next test, so the
        // lookup has to accept both spellings.
        const std::string bus = WideToCodePage(antecedent.GetKeyValue(L"deviceid"), CP_UTF8);
        ASSERT_EQ(bus.rfind("PCI_BUS_", 0), 0u) << bus;
        const auto entity = device_ids.find(association->GetPropertyText(L"Dependent"));
        ASSERT_NE(entity, device_ids.end()) << "the Dependent names an entity by its __PATH";
        // The bus name carries a decimal number while the capture writes hex: bus 1a there is 26
        // and belongs to PCI_BUS_26.
        on_bus.emplace(std::stoi(bus.substr(8)), entity->second);
    }
    members.Close();

    // Each function must find exactly one entity below, and functions at different locations
    // cannot share one, so equal totals leave no entity without a function.
    EXPECT_EQ(on_bus.size(), functions.size()) << "regenerate the wmi section with builder/wmi.py";
    for (const PciFunction& f : functions) {
        SCOPED_TRACE(testing::Message() << std::hex << f.bus << ":" << f.device << "." << f.function);
        // A bridge's subsystem is in its subsystem-ID capability, if it has one.
        unsigned subsystem = f.IsBridge() ? 0 : f.Word(0x2E) << 16 | f.Word(0x2C);
        // Walks a bridge's capability list: 0x34 points to the first entry, the second byte of
        // each entry to the next, and 0 ends it. Entries are aligned to four bytes, so the low two
        // bits are dropped. Between 0x40 and 0xFF there is room for 48 of them, and the hop limit
        // ends a list that loops.
        for (int cap = f.space[0x34] & 0xFC, hops = 0; f.IsBridge() && cap != 0 && hops < 48;
             cap = f.space[cap + 1] & 0xFC, ++hops) {
            if (f.space[cap] == 0x0D) subsystem = f.Word(cap + 6) << 16 | f.Word(cap + 4);
        }
        int matches = 0;
        const auto range = on_bus.equal_range(f.bus);
        for (auto it = range.first; it != range.second; ++it) {
            PciId id;
            ASSERT_TRUE(ScanPciDeviceId(it->second, &id)) << it->second;
            // The instance part ends with the function's device and function number.
            char location[8];
            // The device fills the upper five bits and the function the lower three: device 2,
            // function 1 gives 0x11 and the text "11".
            std::snprintf(location, sizeof location, "%02X", (f.device << 3) | f.function);
            // Ports of one card can agree in all four numbers, and then only the location digits
            // tell their entities apart. Hits are counted so that a duplicate fails too.
            const bool same = id.vendor == f.Word(0) && id.device == f.Word(2) && id.subsystem == subsystem &&
                              id.revision == f.space[8] &&
                              it->second.substr(it->second.size() - 2) == location;
            if (same) ++matches;
        }
        EXPECT_EQ(matches, 1) << "regenerate the wmi section with builder/wmi.py";
    }
}

TEST(WmiSample, EveryBusHasTheEntityThatProvidesIt) {
    const std::vector<PciFunction> functions = ReadCapture();
    ASSERT_FALSE(functions.empty()) << "the sample server's PCI capture is missing";
    std::set<std::wstring> expected;
    for (const PciFunction& f : functions) {
        expected.insert(L"PCI_BUS_" + std::to_wstring(f.bus));
        // Offset 0x19 holds the number of the bus behind the bridge. It is added separately
        // because a bus with nothing on it has no function to name it; repeated names merge in the
        // set.
        if (f.IsBridge()) expected.insert(L"PCI_BUS_" + std::to_wstring(f.space[0x19]));
    }
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    std::set<std::wstring> buses;
    WmiEnumerator enumerator(&wmi.connection);
    ASSERT_EQ(enumerator.ExecQuery(L"SELECT * FROM Win32_PnPDevice"), 0);
    while (WmiObjectRef* association = enumerator.Next()) {
        const WbemObjectPath same(association->GetPropertyText(L"SameElement"));
        const std::wstring system = association->GetPropertyText(L"SystemElement");
        EXPECT_EQ(WbemObjectPath(system).ClassName(), L"Win32_PnPEntity");
        EXPECT_NE(wmi.connection.GetObjectByPath(system), nullptr);
        if (same.ClassName() == L"Win32_Bus") buses.insert(same.GetKeyValue(L"DeviceID"));
    }
    enumerator.Close();
    EXPECT_EQ(buses, expected);
}

TEST(WmiSample, AssociationClassesAnswerWithBothEnds) {
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    // The association classes the logical-device document asks for, and those of the PCI road.
    const wchar_t* classes[] = {
        L"CIM_AssociatedMemory",       L"CIM_SCSIInterface",     L"Win32_IDEControllerDevice",
        L"Win32_SCSIControllerDevice", L"CIM_ControlledBy",      L"CIM_AssociatedBattery",
        L"Win32_AssociatedBattery",    L"Win32_DeviceBus",       L"Win32_1394ControllerDevice",
        L"CIM_AssociatedAlarm",        L"CIM_SerialInterface",   L"CIM_AssociatedSensor",
        L"CIM_DeviceConnection",       L"CIM_AssociatedCooling", L"Win32_USBControllerDevice",
        L"Win32_PNPAllocatedResource",
    };
    std::map<std::wstring, size_t> counts;
    for (const wchar_t* cls : classes) {
        SCOPED_TRACE(WideToCodePage(cls, CP_UTF8));
        WmiEnumerator enumerator(&wmi.connection);
        ASSERT_EQ(enumerator.ExecQuery(std::wstring(L"SELECT * FROM ") + cls), 0);
        while (WmiObjectRef* association = enumerator.Next()) {
            // Counted under the class queried, not the instance's own, so one instance also adds
            // to the totals of its superclasses.
            ++counts[cls];
            for (const wchar_t* role : {L"Antecedent", L"Dependent"}) {
                const std::wstring path = association->GetPropertyText(role);
                EXPECT_NE(wmi.connection.GetObjectByPath(path), nullptr) << WideToCodePage(path, CP_UTF8);
            }
        }
    }
    EXPECT_GT(counts[L"Win32_DeviceBus"], 0u);
    EXPECT_GT(counts[L"Win32_SCSIControllerDevice"], 0u);
    EXPECT_EQ(counts[L"Win32_USBControllerDevice"], 1u);
    EXPECT_GT(counts[L"Win32_PNPAllocatedResource"], 0u);
    // Enumeration is deep: a superclass answers its subclasses' instances too. CIM_ControlledBy and
    // CIM_DeviceConnection have one instance of their own each.
    EXPECT_EQ(counts[L"CIM_ControlledBy"],
              counts[L"Win32_SCSIControllerDevice"] + counts[L"Win32_USBControllerDevice"] +
                  counts[L"Win32_IDEControllerDevice"] + counts[L"CIM_SCSIInterface"] +
                  counts[L"CIM_SerialInterface"] + 1);
    // The CIM_ControlledBy total already contains its subclasses, so they are not added again: 10
    // bus associations and 7 controlled devices would make 18.
    EXPECT_EQ(counts[L"CIM_DeviceConnection"], counts[L"Win32_DeviceBus"] + counts[L"CIM_ControlledBy"] + 1);
    EXPECT_EQ(counts[L"CIM_AssociatedBattery"], counts[L"Win32_AssociatedBattery"] + 1);
    // Every class has instances but the IEEE 1394 controllers', which this server lacks.
    for (const wchar_t* cls : classes) {
        SCOPED_TRACE(WideToCodePage(cls, CP_UTF8));
        // Wrapped in a wstring because comparing the bare pointer with a literal would compare
        // addresses.
        if (std::wstring(cls) == L"Win32_1394ControllerDevice")
            EXPECT_EQ(counts[cls], 0u);
        else
            EXPECT_GT(counts[cls], 0u);
    }
}

TEST(WmiSample, AllocatedResourcesNameTheirKeysAsWmiWritesThem) {
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    WmiEnumerator enumerator(&wmi.connection);
    ASSERT_EQ(enumerator.ExecQuery(L"SELECT * FROM Win32_PNPAllocatedResource"), 0);
    std::set<std::wstring> kinds;
    while (WmiObjectRef* association = enumerator.Next()) {
        const std::wstring path = association->GetPropertyText(L"Antecedent");
        // Cuts off server and namespace, so \\SERVER\root\cimv2:Win32_IRQResource.IRQNumber=16
        // keeps the part after the colon. Without a colon, npos + 1 wraps to 0 and the whole path
        // remains.
        const std::wstring relative = path.substr(path.find(L':') + 1);
        const WbemObjectPath resource(path);
        kinds.insert(resource.ClassName());
        // An interrupt's number stands bare; 64-bit addresses are quoted, as WMI writes them.
        const std::wstring key = resource.ClassName() == L"Win32_IRQResource"
                                     ? L"Win32_IRQResource.IRQNumber=" + resource.GetKeyValue(L"IRQNumber")
                                     : resource.ClassName() + L".StartingAddress=\"" +
                                           resource.GetKeyValue(L"StartingAddress") + L"\"";
        EXPECT_EQ(relative, key);
        EXPECT_NE(wmi.connection.GetObjectByPath(path), nullptr);
        const WbemObjectPath device(association->GetPropertyText(L"Dependent"));
        EXPECT_EQ(device.ClassName(), L"Win32_PnPEntity");
    }
    // The sets must be equal: all three kinds have to occur, and a fourth would fail.
    EXPECT_EQ(kinds, (std::set<std::wstring>{L"Win32_IRQResource", L"Win32_PortResource",
                                             L"Win32_DeviceMemoryAddress"}));
}

// Parses each device's XML text into one document, then finds it again by class and DeviceID.
// Those two come from the object's properties, so text and properties have to agree.
TEST(WmiSample, LogicalDevicesComeOutAsInstanceTextThatTheirPathsFind) {
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    xml::XmlDocument document;
    document.SetName("cimLogicalDevices");
    std::vector<std::pair<std::string, std::string>> devices;  // class, DeviceID
    WmiEnumerator enumerator(&wmi.connection);
    ASSERT_EQ(enumerator.ExecQuery(L"SELECT * FROM CIM_LogicalDevice WHERE __CLASS != \"Win32_PnPEntity\""),
              0);
    while (WmiObjectRef* device = enumerator.Next()) {
        const std::string text = device->GetObjectText(CP_UTF8, true, false);
        xml::XmlElement instance;
        instance.ParseText(text, true, false);
        ASSERT_EQ(instance.GetName(), "INSTANCE");
        const std::string device_id = device->GetPropertyString(L"DeviceID");
        // The search path below filters on a DeviceID child with plain text, so each instance is
        // given one.
        instance.AppendClone(xml::XmlElement("DeviceID", device_id), instance.ChildrenBegin());
        document.AppendCopy(instance);
        devices.emplace_back(device->GetPropertyString(L"__CLASS"), device_id);
    }
    enumerator.Close();
    // Plug and Play entities are logical devices too; the difference of the totals shows that the
    // WHERE clause left out as many instances as there are entities.
    EXPECT_EQ(devices.size(), Count(wmi.connection, L"SELECT * FROM CIM_LogicalDevice") -
                                  Count(wmi.connection, L"SELECT * FROM Win32_PnPEntity"));
    ASSERT_FALSE(devices.empty());
    for (const auto& [cls, device_id] : devices) {
        SCOPED_TRACE(cls + " " + device_id);
        EXPECT_NE(cls, "Win32_PnPEntity");
        std::string escaped;  // the DeviceIDs here hold no apostrophe or angle bracket, only ampersands
        for (char ch : device_id) escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
        xml::XmlElement* found =
            document.SelectFirst("INSTANCE[@CLASSNAME='" + cls + "' DeviceID='" + escaped + "']");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetAttributeValue("CLASSNAME", ""), cls);
    }
}

TEST(WmiSample, RawSmbiosTableComesFromTheProfilesDump) {
    const std::string dump = tervox::test::SourcePath("samples/machines/rack-server/smbios.bin");
    struct stat st;
    WmiClass wmi("root\\wmi");
    // The result is asserted only after the dump has been found, so a missing dump is reported as
    // such and not as a failed query.
    const int result = wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables");
    ASSERT_EQ(stat(dump.c_str(), &st), 0) << "the sample server's SMBIOS dump is missing";
    os::wmi::RawSmbiosTable expected;
    ASSERT_TRUE(os::wmi::ReadSmbiosDumpFile(dump, &expected));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(wmi.Next(), 1);
    uint32_t size = 0;
    ASSERT_EQ(wmi.GetUInt32Property("Size", &size), 0);
    // Size comes first because it sets both the buffer's length and the capacity given to the copy
    // below.
    std::vector<uint8_t> table(size);
    uint32_t copied = 0;
    ASSERT_EQ(wmi.GetByteArrayProperty("SMBiosData", table.data(), size, &copied), 0);
    EXPECT_EQ(table, expected.data);
    uint8_t major = 0;
    ASSERT_EQ(wmi.GetUInt8Property("SmbiosMajorVersion", &major), 0);
    EXPECT_EQ(major, expected.major_version);
}

}  // namespace
