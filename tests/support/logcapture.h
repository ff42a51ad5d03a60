// The library's log lines, captured through the debugger output while the verbose flag is set.
#pragma once

#include <string>

#include "common/log.h"
#include "os/system.h"

namespace tervox::test {

struct LogCapture {
    LogCapture() {
        previous = os::SetDebugOutputSink([this](const char* text) { lines += text; });
        SetVerbose(true);
    }
    ~LogCapture() {
        SetVerbose(false);
        os::SetDebugOutputSink(previous);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int Count(const std::string& text) const {
        int count = 0;
        for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++count;
        return count;
    }
    bool Has(const std::string& text) const { return lines.find(text) != std::string::npos; }
    std::string lines;
    os::DebugOutputSink previous;
};

}  // namespace tervox::test
