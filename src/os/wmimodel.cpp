/*
 * Holds a small WMI: namespaces with class declarations and instance data, and the objects and
 * values read from them. Declarations go in through AddClass and AddInstance; Resolve folds a
 * class with its ancestors into one ResolvedClass and caches it until the next AddClass.
 * ClassObject pairs such a class with one value per property, at equal indexes, and answers Get,
 * Put and path requests from the two. The methods here take no lock, and even the const Resolve
 * writes to the cache, so callers hold the repository's lock around them.
 */
#include "os/wmimodel.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace os::wmi {
namespace {

struct CimTypeRow {
    uint16_t type;
    const char* name;
    uint16_t automation;
};

// Several types travel in another width: uint16 and uint32 go as a four-byte signed integer, and
// the 64-bit ones as decimal text. A uint32 of 4294967295 is therefore read back as -1.
constexpr CimTypeRow kCimTypes[] = {
    {kCimSint8, "sint8", kVtI2},         {kCimUint8, "uint8", kVtUi1},
    {kCimSint16, "sint16", kVtI2},       {kCimUint16, "uint16", kVtI4},
    {kCimSint32, "sint32", kVtI4},       {kCimUint32, "uint32", kVtI4},
    {kCimSint64, "sint64", kVtBstr},     {kCimUint64, "uint64", kVtBstr},
    {kCimReal32, "real32", kVtR4},       {kCimReal64, "real64", kVtR8},
    {kCimBoolean, "boolean", kVtBool},   {kCimString, "string", kVtBstr},
    {kCimDatetime, "datetime", kVtBstr}, {kCimReference, "reference", kVtBstr},
    {kCimChar16, "char16", kVtI2},       {kCimObject, "object", kVtUnknown},
};

constexpr int kMaxClassDepth = 64;  // a superclass chain longer than this is a cycle

// Booleans are left out, so Put does not turn a number into a boolean or the other way round.
bool IsIntegerType(uint16_t vt) {
    switch (vt) {
        case kVtI1:
        case kVtUi1:
        case kVtI2:
        case kVtUi2:
        case kVtI4:
        case kVtUi4:
        case kVtI8:
        case kVtUi8:
            return true;
        default:
            return false;
    }
}

bool IsSignedType(uint16_t vt) { return vt == kVtI1 || vt == kVtI2 || vt == kVtI4 || vt == kVtI8; }

// Undoes Truncate: the cast to the type's own width brings the sign back, so bits 0xFFFE give -2
// as kVtI2 and 65534 as kVtUi2.
int64_t IntegerOf(uint16_t vt, uint64_t bits) {
    switch (vt) {
        case kVtI1:
            return static_cast<int8_t>(bits);
        case kVtUi1:
            return static_cast<uint8_t>(bits);
        case kVtI2:
            return static_cast<int16_t>(bits);
        case kVtUi2:
            return static_cast<uint16_t>(bits);
        case kVtI4:
            return static_cast<int32_t>(bits);
        case kVtUi4:
            return static_cast<uint32_t>(bits);
        default:
            return static_cast<int64_t>(bits);
    }
}

uint64_t Truncate(uint16_t vt, uint64_t bits) {
    const uint32_t size = ElementSize(vt);
    // A shift by 64 would be undefined, hence the separate case for eight bytes. A type
    // ElementSize does not know has size 0, which makes the mask 0 and clears the value.
    return size >= 8 ? bits : bits & ((uint64_t{1} << (8 * size)) - 1);
}

const std::wstring kSystemClass = L"__SystemClass";

}  // namespace

uint16_t CimTypeFromName(const std::string& name) {
    for (const CimTypeRow& row : kCimTypes) {
        if (name == row.name) return row.type;
    }
    return 0;
}

const char* CimTypeName(uint16_t cim_type) {
    const uint16_t base = static_cast<uint16_t>(cim_type & ~kCimFlagArray);
    for (const CimTypeRow& row : kCimTypes) {
        if (row.type == base) return row.name;
    }
    return "string";
}

