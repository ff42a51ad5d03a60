// The maker's ROM and firmware records: types 193, 201, 203, 205, 212 and 216.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "oemtesting.h"
#include "os/system.h"
#include "support/freshprocess.h"

namespace {

using oemtest::Caption;
using oemtest::Case;
using oemtest::Decode;
using oemtest::ExpectCases;
using oemtest::kNotAvailable;
using oemtest::Prop;
using oemtest::Props;
using smbiosbuild::Structure;
using smbiostest::Attribute;

// Type 193 with the strings at 05h to 09h and, for the full record, six programmable-logic devices.
Structure OtherRom(size_t length, const char* power_pic = "1.2") {
    // Only lengths 8, 9, 10, 27 and 28 come out as asked; 11, for example, would still build a
    // 10-byte record. A string takes one byte in the formatted area, so the next line brings the
    // record to 7 bytes.
    Structure s(193, 0xC100);
    s.Byte(1).String("03/14/2024").String("01/10/2024");
    if (length >= 9) s.String("oemrom.bin").String("02/02/2024");
    if (length >= 10) s.String(power_pic);
    // Length 8 reaches 07h, where longer records have the number of the file name string. Zero
    // there refers to no string.
    if (length == 8) s.Byte(0);
    if (length >= 27) {
        // Six words, then six name bytes, one for each device in the same order. Device 2 has a
        // name but a zero word, device 4 a word but no name, so the tests can tell which of the
        // two decides whether a device is shown.
        s.Word(0x0012).Word(0x0000).Word(0x01A5).Word(0x0007).Word(0).Word(0);
        s.String("U12 CPLD").String("U13 CPLD").String("U14 PAL").Byte(0).Byte(0);
        // The sixth name byte; without it the record stays at 27 bytes.
        if (length == 28) s.Byte(0);
    }
    return s;
}

// The properties of the shortest record. The value of Length suits only that record, and
// OtherRomProps replaces it for the longer ones.
const std::vector<Prop> kOtherRomBase = {
    {"Length", "8", kNotAvailable},
    {"RedROMInstalled", "1", kNotAvailable},
    {"RedRomDate", "03/14/2024", kNotAvailable},
    {"BootBlockRomDate", "01/10/2024", kNotAvailable},
};

std::vector<Prop> OtherRomProps(const char* length, std::vector<Prop> more) {
    std::vector<Prop> props = kOtherRomBase;
    // Length must stay the first entry of kOtherRomBase, since it is overwritten by position.
    // props is a copy, so the shared list keeps its 8.
    props[0].value = length;
    props.insert(props.end(), more.begin(), more.end());
    return props;
}

const std::vector<Prop> kOemBinary = {
    {"OemBinaryFilename", "oemrom.bin", kNotAvailable},
    {"OemBinaryDate", "02/02/2024", kNotAvailable},
};

// The first list is taken by value, so shared constants such as kOemBinary can be passed without
// being changed.
std::vector<Prop> Join(std::vector<Prop> a, const std::vector<Prop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OemRomRecords, OtherRomInfoGrowsWithItsLength) {
    const Prop power_pic = {"PowerPicRevision", "1.2", kNotAvailable};
    // Properties are added as the length reaches their bytes. A version of 0.0 gives the text Not
    // Available, while a string number of 0 keeps the date property and marks its value with
    // kNotAvailable. The 28-byte record shows no more than the 10-byte one here, apart from its
    // Length.
    ExpectCases({
        {"length 8: four properties", OtherRom(8), kOtherRomBase},
        {"length 9 adds the OEM binary", OtherRom(9), OtherRomProps("9", kOemBinary)},
        {"length 10 adds the power controller", OtherRom(10),
         OtherRomProps("10", Join(kOemBinary, {power_pic}))},
        {"an unset power controller version", OtherRom(10, "0.0"),
         OtherRomProps("10", Join(kOemBinary, {{"PowerPicRevision", "Not Available", kNotAvailable}}))},
        {"the logic devices are not shown outside the factory", OtherRom(28),
         OtherRomProps("28", Join(kOemBinary, {power_pic}))},
        {"absent strings",
         Structure(193, 0xC100).Byte(0).Byte(0).Byte(0).Byte(0),
         {{"Length", "8", kNotAvailable},
          {"RedROMInstalled", "0", kNotAvailable},
          {"RedRomDate", kNotAvailable, kNotAvailable},
          {"BootBlockRomDate", kNotAvailable, kNotAvailable}}},
    });
    const std::vector<XmlObject> e = Decode(OtherRom(8));
    ASSERT_EQ(e.size(), 1u);
    // The element's name ends in the record's handle, C100h, in four hexadecimal digits.
    EXPECT_EQ(Attribute(e[0], "name"), "OtherRomInfoC100");
    EXPECT_EQ(Attribute(e[0], "type"), "193");
    EXPECT_EQ(Attribute(e[0], "caption"), "Other ROM Info - Type 193");
}

TEST(OemRomRecords, OtherRomInfoShowsLogicDevicesOnTheFactoryFloor) {
    // The run mode is read once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The file must be there before the first record is decoded, as a mode once read stays. The
    // stream is a temporary that closes at the end of this statement, so the text is on disk by
    // then.
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    const Prop power_pic = {"PowerPicRevision", "1.2", kNotAvailable};
    // The word 01A5h gives 0xA5, its low byte. Device 2 is left out because its word is zero, but
    // the others keep their own numbers, hence 1, 3 and 4 and not 1, 2 and 3.
    ExpectCases({
        {"devices with a non-zero word, the low byte as revision", OtherRom(28),
         OtherRomProps("28", Join(kOemBinary, {power_pic,
                                               {"PALRevision1", "0x12", kNotAvailable},
                                               {"PALRevision3", "0xA5", kNotAvailable},
                                               {"PALRevision4", "0x07", kNotAvailable}}))},
        {"only the full 28-byte record", OtherRom(27), OtherRomProps("27", Join(kOemBinary, {power_pic}))},
    });
    const std::vector<XmlObject> e = Decode(OtherRom(28));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Caption(e[0], "PALRevision1"), "U12 CPLD") << "the device's own string, untranslated";
    EXPECT_EQ(Caption(e[0], "PALRevision3"), "U14 PAL");
    EXPECT_EQ(Caption(e[0], "PALRevision4"), "") << "a device without a name string";
}

