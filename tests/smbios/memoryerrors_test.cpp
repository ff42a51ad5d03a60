// Types 18 and 33 (memory errors), 19 and 20 (mapped addresses).
#include <gtest/gtest.h>

#include "standardtypes_testing.h"

namespace {

using smbiosbuild::Structure;
using standardtest::CheckDecoded;
using standardtest::DecoderCase;

// Granularity and operation are fixed at 3, which the first case expects as "Device Level" and
// "Read". A case that needs other codes builds its structure by hand.
Structure MemoryError32(uint8_t type, uint32_t syndrome, uint32_t array, uint32_t device,
                        uint32_t resolution) {
    return Structure(18, 0x30).Byte(type).Byte(3).Byte(3).Dword(syndrome).Dword(array).Dword(device).Dword(
        resolution);
}

// Only the two addresses widen to QWORDs; the syndrome and the resolution stay DWORDs. Granularity
// 4 and operation 5 differ from the 32-bit helper, so the cases reach other rows of the same
// tables.
Structure MemoryError64(uint8_t type, uint32_t syndrome, uint64_t array, uint64_t device,
                        uint32_t resolution) {
    return Structure(33, 0x31).Byte(type).Byte(4).Byte(5).Dword(syndrome).Qword(array).Qword(device).Dword(
        resolution);
}

TEST(SmbiosMemoryErrors, BothFormsAndTheirUnknownMarkers) {
    // The unknown marker depends on the field. An address is unknown when only its top bit is set:
    // 80000000h in the 32-bit form, 8000000000000000h in the 64-bit form. The value
    // 8000000000000001h is therefore a real address, and so is 0. The resolution uses 80000000h in
    // both forms. For the syndrome 0 is the unknown value, and a known one is printed with 16
    // digits although it is a DWORD. Error type 0Eh is the last named row, so 0Fh reads
    // "Undetermined".
    const DecoderCase cases[] = {
        {"32-bit, all unknown",
         MemoryError32(3, 0, 0x80000000u, 0x80000000u, 0x80000000u),
         {{"errorType", "OK", "3"},
          {"errorGranularity", "Device Level", "3"},
          {"errorOperation", "Read", "3"},
          {"vendorECCSyndrome", "Unknown"},
          {"memArrayErrAddress", "Unknown"},
          {"devErrorAddress", "Unknown"},
          {"errorResolution", "Unknown"}}},
        {"32-bit, known values",
         MemoryError32(0x0E, 1, 0, 0x00ABCDEF, 0x40),
         {{"errorType", "Uncorrectable Error", "14"},
          {"vendorECCSyndrome", "0000000000000001h"},
          {"memArrayErrAddress", "00000000"},
          {"devErrorAddress", "00ABCDEF"},
          {"errorResolution", "00000040h"}}},
        {"codes past and at empty rows",
         Structure(18, 0x30).Byte(0x0F).Byte(0).Byte(6).Zeros(16),
         {{"errorType", "Undetermined", "15"},
          {"errorGranularity", "Not available", "0"},
          {"errorOperation", "Undetermined", "6"}}},
        {"64-bit addresses",
         MemoryError64(6, 0x12345678, 0x0000000123456789ull, 0x8000000000000001ull, 2),
         {{"errorType", "Single-bit Error", "6"},
          {"errorGranularity", "Memory Partition Level", "4"},
          {"errorOperation", "Partial Write", "5"},
          {"vendorECCSyndrome", "0000000012345678h"},
          {"memArrayErrAddress", "0000000123456789"},
          {"devErrorAddress", "8000000000000001"},
          {"errorResolution", "00000002h"}}},
        {"64-bit unknown markers",
         MemoryError64(2, 0, 0x8000000000000000ull, 0x8000000000000000ull, 0x80000000u),
         {{"memArrayErrAddress", "Unknown"}, {"devErrorAddress", "Unknown"}, {"errorResolution", "Unknown"}}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

TEST(SmbiosMemoryErrors, TheTypeByteChoosesTheForm) {
    const XmlObject wide = smbiostest::DecodeOne(MemoryError64(3, 0, 0, 0, 0), 2, 8);
    // The element name says 32 for type 33 as well; only the type and caption attributes tell the
    // two forms apart. Its last four digits are the handle.
    EXPECT_EQ(smbiostest::Attribute(wide, "name"), "memError32BitInfo0031");
    EXPECT_EQ(smbiostest::Attribute(wide, "type"), "33");
    EXPECT_EQ(smbiostest::Attribute(wide, "caption"), "64-Bit Memory Error Info - Type 33");
    const XmlObject narrow = smbiostest::DecodeOne(MemoryError32(3, 0, 0, 0, 0), 2, 8);
    EXPECT_EQ(smbiostest::Attribute(narrow, "type"), "18");
    EXPECT_EQ(smbiostest::Attribute(narrow, "caption"), "32-Bit Memory Error Info - Type 18");
}

Structure MappedArray(uint32_t start, uint32_t end) {
    // This is the 15-byte form: a 4-byte header, two DWORDs, a WORD and a BYTE. Two appended
    // QWORDs bring it to the 31 bytes of the extended form.
    return Structure(19, 0x40).Dword(start).Dword(end).Word(0x003A).Byte(4);
}

TEST(SmbiosMemoryArrayMappedAddress, SizeAndExtendedForm) {
    // The range is end - start + 1, in kilobytes for the DWORDs: 00FFFFFFh + 1 is 16777216 KB, or
    // 16 GB. The extended addresses count bytes, so 3FFFFFFFFh + 1 is also 16 GB. They are used
    // when the DWORDs hold FFFFFFFFh and the structure is long enough for both QWORDs; the cut
    // case has only 26 of 31 bytes. Otherwise equal DWORDs make a range of 1 KB, which is
    // 1/1048576 GB and prints as 0.000001. Equality alone, as with 1000h, does not select the
    // extended form.
    const DecoderCase cases[] = {
        {"16 GB in kilobytes",
         MappedArray(0, 0x00FFFFFF),
         {{"StartAddr", "00000000h"},
          {"EndAddr", "00FFFFFFh"},
          {"MemArrayHandle", "003Ah"},
          {"PartitionWidth", "4", "Not available"},
          {"memoryRange", "16.000000 Gbytes", "16.000000"}},
         {"extendedStartAddress", "extendedEndAddress"}},
        {"extended form of length 31",
         MappedArray(0xFFFFFFFF, 0xFFFFFFFF).Qword(0).Qword(0x3FFFFFFFFull),
         {{"extendedStartAddress", "0000000000000000"},
          {"extendedEndAddress", "00000003FFFFFFFF"},
          {"memoryRange", "16.000000 Gbytes", "16.000000"}}},
        {"length 15: no extended form",
         MappedArray(0xFFFFFFFF, 0xFFFFFFFF),
         {{"memoryRange", "0.000001 Gbytes"}},
         {"extendedStartAddress", "extendedEndAddress"}},
        {"extended addresses cut by the length are not read",
         MappedArray(0xFFFFFFFF, 0xFFFFFFFF).Qword(0).Bytes({0xFF, 0xFF, 0xFF}),
         {{"memoryRange", "0.000001 Gbytes"}},
         {"extendedStartAddress", "extendedEndAddress"}},
        {"equal DWORDs that are not FFFFFFFFh",
         MappedArray(0x1000, 0x1000).Qword(0).Qword(0x3FFFFFFFFull),
         {{"memoryRange", "0.000001 Gbytes", "0.000001"}},
         {"extendedStartAddress"}},
    };
    for (const DecoderCase& c : cases) CheckDecoded(c);
}

TEST(SmbiosMemoryDeviceMappedAddress, Fields) {
    const XmlObject element = smbiostest::DecodeOne(
        Structure(20, 0x41).Dword(0x100000).Dword(0x1FFFFF).Word(0x0030).Word(0x0040).Byte(0xFF).Byte(1).Byte(
            2),
        2, 8);
    // The same bytes as above, built again for the property checks, while the element serves the
    // attribute checks. A row position of FFh is expected as the plain number 255, not as an
    // unknown marker.
    const standardtest::DecoderCase c = {
        "device mapped address",
        Structure(20, 0x41).Dword(0x100000).Dword(0x1FFFFF).Word(0x0030).Word(0x0040).Byte(0xFF).Byte(1).Byte(
            2),
        {{"StartAddr", "00100000h"},
         {"EndAddr", "001FFFFFh"},
         {"MemDeviceHandle", "0030h"},
         {"MemArrayHandle", "0040h"},
         {"PartitionRowPosition", "255", "Not available"},
         {"InterleavePosition", "1", "Not available"},
         {"InterleaveDataDepth", "2", "Not available"}}};
    CheckDecoded(c);
    EXPECT_EQ(smbiostest::Attribute(element, "name"), "MemDeviceMapAddr0041");
    // An absent description reads as an empty string here and fails the comparison.
    EXPECT_EQ(
        standardtest::Properties(element, "InterleavePosition")[0]->GetAttributeValue("description", ""),
        "The position of the referenced Memory Device in an interleave.");
}

}  // namespace
