// Type 7: cache information.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbioscutstructure.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

// Builds type 7 structures from a set of default field values, decodes them and checks the texts,
// raw values and property names. The defaults describe an enabled, internal, write-back L2 cache
// of 512 KB, and a case changes just the field it is about through With. Cache turns the fields
// into bytes and can cut the record short, which the length test uses. The size test also calls
// FormatCacheSize directly, so the formatter and the decoder are held to the same texts.
struct Fields {
    uint16_t handle = 0x0710;
    uint8_t config_low = 0x81, config_high = 0x01;
    uint16_t maximum = 0x0200, installed = 0x0200;
    uint8_t supported_sram = 0x20, current_sram = 0x20;
    uint8_t speed = 0, ecc = 5, kind = 5, ways = 7;
};

// The default length of 13h is the full record: 4 header bytes, 1 string number, 2 configuration
// bytes, four words and four single bytes. The SRAM fields are bytes here and are widened to
// words, so their high byte is zero.
Structure Cache(const Fields& f, size_t length = 0x13) {
    Structure s(7, f.handle);
    s.String("L2-Cache")
        .Byte(f.config_low)
        .Byte(f.config_high)
        .Word(f.maximum)
        .Word(f.installed)
        .Word(f.supported_sram)
        .Word(f.current_sram)
        .Byte(f.speed)
        .Byte(f.ecc)
        .Byte(f.kind)
        .Byte(f.ways);
    return smbiostest::CutStructure(s, length);
}

// Lets a table row state its one difference from the defaults inside the initializer.
template <typename Change>
Fields With(Change change) {
    Fields f;
    change(f);
    return f;
}

