// The configuration-space scan's summary against what lspci decodes of the same configuration
// spaces: the functions, their identifiers and class bytes, the subsystem of each function with a
// type-0 header, and each bridge's bus numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "common/xmlobject.h"
#include "support/commandoutput.h"

namespace pcitest {

struct LspciFunction {
    std::map<std::string, std::string> fields;  // the -vmm fields, lower-case hex
    std::string buses;                          // "primary=00, secondary=01, subordinate=01" of a bridge
};

// What lspci reads of a dump file (lspci -F), or of this machine when the path is empty; false when
// lspci cannot be run.
inline bool ReadWithLspci(const std::string& dump, std::map<std::string, LspciFunction>& functions) {
    const std::string source = dump.empty() ? std::string("lspci") : "lspci -F '" + dump + "'";
    std::string machine, verbose;
    if (!tervox::test::RunCommand(source + " -vmm -n 2>/dev/null", machine) ||
        !tervox::test::RunCommand(source + " -v -n 2>/dev/null", verbose))
        return false;
    functions.clear();
    std::istringstream blocks(machine);
    std::string line, slot;
    while (std::getline(blocks, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "Slot") slot = value;
        functions[slot].fields[key] = value;
    }
    std::istringstream lines(verbose);
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '\t') slot = line.substr(0, line.find(' '));
        const size_t bus = line.find("\tBus: ");
        if (bus == 0) functions[slot].buses = line.substr(6, line.find(", sec-latency") - 6);
    }
    return true;
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scan's value of a property, as lspci writes it: lower case, without the "h" of a byte.
inline std::string ScanValue(const XmlObject& device, const char* name) {
    std::string value = Lower(device.GetPropertyValue(name));
    if (!value.empty() && value.back() == 'h') value.pop_back();
    return value;
}

inline void ExpectScanAgreesWithLspci(const std::string& summary_text, const std::string& dump) {
    std::map<std::string, LspciFunction> lspci;
    if (!ReadWithLspci(dump, lspci)) GTEST_SKIP() << "lspci cannot be run";
    XmlObject summary(summary_text);
    std::map<std::string, const XmlObject*> scanned;
    for (const XmlObject* device : summary.SelectNodes("structure[@name='pciDevice']", "")) {
        char slot[16];
        std::snprintf(slot, sizeof slot, "%02x:%02x.%x", std::stoi(device->GetPropertyValue("bus")),
                      std::stoi(device->GetPropertyValue("device")),
                      std::stoi(device->GetPropertyValue("function")));
        EXPECT_TRUE(scanned.emplace(slot, device).second) << slot << " once";
    }
    ASSERT_FALSE(lspci.empty());
    for (const auto& [slot, f] : lspci) EXPECT_EQ(scanned.count(slot), 1u) << slot << " is in the summary";
    EXPECT_EQ(scanned.size(), lspci.size());
    for (const auto& [slot, device] : scanned) {
        SCOPED_TRACE(slot);
        auto found = lspci.find(slot);
        if (found == lspci.end()) continue;
        const std::map<std::string, std::string>& fields = found->second.fields;
        const auto field = [&fields](const char* key, const char* absent) {
            auto value = fields.find(key);
            return value != fields.end() ? value->second : std::string(absent);
        };
        EXPECT_EQ(ScanValue(*device, "vendorID"), field("Vendor", "?"));
        EXPECT_EQ(ScanValue(*device, "deviceID"), field("Device", "?"));
        EXPECT_EQ(ScanValue(*device, "classCode") + ScanValue(*device, "subClassCode"), field("Class", "?"));
        EXPECT_EQ(ScanValue(*device, "progInterface"), field("ProgIf", "00"));
        EXPECT_EQ(ScanValue(*device, "revisionID"), field("Rev", "00"));
        const bool bridge = !device->GetPropertyValue("secondBusNum").empty();
        if (!bridge) {
            EXPECT_EQ(ScanValue(*device, "subVendorID"), field("SVendor", "0000"));
            EXPECT_EQ(ScanValue(*device, "subsystemID"), field("SDevice", "0000"));
        }
        const std::string buses = bridge ? "primary=" + ScanValue(*device, "primaryBusNum") +
                                               ", secondary=" + ScanValue(*device, "secondBusNum") +
                                               ", subordinate=" + ScanValue(*device, "subordBusNum")
                                         : std::string();
        EXPECT_EQ(buses, found->second.buses);
    }
}

}  // namespace pcitest
