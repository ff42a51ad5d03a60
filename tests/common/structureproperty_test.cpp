/*
 * Pins down the text that XmlObject's property and attribute helpers produce. The tests build
 * small elements, call one helper with values of several types or bases, then compare either the
 * whole written tree or a value read back by name. No state passes from one test to another: the
 * nodes are made inside the test, or inside the loop where a row needs an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/xmlobject.h"

namespace {

TEST(AddPropertyChild, AttributesInOrderWithTheDisplayKind) {
    struct Case {
        const char* name;
        int kind;
        const char* line;
    } cases[] = {
        {"plain", 0, "    <property name=\"PCIBus\" caption=\"Bus\" value=\"0\"/>\n"},
        {"logical", 1, "    <property name=\"PCIBus\" caption=\"Bus\" value=\"0\" logical=\"1\"/>\n"},
        {"kind 2 adds nothing", 2, "    <property name=\"PCIBus\" caption=\"Bus\" value=\"0\"/>\n"},
        {"techDetail", 3, "    <property name=\"PCIBus\" caption=\"Bus\" value=\"0\" techDetail=\"1\"/>\n"},
        {"hexData", 4, "    <property name=\"PCIBus\" caption=\"Bus\" value=\"0\" hexData=\"1\"/>\n"},
    };
    for (const Case& c : cases) {
        // A new document for each row, since a second property would change the expected text and
        // the first child read below.
        XmlObject root("<root><structure/></root>");
        XmlObject& structure = *root.ChildrenBegin();
        structure.AddPropertyChild("PCIBus", "Bus", "0", c.kind);
        // The root has depth 0 and structure depth 1, so a property added here sits at 2, which
        // gives the four blanks of indentation in the expected line.
        EXPECT_EQ(structure.ChildrenBegin()->GetDepth(), 2u) << c.name;
        EXPECT_EQ(root.ToString(),
                  std::string("<root>\n  <structure>\n") + c.line + "  </structure>\n</root>\n")
            << c.name;
        EXPECT_EQ(structure.GetPropertyValue("PCIBus"), "0") << c.name;
    }
}

TEST(AddPropertyChild, TypedValuesAreDecimal) {
    XmlObject structure("<structure/>");
    structure.AddPropertyChild("int", "", -5, 0);
    // 65 is also the letter A, so this fails if the byte is written as a character.
    structure.AddPropertyChild("uchar", "", static_cast<unsigned char>(65), 0);
    structure.AddPropertyChild("uint", "", 4294967295u, 0);
    structure.AddPropertyChild("ulong", "", 4294967295ul, 0);
    structure.AddPropertyChild("u64", "", 18446744073709551615ull, 0);
    structure.AddPropertyChild("float", "", 1.5f, 0);
    // Byte 01h is not an XML character, and the stored caption ends before it: "Bus" remains of
    // "Bus\x01tail".
    structure.AddPropertyChild("caption cut", std::string("Bus\x01tail"), "v", 0);
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"int", "-5"},
        {"uchar", "65"},
        {"uint", "4294967295"},
        {"ulong", "4294967295"},
        {"u64", "18446744073709551615"},
        {"float", "1.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(structure.GetPropertyValue(c.name), c.value) << c.name;
    EXPECT_EQ(structure.SelectFirstNode("property", "@name='caption cut'")->GetAttributeValue("caption", ""),
              "Bus");
}

TEST(SetPropertyKind, AddsAndNeverRemoves) {
    // Starting from logical='0' shows that kind 1 overwrites the value in place. Kind 4 then
    // appends hexData, and kind 7 leaves both as they are.
    XmlObject property("<property logical='0'/>");
    property.SetPropertyKind(1);
    property.SetPropertyKind(4);
    property.SetPropertyKind(7);
    EXPECT_EQ(property.ToString(), "<property logical=\"1\" hexData=\"1\"/>\n");
}

TEST(SetNumericAttribute, Bases) {
    struct Case {
        const char* name;
        int base;
        const char* u16;
        const char* i;
    } cases[] = {
        {"hex", 16, "ff", "ffffffff"},
        {"decimal", 10, "255", "-1"},
        {"base 7 is decimal", 7, "255", "-1"},
        {"octal", 8, "377", "37777777777"},
    };
    // In bases 16 and 8 the int -1 is written as its 32-bit pattern, ffffffff. Base 7 falls back
    // to decimal, where the sign stays.
    for (const Case& c : cases) {
        XmlObject node;
        SetNumericAttribute(node, "u16", static_cast<uint16_t>(255), c.base);
        SetNumericAttribute(node, "i", -1, c.base);
        EXPECT_EQ(node.GetAttributeValue("u16", ""), c.u16) << c.name;
        EXPECT_EQ(node.GetAttributeValue("i", ""), c.i) << c.name;
    }
    XmlObject node;
    // 4000000000 is above INT32_MAX, so a detour through a signed int would show a negative
    // number.
    EXPECT_EQ(SetNumericAttribute(node, "n", static_cast<uint32_t>(4000000000u), 10).GetValue(),
              "4000000000");
    // A text value is stored as given; the base has no effect on it.
    EXPECT_EQ(SetNumericAttribute(node, "t", "12ab", 16).GetValue(), "12ab");
}

TEST(MakeTextItem, DetachedElement) {
    XmlObject item = MakeTextItem("n", "c", "d");
    EXPECT_EQ(item.GetParent(), nullptr);
    EXPECT_EQ(item.ToString(), "<TextItem name=\"n\" caption=\"c\" description=\"d\"/>\n");
}

}  // namespace
