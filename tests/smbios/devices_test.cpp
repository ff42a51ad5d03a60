// Types 10 to 15: on-board devices, product ID, configuration options, BIOS language, group
// associations and the system event log.
#include <gtest/gtest.h>

#include "standardtypes_testing.h"

namespace {

using smbiosbuild::Structure;
using standardtest::CheckDecoded;
using standardtest::DecoderCase;
using standardtest::ErrorTexts;

// Decodes hand-built SMBIOS structures and compares the resulting elements with expected ones. A
// Structure starts as the four-byte header and grows by the bytes appended to it, so its length
// follows from the calls. String appends a one-byte string number together with its text, while
// ExtraString adds a text without a byte that refers to it. A DecoderCase pairs a structure with
// the elements expected from it and, optionally, names that must not appear. Many cases are cut
// short or claim more than they hold, to fix where a decoder stops.
TEST(SmbiosOnBoardDevices, DecodesEachDeviceAndReportsUnknownTypes) {
    struct Case {
        DecoderCase decoder;
        // Error texts expected beside the decoded elements, empty for input that is valid.
        std::vector<std::string> errors;
    };
    // A device takes two bytes, a type and a string number. The top bit of the type means enabled
    // and the lower seven give the code: 85h is enabled with code 5, Ethernet, and 03h is disabled
    // with code 3, Video. 91h holds code 11h, which is past the table, so it is reported and
    // decoding goes on with the next device. The third expected text is the whole byte in decimal,
    // 133 for 85h. At length 5 the pair is incomplete and nothing is written.
    const Case cases[] = {
        {{"enabled ethernet",
          Structure(10, 1).Byte(0x85).String("LOM 1"),
          {{"deviceType", "Enabled, Ethernet", "133"}, {"deviceDescription", "LOM 1"}}},
         {}},
        {{"disabled video",
          Structure(10, 1).Byte(0x03).String("VGA"),
          {{"deviceType", "Disabled, Video", "3"}}},
         {}},
        {{"code 0 keeps the comma and blank",
          Structure(10, 1).Byte(0x80).Byte(0),
          {{"deviceType", "Enabled, ", "128"}, {"deviceDescription", "Not available"}}},
         {}},
        {{"codes of SMBIOS 2.6 and later are valid",
          Structure(10, 1).Byte(0x89).Byte(0).Byte(0x8A).Byte(0),
          {{"deviceType", "Enabled, SATA Controller", "137"},
           {"deviceType", "Enabled, SAS Controller", "138"}}},
         {}},
        {{"the newest codes",
          Structure(10, 1).Byte(0x8F).Byte(0).Byte(0x10).Byte(0),
          {{"deviceType", "Enabled, NVMe Controller"}, {"deviceType", "Disabled, UFS Controller"}}},
         {}},
        {{"a code past the table",
          Structure(10, 1).Byte(0x91).String("x").Byte(0x85).Byte(0),
          {{"deviceType", "Enabled, invalid (11h)", "145"},
           {"deviceDescription", "x"},
           {"deviceType", "Enabled, Ethernet"},
           {"deviceDescription", "Not available"}}},
         {"record type: 10, device type: 11h"}},
        {{"length 4: header alone", Structure(10, 1), {}, {"deviceType", "deviceDescription"}}, {}},
        {{"length 5: header alone", Structure(10, 1).Byte(0x85), {}, {"deviceType", "deviceDescription"}},
         {}},
    };
    for (const Case& c : cases) {
        const XmlObject root = CheckDecoded(c.decoder);
        // Compared in the valid cases too, so a known code that raised an error would fail.
        EXPECT_EQ(ErrorTexts(root), c.errors) << c.decoder.name;
        if (!c.errors.empty()) {
            // The error stands before the structure whose value it reports.
            ASSERT_EQ(root.ChildCount(), 2u);
            EXPECT_EQ(root.ChildrenBegin()->GetName(), "error");
            EXPECT_EQ(smbiostest::Attribute(*root.ChildrenBegin(), "caption"), "Invalid SMBIOS record");
        }
    }
}

TEST(SmbiosOnBoardDevices, HeaderAttributes) {
    const XmlObject element = smbiostest::DecodeOne(Structure(10, 0x1A).Byte(0x85).Byte(0), 2, 8);
    // The name ends in the structure's handle as four hexadecimal digits, so 1Ah becomes 001A.
    EXPECT_EQ(smbiostest::Attribute(element, "name"), "onboardDevicesInfo001A");
    EXPECT_EQ(smbiostest::Attribute(element, "type"), "10");
    EXPECT_EQ(smbiostest::Attribute(element, "caption"), "OnBoard Devices Information - Type 10");
}

TEST(SmbiosProductId, WritesOnlyForExactlyOneString) {
    XmlObject root;
    // The byte is a count of strings and not a string number, which is why the text is added with
    // ExtraString. The root is passed along so that the silent cases below can look at everything
    // that was written.
    const XmlObject one = smbiostest::DecodeOne(Structure(11, 2).Byte(1).ExtraString("PN 123"), 2, 8, &root);
    EXPECT_EQ(smbiostest::Attribute(one, "name"), "productID0002");
    EXPECT_EQ(smbiostest::Value(one, "productID"), "PN 123");

    // Each of these must leave the output without any element, not even an empty one.
    const struct {
        const char* name;
        Structure structure;
    } silent[] = {
        {"two strings", Structure(11, 2).Byte(2).ExtraString("a").ExtraString("b")},
        {"no strings", Structure(11, 2).Byte(0)},
        {"no count byte", Structure(11, 2)},
    };
    for (const auto& c : silent) {
        // The root is reused after a call that did write an element, so the count of 0 also
        // depends on DecodeOne clearing it first.
        smbiostest::DecodeOne(c.structure, 2, 8, &root);
        EXPECT_EQ(root.ChildCount(), 0u) << c.name;
    }
}

TEST(SmbiosStringListDecoders, ConfigurationOptionsAndLanguages) {
    // The count byte is a limit and not a promise: 200 with one string yields one option. In the
    // language structure the current language is a string number at offset 21, after the header,
    // the count, a flags byte and 15 reserved bytes. When the structure ends before it, the
    // element is still written, as not available.
    const DecoderCase cases[] = {
        {"three options in string order",
         Structure(12, 3).Byte(3).ExtraString("one").ExtraString("two").ExtraString("three"),
         {{"sysConfigOptionStrings", "one"},
          {"sysConfigOptionStrings", "two"},
          {"sysConfigOptionStrings", "three"}}},
        {"a count past the strings stops at the last string",
         Structure(12, 3).Byte(200).ExtraString("only"),
         {{"sysConfigOptionStrings", "only"}}},
        {"count 0", Structure(12, 3).Byte(0), {}, {"sysConfigOptionStrings"}},
        {"BIOS language",
         Structure(13, 4).Byte(2).Byte(0).Zeros(15).String("en|US|iso8859-1").ExtraString("fr"),
         {{"installableLanguages", "2"}, {"currentLanguage", "en|US|iso8859-1"}}},
        {"BIOS language cut before the current language",
         Structure(13, 4).Byte(1),
         {{"installableLanguages", "1"}, {"currentLanguage", "Not available"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

TEST(SmbiosGroupAssociations, ItemsFollowFromTheLength) {
    // Five bytes go to the header and the name, and an item takes three, a type and a two-byte
    // handle. Length 11 leaves six bytes and gives two items. Length 7 leaves two bytes, less than
    // one item, so they are ignored.
    const DecoderCase cases[] = {
        {"length 11: two items",
         Structure(14, 5).String("Cpu Group").Byte(4).Word(0x0040).Byte(7).Word(0x0041),
         {{"associationGroupName", "Cpu Group"},
          {"associatedItemType", "0004h"},
          {"associatedItemHandle", "0040h"},
          {"associatedItemType", "0007h"},
          {"associatedItemHandle", "0041h"}}},
        {"length 7: the name alone",
         Structure(14, 5).String("Empty").Bytes({4, 0x40}),
         {{"associationGroupName", "Empty"}},
         {"associatedItemType", "associatedItemHandle"}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

// The fixed part of a system event log: area length 100h, header at 0, data at 10h, memory-mapped
// access, valid, token 1, address FF550000h.
Structure EventLog20() {
    // The header's 4 bytes and the fields' 16 make length 20, where the 2.0 form ends. Later
    // fields are appended to this by the callers.
    return Structure(15, 6).Word(0x0100).Word(0).Word(0x10).Byte(3).Byte(1).Dword(1).Dword(0xFF550000);
}

// Count and descriptor length are written as given and not derived from the bytes that follow, so
// a case can make them disagree.
Structure EventLog21(uint8_t count, uint8_t length, std::initializer_list<uint8_t> descriptors) {
    return EventLog20().Byte(1).Byte(count).Byte(length).Bytes(descriptors);
}

TEST(SmbiosSystemEventLog, FixedFieldsAndDescriptors) {
    const std::vector<standardtest::Expect> fixed = {
        {"logAreaLength", "0100h"},           {"logHdrStartOffset", "0000h"}, {"logDataStartOffset", "0010h"},
        {"logAccessMethod", "0003h"},         {"logStatus", "0001h"},         {"logChangeToken", "00000001h"},
        {"logAccessMethodAddr", "FF550000h"},
    };
    // Works on a copy, so the shared fixed fields stay as they are for the next case, and the
    // extra elements follow them in output order.
    auto with = [&fixed](std::vector<standardtest::Expect> more) {
        std::vector<standardtest::Expect> all = fixed;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Descriptors start at offset 23, and the descriptor length is the step from one to the next.
    // A step of 0 stays at the first, so 17h and 02h are read three times for a count of 3. With a
    // count of 200 and five bytes, two descriptors of two bytes fit and the single 08h left over
    // is dropped. The End of Log type, FFh, is written like any other.
    const DecoderCase cases[] = {
        {"2.0 structure of length 20: no header format, no descriptors",
         EventLog20(),
         fixed,
         {"logHdrFormat", "logType", "logDataFormatType"}},
        {"descriptors and their log types",
         EventLog21(5, 2, {0x01, 0x04, 0x0F, 0, 0x18, 0, 0x80, 0, 0xFF, 0}),
         with({{"logHdrFormat", "0001h"},
               {"logType", "Single-bit ECC Memory Error", "1"},
               {"logDataFormatType", "0004h"},
               {"logType", "Not available", "15"},
               {"logDataFormatType", "0000h"},
               {"logType", "Unused Type", "24"},
               {"logDataFormatType", "0000h"},
               {"logType", "OEM Type", "128"},
               {"logDataFormatType", "0000h"},
               {"logType", "End of Log", "255"},
               {"logDataFormatType", "0000h"}})},
        {"descriptor length 0 repeats the first descriptor", EventLog21(3, 0, {0x17, 0x02}),
         with({{"logHdrFormat", "0001h"},
               {"logType", "System Boot", "23"},
               {"logDataFormatType", "0002h"},
               {"logType", "System Boot", "23"},
               {"logDataFormatType", "0002h"},
               {"logType", "System Boot", "23"},
               {"logDataFormatType", "0002h"}})},
        {"a count past the structure stops at the last descriptor held",
         EventLog21(200, 2, {0x00, 1, 0x16, 2, 0x08}),
         with({{"logHdrFormat", "0001h"},
               {"logType", "Not available", "0"},
               {"logDataFormatType", "0001h"},
               {"logType", "Log Area Reset/Cleared", "22"},
               {"logDataFormatType", "0002h"}})},
        {"header format without descriptor fields",
         EventLog20().Byte(1),
         with({{"logHdrFormat", "0001h"}}),
         {"logType"}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

}  // namespace
