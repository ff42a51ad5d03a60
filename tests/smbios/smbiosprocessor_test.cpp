// Type 4: processor information.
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
using smbiostest::Attribute;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Value;

// Field values of a type 4 structure that the tests vary; the builder fixes the rest. Voltage 8Ch
// has bit 7 set, so its low seven bits are tenths of a volt: 12 is 1.2 V. Status 41h has bit 6
// set, a populated socket, and characteristics 0004h has bit 2 set, a 64-bit processor.
struct Fields {
    uint8_t family = 0xB3;
    uint8_t voltage = 0x8C;
    uint16_t external = 100, maximum = 4000, current = 2100;
    uint8_t status = 0x41;
    uint16_t l1 = 0x0710, l2 = 0x0711, l3 = 0x0712;
    uint16_t characteristics = 0x0004;
};

// A processor structure cut to `length` bytes of formatted area (at most 2Ah, the 2.6 layout).
Structure Processor(size_t length, const Fields& f = Fields()) {
    // The whole 2Ah layout is built first and then cut, so a field keeps its offset at any length.
    // Status is at 18h, the cache handles at 1Ah, 1Ch and 1Eh, the last three strings at 20h to
    // 22h, the counts at 23h to 25h and the characteristics word at 26h.
    Structure full(4, 0x0400);
    full.String("Proc 1")
        .Byte(3)
        .Byte(f.family)
        .String("Intel(R) Corporation")
        .Dword(0x000306F2)
        .Dword(0xBFEBFBFF)
        .String("Xeon Gold")
        .Byte(f.voltage)
        .Word(f.external)
        .Word(f.maximum)
        .Word(f.current)
        .Byte(f.status)
        .Byte(0x36)
        .Word(f.l1)
        .Word(f.l2)
        .Word(f.l3)
        .String("SN-1")
        .String("AT-1")
        .String("PN-1")
        .Byte(20)
        .Byte(18)
        .Byte(40)
        .Word(f.characteristics)
        .Word(0x00B3);
    return smbiostest::CutStructure(full, length);
}

// The properties expected even at length 19h, in output order. The CPUID words come last here
// although they are stored at 08h and 0Ch, ahead of the voltage and speeds.
const std::vector<std::string> kBase = {
    "socket",       "family",       "manufacturer",    "processorVersion", "cpuvoltage",    "externalClock",
    "maximumSpeed", "currentSpeed", "socketPopulated", "cpuidStdLv1eax",   "cpuidStdLv1edx"};

