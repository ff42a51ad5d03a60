// Whether a text is well-formed XML as xmllint, the independent reader, sees it.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "support/commandoutput.h"

namespace tervox::test {

// The text is written to a file of the current directory (each test has its own); answers xmllint's
// complaints, empty when it has none. A missing xmllint counts as a complaint.
inline std::string XmllintComplaints(const std::string& text) {
    const char* path = "xmllint-input.xml";
    std::ofstream(path, std::ios::binary) << text;
    std::string output;
    if (!RunCommand("xmllint --noout xmllint-input.xml 2>&1; echo \"exit $?\"", output) && output.empty()) {
        std::remove(path);
        return "xmllint did not start";
    }
    std::remove(path);
    return output == "exit 0\n" ? std::string() : output;
}

}  // namespace tervox::test
