// The FRU document: its four shapes, the root, the section properties, the raw dump.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frutesting.h"
#include "support/freshprocess.h"
#include "tervox_dl.h"

namespace {

using frubuild::Bytes;
using frutest::Parse;
using frutest::Value;

// Names come back in the element's own attribute order, so comparing them with a literal list
// checks the order as well as the set.
std::vector<std::string> AttributeNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (auto it = element.AttributesBegin(); it != element.AttributesEnd(); ++it)
        names.push_back(it->GetName());
    return names;
}

// The result refers to a child inside the element, so the document it came from must outlive it.
// The count is checked with EXPECT because ASSERT works only in functions that return void.
const XmlObject& OnlyChild(const XmlObject& element) {
    EXPECT_EQ(element.ChildCount(), 1u);
    return *element.ChildrenBegin();
}

// Five standard board fields come first, then a sixth given as raw bytes. 0xCB is its type and
// length byte: the low six bits announce 11 bytes, which are 0xD7 and the ten characters of
// OEM-PN-001. The document is expected to show just those ten characters as the OEM part number.
frubuild::Area FullBoard(const std::string& product, const std::string& serial) {
    return frubuild::Board()
        .Add({"Maker", product.c_str(), serial.c_str(), "PN-42", "file.fru"})
        .Add(Bytes{0xCB, 0xD7, 'O', 'E', 'M', '-', 'P', 'N', '-', '0', '0', '1'});
}

// Holds the four areas but no multi-record list. SectionPropertiesInOrder spells out these texts
// literally, so a change here must be repeated there.
Bytes FullImage() {
    return frubuild::Image()
        .InternalUse({0x01, 0x5A, 0xA5})
        .Chassis(frubuild::Chassis().Add({"123", "CSN-1"}))
        .Board(FullBoard("Mezz NIC", "AB123"))
        .Product(frubuild::Product().Add({"Maker", "Mezz NIC kit", "SKU-7", "1.0", "PSN9", "TAG3"}))
        .Build();
}

// Below the root, two levels with a single child each lead to three parts in a fixed order: the
// section properties, the place for multi-record elements, and the raw dump.
TEST(FruDocument, WholeDocumentNestingAndRoot) {
    // The attributes and values lists run in parallel, index by index. With a device root, the
    // description is the board product name, or the caption when that name is empty, as the third
    // case shows.
    struct Case {
        const char* name;
        bool device_root;
        std::string product;
        std::vector<std::string> attributes;
        std::vector<std::string> values;
    } cases[] = {
        {"structure root",
         false,
         "Mezz NIC",
         {"name", "caption", "description"},
         {"mfgFRU", "Mfg Fru Data", "Mezz NIC"}},
        {"device root",
         true,
         "Mezz NIC",
         {"name", "class", "caption", "description"},
         {"Mezz1", "bladesOption", "Mezzanine Fru Data", "Mezz NIC"}},
        {"device root without a board product name",
         true,
         "",
         {"name", "class", "caption", "description"},
         {"Mezz1", "bladesOption", "Mezzanine Fru Data", "Mezzanine Fru Data"}},
    };
    for (const Case& c : cases) {
        VarnFruParser parser;
        // Section 0 asks for the whole document; MultiRecordSectionAlone shows what 1 to 5 give
        // instead.
        const XmlObject document =
            Parse(parser, frubuild::Image().Board(FullBoard(c.product, "SN1")).Build(), 0, c.device_root);
        EXPECT_EQ(document.GetName(), c.device_root ? "device" : "structure") << c.name;
        EXPECT_EQ(AttributeNames(document), c.attributes) << c.name;
        for (size_t i = 0; i < c.attributes.size(); ++i)
            EXPECT_EQ(document.GetAttributeValue(c.attributes[i], ""), c.values[i]) << c.name;
        const XmlObject& inner = OnlyChild(OnlyChild(document));
        // ASSERT rather than EXPECT, because the steps to part + 1 and part + 2 below need three
        // children to exist.
        ASSERT_EQ(inner.ChildCount(), 3u) << c.name;
        auto part = inner.ChildrenBegin();
        EXPECT_EQ(part->GetName(), "") << c.name;
        EXPECT_EQ(Value(*part, "fruStatus"), "FRU EEPROM parsed OK...") << c.name;
        EXPECT_EQ((part + 1)->GetName(), "") << c.name;
        // The image has no multi-record list, yet its element is still written, empty, so the raw
        // dump keeps the third place.
        EXPECT_EQ((part + 1)->ChildCount(), 0u) << c.name;
        EXPECT_EQ((part + 2)->GetName(), "structure") << c.name;
        EXPECT_EQ((part + 2)->GetAttributeValue("name", ""), "RawFruData_Mezz1") << c.name;
    }
}

