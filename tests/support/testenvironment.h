// Per-process test environment: every test program runs in a temporary directory of its own, with
// its own write directory and lock directory, on the machine its build names.
#pragma once

#include <string>
#include <vector>

namespace tervox::test {

// The temporary directory this test process runs in (also its current directory).
const std::string& TestDirectory();

// The environment this test program was started with, before its set-up changed it.
const std::vector<std::string>& StartingEnvironment();

// Where the test sources and the build tree lie, for fixture files (tests/fixtures/...) and built
// helpers.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

}  // namespace tervox::test
