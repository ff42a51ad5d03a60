// Path and predicate queries on elements of the xml:: model.
#include <unordered_set>

#include "common/log.h"
#include "common/xmldocument.h"

namespace {

// The first "/" that no "[" ... "]" encloses (brackets do not nest).
size_t FindStepSeparator(const std::string& path) {
    // A slash inside a predicate belongs to the predicate. In "item[a/b='1']/c" the slash at index
    // 6 is passed over and 13 is returned.
    bool in_brackets = false;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '[') {
            in_brackets = true;
        } else if (c == ']') {
            in_brackets = false;
        } else if (c == '/' && !in_brackets) {
            return i;
        }
    }
    return std::string::npos;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The three marks change how a predicate term compares: '#' asks for a substring, '!' for a
// difference and '*' for presence. MatchesTerm accepts one as the first character of a name, or
// right after '@' or '$'.
bool IsTermMode(char c) { return c == '#' || c == '!' || c == '*'; }

}  // namespace

xml::XmlNodeList ConcatNodeLists(const xml::XmlNodeList& first, const xml::XmlNodeList& second) {
    xml::XmlNodeList joined;
    joined.reserve(first.size() + second.size());
    joined.insert(joined.end(), first.begin(), first.end());
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

namespace xml {

XmlNodeList XmlElement::EvaluatePath(const std::string& path, bool descendants) {
    XmlNodeList result;
    AppendPathResults(path, descendants, result);
    return result;
}

// Appends to one list all the way down: a list returned and copied at every level of the descent
// would be quadratic on a deep chain.
void XmlElement::AppendPathResults(const std::string& path, bool descendants, XmlNodeList& result) {
    // An absolute path restarts at the topmost ancestor with the slash cut off, so "/a/b" looks
    // for "a" among that element's children. The descent is switched off here, since the start no
    // longer depends on this element.
    if (!path.empty() && path[0] == '/') {
        GetTopmostAncestor()->AppendPathResults(path.substr(1), false, result);
        return;
    }
    const size_t separator = FindStepSeparator(path);
    if (separator == std::string::npos) {
        const XmlNodeList found = EvaluateStep(path);
        result.insert(result.end(), found.begin(), found.end());
    } else {
        const std::string rest = path.substr(separator + 1);
        for (XmlElement* element : EvaluatePath(path.substr(0, separator), false)) {
            element->AppendPathResults(rest, false, result);
        }
    }
    // The whole path is tried again from each child element, after this element's own matches.
    // Results therefore come parent before child, in document order of the starting elements.
    if (descendants) {
        for (XmlObject* child : children_) {
            if (XmlElement* element = dynamic_cast<XmlElement*>(child))
                element->AppendPathResults(path, true, result);
        }
    }
}

// Evaluates one step without separators. "item[@id='7']" splits into the name "item" and the
// filter "@id='7'"; without a bracket pair the filter stays empty, which every element passes.
XmlNodeList XmlElement::EvaluateStep(const std::string& step) {
    std::string name = step;
    std::string filter;
    const size_t open = step.find('[');
    const size_t close = step.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        name = step.substr(0, open);
        filter = step.substr(open + 1, close - open - 1);
    }
    XmlNodeList result;
    if (name == ".") {
        if (MatchesPredicate(filter)) result.push_back(this);
    } else if (name == "..") {
        // The topmost element has no parent, so ".." selects nothing there instead of failing.
        if (parent_ != nullptr && parent_->MatchesPredicate(filter)) result.push_back(parent_);
    } else {
        const bool any = name == "*";
        for (XmlObject* child : children_) {
            XmlElement* element = dynamic_cast<XmlElement*>(child);
            if (element == nullptr || (!any && element->name_ != name)) continue;
            if (element->MatchesPredicate(filter)) result.push_back(element);
        }
    }
    return result;
}

bool XmlElement::MatchesPredicate(const std::string& filter) {
    if (filter.empty()) return true;
    // A filter without '=' is compared as a whole with the element's text: "item[abc]" selects the
    // items whose text is exactly "abc".
    if (filter.find('=') == std::string::npos) return text_ == filter;
    XmlDocument terms;
    // The XML parser does the splitting into terms: the filter "@id='7' name='x'" becomes the
    // attributes of a temporary element, and each attribute is one term with its name and wanted
    // value.
    terms.ParseText("<predicate " + filter + "/>", false, false);
    bool all_hold = true;
    // Every term is evaluated, also after one failed: property terms leave their query results behind.
    for (auto it = terms.AttributesBegin(); it != terms.AttributesEnd(); ++it) {
        const bool holds = MatchesTerm(*it);
        // The term is evaluated on its own line because all_hold && MatchesTerm(...) would skip
        // the call once a term had failed.
        all_hold = all_hold && holds;
    }
    return all_hold;
}

bool XmlElement::MatchesTerm(const XmlAttribute& term) {
    const std::string& name = term.GetName();
    const std::string& wanted = term.GetValue();
    if (!name.empty() && (name[0] == '@' || name[0] == '$')) {
        const bool attribute = name[0] == '@';
        const char mode = name.size() > 1 && IsTermMode(name[1]) ? name[1] : '\0';
        // The key starts after the prefix and the optional mark: "@id" and "@#id" both give "id",
        // cut at 1 and at 2.
        const std::string key = name.substr(mode != '\0' ? 2 : 1);
        // Presence is asked of the attribute itself, so one with an empty value still counts as
        // present.
        if (attribute && mode == '*') return HasAttribute(key);
        // A missing attribute or property reads as an empty string, so a '!' term with a non-empty
        // wanted value holds for it. The '$' lookup goes through SelectFirst on this element and
        // so replaces its stored query results.
        const std::string value = attribute ? GetAttributeValue(key, "") : GetValueByPath("$" + key, "");
        switch (mode) {
            case '#':
                return Contains(value, wanted);
            case '!':
                return value != wanted;
            case '*':
                // Reached for '$' terms alone, as "@*" has returned above; a property with an
                // empty value counts as absent.
                return !value.empty();
            default:
                return value == wanted;
        }
    }
    const char mode = !name.empty() && IsTermMode(name[0]) ? name[0] : '\0';
    const XmlNodeList selected = EvaluatePath(name.substr(mode != '\0' ? 1 : 0), false);
    switch (mode) {
        case '*':
            return !selected.empty();
        case '!':
            // With '!' one differing element is enough, and so is an empty selection. For children
            // with the texts "1" and "2" and the wanted text "1", the term holds because of the
            // second.
            if (selected.empty()) return true;
            for (const XmlElement* element : selected) {
                if (element->text_ != wanted) return true;
            }
            return false;
        case '#':
            for (const XmlElement* element : selected) {
                if (Contains(element->text_, wanted)) return true;
            }
            return false;
        default:
            for (const XmlElement* element : selected) {
                if (element->text_ == wanted) return true;
            }
            return false;
    }
}

XmlElement* XmlElement::SelectFirst(const std::string& path) {
    // The path is evaluated before the query state is touched: a '$' term in a predicate on "."
    // calls SelectFirst on this same element, and its results must not overwrite these.
    XmlNodeList found = EvaluatePath(path, false);
    QueryState& query = Query();
    query.results.swap(found);
    query.cursor = 0;
    query.tree = GetTopmostAncestor();
    // The removal count is kept with the tree so that SelectNext can tell whether the stored
    // pointers may still be followed.
    query.tree_removals = query.tree->Removals();
    return query.results.empty() ? nullptr : query.results.front();
}

XmlElement* XmlElement::SelectNext() {
    if (query_ == nullptr) return nullptr;
    QueryState& query = *query_;
    // Nodes removed since the results were taken may be among them: such results are no longer used.
    const XmlElement* tree = GetTopmostAncestor();
    if (tree != query.tree || tree->Removals() != query.tree_removals) DropQueryResults();
    // This check also covers an empty result list, where the cursor is already at the end and must
    // not be advanced.
    if (query.cursor >= query.results.size()) return nullptr;
    ++query.cursor;
    if (query.cursor == query.results.size()) {
        DropQueryResults();
        return nullptr;
    }
    return query.results[query.cursor];
}

std::string XmlElement::GetValueByPath(const std::string& path, const std::string& default_value) {
    XmlElement* context = this;
    std::string last = path;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        // All but the last part is resolved to its first match, which then answers for the last
        // part: "a/b/@c" reads attribute "c" of the first "a/b". The search replaces this
        // element's stored results.
        context = SelectFirst(path.substr(0, slash));
        if (context == nullptr) return default_value;
        last = path.substr(slash + 1);
    }
    if (!last.empty() && last[0] == '@') return context->GetAttributeValue(last.substr(1), default_value);
    if (!last.empty() && last[0] == '$') {
        // "$size" becomes "property[@name='size']/@value", which comes back through this method
        // and ends in the attribute branch above.
        return context->GetValueByPath(FormatString("property[@name='%s']/@value", last.c_str() + 1),
                                       default_value);
    }
    const XmlElement* found = context->SelectFirst(last);
    return found != nullptr ? found->text_ : default_value;
}

void XmlElement::RemoveNodes(const std::string& path) {
    // The selection is complete before the first removal, so no child list is changed while it is
    // being walked.
    const XmlNodeList selected = EvaluatePath(path, false);
    // A node selected twice is removed once; its address is not looked for again after it is freed.
    std::unordered_set<const XmlElement*> removed;
    for (const XmlElement* element : selected) {
        if (removed.count(element) != 0) continue;
        if (RemoveNode(element)) removed.insert(element);
    }
}

}  // namespace xml