TEST(FruDocument, SectionPropertiesInOrder) {
    VarnFruParser parser;
    const XmlObject document = Parse(parser, FullImage());
    const XmlObject& section = *OnlyChild(OnlyChild(document)).ChildrenBegin();
    const std::vector<frutest::Property> properties = frutest::Properties(section);
    struct Row {
        const char* name;
        const char* caption;
        std::string value;
    };
    // The name chassisPartNumber appears twice. The first row stands for the internal-use area,
    // but its value is the chassis part number, not the bytes 0x01 0x5A 0xA5. The expected
    // checksum is the parser's own number, so the last row proves its place and decimal form, not
    // the sum itself.
    const std::vector<Row> expected = {
        {"fruStatus", "FRU Status", "FRU EEPROM parsed OK..."},
        {"chassisPartNumber", "Chassis Number", "123"},
        {"chassisPartNumber", "Chassis part number", "123"},
        {"chassisSerialNumber", "Chassis serial number", "CSN-1"},
        {"boardManufactureName", "Board Area Manufacturer name", "Maker"},
        {"boardProductName", "Board Area Product name", "Mezz NIC"},
        {"isBoardSerialNumberValid", "Is the Board Area Serial number valid?", "Yes"},
        {"boardSerialNumber", "Board Area Serial number", "AB123"},
        {"boardOEMAssemblyPartNumber", "Board Area OEM Part number", "OEM-PN-001"},
        {"boardSparePartNumber", "Board Area Spare Part number", "PN-42"},
        {"boardFruFileId", "Board Area FRU file ID", "file.fru"},
        {"productManufactureName", "Product Area Manufacturer name", "Maker"},
        {"productProductName", "Product Area Product name", "Mezz NIC kit"},
        {"productSKUNumber", "Product Area SKU number", "SKU-7"},
        {"productVersionNumber", "Product Area Version", "1.0"},
        {"productSerialNumber", "Product Area Serial Number", "PSN9"},
        {"productAssetTag", "Product Area Asset Tag", "TAG3"},
        {"productChecksum", "Product Area Checksum", std::to_string(parser.Texts().product_checksum)},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists by the expected size.
    ASSERT_EQ(properties.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(properties[i].name, expected[i].name) << i;
        EXPECT_EQ(properties[i].caption, expected[i].caption) << i;
        EXPECT_EQ(properties[i].value, expected[i].value) << i;
    }
    for (auto it = section.ChildrenBegin(); it != section.ChildrenEnd(); ++it)
        EXPECT_EQ(AttributeNames(*it), (std::vector<std::string>{"name", "caption", "value"}));
}

// Empty texts and absent areas write nothing; the internal-use row is written even when empty.
TEST(FruDocument, ConditionalRows) {
    // Area bytes add up to 0 modulo 256, and moving a value from one byte to another leaves that
    // sum alone, so the area still passes its check. This works only while the byte before the
    // checksum is zero padding, which depends on the lengths of the fields added here.
    auto product_without_checksum = [] {
        Bytes area = frubuild::Product().Add({"Maker", "Kit"}).Build();
        // Move the checksum into a padding byte, so that the checksum byte itself is 0.
        area[area.size() - 2] = area.back();
        area.back() = 0;
        return area;
    };
    // An empty names list means that the row names are not compared in that case, only the serial
    // number's validity.
    struct Case {
        const char* name;
        Bytes image;
        std::vector<std::string> names;
        std::string serial_valid;
    } cases[] = {
        {"serial number with a dash", frubuild::Image().Board(FullBoard("Bd", "AB12-3")).Build(), {}, "No"},
        {"serial number of letters and digits",
         frubuild::Image().Board(FullBoard("Bd", "AB123")).Build(),
         {},
         "Yes"},
        {"no serial number",
         frubuild::Image().Board(frubuild::Board().Add({"Mk", "Bd", "", "PN", ""})).Build(),
         {"fruStatus", "boardManufactureName", "boardProductName", "boardSparePartNumber"},
         "<absent>"},
        {"internal use without a chassis area",
         frubuild::Image().InternalUse({0x01}).Product(frubuild::Product().Add({"Maker"})).Build(),
         {"fruStatus", "chassisPartNumber", "productManufactureName", "productChecksum"},
         "<absent>"},
        {"a product checksum byte of 0",
         frubuild::Image().Place(kFruSectionProduct, product_without_checksum()).Build(),
         {"fruStatus", "productManufactureName", "productProductName"},
         "<absent>"},
    };
    for (const Case& c : cases) {
        VarnFruParser parser;
        const XmlObject document = Parse(parser, c.image);
        // Absent areas and empty texts are not errors: the status stays OK in these cases.
        EXPECT_EQ(parser.GetStatus(), kFruParsedOk) << c.name;
        const XmlObject& section = *OnlyChild(OnlyChild(document)).ChildrenBegin();
        if (!c.names.empty()) {
            EXPECT_EQ(frutest::PropertyNames(section), c.names) << c.name;
        }
        // Value answers "<absent>" for a property that does not exist, which keeps a missing row
        // apart from one with an empty value.
        EXPECT_EQ(Value(section, "isBoardSerialNumberValid"), c.serial_valid) << c.name;
    }
}

TEST(FruDocument, StatusOfTheLastError) {
    Bytes image = FullImage();
    // Header byte 2 gives the chassis area's offset in units of 8 bytes, and the first field
    // starts after the area's three leading bytes. Adding 1 to a single byte is enough to break
    // the area's checksum.
    ++image[image[2] * 8 + 3];  // the chassis area's first field
    VarnFruParser parser;
    const XmlObject document = Parse(parser, image);
    // The board area is read correctly, yet that does not clear the chassis area's error from the
    // status.
    EXPECT_EQ(Value(document, "fruStatus"), "FRU EEPROM Checksum Error");
    // Empty rather than "<absent>": the chassis text was not kept, but this row is written without
    // it.
    EXPECT_EQ(Value(document, "chassisPartNumber"), "");  // the internal-use row
    EXPECT_EQ(Value(document, "boardProductName"), "Mezz NIC");
    // A number outside the known statuses gets a fallback text, which ends in a line break.
    EXPECT_STREQ(FruStatusMessage(99), "Unknown\n");
}

TEST(FruDocument, ErrorShapes) {
    Bytes bad_header = FullImage();
    // Byte 7 is the common header's checksum, so flipping one bit of it makes the header invalid
    // and leaves the areas untouched.
    bad_header[7] ^= 0x01;
    struct Case {
        const char* name;
        Bytes image;
        std::vector<std::string> group;
        const char* caption;
        bool raw;
    } cases[] = {
        {"image of 1025 bytes", Bytes(1025, 0x01), {"fruReadBufEmptyError"}, "EEPROM read failure", false},
        {"invalid header", bad_header, {"fruHeaderError"}, "FRU Header is invalid", true},
    };
    for (const Case& c : cases) {
        VarnFruParser parser;
        // A device root is asked for, but both error documents have a nameless root instead, as
        // the next check shows.
        const XmlObject document = Parse(parser, c.image, 0, true);
        EXPECT_EQ(document.GetName(), "") << c.name;
        // An image of a refused size gives the error group alone; an invalid header still gives
        // the raw dump, as the second child.
        ASSERT_EQ(document.ChildCount(), c.raw ? 2u : 1u) << c.name;
        const XmlObject& group = *document.ChildrenBegin();
        EXPECT_EQ(group.GetName(), "") << c.name;
        EXPECT_EQ(frutest::PropertyNames(group), c.group) << c.name;
        const frutest::Property property = frutest::Properties(group).at(0);
        EXPECT_EQ(property.caption, c.caption) << c.name;
        EXPECT_EQ(property.value, "Verify FRU data") << c.name;
        if (c.raw) {
            const XmlObject& raw = *(document.ChildrenBegin() + 1);
            EXPECT_EQ(raw.GetAttributeValue("name", ""), "RawFruData_Mezz1") << c.name;
            // One line per 16 bytes, rounded up for a last line that is not full: 40 bytes would
            // give (40 + 15) / 16 = 3 lines.
            EXPECT_EQ(raw.ChildCount(), (c.image.size() + 15) / 16) << c.name;
        }
    }
}

// The multi-record section alone, as the mezzanine FRU reading asks for it: its text parses into
// a MultiRecordSection whose children are the port properties.
TEST(FruDocument, MultiRecordSectionAlone) {
    frubuild::MezzPorts ports;
    ports.present = {0, 1};
    ports.tested = {0, 1};
    ports.addresses = {Bytes(8, 0x0A), Bytes(8, 0x0B)};
    const Bytes image = frubuild::Image()
                            .Board(FullBoard("Mezz NIC", "SN1"))
                            .Records({frubuild::Record(0xD0, ports.Build(), true)})
                            .Build();
    // Sections 1 to 5 give the same multi-record section; 0 and 6, on either side of that range,
    // give the whole document.
    for (uint32_t section : {1u, 3u, 5u, 0u, 6u}) {
        VarnFruParser parser;
        const XmlObject document = Parse(parser, image, section, true);
        const bool alone = section >= 1 && section <= 5;
        EXPECT_EQ(document.GetName(), alone ? "" : "device") << section;
        // The board's name must be missing exactly when the section stands alone, while the port
        // property below is found in both forms.
        EXPECT_EQ(Value(document, "boardProductName") == "<absent>", alone) << section;
        EXPECT_EQ(Value(document, "MezzPortID1"), "0b:0b:0b:0b:0b:0b:0b:0b") << section;
        if (!alone) continue;
        // In memory the element with the port properties lies four levels below the root, and
        // MultiRecordSection lies two levels below it.
        const XmlObject& element = OnlyChild(OnlyChild(OnlyChild(OnlyChild(document))));
        EXPECT_EQ(element.GetName(), "") << section;
        EXPECT_EQ(OnlyChild(OnlyChild(document)).GetName(), "MultiRecordSection") << section;
        // The nameless levels leave no trace in the text: once read back, MultiRecordSection is
        // the root and the properties are its direct children.
        XmlObject reread(document.ToString());
        EXPECT_EQ(reread.GetName(), "MultiRecordSection") << section;
        std::vector<std::string> values;
        for (XmlObject* property : reread.ChildrenByName("property"))
            values.push_back(property->GetAttributeValue("value", ""));
        EXPECT_EQ(values, (std::vector<std::string>{"0a:0a:0a:0a:0a:0a:0a:0a", "0b:0b:0b:0b:0b:0b:0b:0b"}));
    }
}

TEST(FruDocument, RawDump) {
    // The header takes 8 bytes and the board area's fixed part 6, so the first field starts at
    // offset 14 and its last letter, b, opens the second dump line. The dash and the space are
    // there to be seen in the text column.
    Bytes image = frubuild::Image().Board(frubuild::Board().Add({"Ab", "C-d", "1 2"})).Build();
    ASSERT_EQ(image.size(), 32u);
    ASSERT_EQ(image[31], 0x18);  // the board area's checksum
    // Eight more bytes make a third line that is only half full.
    image.resize(40, 0x7A);
    VarnFruParser parser;
    const XmlObject raw = parser.RawFruDataXml(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(raw.GetName(), "structure");
    EXPECT_EQ(AttributeNames(raw), (std::vector<std::string>{"name", "caption", "techDetail"}));
    EXPECT_EQ(raw.GetAttributeValue("caption", ""), "Fru Data from EEPROM");
    EXPECT_EQ(raw.GetAttributeValue("techDetail", ""), "1");
    const std::vector<frutest::Property> lines = frutest::Properties(raw);
    ASSERT_EQ(lines.size(), 3u);
    // The offsets are hexadecimal and inclusive, so the last name ends at the last byte, 0x27 = 40
    // - 1, and not at the end of a full line.
    const char* names[] = {"0000 - 000F", "0010 - 001F", "0020 - 0027"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].name, names[i]);
        EXPECT_EQ(lines[i].caption, names[i]);
    }
    for (auto it = raw.ChildrenBegin(); it != raw.ChildrenEnd(); ++it)
        EXPECT_EQ(it->GetAttributeValue("hexData", ""), "1");
    // Hex bytes stand in groups of four, then the underscores, then the same bytes as characters.
    // Bytes such as C3 and 00 show as dots, while 20 shows as a real space, which leaves the gap
    // after the 1.
    EXPECT_EQ(lines[1].value,
              "62 C3 43 2D   64 C3 31 20   32 C1 00 00   00 00 00 18   "
              "________________ b  .  C  -    d  .  1       2  .  .  .    .  .  .  .   ");
    // A short line is not padded to 16 places: the underscores follow directly after its eight
    // bytes.
    EXPECT_EQ(lines[2].value, "7A 7A 7A 7A   7A 7A 7A 7A   ________________ z  z  z  z    z  z  z  z   ");
}

