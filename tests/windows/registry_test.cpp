/*
 * Plants keys through the setter functions, then opens, queries and enumerates them through the
 * Windows-style calls, with each result compared to the Windows error number. The fixture empties
 * the registry after each test, so a test has to plant what it needs before opening anything. The
 * handle from an open call feeds the later calls until it is closed. The last test leaves the keys
 * alone and follows a system broadcast to its observer.
 */
#include "os/registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A path without its root, because the open calls take the root as a separate argument.
// kEnvironment carries the HKLM prefix because the setter functions take one full path.
const char kWinPe[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe";
const char kEnvironment[] = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Each test sets its keys in the machine's registry; the next finds the empty machine's registry again.
class Registry : public ::testing::Test {
  protected:
    void TearDown() override { os::ClearRegistry(); }
};

TEST_F(Registry, EmptyMachineOpensNoKey) {
    // The handle starts out non-null, so the null check below passes only if the failed open
    // overwrote it.
    os::RegistryKey key = reinterpret_cast<os::RegistryKey>(1);
    EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, kWinPe, 0, os::kKeyAllAccess, &key), 2);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(os::RegOpenKey(os::kHkeyLocalMachine, "SOFTWARE", &key), 2);
}

TEST_F(Registry, KeysOpenWithoutRegardToCaseAndTheirAncestorsExist) {
    os::SetRegistryKey(std::string("HKEY_LOCAL_MACHINE\\") + kWinPe);
    struct Case {
        const char* name;
        const char* subkey;
        long expected;
    } const cases[] = {
        {"exact", kWinPe, 0},
        {"other case and doubled separators", "software\\\\MICROSOFT\\windows nt\\CurrentVersion\\winpe\\",
         0},
        {"ancestor", "SOFTWARE\\Microsoft", 0},
        {"sibling", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPeX", 2},
        {"prefix that is not a component", "SOFTWARE\\Micro", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::RegistryKey key = nullptr;
        EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, c.subkey, 0, os::kKeyAllAccess, &key), c.expected);
        if (key != nullptr) {
            EXPECT_EQ(os::RegCloseKey(key), 0);
        }
    }
    os::RegistryKey other = nullptr;
    EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyCurrentUser, kWinPe, 0, os::kKeyRead, &other), 2);
}

// A sibling whose name continues the ancestor's with a character that sorts before the separator
// (space, digit, '.', '-') lies between the ancestor and its descendants in the key order.
TEST_F(Registry, AncestorExistsBesideSiblingsThatSortBeforeItsDescendants) {
    // By byte value the space (0x20), the dot (0x2E) and '2' (0x32) come before the back slash
    // (0x5C). A lookup of "Diag" that examined just the next key in order would meet "Diag 2" and
    // answer 2 (not found), though "Diag\Settings" further on makes the ancestor exist.
    os::SetRegistryKey("HKLM\\SOFTWARE\\Maker\\Diag\\Settings");
    os::SetRegistryKey("HKLM\\SOFTWARE\\Maker\\Diag 2");
    os::SetRegistryKey("HKLM\\SOFTWARE\\Maker\\Diag2");
    os::SetRegistryKey("HKLM\\SOFTWARE\\Maker\\Diag.old");
    struct Case {
        const char* name;
        const char* subkey;
        long expected;
    } const cases[] = {
        {"ancestor of a listed key", "SOFTWARE\\Maker\\Diag", 0},
        {"listed key", "SOFTWARE\\Maker\\Diag\\Settings", 0},
        {"sibling with a space", "SOFTWARE\\Maker\\Diag 2", 0},
        {"common ancestor", "SOFTWARE\\Maker", 0},
        {"unlisted sibling", "SOFTWARE\\Maker\\Diag3", 2},
        {"unlisted child", "SOFTWARE\\Maker\\Diag\\Other", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::RegistryKey key = nullptr;
        EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, c.subkey, 0, os::kKeyRead, &key), c.expected);
        if (key != nullptr) {
            EXPECT_EQ(os::RegCloseKey(key), 0);
        }
    }
}

