// Path and filter queries over XmlObject documents.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "common/libxmlwrapper.h"
#include "common/xmlobject.h"
#include "os/deviceio.h"

namespace {

// An empty wanted text is found at position 0, so it is contained in every text.
bool ContainsNoCase(const std::string& text, const std::string& wanted) {
    return os::FoldAsciiCase(text).find(os::FoldAsciiCase(wanted)) != std::string::npos;
}

// One child that holds is enough, so children of the same name are alternatives. Without such a
// child the answer is false, even when holds is a negated test.
bool HasChildText(XmlObject& node, const std::string& name,
                  bool (*holds)(const std::string&, const std::string&), const std::string& value) {
    for (XmlObject* child : node.ChildrenByName(name)) {
        if (holds(child->GetText(), value)) return true;
    }
    return false;
}

// The marks in front of the name choose the test. The first character picks an attribute (@), a
// property child (\$) or a child's text; # means contains, ! differs and * exists. After @ or \$
// that mark stands second: "@#name" with the value "disk" holds when the attribute name contains
// "disk" in any case.
bool TermHolds(XmlObject& node, const std::string& name, const std::string& value) {
    const char first = name.empty() ? '\0' : name[0];
    const char second = name.size() > 1 ? name[1] : '\0';
    const bool modified = second == '#' || second == '!' || second == '*';
    if (first == '@') {
        const std::string attribute = name.substr(modified ? 2 : 1);
        // A missing attribute reads as empty here, so "@x" with an empty value and "@!x" with a
        // non-empty one both hold without it. Only the * form tells missing from empty.
        const std::string actual = node.GetAttributeValue(attribute, "");
        switch (modified ? second : '\0') {
            case '#':
                return value.empty() || ContainsNoCase(actual, value);
            case '!':
                return CompareNoCase(actual, value) != 0;
            case '*':
                return node.FindAttribute(attribute) != nullptr;
            default:
                return CompareNoCase(actual, value) == 0;
        }
    }
    if (first == '$') {
        // The property child of that name whose value holds as an attribute term would: evaluated
        // directly, so that no value is pasted into the text of a filter.
        const std::string property = name.substr(modified ? 2 : 1);
        // The second mark moves on to the value test: "$#serial" looks for properties named serial
        // and tests them with "@#value", "$serial" with "@value".
        const std::string value_term =
            modified && second != '*' ? std::string("@") + second + "value" : "@value";
        for (XmlObject* candidate : node.ChildrenByName("property")) {
            if (!TermHolds(*candidate, "@name", property)) continue;
            if (modified && second == '*') return true;
            if (TermHolds(*candidate, value_term, value)) return true;
        }
        // Without a property of that name every \$ term fails, the ! form included, whereas a
        // plain ! term holds when its child is missing.
        return false;
    }
    const std::string child = first == '#' || first == '!' || first == '*' ? name.substr(1) : name;
    switch (first) {
        case '#':
            // Case counts in this search, unlike in the "@#" form.
            return HasChildText(
                node, child,
                [](const std::string& t, const std::string& v) { return t.find(v) != std::string::npos; },
                value);
        case '!':
            // Holds without such a child, or when at least one of them lacks the value. An empty
            // value is found in any text, so then only the missing child makes it hold.
            return node.ChildrenByName(child).empty() || HasChildText(
                                                             node, child,
                                                             [](const std::string& t, const std::string& v) {
                                                                 return t.find(v) == std::string::npos;
                                                             },
                                                             value);
        case '*':
            return !node.ChildrenByName(child).empty();
        default:
            return HasChildText(
                node, child,
                [](const std::string& t, const std::string& v) { return CompareNoCase(t, v) == 0; }, value);
    }
}

struct XmlDocumentRelease {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The node copies of one XPath evaluation, released with it.
struct XmlNodeCopies {
    // These must be copies outside any document tree, since xmlFreeNode frees a node without
    // unlinking it. The struct owns them, so it must not be copied itself.
    std::vector<xmlNodePtr> nodes;
    ~XmlNodeCopies() {
        for (xmlNodePtr node : nodes) xmlFreeNode(node);
    }
};

// A filter over the candidates of one step. Its terms do not depend on the candidate, so they are
// parsed once, when the first candidate is tested: a step without candidates never reads the filter.
class StepFilter {
  public:
    explicit StepFilter(const std::string& filter) : filter_(filter) {}

    bool Matches(XmlObject& node) {
        if (filter_.empty()) return true;
        // A filter without an equals sign is no term list but the node's whole text, compared
        // exactly and with case.
        if (filter_.find('=') == std::string::npos) return node.GetText() == filter_;
        if (!parsed_) {
            // The terms are the attributes of an element: a later term of the same name replaces an
            // earlier one, and values are decoded and cut as attribute values are.
            const std::string element = "<filter " + filter_ + "/>";
            // Filter mode lets names such as "@#name" through. A malformed filter throws
            // std::runtime_error out of the query.
            terms_.ParseXml(element.c_str(), nullptr, true, false);
            parsed_ = true;
        }
        // Terms are joined by "and": the first that fails decides.
        for (auto term = terms_.AttributesBegin(); term != terms_.AttributesEnd(); ++term) {
            if (!TermHolds(node, term->GetName(), term->GetValue())) return false;
        }
        return true;
    }

