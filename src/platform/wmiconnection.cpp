/*
 * Wraps WMI objects, connections, method calls and enumerations so that callers handle owned
 * pointers, plain values and empty results. A WmiConnection holds COM and the services; it yields
 * objects by path and runs methods, while a WmiEnumerator borrows it to step through queries,
 * instances or classes. Objects come back as WmiObjectRef, whose getters turn a property into text
 * or integers and answer empty or 0 when it is missing or of another type. Changed objects are
 * written back through PutInstance. COM must outlast the interfaces obtained under it, so
 * connections are to be closed last.
 */
#include "platform/wmiconnection.h"

namespace wmi = os::wmi;

// Takes a share in the object. Null is allowed, and the other methods check for it, so an empty
// reference answers as if nothing were found.
WmiObjectRef::WmiObjectRef(std::shared_ptr<wmi::ClassObject> object) : object_(std::move(object)) {}

WmiObjectRef::~WmiObjectRef() { Release(); }

// Gives up this share only; the object lives on while somebody else holds one. Calling it twice is
// harmless, as the destructor does after an explicit call.
void WmiObjectRef::Release() { object_.reset(); }

// Hands back the bare copy, not a WmiObjectRef, or null when there is nothing to copy.
std::shared_ptr<wmi::ClassObject> WmiObjectRef::Clone() const {
    return object_ != nullptr ? object_->Clone() : nullptr;
}

// The common road of the property getters. It clears the value before the read and again on
// failure, so false always comes with an empty value and no remains of a partial read.
bool WmiObjectRef::Read(const std::wstring& name, VARIANT* value) const {
    value->Clear();
    if (object_ == nullptr || wmi::Failed(object_->Get(name, value))) {
        value->Clear();
        return false;
    }
    return true;
}

bool WmiObjectRef::IsAbstract() const {
    VARIANT value;
    // A class without the qualifier makes the lookup fail, which counts as not abstract.
    if (object_ == nullptr || wmi::Failed(object_->GetQualifier(L"Abstract", &value))) return false;
    // A COM boolean is 16 bits wide, so only those bits of the payload are tested.
    return value.vt == wmi::kVtBool && (value.bits & 0xFFFF) != 0;
}

bool WmiObjectRef::HasKeys() const { return object_ != nullptr && !object_->KeyNames().empty(); }

bool WmiObjectRef::InheritsFrom(const std::wstring& class_name) const {
    // Compared with kSOk itself, because COM can say no with a success code, which a test with
    // Succeeded would take for yes.
    return object_ != nullptr && object_->InheritsFrom(class_name) == wmi::kSOk;
}

// Empty for a missing qualifier, an empty value or one that has no text form; the caller cannot
// tell these apart.
std::wstring WmiObjectRef::GetQualifierText(const std::wstring& name) const {
    VARIANT value;
    std::wstring text;
    if (object_ == nullptr || wmi::Failed(object_->GetQualifier(name, &value))) return {};
    if (value.vt == wmi::kVtEmpty || wmi::Failed(wmi::VariantToText(value, &text))) return {};
    return text;
}

std::string WmiObjectRef::GetQualifierString(const std::wstring& name, unsigned int code_page) const {
    return WideToCodePage(GetQualifierText(name), code_page);
}

// Other types than text are converted by VariantToText, so a number also comes back as text. The
// empty variant is filtered out before that conversion.
std::wstring WmiObjectRef::GetPropertyText(const std::wstring& name) const {
    VARIANT value;
    std::wstring text;
    if (!Read(name, &value) || value.vt == wmi::kVtEmpty) return {};
    if (wmi::Failed(wmi::VariantToText(value, &text))) return {};
    return text;
}

std::string WmiObjectRef::GetPropertyString(const std::wstring& name, unsigned int code_page) const {
    return WideToCodePage(GetPropertyText(name), code_page);
}

// Accepts two types because WMI delivers a 16-bit unsigned property as a 32-bit integer, while
// kVtUi2 carries the width directly. The low 16 bits are kept, so 70000 would read as 4464.
uint16_t WmiObjectRef::GetUInt16Property(const std::wstring& name) const {
    VARIANT value;
    if (!Read(name, &value)) return 0;
    if (value.vt == wmi::kVtI4 || value.vt == wmi::kVtUi2) return static_cast<uint16_t>(value.bits);
    return 0;
}

