// The machine profile's <wmi> section as the simulated machine's WMI reads it.
#include "os/sim/wmiprofile.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>

#include "platform/wmiconnection.h"

namespace {

// Loads a profile's XML into a WMI repository and reads it back through a WmiConnection, to show
// how values are converted and what is left out. The fixture parses this text, finds the wmi
// section, fills a repository from it, installs that as the machine's and connects. Instances
// stand before the classes they belong to, so the loader cannot depend on document order. Some
// entries are unusable on purpose: an unknown class, an unknown type, an abstract class with an
// instance, a missing superclass. The number tests at the end build a small profile for each case
// instead.
constexpr const char* kProfile = R"(<machine name="test-box">
  <wmi server="PROFSRV">
    <namespace name="root\profile">
      <instance class="Prof_Device">
        <value name="Id">dev&amp;1</value>
        <value name="Hex">0x1F</value>
        <value name="Negative">-7</value>
        <value name="Flag">TRUE</value>
        <value name="Off">0</value>
        <value name="Ratio">0.25</value>
        <value name="Big">0xFFFFFFFFFF</value>
        <value name="Names"><item>a</item><item>b</item></value>
        <value name="Codes"><item>1</item><item>0x10</item></value>
        <value name="Gone" null="true"/>
      </instance>
      <instance class="Prof_Irq"><value name="Number">16</value></instance>
      <instance class="Prof_Link">
        <value name="Left" class="Prof_Device" key="dev&amp;1"/>
        <value name="Right" class="Prof_Irq" key="16"/>
      </instance>
      <instance class="Prof_Link">
        <value name="Left" path="Prof_Device.Id=&quot;dev&amp;1&quot;"/>
        <value name="Right" class="Prof_Irq" key="17"/>
      </instance>
      <instance class="Prof_Base"><value name="Id">abstract</value></instance>
      <instance class="Prof_Nothing"><value name="Id">unknown class</value></instance>
      <instance class="Prof_Device">
        <value name="Id">second</value>
        <value name="Hex">twelve</value>
        <value name="Negative">4294967296</value>
        <value name="Undeclared">1</value>
        <value name="Left" class="Prof_Nothing" key="x"/>
      </instance>
      <class name="Prof_Base" abstract="true">
        <property name="Id" type="string" key="true"/>
      </class>
      <class name="Prof_Device" superclass="Prof_Base">
        <qualifier name="Description" type="string" value="from the profile" toinstance="true"/>
        <property name="Hex" type="uint16" default="3"/>
        <property name="Negative" type="sint32"/>
        <property name="Flag" type="boolean"/>
        <property name="Off" type="boolean"/>
        <property name="Ratio" type="real64"/>
        <property name="Big" type="uint64"/>
        <property name="Names" type="string" array="true"/>
        <property name="Codes" type="uint8" array="true"/>
        <property name="Gone" type="datetime"/>
        <property name="Weird" type="quaternion"/>
      </class>
      <class name="Prof_Irq"><property name="Number" type="uint32" key="true"/></class>
      <class name="Prof_Link">
        <property name="Left" type="reference" key="true"/>
        <property name="Right" type="reference" key="true"/>
      </class>
      <class name="Prof_Orphan" superclass="Prof_Missing"/>
    </namespace>
  </wmi>
</machine>)";

// Holds the parsed document and a connection for one test. The steps in SetUp depend on one
// another in the order written: parse, find the section, fill the repository, install it, connect.
class WmiProfile : public testing::Test {
  protected:
    void SetUp() override {
        // xmlReadMemory takes the size as an int, and the option keeps the parser from fetching
        // anything over the network.
        document = xmlReadMemory(kProfile, static_cast<int>(std::char_traits<char>::length(kProfile)),
                                 "profile.xml", nullptr, XML_PARSE_NONET);
        // A fatal failure here skips the test body but still runs TearDown, where xmlFreeDoc
        // accepts the null document.
        ASSERT_NE(document, nullptr);
        // The first child of the root is the line break and indentation before the wmi element,
        // which libxml2 keeps as a text node. The loop therefore passes over anything that is not
        // an element, and over elements of another name, for which xmlStrcmp returns a nonzero
        // value.
        const xmlNode* section = xmlDocGetRootElement(document)->children;
        while (section != nullptr &&
               (section->type != XML_ELEMENT_NODE || xmlStrcmp(section->name, BAD_CAST "wmi")))
            section = section->next;
        ASSERT_NE(section, nullptr);
        // The server name is settled before the repository exists because the constructor needs
        // it. The section's own server attribute wins over the TEST-BOX given here, as the first
        // test checks.
        auto repository = std::make_shared<os::wmi::Repository>(os::ProfileWmiServer(section, L"TEST-BOX"));
        os::LoadProfileWmi(section, *repository);
        // Installed before connecting, since root\profile is defined in this repository.
        os::wmi::ReplaceMachineRepository(repository);
        ASSERT_EQ(connection.Connect(L"root\\profile"), 0);
    }
    void TearDown() override { xmlFreeDoc(document); }