// Takes the first list by value, so the shared lists stay unchanged and calls can be nested to add
// one group after another.
std::vector<std::string> Plus(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// A later field appears only if the structure is long enough to hold it whole and, for the counts
// and the 64-bit flag, the version is at least 2.5.
TEST(SmbiosProcessor, LengthAndVersionDecideTheLaterFields) {
    const std::vector<std::string> v23 = {"l1cache",         "l2cache",     "l3cache",
                                          "cpuSerialNumber", "cpuAssetTag", "cpuPartNumber"};
    const std::vector<std::string> v25 = {"cpuCoreCount", "cpuCoreEnabled", "cpuThreadCount",
                                          "cpu64BitEnabled"};
    struct Case {
        const char* name;
        size_t length;
        uint8_t major, minor;
        std::vector<std::string> names;
    };
    // Length 1Bh would hold half of the L1 handle, so 1Ch is the first that shows it. Length 27h
    // likewise holds one byte of the characteristics word and must not give cpu64BitEnabled. At
    // 2.4 the count bytes are there at length 28h but are left out.
    const Case cases[] = {
        {"2.0 length 1Ah", 0x1A, 2, 0, kBase},
        {"length 19h stops after the CPUID", 0x19, 2, 8, kBase},
        {"length 1Ah holds no cache handle", 0x1A, 2, 8, kBase},
        {"length 1Ch holds the L1 handle only", 0x1C, 2, 8, Plus(kBase, {"l1cache"})},
        {"length 20h holds the handles, not the strings", 0x20, 2, 8,
         Plus(kBase, {"l1cache", "l2cache", "l3cache"})},
        {"length 22h holds two strings", 0x22, 2, 8,
         Plus(kBase, {"l1cache", "l2cache", "l3cache", "cpuSerialNumber", "cpuAssetTag"})},
        {"2.3 length 23h", 0x23, 2, 3, Plus(kBase, v23)},
        {"length 24h holds the core count only", 0x24, 2, 5, Plus(Plus(kBase, v23), {"cpuCoreCount"})},
        {"length 27h holds no characteristics word", 0x27, 2, 5,
         Plus(Plus(kBase, v23), {"cpuCoreCount", "cpuCoreEnabled", "cpuThreadCount"})},
        {"2.4 length 28h has no counts", 0x28, 2, 4, Plus(kBase, v23)},
        {"2.5 length 28h", 0x28, 2, 5, Plus(Plus(kBase, v23), v25)},
        {"2.8 length 2Ah", 0x2A, 2, 8, Plus(Plus(kBase, v23), v25)},
        {"3.0 counts as later than 2.5", 0x2A, 3, 0, Plus(Plus(kBase, v23), v25)},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(Processor(c.length), c.major, c.minor);
        EXPECT_EQ(PropertyNames(e), c.names) << c.name;
    }
}

// Number formats differ by field: CPUID words are eight hex digits with no suffix, cache handles
// are four with an h, and speeds and counts are decimal.
TEST(SmbiosProcessor, FieldTexts) {
    const XmlObject e = DecodeOne(Processor(0x2A), 2, 8);
    EXPECT_EQ(Attribute(e, "name"), "procInfo0400");
    EXPECT_EQ(Attribute(e, "caption"), "Processor Information - Type 4");
    const std::pair<const char*, const char*> expected[] = {
        {"socket", "Proc 1"},
        {"family", "Intel(R) Xeon(R)"},
        {"manufacturer", "Intel(R) Corporation"},
        {"processorVersion", "Xeon Gold"},
        {"cpuvoltage", "1.2 V"},
        {"externalClock", "100 MHz"},
        {"maximumSpeed", "4000 MHz"},
        {"currentSpeed", "2100 MHz"},
        {"socketPopulated", "true"},
        {"cpuidStdLv1eax", "000306F2"},
        {"cpuidStdLv1edx", "BFEBFBFF"},
        {"l1cache", "0710h"},
        {"l3cache", "0712h"},
        {"cpuSerialNumber", "SN-1"},
        {"cpuAssetTag", "AT-1"},
        {"cpuPartNumber", "PN-1"},
        {"cpuCoreCount", "20"},
        {"cpuCoreEnabled", "18"},
        {"cpuThreadCount", "40"},
        {"cpu64BitEnabled", "Yes"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(Value(e, name), value) << name;
}

TEST(SmbiosProcessor, FieldCodes) {
    struct Case {
        const char* name;
        Fields fields;
        const char* property;
        const char* value;
    };
    auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    // Family codes with no listed text keep their number, as in Other (B4h). With voltage bit 7
    // clear, a single low bit names a fixed voltage, while 03h and 07h set several and read
    // Configurable Voltage. 00h and 08h set none of the three low bits and read Unknown. With bit
    // 7 set, 125 tenths read 12.5 V.
    const Case cases[] = {
        {"family 02h", with([](Fields& f) { f.family = 0x02; }), "family", "Unknown"},
        {"family 01h", with([](Fields& f) { f.family = 0x01; }), "family", "Other (01h)"},
        {"family FEh", with([](Fields& f) { f.family = 0xFE; }), "family", "Other (FEh)"},
        {"family B4h is not listed", with([](Fields& f) { f.family = 0xB4; }), "family", "Other (B4h)"},
        {"family EFh", with([](Fields& f) { f.family = 0xEF; }), "family", "AMD Sempron M"},
        {"voltage 80h", with([](Fields& f) { f.voltage = 0x80; }), "cpuvoltage", "0.0 V"},
        {"voltage of 10 V and more is decimal", with([](Fields& f) { f.voltage = 0x80 | 125; }), "cpuvoltage",
         "12.5 V"},
        {"voltage 02h", with([](Fields& f) { f.voltage = 0x02; }), "cpuvoltage", "3.3 V"},
        {"voltage 04h", with([](Fields& f) { f.voltage = 0x04; }), "cpuvoltage", "2.9 V"},
        {"voltage 01h", with([](Fields& f) { f.voltage = 0x01; }), "cpuvoltage", "5 V"},
        {"voltage 03h", with([](Fields& f) { f.voltage = 0x03; }), "cpuvoltage", "Configurable Voltage"},
        {"voltage 07h", with([](Fields& f) { f.voltage = 0x07; }), "cpuvoltage", "Configurable Voltage"},
        {"voltage 00h", with([](Fields& f) { f.voltage = 0x00; }), "cpuvoltage", "Unknown"},
        {"voltage 08h", with([](Fields& f) { f.voltage = 0x08; }), "cpuvoltage", "Unknown"},
        {"speed 0", with([](Fields& f) { f.current = 0; }), "currentSpeed", "Unknown"},
        {"speed 3200", with([](Fields& f) { f.maximum = 3200; }), "maximumSpeed", "3200 MHz"},
        {"status 01h", with([](Fields& f) { f.status = 0x01; }), "socketPopulated", "false"},
        {"characteristics 0002h", with([](Fields& f) { f.characteristics = 0x0002; }), "cpu64BitEnabled",
         "No"},
        {"no L2 cache", with([](Fields& f) { f.l2 = 0xFFFF; }), "l2cache", "<absent>"},
    };
    // The full 2Ah length at 2.8 keeps every field present, so an absent L2 property can only come
    // from its handle, FFFFh.
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(Processor(0x2A, c.fields), 2, 8);
        EXPECT_EQ(Value(e, c.property), c.value) << c.name;
    }
}

// The handle FFFFh means no cache at that level. Only l1cache drops out; the later handles and
// strings keep their offsets and must still be read.
TEST(SmbiosProcessor, MissingCacheLevelKeepsTheRest) {
    Fields f;
    f.l1 = 0xFFFF;
    const XmlObject e = DecodeOne(Processor(0x23, f), 2, 3);
    EXPECT_EQ(PropertyNames(e),
              Plus(kBase, {"l2cache", "l3cache", "cpuSerialNumber", "cpuAssetTag", "cpuPartNumber"}));
}

}  // namespace