// In the low configuration byte, bits 0 to 2 hold the level less one, bit 3 socketed, bits 5 and 6
// the location and bit 7 enabled. So 81h is an enabled internal L2, 28h a disabled, external,
// socketed L1, and 07h is L8.
TEST(SmbiosCache, ConfigurationAndCodes) {
    struct Case {
        const char* name;
        Fields fields;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::pair<std::string, std::string>> raws;
    };
    // SRAM types are bit flags whose texts are joined: 22h sets bits 1 and 5 and gives "Unknown
    // Synchronous". Bit 7 has no text, so 80h alone reads "Not available" and 81h just "Other ".
    // For sizes, the raw value is in KB: 8100h is 100h units of 64 KB, raw 16384, shown as 16MB.
    const Case cases[] = {
        {"handle without leading zeros",
         With([](Fields& f) { f.handle = 0x0710; }),
         {{"cpu2cachecrossreference", "710"}, {"socketDesignation", "L2-Cache"}},
         {}},
        {"handle 0007h", With([](Fields& f) { f.handle = 0x0007; }), {{"cpu2cachecrossreference", "7"}}, {}},
        {"enabled internal write-back L2",
         Fields(),
         {{"operationalMode", "Write Back"},
          {"enableBit", "Enabled"},
          {"location", "Internal"},
          {"socketed", "Not Socketed"},
          {"cacheLevel", "L2"}},
         {{"operationalMode", "1"}, {"enableBit", "1"}, {"location", "0"}}},
        {"external socketed L1",
         With([](Fields& f) { f.config_low = 0x28; }),
         {{"location", "External"},
          {"socketed", "Socketed"},
          {"enableBit", "Disabled"},
          {"cacheLevel", "L1"}},
         {{"location", "1"}}},
        {"level 8", With([](Fields& f) { f.config_low = 0x07; }), {{"cacheLevel", "L8"}}, {}},
        {"SRAM 22h",
         With([](Fields& f) { f.supported_sram = 0x22; }),
         {{"supportedSRAM", "Unknown Synchronous"}},
         {}},
        {"SRAM 00h", With([](Fields& f) { f.current_sram = 0x00; }), {{"currentSRAM", "Not available"}}, {}},
        {"SRAM 80h has an empty row",
         With([](Fields& f) { f.current_sram = 0x80; }),
         {{"currentSRAM", "Not available"}},
         {}},
        {"SRAM 81h", With([](Fields& f) { f.current_sram = 0x81; }), {{"currentSRAM", "Other "}}, {}},
        {"speed 0", Fields(), {{"cacheSpeed", "Unknown"}}, {}},
        {"speed 15 in decimal",
         With([](Fields& f) { f.speed = 15; }),
         {{"cacheSpeed", "15 nanoseconds"}},
         {}},
        {"2.1 codes",
         Fields(),
         {{"errorCorrectionType", "Single-bit ECC"},
          {"sysCacheType", "Unified"},
          {"cacheAssociativity", "8-way Set Associative"}},
         {{"errorCorrectionType", "5"}}},
        {"associativity 9",
         With([](Fields& f) { f.ways = 9; }),
         {{"cacheAssociativity", "Undetermined"}},
         {{"cacheAssociativity", "9"}}},
        {"associativity 0",
         With([](Fields& f) { f.ways = 0; }),
         {{"cacheAssociativity", "Not available"}},
         {}},
        {"not installed",
         With([](Fields& f) { f.installed = 0; }),
         {{"installedCacheSize", "Not Installed"}},
         {{"installedCacheSize", "0"}}},
        {"installed in 64 KB units",
         With([](Fields& f) { f.installed = 0x8100; }),
         {{"installedCacheSize", "16MB"}},
         {{"installedCacheSize", "16384"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(Cache(c.fields), 2, 8);
        // Rows list only the properties they are about; any others in the element go unchecked.
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        for (const auto& [name, raw] : c.raws) EXPECT_EQ(Raw(e, name), raw) << c.name << " " << name;
    }
}

TEST(SmbiosCache, SizeTexts) {
    struct Case {
        uint16_t word;
        const char* text;
    };
    // Bit 15 selects 64 KB units, so 8004h is 4 * 64 = 256 KB. Up to 1000 the size stays in KB;
    // 1001 (03E9h) already turns into MB. Results that round to 1.0 or less show one decimal and
    // larger ones none, so 8028h, 2560 KB or 2.5 MB, appears as 3MB.
    const Case cases[] = {
        {0x0200, "512KB"}, {0x8004, "256KB"}, {0x03E8, "1000KB"}, {0x03E9, "1.0MB"}, {0x8010, "1.0MB"},
        {0x0800, "2MB"},   {0x8028, "3MB"},   {0x8100, "16MB"},   {0x0001, "1.0KB"}, {0x0000, "0.0KB"},
    };
    for (const Case& c : cases) {
        // The formatter takes the low byte first, then the high byte.
        EXPECT_EQ(FormatCacheSize(static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)), c.text)
            << c.word;
        Fields f;
        // The maximum size is used because a zero there is still formatted as "0.0KB", while a
        // zero installed size reads "Not Installed".
        f.maximum = c.word;
        EXPECT_EQ(Value(DecodeOne(Cache(f), 2, 8), "maxCacheSize"), c.text) << c.word;
    }
}

TEST(SmbiosCache, LaterFieldsNeedTheirLength) {
    const std::vector<std::string> base = {"cpu2cachecrossreference",
                                           "socketDesignation",
                                           "operationalMode",
                                           "enableBit",
                                           "location",
                                           "socketed",
                                           "cacheLevel",
                                           "maxCacheSize",
                                           "installedCacheSize",
                                           "supportedSRAM",
                                           "currentSRAM"};
    std::vector<std::string> full = base;
    full.insert(full.end(), {"cacheSpeed", "errorCorrectionType", "sysCacheType", "cacheAssociativity"});
    // Length 0Fh ends right after the current SRAM word, the last of the base fields.
    EXPECT_EQ(PropertyNames(DecodeOne(Cache(Fields(), 0x0F), 2, 0)), base);
    // At 12h only the associativity byte is missing, yet the speed, error correction and type are
    // left out too: the four appear together from length 13h or not at all.
    EXPECT_EQ(PropertyNames(DecodeOne(Cache(Fields(), 0x12), 2, 8)), base);
    EXPECT_EQ(PropertyNames(DecodeOne(Cache(Fields(), 0x13), 2, 8)), full);
}

}  // namespace
