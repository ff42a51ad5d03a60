// Real FRU images against what ipmi-fru prints for them: the recorded text always, the tool itself
// when it is installed. The differences the document keeps on purpose are listed in
// tests/fixtures/fru/README.md.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "frutesting.h"
#include "support/commandoutput.h"
#include "support/testenvironment.h"

namespace {

using FieldMap = std::map<std::string, std::string>;

struct IpmiFruField {
    const char* area;  // the area ipmi-fru prints the line in
    const char* label;
    const char* property;
};

// ipmi-fru prints "FRU FRU File ID" in the board and the product area alike; the product area's is
// not read by the parser.
constexpr IpmiFruField kFields[] = {
    {"Chassis", "FRU Chassis Part Number", "chassisPartNumber"},
    {"Chassis", "FRU Chassis Serial Number", "chassisSerialNumber"},
    {"Board", "FRU Board Manufacturer", "boardManufactureName"},
    {"Board", "FRU Board Product Name", "boardProductName"},
    {"Board", "FRU Board Serial Number", "boardSerialNumber"},
    {"Board", "FRU Board Part Number", "boardSparePartNumber"},
    {"Board", "FRU FRU File ID", "boardFruFileId"},
    {"Product", "FRU Product Manufacturer Name", "productManufactureName"},
    {"Product", "FRU Product Name", "productProductName"},
    {"Product", "FRU Product Part/Model Number", "productSKUNumber"},
    {"Product", "FRU Product Version", "productVersionNumber"},
    {"Product", "FRU Product Serial Number", "productSerialNumber"},
    {"Product", "FRU Product Asset Tag", "productAssetTag"},
};

// The standard fields of ipmi-fru's verbose text, by the document's property names.
FieldMap IpmiFruFields(const std::string& text) {
    FieldMap fields;
    std::istringstream lines(text);
    std::string line;
    std::string area;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string label =
            line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        for (const char* known : {"Chassis", "Board", "Product"}) {
            if (label.rfind(std::string("FRU ") + known + " ", 0) == 0) area = known;
        }
        for (const IpmiFruField& field : kFields) {
            if (label == field.label && area == field.area) fields[field.property] = line.substr(colon + 2);
        }
    }
    return fields;
}

// The same fields of the document; the internal-use area's "Chassis Number" row has no ipmi-fru
// counterpart.
FieldMap DocumentFields(const XmlObject& document) {
    FieldMap fields;
    for (const frutest::Property& p : frutest::Properties(document)) {
        if (p.caption == "Chassis Number") continue;
        for (const IpmiFruField& field : kFields) {
            if (p.name == field.property) fields[p.name] = p.value;
        }
    }
    return fields;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string IpmiFruTool() {
    for (const char* path : {"/usr/sbin/ipmi-fru", "/usr/bin/ipmi-fru", "/sbin/ipmi-fru"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

std::string RunIpmiFru(const std::string& tool, const std::string& image) {
    const std::string command = tool + " --fru-file='" + image + "' --verbose 2>/dev/null";
    std::string text;
    tervox::test::RunCommand(command, text);
    return text;
}

struct Image {
    const char* name;
    FruStatus status;  // a PICMG or other record type outside D0h, 00h, 01h and 02h ends the list
    size_t fields;     // standard fields both print
};

constexpr Image kImages[] = {
    {"fru_supermicro_x11scz-f", kFruParsedOk, 8},    {"damc-fmc20", kFruUnknownRecordType, 11},
    {"drtm-rtm-evalkit", kFruUnknownRecordType, 6},  {"opalkelly_default_2k", kFruUnknownRecordType, 4},
    {"caen-fmc-pico-1m4", kFruUnknownRecordType, 4}, {"DWC8VM1", kFruUnknownRecordType, 10},
    {"uLOG_FRU", kFruUnknownRecordType, 9},
};

XmlObject ParseFixture(VarnFruParser& parser, const std::string& name) {
    const std::string bytes = ReadText(tervox::test::SourcePath("tests/fixtures/fru/" + name + ".bin"));
    return frutest::Parse(parser, frubuild::Bytes(bytes.begin(), bytes.end()));
}

TEST(FruRealImages, StandardFieldsAgreeWithRecordedIpmiFru) {
    for (const Image& image : kImages) {
        VarnFruParser parser;
        const XmlObject document = ParseFixture(parser, image.name);
        EXPECT_EQ(parser.GetStatus(), image.status) << image.name;
        const FieldMap recorded = IpmiFruFields(ReadText(
            tervox::test::SourcePath(std::string("tests/fixtures/fru/ipmi-fru/") + image.name + ".txt")));
        EXPECT_EQ(recorded.size(), image.fields) << image.name;
        EXPECT_EQ(DocumentFields(document), recorded) << image.name;
    }
}

TEST(FruRealImages, StandardFieldsAgreeWithIpmiFru) {
    const std::string tool = IpmiFruTool();
    if (tool.empty()) GTEST_SKIP() << "ipmi-fru (freeipmi-tools) is not installed";
    for (const Image& image : kImages) {
        VarnFruParser parser;
        const XmlObject document = ParseFixture(parser, image.name);
        const FieldMap printed = IpmiFruFields(RunIpmiFru(
            tool, tervox::test::SourcePath(std::string("tests/fixtures/fru/") + image.name + ".bin")));
        EXPECT_EQ(printed.size(), image.fields) << image.name;
        EXPECT_EQ(DocumentFields(document), printed) << image.name;
    }
}

// A 4 KB module FRU is larger than any EEPROM the parser reads.
TEST(FruRealImages, FourKilobyteImageIsRefused) {
    VarnFruParser parser;
    const XmlObject document = ParseFixture(parser, "kontron_am4010");
    EXPECT_EQ(parser.GetStatus(), kFruBadImageSize);
    EXPECT_EQ(frutest::PropertyNames(document), std::vector<std::string>{"fruReadBufEmptyError"});
}

// The document's text reads back with the same fields.
TEST(FruRealImages, DocumentTextParsesBack) {
    for (const Image& image : kImages) {
        VarnFruParser parser;
        const XmlObject document = ParseFixture(parser, image.name);
        const XmlObject reread(document.ToString());
        EXPECT_EQ(reread.GetAttributeValue("name", ""), "mfgFRU") << image.name;
        EXPECT_EQ(DocumentFields(reread), DocumentFields(document)) << image.name;
    }
}

}  // namespace
