/*
 * Splits the text of a WMI object path into server, namespace, class name and keys in one pass
 * from left to right. ParseObjectPath makes a PathReader for the text and calls Read once; Read
 * takes the optional prefix, then the class name, then a singleton mark or the keys. The reading
 * helpers share one position and leave it just after what they took. A path is accepted only when
 * the whole text has been used up, and any failure on the way becomes the same status with an
 * empty result.
 */
#include "os/wmipath.h"

namespace os::wmi {
namespace {

bool IsPrefixSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Class and key names: letters, digits and underscores (WMI also allows letters beyond ASCII).
bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c >= 0x80;
}

// Keeps a reference to the text, which must outlive the reader. The position is not set back, so
// one reader reads one path.
class PathReader {
  public:
    explicit PathReader(const std::wstring& text) : text_(text) {}

    bool Read(ObjectPathParts* parts) {
        if (text_.size() >= 2 && IsPrefixSeparator(text_[0]) && IsPrefixSeparator(text_[1])) {
            pos_ = 2;
            while (pos_ < text_.size() && !IsPrefixSeparator(text_[pos_]) && text_[pos_] != L':') {
                parts->server += text_[pos_++];
            }
            // A server must have a name and be followed by a namespace. In \\.\root\cimv2:A the
            // server is a single dot, and reading goes on at root.
            if (parts->server.empty() || pos_ >= text_.size() || !IsPrefixSeparator(text_[pos_]))
                return false;
            ++pos_;
            if (!ReadNamespace(parts)) return false;
        } else if (HasNamespacePrefix()) {
            if (!ReadNamespace(parts)) return false;
        }
        parts->class_name = ReadName();
        if (parts->class_name.empty()) return false;
        if (AtEnd()) return true;
        if (text_[pos_] == L'=') {
            ++pos_;
            // The singleton mark has to be the last character; anything after it makes the path
            // invalid.
            if (!AtEnd() && text_[pos_] == L'@') {
                ++pos_;
                parts->singleton = true;
                return AtEnd();
            }
            // The key keeps an empty name. Just one such key can be given, because a comma after
            // it leaves text unread and the path fails.
            ObjectPathParts::Key key;
            if (!ReadValue(&key)) return false;
            parts->keys.push_back(std::move(key));
            return AtEnd();
        }
        if (text_[pos_] != L'.') return false;
        // The position is on the dot in the first round and on a comma in later ones, and the
        // increment skips either. After a trailing comma ReadName finds nothing, so the path is
        // refused. Blanks are not skipped.
        do {
            ++pos_;
            ObjectPathParts::Key key;
            key.name = ReadName();
            if (key.name.empty() || AtEnd() || text_[pos_] != L'=') return false;
            ++pos_;
            if (!ReadValue(&key)) return false;
            parts->keys.push_back(std::move(key));
        } while (!AtEnd() && text_[pos_] == L',');
        return AtEnd();
    }

  private:
    bool AtEnd() const { return pos_ >= text_.size(); }

    // "namespace:" stands before the class when a colon comes before any key part.
    bool HasNamespacePrefix() const {
        // Stopping at a dot, equals sign or quote keeps a colon inside a value from being taken
        // for the prefix: in Disk.Id="C:" the dot comes first, so there is no namespace.
        for (size_t i = pos_; i < text_.size(); ++i) {
            if (text_[i] == L':') return true;
            if (text_[i] == L'.' || text_[i] == L'=' || text_[i] == L'"') return false;
        }
        return false;
    }

    bool ReadNamespace(ObjectPathParts* parts) {
        std::wstring ns;
        while (!AtEnd() && text_[pos_] != L':') {
            const wchar_t c = text_[pos_++];
            if (IsPrefixSeparator(c)) {
                // Refuses a leading or doubled separator. Together with the check after the loop,
                // no part of the namespace can be empty.
                if (ns.empty() || ns.back() == L'\\') return false;
                ns += L'\\';
            } else if (IsNameChar(c)) {
                ns += c;
            } else {
                return false;
            }
        }
        if (AtEnd() || ns.empty() || ns.back() == L'\\') return false;
        ++pos_;  // the colon
        parts->namespace_path = ns;
        return true;
    }

    std::wstring ReadName() {
        std::wstring name;
        while (!AtEnd() && IsNameChar(text_[pos_])) name += text_[pos_++];
        return name;
    }

    bool ReadValue(ObjectPathParts::Key* key) {
        if (AtEnd()) return false;
        if (text_[pos_] == L'"') {
            key->quoted = true;
            ++pos_;
            while (!AtEnd() && text_[pos_] != L'"') {
                // The character after a backslash is taken as it stands, so an escaped quote does
                // not end the value and a doubled backslash yields one. A quoted value may be
                // empty, a bare one may not.
                if (text_[pos_] == L'\\') {
                    ++pos_;
                    if (AtEnd()) return false;
                }
                key->value += text_[pos_++];
            }
            if (AtEnd()) return false;  // no closing quote
            ++pos_;
            return true;
        }
        while (!AtEnd() && text_[pos_] != L',') {
            const wchar_t c = text_[pos_];
            if (c == L'"' || c == L'=' || c == L' ' || c == L'\t') return false;
            key->value += c;
            ++pos_;
        }
        return !key->value.empty();
    }

    const std::wstring& text_;
    size_t pos_ = 0;
};

}  // namespace

HRESULT ParseObjectPath(const std::wstring& text, ObjectPathParts* parts) {
    // Parsing fills a local result, so the parts read before a failure do not reach the caller.
    ObjectPathParts parsed;
    if (!PathReader(text).Read(&parsed)) {
        *parts = ObjectPathParts();
        return kWbemEInvalidObjectPath;
    }
    *parts = std::move(parsed);
    return kSOk;
}

}  // namespace os::wmi
