// Types 16 and 17: the physical memory array and its memory devices.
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
using smbiostest::AttributeNames;
using smbiostest::DecodeOne;
using smbiostest::PropertyNames;
using smbiostest::Raw;
using smbiostest::Value;

// Builds type 16 and type 17 structures byte by byte, decodes each one as version 2.8, and
// compares the resulting element's texts, raw values and names. The array helper varies only the
// location and the capacity and fixes the other fields, among them 12 devices and the error handle
// FFFEh. The device helper starts from a populated DDR4 module, lets a case change single fields,
// and can cut the structure short. Those cuts show which properties a given length yields, while
// the full-length cases show how each value is worded.
Structure Array(uint8_t location, uint32_t capacity) {
    Structure s(16, 0x1000);
    s.Byte(location).Byte(0x03).Byte(0x06).Dword(capacity).Word(0xFFFE).Word(12);
    return s;
}

// A case lists just the properties it is about; the rest of the element is not compared. Values
// are the readable texts and raws the undecoded numbers beside them.
TEST(SmbiosMemoryArray, Fields) {
    struct Case {
        const char* name;
        uint8_t location;
        uint32_t capacity;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::pair<std::string, std::string>> raws;
    };
    // The capacity is in kilobytes and is divided down without rounding: 1536 / 1024 gives "1 MB",
    // 1048575 / 1024 gives "1023 MB", and 30000000h / 1048576 gives "768 GB". 80000000h means
    // unknown and must not be scaled. For the location, a row inside the table that has no text
    // differs from a code past its end: 20h reads "Not available", A4h "Undetermined".
    const Case cases[] = {
        {"board array",
         0x03,
         0x30000000,
         {{"location", "System Board or motherboard"},
          {"use", "System Memory"},
          {"memoryErrorCorrection", "Multi-bit ECC"},
          {"maxCapacity", "768 GB"},
          {"memoryErrorInfoHandle", "FFFEh"},
          {"numberOfMemoryDevices", "12"}},
         {{"maxCapacity", "805306368"}, {"location", "3"}}},
        {"1023 KB", 0x03, 1023, {{"maxCapacity", "1023 KB"}}, {{"maxCapacity", "1023"}}},
        {"1024 KB", 0x03, 1024, {{"maxCapacity", "1 MB"}}, {}},
        {"1536 KB truncates", 0x03, 1536, {{"maxCapacity", "1 MB"}}, {}},
        {"1048575 KB", 0x03, 1048575, {{"maxCapacity", "1023 MB"}}, {}},
        {"1048576 KB", 0x03, 1048576, {{"maxCapacity", "1 GB"}}, {}},
        {"16777216 KB", 0x03, 16777216, {{"maxCapacity", "16 GB"}}, {}},
        {"unknown capacity",
         0x03,
         0x80000000,
         {{"maxCapacity", "Unknown"}},
         {{"maxCapacity", "Not available"}}},
        {"PC-98 location", 0xA0, 0, {{"location", "PC-98/C20 add-on card"}}, {{"location", "160"}}},
        {"empty location row", 0x20, 0, {{"location", "Not available"}}, {}},
        {"location past the table", 0xA4, 0, {{"location", "Undetermined"}}, {{"location", "164"}}},
    };
    for (const Case& c : cases) {
        const XmlObject e = DecodeOne(Array(c.location, c.capacity), 2, 8);
        // The name carries the handle that Array sets, 1000h, so it is the same in all cases.
        EXPECT_EQ(Attribute(e, "name"), "memArray1000") << c.name;
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        for (const auto& [name, raw] : c.raws) EXPECT_EQ(Raw(e, name), raw) << c.name << " " << name;
    }
}

// The defaults describe the "populated DDR4" case, whose expected texts repeat them. Changing one
// here changes that case and the cases that rely on untouched fields.
struct Device {
    // 7FFFh is the size that sends the reader to the extended size, so the default device yields
    // an extendedSize property. A case that sets another size loses it.
    uint16_t total = 72, data = 64, size = 0x7FFF;
    uint8_t form = 0x09, type = 0x1A;
    // 2080h is 8320 in decimal, the form in which typeDetail is written.
    uint16_t detail = 0x2080, speed = 2933;
    std::string locator = "PROC 1 DIMM 1", part = "M393A4K40CB2-CVF";
    uint8_t attributes = 0x02;
    uint32_t extended = 65536;
    // A configured voltage of 0 stands for unknown, so the default device covers that text beside
    // two real voltages.
    uint16_t clock = 2666, min_mv = 1200, max_mv = 1260, cfg_mv = 0;
};

