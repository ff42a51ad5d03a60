// The shared library as a host sees it: loaded by dlopen, only the C exports visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "support/testenvironment.h"

namespace {

const std::set<std::string>& PermittedExports() {
    static const std::set<std::string> names = {
        "JuxAlloc",         "JuxFree",          "InitializeQRNTranslator",
        "qorIsHarrow",      "qorIsPelmoraCD",   "qorIsOnline",
        "qorIsFactory",     "qorIsSlingby",     "qorIsSurveyOnly",
        "qorUseHealthDriver", "qorIsWinPE",     "GetPCISummary",
        "FreeLastPCISummaryResult", "GetCimLogicalDevices", "FreeLastCimLogicalDevicesResult",
        "GetIPMISummary",   "FreeLastIPMISummaryResult",
    };
    return names;
}

// Reads the output of nm line by line as address, type letter and name. The set is empty when the
// pipe cannot be opened, and also when nm prints no symbols, so a caller has to rule out the empty
// set itself.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe) != nullptr) {
        char type = 0;
        char name[400] = {};
        unsigned long long address = 0;
        // 399 characters and the terminator fill name; a line without all three fields is skipped.
        if (sscanf(line.data(), "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(SharedLibrary, ExportsOnlyTheCInterface) {
    const std::set<std::string> symbols = DefinedDynamicSymbols(tervox::test::BinaryPath("libtervox_dl.so"));
    // Without this the loop below would pass on an empty set. The loop checks one direction only:
    // a permitted name that the library lacks is no failure.
    ASSERT_TRUE(symbols.count("JuxAlloc"));
    for (const std::string& name : symbols) {
        EXPECT_TRUE(PermittedExports().count(name)) << "unexpected export " << name;
    }
}

TEST(SharedLibrary, MemoryExportsWorkThroughDlopen) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* library = dlopen(tervox::test::BinaryPath("libtervox_dl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "JuxAlloc"));
    auto release = reinterpret_cast<void (*)(void*)>(dlsym(library, "JuxFree"));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(release, nullptr);
    void* block = alloc(128);
    EXPECT_NE(block, nullptr);
    release(block);
    release(nullptr);
    EXPECT_EQ(dlsym(library, "LogMessage"), nullptr);
    // alloc and release point into the library, so they must not be called after this.
    dlclose(library);
}

}  // namespace
