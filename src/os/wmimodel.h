// The CIM model behind the WMI stand-in: HRESULTs, automation values (VARIANT and SAFEARRAY), the
// classes and instances of each namespace, and the class objects (IWbemClassObject) that carry them to
// the library with the system properties WMI computes.
//
// Property values are held as WMI hands them to automation clients, whatever the CIM type says:
//   uint8            VT_UI1            sint8, sint16, char16   VT_I2
//   uint16, (s|u)int32  VT_I4          (s|u)int64, datetime, reference, string   VT_BSTR
//   real32, real64   VT_R4, VT_R8      boolean                 VT_BOOL (-1 or 0)
//   arrays           VT_ARRAY | the element's type
// so that readers written against WMI's answers read these the same way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os::wmi {

using HRESULT = int32_t;
constexpr HRESULT HresultOf(uint32_t code) { return static_cast<HRESULT>(code); }
inline bool Failed(HRESULT result) { return result < 0; }
inline bool Succeeded(HRESULT result) { return result >= 0; }

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kEFail = HresultOf(0x80004005);
inline constexpr HRESULT kEPointer = HresultOf(0x80004003);
inline constexpr HRESULT kEInvalidArg = HresultOf(0x80070057);
inline constexpr HRESULT kCoENotInitialized = HresultOf(0x800401F0);
inline constexpr HRESULT kRpcEChangedMode = HresultOf(0x80010106);
inline constexpr HRESULT kRpcETooLate = HresultOf(0x80010119);
inline constexpr HRESULT kRpcSServerUnavailable = HresultOf(0x800706BA);
inline constexpr HRESULT kDispETypeMismatch = HresultOf(0x80020005);
inline constexpr HRESULT kDispEBadIndex = HresultOf(0x8002000B);
inline constexpr HRESULT kWbemSFalse = 1;
inline constexpr HRESULT kWbemSTimedOut = 0x40004;
inline constexpr HRESULT kWbemEFailed = HresultOf(0x80041001);
inline constexpr HRESULT kWbemENotFound = HresultOf(0x80041002);
inline constexpr HRESULT kWbemETypeMismatch = HresultOf(0x80041005);
inline constexpr HRESULT kWbemEInvalidParameter = HresultOf(0x80041008);
inline constexpr HRESULT kWbemENotSupported = HresultOf(0x8004100C);
inline constexpr HRESULT kWbemEInvalidNamespace = HresultOf(0x8004100E);
inline constexpr HRESULT kWbemEInvalidClass = HresultOf(0x80041010);
inline constexpr HRESULT kWbemEInvalidOperation = HresultOf(0x80041016);
inline constexpr HRESULT kWbemEInvalidQuery = HresultOf(0x80041017);
inline constexpr HRESULT kWbemEInvalidQueryType = HresultOf(0x80041018);
inline constexpr HRESULT kWbemEAlreadyExists = HresultOf(0x80041019);
inline constexpr HRESULT kWbemEIllegalNull = HresultOf(0x80041028);
inline constexpr HRESULT kWbemEInvalidMethod = HresultOf(0x8004102E);
inline constexpr HRESULT kWbemEInvalidObjectPath = HresultOf(0x8004103A);

// Automation value types.
enum : uint16_t {
    kVtEmpty = 0,
    kVtNull = 1,
    kVtI2 = 2,
    kVtI4 = 3,
    kVtR4 = 4,
    kVtR8 = 5,
    kVtBstr = 8,
    kVtBool = 11,
    kVtUnknown = 13,
    kVtI1 = 16,
    kVtUi1 = 17,
    kVtUi2 = 18,
    kVtUi4 = 19,
    kVtI8 = 20,
    kVtUi8 = 21,
    kVtArray = 0x2000,
};

// CIM types of property declarations, numbered as WMI numbers them.
enum : uint16_t {
    kCimSint8 = 16,
    kCimUint8 = 17,
    kCimSint16 = 2,
    kCimUint16 = 18,
    kCimSint32 = 3,
    kCimUint32 = 19,
    kCimSint64 = 20,
    kCimUint64 = 21,
    kCimReal32 = 4,
    kCimReal64 = 5,
    kCimBoolean = 11,
    kCimString = 8,
    kCimDatetime = 101,
    kCimReference = 102,
    kCimChar16 = 103,
    kCimObject = 13,
    kCimFlagArray = 0x2000,
};

// The CIM type named in CIM-XML ("uint16", "string", ...); 0 for an unknown name.
uint16_t CimTypeFromName(const std::string& name);
const char* CimTypeName(uint16_t cim_type);  // without the array flag
// The automation type WMI delivers a value of this CIM type in (array flag kept).
uint16_t AutomationTypeOf(uint16_t cim_type);