// Strict about the type: an unsigned or 16-bit value gives 0 here, where GetIntegerProperty would
// accept it.
int32_t WmiObjectRef::GetInt32Property(const std::wstring& name) const {
    VARIANT value;
    if (!Read(name, &value) || value.vt != wmi::kVtI4) return 0;
    return static_cast<int32_t>(value.bits);
}

// Widens four integer types to 32 bits. A result of 0 may be the value itself, a missing property
// or another type.
uint32_t WmiObjectRef::GetIntegerProperty(const std::wstring& name) const {
    VARIANT value;
    if (!Read(name, &value)) return 0;
    switch (value.vt) {
        case wmi::kVtI4:
        case wmi::kVtUi4:
            return static_cast<uint32_t>(value.bits);
        case wmi::kVtUi2:
            return static_cast<uint16_t>(value.bits);
        case wmi::kVtI2:
            // Narrowed to 16 bits first and then sign-extended: FFFFh becomes -1 and so FFFFFFFFh,
            // whereas the unsigned case above keeps it as 65535.
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value.bits)));
        default:
            return 0;
    }
}

std::vector<uint32_t> WmiObjectRef::GetIntegerArrayProperty(const std::wstring& name) const {
    VARIANT value;
    std::vector<uint32_t> list;
    if (!Read(name, &value) || !value.IsArray()) return list;
    const uint16_t type = value.ElementType();
    // Checked once for the whole array, since its elements share one type; the conversion in the
    // loop depends on only these two getting through.
    if (type != wmi::kVtI4 && type != wmi::kVtUi2) return list;
    for (uint32_t i = 0; i < value.array->count; ++i) {
        VARIANT element;
        // An unreadable element is left out, so later ones move up and an index in the list need
        // not match the index in the array.
        if (wmi::Failed(wmi::SafeArrayGetElement(*value.array, static_cast<int32_t>(i), &element))) continue;
        list.push_back(type == wmi::kVtI4 ? static_cast<uint32_t>(element.bits)
                                          : static_cast<uint16_t>(element.bits));
    }
    return list;
}

// The signed counterpart of GetIntegerArrayProperty, for kVtI4 alone. Elements that cannot be
// fetched are left out here too.
std::vector<int32_t> WmiObjectRef::GetInt32ArrayProperty(const std::wstring& name) const {
    VARIANT value;
    std::vector<int32_t> list;
    if (!Read(name, &value) || !value.IsArray() || value.ElementType() != wmi::kVtI4) return list;
    for (uint32_t i = 0; i < value.array->count; ++i) {
        VARIANT element;
        if (wmi::Succeeded(wmi::SafeArrayGetElement(*value.array, static_cast<int32_t>(i), &element))) {
            list.push_back(static_cast<int32_t>(element.bits));
        }
    }
    return list;
}

// Sets no condition on the element type, so arrays of numbers also come back as texts.
std::vector<std::wstring> WmiObjectRef::GetTextArrayProperty(const std::wstring& name) const {
    VARIANT value;
    std::vector<std::wstring> list;
    if (!Read(name, &value) || !value.IsArray()) return list;
    for (uint32_t i = 0; i < value.array->count; ++i) {
        VARIANT element;
        if (wmi::Failed(wmi::SafeArrayGetElement(*value.array, static_cast<int32_t>(i), &element))) continue;
        std::wstring text;
        // The result is not checked: an element that was fetched adds an entry even when it cannot
        // be converted, which keeps its place in the list.
        wmi::VariantToText(element, &text);
        list.push_back(std::move(text));
    }
    return list;
}

// Converts entry by entry, so the list has the length and order of GetTextArrayProperty.
std::vector<std::string> WmiObjectRef::GetStringArrayProperty(const std::wstring& name,
                                                              unsigned int code_page) const {
    std::vector<std::string> list;
    for (const std::wstring& text : GetTextArrayProperty(name))
        list.push_back(WideToCodePage(text, code_page));
    return list;
}

// Asks for the input side only, hence the null for the other one. Null comes back both for a
// failed lookup and for a method that declares no input parameters, so callers must test it before
// filling in values.
std::unique_ptr<WmiObjectRef> WmiObjectRef::GetMethodInParameters(const std::wstring& method) const {
    std::shared_ptr<wmi::ClassObject> in;
    if (object_ == nullptr || wmi::Failed(object_->GetMethod(method, &in, nullptr)) || in == nullptr)
        return nullptr;
    return std::make_unique<WmiObjectRef>(std::move(in));
}

