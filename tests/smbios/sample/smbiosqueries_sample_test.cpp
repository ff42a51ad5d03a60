// The paths by which the PCI summary, the system configuration and the management processor's
// commands read the sample server's SMBIOS document: its slots, its identifier and its BIOS flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"
#include "support/testenvironment.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;

// The value of a property found by name without regard to case, as the slot sources read them.
std::string ValueNoCase(const XmlObject& structure, const std::string& name) {
    for (const XmlObject* p : Children(structure, "property")) {
        if (CompareNoCase(Attribute(*p, "name"), name) == 0) return Attribute(*p, "value");
    }
    return "-1";
}

// The functions of the sample's PCI capture, as "bus:device.function" in lower-case hexadecimal.
std::set<std::string> CapturedFunctions() {
    std::ifstream in(tervox::test::SourcePath("samples/machines/rack-server/pci.lspci"));
    std::set<std::string> functions;
    std::string line;
    while (std::getline(in, line)) {
        unsigned bus = 0, device = 0, function = 0;
        char blank = 0;
        if (std::sscanf(line.c_str(), "%2x:%2x.%1x%c", &bus, &device, &function, &blank) == 4 &&
            blank == ' ') {
            char text[16];
            std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, device, function);
            functions.insert(text);
        }
    }
    return functions;
}

TEST(SampleServerSmbiosQueries, VersionAndSlotRecordsOfThePciSummary) {
    XmlObject document = GetSmbiosXml();
    EXPECT_EQ(document.GetNodeValue("property[@name='majorVersion']/@value", ""), "2");
    EXPECT_EQ(document.GetNodeValue("property[@name='minorVersion']/@value", ""), "8");

    const std::vector<XmlObject*> slots = document.SelectNodes("structure", "@type='9'");
    ASSERT_EQ(slots.size(), 5u);
    const std::set<std::string> functions = CapturedFunctions();
    ASSERT_FALSE(functions.empty());
    for (const XmlObject* slot : slots) {
        const std::string id = ValueNoCase(*slot, "SlotID");
        // Every PCI slot carries its address, so the scan takes its slot numbers from these records.
        EXPECT_NE(ValueNoCase(*slot, "slotType").find("PCI"), std::string::npos) << id;
        EXPECT_NE(ValueNoCase(*slot, "slotDataBusWidth"), "-1") << id;
        EXPECT_NE(ValueNoCase(*slot, "slotDesignation"), "-1") << id;
        const std::string bus = ValueNoCase(*slot, "PCIBus");
        const std::string device = ValueNoCase(*slot, "PCIDev");
        const std::string function = ValueNoCase(*slot, "PCIFun");
        ASSERT_NE(bus, "-1") << id;
        ASSERT_NE(device, "-1") << id;
        ASSERT_NE(function, "-1") << id;
        char address[16];
        std::snprintf(address, sizeof address, "%02x:%02x.%x", std::stoi(bus), std::stoi(device),
                      std::stoi(function));
        // A slot in use holds a function of the capture; an available one leads to an empty bus.
        const std::string usage = ValueNoCase(*slot, "CurrentUsage");
        EXPECT_EQ(functions.count(address), usage == "In Use" ? 1u : 0u)
            << "slot " << id << " at " << address;
        EXPECT_TRUE(usage == "In Use" || usage == "Available") << id;
    }
}

TEST(SampleServerSmbiosQueries, MachineIdentifierAndBiosFlags) {
    XmlObject document = GetSmbiosXml();
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"structure[@type='195']/property[@name='ServerSystemID']/@value", "SRV-2U-0A5C"},
        {"structure[@type='219']/property[@name='dovra']/@value", "Supported"},
        {"structure[@type='219']/property[@name='bothUEFILegacyBoot']/@value", "Supported"},
        // The BIOS announces both boot modes, not UEFI alone.
        {"structure[@type='219']/property[@name='UEFIBootOnly']/@value", "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(document.GetNodeValue(c.path, "???"), c.expected) << c.path;
    // The machine identifier is the identifier's last four characters in hexadecimal.
    const std::string identifier = document.GetNodeValue(cases[0].path, "");
    ASSERT_GE(identifier.size(), 4u);
    EXPECT_EQ(std::stoul(identifier.substr(identifier.size() - 4), nullptr, 16), 0x0A5Cu);
}

TEST(SampleServerSmbiosQueries, ProcessorsAndMemoryOfTheSample) {
    XmlObject document = GetSmbiosXml();
    const std::vector<XmlObject*> processors = document.SelectNodes("structure", "@type='4'");
    ASSERT_EQ(processors.size(), 2u);
    for (const XmlObject* p : processors) {
        EXPECT_EQ(Value(*p, "socketPopulated"), "true");
        // Each processor's cache handles name cache records of the document.
        for (const char* level : {"l1cache", "l2cache", "l3cache"}) {
            const std::string handle = Value(*p, level);
            ASSERT_EQ(handle.size(), 5u) << level;
            EXPECT_EQ(document.SelectNodes("structure", "@refnum='" + handle.substr(0, 4) + "'").size(), 1u)
                << level;
        }
    }
    const std::vector<XmlObject*> arrays = document.SelectNodes("structure", "@type='16'");
    const std::vector<XmlObject*> devices = document.SelectNodes("structure", "@type='17'");
    ASSERT_EQ(arrays.size(), 2u);
    size_t declared = 0;
    for (const XmlObject* a : arrays) declared += std::stoul(Value(*a, "numberOfMemoryDevices"));
    EXPECT_EQ(devices.size(), declared);
}

}  // namespace
