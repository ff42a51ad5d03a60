// CIM-XML text of class objects (DMTF CIM DTD 2.0), as WMI's object-text source writes it.
#include <cstring>
#include <cwchar>

#include "os/wmipath.h"
#include "os/wmiservices.h"

namespace os::wmi {
namespace {

// Builds the result in a second string, so the ampersand of an inserted entity is not met again
// and escaped twice. A&B becomes A&amp;B. Names and values go through here before they enter the
// markup; an unescaped quote would end an attribute early. The reserved size is a lower bound,
// since each replacement makes the text longer.
std::wstring Escape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'\'':
                out += L"&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Turns each byte into one wide character without decoding, so it suits ASCII text such as the
// type names passed to it. The text must not be null.
std::wstring Widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

bool IsUnsignedCim(uint16_t cim_type) {
    return cim_type == kCimUint8 || cim_type == kCimUint16 || cim_type == kCimUint32;
}

// The default of 4 bytes covers all types not listed. ScalarText asks for the width after
// IsUnsignedCim has said yes, so there it stands for uint32.
uint32_t CimWidth(uint16_t cim_type) {
    switch (cim_type) {
        case kCimUint8:
        case kCimSint8:
            return 1;
        case kCimUint16:
        case kCimSint16:
        case kCimChar16:
            return 2;
        default:
            return 4;
    }
}

// The text of one scalar value of a property of this CIM type (array flag cleared).
std::wstring ScalarText(const Variant& value, uint16_t cim_type) {
    // A variant boolean fills the low 16 bits and true is usually all ones, so any nonzero value
    // counts as true. This test comes first because the variant's own type decides here, whatever
    // the CIM type says.
    if (value.vt == kVtBool) return (value.bits & 0xFFFF) != 0 ? L"TRUE" : L"FALSE";
    // A char16 held as a 16-bit integer is written as the character with that code: 65 gives the
    // letter A, not the digits 65.
    if (cim_type == kCimChar16 && value.vt == kVtI2)
        return std::wstring(1, static_cast<wchar_t>(value.bits & 0xFFFF));
    // Automation carries unsigned CIM integers in signed variants, so the sign extension has to be
    // cut off. For uint8 the width is 1 and the mask is 256 - 1 = 255, so a value whose bits are
    // all ones prints as 255 and not as -1. A string variant is left out because its content is
    // not in the bits.
    if (IsUnsignedCim(cim_type) && value.vt != kVtBstr) {
        const uint32_t width = CimWidth(cim_type);
        const uint64_t mask = width >= 4 ? 0xFFFFFFFFull : (uint64_t{1} << (8 * width)) - 1;
        wchar_t buffer[32];
        std::swprintf(buffer, 32, L"%llu", static_cast<unsigned long long>(value.bits & mask));
        return buffer;
    }
    std::wstring text;
    VariantToText(value, &text);
    return text;
}

// The CIM type a qualifier's value has.
const char* QualifierType(const Variant& value) {
    // With the array flag cleared, an array qualifier gets the type name of its elements.
    // WriteQualifier uses this name both as the written attribute and as the source of the type
    // for the value, so the two agree.
    switch (value.vt & ~kVtArray) {
        case kVtBool:
            return "boolean";
        case kVtI4:
            return "sint32";
        case kVtR8:
            return "real64";
        default:
            return "string";
    }
}

// Collects the markup of one object in a single growing string, to which the private methods
// append in document order. Write does not clear that string first, so a writer serves one object;
// GetObjectText makes a new one for each call.
class TextWriter {
  public:
    TextWriter(bool system_properties, bool qualifiers)
        : system_(system_properties), qualifiers_(qualifiers) {}

    std::wstring Write(const ClassObject& object) {
        const ResolvedClass& cls = object.cls();
        if (object.genus() == Genus::Instance) {
            out_ += L"<INSTANCE CLASSNAME=\"" + Escape(cls.name) + L"\">";
        } else {
            out_ += L"<CLASS NAME=\"" + Escape(cls.name) + L"\"";
            // A class without a superclass gets no attribute at all rather than an empty one. The
            // start tag is closed after this choice.
            if (!cls.superclass.empty()) out_ += L" SUPERCLASS=\"" + Escape(cls.superclass) + L"\"";
            out_ += L">";
        }
        if (qualifiers_) {
            for (const Qualifier& q : cls.qualifiers) {
                // A class shows all its qualifiers, an instance just those whose flavor passes
                // them on to instances.
                if (object.genus() == Genus::Class || q.to_instance) WriteQualifier(q);
            }
        }
        // System properties come before the class's own, in the reverse of the order
        // SystemPropertyNames gives. They have no declaration to take qualifiers from, hence the
        // null pointer, and the fixed origin marks them as system properties.
        if (system_) {
            const auto& names = ClassObject::SystemPropertyNames();
            for (auto name = names.rbegin(); name != names.rend(); ++name) {
                Variant value;
                uint16_t type = kCimString;
                object.Get(*name, &value, &type);
                WriteProperty(*name, L"___SYSTEM", type, L"", nullptr, value);
            }
        }
        // The index ties a declaration to its value: properties[i] and ValueAt(i) must describe
        // the same property, so both have to keep the same order.
        for (size_t i = 0; i < cls.properties.size(); ++i) {
            const ResolvedClass::Property& p = cls.properties[i];
            WriteProperty(p.decl.name, p.origin, p.decl.cim_type, p.decl.reference_class, &p.decl.qualifiers,
                          object.ValueAt(i));
        }
        out_ += object.genus() == Genus::Instance ? L"</INSTANCE>" : L"</CLASS>";
        return out_;
    }

