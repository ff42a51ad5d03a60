// What a standard tool prints, for the tests that compare the library's reading with the tool's.
#pragma once

#include <cstdio>
#include <string>

namespace tervox::test {

// The command's standard output; false when it cannot be started or ends with a failure status.
inline bool RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    output.clear();
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    return pclose(pipe) == 0;
}

}  // namespace tervox::test