// A 2.8 memory device of length 28h, cut to `length`.
Structure DeviceStructure(const Device& d, size_t length = 0x28) {
    Structure s(17, 0x1100);
    // The order of these calls sets the field offsets. The array handle follows the 4-byte header
    // at 04h, the speed takes 15h and 16h, the extended size 1Ch to 1Fh, and the last voltage ends
    // at 27h, which makes the full length 28h.
    s.Word(0x1000)
        .Word(0xFFFE)
        .Word(d.total)
        .Word(d.data)
        .Word(d.size)
        .Byte(d.form)
        .Byte(0)
        .String(d.locator)
        .String("")
        .Byte(d.type)
        .Word(d.detail)
        .Word(d.speed)
        .String("Samsung")
        .String("4159DC10")
        .String("")
        .String(d.part)
        .Byte(d.attributes)
        .Dword(d.extended)
        .Word(d.clock)
        .Word(d.min_mv)
        .Word(d.max_mv)
        .Word(d.cfg_mv);
    // The structure is built whole and cut afterwards, so a length can end in the middle of a
    // field, as 16h does in the speed.
    return smbiostest::CutStructure(s, length);
}

// Applies the change to a new default device and returns it, so a case states only what differs
// and no change carries over to the next case.
template <typename Change>
Device With(Change change) {
    Device d;
    change(d);
    return d;
}

// What the shortest structure tested, 15h bytes, already gives, in document order. The array
// handle is not listed because it is an attribute of the element, not a property.
const std::vector<std::string> kFixed = {
    "memoryErrorInfoHandle", "totalWidth",  "dataWidth",  "size",      "formFactor", "deviceSet",
    "deviceLocator",         "bankLocator", "memoryType", "typeDetail"};

