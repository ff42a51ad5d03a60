/*
 * Fills a WMI repository from the profile's XML. LoadProfileWmi takes the namespaces one at a time
 * and runs the classes, then the instances, then the raw SMBIOS dumps of each through a
 * NamespaceLoader, since an instance can only be checked against classes already added. Texts pass
 * through ScalarValue or ArrayValue, which turn them into the automation form of the declared CIM
 * type or refuse them. A class, property or instance that cannot be used is reported and loading
 * goes on. The repository's lock is taken for short stretches, because ReferencePath needs it too
 * while an instance is being read.
 */
#include "os/sim/wmiprofile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/codepage.h"
#include "os/machine.h"
#include "os/wmismbios.h"

namespace os {
namespace {

// libxml2 hands out UTF-8; the model holds wide texts.
std::wstring Wide(const std::string& utf8) {
    // The first conversion only asks for the length, the second fills a string of exactly that
    // size. Passing the byte count keeps a terminator out of the result, and a conversion that
    // fails gives an empty text.
    if (utf8.empty()) return {};
    const int count = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(kCodePageUtf8, utf8.data(), count, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(kCodePageUtf8, utf8.data(), count, wide.data(), needed);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

void Complain(const std::string& what) { std::fprintf(stderr, "tervox: wmi profile: %s\n", what.c_str()); }

// Used for the flag attributes, where a text that is none of these simply means false; ParseBool
// is the stricter form that refuses it.
bool IsTrue(const std::string& text) {
    return text == "1" || text == "true" || text == "TRUE" || text == "True";
}

bool ParseBool(const std::string& text, bool* value) {
    if (IsTrue(text)) {
        *value = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "FALSE" || text == "False") {
        *value = false;
        return true;
    }
    return false;
}

// Reads the whole text or fails: errno is cleared first because the library sets it on overflow
// but does not reset it, and end must reach the terminator, so "12x" is refused. A leading zero
// does not mean octal: "010" is 10. Large unsigned texts come back as the same 64 bits, so
// 18446744073709551615 gives -1 and the caller has to sort out the sign.
bool ParseInteger(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (negative) {
        *value = std::strtoll(text.c_str(), &end, 10);
    } else {
        *value = static_cast<int64_t>(std::strtoull(text.c_str(), &end, hex ? 16 : 10));
    }
    return errno == 0 && end != nullptr && *end == '\0';
}

bool IsIntegerCim(uint16_t base) {
    switch (base) {
        case wmi::kCimSint8:
        case wmi::kCimUint8:
        case wmi::kCimSint16:
        case wmi::kCimUint16:
        case wmi::kCimSint32:
        case wmi::kCimUint32:
        case wmi::kCimChar16:
            return true;
        default:
            return false;
    }
}

// A number the profile gives must fit its property; a wider one would be cut without a word.
bool FitsCimType(int64_t n, uint16_t base) {
    switch (base) {
        case wmi::kCimSint8:
            return n >= -128 && n <= 127;
        case wmi::kCimUint8:
            return n >= 0 && n <= 0xFF;
        case wmi::kCimSint16:
            return n >= -32768 && n <= 32767;
        case wmi::kCimUint16:
        case wmi::kCimChar16:
            return n >= 0 && n <= 0xFFFF;
        case wmi::kCimSint32:
            return n >= INT32_MIN && n <= INT32_MAX;
        case wmi::kCimUint32:
            return n >= 0 && n <= 0xFFFFFFFFll;
        default:
            return true;
    }
}

// One scalar written in the profile, as the automation value of its CIM type.
bool ScalarValue(const std::string& text, uint16_t base, wmi::Variant* value) {
    const uint16_t vt = wmi::AutomationTypeOf(base);
    if (base == wmi::kCimBoolean) {
        bool b;
        if (!ParseBool(text, &b)) return false;
        *value = wmi::Variant::Bool(b);
        return true;
    }
    if (IsIntegerCim(base)) {
        int64_t n;
        // A text past the largest signed value comes back negative: too wide for any of these types.
        if (!ParseInteger(text, &n) || (text[0] != '-' && n < 0) || !FitsCimType(n, base)) return false;
        *value = wmi::Variant::Integer(vt, n);
        return true;
    }
    if (base == wmi::kCimReal32 || base == wmi::kCimReal64) {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') return false;
        *value =
            base == wmi::kCimReal32 ? wmi::Variant::Real32(static_cast<float>(d)) : wmi::Variant::Real64(d);
        return true;
    }
    if (base == wmi::kCimSint64 || base == wmi::kCimUint64) {
        int64_t n;
        if (!ParseInteger(text, &n)) return false;
        // Both signs fill all 64 bits: a negative unsigned value, or a signed one past its largest
        // that wrapped negative, would stand for another number.
        const bool negative_text = text[0] == '-';
        // For uint64 a minus sign is refused; for sint64 a negative result is refused unless the
        // text had one. So 9223372036854775808 fails as sint64, but as uint64 it is cast back and
        // written out unchanged.
        if (base == wmi::kCimUint64 ? negative_text : !negative_text && n < 0) return false;
        *value = wmi::Variant::Text(
            Wide(base == wmi::kCimSint64 ? std::to_string(n) : std::to_string(static_cast<uint64_t>(n))));
        return true;
    }
    *value = wmi::Variant::Text(Wide(text));
    return true;
}

// One item that does not convert refuses the whole array. ScalarValue does the checking; the
// results are then repacked by automation type, so uint16 items end up as four-byte elements.
bool ArrayValue(const std::vector<std::string>& items, uint16_t base, wmi::Variant* value) {
    std::vector<wmi::Variant> elements;
    for (const std::string& item : items) {
        wmi::Variant element;
        if (!ScalarValue(item, base, &element)) return false;
        elements.push_back(std::move(element));
    }
    const uint16_t vt = wmi::AutomationTypeOf(base);
    std::shared_ptr<wmi::SafeArray> array;
    if (vt == wmi::kVtBstr) {
        std::vector<std::wstring> texts;
        for (const wmi::Variant& e : elements) texts.push_back(e.text);
        array = wmi::SafeArray::OfTexts(texts);
    } else if (vt == wmi::kVtR4 || vt == wmi::kVtR8) {
        std::vector<double> reals;
        // The elements hold reals as bit patterns, so the numbers are read again from texts that
        // have already passed ScalarValue.
        for (const std::string& item : items) reals.push_back(std::strtod(item.c_str(), nullptr));
        array = wmi::SafeArray::OfReals(vt, reals);
    } else {
        std::vector<int64_t> integers;
        // The bits carry no sign extension: -1 as a four-byte element arrives as 4294967295, and
        // OfIntegers stores its low four bytes, which are the same.
        for (const wmi::Variant& e : elements) integers.push_back(static_cast<int64_t>(e.bits));
        array = wmi::SafeArray::OfIntegers(vt, integers);
    }
    *value = wmi::Variant::Array(std::move(array));
    return true;
}

// Qualifiers of an unknown type are kept as strings, whereas LoadClass drops a property whose type
// is unknown.
uint16_t CimTypeFromNameOrString(const std::string& name) {
    const uint16_t type = wmi::CimTypeFromName(name);
    return type == 0 ? static_cast<uint16_t>(wmi::kCimString) : type;
}

wmi::Qualifier ReadQualifier(const xmlNode* node) {
    wmi::Qualifier q;
    q.name = Wide(AttributeText(node, "name"));
    const std::string type = AttributeText(node, "type", "boolean");
    // A boolean qualifier without a value counts as true, so naming it is enough. A text that does
    // not fit its type is kept as text instead of being dropped.
    const std::string text = AttributeText(node, "value", type == "boolean" ? "true" : "");
    const uint16_t cim = CimTypeFromNameOrString(type);
    if (!ScalarValue(text, cim, &q.value)) q.value = wmi::Variant::Text(Wide(text));
    q.to_subclass = IsTrue(AttributeText(node, "tosubclass", "true"));
    q.to_instance = IsTrue(AttributeText(node, "toinstance", "false"));
    return q;
}

// LoadClass, LoadInstance and ReferencePath take the repository's lock themselves, so the caller
// must not hold it. The repository is borrowed and must outlive the loader.
struct NamespaceLoader {
    wmi::Repository& repository;
    std::wstring ns;

    void LoadClass(const xmlNode* node) {
        wmi::ClassDecl decl;
        decl.name = Wide(AttributeText(node, "name"));
        decl.superclass = Wide(AttributeText(node, "superclass"));
        if (IsTrue(AttributeText(node, "abstract", "false"))) {
            decl.qualifiers.push_back({L"abstract", wmi::Variant::Bool(true), false, false});
        }
        for (const xmlNode* q : ChildElements(node, "qualifier")) decl.qualifiers.push_back(ReadQualifier(q));
        for (const xmlNode* p : ChildElements(node, "property")) {
            wmi::PropertyDecl property;
            property.name = Wide(AttributeText(p, "name"));
            const std::string type_name = AttributeText(p, "type", "string");
            uint16_t type = wmi::CimTypeFromName(type_name);
            if (type == 0 || property.name.empty()) {
                Complain("class " + Narrow(decl.name) + ": property '" + Narrow(property.name) +
                         "' of type '" + type_name + "' left out");
                continue;
            }
            if (IsTrue(AttributeText(p, "array", "false"))) type |= wmi::kCimFlagArray;
            property.cim_type = type;
            property.reference_class = Wide(AttributeText(p, "class"));
            // IsKey goes by the first qualifier named key, so the attribute wins over a written
            // one that follows.
            if (IsTrue(AttributeText(p, "key", "false"))) {
                property.qualifiers.push_back({L"key", wmi::Variant::Bool(true), true, false});
            }
            for (const xmlNode* q : ChildElements(p, "qualifier"))
                property.qualifiers.push_back(ReadQualifier(q));
            // The character with code 1 cannot occur in an XML 1.0 document, so it marks a missing
            // attribute and leaves default="" usable as an empty string. A default on an array
            // property is ignored without a message.
            const std::string default_text = AttributeText(p, "default", "\x01");
            if (default_text != "\x01" && !(type & wmi::kCimFlagArray) &&
                !ScalarValue(default_text, type, &property.default_value)) {
                Complain("class " + Narrow(decl.name) + ": default of " + Narrow(property.name) +
                         " left out");
            }
            decl.properties.push_back(std::move(property));
        }
        // Only now is the declaration complete. AddClass refuses a superclass it does not know
        // yet, so in the profile a base class has to stand before its subclasses.
        std::lock_guard<std::mutex> guard(repository.lock());
        if (decl.name.empty() || !repository.AddClass(ns, decl)) {
            Complain("class '" + Narrow(decl.name) + "' (superclass '" + Narrow(decl.superclass) +
                     "') left out");
        }
    }

    // The path a reference value names, or empty with a complaint.
    std::wstring ReferencePath(const xmlNode* node) {
        const std::string path = AttributeText(node, "path");
        const std::wstring prefix = L"\\\\" + repository.server() + L"\\" + ns + L":";
        // A path that already starts with two backslashes is taken whole; any other gets the
        // server and namespace in front, for example \\RACKSRV01\root\cimv2: and then the path.
        if (!path.empty()) return path.rfind("\\\\", 0) == 0 ? Wide(path) : prefix + Wide(path);
        const std::wstring cls = Wide(AttributeText(node, "class"));
        std::vector<std::wstring> keys;
        uint16_t key_type = wmi::kCimString;
        {
            std::lock_guard<std::mutex> guard(repository.lock());
            wmi::Namespace* space = repository.FindNamespace(ns);
            auto resolved = space != nullptr ? repository.Resolve(*space, cls) : nullptr;
            if (resolved != nullptr) keys = resolved->KeyNames();
            // The key attribute can stand for one key only, so a class with none or several leaves
            // no path. The key's declared type decides how the text is converted and later
            // written: 7 as uint32 gives =7, as string it gives ="7".
            if (keys.size() == 1)
                key_type = resolved->properties[resolved->FindProperty(keys.front())].decl.cim_type;
        }
        wmi::Variant key;
        if (keys.size() != 1 || !ScalarValue(AttributeText(node, "key"), key_type, &key)) return {};
        // Keys are written as WMI writes them: texts (and 64-bit numbers) quoted, other numbers bare.
        return prefix + cls + L"." + keys.front() + L"=" + wmi::FormatKeyValue(key);
    }

    void LoadInstance(const xmlNode* node) {
        wmi::InstanceData instance;
        instance.class_name = Wide(AttributeText(node, "class"));
        std::shared_ptr<const wmi::ResolvedClass> cls;
        {
            // The lock is released before the values are read, because ReferencePath locks the
            // same mutex, which is not recursive. The shared pointer keeps the class usable
            // meanwhile.
            std::lock_guard<std::mutex> guard(repository.lock());
            wmi::Namespace* space = repository.FindNamespace(ns);
            if (space != nullptr) cls = repository.Resolve(*space, instance.class_name);
        }
        if (cls == nullptr) {
            Complain("instance of unknown class '" + Narrow(instance.class_name) + "' left out");
            return;
        }
        for (const xmlNode* v : ChildElements(node, "value")) {
            const std::wstring name = Wide(AttributeText(v, "name"));
            const int index = cls->FindProperty(name);
            if (index < 0) {
                Complain(Narrow(instance.class_name) + ": undeclared value '" + Narrow(name) + "' left out");
                continue;
            }
            const uint16_t type = cls->properties[index].decl.cim_type;
            const uint16_t base = static_cast<uint16_t>(type & ~wmi::kCimFlagArray);
            wmi::Variant value;
            bool ok = true;
            // An explicit null is stored, so it overrides the class default; a property with no
            // value element gets the default when the object is built.
            if (IsTrue(AttributeText(v, "null", "false"))) {
                value = wmi::Variant::Null();
            } else if (type & wmi::kCimFlagArray) {
                std::vector<std::string> items;
                // No item elements means an array of length zero, not null.
                for (const xmlNode* item : ChildElements(v, "item")) items.push_back(ElementText(item));
                ok = ArrayValue(items, base, &value);
            } else if (base == wmi::kCimReference) {
                const std::wstring path = ReferencePath(v);
                ok = !path.empty();
                value = wmi::Variant::Text(path);
            } else {
                ok = ScalarValue(ElementText(v), base, &value);
            }
            if (!ok) {
                Complain(Narrow(instance.class_name) + ": value of '" + Narrow(name) + "' left out");
                continue;
            }
            // A name given twice keeps its last usable value.
            instance.values[name] = std::move(value);
        }
        std::lock_guard<std::mutex> guard(repository.lock());
        // The class was resolved above, so a refusal here means it is declared abstract.
        if (!repository.AddInstance(ns, std::move(instance))) {
            Complain("instance of abstract class '" + Narrow(cls->name) + "' left out");
        }
    }

    void LoadRawSmbios(const xmlNode* node) {
        const std::string file = ProfileFilePath(AttributeText(node, "dump"));
        wmi::RawSmbiosTable table;
        // The dump may not have been recorded yet; WMI then simply has no such instance.
        if (!file.empty() && wmi::ReadSmbiosDumpFile(file, &table))
            wmi::AddRawSmbiosTables(repository, table);
    }
};

}  // namespace

// The attribute is used as written, without upper-casing; when it is absent or empty, or there is
// no section, the fallback serves.
std::wstring ProfileWmiServer(const xmlNode* section, const std::wstring& fallback) {
    const std::string server = section != nullptr ? AttributeText(section, "server") : std::string();
    return server.empty() ? fallback : Wide(server);
}

void LoadProfileWmi(const xmlNode* section, wmi::Repository& repository) {
    if (section == nullptr) return;
    for (const xmlNode* space : ChildElements(section, "namespace")) {
        const std::wstring name = Wide(AttributeText(space, "name"));
        if (name.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(repository.lock());
            repository.AddNamespace(name);
        }
        NamespaceLoader loader{repository, name};
        for (const xmlNode* cls : ChildElements(space, "class")) loader.LoadClass(cls);
        for (const xmlNode* instance : ChildElements(space, "instance")) loader.LoadInstance(instance);
        for (const xmlNode* raw : ChildElements(space, "rawsmbios")) loader.LoadRawSmbios(raw);
    }
}

}  // namespace os
