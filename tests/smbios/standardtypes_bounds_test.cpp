// Every decoder of the standard types, fed a structure cut short at the very end of the table, reads
// nothing past the table (the sanitizer build checks each read) and still writes its element.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "smbios/smbiosdecodertable.h"
#include "standardtypes_testing.h"

namespace {

constexpr uint8_t kStandardTypes[] = {10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24,
                                      25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39};

// Walks a heap copy of exactly these bytes, so that any read past them is caught.
XmlObject WalkExactCopy(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    XmlObject root;
    root.SetName("structure");
    WalkSmbiosTableBytes(copy.get(), bytes.size(), root);
    return root;
}

TEST(SmbiosStandardTypeBounds, HeaderOnlyStructureAtTheEndOfTheTable) {
    struct Case {
        const char* name;
        uint8_t length_byte;
    };
    // The header alone, and a header whose length byte claims a whole structure the table does not hold.
    const Case cases[] = {{"length 4", 4}, {"length past the end", 0x40}};
    SetSmbiosVersion(3, 2);
    for (uint8_t type : kStandardTypes) {
        ASSERT_NE(FindSmbiosDecoder(type), DecodeUnknownStructure) << int(type);
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes;
            smbiosbuild::Structure(1, 0x0001).String("first").AppendTo(bytes);
            bytes.insert(bytes.end(), {type, c.length_byte, 0x34, 0x12});
            const XmlObject root = WalkExactCopy(bytes);
            const std::vector<const XmlObject*> structures = smbiostest::Children(root, "structure");
            // Type 11 writes nothing unless it holds exactly one string.
            ASSERT_EQ(structures.size(), type == 11 ? 1u : 2u) << int(type) << ", " << c.name;
            if (type != 11) {
                EXPECT_EQ(smbiostest::Attribute(*structures.back(), "handle"), "1234h") << int(type);
            }
        }
    }
}

}  // namespace
