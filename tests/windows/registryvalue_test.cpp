/*
 * Tests how value elements of an XML profile become the typed bytes a registry would hold, and how
 * UTF-8 text is turned into a Windows code page. The first test parses a small section with
 * libxml2 and compares the elements, by position, with rows of expected results. The second feeds
 * texts straight to the converter, whose narrow strings are compared as they come.
 */
#include "os/registryvalue.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "os/machine.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The profile's value elements, read from a small section.
TEST(ProfileValue, ElementsBecomeTheMachinesStoredBytes) {
    const char kSection[] =
        "<registry codepage='932'>"
        "<value name='text'>PCI</value>"
        "<value name='katakana' type='REG_SZ'>\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88</value>"
        "<value name='unmappable' type='REG_SZ'>\xE2\x82\xAC!</value>"
        "<value name='list' type='REG_MULTI_SZ'><string>a</string><string>b</string></value>"
        "<value name='empty list' type='REG_MULTI_SZ'/>"
        "<value name='number' type='REG_DWORD'>0x0102</value>"
        "<value name='big' type='REG_QWORD'>4294967296</value>"
        "<value name='blob' type='REG_BINARY'>01 ff</value>"
        "<value name='raw' type='REG_SZ' hex='41 42'/>"
        "<value name='numbered type' type='0x11'>0a</value>"
        "<value name='bad type' type='REG_TEXT'>x</value>"
        "<value name='number too big' type='REG_DWORD'>0x100000000</value>"
        "<value name='negative' type='REG_DWORD'>-1</value>"
        "<value name='odd hex' type='REG_BINARY'>012</value>"
        "</registry>";
    // An element without a type counts as REG_SZ. Numbers are stored low byte first, so 0x0102
    // gives 02 01 00 00, and 4294967296, which is 2 to the 32nd, sets just the fifth of eight
    // bytes. Bytes from a hex attribute are taken as they are, without a closing null. The last
    // four rows are refused: unknown type name, number past 32 bits, negative number, odd count of
    // hex digits.
    struct Case {
        bool read;
        uint32_t type;
        Bytes bytes;
    } const cases[] = {
        {true, os::kRegSz, {'P', 'C', 'I', 0}},
        {true, os::kRegSz, {0x83, 0x6C, 0x83, 0x62, 0x83, 0x67, 0}},
        {true, os::kRegSz, {'?', '!', 0}},
        {true, os::kRegMultiSz, {'a', 0, 'b', 0, 0}},
        {true, os::kRegMultiSz, {0}},
        {true, os::kRegDword, {0x02, 0x01, 0, 0}},
        {true, os::kRegQword, {0, 0, 0, 0, 1, 0, 0, 0}},
        {true, os::kRegBinary, {0x01, 0xff}},
        {true, os::kRegSz, {'A', 'B'}},
        {true, 0x11, {0x0a}},
        {false, 0, {}},
        {false, 0, {}},
        {false, 0, {}},
        {false, 0, {}},
    };
    // sizeof counts the closing null of the literal, which is not part of the XML text.
    xmlDocPtr document =
        xmlReadMemory(kSection, sizeof kSection - 1, "section.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    const xmlNode* section = xmlDocGetRootElement(document);
    EXPECT_EQ(os::ProfileCodePage(section), 932u);
    const std::vector<const xmlNode*> values = os::ChildElements(section, "value");
    // Elements and rows are paired by index, so this check is fatal: more elements than rows would
    // read past the end of cases.
    ASSERT_EQ(values.size(), std::size(cases));
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(os::AttributeText(values[i], "name"));
        os::RegistryData data;
        EXPECT_EQ(os::ReadProfileRegistryData(values[i], 932, data), cases[i].read);
        // After a refusal neither type nor bytes is compared.
        if (cases[i].read) {
            EXPECT_EQ(data.type, cases[i].type);
            EXPECT_EQ(data.bytes, cases[i].bytes);
        }
    }
    testing::internal::GetCapturedStderr();
    // The elements in values belong to the document, so it is freed after their last use.
    xmlFreeDoc(document);
}

// Texts in either code page: ASCII as it is (the back slash and tilde included, which some Japanese
// code pages put other signs at), the rest converted.
TEST(ProfileValue, TextsTakeTheMachinesCodePage) {
    // The euro sign is the single byte 80 in 1252 but is missing from 932, where its three UTF-8
    // bytes become one question mark, not three.
    struct Case {
        const char* name;
        const char* utf8;
        unsigned code_page;
        std::string narrow;
    } const cases[] = {
        {"ASCII", "PCI\\VEN_8086&DEV_2020~1 \x01\x7F", 1252, "PCI\\VEN_8086&DEV_2020~1 \x01\x7F"},
        {"ASCII in 932", "PCI\\VEN_8086&DEV_2020~1 \x01\x7F", 932, "PCI\\VEN_8086&DEV_2020~1 \x01\x7F"},
        {"Latin letters", "Caf\xC3\xA9 \xE2\x82\xAC", 1252, "Caf\xE9 \x80"},
        {"one letter at the end", "ASCII, then \xC3\xBC", 1252, "ASCII, then \xFC"},
        {"katakana", "\xE3\x83\x8D", 932, "\x83\x6C"},
        {"what the code page lacks", "\xE2\x82\xAC!", 932, "?!"},
        {"empty", "", 1252, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(os::Utf8ToMachineText(c.utf8, c.code_page), c.narrow) << c.name;
}

}  // namespace