  private:
    // Only a reference, so the caller's string must outlive this object.
    const std::string& filter_;
    bool parsed_ = false;
    XmlObject terms_;
};

}  // namespace

// Each call resolves one step and hands the rest of the path to every candidate. In
// disk[@type="a/b"]/property the slash at 13 lies in brackets, so the split is at 17, leaving the
// step disk[@type="a/b"] and the rest property.
XmlObject::NodeList XmlObject::SelectNodes(const std::string& path, const std::string& filter) {
    // The first "/" outside brackets ends the step; brackets do not nest.
    size_t split = std::string::npos;
    bool inside_brackets = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '[')
            inside_brackets = true;
        else if (path[i] == ']')
            inside_brackets = false;
        else if (path[i] == '/' && !inside_brackets) {
            split = i;
            break;
        }
    }
    const std::string step = path.substr(0, split);

    NodeList candidates;
    const size_t open = step.find('[');
    const size_t close = step.find(']');
    if (step == ".") {
        candidates.push_back(this);
    } else if (step == "..") {
        // A root has no parent, so ".." selects nothing there.
        if (parent_ != nullptr) candidates.push_back(parent_);
    } else if (open != std::string::npos && close != std::string::npos && open < close) {
        // The bracket's content becomes the filter of the bare name. It is not a position: item[2]
        // picks the items whose text is "2".
        candidates = SelectNodes(step.substr(0, open), step.substr(open + 1, close - open - 1));
    } else {
        candidates = ChildrenByName(step);
    }

    NodeList selected;
    if (split == std::string::npos) {
        // The caller's filter applies to the last step alone; earlier steps are narrowed by their
        // own brackets.
        StepFilter step_filter(filter);
        for (XmlObject* candidate : candidates) {
            if (step_filter.Matches(*candidate)) selected.push_back(candidate);
        }
        return selected;
    }
    const std::string rest = path.substr(split + 1);
    for (XmlObject* candidate : candidates) {
        NodeList below = candidate->SelectNodes(rest, filter);
        // Results keep the candidates' order and are not made unique: with three property
        // children, "property/.." lists this node three times.
        selected.insert(selected.end(), below.begin(), below.end());
    }
    return selected;
}

XmlObject* XmlObject::SelectFirstNode(const std::string& path, const std::string& filter) {
    NodeList selected = SelectNodes(path, filter);
    return selected.empty() ? nullptr : selected.front();
}

bool XmlObject::MatchesFilter(const std::string& filter) { return StepFilter(filter).Matches(*this); }

std::string XmlObject::GetNodeValue(const std::string& value_path, const std::string& default_value,
                                    bool xpath) {
    if (xpath) {
        // The last @ splits the path: in "/a/b/@name" it is at 5, so the nodes come from "/a/b"
        // and the attribute is "name". At 0, at - 1 would wrap round.
        const size_t at = value_path.rfind('@');
        // Without an attribute step there is nothing to read.
        if (at == std::string::npos || at == 0) return default_value;
        // The expression runs over this node's own text form, so its ancestors are out of reach.
        std::unique_ptr<xmlDoc, XmlDocumentRelease> document(ParseXmlText(ToString()));
        // Declared after the document and so destroyed before it: xmlFreeNode may still consult
        // the document a node belongs to.
        XmlNodeCopies copies{SelectXPathNodes(value_path.substr(0, at - 1), document.get())};
        if (copies.nodes.empty()) return default_value;
        // The default stands in only for an empty node set; once a node is found, the helper's
        // answer is returned unchanged.
        return GetXmlNodeAttribute(value_path.substr(at + 1), copies.nodes.front());
    }
    XmlObject* node = this;
    std::string last = value_path;
    const size_t slash = value_path.rfind('/');
    if (slash != std::string::npos) {
        node = SelectFirstNode(value_path.substr(0, slash), "");
        last = value_path.substr(slash + 1);
    }
    if (node == nullptr) return default_value;
    if (!last.empty() && last[0] == '@') return node->GetAttributeValue(last.substr(1), default_value);
    // The last step may be "." for the node's own text. A node found with empty text gives the
    // empty string, not the default.
    const XmlObject* found = node->SelectFirstNode(last, "");
    return found == nullptr ? default_value : found->text_;
}

std::string XmlObject::GetPropertyValue(const std::string& name) const {
    std::string value;
    for (const XmlObject& child : children_) {
        // An empty value does not end the search, so a later property of the same name can still
        // supply one.
        if (!value.empty()) break;
        if (child.CompareName("property") == 0 &&
            CompareNoCase(child.GetAttributeValue("name", ""), name) == 0)
            value = child.GetAttributeValue("value", "");
    }
    return value;
}

// With blank as delimiter and "=" as special, "key=5 " gives "key", "=" and "5" on successive
// calls. The end shows as an empty token, not as an empty text: the last blank stays in text, so a
// loop must test the token.
std::string TakeToken(std::string& text, const std::string& delimiters, const std::string& specials) {
    auto skip_delimiters = [&]() {
        const size_t first = text.find_first_not_of(delimiters);
        if (first != std::string::npos) text.erase(0, first);
    };
    skip_delimiters();
    if (!text.empty() && specials.find(text[0]) != std::string::npos) {
        std::string token(1, text[0]);
        text.erase(0, 1);
        return token;
    }
    // A text of delimiters only stays as it is and gives no token.
    if (text.find_first_not_of(delimiters) == std::string::npos) return std::string();
    // The first character is neither delimiter nor special here, so the token has at least one
    // character and each call makes progress.
    const size_t end = text.find_first_of(delimiters + specials);
    std::string token = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end);
    skip_delimiters();
    return token;
}