// The array flag is carried over as it is. Put compares the result with the type Variant::Array
// sets, so kCimFlagArray and kVtArray have to be the same bit. An unknown type is treated as a
// string.
uint16_t AutomationTypeOf(uint16_t cim_type) {
    const uint16_t base = static_cast<uint16_t>(cim_type & ~kCimFlagArray);
    const uint16_t array = static_cast<uint16_t>(cim_type & kCimFlagArray);
    for (const CimTypeRow& row : kCimTypes) {
        if (row.type == base) return static_cast<uint16_t>(row.automation | array);
    }
    return static_cast<uint16_t>(kVtBstr | array);
}

Variant Variant::Null() {
    Variant v;
    v.vt = kVtNull;
    return v;
}

Variant Variant::Text(const std::wstring& text) {
    Variant v;
    v.vt = kVtBstr;
    v.text = text;
    return v;
}

// A string that is null, distinct from Null: its type stays kVtBstr, VariantToText reads it as
// empty and RelativePath treats it as a missing key.
Variant Variant::NullText() {
    Variant v;
    v.vt = kVtBstr;
    v.null_text = true;
    return v;
}

// True is all sixteen bits set, the automation convention, which read as a signed number is -1.
Variant Variant::Bool(bool value) {
    Variant v;
    v.vt = kVtBool;
    v.bits = value ? 0xFFFF : 0;
    return v;
}

Variant Variant::Integer(uint16_t vt, int64_t value) {
    Variant v;
    v.vt = vt;
    // Only the type's own low bytes are kept: -2 as kVtI2 is stored as 0xFFFE with the upper bits
    // zero.
    v.bits = Truncate(vt, static_cast<uint64_t>(value));
    return v;
}

Variant Variant::Real32(float value) {
    Variant v;
    v.vt = kVtR4;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    v.bits = bits;
    return v;
}

Variant Variant::Real64(double value) {
    Variant v;
    v.vt = kVtR8;
    std::memcpy(&v.bits, &value, sizeof v.bits);
    return v;
}

Variant Variant::Array(std::shared_ptr<const SafeArray> array) {
    Variant v;
    // The array must not be null, and its element type has to be read before the pointer is moved
    // away.
    v.vt = static_cast<uint16_t>(kVtArray | array->element_vt);
    v.array = std::move(array);
    return v;
}

std::shared_ptr<SafeArray> SafeArray::OfBytes(const std::vector<uint8_t>& bytes) {
    auto array = std::make_shared<SafeArray>();
    array->element_vt = kVtUi1;
    array->count = static_cast<uint32_t>(bytes.size());
    array->data = bytes;
    return array;
}

// Texts live in their own vector and data stays empty, which is why SafeArrayGetElement handles
// strings apart.
std::shared_ptr<SafeArray> SafeArray::OfTexts(const std::vector<std::wstring>& texts) {
    auto array = std::make_shared<SafeArray>();
    array->element_vt = kVtBstr;
    array->count = static_cast<uint32_t>(texts.size());
    array->texts = texts;
    return array;
}

