// Whether a text is well-formed XML as xmllint, the independent reader, sees it.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace tervox::test {

// The text is written to a file of the current directory (each test has its own); answers xmllint's
// complaints, empty when it has none. A missing xmllint counts as a complaint.
inline std::string XmllintComplaints(const std::string& text) {
    const char* path = "xmllint-input.xml";
    std::ofstream(path, std::ios::binary) << text;
    FILE* pipe = popen("xmllint --noout xmllint-input.xml 2>&1; echo \"exit $?\"", "r");
    if (pipe == nullptr) return "xmllint did not start";
    std::string output;
    char buffer[512];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
    pclose(pipe);
    std::remove(path);
    return output == "exit 0\n" ? std::string() : output;
}

}  // namespace tervox::test