TEST(OemRomRecords, SalAccessTableAndBiosService) {
    // The two types order their address halves differently: type 201 has the high half at 05h and
    // the low one at 09h, type 212 the low half at 08h and the high one at 0Ch. The output names
    // the high half first for both, so the expected order of type 212 is not the order of its
    // bytes.
    ExpectCases({
        {"SAL table: the halves follow the version byte",
         Structure(201, 0xC900).Byte(2).Dword(0x00000001).Dword(0xFEE01000),
         {{"version", "2", kNotAvailable},
          {"AddressHigh", "00000001h", kNotAvailable},
          {"AddressLow", "FEE01000h", kNotAvailable}}},
        {"64-bit BIOS service below 4 GiB, as the maker's tables hold it: the low half first",
         Structure(212, 0xD400).Dword(0x24534324).Dword(0xFFF6F800).Dword(0).Dword(0x2000).Dword(0x1C4),
         {{"TESK 64 bit Service Info", "24534324h", kNotAvailable},
          {"TESK 64 bit Service Addr. Hi", "00000000h", kNotAvailable},
          {"TESK 64 bit Service Addr. Lo", "FFF6F800h", kNotAvailable},
          {"TESK 64 bit length", "00002000h", kNotAvailable},
          {"TESK 64 bit code entry offset", "000001C4h", kNotAvailable}}},
        {"64-bit BIOS service above 4 GiB: the high half at 0Ch",
         Structure(212, 0xD400).Dword(0x24534324).Dword(0x89ABCDEF).Dword(0x01234567).Dword(0).Dword(0),
         {{"TESK 64 bit Service Info", "24534324h", kNotAvailable},
          {"TESK 64 bit Service Addr. Hi", "01234567h", kNotAvailable},
          {"TESK 64 bit Service Addr. Lo", "89ABCDEFh", kNotAvailable},
          {"TESK 64 bit length", "00000000h", kNotAvailable},
          {"TESK 64 bit code entry offset", "00000000h", kNotAvailable}}},
    });
    const std::vector<XmlObject> e = Decode(Structure(212, 0xD400).Zeros(20));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Attribute(e[0], "name"), "TESK 64 bit Service InfoD400");
}

TEST(OemRomRecords, UpgradeMigrationPathCountsWholeFamilies) {
    // Families are byte pairs from 04h on, (length - 4) / 2 of them. One byte is no pair, and then
    // the element itself is missing, not just its properties.
    EXPECT_TRUE(Decode(Structure(203, 0xCB00).Byte(3)).empty()) << "length 5: no element at all";
    // At length 7 the lone 9 has no minor version and must not appear. Two families repeat the
    // same property names, so only the order tells which minor version belongs to which major one.
    ExpectCases({
        {"length 6: one family",
         Structure(203, 0xCB00).Bytes({2, 1}),
         {{"numberOfRomFamilies", "1", kNotAvailable},
          {"majorVersion", "2", kNotAvailable},
          {"minorVersion", "1", kNotAvailable}}},
        {"length 7: still one family",
         Structure(203, 0xCB00).Bytes({2, 1, 9}),
         {{"numberOfRomFamilies", "1", kNotAvailable},
          {"majorVersion", "2", kNotAvailable},
          {"minorVersion", "1", kNotAvailable}}},
        {"length 8: two families as flat pairs",
         Structure(203, 0xCB00).Bytes({2, 1, 3, 0}),
         {{"numberOfRomFamilies", "2", kNotAvailable},
          {"majorVersion", "2", kNotAvailable},
          {"minorVersion", "1", kNotAvailable},
          {"majorVersion", "3", kNotAvailable},
          {"minorVersion", "0", kNotAvailable}}},
    });
}

