#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Table = std::vector<std::vector<uint16_t>>;

TEST(Settings, ReadsHexadecimalWordsOrKeepsTheDefault) {
    struct Case {
        const char* name;
        const char* value;  // null: unset
        uint16_t expected;
    } cases[] = {
        {"unset", nullptr, 0x1234},
        {"plain", "1F3A", 0x1F3A},
        {"prefixed lower case", "0xbeef", 0xBEEF},
        {"too wide", "12345", 0x1234},
        {"not hexadecimal", "12G4", 0x1234},
        {"empty", "", 0x1234},
        {"prefix alone", "0x", 0x1234},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("TERVOX_TEST_WORD");
        } else {
            setenv("TERVOX_TEST_WORD", c.value, 1);
        }
        EXPECT_EQ(settings::ReadHex16("TERVOX_TEST_WORD", 0x1234), c.expected) << c.name;
    }
}

TEST(Settings, ReadsTablesOfWholeRowsOnly) {
    const Table fallback = {{1, 2}};
    struct Case {
        const char* name;
        const char* value;
        Table expected;
    } cases[] = {
        {"two rows", "1F3A,0B21;1f3a,0b22", {{0x1F3A, 0x0B21}, {0x1F3A, 0x0B22}}},
        {"one row", "a,b", {{0xA, 0xB}}},
        {"short row", "1,2;3", fallback},
        {"long row", "1,2,3", fallback},
        {"bad cell", "1,x", fallback},
        {"empty cell", "1,", fallback},
        {"empty", "", fallback},
    };
    for (const Case& c : cases) {
        setenv("TERVOX_TEST_TABLE", c.value, 1);
        EXPECT_EQ(settings::ReadHex16Table("TERVOX_TEST_TABLE", 2, fallback), c.expected) << c.name;
    }
}

}  // namespace
