/*
 * Checks the functions that write decoded SMBIOS values as property elements, along with the byte,
 * serial and version helpers beside them. The property tests give each writer a new parent element
 * and read back the attributes it added, so the expected strings pin the exact text, attribute
 * order and fallback words. The version test works on state shared by the whole process:
 * SetSmbiosVersion stores the version that SmbiosVersion and SmbiosVersionAtLeast read afterwards.
 */
#include "smbios/smbioswriters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbiostesting.h"

namespace {

using smbiostest::Attribute;
using smbiostest::AttributeNames;
using smbiostest::Children;

// A new parent for each use, so that the number of property children shows what a single write
// added.
XmlObject Parent() {
    XmlObject parent;
    parent.SetName("structure");
    return parent;
}

TEST(SmbiosWriters, ValueAndRawTexts) {
    struct Case {
        const char* name;
        SmbiosValue value;
        SmbiosValue raw;
        const char* expected_value;
        const char* expected_raw;
    };
    // Empty, null and all-white-space texts become "Not available", for value and raw alike, but a
    // text with visible characters keeps its outer blanks, as " 1.0 " shows. Numbers are written
    // in decimal: a uint8_t of 255 must give "255" and not a single character, and a raw 0 is a
    // real value, "0", not a missing one.
    const Case cases[] = {
        {"empty text", "", "", "Not available", "Not available"},
        {"white space only", " \t\r\n", "x", "Not available", "x"},
        {"text is not trimmed", " 1.0 ", "", " 1.0 ", "Not available"},
        {"string object", std::string("Varn"), std::string(""), "Varn", "Not available"},
        {"u8", static_cast<uint8_t>(255), static_cast<uint8_t>(0), "255", "0"},
        {"u16", static_cast<uint16_t>(65535), "", "65535", "Not available"},
        {"largest u32 is never negative", std::numeric_limits<uint32_t>::max(), static_cast<uint32_t>(7),
         "4294967295", "7"},
        {"null text", static_cast<const char*>(nullptr), "", "Not available", "Not available"},
    };
    for (const Case& c : cases) {
        XmlObject parent = Parent();
        AddProperty(parent, "p", "P", c.value, c.raw);
        const std::vector<const XmlObject*> properties = Children(parent, "property");
        ASSERT_EQ(properties.size(), 1u) << c.name;
        EXPECT_EQ(Attribute(*properties[0], "value"), c.expected_value) << c.name;
        EXPECT_EQ(Attribute(*properties[0], "raw"), c.expected_raw) << c.name;
    }
}

TEST(SmbiosWriters, AttributeOrderAndDescription) {
    XmlObject parent = Parent();
    // Without a raw argument the attribute is still written, as "Not available", so a reader finds
    // `raw` on every one of these three properties.
    AddProperty(parent, "short", "Short", "v");
    AddProperty(parent, "full", "Full", "Described", "v", static_cast<uint8_t>(3));
    // An empty description leaves the attribute out altogether, unlike an empty value or raw,
    // which is replaced by a text. When present, the description stands between value and raw.
    AddProperty(parent, "emptydescription", "E", "", "v", "r");
    const std::vector<const XmlObject*> p = Children(parent, "property");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(AttributeNames(*p[0]), (std::vector<std::string>{"name", "caption", "value", "raw"}));
    EXPECT_EQ(Attribute(*p[0], "raw"), "Not available");
    EXPECT_EQ(AttributeNames(*p[1]),
              (std::vector<std::string>{"name", "caption", "value", "description", "raw"}));
    EXPECT_EQ(Attribute(*p[1], "description"), "Described");
    EXPECT_EQ(AttributeNames(*p[2]), (std::vector<std::string>{"name", "caption", "value", "raw"}));
    // Everything is held in attributes; the element gets neither children nor text of its own.
    EXPECT_EQ(p[1]->ChildCount(), 0u);
    EXPECT_EQ(p[1]->GetText(), "");
}

TEST(SmbiosWriters, HexAndEnumWriters) {
    const std::string table[] = {"Zero", "", "Two"};
    struct Case {
        const char* name;
        // A plain function pointer, to which only lambdas without captures convert. That is why
        // the string table comes in as a parameter.
        void (*write)(XmlObject&, const std::string* table);
        const char* value;
        const char* raw;
    };
    // Hexadecimal texts are padded to the full width of 4, 8 or 16 digits and end in "h": 163 is
    // A3h and gives "00A3h". The enum table has 3 rows, so index 3 is the first one outside and
    // reads "Undetermined", while an empty row inside reads "Not available". Raw keeps the index
    // in each enum case, and 4000000000, too large for a signed 32-bit number, must neither turn
    // negative nor reach into the table.
    const Case cases[] = {
        {"hex16 of 0", [](XmlObject& p, const std::string*) { AddHex16Property(p, "x", "X", 0); }, "0000h",
         "Not available"},
        {"hex16 of 163", [](XmlObject& p, const std::string*) { AddHex16Property(p, "x", "X", 163); },
         "00A3h", "Not available"},
        {"hex32 of 255", [](XmlObject& p, const std::string*) { AddHex32Property(p, "x", "X", 255); },
         "000000FFh", "Not available"},
        {"hex64 of 1", [](XmlObject& p, const std::string*) { AddHex64Property(p, "x", "X", 1); },
         "0000000000000001h", "Not available"},
        {"hex64 of the top bit",
         [](XmlObject& p, const std::string*) { AddHex64Property(p, "x", "X", 1ull << 63); },
         "8000000000000000h", "Not available"},
        {"enum row", [](XmlObject& p, const std::string* t) { AddEnumProperty(p, "x", "X", t, 3, 2); }, "Two",
         "2"},
        {"enum empty row", [](XmlObject& p, const std::string* t) { AddEnumProperty(p, "x", "X", t, 3, 1); },
         "Not available", "1"},
        {"enum index equal to the rows",
         [](XmlObject& p, const std::string* t) { AddEnumProperty(p, "x", "X", t, 3, 3); }, "Undetermined",
         "3"},
        {"enum large index",
         [](XmlObject& p, const std::string* t) { AddEnumProperty(p, "x", "X", t, 3, 4000000000u); },
         "Undetermined", "4000000000"},
    };
    for (const Case& c : cases) {
        XmlObject parent = Parent();
        c.write(parent, table);
        const std::vector<const XmlObject*> p = Children(parent, "property");
        ASSERT_EQ(p.size(), 1u) << c.name;
        EXPECT_EQ(Attribute(*p[0], "value"), c.value) << c.name;
        EXPECT_EQ(Attribute(*p[0], "raw"), c.raw) << c.name;
    }
}

TEST(SmbiosWriters, ReverseBytesAndSerialTest) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t count;
        std::vector<uint8_t> expected;
    };
    // The count sets how much is reversed, not the size of the buffer: with a count of 2, {1, 2,
    // 3, 4} becomes {2, 1, 3, 4}. Counts of 0 and 1 must leave the bytes as they are.
    const Case cases[] = {
        {"even", {1, 2, 3, 4}, 4, {4, 3, 2, 1}},
        {"odd keeps the middle", {1, 2, 3}, 3, {3, 2, 1}},
        {"one", {1, 2}, 1, {1, 2}},
        {"none", {1, 2}, 0, {1, 2}},
        {"only the first count", {1, 2, 3, 4}, 2, {2, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        ReverseBytes(bytes.data(), c.count);
        EXPECT_EQ(bytes, c.expected) << c.name;
    }
    EXPECT_TRUE(SmbiosSerialHasText("7CE0"));
    EXPECT_TRUE(SmbiosSerialHasText("a"));
    EXPECT_TRUE(SmbiosSerialHasText("Z "));
    EXPECT_FALSE(SmbiosSerialHasText(""));
    // The serial has letters and digits, but the blank in front is enough for a no; "Z " above,
    // with its blank at the end, passes.
    EXPECT_FALSE(SmbiosSerialHasText(" 7CE0"));
    EXPECT_FALSE(SmbiosSerialHasText("-"));
    // The two UTF-8 bytes of an accented letter, both above 7Fh, do not count as text.
    EXPECT_FALSE(SmbiosSerialHasText("\xc3\xa9"));
}

TEST(SmbiosWriters, VersionComparesMajorFirst) {
    struct Case {
        uint8_t major, minor, at_least_major, at_least_minor;
        bool expected;
    };
    // The major number decides first, so 3.0 is at least 2.8 despite its smaller minor, and 1.9 is
    // below 2.0. Minors compare as whole numbers: 2.10 is later than 2.6, which a comparison as
    // text or as a decimal fraction would get wrong.
    const Case cases[] = {
        {3, 0, 2, 8, true},  {2, 8, 2, 8, true},  {2, 7, 2, 8, false},
        {2, 10, 2, 6, true}, {1, 9, 2, 0, false}, {0, 0, 2, 3, false},
    };
    for (const Case& c : cases) {
        // This replaces the stored version and nothing here restores it, so 2.7 remains set after
        // the test. Code that depends on the version has to set its own first, as DecodeOne does.
        SetSmbiosVersion(c.major, c.minor);
        EXPECT_EQ(SmbiosVersionAtLeast(c.at_least_major, c.at_least_minor), c.expected)
            << int(c.major) << "." << int(c.minor) << " >= " << int(c.at_least_major) << "."
            << int(c.at_least_minor);
    }
    SetSmbiosVersion(2, 7);
    EXPECT_EQ(SmbiosVersion().major, 2);
    EXPECT_EQ(SmbiosVersion().minor, 7);
}

}  // namespace
