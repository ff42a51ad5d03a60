// Helpers of the tests of the maker's own records: a decoded element's properties as rows of name,
// value and raw, so that a case lists exactly what the element must hold, in order.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbiostesting.h"

namespace oemtest {

constexpr const char* kNotAvailable = "Not available";

struct Prop {
    std::string name, value, raw;
    bool operator==(const Prop& o) const { return name == o.name && value == o.value && raw == o.raw; }
};

inline std::ostream& operator<<(std::ostream& out, const Prop& p) {
    return out << "{" << p.name << " = " << p.value << " | raw " << p.raw << "}";
}

inline std::vector<Prop> Props(const XmlObject& element) {
    std::vector<Prop> props;
    for (const XmlObject* p : smbiostest::Children(element, "property")) {
        props.push_back({smbiostest::Attribute(*p, "name"), smbiostest::Attribute(*p, "value"),
                         smbiostest::Attribute(*p, "raw")});
    }
    return props;
}

// The caption of the first property of that name.
inline std::string Caption(const XmlObject& element, const std::string& name) {
    for (const XmlObject* p : smbiostest::Children(element, "property")) {
        if (smbiostest::Attribute(*p, "name") == name) return smbiostest::Attribute(*p, "caption");
    }
    return "<absent>";
}

// Decodes one structure alone and answers the structure elements it gave (none, or one).
inline std::vector<XmlObject> Decode(const smbiosbuild::Structure& structure) {
    std::vector<uint8_t> bytes;
    structure.AppendTo(bytes);
    SetSmbiosVersion(2, 8);
    const XmlObject root = smbiostest::WalkBytes(bytes);
    std::vector<XmlObject> elements;
    for (const XmlObject* s : smbiostest::Children(root, "structure")) elements.push_back(*s);
    return elements;
}

// One decoder case: a structure and exactly the properties its one element must hold, in order.
struct Case {
    const char* name;
    smbiosbuild::Structure structure;
    std::vector<Prop> props;
};

inline void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::vector<XmlObject> elements = Decode(c.structure);
        ASSERT_EQ(elements.size(), 1u) << c.name;
        EXPECT_EQ(Props(elements[0]), c.props) << c.name;
    }
}

}  // namespace oemtest