// The first list is taken by value, so the additions go to a copy and kFixed stays as it is. Calls
// can be nested to add one group after another.
std::vector<std::string> Plus(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Compares the complete list of names for each length, so a property that appears too early fails
// as surely as one that is missing.
TEST(SmbiosMemoryDevice, LengthDecidesTheGroups) {
    const std::vector<std::string> v23 = {"speed", "manufacturer", "serialNumber", "assetTagNumber",
                                          "partNumber"};
    struct Case {
        const char* name;
        size_t length;
        uint16_t size;
        std::vector<std::string> names;
    };
    // A field counts only when all its bytes are there. Length 16h holds one of the speed's two
    // bytes and adds nothing, and 21h holds one byte of the clock at 20h, so the clock first
    // appears at 22h. Both 21h cases contain the extended size in full, but it is shown only with
    // size 7FFFh.
    const Case cases[] = {
        {"length 15h", 0x15, 0x4000, kFixed},
        {"length 16h holds no whole speed", 0x16, 0x4000, kFixed},
        {"length 18h holds the speed and the manufacturer", 0x18, 0x4000,
         Plus(kFixed, {"speed", "manufacturer"})},
        {"length 1Bh", 0x1B, 0x4000, Plus(kFixed, v23)},
        {"length 21h without extended size", 0x21, 0x4000, Plus(Plus(kFixed, v23), {"attributes"})},
        {"length 21h holds no whole clock", 0x21, 0x7FFF,
         Plus(Plus(kFixed, v23), {"attributes", "extendedSize"})},
        {"length 22h", 0x22, 0x7FFF,
         Plus(Plus(kFixed, v23), {"attributes", "extendedSize", "cfgMemClockSpeed"})},
        {"length 28h", 0x28, 0x4000,
         Plus(Plus(kFixed, v23),
              {"attributes", "cfgMemClockSpeed", "minimumVoltage", "maximumVoltage", "cfgVoltage"})},
    };
    for (const Case& c : cases) {
        Device d;
        // The size is set along with the length because extendedSize depends on both.
        d.size = c.size;
        EXPECT_EQ(PropertyNames(DecodeOne(DeviceStructure(d, c.length), 2, 8)), c.names) << c.name;
    }
}

TEST(SmbiosMemoryDevice, FieldTexts) {
    struct Case {
        const char* name;
        Device device;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::pair<std::string, std::string>> raws;
    };
    // The top bit of the size selects kilobytes: 8400h is 400h, or 1024 Kilobytes, and 4000h is
    // 16384 Mbytes. FFFFh has to be recognised before that split, or it would read as 32767
    // Kilobytes. Size 0 means an empty socket, whereas 8000h is a true zero in kilobytes. The raw
    // size stays in hexadecimal as stored.
    const Case cases[] = {
        {"populated DDR4",
         Device(),
         {{"memoryErrorInfoHandle", "FFFEh"},
          {"totalWidth", "72"},
          {"dataWidth", "64"},
          {"size", "32767 Mbytes"},
          {"formFactor", "DIMM"},
          {"deviceSet", "0"},
          {"deviceLocator", "PROC 1 DIMM 1"},
          {"bankLocator", "Unknown"},
          {"memoryType", "DDR4"},
          {"typeDetail", "8320"},
          {"speed", "2933 MHz"},
          {"manufacturer", "Samsung"},
          {"serialNumber", "4159DC10"},
          {"assetTagNumber", "Not available"},
          {"partNumber", "M393A4K40CB2-CVF"},
          {"attributes", "02h"},
          {"extendedSize", "65536 Mbytes"},
          {"cfgMemClockSpeed", "2666 MHz"},
          {"minimumVoltage", "1200 mV"},
          {"maximumVoltage", "1260 mV"},
          {"cfgVoltage", "Unknown"}},
         {{"totalWidth", "72"},
          {"size", "7FFFh"},
          {"extendedSize", "65536"},
          {"cfgVoltage", "0"},
          {"speed", "2933"},
          {"attributes", "2"}}},
        {"empty socket",
         With([](Device& d) {
             // Zero is worded differently by field: speed 0 gives "0 MHz", while a configured
             // clock of 0 gives "Unknown". A width of FFFFh is also "Unknown", though its raw
             // value remains 65535.
             d.total = 0xFFFF, d.data = 0xFFFF, d.size = 0, d.speed = 0, d.clock = 0, d.locator = "",
             d.part = "";
         }),
         {{"totalWidth", "Unknown"},
          {"size", "Not Installed"},
          {"speed", "0 MHz"},
          {"cfgMemClockSpeed", "Unknown"},
          {"deviceLocator", "Unknown"},
          {"partNumber", "Not available"}},
         {{"totalWidth", "65535"}, {"size", "0000h"}, {"cfgMemClockSpeed", "0"}}},
        {"size in kilobytes",
         With([](Device& d) { d.size = 0x8400; }),
         {{"size", "1024 Kilobytes"}},
         {{"size", "8400h"}}},
        {"size in megabytes",
         With([](Device& d) { d.size = 0x4000; }),
         {{"size", "16384 Mbytes"}},
         {{"size", "4000h"}}},
        {"zero kilobytes", With([](Device& d) { d.size = 0x8000; }), {{"size", "0 Kilobytes"}}, {}},
        {"unknown size",
         With([](Device& d) { d.size = 0xFFFF; }),
         {{"size", "Unknown"}},
         {{"size", "FFFFh"}}},
        {"type detail 0080h", With([](Device& d) { d.detail = 0x0080; }), {{"typeDetail", "128"}}, {}},
        {"form factor past the table",
         With([](Device& d) { d.form = 0x10; }),
         {{"formFactor", "Undetermined"}},
         {{"formFactor", "16"}}},
        {"memory type 18h", With([](Device& d) { d.type = 0x18; }), {{"memoryType", "DDR3"}}, {}},
        {"empty memory type row",
         With([](Device& d) { d.type = 0x19; }),
         {{"memoryType", "Not available"}},
         {}},
        {"memory type past the table",
         With([](Device& d) { d.type = 0x1B; }),
         {{"memoryType", "Undetermined"}},
         {}},
    };
    for (const Case& c : cases) {
        // No length is passed, so the structure has its full 28h bytes and the fields up to the
        // voltages are present.
        const XmlObject e = DecodeOne(DeviceStructure(c.device), 2, 8);
        for (const auto& [name, value] : c.values) EXPECT_EQ(Value(e, name), value) << c.name << " " << name;
        for (const auto& [name, raw] : c.raws) EXPECT_EQ(Raw(e, name), raw) << c.name << " " << name;
    }
}

// The array handle is written as the last attribute, after the structure's own handle. The
// shortest length is enough, since the field comes right behind the header.
TEST(SmbiosMemoryDevice, ArrayHandleFollowsTheHeader) {
    const XmlObject e = DecodeOne(DeviceStructure(Device(), 0x15), 2, 8);
    EXPECT_EQ(AttributeNames(e),
              (std::vector<std::string>{"refnum", "name", "type", "caption", "handle", "arrayHandle"}));
    // 1000h is the first word DeviceStructure writes and also the handle that Array uses, so the
    // device refers to that array.
    EXPECT_EQ(Attribute(e, "arrayHandle"), "1000h");
    EXPECT_EQ(Attribute(e, "name"), "MEMDEVICE1100");
}

}  // namespace