class ClassObject;
struct SafeArray;

// A VARIANT: the type and the 8-byte payload as the union holds it (integers in the low bytes, a
// boolean as 0 or FFFFh, reals as their IEEE bits), with the text, array or object it points to.
struct Variant {
    uint16_t vt = kVtEmpty;
    uint64_t bits = 0;
    std::wstring text;                       // kVtBstr
    bool null_text = false;                  // a null BSTR
    std::shared_ptr<const SafeArray> array;  // kVtArray | element type
    std::shared_ptr<ClassObject> object;     // kVtUnknown

    static Variant Null();
    static Variant Text(const std::wstring& text);
    static Variant NullText();
    static Variant Bool(bool value);
    static Variant Integer(uint16_t vt, int64_t value);  // any integer type, truncated to its width
    static Variant Real32(float value);
    static Variant Real64(double value);
    static Variant Array(std::shared_ptr<const SafeArray> array);

    bool IsEmptyOrNull() const { return vt == kVtEmpty || vt == kVtNull; }
    bool IsArray() const { return (vt & kVtArray) != 0 && array != nullptr; }
    uint16_t ElementType() const { return static_cast<uint16_t>(vt & ~kVtArray); }
    void Clear() { *this = Variant(); }
};

// A one-dimensional SAFEARRAY with lower bound 0. Numeric elements lie packed in data (element size
// bytes each, little-endian); text elements in texts.
struct SafeArray {
    uint16_t element_vt = kVtUi1;
    uint32_t count = 0;
    std::vector<uint8_t> data;
    std::vector<std::wstring> texts;

    static std::shared_ptr<SafeArray> OfBytes(const std::vector<uint8_t>& bytes);
    static std::shared_ptr<SafeArray> OfTexts(const std::vector<std::wstring>& texts);
    // Numeric elements of an integer, boolean or real type, each stored at the element's width.
    static std::shared_ptr<SafeArray> OfIntegers(uint16_t element_vt, const std::vector<int64_t>& values);
    static std::shared_ptr<SafeArray> OfReals(uint16_t element_vt, const std::vector<double>& values);
};

// Bytes of one element of an automation type (0 for types an array does not hold here).
uint32_t ElementSize(uint16_t vt);
// SafeArrayGetElement: the element at index as a Variant of the array's element type.
HRESULT SafeArrayGetElement(const SafeArray& array, int32_t index, Variant* element);
// VariantChangeType to VT_BSTR with flags 0: numbers in decimal, booleans as -1 or 0, texts as they
// are; empty gives an empty text; null, arrays and objects do not convert.
HRESULT VariantToText(const Variant& value, std::wstring* text);

// Case-insensitive order of wide texts (ASCII letters folded), as WMI compares names.
int CompareNoCase(const std::wstring& a, const std::wstring& b);
inline bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return CompareNoCase(a, b) == 0; }
struct NoCaseOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return CompareNoCase(a, b) < 0; }
};

struct Qualifier {
    std::wstring name;
    Variant value;
    bool to_subclass = true;
    bool to_instance = false;
};

struct PropertyDecl {
    std::wstring name;
    uint16_t cim_type = kCimString;
    std::wstring reference_class;  // references only
    std::vector<Qualifier> qualifiers;
    Variant default_value;  // null unless the class gives one
    bool IsKey() const;
};

struct ClassDecl {
    std::wstring name;
    std::wstring superclass;  // empty for a root class
    std::vector<Qualifier> qualifiers;
    std::vector<PropertyDecl> properties;
};

struct InstanceData {
    std::wstring class_name;
    std::map<std::wstring, Variant, NoCaseOrder> values;  // unset properties take the class default
};

// A class with everything it inherits, as the class objects of one namespace see it.
struct ResolvedClass {
    struct Property {
        PropertyDecl decl;
        std::wstring origin;  // the class that declares it
    };
    std::wstring server;
    std::wstring namespace_name;
    std::wstring name;
    std::wstring superclass;
    std::vector<std::wstring> derivation;  // superclasses, nearest first
    std::vector<Qualifier> qualifiers;     // own, then inherited ones that flow to subclasses
    std::vector<Property> properties;      // inherited first, in declaration order

    int FindProperty(const std::wstring& name) const;  // -1 when absent
    std::vector<std::wstring> KeyNames() const;
};

enum class Genus { Class = 1, Instance = 2 };

// One class or instance (IWbemClassObject).
class ClassObject {
  public:
    ClassObject(std::shared_ptr<const ResolvedClass> cls, Genus genus);

