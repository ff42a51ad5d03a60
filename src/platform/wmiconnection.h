// The WMI client of the device inventory: a connection to one namespace, one enumeration at a time
// over it, holders of WMI objects with typed readers, value builders and text conversion. Texts
// handed to WMI are wide; narrow texts come out through a code page, UTF-8 unless a caller names
// another. Failures come back as HRESULTs (negative), null holders or empty texts; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "os/wmimodel.h"
#include "os/wmiservices.h"

using HRESULT = os::wmi::HRESULT;
using VARIANT = os::wmi::Variant;

// One WMI object (IWbemClassObject). A holder without an object answers empty texts and zeros.
class WmiObjectRef {
  public:
    explicit WmiObjectRef(std::shared_ptr<os::wmi::ClassObject> object);
    ~WmiObjectRef();
    WmiObjectRef(const WmiObjectRef&) = delete;
    WmiObjectRef& operator=(const WmiObjectRef&) = delete;

    os::wmi::ClassObject* object() const { return object_.get(); }
    void Release();
    std::shared_ptr<os::wmi::ClassObject> Clone() const;

    bool IsAbstract() const;
    bool HasKeys() const;
    bool InheritsFrom(const std::wstring& class_name) const;

    std::wstring GetQualifierText(const std::wstring& name) const;
    std::string GetQualifierString(const std::wstring& name, unsigned int code_page = CP_UTF8) const;
    // The value as the system's variant conversion writes it; empty when missing, empty, null or
    // not convertible. A reference gives its object path.
    std::wstring GetPropertyText(const std::wstring& name) const;
    std::string GetPropertyString(const std::wstring& name, unsigned int code_page = CP_UTF8) const;

    uint16_t GetUInt16Property(const std::wstring& name) const;
    int32_t GetInt32Property(const std::wstring& name) const;
    uint32_t GetIntegerProperty(const std::wstring& name) const;
    std::vector<uint32_t> GetIntegerArrayProperty(const std::wstring& name) const;
    std::vector<int32_t> GetInt32ArrayProperty(const std::wstring& name) const;
    std::vector<std::wstring> GetTextArrayProperty(const std::wstring& name) const;
    std::vector<std::string> GetStringArrayProperty(const std::wstring& name,
                                                    unsigned int code_page = CP_UTF8) const;

    std::unique_ptr<WmiObjectRef> GetMethodInParameters(const std::wstring& method) const;
    std::unique_ptr<WmiObjectRef> GetMethodOutParameters(const std::wstring& method) const;
    std::unique_ptr<WmiObjectRef> SpawnInstance() const;
    HRESULT PutNull(const std::wstring& name);

    // CIM-XML (CIM DTD 2.0); empty on failure.
    std::wstring GetObjectTextWide(bool exclude_system_properties, bool include_qualifiers) const;
    std::string GetObjectText(unsigned int code_page, bool exclude_system_properties,
                              bool include_qualifiers) const;

  private:
    bool Read(const std::wstring& name, VARIANT* value) const;

    std::shared_ptr<os::wmi::ClassObject> object_;
};

class WmiConnection;

// The output of a method call and the call result it came with.
class WmiMethodCall {
  public:
    WmiMethodCall(std::shared_ptr<os::wmi::CallResult> call_result,
                  std::unique_ptr<WmiObjectRef> out_parameters);
    ~WmiMethodCall();
    WmiObjectRef* OutParameters() const { return out_parameters_.get(); }
    void Release();

  private:
    std::shared_ptr<os::wmi::CallResult> call_result_;
    std::unique_ptr<WmiObjectRef> out_parameters_;
};

// One connection to one namespace, used and destroyed on the thread that connected it: it holds one
// COM initialisation of that thread.
class WmiConnection {
  public:
    WmiConnection();
    ~WmiConnection();
    WmiConnection(const WmiConnection&) = delete;
    WmiConnection& operator=(const WmiConnection&) = delete;

    HRESULT Connect(const std::wstring& namespace_name);
    void Disconnect();

    // Null for an empty path, without services or when WMI has no such object.
    std::unique_ptr<WmiObjectRef> GetObjectByPath(const std::wstring& path) const;
    HRESULT DeleteInstance(const std::wstring& path);
    HRESULT PutInstance(const WmiObjectRef* object);
    std::unique_ptr<WmiMethodCall> ExecMethod(const std::wstring& path, const std::wstring& method,
                                              const WmiObjectRef* in_parameters);

    os::wmi::Services* services() const { return services_.get(); }
    const std::wstring& ServerName() const { return server_name_; }
    int CodePage() const { return code_page_; }
    const std::string& CodePageName() const { return code_page_name_; }

  private:
    std::shared_ptr<os::wmi::Locator> locator_;
    std::shared_ptr<os::wmi::Services> services_;
    bool com_initialised_ = false;
    std::wstring server_name_;
    int code_page_ = CP_UTF8;
    std::string code_page_name_ = "UTF-8";
};

// One query or enumeration at a time over a connection. The object Next answers stays owned by the
// enumerator until the next Next or Close.
class WmiEnumerator {
  public:
    explicit WmiEnumerator(WmiConnection* connection);
    ~WmiEnumerator();
    WmiEnumerator(const WmiEnumerator&) = delete;
    WmiEnumerator& operator=(const WmiEnumerator&) = delete;

    // Without a connection or services: 0, and nothing runs.
    HRESULT ExecQuery(const std::wstring& wql);
    HRESULT EnumerateInstances(const std::wstring& class_name);
    HRESULT EnumerateClasses(const std::wstring& superclass);
    WmiObjectRef* Next();
    void Close();

  private:
    void Drop();

    WmiConnection* connection_;
    std::shared_ptr<os::wmi::Enumerator> enumerator_;
    std::unique_ptr<WmiObjectRef> current_;
};

// Fresh VARIANTs.
VARIANT MakeVariant(const wchar_t* text);  // null gives a null BSTR
VARIANT MakeVariant(const std::wstring& text);
VARIANT MakeVariant(bool value);
VARIANT MakeVariant(int8_t value);
VARIANT MakeVariant(uint8_t value);
VARIANT MakeVariant(int16_t value);
VARIANT MakeVariant(uint16_t value);
VARIANT MakeVariant(int32_t value);
VARIANT MakeVariant(uint32_t value);
VARIANT MakeVariant(int64_t value);
VARIANT MakeVariant(uint64_t value);

std::string WideToCodePage(const std::wstring& text, unsigned int code_page);
std::wstring CodePageToWide(const std::string& text, unsigned int code_page);
// For use inside a WQL string literal: backslashes doubled, double quotes escaped.
std::wstring EscapeWqlString(const std::wstring& text);
