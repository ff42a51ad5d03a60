// What several fuzz targets check of what their parser built, and the bound they keep queries in.
#pragma once

#include <cstddef>
#include <string>

#include "common/xmlobject.h"

namespace tervox::fuzz {

// Every child points at its holder, one level deeper, all the way down.
inline bool Linked(const XmlObject& node) {
    for (auto child = node.ChildrenBegin(); child != node.ChildrenEnd(); ++child) {
        if (child->GetParent() != &node || child->GetDepth() != node.GetDepth() + 1 || !Linked(*child))
            return false;
    }
    return true;
}

// A result list may hold a node more than once, so each step of a path can multiply it: a bound on
// the steps keeps every query within a power of the document's size.
inline bool BoundedPath(const std::string& path, size_t length, size_t separators) {
    size_t found = 0;
    for (char c : path) found += c == '/';
    return path.size() <= length && found <= separators;
}

}  // namespace tervox::fuzz