// The output counterpart, describing what the method declares; the values of an actual call come
// from WmiConnection::ExecMethod.
std::unique_ptr<WmiObjectRef> WmiObjectRef::GetMethodOutParameters(const std::wstring& method) const {
    std::shared_ptr<wmi::ClassObject> out;
    if (object_ == nullptr || wmi::Failed(object_->GetMethod(method, nullptr, &out)) || out == nullptr) {
        return nullptr;
    }
    return std::make_unique<WmiObjectRef>(std::move(out));
}

// The new instance exists only in memory until it is given to WmiConnection::PutInstance.
std::unique_ptr<WmiObjectRef> WmiObjectRef::SpawnInstance() const {
    std::shared_ptr<wmi::ClassObject> instance;
    if (object_ == nullptr || wmi::Failed(object_->SpawnInstance(&instance)) || instance == nullptr)
        return nullptr;
    return std::make_unique<WmiObjectRef>(std::move(instance));
}

// Sets the property to null in the local object; the stored instance changes only when the object
// is passed to PutInstance.
HRESULT WmiObjectRef::PutNull(const std::wstring& name) {
    if (object_ == nullptr) return wmi::kWbemEFailed;
    return object_->Put(name, VARIANT::Null());
}

std::wstring WmiObjectRef::GetObjectTextWide(bool exclude_system_properties, bool include_qualifiers) const {
    if (object_ == nullptr) return {};
    std::shared_ptr<wmi::Context> context;
    // A context is made only when an option is asked for; otherwise the null pointer goes through
    // below and WMI uses its defaults.
    if (exclude_system_properties || include_qualifiers) {
        if (wmi::Failed(wmi::CreateContext(&context))) return {};
        if (exclude_system_properties) context->SetValue(L"ExcludeSystemProperties", VARIANT::Bool(true));
        if (include_qualifiers) context->SetValue(L"IncludeQualifiers", VARIANT::Bool(true));
    }
    std::wstring text;
    // Produces the XML form of the object in the CIM DTD 2.0 layout. Any failure gives an empty
    // text.
    if (wmi::Failed(wmi::GetObjectText(*object_, wmi::kWmiObjTextCimDtd20, context.get(), &text))) return {};
    return text;
}

std::string WmiObjectRef::GetObjectText(unsigned int code_page, bool exclude_system_properties,
                                        bool include_qualifiers) const {
    return WideToCodePage(GetObjectTextWide(exclude_system_properties, include_qualifiers), code_page);
}

// Takes over both results of a finished call, so the output parameters stay readable for as long
// as this object lives.
WmiMethodCall::WmiMethodCall(std::shared_ptr<wmi::CallResult> call_result,
                             std::unique_ptr<WmiObjectRef> out_parameters)
    : call_result_(std::move(call_result)), out_parameters_(std::move(out_parameters)) {}

WmiMethodCall::~WmiMethodCall() { Release(); }

// Lets go of the output parameters before the call result they were obtained from.
void WmiMethodCall::Release() {
    out_parameters_.reset();
    call_result_.reset();
}

WmiConnection::WmiConnection() = default;

WmiConnection::~WmiConnection() { Disconnect(); }

// Connects to a namespace and answers the first failing code. Any earlier connection is closed
// first, so one object can be used again for another namespace; the code page goes back to UTF-8
// each time.
HRESULT WmiConnection::Connect(const std::wstring& namespace_name) {
    Disconnect();
    code_page_name_ = "UTF-8";
    code_page_ = CP_UTF8;
    HRESULT result = wmi::CoInitializeEx(wmi::kCoinitMultithreaded | wmi::kCoinitSpeedOverMemory);
    if (wmi::Failed(result)) return result;
    // Recorded at once, so that each exit from here on can leave the balancing CoUninitialize to
    // Disconnect. When the initialisation itself failed the flag stays false and nothing is
    // balanced.
    com_initialised_ = true;
    result = wmi::CoInitializeSecurity(wmi::kRpcCAuthnLevelPktPrivacy, wmi::kRpcCImpLevelImpersonate,
                                       wmi::kEoacSecureRefs);
    // A process whose security the host (or an earlier connection) set keeps it.
    if (result == wmi::kRpcETooLate) result = wmi::kSOk;
    // Each step runs only after the one before succeeded, so result still holds the first failure
    // when the function returns it.
    if (wmi::Succeeded(result)) result = wmi::CreateLocator(&locator_);
    if (wmi::Succeeded(result)) {
        result = locator_->ConnectServer(namespace_name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         &services_);
    }
    if (services_ != nullptr) {
        // This class is fetched merely to read the server's name from its __SERVER property. If
        // that fails the name stays empty and the connection still counts as made.
        if (std::unique_ptr<WmiObjectRef> system_class = GetObjectByPath(L"__SystemClass")) {
            server_name_ = system_class->GetPropertyText(L"__SERVER");
        }
    }
    // Cleans up a half-made connection; result is a local copy, so the caller still gets the
    // reason.
    if (wmi::Failed(result)) Disconnect();
    return result;
}

