// Table-test support for the decoders of the standard structure types: one hand-made structure per
// case, the properties it must give (a repeated name is matched in order) and the ones it must not.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "smbiostesting.h"

namespace standardtest {

inline const char kAnyRaw[] = "<any>";

struct Expect {
    std::string property;
    std::string value;
    std::string raw = kAnyRaw;
};

struct DecoderCase {
    const char* name;
    smbiosbuild::Structure structure;
    std::vector<Expect> expected;
    std::vector<std::string> absent = {};
};

// The property elements of that name, in order.
inline std::vector<const XmlObject*> Properties(const XmlObject& element, const std::string& name) {
    std::vector<const XmlObject*> found;
    for (const XmlObject* p : smbiostest::Children(element, "property")) {
        if (smbiostest::Attribute(*p, "name") == name) found.push_back(p);
    }
    return found;
}

// Decodes the case's structure under SMBIOS 2.8 and checks it; answers the root for further checks.
inline XmlObject CheckDecoded(const DecoderCase& c) {
    XmlObject root;
    const XmlObject element = smbiostest::DecodeOne(c.structure, 2, 8, &root);
    std::map<std::string, size_t> seen;
    for (const Expect& e : c.expected) {
        const std::vector<const XmlObject*> found = Properties(element, e.property);
        const size_t index = seen[e.property]++;
        if (index >= found.size()) {
            ADD_FAILURE() << c.name << ": no property " << e.property << " #" << index;
            continue;
        }
        EXPECT_EQ(smbiostest::Attribute(*found[index], "value"), e.value) << c.name << ": " << e.property;
        if (e.raw != kAnyRaw) {
            EXPECT_EQ(smbiostest::Attribute(*found[index], "raw"), e.raw)
                << c.name << ": " << e.property << " raw";
        }
    }
    for (const auto& [property, count] : seen) {
        EXPECT_EQ(Properties(element, property).size(), count) << c.name << ": count of " << property;
    }
    for (const std::string& property : c.absent) {
        EXPECT_TRUE(Properties(element, property).empty()) << c.name << ": " << property << " written";
    }
    return root;
}

// The texts of the root's `error` children, in order.
inline std::vector<std::string> ErrorTexts(const XmlObject& root) {
    std::vector<std::string> texts;
    for (const XmlObject* e : smbiostest::Children(root, "error")) texts.push_back(e->GetText());
    return texts;
}

}  // namespace standardtest