  private:
    void WriteQualifier(const Qualifier& q) {
        out_ +=
            L"<QUALIFIER NAME=\"" + Escape(q.name) + L"\" TYPE=\"" + Widen(QualifierType(q.value)) + L"\"";
        // Flavors are written just where they differ from the DTD's defaults, which are true for
        // TOSUBCLASS and false for TOINSTANCE.
        if (!q.to_subclass) out_ += L" TOSUBCLASS=\"false\"";
        if (q.to_instance) out_ += L" TOINSTANCE=\"true\"";
        out_ += L">";
        const uint16_t type = CimTypeFromName(QualifierType(q.value));
        WriteValue(q.value, type);
        out_ += L"</QUALIFIER>";
    }

    void WriteValue(const Variant& value, uint16_t type) {
        // A null value writes nothing, so the enclosing element stays empty. An empty string that
        // is not null still gets a VALUE element with no content, which lets a reader tell the two
        // apart.
        if (value.IsEmptyOrNull() || (value.vt == kVtBstr && value.null_text)) return;
        if (value.IsArray()) {
            out_ += L"<VALUE.ARRAY>";
            for (uint32_t i = 0; i < value.array->count; ++i) {
                Variant element;
                // An element that cannot be fetched is left out and the rest still follow. An
                // array of no elements gives an empty VALUE.ARRAY, unlike a null one, which gives
                // nothing.
                if (Succeeded(SafeArrayGetElement(*value.array, static_cast<int32_t>(i), &element))) {
                    out_ += L"<VALUE>" + Escape(ScalarText(element, type)) + L"</VALUE>";
                }
            }
            out_ += L"</VALUE.ARRAY>";
            return;
        }
        out_ += L"<VALUE>" + Escape(ScalarText(value, type)) + L"</VALUE>";
    }

    void WriteInstanceName(const ObjectPathParts& path) {
        out_ += L"<INSTANCENAME CLASSNAME=\"" + Escape(path.class_name) + L"\">";
        for (const ObjectPathParts::Key& key : path.keys) {
            // The quotes in the path decide the kind: "5" is a string and a bare 5 is numeric. A
            // bare TRUE or FALSE in any letter case is boolean, but the same word in quotes stays
            // a string.
            const wchar_t* kind = key.quoted ? L"string"
                                  : (EqualsNoCase(key.value, L"TRUE") || EqualsNoCase(key.value, L"FALSE"))
                                      ? L"boolean"
                                      : L"numeric";
            const std::wstring key_value =
                L"<KEYVALUE VALUETYPE=\"" + std::wstring(kind) + L"\">" + Escape(key.value) + L"</KEYVALUE>";
            // The unnamed key of class=value has no binding to name, so its KEYVALUE stands
            // directly in the INSTANCENAME. A singleton has no keys and leaves the element without
            // children.
            if (key.name.empty()) {
                out_ += key_value;
            } else {
                out_ += L"<KEYBINDING NAME=\"" + Escape(key.name) + L"\">" + key_value + L"</KEYBINDING>";
            }
        }
        out_ += L"</INSTANCENAME>";
    }