// One image of the virtual-disk table: signature, address halves, length.
Structure& Image(Structure& s, std::initializer_list<uint8_t> signature, uint32_t high, uint32_t low,
                 uint32_t length) {
    // An image is 16 bytes, provided the signature has four. Returning s lets a call be nested in
    // another or followed by more bytes.
    return s.Bytes(signature).Dword(high).Dword(low).Dword(length);
}

std::vector<Prop> ImageProps(const char* signature, const char* high, const char* low, const char* length) {
    // The signature is expected with the raw code 0 whatever its text is, even when the text
    // itself is not available.
    return {{"ImageIDSig", signature, "0"},
            {"AddressHigh", high, kNotAvailable},
            {"AddressLow", low, kNotAvailable},
            {"Length", length, kNotAvailable}};
}

TEST(OemRomRecords, RomVirtualDiskImages) {
    Structure none(205, 0xCD00);
    none.Byte(0).Byte(0);
    Structure one(205, 0xCD00);
    // The count of images is the byte at 05h, and the images start at 06h. The C after the NUL
    // must not show: the signature reads AB.
    Image(one.Byte(0).Byte(1), {'A', 'B', 0x00, 'C'}, 0, 0xFFE00000, 0x00100000);
    Structure blank(205, 0xCD00);
    Image(blank.Byte(0).Byte(1), {0, 0, 0, 0}, 0, 0, 0);
    Structure two(205, 0xCD00);
    // The inner call runs first, so USBK is the first image and EFI1 the second.
    Image(Image(two.Byte(0).Byte(2), {'U', 'S', 'B', 'K'}, 0, 0xFFC00000, 0x1000), {'E', 'F', 'I', '1'}, 1, 2,
          3);
    // A count larger than the images the record holds: only whole images are read.
    Structure overclaimed(205, 0xCD00);
    Image(overclaimed.Byte(0).Byte(3), {'U', 'S', 'B', 'K'}, 0, 0xFFC00000, 0x1000)
        .Bytes({'E', 'F', 'I', '1'});
    // Together with the signature this makes 8 of the second image's 16 bytes. From 06h the record
    // holds 24 bytes, and 24 / 16 = 1 whole image; 11111111h must not appear as an address.
    overclaimed.Dword(0x11111111);

    std::vector<Prop> two_props = {{"NumberOfRomImages", "2", kNotAvailable}};
    two_props = Join(two_props, ImageProps("USBK", "00000000h", "FFC00000h", "00001000h"));
    two_props = Join(two_props, ImageProps("EFI1", "00000001h", "00000002h", "00000003h"));
    // The count property repeats the claimed number, even where fewer images follow: three are
    // claimed in the last case, and one is listed.
    ExpectCases({
        {"no images", none, {{"NumberOfRomImages", "0", kNotAvailable}}},
        {"a NUL ends the signature", one,
         Join({{"NumberOfRomImages", "1", kNotAvailable}},
              ImageProps("AB", "00000000h", "FFE00000h", "00100000h"))},
        {"an all-NUL signature", blank,
         Join({{"NumberOfRomImages", "1", kNotAvailable}},
              ImageProps(kNotAvailable, "00000000h", "00000000h", "00000000h"))},
        {"two images", two, two_props},
        {"three claimed, one whole image held", overclaimed,
         Join({{"NumberOfRomImages", "3", kNotAvailable}},
              ImageProps("USBK", "00000000h", "FFC00000h", "00001000h"))},
    });
}

Structure Version(uint16_t type, uint8_t format, std::initializer_list<uint8_t> data, const char* text = "") {
    Structure s(216, 0xD800);
    // The format byte lies at 08h and its data starts at 09h, so a record without data is nine
    // bytes long.
    s.Word(type).String("System ROM").String(text).Byte(format).Bytes(data);
    return s;
}