// Can be called repeatedly: the flag makes sure that COM is released once for each successful
// Connect. The interfaces go first, because they must not be released after CoUninitialize.
void WmiConnection::Disconnect() {
    services_.reset();
    locator_.reset();
    if (com_initialised_) {
        wmi::CoUninitialize();
        com_initialised_ = false;
    }
    server_name_.clear();
}

// Null for an empty path, without a connection or when the object is not found. The returned
// reference has its own share in the object and is not tracked by the connection.
std::unique_ptr<WmiObjectRef> WmiConnection::GetObjectByPath(const std::wstring& path) const {
    if (path.empty() || services_ == nullptr) return nullptr;
    std::shared_ptr<wmi::ClassObject> object;
    if (wmi::Failed(services_->GetObject(path, 0, nullptr, &object)) || object == nullptr) return nullptr;
    return std::make_unique<WmiObjectRef>(std::move(object));
}

// Without a connection this answers kSOk and deletes nothing, while PutInstance answers
// kWbemEFailed in the same state.
HRESULT WmiConnection::DeleteInstance(const std::wstring& path) {
    if (services_ == nullptr) return wmi::kSOk;
    return services_->DeleteInstance(path, 0, nullptr);
}

HRESULT WmiConnection::PutInstance(const WmiObjectRef* object) {
    if (object == nullptr || object->object() == nullptr || services_ == nullptr) return wmi::kWbemEFailed;
    return services_->PutInstance(*object->object(), 0, nullptr);
}

// Runs a method and blocks until it has finished. Input parameters are optional; they are usually
// an object from GetMethodInParameters with its values filled in.
std::unique_ptr<WmiMethodCall> WmiConnection::ExecMethod(const std::wstring& path, const std::wstring& method,
                                                         const WmiObjectRef* in_parameters) {
    if (services_ == nullptr) return nullptr;
    std::shared_ptr<wmi::CallResult> call_result;
    // The flag makes the call return before the method has ended, with call_result as the handle
    // to wait on.
    const HRESULT result = services_->ExecMethod(path, method, wmi::kWbemFlagReturnImmediately, nullptr,
                                                 in_parameters != nullptr ? in_parameters->object() : nullptr,
                                                 nullptr, &call_result);
    if (wmi::Failed(result) || call_result == nullptr) return nullptr;
    std::shared_ptr<wmi::ClassObject> out;
    // Waits without a time limit. Null is also returned when the method yields no output object,
    // so null alone does not prove that the method did not run.
    if (wmi::Failed(call_result->GetResultObject(wmi::kWbemInfinite, &out)) || out == nullptr) return nullptr;
    return std::make_unique<WmiMethodCall>(std::move(call_result),
                                           std::make_unique<WmiObjectRef>(std::move(out)));
}

// The connection is borrowed, not owned: it must outlive this enumerator or the enumerator must be
// closed first.
WmiEnumerator::WmiEnumerator(WmiConnection* connection) : connection_(connection) {}

WmiEnumerator::~WmiEnumerator() { Close(); }

// Ends the current enumeration but keeps the connection, so that another one can be started.
void WmiEnumerator::Drop() {
    current_.reset();
    enumerator_.reset();
}

// The previous result is dropped even when the new query fails. Without a connection the answer is
// kSOk and Next then finds nothing, as if the query had matched no object.
HRESULT WmiEnumerator::ExecQuery(const std::wstring& wql) {
    Drop();
    if (connection_ == nullptr || connection_->services() == nullptr) return wmi::kSOk;
    return connection_->services()->ExecQuery(L"WQL", wql, 0, nullptr, &enumerator_);
}

