// The maker's TPM, I2C segment and backplane FRU records: types 224, 228 and 236.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oemtesting.h"

namespace {

using oemtest::Decode;
using oemtest::kNotAvailable;
using oemtest::Prop;
using oemtest::Props;
using smbiosbuild::Structure;
using smbiostest::Attribute;

// Builds one structure per record type, runs it through Decode and compares the resulting
// element's name and its complete property list. The expected names end in the structure's handle
// in hexadecimal, and the values are the record's bytes in decimal. In the I2C row the last byte,
// 80h, must come out second as SegmentInformation 128, so the listed order differs from the byte
// order.
TEST(OemBoardDeviceRecords, BytesInTheirListedOrder) {
    struct Case {
        const char* name;
        Structure structure;
        const char* element_name;
        std::vector<Prop> props;
    };
    const Case cases[] = {
        {"TPM present", Structure(224, 0xE000).Byte(1), "TpmInfoE000", {{"TpmStatus", "1", kNotAvailable}}},
        // 07h to 0Ah are not part of the record's fields.
        {"I2C segment, not in byte order",
         Structure(228, 0xE400).Bytes({3, 2, 0xE4, 9, 9, 9, 9, 1, 0x80}),
         "I2CSegmentMappingE400",
         {{"SegmentNumber", "3", kNotAvailable},
          {"SegmentInformation", "128", kNotAvailable},
          {"I2CMuxAddress", "228", kNotAvailable},
          {"ParentSegment", "1", kNotAvailable},
          {"I2CMuxType", "2", kNotAvailable}}},
        {"backplane FRU; 06h and 08h are skipped",
         Structure(236, 0xEC00).Bytes({0xA0, 1, 0x77, 2, 0x77, 0x50}),
         "SmbiosBackplaneFRUEC00",
         {{"I2CAddress", "160", kNotAvailable},
          {"BoxNumber", "1", kNotAvailable},
          {"NvramId", "2", kNotAvailable},
          {"ExpanderWWID", "80", kNotAvailable}}},
    };
    for (const Case& c : cases) {
        const std::vector<XmlObject> e = Decode(c.structure);
        // Stops the test unless there is exactly one element, because e[0] is read next.
        ASSERT_EQ(e.size(), 1u) << c.name;
        EXPECT_EQ(Attribute(e[0], "name"), c.element_name) << c.name;
        // Compares whole vectors, so a missing, extra or reordered property fails as well.
        EXPECT_EQ(Props(e[0]), c.props) << c.name;
    }
}

}  // namespace
