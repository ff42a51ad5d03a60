// A parsed WMI object path (class name and keys) and the association records built on it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/wmiconnection.h"

// Case-insensitive order of wide texts.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class WbemObjectPath {
  public:
    using KeyMap = std::map<std::wstring, std::wstring, NoCaseLess>;

    WbemObjectPath() = default;
    explicit WbemObjectPath(const std::wstring& text);
    WbemObjectPath(const WbemObjectPath& other) = default;
    // The object's __RELPATH.
    explicit WbemObjectPath(const WmiObjectRef& object);
    virtual ~WbemObjectPath() = default;

    WbemObjectPath& operator=(const WbemObjectPath& other) = default;
    WbemObjectPath& operator=(const std::wstring& text);

    const std::wstring& ClassName() const { return class_name_; }
    const KeyMap& Keys() const { return keys_; }

    // The key's value, names compared ignoring case; empty when there is none.
    std::wstring GetKeyValue(const std::wstring& name) const;
    // The value of the key at that position in key-name order; empty beyond the last key.
    std::wstring GetKeyValueAt(size_t position) const;
    // Class names equal ignoring case; the same keys with exactly the same values.
    bool Equals(const WbemObjectPath& other) const;
    // Class names ignoring case, then the keys entry by entry: equivalent exactly when Equals.
    bool operator<(const WbemObjectPath& other) const;

  private:
    void Parse(const std::wstring& text);

    std::wstring class_name_;
    KeyMap keys_;
};

struct WmiAssociationTriple {
    WmiAssociationTriple(std::wstring path, std::wstring first_end, std::wstring second_end);
    std::wstring FirstEndClass() const;
    std::wstring SecondEndClass() const;

    std::wstring path;
    std::wstring first_end;
    std::wstring second_end;
};

class WmiAssociationList {
  public:
    // The instances of the association class with its two role properties; E_FAIL without a connection.
    HRESULT Load(WmiConnection* connection, const std::wstring& association_class,
                 const std::wstring& first_role, const std::wstring& second_role);
    // The first end of the first triple whose second end names the object and, with a filter, whose
    // first end is of that class; empty when none.
    std::wstring FindFirstEnd(const std::wstring& path, const std::wstring& class_filter) const;
    std::wstring FindSecondEnd(const std::wstring& path, const std::wstring& class_filter) const;

    const std::vector<WmiAssociationTriple>& Triples() const { return triples_; }

  private:
    std::wstring association_class_;
    std::wstring first_role_;
    std::wstring second_role_;
    std::vector<WmiAssociationTriple> triples_;
};
