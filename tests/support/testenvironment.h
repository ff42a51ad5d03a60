// Per-process test environment: every test program runs in a temporary directory of its own, with
// its own write directory and lock directory, on the machine its build names.
#pragma once

#include <string>

namespace tervox::test {

// The temporary directory this test process runs in (also its current directory).
const std::string& TestDirectory();

// Where the test sources and the build tree lie, for fixture files (tests/fixtures/...) and built
// helpers.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);


}  // namespace tervox::test