HRESULT WmiEnumerator::EnumerateInstances(const std::wstring& class_name) {
    Drop();
    if (connection_ == nullptr || connection_->services() == nullptr) return wmi::kSOk;
    // Forward-only lets WMI forget objects already delivered; the enumeration cannot be rewound,
    // so a second pass needs a new call.
    return connection_->services()->CreateInstanceEnum(class_name, wmi::kWbemFlagForwardOnly, nullptr,
                                                       &enumerator_);
}

HRESULT WmiEnumerator::EnumerateClasses(const std::wstring& superclass) {
    Drop();
    if (connection_ == nullptr || connection_->services() == nullptr) return wmi::kSOk;
    return connection_->services()->CreateClassEnum(superclass, wmi::kWbemFlagForwardOnly, nullptr,
                                                    &enumerator_);
}

// The returned pointer belongs to the enumerator and is valid until the next call of Next, a new
// enumeration, Close or destruction. A caller that needs the object longer can take a Clone.
WmiObjectRef* WmiEnumerator::Next() {
    current_.reset();
    if (enumerator_ == nullptr) return nullptr;
    std::vector<std::shared_ptr<wmi::ClassObject>> objects;
    uint32_t returned = 0;
    enumerator_->Next(0, 1, &objects, &returned);
    // Null ends a caller's loop and stands for the end of the results as well as for a failed
    // step.
    if (returned != 1 || objects.size() != 1 || objects.front() == nullptr) return nullptr;
    current_ = std::make_unique<WmiObjectRef>(objects.front());
    return current_.get();
}

// Forgets the connection too, so a later query on this enumerator answers kSOk without running.
void WmiEnumerator::Close() {
    Drop();
    connection_ = nullptr;
}

// Keeps null apart from an empty text: a null pointer becomes a null text value, while L"" becomes
// a text of length 0.
VARIANT MakeVariant(const wchar_t* text) {
    return text == nullptr ? VARIANT::NullText() : VARIANT::Text(text);
}
VARIANT MakeVariant(const std::wstring& text) { return VARIANT::Text(text); }
VARIANT MakeVariant(bool value) { return VARIANT::Bool(value); }
// The argument's C++ type, not its size in digits, picks the variant type: 5 as a uint8_t is
// tagged kVtUi1, and as an int32_t kVtI4. Callers must therefore pass the type the property
// expects.
VARIANT MakeVariant(int8_t value) { return VARIANT::Integer(wmi::kVtI1, value); }
VARIANT MakeVariant(uint8_t value) { return VARIANT::Integer(wmi::kVtUi1, value); }
VARIANT MakeVariant(int16_t value) { return VARIANT::Integer(wmi::kVtI2, value); }
VARIANT MakeVariant(uint16_t value) { return VARIANT::Integer(wmi::kVtUi2, value); }
VARIANT MakeVariant(int32_t value) { return VARIANT::Integer(wmi::kVtI4, value); }
VARIANT MakeVariant(uint32_t value) { return VARIANT::Integer(wmi::kVtUi4, value); }
VARIANT MakeVariant(int64_t value) { return VARIANT::Integer(wmi::kVtI8, value); }
// Integer takes a signed payload, so the bits are passed through unchanged: the largest value
// travels as -1, and the kVtUi8 tag says to read it as unsigned.
VARIANT MakeVariant(uint64_t value) { return VARIANT::Integer(wmi::kVtUi8, static_cast<int64_t>(value)); }

std::string WideToCodePage(const std::wstring& text, unsigned int code_page) {
    return WideToMultiByteText(text, code_page);
}

std::wstring CodePageToWide(const std::string& text, unsigned int code_page) {
    return MultiByteToWideText(text, code_page);
}

// Prepares a text for use between double quotes in WQL, where a quote would end the literal and a
// backslash starts an escape. C:\a becomes C:\\a. Single quotes are left as they are, so the
// result does not suit a single-quoted literal.
std::wstring EscapeWqlString(const std::wstring& text) {
    std::wstring escaped;
    // Room for the text without escapes; each added backslash may make the string grow.
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        // The backslash goes in before the character it protects, and a backslash in the text is
        // itself doubled.
        if (c == L'"' || c == L'\\') escaped += L'\\';
        escaped += c;
    }
    return escaped;
}