TEST_F(Registry, ReadOnlyKeyRefusesWriteAccessButOpensForReading) {
    // The false argument makes the key read-only. Error 5, access denied, then comes at opening if
    // write access is asked for, and at the write itself if the key was opened by RegOpenKey,
    // which takes no access mask.
    os::SetRegistryKey(kEnvironment, false);
    os::RegistryKey key = nullptr;
    EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                               os::kKeyAllAccess, &key),
              5);
    ASSERT_EQ(os::RegOpenKey(os::kHkeyLocalMachine,
                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", &key),
              0);
    const unsigned char text[] = "x";
    EXPECT_EQ(os::RegSetValueEx(key, "PELMORAWRITEDIR", os::kRegSz, text, sizeof text), 5);
    EXPECT_EQ(os::RegCloseKey(key), 0);
    // A handle is good for one close; the second gets 6, invalid handle.
    EXPECT_EQ(os::RegCloseKey(key), 6);
}

TEST_F(Registry, ValuesAreSetQueriedAndEnumeratedInOrder) {
    os::SetRegistryKey(kEnvironment);
    os::SetRegistryValue(kEnvironment, "First", os::DwordData(7));
    os::RegistryKey key = nullptr;
    ASSERT_EQ(os::RegOpenKey(os::kHkeyLocalMachine,
                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", &key),
              0);
    const unsigned char text[] = "/srv/out";
    ASSERT_EQ(os::RegSetValueEx(key, "Second", os::kRegSz, text, sizeof text), 0);

    uint32_t type = 0, size = 0;
    // A null data pointer asks for type and size alone. The size counts the closing null:
    // "/srv/out" has 8 characters, so 9 is expected.
    ASSERT_EQ(os::RegQueryValueEx(key, "SECOND", &type, nullptr, &size), 0);
    EXPECT_EQ(type, os::kRegSz);
    EXPECT_EQ(size, sizeof text);
    unsigned char small[4];
    size = sizeof small;
    // Nine bytes do not fit in four, so the call answers 234 (more data) and raises size from 4 to
    // the 9 needed.
    EXPECT_EQ(os::RegQueryValueEx(key, "Second", &type, small, &size), 234);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(os::RegQueryValueEx(key, "Missing", &type, nullptr, &size), 2);

    struct Expected {
        const char* name;
        uint32_t type;
        uint32_t size;
    } const expected[] = {{"First", os::kRegDword, 4}, {"Second", os::kRegSz, sizeof text}};
    for (uint32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        char name[32];
        // On entry name_size is the room including the null, on return the length without it: 32
        // goes in and 5 comes out for "First". It has to be set again before the next call.
        uint32_t name_size = sizeof name, data_size = 0;
        ASSERT_EQ(os::RegEnumValue(key, index, name, &name_size, &type, nullptr, &data_size), 0);
        EXPECT_STREQ(name, expected[index].name);
        EXPECT_EQ(name_size, std::strlen(expected[index].name));
        EXPECT_EQ(type, expected[index].type);
        EXPECT_EQ(data_size, expected[index].size);
        char tiny[3];
        name_size = sizeof tiny;
        EXPECT_EQ(os::RegEnumValue(key, index, tiny, &name_size, &type, nullptr, &data_size), 234);
    }
    char name[32];
    uint32_t name_size = sizeof name;
    // Index 2 is one past the last value; 259 (no more items) is what ends an enumeration loop.
    EXPECT_EQ(os::RegEnumValue(key, 2, name, &name_size, &type, nullptr, nullptr), 259);
    os::RegCloseKey(key);
}

TEST_F(Registry, SettingChangeBroadcastReachesOnlyTheObserver) {
    int seen = 0;
    os::SetSystemMessageObserver([&](uint32_t flags, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        EXPECT_EQ(flags, os::kBsfForceIfHung);
        EXPECT_EQ(message, os::kWmSettingChange);
        EXPECT_EQ(wparam, 0u);
        EXPECT_EQ(lparam, 0);
        ++seen;
    });
    os::BroadcastSystemMessage(os::kBsfForceIfHung, os::kWmSettingChange, 0, 0);
    // An empty function takes the observer away, so the second broadcast leaves seen at 1. The
    // lambda refers to that local counter and must be gone before the test returns.
    os::SetSystemMessageObserver({});
    os::BroadcastSystemMessage(os::kBsfForceIfHung, os::kWmSettingChange, 0, 0);
    EXPECT_EQ(seen, 1);
}

}  // namespace