std::shared_ptr<SafeArray> SafeArray::OfIntegers(uint16_t element_vt, const std::vector<int64_t>& values) {
    auto array = std::make_shared<SafeArray>();
    array->element_vt = element_vt;
    array->count = static_cast<uint32_t>(values.size());
    const uint32_t size = ElementSize(element_vt);
    array->data.resize(size * values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits = static_cast<uint64_t>(values[i]);
        if (element_vt == kVtBool) bits = values[i] != 0 ? 0xFFFF : 0;
        // Lowest byte first, whatever the host's order: -2 in two bytes becomes FE FF.
        for (uint32_t b = 0; b < size; ++b) array->data[i * size + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    return array;
}

std::shared_ptr<SafeArray> SafeArray::OfReals(uint16_t element_vt, const std::vector<double>& values) {
    auto array = std::make_shared<SafeArray>();
    array->element_vt = element_vt;
    array->count = static_cast<uint32_t>(values.size());
    const uint32_t size = ElementSize(element_vt);
    array->data.resize(size * values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (element_vt == kVtR4) {
            const float value = static_cast<float>(values[i]);
            std::memcpy(&array->data[i * size], &value, size);
        } else {
            std::memcpy(&array->data[i * size], &values[i], size);
        }
    }
    return array;
}

// Bytes one element takes in an array. Strings and objects count as a 64-bit pointer; 0 stands for
// a type without a known size, which includes a type with the array flag.
uint32_t ElementSize(uint16_t vt) {
    switch (vt) {
        case kVtI1:
        case kVtUi1:
            return 1;
        case kVtI2:
        case kVtUi2:
        case kVtBool:
            return 2;
        case kVtI4:
        case kVtUi4:
        case kVtR4:
            return 4;
        case kVtI8:
        case kVtUi8:
        case kVtR8:
        case kVtBstr:
        case kVtUnknown:
            return 8;
        default:
            return 0;
    }
}

HRESULT SafeArrayGetElement(const SafeArray& array, int32_t index, Variant* element) {
    if (index < 0 || static_cast<uint32_t>(index) >= array.count) return kDispEBadIndex;
    element->Clear();
    element->vt = array.element_vt;
    if (array.element_vt == kVtBstr) {
        if (static_cast<size_t>(index) >= array.texts.size()) return kDispEBadIndex;
        element->text = array.texts[index];
        return kSOk;
    }
    const uint32_t size = ElementSize(array.element_vt);
    // Count and data are separate fields, so the bytes are checked too before they are read. Bytes
    // FE FF then come back as 0xFFFE, the form Variant::Integer stores.
    if (size == 0 || (static_cast<size_t>(index) + 1) * size > array.data.size()) return kDispEBadIndex;
    uint64_t bits = 0;
    for (uint32_t b = 0; b < size; ++b) bits |= uint64_t{array.data[index * size + b]} << (8 * b);
    element->bits = bits;
    return kSOk;
}

// On a type it cannot express, null among them, it answers kDispETypeMismatch and leaves text
// alone; an empty variant gives an empty text.
HRESULT VariantToText(const Variant& value, std::wstring* text) {
    wchar_t buffer[64];
    if (IsIntegerType(value.vt)) {
        const int64_t number = IntegerOf(value.vt, value.bits);
        if (IsSignedType(value.vt)) {
            std::swprintf(buffer, 64, L"%lld", static_cast<long long>(number));
        } else {
            std::swprintf(buffer, 64, L"%llu", static_cast<unsigned long long>(value.bits));
        }
        *text = buffer;
        return kSOk;
    }
    switch (value.vt) {
        case kVtEmpty:
            text->clear();
            return kSOk;
        case kVtBstr:
            *text = value.null_text ? std::wstring() : value.text;
            return kSOk;
        case kVtBool:
            *text = (value.bits & 0xFFFF) != 0 ? L"-1" : L"0";
            return kSOk;
        case kVtR4: {
            float real;
            const uint32_t bits = static_cast<uint32_t>(value.bits);
            std::memcpy(&real, &bits, sizeof real);
            // Seven digits hide the error of the widening to double: 0.1 stored as a float prints
            // as 0.1, not 0.100000001.
            std::swprintf(buffer, 64, L"%.7G", static_cast<double>(real));
            *text = buffer;
            return kSOk;
        }
        case kVtR8: {
            double real;
            std::memcpy(&real, &value.bits, sizeof real);
            std::swprintf(buffer, 64, L"%.15G", real);
            *text = buffer;
            return kSOk;
        }
        default:
            return kDispETypeMismatch;
    }
}

// Folds A to Z only, independent of the locale. A text that is the start of the other comes first:
// abc against ABCD gives -1. Resolve folds its cache key the same way, and the two have to stay
// alike.
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool PropertyDecl::IsKey() const {
    for (const Qualifier& q : qualifiers) {
        // The first qualifier named key decides, even when it says false.
        if (EqualsNoCase(q.name, L"key")) return q.value.vt == kVtBool && (q.value.bits & 0xFFFF) != 0;
    }
    return false;
}

// The index serves both for the class's properties and for ClassObject's values; -1 means
// undeclared.
int ResolvedClass::FindProperty(const std::wstring& property_name) const {
    for (size_t i = 0; i < properties.size(); ++i) {
        if (EqualsNoCase(properties[i].decl.name, property_name)) return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::wstring> ResolvedClass::KeyNames() const {
    std::vector<std::wstring> keys;
    for (const Property& p : properties) {
        if (p.decl.IsKey()) keys.push_back(p.decl.name);
    }
    return keys;
}

ClassObject::ClassObject(std::shared_ptr<const ResolvedClass> cls, Genus genus)
    : class_(std::move(cls)), genus_(genus) {
    // Starts values_ off with one entry per property in the same order, which Get and Put rely on.
    // A property without a default starts as null.
    values_.reserve(class_->properties.size());
    for (const ResolvedClass::Property& p : class_->properties) {
        values_.push_back(p.decl.default_value.vt == kVtEmpty ? Variant::Null() : p.decl.default_value);
    }
}

const std::vector<std::wstring>& ClassObject::SystemPropertyNames() {
    static const std::vector<std::wstring> names = {
        L"__GENUS",          L"__CLASS",      L"__SUPERCLASS", L"__DYNASTY",   L"__RELPATH",
        L"__PROPERTY_COUNT", L"__DERIVATION", L"__SERVER",     L"__NAMESPACE", L"__PATH",
    };
    return names;
}

// Either output may be null when the caller does not want it, and an undeclared name leaves both
// untouched. Path and superclass texts that come out empty are answered as null.
HRESULT ClassObject::Get(const std::wstring& name, Variant* value, uint16_t* cim_type) const {
    auto text_or_null = [](const std::wstring& text) {
        return text.empty() ? Variant::Null() : Variant::Text(text);
    };
    uint16_t type = kCimString;
    Variant result;
    if (EqualsNoCase(name, L"__GENUS")) {
        result = Variant::Integer(kVtI4, static_cast<int>(genus_));
        type = kCimSint32;
    } else if (EqualsNoCase(name, L"__CLASS")) {
        result = Variant::Text(class_->name);
    } else if (EqualsNoCase(name, L"__SUPERCLASS")) {
        result = text_or_null(class_->superclass);
    } else if (EqualsNoCase(name, L"__DYNASTY")) {
        // The derivation runs from the parent up to the root. For a class C under B under A it is
        // B, A, so the dynasty is A; a root class is its own.
        result = Variant::Text(class_->derivation.empty() ? class_->name : class_->derivation.back());
    } else if (EqualsNoCase(name, L"__RELPATH")) {
        result = text_or_null(RelativePath());
    } else if (EqualsNoCase(name, L"__PROPERTY_COUNT")) {
        result = Variant::Integer(kVtI4, static_cast<int64_t>(class_->properties.size()));
        type = kCimSint32;
    } else if (EqualsNoCase(name, L"__DERIVATION")) {
        result = Variant::Array(SafeArray::OfTexts(class_->derivation));
        type = kCimString | kCimFlagArray;
    } else if (EqualsNoCase(name, L"__SERVER")) {
        result = Variant::Text(class_->server);
    } else if (EqualsNoCase(name, L"__NAMESPACE")) {
        result = Variant::Text(class_->namespace_name);
    } else if (EqualsNoCase(name, L"__PATH")) {
        result = text_or_null(FullPath());
    } else {
        const int index = class_->FindProperty(name);
        if (index < 0) return kWbemENotFound;
        result = values_[index];
        type = class_->properties[index].decl.cim_type;
    }
    if (value != nullptr) *value = std::move(result);
    if (cim_type != nullptr) *cim_type = type;
    return kSOk;
}

HRESULT ClassObject::Put(const std::wstring& name, const Variant& value) {
    if (name.size() >= 2 && name[0] == L'_' && name[1] == L'_') return kWbemEInvalidParameter;
    const int index = class_->FindProperty(name);
    if (index < 0) return kWbemENotFound;
    const uint16_t wanted = AutomationTypeOf(class_->properties[index].decl.cim_type);
    // Null fits every type and is stored as null; the class default does not come back.
    if (value.IsEmptyOrNull()) {
        values_[index] = Variant::Null();
        return kSOk;
    }
    if (value.vt == wanted) {
        values_[index] = value;
        return kSOk;
    }
    // WMI coerces one integer type to another, as automation clients hand in whatever width they have.
    if (IsIntegerType(value.vt) && IsIntegerType(wanted)) {
        // A value too wide for the property keeps its low bits: 70000 put into a kVtI2 property
        // becomes 4464. Properties of the 64-bit types want text, so for them a number ends in the
        // mismatch below.
        values_[index] = Variant::Integer(wanted, IntegerOf(value.vt, value.bits));
        return kSOk;
    }
    return kWbemETypeMismatch;
}

HRESULT ClassObject::GetQualifier(const std::wstring& name, Variant* value) const {
    for (const Qualifier& q : class_->qualifiers) {
        if (!EqualsNoCase(q.name, name)) continue;
        if (genus_ == Genus::Instance && !q.to_instance) continue;
        if (value != nullptr) *value = q.value;
        return kSOk;
    }
    return kWbemENotFound;
}

HRESULT ClassObject::GetPropertyQualifier(const std::wstring& property, const std::wstring& name,
                                          Variant* value) const {
    const int index = class_->FindProperty(property);
    if (index < 0) return kWbemENotFound;
    for (const Qualifier& q : class_->properties[index].decl.qualifiers) {
        if (EqualsNoCase(q.name, name)) {
            if (value != nullptr) *value = q.value;
            return kSOk;
        }
    }
    return kWbemENotFound;
}

// Asks about ancestors proper: the class's own name gives kWbemSFalse, while Repository::IsA
// counts a class as its own ancestor.
HRESULT ClassObject::InheritsFrom(const std::wstring& ancestor) const {
    for (const std::wstring& name : class_->derivation) {
        if (EqualsNoCase(name, ancestor)) return kSOk;
    }
    return kWbemSFalse;
}

HRESULT ClassObject::SpawnInstance(std::shared_ptr<ClassObject>* instance) const {
    if (genus_ != Genus::Class) return kWbemEInvalidOperation;
    *instance = std::make_shared<ClassObject>(class_, Genus::Instance);
    return kSOk;
}

// No class here has methods, so each request ends as not found with the outputs emptied.
HRESULT ClassObject::GetMethod(const std::wstring&, std::shared_ptr<ClassObject>* in,
                               std::shared_ptr<ClassObject>* out) const {
    if (in != nullptr) in->reset();
    if (out != nullptr) out->reset();
    return kWbemENotFound;
}

std::wstring FormatKeyValue(const Variant& value) {
    if (value.vt == kVtBstr) {
        std::wstring quoted = L"\"";
        for (wchar_t c : value.text) {
            // Quotes and backslashes get a backslash in front: PCI\VEN is written as "PCI\\VEN".
            if (c == L'"' || c == L'\\') quoted += L'\\';
            quoted += c;
        }
        return quoted + L"\"";
    }
    if (value.vt == kVtBool) return (value.bits & 0xFFFF) != 0 ? L"TRUE" : L"FALSE";
    std::wstring text;
    VariantToText(value, &text);
    return text;
}

// An instance is named by its keys sorted without regard to case, so the path does not depend on
// declaration order: keys Name and ID give Class.ID=1,Name="x". Without keys it is Class=@, the
// form for a singleton, and one missing key value makes the path empty, which Get reports as null.
std::wstring ClassObject::RelativePath() const {
    if (genus_ == Genus::Class) return class_->name;
    std::vector<std::wstring> keys = class_->KeyNames();
    if (keys.empty()) return class_->name + L"=@";
    std::sort(keys.begin(), keys.end(), NoCaseOrder());
    std::wstring path = class_->name;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Variant& v = values_[class_->FindProperty(keys[i])];
        if (v.IsEmptyOrNull() || (v.vt == kVtBstr && v.null_text)) return {};
        path += i == 0 ? L"." : L",";
        path += keys[i] + L"=" + FormatKeyValue(v);
    }
    return path;
}

std::wstring ClassObject::FullPath() const {
    const std::wstring relative = RelativePath();
    if (relative.empty()) return {};
    return L"\\\\" + class_->server + L"\\" + class_->namespace_name + L":" + relative;
}

// Points into the namespace's vector, so a later AddClass may leave the pointer dangling.
const ClassDecl* Namespace::FindClass(const std::wstring& class_name) const {
    for (const ClassDecl& decl : classes) {
        if (EqualsNoCase(decl.name, class_name)) return &decl;
    }
    return nullptr;
}

Repository::Repository(std::wstring server) : server_(std::move(server)) {}

Namespace* Repository::FindNamespace(const std::wstring& name) {
    for (auto& ns : namespaces_) {
        if (EqualsNoCase(ns->name, name)) return ns.get();
    }
    return nullptr;
}

// An existing namespace is returned as it is. A new one first gets its parents: root\cimv2 creates
// root and then itself. Namespaces are held by pointer, so references to them survive later
// additions.
Namespace& Repository::AddNamespace(const std::wstring& name) {
    if (Namespace* existing = FindNamespace(name)) return *existing;
    const size_t separator = name.rfind(L'\\');
    if (separator != std::wstring::npos) AddNamespace(name.substr(0, separator));
    auto ns = std::make_unique<Namespace>();
    ns->name = name;
    ClassDecl system_class;
    system_class.name = kSystemClass;
    system_class.qualifiers.push_back({L"abstract", Variant::Bool(true), false, false});
    ns->classes.push_back(std::move(system_class));
    namespaces_.push_back(std::move(ns));
    return *namespaces_.back();
}

bool Repository::AddClass(const std::wstring& namespace_name, ClassDecl decl) {
    Namespace& ns = AddNamespace(namespace_name);
    // Resolved classes may contain the declaration about to change, so the cache goes; objects
    // already built keep their old class.
    resolved_.clear();
    // The superclass has to be there already. A redeclaration can still close a loop, as when A is
    // redeclared under its own subclass B, which is what kMaxClassDepth stops.
    if (!decl.superclass.empty() && ns.FindClass(decl.superclass) == nullptr) return false;
    for (ClassDecl& existing : ns.classes) {
        if (EqualsNoCase(existing.name, decl.name)) {
            existing = std::move(decl);
            return true;
        }
    }
    ns.classes.push_back(std::move(decl));
    return true;
}

bool Repository::AddInstance(const std::wstring& namespace_name, InstanceData instance) {
    Namespace* ns = FindNamespace(namespace_name);
    if (ns == nullptr) return false;
    const ClassDecl* decl = ns->FindClass(instance.class_name);
    if (decl == nullptr) return false;
    // Only the class's own declaration is looked at, in keeping with ResolveUncached, where
    // abstract does not pass to subclasses.
    for (const Qualifier& q : decl->qualifiers) {
        if (EqualsNoCase(q.name, L"abstract") && (q.value.bits & 0xFFFF) != 0) return false;
    }
    instance.class_name = decl->name;
    ns->instances.push_back(std::move(instance));
    return true;
}

std::shared_ptr<const ResolvedClass> Repository::Resolve(const Namespace& ns,
                                                         const std::wstring& class_name) const {
    std::wstring folded = class_name;
    for (wchar_t& c : folded) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    // The namespace's address is part of the key, so equal class names in two namespaces stay
    // apart.
    const auto key = std::make_pair(&ns, folded);
    const auto cached = resolved_.find(key);
    if (cached != resolved_.end()) return cached->second;
    auto cls = ResolveUncached(ns, class_name);
    if (cls != nullptr) resolved_[key] = cls;
    return cls;
}

std::shared_ptr<const ResolvedClass> Repository::ResolveUncached(const Namespace& ns,
                                                                 const std::wstring& class_name) const {
    std::vector<const ClassDecl*> chain;  // the class, then its ancestors
    for (const ClassDecl* decl = ns.FindClass(class_name); decl != nullptr;
         decl = decl->superclass.empty() ? nullptr : ns.FindClass(decl->superclass)) {
        if (chain.size() == kMaxClassDepth) return nullptr;
        chain.push_back(decl);
    }
    if (chain.empty()) return nullptr;
    auto cls = std::make_shared<ResolvedClass>();
    cls->server = server_;
    cls->namespace_name = ns.name;
    cls->name = chain.front()->name;
    cls->superclass = chain.size() > 1 ? chain[1]->name : std::wstring();
    for (size_t i = 1; i < chain.size(); ++i) cls->derivation.push_back(chain[i]->name);
    // Qualifiers are gathered from the class upward and the first of a name stays, so the nearest
    // declaration wins.
    for (size_t i = 0; i < chain.size(); ++i) {
        for (const Qualifier& q : chain[i]->qualifiers) {
            // Abstract is a restricted qualifier: a subclass of an abstract class is concrete.
            if (i > 0 && (!q.to_subclass || EqualsNoCase(q.name, L"abstract"))) continue;
            bool present = false;
            for (const Qualifier& have : cls->qualifiers)
                present = present || EqualsNoCase(have.name, q.name);
            if (!present) cls->qualifiers.push_back(q);
        }
    }
    // Properties go the other way, root first, so inherited ones keep the leading places. An
    // override replaces the whole declaration, qualifiers and default included, so a key has to be
    // marked again.
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        for (const PropertyDecl& p : (*level)->properties) {
            const int index = cls->FindProperty(p.name);
            if (index >= 0) {
                cls->properties[index].decl = p;  // an override keeps its place and its origin
            } else {
                cls->properties.push_back({p, (*level)->name});
            }
        }
    }
    return cls;
}

// Walks the declarations themselves, starting with the class named; the depth bound makes a cycle
// end in false.
bool Repository::IsA(const Namespace& ns, const std::wstring& class_name,
                     const std::wstring& ancestor) const {
    int depth = 0;
    for (const ClassDecl* decl = ns.FindClass(class_name); decl != nullptr && depth < kMaxClassDepth;
         decl = decl->superclass.empty() ? nullptr : ns.FindClass(decl->superclass), ++depth) {
        if (EqualsNoCase(decl->name, ancestor)) return true;
    }
    return false;
}

std::shared_ptr<ClassObject> Repository::InstanceObject(const Namespace& ns,
                                                        const InstanceData& instance) const {
    auto cls = Resolve(ns, instance.class_name);
    if (cls == nullptr) return nullptr;
    auto object = std::make_shared<ClassObject>(cls, Genus::Instance);
    // Goes through Put, so values are checked and coerced as for any caller; one that Put refuses
    // is skipped and the property keeps its default.
    for (const auto& [name, value] : instance.values) object->Put(name, value);
    return object;
}

}  // namespace os::wmi
