// The maker's processor records: types 197, 199, 211, 215, 217 and 220.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oemtesting.h"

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

// Checks the decoding of six processor record types, three of which repeat an item as often as
// their length or a count allows. The builders take the number of whole items apart from any extra
// bytes or claimed count, so a record can end inside an item or promise more than it holds. The
// matching helpers write the expected flat property list, again with the count given separately. A
// decoder that reads past the record or trusts its count then yields properties that are not in
// the list.
Structure Processor(uint8_t status, uint8_t slot, uint8_t socket) {
    Structure s(197, 0xC501);
    s.Word(0x0401).Byte(0x40).Byte(status).Byte(slot).Byte(socket);
    return s;
}

std::vector<Prop> ProcessorProps(Prop status, const char* slot, const char* socket) {
    // The order is that of the output, with the status in fourth place. The record's own handle
    // and the type 4 handle are hexadecimal, the APIC id decimal: 40h gives 64.
    return {{"MorvaneProcessorInformationHandle", "C501h", kNotAvailable},
            {"MorvaneProcessorInformationType4Handle", "0401h", kNotAvailable},
            {"MorvaneProcessorAPICId", "64", kNotAvailable},
            status,
            {"MorvaneProcessorPhysicalSlotDesignator", slot, kNotAvailable},
            {"MorvaneProcessorPhysicalSocketDesignator", socket, kNotAvailable}};
}

TEST(OemProcessorRecords, ProcessorInformation) {
    // FFh means Not Used for slot and socket alike, while 0 is an ordinary number and prints as
    // such.
    ExpectCases({
        {"bootstrap processor, slot not used", Processor(1, 0xFF, 2),
         ProcessorProps({"MorvaneProcessorOEMStatus", "Bootstrap Processor", "1"}, "Not Used", "2")},
        {"application processor in slot 3", Processor(0, 3, 0xFF),
         ProcessorProps({"MorvaneProcessorOEMStatus", "Application Processor", "0"}, "3", "Not Used")},
        {"a status past the table", Processor(2, 0, 0),
         ProcessorProps({"MorvaneProcessorOEMStatus", "Undetermined", "2"}, "0", "0")},
    });
    const std::vector<XmlObject> e = Decode(Processor(1, 1, 1));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Attribute(e[0], "name"), "MorvaneProcessorInformationC501");
    EXPECT_EQ(Attribute(e[0], "caption"), "Processor Information - Type 197");
}

Structure Patches(size_t whole, size_t extra_bytes) {
    Structure s(199, 0xC700);
    // A patch is three dwords, 12 bytes. Adding k to each makes the second patch differ from the
    // first, so a decoder that reads the same item twice fails.
    for (size_t k = 0; k < whole; ++k) s.Dword(0x100 + k).Dword(0x20240101 + k).Dword(0x50650 + k);
    for (size_t i = 0; i < extra_bytes; ++i) s.Byte(0xEE);
    return s;
}

std::vector<Prop> PatchProps(const char* count, size_t whole) {
    std::vector<Prop> props = {{"NumberOfPatches", count, kNotAvailable}};
    // The tables hold two patches, so whole must not exceed 2.
    const char* ids[] = {"00000100h", "00000101h"};
    const char* dates[] = {"20240101h", "20240102h"};
    const char* cpuids[] = {"00050650h", "00050651h"};
    for (size_t k = 0; k < whole; ++k) {
        props.push_back({"PatchID", ids[k], kNotAvailable});
        props.push_back({"PatchDate", dates[k], kNotAvailable});
        props.push_back({"PatchCPUID", cpuids[k], kNotAvailable});
    }
    return props;
}

TEST(OemProcessorRecords, MicrocodePatchesAreWholeItems) {
    // The count is (length - 4) / 12, rounded down: length 27 leaves 23 bytes and gives 1, length
    // 14 leaves 10 and gives 0.
    ExpectCases({
        {"length 4: no patch", Patches(0, 0), PatchProps("0", 0)},
        {"length 16: one patch from 04h", Patches(1, 0), PatchProps("1", 1)},
        {"length 28: two patches", Patches(2, 0), PatchProps("2", 2)},
        // A length of 14 or 26 leaves ten bytes of a patch: it is not completed from what follows.
        {"length 14: ten bytes are no patch", Patches(0, 10), PatchProps("0", 0)},
        {"length 27: one patch and a part", Patches(1, 11), PatchProps("1", 1)},
    });
}