    Genus genus() const { return genus_; }
    const ResolvedClass& cls() const { return *class_; }

    // Get: system properties are computed; a name the class lacks is WBEM_E_NOT_FOUND.
    HRESULT Get(const std::wstring& name, Variant* value, uint16_t* cim_type = nullptr) const;
    // Put: system properties are read-only, an unknown name is WBEM_E_NOT_FOUND, a value that
    // does not suit the property's type is WBEM_E_TYPE_MISMATCH.
    HRESULT Put(const std::wstring& name, const Variant& value);
    // The object's qualifier set: a class's own and inherited qualifiers; an instance's, those that
    // flow to instances.
    HRESULT GetQualifier(const std::wstring& name, Variant* value) const;
    HRESULT GetPropertyQualifier(const std::wstring& property, const std::wstring& name,
                                 Variant* value) const;
    // The key properties, as an enumeration with WBEM_FLAG_KEYS_ONLY lists them.
    std::vector<std::wstring> KeyNames() const { return class_->KeyNames(); }
    // S_OK when the object derives from the class (itself excluded), else WBEM_S_FALSE.
    HRESULT InheritsFrom(const std::wstring& ancestor) const;
    std::shared_ptr<ClassObject> Clone() const { return std::make_shared<ClassObject>(*this); }
    // A new instance of this class (class objects only).
    HRESULT SpawnInstance(std::shared_ptr<ClassObject>* instance) const;
    // No class here declares methods.
    HRESULT GetMethod(const std::wstring& name, std::shared_ptr<ClassObject>* in,
                      std::shared_ptr<ClassObject>* out) const;

    // The relative path: the class name for a class; "Class.Key=value,..." (keys in name order),
    // "Class=@" for a keyless singleton; empty while a key is null.
    std::wstring RelativePath() const;
    std::wstring FullPath() const;  // "\\server\namespace:" and the relative path; empty as above

    // The names of the system properties in the order WMI lists them.
    static const std::vector<std::wstring>& SystemPropertyNames();
    // The value of the class property at this index (the class default when unset).
    const Variant& ValueAt(size_t index) const { return values_[index]; }

  private:
    std::shared_ptr<const ResolvedClass> class_;
    Genus genus_;
    std::vector<Variant> values_;
};

// Formats one key value of a path: texts quoted with backslash and double quote escaped, numbers and
// booleans bare.
std::wstring FormatKeyValue(const Variant& value);

// One namespace's classes and instances.
struct Namespace {
    std::wstring name;  // "root\cimv2"
    std::vector<ClassDecl> classes;
    std::vector<InstanceData> instances;

    const ClassDecl* FindClass(const std::wstring& class_name) const;
};

// All namespaces of the machine. Providers fill it once; PutInstance and DeleteInstance change it
// afterwards, under its lock.
class Repository {
  public:
    explicit Repository(std::wstring server);

    const std::wstring& server() const { return server_; }
    std::mutex& lock() const { return lock_; }

    // The namespace, created with its system class (and its parents) when missing.
    Namespace& AddNamespace(const std::wstring& name);
    Namespace* FindNamespace(const std::wstring& name);
    // Adds or replaces a class; false when its superclass is unknown.
    bool AddClass(const std::wstring& namespace_name, ClassDecl decl);
    // Adds an instance; false when the class is unknown or abstract.
    bool AddInstance(const std::wstring& namespace_name, InstanceData instance);

    // The class with its inheritance, or null; call with the lock held.
    std::shared_ptr<const ResolvedClass> Resolve(const Namespace& ns, const std::wstring& class_name) const;
    // True when class_name is ancestor or is derived from it; call with the lock held.
    bool IsA(const Namespace& ns, const std::wstring& class_name, const std::wstring& ancestor) const;
    // The class object of an instance; call with the lock held.
    std::shared_ptr<ClassObject> InstanceObject(const Namespace& ns, const InstanceData& instance) const;

  private:
    std::shared_ptr<const ResolvedClass> ResolveUncached(const Namespace& ns,
                                                         const std::wstring& class_name) const;

    std::wstring server_;
    std::vector<std::unique_ptr<Namespace>> namespaces_;
    mutable std::mutex lock_;
    // Resolved classes by namespace and class name; emptied whenever a class changes.
    mutable std::map<std::pair<const Namespace*, std::wstring>, std::shared_ptr<const ResolvedClass>>
        resolved_;
};

// The repository of the machine this process sees, built on first use (see wmimachine.cpp).
std::shared_ptr<Repository> MachineRepository();
// Tests put their own repository in place (null restores the machine's on next use).
void ReplaceMachineRepository(std::shared_ptr<Repository> repository);

}  // namespace os::wmi
