// COM and WMI services of the stand-in layer, over the CIM model of wmimodel.h.
//
// COM: CoInitializeEx counts per thread (the first call S_OK, later ones S_FALSE, a call in another
// apartment model RPC_E_CHANGED_MODE) and CoUninitialize gives one back; objects are created only
// on an initialised thread (else CO_E_NOTINITIALIZED). The process's security is set once: every
// later CoInitializeSecurity answers RPC_E_TOO_LATE.
//
// WMI: a locator connects to a namespace of the machine's repository ("root\cimv2", optionally
// after "\\.\", "\\localhost\" or "\\<this server>\"); a namespace that does not exist answers
// WBEM_E_INVALID_NAMESPACE, another server RPC_S_SERVER_UNAVAILABLE. Enumeration is deep: a
// class's instances include those of its subclasses. The WQL understood is
//   SELECT * FROM class [WHERE __CLASS = "name" | __CLASS != "name" | __CLASS <> "name"]
// with keywords and names in any case and the name in double or single quotes; any other text is
// WBEM_E_INVALID_QUERY, another language WBEM_E_INVALID_QUERY_TYPE, an unknown class
// WBEM_E_INVALID_CLASS. No class here has methods: ExecMethod answers WBEM_E_INVALID_METHOD.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/wmimodel.h"

namespace os::wmi {

// CoInitializeEx flags and the security levels the library asks for.
enum : uint32_t {
    kCoinitMultithreaded = 0,
    kCoinitApartmentThreaded = 2,
    kCoinitSpeedOverMemory = 8,
};
enum : uint32_t {
    kRpcCAuthnLevelDefault = 0,
    kRpcCAuthnLevelPktPrivacy = 6,
    kRpcCImpLevelImpersonate = 3,
    kEoacSecureRefs = 2,
};
// Flags of WMI calls.
enum : int32_t {
    kWbemFlagReturnImmediately = 0x10,
    kWbemFlagForwardOnly = 0x20,
    kWbemFlagShallow = 1,
    kWbemInfinite = -1,
};
// Object-text formats.
enum : uint32_t { kWmiObjTextCimDtd20 = 1, kWmiObjTextWmiDtd20 = 2 };

// Test interface: each COM and WMI call of the layer is reported with what it was given, so a test can
// check what its caller asked for. flags are the call's flags (CoInitializeSecurity: the
// authentication level); extra is a time-out, a count or the impersonation level.
struct WmiCall {
    std::string operation;  // "CoInitializeEx", "ConnectServer", "ExecQuery", "Next", ...
    std::wstring text;      // the namespace, path, query or class name
    int64_t flags = 0;
    int64_t extra = 0;
};
using WmiCallObserver = std::function<void(const WmiCall& call)>;
// Installs the observer (an empty function removes it) and returns the previous one.
WmiCallObserver SetWmiCallObserver(WmiCallObserver observer);

HRESULT CoInitializeEx(uint32_t flags);
void CoUninitialize();
HRESULT CoInitializeSecurity(uint32_t authentication_level, uint32_t impersonation_level,
                             uint32_t capabilities);

// IWbemContext: named values that change how a call works.
class Context {
  public:
    HRESULT SetValue(const std::wstring& name, const Variant& value);
    // Null when the name is not set.
    const Variant* Find(const std::wstring& name) const;

  private:
    std::map<std::wstring, Variant, NoCaseOrder> values_;
};

// IEnumWbemClassObject over a result fixed when the call ran.
class Enumerator {
  public:
    explicit Enumerator(std::vector<std::shared_ptr<ClassObject>> objects);
    // Up to count objects: S_OK when all were delivered, WBEM_S_FALSE when fewer (the end).
    HRESULT Next(int32_t timeout, uint32_t count, std::vector<std::shared_ptr<ClassObject>>* objects,
                 uint32_t* returned);
    HRESULT Reset();

  private:
    std::vector<std::shared_ptr<ClassObject>> objects_;
    size_t position_ = 0;
};

// IWbemCallResult of a call that returned at once.
class CallResult {
  public:
    CallResult(HRESULT status, std::shared_ptr<ClassObject> result);
    HRESULT GetResultObject(int32_t timeout, std::shared_ptr<ClassObject>* result);

  private:
    HRESULT status_;
    std::shared_ptr<ClassObject> result_;
};

// IWbemServices of one namespace.
class Services {
  public:
    Services(std::shared_ptr<Repository> repository, std::wstring namespace_name);

    const std::wstring& namespace_name() const { return namespace_name_; }

    HRESULT GetObject(const std::wstring& path, int32_t flags, const Context* context,
                      std::shared_ptr<ClassObject>* object);
    HRESULT ExecQuery(const std::wstring& language, const std::wstring& query, int32_t flags,
                      const Context* context, std::shared_ptr<Enumerator>* enumerator);
    HRESULT CreateInstanceEnum(const std::wstring& class_name, int32_t flags, const Context* context,
                               std::shared_ptr<Enumerator>* enumerator);
    // All classes below the superclass (every class for an empty name); deep unless shallow.
    HRESULT CreateClassEnum(const std::wstring& superclass, int32_t flags, const Context* context,
                            std::shared_ptr<Enumerator>* enumerator);
    HRESULT DeleteInstance(const std::wstring& path, int32_t flags, const Context* context);
    // Creates or replaces the instance named by the object's keys.
    HRESULT PutInstance(const ClassObject& instance, int32_t flags, const Context* context);
    HRESULT ExecMethod(const std::wstring& path, const std::wstring& method, int32_t flags,
                       const Context* context, const ClassObject* in, std::shared_ptr<ClassObject>* out,
                       std::shared_ptr<CallResult>* call_result);

  private:
    HRESULT Find(const std::wstring& path, std::shared_ptr<ClassObject>* object);
    // Instances of the class and its subclasses, optionally kept or left out by exact class name.
    HRESULT Instances(const std::wstring& class_name, bool shallow, const std::wstring* only_class,
                      const std::wstring* except_class, std::vector<std::shared_ptr<ClassObject>>* objects);

    std::shared_ptr<Repository> repository_;
    std::wstring namespace_name_;
};

// IWbemLocator.
class Locator {
  public:
    explicit Locator(std::shared_ptr<Repository> repository);
    HRESULT ConnectServer(const std::wstring& namespace_path, const std::wstring* user,
                          const std::wstring* password, const std::wstring* locale, int32_t flags,
                          const std::wstring* authority, const Context* context,
                          std::shared_ptr<Services>* services);

  private:
    std::shared_ptr<Repository> repository_;
};

// CoCreateInstance of the locator, a context or the object-text source: these need COM on the thread.
HRESULT CreateLocator(std::shared_ptr<Locator>* locator);
HRESULT CreateContext(std::shared_ptr<Context>* context);

// IWbemObjectTextSrc::GetText. Format 1 writes CIM-XML (DTD 2.0): an INSTANCE or CLASS element
// with PROPERTY, PROPERTY.ARRAY and PROPERTY.REFERENCE children. The context's booleans
// "ExcludeSystemProperties" and "IncludeQualifiers" leave out the system properties and add the
// QUALIFIER elements.
HRESULT GetObjectText(const ClassObject& object, uint32_t format, const Context* context, std::wstring* text);

}  // namespace os::wmi