    // Counts by enumerating to the end. A failed enumeration gives 0 and so cannot meet an
    // expectation of a nonzero count.
    size_t Count(const wchar_t* class_name) {
        WmiEnumerator enumerator(&connection);
        if (enumerator.EnumerateInstances(class_name) != 0) return 0;
        size_t count = 0;
        while (enumerator.Next() != nullptr) ++count;
        return count;
    }

    // Owned by the fixture and freed in TearDown, after the test body has run.
    xmlDocPtr document = nullptr;
    WmiConnection connection;
};

TEST_F(WmiProfile, ValuesTakeTheirDeclaredTypes) {
    EXPECT_EQ(connection.ServerName(), L"PROFSRV");
    // The XML parser has already turned the entity in the profile into a plain ampersand, so the
    // path is written with one.
    auto device = connection.GetObjectByPath(L"Prof_Device.Id=\"dev&1\"");
    ASSERT_NE(device, nullptr);
    struct Case {
        const wchar_t* property;
        std::wstring text;
    };
    // Hexadecimal is accepted: 0x1F is 31, and 0xFFFFFFFFFF is 2 to the 40th less one,
    // 1099511627775. A true boolean reads as -1, the value COM uses for true, while 0 stays 0.
    // Gone is marked null in the profile and reads as empty text.
    const Case cases[] = {
        {L"Hex", L"31"},     {L"Negative", L"-7"},       {L"Flag", L"-1"}, {L"Off", L"0"},
        {L"Ratio", L"0.25"}, {L"Big", L"1099511627775"}, {L"Gone", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->GetPropertyText(c.property), c.text) << WideToCodePage(c.property, CP_UTF8);
    }
    EXPECT_EQ(device->GetIntegerProperty(L"Hex"), 31u) << "uint16 delivered as a 32-bit integer";
    EXPECT_EQ(device->GetTextArrayProperty(L"Names"), (std::vector<std::wstring>{L"a", L"b"}));
    // Array items are converted one by one, so a decimal 1 and a hexadecimal 0x10 can stand in one
    // array and read as 1 and 16.
    EXPECT_EQ(device->GetTextArrayProperty(L"Codes"), (std::vector<std::wstring>{L"1", L"16"}));
    // Read from an instance, which works because the profile declares this qualifier with
    // toinstance set.
    EXPECT_EQ(device->GetQualifierText(L"Description"), L"from the profile");
    EXPECT_EQ(device->GetPropertyText(L"Weird"), L"") << "a property of an unknown type is left out";
}

TEST_F(WmiProfile, ReferencesBecomeFullPaths) {
    WmiEnumerator enumerator(&connection);
    ASSERT_EQ(enumerator.EnumerateInstances(L"Prof_Link"), 0);
    std::vector<std::pair<std::wstring, std::wstring>> links;
    // The texts are copied into the list, so the checks below do not need the enumerator's
    // objects. A null from Next ends the loop.
    while (WmiObjectRef* link = enumerator.Next()) {
        links.emplace_back(link->GetPropertyText(L"Left"), link->GetPropertyText(L"Right"));
    }
    const std::wstring device = L"\\\\PROFSRV\\root\\profile:Prof_Device.Id=\"dev&1\"";
    // Fatal, because the lines below index the list. They also expect the links in the order of
    // the profile.
    ASSERT_EQ(links.size(), 2u);
    // The profile gives a class and a key here. The key property is Id, which Prof_Device inherits
    // from Prof_Base, and as a string its value is quoted in the path.
    EXPECT_EQ(links[0].first, device);
    EXPECT_EQ(links[0].second, L"\\\\PROFSRV\\root\\profile:Prof_Irq.Number=16")
        << "a number key stands bare";
    // The second link gives a relative path instead, and the server and namespace are put in front
    // of it. Both spellings must end as the same full path.
    EXPECT_EQ(links[1].first, device);
    // The paths that were built are resolved again, which shows that they lead to real instances
    // and do not just look right.
    EXPECT_NE(connection.GetObjectByPath(links[0].first), nullptr);
    EXPECT_NE(connection.GetObjectByPath(links[0].second), nullptr);
}

