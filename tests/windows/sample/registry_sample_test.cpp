/*
 * Checks that the sample machine's profile fills the registry: one environment value is read back,
 * and a key that the profile does not provide fails to open.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "os/registry.h"

namespace {

TEST(RegistrySample, EnvironmentKeyComesFromTheProfile) {
    os::RegistryKey key = nullptr;
    ASSERT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                               os::kKeyRead, &key),
              0);
    unsigned char data[64] = {};
    uint32_t type = 0, size = sizeof data;
    ASSERT_EQ(os::RegQueryValueEx(key, "temp", &type, data, &size), 0);
    EXPECT_EQ(type, os::kRegExpandSz);
    // The size counts the closing null, 17 + 1 = 18 bytes, and %SystemRoot% stays unexpanded, as
    // the type announces.
    EXPECT_EQ(size, std::strlen("%SystemRoot%\\TEMP") + 1);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "%SystemRoot%\\TEMP");
    os::RegCloseKey(key);
    // The sample is an installed server, not the pre-installation environment.
    EXPECT_EQ(
        os::RegOpenKeyEx(os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe", 0,
                         os::kKeyAllAccess, &key),
        2);
}

}  // namespace
