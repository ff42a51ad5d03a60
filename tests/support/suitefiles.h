// The suite's files of the machine profile (its suite/ folder), put in the test's current directory
// as the suite runs: sysconf.xml, diagconfig.xml, the board lists and the vendor list.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "os/machine.h"

namespace tervox::test {

inline std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void CopySuiteFiles() {
    for (const char* name :
         {"sysconf.xml", "diagconfig.xml", "allboards.xml", "pciboards.xml", "pcivendors.txt"}) {
        const std::string text = ReadText(os::ProfileFilePath(std::string("suite/") + name));
        ASSERT_FALSE(text.empty()) << name;
        std::ofstream(name, std::ios::binary) << text;
    }
}

}  // namespace tervox::test
