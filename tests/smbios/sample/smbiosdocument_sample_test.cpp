// The sample server's SMBIOS document: read from its F0000h window, and the same table through WMI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;

// Checks the sample's decoded SMBIOS document as a whole: the table address and version, the first
// and last structures, and the paths that identify the machine. The last test fills a second tree
// through WMI and compares it with the one from GetSmbiosXml. This helper reduces a tree to its
// structure names in document order, so the comparison covers which structures exist and their
// sequence, but not their properties.
std::vector<std::string> StructureNames(const XmlObject& root) {
    std::vector<std::string> names;
    for (const XmlObject* s : Children(root, "structure")) names.push_back(Attribute(*s, "name"));
    return names;
}

TEST(SampleServerSmbios, ReadsTheTableFromTheRomWindow) {
    XmlObject document = GetSmbiosXml();
    // The address is stored in decimal, so FB000h is expected as "1028096".
    EXPECT_EQ(document.GetNodeValue("property[@name='structTableAddr']/@value", ""), std::to_string(0xFB000));
    EXPECT_EQ(document.GetNodeValue("property[@name='majorVersion']/@value", ""), "2");
    EXPECT_EQ(document.GetNodeValue("property[@name='minorVersion']/@value", ""), "8");
    // The walk reached the end-of-table structure.
    const std::vector<std::string> names = StructureNames(document);
    // front() and back() need at least one name, so an empty list ends the test here.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "biosInfo0000");
    EXPECT_EQ(names.back(), "SMBSTRUCT7F00");
}

TEST(SampleServerSmbios, AnswersTheIdentityQueries) {
    XmlObject document = GetSmbiosXml();
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"structure[@#name='sysInfo']/property[@name='productName']/@value", "RS2400 Gen10"},
        {"structure[@#name='BOARDINFO']/property[@name='product']/@value", "RS2400 Gen10"},
        {"structure[@type='0']/structure[@name='bioscharacteristics']/property[@name='acpi_support']/@value",
         "Yes"},
        {"structure[@type='1']/property[@name='manufacturer']/@value", "Varn"},
        {"structure[@type='3']/property[@name='type']/@value", "Rack Mount Chassis"},
    };
    for (const Case& c : cases) EXPECT_EQ(document.GetNodeValue(c.path, "<none>"), c.expected) << c.path;
    EXPECT_EQ(document.SelectNodes("structure", "@type='9'").size(), 5u);
}

TEST(SampleServerSmbios, WmiServesTheSameTable) {
    const XmlObject physical = GetSmbiosXml();
    XmlObject root;
    // The WMI reader fills a root supplied by the caller, unlike GetSmbiosXml, which returns its
    // own.
    root.SetName("structure");
    PrintSmbiosFromWmi(root);
    EXPECT_EQ(StructureNames(root), StructureNames(physical));
    EXPECT_EQ(root.GetNodeValue("property[@name='majorVersion']/@value", ""), "2");
    EXPECT_EQ(root.GetNodeValue("property[@name='minorVersion']/@value", ""), "8");
}

}  // namespace