std::vector<Prop> VersionProps(const char* type, const char* raw, std::vector<Prop> versions) {
    // The type's code is kept as the raw value, also when it has no text: type 14 gives
    // Undetermined with 14. The versions may be an empty list.
    return Join({{"firmwareType", type, raw}, {"firmwareName", "System ROM", kNotAvailable}}, versions);
}

TEST(OemRomRecords, VersionIndicatorTypesAndFormats) {
    const auto v = [](const char* version) { return Prop{"firmwareVersion", version, kNotAvailable}; };
    // Format 2 splits 1Ah into nibbles, 1.a. Format 3 prints five words in hexadecimal, low byte
    // first. Formats 4 and 5 share 21h as 2.1 but take 5 and 45 from C5h, the latter being C5h
    // without bit 7. Format 6 has the minor number first, so 5, 2 reads 2.5. Format 7 holds
    // number, month, day and year: DDh, 07h is 07DDh, or 2013, and the minor 5 is padded to 05.
    ExpectCases({
        {"type 0 is the empty row", Version(0, 9, {}), VersionProps(kNotAvailable, "0", {})},
        {"type 13", Version(13, 9, {}), VersionProps("Cellvane (Torvan) Firmware", "13", {})},
        {"type 14 is past the table", Version(14, 9, {}), VersionProps("Undetermined", "14", {})},
        {"format 0: the string", Version(1, 0, {}, "2.10"), VersionProps("systemROM", "1", {v("2.10")})},
        {"format 0: an unset string", Version(1, 0, {}, "0.0"), VersionProps("systemROM", "1", {v("N/A")})},
        {"format 0 without a string", Version(1, 0, {}), VersionProps("systemROM", "1", {})},
        {"format 1 bootleg", Version(4, 1, {0x85, 0x02}),
         VersionProps("powerManagementControllerFirmware", "4", {v("Version 0x2 Bootleg 0x5")})},
        {"format 1 release", Version(4, 1, {0x05, 0x82}),
         VersionProps("powerManagementControllerFirmware", "4", {v("0x2")})},
        {"format 2", Version(8, 2, {0x1A}), VersionProps("cpldVersion", "8", {v("1.a")})},
        {"format 3", Version(9, 3, {0x01, 0x00, 0x02, 0x00, 0x1F, 0x00, 0x04, 0x00, 0x05, 0x00}),
         VersionProps("meFirmware", "9", {v("1.2.1f.4.5")})},
        {"format 3 past the record reads zeros", Version(9, 3, {}),
         VersionProps("meFirmware", "9", {v("0.0.0.0.0")})},
        {"format 4", Version(1, 4, {0x21, 0xC5}), VersionProps("systemROM", "1", {v("2.1.5")})},
        {"format 5", Version(1, 5, {0x21, 0xC5}), VersionProps("systemROM", "1", {v("2.1.45")})},
        {"format 6", Version(1, 6, {5, 2}), VersionProps("systemROM", "1", {v("2.5")})},
        {"format 7: the date, then the number", Version(1, 7, {1, 5, 7, 4, 0xDD, 0x07}),
         VersionProps("systemROM", "1",
                      {v("07/04/2013"), {"additionalFirmwareVersion", "1.05", kNotAvailable}})},
        {"format 9 gives no version", Version(1, 9, {1, 2}), VersionProps("systemROM", "1", {})},
    });
}

TEST(OemRomRecords, VersionIndicatorLogsFormatsWithoutNumbers) {
    std::string logged;
    // The sink holds a reference to logged, so it has to be removed before the test returns. The
    // loop uses EXPECT_EQ, which does not return on failure, so the two closing lines are reached.
    os::SetDebugOutputSink([&](const char* text) { logged += text; });
    SetVerbose(true);
    // Hides oemtest::Case within this test: here a case pairs a record with the log text it should
    // cause, not with properties.
    struct Case {
        const char* name;
        Structure structure;
        const char* line;
    };
    // Format 0 is logged although its string is a usable version, because it has no numbers. An
    // unknown format is named in hexadecimal, 1Ah as 1a.
    const Case cases[] = {
        {"format 0", Version(1, 0, {}, "2.10"),
         "Version data format type 0, Only String format is available\n"},
        {"format 1Ah", Version(1, 0x1A, {}), "Unknown version data format type: 1a\n"},
        {"format 7 logs nothing", Version(1, 7, {1, 5, 7, 4, 0xDD, 0x07}), ""},
    };
    for (const Case& c : cases) {
        // The sink only appends, so the text of the previous case would otherwise be compared
        // again.
        logged.clear();
        Decode(c.structure);
        EXPECT_EQ(logged, c.line) << c.name;
    }
    SetVerbose(false);
    os::SetDebugOutputSink(nullptr);
}

}  // namespace
