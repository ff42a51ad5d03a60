// WMI of the bundled sample server: its Plug and Play entities, buses and associations as the
// device inventory reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/xmldocument.h"
#include "os/wmismbios.h"
#include "platform/wmiclass.h"
#include "platform/wmiconnection.h"
#include "platform/wmiobjectpath.h"
#include "support/testenvironment.h"

namespace {

// The sample server's PCI functions.
struct PciFunction {
    int bus, device, function;
    unsigned vendor, device_id;
};

constexpr PciFunction kFunctions[] = {
    {0x00, 0x00, 0, 0x8086, 0x2020}, {0x00, 0x11, 5, 0x8086, 0xA1D2}, {0x00, 0x14, 0, 0x8086, 0xA1AF},
    {0x00, 0x16, 0, 0x8086, 0xA1BA}, {0x00, 0x17, 0, 0x8086, 0xA182}, {0x00, 0x1C, 0, 0x8086, 0xA190},
    {0x00, 0x1C, 5, 0x8086, 0xA195}, {0x00, 0x1F, 0, 0x8086, 0xA1C2}, {0x00, 0x1F, 2, 0x8086, 0xA1A1},
    {0x00, 0x1F, 4, 0x8086, 0xA1A3}, {0x00, 0x1F, 5, 0x8086, 0xA1A4}, {0x01, 0x00, 0, 0x1A03, 0x1150},
    {0x02, 0x00, 0, 0x1A03, 0x2000}, {0x03, 0x00, 0, 0x8086, 0x1521}, {0x03, 0x00, 1, 0x8086, 0x1521},
    {0x17, 0x00, 0, 0x8086, 0x2030}, {0x17, 0x02, 0, 0x8086, 0x2032}, {0x18, 0x00, 0, 0x1000, 0x005D},
    {0x3A, 0x00, 0, 0x8086, 0x2030}, {0x3B, 0x00, 0, 0x8086, 0x1572}, {0x3B, 0x00, 1, 0x8086, 0x1572},
    {0x85, 0x00, 0, 0x8086, 0x2030}, {0xAE, 0x00, 0, 0x8086, 0x2030}, {0xAF, 0x00, 0, 0x144D, 0xA808},
};

struct Connected {
    Connected() { result = connection.Connect(L"\\\\.\\root\\CIMV2"); }
    WmiConnection connection;
    HRESULT result;
};

std::vector<std::string> Query(WmiConnection& connection, const std::wstring& wql, const wchar_t* property) {
    std::vector<std::string> values;
    WmiEnumerator enumerator(&connection);
    EXPECT_EQ(enumerator.ExecQuery(wql), 0) << WideToCodePage(wql, CP_UTF8);
    while (WmiObjectRef* object = enumerator.Next()) values.push_back(object->GetPropertyString(property));
    enumerator.Close();
    return values;
}

// Vendor and device from a Windows PCI device identifier, read as the PCI summary reads them.
bool ScanPciDeviceId(const std::string& id, unsigned* vendor, unsigned* device) {
    char a[16], b[16], c[16], d[16];
    unsigned subsystem = 0, revision = 0;
    return std::sscanf(id.c_str(), "%8s%4X%5s%4X%8s%8X%5s%2X", a, vendor, b, device, c, &subsystem, d,
                       &revision) == 8;
}

TEST(WmiSample, ConnectsToTheInventorysNamespace) {
    Connected wmi;
    EXPECT_EQ(wmi.result, 0);
    EXPECT_EQ(wmi.connection.ServerName(), L"RACKSRV01");
}

TEST(WmiSample, EveryPciFunctionIsAnEntityOnItsBus) {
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
    EXPECT_EQ(device_ids.size(), 32u);

    std::multimap<int, std::string> on_bus;
    WmiEnumerator members(&wmi.connection);
    ASSERT_EQ(members.EnumerateInstances(L"Win32_DeviceBus"), 0);
    while (WmiObjectRef* association = members.Next()) {
        const WbemObjectPath antecedent(association->GetPropertyText(L"Antecedent"));
        const WbemObjectPath dependent(association->GetPropertyText(L"Dependent"));
        ASSERT_EQ(antecedent.ClassName(), L"Win32_Bus");
        ASSERT_EQ(dependent.ClassName(), L"Win32_PnPEntity");
        const std::string bus = WideToCodePage(antecedent.GetKeyValue(L"deviceid"), CP_UTF8);
        ASSERT_EQ(bus.rfind("PCI_BUS_", 0), 0u) << bus;
        const auto entity = device_ids.find(association->GetPropertyText(L"Dependent"));
        ASSERT_NE(entity, device_ids.end()) << "the Dependent names an entity by its __PATH";
        on_bus.emplace(std::stoi(bus.substr(8)), entity->second);
    }
    members.Close();

    ASSERT_EQ(on_bus.size(), std::size(kFunctions));
    for (const PciFunction& f : kFunctions) {
        SCOPED_TRACE(testing::Message() << std::hex << f.bus << ":" << f.device << "." << f.function);
        int matches = 0;
        const auto range = on_bus.equal_range(f.bus);
        for (auto it = range.first; it != range.second; ++it) {
            unsigned vendor = 0, device = 0;
            ASSERT_TRUE(ScanPciDeviceId(it->second, &vendor, &device)) << it->second;
            // The instance part ends with the function's device and function number.
            char location[8];
            std::snprintf(location, sizeof location, "%02X", (f.device << 3) | f.function);
            const std::string tail = it->second.substr(it->second.size() - 2);
            if (vendor == f.vendor && device == f.device_id && tail == location) ++matches;
        }
        EXPECT_EQ(matches, 1);
    }
}

TEST(WmiSample, EveryBusHasTheEntityThatProvidesIt) {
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
    const std::set<std::wstring> expected = {L"PCI_BUS_0",  L"PCI_BUS_1",   L"PCI_BUS_2",   L"PCI_BUS_3",
                                             L"PCI_BUS_23", L"PCI_BUS_24",  L"PCI_BUS_25",  L"PCI_BUS_58",
                                             L"PCI_BUS_59", L"PCI_BUS_133", L"PCI_BUS_134", L"PCI_BUS_174",
                                             L"PCI_BUS_175"};
    EXPECT_EQ(buses, expected);
}

TEST(WmiSample, AssociationClassesAnswerWithBothEnds) {
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    struct Case {
        const wchar_t* association;
        size_t count;  // deep: a class's subclasses count too
    };
    const Case cases[] = {
        {L"CIM_AssociatedMemory", 0},       {L"CIM_SCSIInterface", 0},     {L"Win32_IDEControllerDevice", 0},
        {L"Win32_SCSIControllerDevice", 2}, {L"CIM_ControlledBy", 3},      {L"CIM_AssociatedBattery", 0},
        {L"Win32_AssociatedBattery", 0},    {L"Win32_DeviceBus", 24},      {L"Win32_1394ControllerDevice", 0},
        {L"CIM_AssociatedAlarm", 0},        {L"CIM_SerialInterface", 0},   {L"CIM_AssociatedSensor", 0},
        {L"CIM_DeviceConnection", 27},      {L"CIM_AssociatedCooling", 0}, {L"Win32_USBControllerDevice", 1},
        {L"Win32_PNPAllocatedResource", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToCodePage(c.association, CP_UTF8));
        WmiEnumerator enumerator(&wmi.connection);
        ASSERT_EQ(enumerator.ExecQuery(std::wstring(L"SELECT * FROM ") + c.association), 0);
        size_t count = 0;
        while (WmiObjectRef* association = enumerator.Next()) {
            ++count;
            for (const wchar_t* role : {L"Antecedent", L"Dependent"}) {
                const std::wstring path = association->GetPropertyText(role);
                EXPECT_NE(wmi.connection.GetObjectByPath(path), nullptr) << WideToCodePage(path, CP_UTF8);
            }
        }
        EXPECT_EQ(count, c.count);
    }
}

TEST(WmiSample, AllocatedResourcesNameTheirKeysAsWmiWritesThem) {
    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    std::vector<std::string> antecedents =
        Query(wmi.connection, L"SELECT * FROM Win32_PNPAllocatedResource", L"Antecedent");
    std::set<std::string> relative;
    for (const std::string& path : antecedents) relative.insert(path.substr(path.find(':') + 1));
    const std::set<std::string> expected = {
        "Win32_IRQResource.IRQNumber=16",
        "Win32_IRQResource.IRQNumber=26",
        "Win32_PortResource.StartingAddress=\"8272\"",
        "Win32_DeviceMemoryAddress.StartingAddress=\"2466250752\"",
        "Win32_DeviceMemoryAddress.StartingAddress=\"2483027968\"",
    };
    EXPECT_EQ(relative, expected);
}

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
        instance.AppendClone(xml::XmlElement("DeviceID", device_id), instance.ChildrenBegin());
        document.AppendCopy(instance);
        devices.emplace_back(device->GetPropertyString(L"__CLASS"), device_id);
    }
    enumerator.Close();
    ASSERT_EQ(devices.size(), 25u);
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
    const int result = wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables");
    if (stat(dump.c_str(), &st) != 0) {
        EXPECT_EQ(result, os::wmi::kWbemEInvalidClass) << "no dump, no table";
        GTEST_SKIP() << "the sample server's SMBIOS dump is not recorded yet";
    }
    os::wmi::RawSmbiosTable expected;
    ASSERT_TRUE(os::wmi::ReadSmbiosDumpFile(dump, &expected));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(wmi.Next(), 1);
    uint32_t size = 0;
    ASSERT_EQ(wmi.GetUInt32Property("Size", &size), 0);
    std::vector<uint8_t> table(size);
    uint32_t copied = 0;
    ASSERT_EQ(wmi.GetByteArrayProperty("SMBiosData", table.data(), size, &copied), 0);
    EXPECT_EQ(table, expected.data);
    uint8_t major = 0;
    ASSERT_EQ(wmi.GetUInt8Property("SmbiosMajorVersion", &major), 0);
    EXPECT_EQ(major, expected.major_version);
}

}  // namespace