TEST_F(WmiProfile, WhatCannotBeBuiltIsLeftOut) {
    // Enumerating a base class takes in the instances of its subclasses, so both Prof_Device
    // instances are counted under Prof_Base.
    EXPECT_EQ(Count(L"Prof_Base"), 2u) << "dev&1 and second; the abstract class's own instance is left out";
    EXPECT_EQ(connection.GetObjectByPath(L"Prof_Orphan"), nullptr) << "its superclass is unknown";
    auto second = connection.GetObjectByPath(L"Prof_Device.Id=\"second\"");
    // This instance also carries a value for an undeclared property and a reference to an unknown
    // class. Neither may cost the whole instance.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPropertyText(L"Hex"), L"3") << "a value that does not parse leaves the default";
    // 4294967296 is 2 to the 32nd, and cut to 32 bits it would become 0. Negative declares no
    // default, so it reads as empty, where Hex above falls back to 3.
    EXPECT_EQ(second->GetPropertyText(L"Negative"), L"") << "a number too wide for its type is left out";
}

// A value outside its property's range is left out, never wrapped into another number; 64-bit numbers
// travel as texts.
TEST(WmiProfileNumbers, ValuesOutsideTheirRangeAreLeftOut) {
    struct Case {
        const char* name;
        const char* type;
        const char* value;
        std::wstring text;  // empty: left out
    } const cases[] = {
        {"largest unsigned", "uint64", "18446744073709551615", L"18446744073709551615"},
        {"negative unsigned", "uint64", "-1", L""},
        {"unsigned in hexadecimal", "uint64", "0x10", L"16"},
        {"smallest signed", "sint64", "-9223372036854775808", L"-9223372036854775808"},
        {"largest signed", "sint64", "9223372036854775807", L"9223372036854775807"},
        {"signed past its largest", "sint64", "9223372036854775808", L""},
        {"signed in hexadecimal past its largest", "sint64", "0xFFFFFFFFFFFFFFFF", L""},
        {"32-bit signed", "sint32", "-2147483648", L"-2147483648"},
        {"64-bit all ones for a 32-bit signed", "sint32", "18446744073709551615", L""},
        {"64-bit all ones for an 8-bit signed", "sint8", "0xFFFFFFFFFFFFFFFF", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the wmi element is the root, so no search for the section is needed. The pieces are
        // joined without escaping, which holds as long as the values are plain numbers.
        const std::string profile =
            std::string("<wmi><namespace name='root\\numbers'><class name='N_Value'>") +
            "<property name='Id' type='string' key='true'/><property name='V' type='" + c.type +
            "'/></class><instance class='N_Value'><value name='Id'>one</value>" + "<value name='V'>" +
            c.value + "</value></instance></namespace></wmi>";
        xmlDocPtr document = xmlReadMemory(profile.data(), static_cast<int>(profile.size()), "n.xml", nullptr,
                                           XML_PARSE_NONET);
        ASSERT_NE(document, nullptr);
        auto repository = std::make_shared<os::wmi::Repository>(L"TEST-BOX");
        // What the loader writes to stderr is captured and dropped. The capture has to be ended in
        // every pass, because gtest allows one at a time.
        testing::internal::CaptureStderr();
        os::LoadProfileWmi(xmlDocGetRootElement(document), *repository);
        testing::internal::GetCapturedStderr();
        // Each pass puts its own repository in place of the last, so the connection is made anew
        // after this step.
        os::wmi::ReplaceMachineRepository(repository);
        WmiConnection connection;
        ASSERT_EQ(connection.Connect(L"root\\numbers"), 0);
        auto object = connection.GetObjectByPath(L"N_Value.Id=\"one\"");
        // The instance must exist in the cases where V is left out too: a value out of range costs
        // the property alone.
        ASSERT_NE(object, nullptr);
        // Wrapping would show up here as a wrong number. For a sint64, 9223372036854775808 would
        // turn into -9223372036854775808, and for a sint32 the 64-bit all ones would turn into -1.
        // Both are expected to be empty.
        EXPECT_EQ(object->GetPropertyText(L"V"), c.text);
        xmlFreeDoc(document);
    }
}

}  // namespace