TEST(OemProcessorRecords, TControlAndCacheThreshold) {
    // The TControl value is the byte at 06h, after two bytes that are not shown; 0 turns into a
    // text with its raw code, 90 stays a plain number. The cache threshold is the byte at 05h, and
    // its neighbours 07h and 33h must not appear.
    ExpectCases({
        {"no TControl information",
         Structure(211, 0xD300).Bytes({0x11, 0x22, 0x00}),
         {{"tcontrolvalue", "No Information Available", "0"}}},
        {"TControl 90",
         Structure(211, 0xD300).Bytes({0x00, 0x00, 90}),
         {{"tcontrolvalue", "90", kNotAvailable}}},
        {"the cache threshold is the only property",
         Structure(215, 0xD700).Bytes({0x07, 12, 0x33}),
         {{"ECC Warranty Threshold Count for Errors L1&L2 cache", "12", kNotAvailable}}},
    });
}

TEST(OemProcessorRecords, DiodeOffsets) {
    const auto item = [](const char* number, const char* magnitude) {
        return std::vector<Prop>{{"ProcessorNumDiode", number, kNotAvailable},
                                 {"diodeoffset", magnitude, kNotAvailable}};
    };
    // In the second byte of an item the low six bits are the magnitude and bit 7 the direction:
    // 83h gives 3, 7Fh gives 63. Items of magnitude 0 are silent but still counted, so in the
    // first case the only offset shown belongs to number 2.
    ExpectCases({
        {"length 8: two items, the second with offset 5",
         Structure(217, 0xD900).Bytes({0xAA, 0x00, 0xAA, 0x05}), item("2", "5")},
        {"magnitude 0 writes nothing, whatever the direction bits",
         Structure(217, 0xD900).Bytes({0, 0x40, 0, 0xC0}),
         {}},
        {"both processors", Structure(217, 0xD900).Bytes({0, 0x83, 0, 0x7F}),
         [&] {
             std::vector<Prop> p = item("1", "3");
             const std::vector<Prop> second = item("2", "63");
             p.insert(p.end(), second.begin(), second.end());
             return p;
         }()},
        // An odd length holds no second byte of its last item.
        {"length 9: the byte after the record is not an item",
         Structure(217, 0xD900).Bytes({0, 0, 0, 0, 0x11}).ExtraString("A"),
         {}},
    });
    const std::vector<XmlObject> e = Decode(Structure(217, 0xD900).Bytes({0, 0x85, 0, 0x05}));
    ASSERT_EQ(e.size(), 1u);
    const std::vector<const XmlObject*> p = smbiostest::Children(e[0], "property");
    // Both items use the same property names, so the captions are read by position: 0 and 2 are
    // the numbers, 1 and 3 the offsets.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(Attribute(*p[1], "caption"), "Subtract Diode Offset Value") << "bit 7 set";
    EXPECT_EQ(Attribute(*p[3], "caption"), "Add Diode Offset Value") << "bit 7 clear";
}

Structure LogicalProcessors(uint8_t claimed, int held, size_t extra_bytes = 0) {
    Structure s(220, 0xDC00);
    s.Byte(claimed);
    // An item is five bytes: APIC id, a type 197 handle, core and thread. The APIC id is k * 2 and
    // the core k, so the two cannot be mistaken for each other from the second item on.
    for (int k = 0; k < held; ++k)
        s.Byte(static_cast<uint8_t>(k * 2)).Word(0xC500).Byte(static_cast<uint8_t>(k)).Byte(0);
    for (size_t i = 0; i < extra_bytes; ++i) s.Byte(0xEE);
    return s;
}

std::vector<Prop> LogicalProps(const char* count, int held) {
    // The count is the claimed number as text, which may differ from held, the items that are
    // expected to follow.
    std::vector<Prop> props = {{"SMBIOS220numberoflogicalprocessors", count, kNotAvailable}};
    for (int k = 0; k < held; ++k) {
        props.push_back({"SMBIOS220apicid", std::to_string(k * 2), kNotAvailable});
        props.push_back({"SMBIOS220_197handle", "C500h", kNotAvailable});
        props.push_back({"SMBIOS220core", std::to_string(k), kNotAvailable});
        props.push_back({"SMBIOS220thread", "0", kNotAvailable});
    }
    return props;
}

TEST(OemProcessorRecords, LogicalProcessorMapping) {
    // The items shown are the smaller of the claimed number and the whole items held. Ten claimed
    // with 10 item bytes and 3 extra gives 13 / 5 = 2 items, yet the count property still says 10.
    ExpectCases({
        {"none", LogicalProcessors(0, 0), LogicalProps("0", 0)},
        {"two: nine properties", LogicalProcessors(2, 2), LogicalProps("2", 2)},
        {"the count, not the length, says how many", LogicalProcessors(1, 2), LogicalProps("1", 1)},
        // A count past the record: only the processors it holds whole, never the bytes after it.
        {"ten claimed, two held", LogicalProcessors(10, 2, 3), LogicalProps("10", 2)},
        {"a count on a record without items", LogicalProcessors(255, 0), LogicalProps("255", 0)},
    });
}

}  // namespace
