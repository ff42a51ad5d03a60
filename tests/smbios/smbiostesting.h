// Helpers of the SMBIOS tests: decoding hand-made structures and reading the elements they give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../tools/smbios/smbiostablebuilder.h"
#include "common/xmlobject.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"

namespace smbiostest {

// The children of element named `name`, in document order.
inline std::vector<const XmlObject*> Children(const XmlObject& element, const std::string& name) {
    std::vector<const XmlObject*> found;
    for (auto it = element.ChildrenBegin(); it != element.ChildrenEnd(); ++it) {
        if (it->GetName() == name) found.push_back(&*it);
    }
    return found;
}

inline std::string Attribute(const XmlObject& element, const std::string& name) {
    return element.GetAttributeValue(name, "<absent>");
}

// The value of the first property child of that name, or "<absent>".
inline std::string Value(const XmlObject& element, const std::string& name) {
    for (const XmlObject* p : Children(element, "property")) {
        if (Attribute(*p, "name") == name) return Attribute(*p, "value");
    }
    return "<absent>";
}

inline std::string Raw(const XmlObject& element, const std::string& name) {
    for (const XmlObject* p : Children(element, "property")) {
        if (Attribute(*p, "name") == name) return Attribute(*p, "raw");
    }
    return "<absent>";
}

// The names of the property children, in order.
inline std::vector<std::string> PropertyNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (const XmlObject* p : Children(element, "property")) names.push_back(Attribute(*p, "name"));
    return names;
}

// The names of an element's attributes, in order.
inline std::vector<std::string> AttributeNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (auto it = element.AttributesBegin(); it != element.AttributesEnd(); ++it)
        names.push_back(it->GetName());
    return names;
}

// Walks a table's bytes as the WMI road does, into a fresh root.
inline XmlObject WalkBytes(const std::vector<uint8_t>& bytes) {
    XmlObject root;
    root.SetName("structure");
    WalkSmbiosTableBytes(bytes.data(), bytes.size(), root);
    return root;
}

// Decodes one structure under the given SMBIOS version and answers its element (the root's last
// structure child); the root is kept in `root` for errors.
inline XmlObject DecodeOne(const smbiosbuild::Structure& structure, uint8_t major, uint8_t minor,
                           XmlObject* root_out = nullptr) {
    std::vector<uint8_t> bytes;
    structure.AppendTo(bytes);
    SetSmbiosVersion(major, minor);
    XmlObject root = WalkBytes(bytes);
    if (root_out != nullptr) *root_out = root;
    const std::vector<const XmlObject*> structures = Children(root, "structure");
    return structures.empty() ? XmlObject() : *structures.back();
}

}  // namespace smbiostest
