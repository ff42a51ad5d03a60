/*
 * Checks how settings are parsed from environment variables and which defaults stand in for
 * missing or unusable values. The generic readers look at the environment on each call, so their
 * tables can run in one process. The named settings keep their first answer, so those tests start
 * a fresh process and prepare the variables before the first call. A later change of the variable
 * is then used to show that the first answer stays.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "support/freshprocess.h"

namespace {

// The named settings are read once per process: a test of one runs in a process of its own.

using Table = std::vector<std::vector<uint16_t>>;

TEST(Settings, ReadsHexadecimalWordsOrKeepsTheDefault) {
    // Up to four hexadecimal digits are taken, in either case and with an optional 0x. Anything
    // else gives the default as a whole: 12345 has a digit too many and is not cut to 1234 or
    // 2345.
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
            // The variable still holds the value of an earlier case, or one from outside, so unset
            // has to be brought about.
            unsetenv("TERVOX_TEST_WORD");
        } else {
            setenv("TERVOX_TEST_WORD", c.value, 1);
        }
        EXPECT_EQ(settings::ReadHex16("TERVOX_TEST_WORD", 0x1234), c.expected) << c.name;
    }
}

TEST(Settings, ReadsTablesOfWholeRowsOnly) {
    const Table fallback = {{1, 2}};
    // Semicolons part the rows and commas the cells. The 2 passed below is the number of columns a
    // row must have, and an empty or unreadable cell leads to the fallback.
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

TEST(Settings, ManagementControllerRowsAreTheMakersByDefault) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    unsetenv("TERVOX_MANAGEMENT_CONTROLLER_PCI_IDS");
    // Set before the table is first asked for, because the default rows take their vendor columns
    // from it.
    setenv("TERVOX_PCI_VENDOR_ID", "1A2B", 1);
    const Table& rows = settings::ManagementControllerPciIds();
    ASSERT_EQ(rows.size(), 8u);
    std::set<uint16_t> devices, functions, revisions;
    for (const std::vector<uint16_t>& row : rows) {
        // Stops the test on a row of the wrong length, since the column constants index into it
        // next.
        ASSERT_EQ(row.size(), settings::kMcColumns);
        EXPECT_EQ(row[settings::kMcVendorId], 0x1A2B)
            << "the vendor columns follow the maker's vendor setting";
        EXPECT_EQ(row[settings::kMcSubVendorId], 0x1A2B);
        devices.insert(row[settings::kMcDeviceId]);
        functions.insert(row[settings::kMcFunction]);
        revisions.insert(row[settings::kMcRevisionId]);
    }
    // The sets drop repeats: the eight rows hold two device ids, two functions and seven
    // revisions.
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(functions, (std::set<uint16_t>{2, 6}));
    EXPECT_EQ(revisions, (std::set<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Settings, ManagementControllerRowsComeFromTheirVariable) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    setenv("TERVOX_MANAGEMENT_CONTROLLER_PCI_IDS", "1F3A,4001,1F3A,0C01,2,7", 1);
    EXPECT_EQ(settings::ManagementControllerPciIds(), (Table{{0x1F3A, 0x4001, 0x1F3A, 0x0C01, 2, 7}}));
    // Two cells do not make a row of six, so a second reading would not give this one row; size 1
    // shows that the first table was kept.
    setenv("TERVOX_MANAGEMENT_CONTROLLER_PCI_IDS", "1,2", 1);
    EXPECT_EQ(settings::ManagementControllerPciIds().size(), 1u) << "read once per process";
}

TEST(Settings, ReadsTokensOfPrintableCharactersThatFit) {
    // The limit passed below is seven characters. A longer value is replaced by the default rather
    // than shortened, and blanks or control characters rule a value out, while punctuation is
    // allowed.
    struct Case {
        const char* name;
        const char* value;  // null: unset
        const char* expected;
    } cases[] = {
        {"unset", nullptr, "DEFAULT"},
        {"seven characters", "ABCDEFG", "ABCDEFG"},
        {"eight characters", "ABCDEFGH", "DEFAULT"},
        {"empty", "", "DEFAULT"},
        {"a blank", "AB CD", "DEFAULT"},
        {"a control character", "AB\tCD", "DEFAULT"},
        {"punctuation", "$x-1", "$x-1"},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("TERVOX_TEST_TOKEN");
        } else {
            setenv("TERVOX_TEST_TOKEN", c.value, 1);
        }
        EXPECT_EQ(settings::ReadToken("TERVOX_TEST_TOKEN", 7, "DEFAULT"), c.expected) << c.name;
    }
}

TEST(Settings, GuardTokensAndTheSignatureFollowTheirVariablesOncePerProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    setenv("TERVOX_I2C_GUARD_TOKEN", "I2CWORD", 1);
    setenv("TERVOX_EEPROM_GUARD_TOKEN", "MFG", 1);
    // Eleven characters are too many for a token, so the default USRRST is expected below. MFG is
    // shorter than its default and is still taken, because a token has a maximum length and no
    // fixed one.
    setenv("TERVOX_USERS_RESET_GUARD_TOKEN", "TOOLONGWORD", 1);
    setenv("TERVOX_DOVRA_SIGNATURE", "$AB", 1);  // a signature is four characters
    EXPECT_EQ(settings::I2cGuardToken(), "I2CWORD");
    EXPECT_EQ(settings::EepromGuardToken(), "MFG");
    EXPECT_EQ(settings::UsersResetGuardToken(), "USRRST");
    EXPECT_EQ(settings::DovraSignature(), "$DVR");
    // Comes after the first call, so the new word must have no effect.
    setenv("TERVOX_I2C_GUARD_TOKEN", "OTHER", 1);
    EXPECT_EQ(settings::I2cGuardToken(), "I2CWORD");
}

TEST(Settings, GuardTokensDefaultToTheFirmwaresWords) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Values inherited from outside must be gone before the first call, or they would be kept in
    // place of the defaults.
    for (const char* variable : {"TERVOX_I2C_GUARD_TOKEN", "TERVOX_EEPROM_GUARD_TOKEN",
                                 "TERVOX_USERS_RESET_GUARD_TOKEN", "TERVOX_DOVRA_SIGNATURE"})
        unsetenv(variable);
    EXPECT_EQ(settings::I2cGuardToken(), "TUNLI2C");
    EXPECT_EQ(settings::EepromGuardToken(), "MFGDIAG");
    EXPECT_EQ(settings::UsersResetGuardToken(), "USRRST");
    EXPECT_EQ(settings::DovraSignature(), "$DVR");
}

}  // namespace
