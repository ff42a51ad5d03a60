// The XmlObject text parser in each of its modes, and what the writer makes of a parsed tree: it
// must read back to the same text, or to the same tree but for the blanks the format loses.
#include <stdexcept>
#include <string>

#include "common/xmlobject.h"
#include "fuzzchecks.h"
#include "fuzztarget.h"

namespace {

// Names are written as they were read, never escaped: one that holds a character with a meaning in
// markup ("a/" before the writer's ">") need not read back as itself, and the library writes none.
bool PlainName(const std::string& name) { return name.find_first_of("/<>=\"'!?&") == std::string::npos; }

bool PlainNames(const XmlObject& node) {
    if (!PlainName(node.GetName())) return false;
    for (auto a = node.AttributesBegin(); a != node.AttributesEnd(); ++a) {
        if (!PlainName(a->GetName())) return false;
    }
    for (auto child = node.ChildrenBegin(); child != node.ChildrenEnd(); ++child) {
        if (!PlainNames(*child)) return false;
    }
    return true;
}

// The writer puts a child's indentation right after its parent's text, and the parser takes the
// blanks before a child as layout, so a text's own trailing blanks there do not come back: the
// writer's fixed format loses them. It escapes tabs, line feeds and carriage returns, so only
// spaces go.
std::string TextAsReadBack(const XmlObject& node) {
    std::string text = node.GetText();
    if (node.ChildCount() > 0) text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

template <typename List>
bool SamePairs(const List& first, const List& second) {
    if (first.size() != second.size()) return false;
    for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
        if (a->GetName() != b->GetName() || a->GetValue() != b->GetValue()) return false;
    }
    return true;
}

// Whether the tree read back is the tree written, but for those blanks.
bool ReadBackAsWritten(const XmlObject& written, const XmlObject& read) {
    if (written.GetName() != read.GetName() || TextAsReadBack(written) != read.GetText() ||
        written.GetExtraLines() != read.GetExtraLines() ||
        !SamePairs(written.GetAttributes(), read.GetAttributes()) ||
        !SamePairs(written.GetDeclarationAttributes(), read.GetDeclarationAttributes()) ||
        written.ChildCount() != read.ChildCount())
        return false;
    for (auto a = written.ChildrenBegin(), b = read.ChildrenBegin(); a != written.ChildrenEnd(); ++a, ++b) {
        if (!ReadBackAsWritten(*a, *b)) return false;
    }
    return true;
}

}  // namespace

TERVOX_FUZZ_TARGET(xmlobject_text) {
    if (size == 0) return;
    // The first byte picks the modes, the rest is the text.
    const bool filter = (data[0] & 1) != 0;
    const bool fragment = (data[0] & 2) != 0;
    const std::string text = tervox::fuzz::Text(data + 1, size - 1);
    XmlObject node;
    bool parsed = true;
    try {
        node.ParseXml(text.c_str(), nullptr, filter, fragment);
    } catch (const std::runtime_error&) {
        // What was parsed before the error stays in the node (a name is kept before it is checked),
        // and is written as any tree is.
        parsed = false;
    }
    TERVOX_FUZZ_CHECK(tervox::fuzz::Linked(node));
    const std::string written = node.ToString();
    // Filter mode takes names the writer's reader refuses.
    if (!parsed || filter || node.GetName().empty() || !PlainNames(node)) return;
    XmlObject again;
    try {
        again.ParseXml(written.c_str(), nullptr, false, false);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "the written text does not parse: %s\n", error.what());
        TERVOX_FUZZ_CHECK(false);
    }
    TERVOX_FUZZ_CHECK(tervox::fuzz::Linked(again));
    TERVOX_FUZZ_CHECK(again.ToString() == written || ReadBackAsWritten(node, again));
}