    // Writes one NAMESPACE element for each part between backslashes: root\cimv2 gives root, then
    // cimv2. It splits at backslashes alone, which is enough because the path parser has already
    // turned forward slashes into them and refused empty parts.
    void WriteLocalNamespace(const std::wstring& ns) {
        out_ += L"<LOCALNAMESPACEPATH>";
        size_t start = 0;
        while (start <= ns.size()) {
            const size_t end = ns.find(L'\\', start);
            const std::wstring part =
                ns.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            out_ += L"<NAMESPACE NAME=\"" + Escape(part) + L"\"/>";
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        out_ += L"</LOCALNAMESPACEPATH>";
    }

    // A reference value as the DTD's path elements; a text that is no object path stays unwritten.
    void WriteReference(const Variant& value) {
        ObjectPathParts path;
        // Nothing has been written yet at this point, so leaving here keeps the markup balanced
        // and the property element empty.
        if (value.vt != kVtBstr || Failed(ParseObjectPath(value.text, &path))) return;
        // A singleton path carries no keys but still names an instance, so the keys alone cannot
        // decide.
        const bool instance = !path.keys.empty() || path.singleton;
        out_ += L"<VALUE.REFERENCE>";
        // The wrapper depends on how much the path names: server and namespace, namespace alone,
        // or just the object, which gets no wrapper. The parser does not accept a server without a
        // namespace.
        if (!path.server.empty() && !path.namespace_path.empty()) {
            out_ += instance ? L"<INSTANCEPATH>" : L"<CLASSPATH>";
            out_ += L"<NAMESPACEPATH><HOST>" + Escape(path.server) + L"</HOST>";
            WriteLocalNamespace(path.namespace_path);
            out_ += L"</NAMESPACEPATH>";
        } else if (!path.namespace_path.empty()) {
            out_ += instance ? L"<LOCALINSTANCEPATH>" : L"<LOCALCLASSPATH>";
            WriteLocalNamespace(path.namespace_path);
        }
        if (instance) {
            WriteInstanceName(path);
        } else {
            out_ += L"<CLASSNAME NAME=\"" + Escape(path.class_name) + L"\"/>";
        }
        // Repeats the conditions of the opening tags. Both places must change together, or the
        // wrapper is closed with the wrong tag.
        if (!path.server.empty() && !path.namespace_path.empty()) {
            out_ += instance ? L"</INSTANCEPATH>" : L"</CLASSPATH>";
        } else if (!path.namespace_path.empty()) {
            out_ += instance ? L"</LOCALINSTANCEPATH>" : L"</LOCALCLASSPATH>";
        }
        out_ += L"</VALUE.REFERENCE>";
    }

    void WriteProperty(const std::wstring& name, const std::wstring& origin, uint16_t cim_type,
                       const std::wstring& reference_class, const std::vector<Qualifier>* qualifiers,
                       const Variant& value) {
        const bool array = (cim_type & kCimFlagArray) != 0;
        const uint16_t base = static_cast<uint16_t>(cim_type & ~kCimFlagArray);
        const std::wstring attributes =
            L" NAME=\"" + Escape(name) + L"\" CLASSORIGIN=\"" + Escape(origin) + L"\"";
        const wchar_t* element;
        // A single reference has its own element, with the referenced class in place of a TYPE. An
        // array of references takes the array branch and is written as plain values. The same
        // condition picks the value writer further down.
        if (base == kCimReference && !array) {
            element = L"PROPERTY.REFERENCE";
            out_ += L"<PROPERTY.REFERENCE" + attributes;
            if (!reference_class.empty()) out_ += L" REFERENCECLASS=\"" + Escape(reference_class) + L"\"";
            out_ += L">";
        } else {
            element = array ? L"PROPERTY.ARRAY" : L"PROPERTY";
            out_ +=
                L"<" + std::wstring(element) + attributes + L" TYPE=\"" + Widen(CimTypeName(base)) + L"\">";
        }
        if (qualifiers_ && qualifiers != nullptr) {
            for (const Qualifier& q : *qualifiers) WriteQualifier(q);
        }
        if (base == kCimReference && !array) {
            WriteReference(value);
        } else {
            WriteValue(value, base);
        }
        out_ += L"</" + std::wstring(element) + L">";
    }

    bool system_;
    bool qualifiers_;
    std::wstring out_;
};

// A missing context, a missing name and a value that is not boolean all count as false, so each
// option needs an explicit true.
bool ContextFlag(const Context* context, const wchar_t* name) {
    if (context == nullptr) return false;
    const Variant* value = context->Find(name);
    return value != nullptr && value->vt == kVtBool && (value->bits & 0xFFFF) != 0;
}

}  // namespace

HRESULT GetObjectText(const ClassObject& object, uint32_t format, const Context* context,
                      std::wstring* text) {
    if (text == nullptr) return kWbemEInvalidParameter;
    if (format != kWmiObjTextCimDtd20) return kWbemEInvalidParameter;
    // The negation makes system properties appear by default, while qualifiers have to be asked
    // for. The caller's text is assigned after both argument checks, so a refused call leaves it
    // as it was.
    TextWriter writer(!ContextFlag(context, L"ExcludeSystemProperties"),
                      ContextFlag(context, L"IncludeQualifiers"));
    *text = writer.Write(object);
    return kSOk;
}

}  // namespace os::wmi
