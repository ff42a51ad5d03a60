/*
 * Splits WMI object path texts into a class name and a sorted key map, so that paths are compared
 * and ordered by their parts and not as raw text. On top of this, an association list reads the
 * instances of one association class through an enumerator and keeps their paths as plain texts.
 * The lookups parse those texts again on each call and answer the stored text of the opposite end,
 * so they find nothing until Load has filled the list.
 */
#include "platform/wmiobjectpath.h"

#include "os/wmipath.h"

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    return os::wmi::CompareNoCase(a, b) < 0;
}

WbemObjectPath::WbemObjectPath(const std::wstring& text) { Parse(text); }

WbemObjectPath::WbemObjectPath(const WmiObjectRef& object) { Parse(object.GetPropertyText(L"__RELPATH")); }

WbemObjectPath& WbemObjectPath::operator=(const std::wstring& text) {
    Parse(text);
    return *this;
}

void WbemObjectPath::Parse(const std::wstring& text) {
    // Both parts are emptied before parsing, so a text that fails to parse leaves an empty path
    // and not the previous one.
    class_name_.clear();
    keys_.clear();
    os::wmi::ObjectPathParts parts;
    if (os::wmi::Failed(os::wmi::ParseObjectPath(text, &parts))) return;
    class_name_ = parts.class_name;
    // Only class name and keys are taken over; whatever else the text names plays no part in later
    // comparisons. Names differing only in case share one entry, and the later value wins.
    for (const os::wmi::ObjectPathParts::Key& key : parts.keys) keys_[key.name] = key.value;
}

std::wstring WbemObjectPath::GetKeyValue(const std::wstring& name) const {
    const auto found = keys_.find(name);
    return found == keys_.end() ? std::wstring() : found->second;
}

// Position follows the map's order, not the text's: with keys written as b, then a, position 0
// answers the value of a.
std::wstring WbemObjectPath::GetKeyValueAt(size_t position) const {
    if (position >= keys_.size()) return {};
    auto it = keys_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(position));
    return it->second;
}

bool WbemObjectPath::Equals(const WbemObjectPath& other) const {
    if (!os::wmi::EqualsNoCase(class_name_, other.class_name_) || keys_.size() != other.keys_.size())
        return false;
    // The sizes are equal here, so testing one iterator for the end guards both.
    for (auto a = keys_.begin(), b = other.keys_.begin(); a != keys_.end(); ++a, ++b) {
        if (a->first != b->first || a->second != b->second) return false;
    }
    return true;
}

bool WbemObjectPath::operator<(const WbemObjectPath& other) const {
    // Class names order as they compare: ignoring case. An exact order would put "Win32_Bus" and
    // "win32_bus" apart though Equals holds them one, and a sorted set would keep both.
    const int classes = os::wmi::CompareNoCase(class_name_, other.class_name_);
    if (classes != 0) return classes < 0;
    auto a = keys_.begin();
    auto b = other.keys_.begin();
    for (; a != keys_.end() && b != other.keys_.end(); ++a, ++b) {
        if (a->first != b->first) return a->first < b->first;
        if (a->second != b->second) return a->second < b->second;
    }
    // All shared entries agree here, so the path with fewer keys comes first. With equal key
    // counts this is false both ways, as a sorted container needs for equivalent elements.
    return a == keys_.end() && b != other.keys_.end();
}

WmiAssociationTriple::WmiAssociationTriple(std::wstring path, std::wstring first_end, std::wstring second_end)
    : path(std::move(path)), first_end(std::move(first_end)), second_end(std::move(second_end)) {}

std::wstring WmiAssociationTriple::FirstEndClass() const { return WbemObjectPath(first_end).ClassName(); }

std::wstring WmiAssociationTriple::SecondEndClass() const { return WbemObjectPath(second_end).ClassName(); }

HRESULT WmiAssociationList::Load(WmiConnection* connection, const std::wstring& association_class,
                                 const std::wstring& first_role, const std::wstring& second_role) {
    // Cleared before the connection check, so a failed call leaves no triples from an earlier
    // load.
    triples_.clear();
    association_class_ = association_class;
    first_role_ = first_role;
    second_role_ = second_role;
    if (connection == nullptr) return os::wmi::kEFail;
    WmiEnumerator enumerator(connection);
    // A connection without services gives 0 here and runs nothing, so a success code does not
    // prove that triples were read.
    const HRESULT result = enumerator.EnumerateInstances(association_class);
    while (WmiObjectRef* object = enumerator.Next()) {
        // The texts are taken out at once because the enumerator owns the object only until the
        // next call of Next.
        triples_.emplace_back(object->GetPropertyText(L"__PATH"), object->GetPropertyText(first_role),
                              object->GetPropertyText(second_role));
    }
    enumerator.Close();
    return result;
}

std::wstring WmiAssociationList::FindFirstEnd(const std::wstring& path,
                                              const std::wstring& class_filter) const {
    const WbemObjectPath wanted(path);
    for (const WmiAssociationTriple& triple : triples_) {
        if (!class_filter.empty() && triple.FirstEndClass() != class_filter) continue;
        if (WbemObjectPath(triple.second_end).Equals(wanted)) return triple.first_end;
    }
    return {};
}

// Mirror of FindFirstEnd: the path is matched against the first ends, while the filter applies to
// the second end, the one answered.
std::wstring WmiAssociationList::FindSecondEnd(const std::wstring& path,
                                               const std::wstring& class_filter) const {
    const WbemObjectPath wanted(path);
    for (const WmiAssociationTriple& triple : triples_) {
        if (!class_filter.empty() && triple.SecondEndClass() != class_filter) continue;
        if (WbemObjectPath(triple.first_end).Equals(wanted)) return triple.second_end;
    }
    return {};
}