TEST(FruDocument, CaptionsAndMessagesAreTranslated) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        // The inner block closes the stream, so the catalogue is completely written before the
        // translator is started. Its name carries the language code passed below.
        std::ofstream catalogue("tervox.fr.xml");
        catalogue << "<catalog>"
                     "<entry><key>FRU Status</key><value>Etat FRU</value></entry>"
                     "<entry><key>FRU EEPROM parsed OK...</key><value>EEPROM lue</value></entry>"
                     "<entry><key>Yes</key><value>Oui</value></entry>"
                     "<entry><key>World Wide Part Number</key><value>Numero mondial </value></entry>"
                     "<entry><key>Mfg Fru Data</key><value>Ne pas traduire</value></entry>"
                     "</catalog>";
    }
    InitializeQRNTranslator("fr");
    frubuild::MezzPorts ports;
    ports.present = {0};
    ports.tested = {0};
    ports.addresses = {Bytes(8, 0x01)};
    VarnFruParser parser;
    const XmlObject document = Parse(parser, frubuild::Image()
                                                 .Board(FullBoard("Bd", "AB1"))
                                                 .Records({frubuild::Record(0xD0, ports.Build(), true)})
                                                 .Build());
    const std::vector<frutest::Property> properties = frutest::Properties(document);
    EXPECT_EQ(properties.at(0).caption, "Etat FRU");
    EXPECT_EQ(properties.at(0).value, "EEPROM lue");
    EXPECT_EQ(Value(document, "isBoardSerialNumberValid"), "Oui");
    // The catalogue key has no number: the caption is translated first and the port's number
    // appended afterwards. The space at the end of the French text therefore separates the two.
    for (const frutest::Property& p : properties) {
        if (p.name == "MezzPortID0") {
            EXPECT_EQ(p.caption, "Numero mondial 0");
        }
    }
    // The catalogue does have an entry for this text, which proves that the root's caption is
    // deliberately kept out of translation.
    EXPECT_EQ(document.GetAttributeValue("caption", ""), "Mfg Fru Data");
}

}  // namespace
