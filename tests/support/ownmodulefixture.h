// The own-module fixture of tests/fixtures/ownmodule/ as the library's own file, with the PCI
// summary a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "inventory/ownmodule.h"
#include "os/library.h"
#include "support/testenvironment.h"

namespace tervox::test {

// Makes the library's own file the own-module fixture and gives its GetPCISummary this text. The
// fixture stays loaded for the process; later calls change only the text.
inline void UsePciSummary(const std::string& text) {
    if (OwnModuleHandle() == nullptr) {
        os::SetLibrarySearchDirectory(BinaryPath("tests/ownmodule"));
        ASSERT_TRUE(LoadOwnModule());
    }
    void (*set)(const char*) = nullptr;
    ASSERT_TRUE(ResolveProcAddress(OwnModuleHandle(), set, "OwnModuleFixtureSetPciSummary"));
    set(text.c_str());
}

}  // namespace tervox::test
