// A compact WMI client for one query: connects to a namespace when built, runs one WQL query, steps
// to the objects it returns and reads properties of the current object into one value, from which
// typed readers take it. Texts are narrow and converted with the C run-time's multibyte conversion.
//
// The SMBIOS reader uses it when physical memory cannot be read:
//   WmiClass wmi("root\\wmi");
//   if (wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables") == 0 && wmi.Next() == 1) {
//       uint32_t size = 0;
//       wmi.GetUInt32Property("Size", &size);
//       std::vector<uint8_t> table(size);
//       uint32_t copied = 0;
//       wmi.GetByteArrayProperty("SMBiosData", table.data(), size, &copied);
//       ...GetUInt8Property("SmbiosMajorVersion", &major), ("SmbiosMinorVersion", &minor)
//   }
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "os/wmimodel.h"
#include "os/wmiservices.h"

class WmiClass {
  public:
    explicit WmiClass(const char* namespace_name);
    virtual ~WmiClass();
    WmiClass(const WmiClass&) = delete;
    WmiClass& operator=(const WmiClass&) = delete;

    // 0 on success; 1 without a connection (nothing runs); WBEM_E_INVALID_PARAMETER for a text that
    // does not convert; else the query's HRESULT.
    int ExecQuery(const char* query);
    // The number of objects delivered, 0 or 1.
    int Next();

    // 0, or WBEM_E_FAILED (name that does not convert, no current object, property missing, empty or
    // null) with the output untouched.
    int GetUInt8Property(const char* name, uint8_t* value);
    int GetUInt32Property(const char* name, uint32_t* value);
    // Copies at most capacity bytes of a byte array and sets copied to their count. A value that is
    // not an array of bytes answers WBEM_E_TYPE_MISMATCH and copies nothing.
    int GetByteArrayProperty(const char* name, uint8_t* destination, uint32_t capacity, uint32_t* copied);
    // Each element of an integer array, up to capacity, as a 16-bit value at its index, count set to
    // the number stored; 0 when the property is an array. No array: WBEM_E_FAILED; an array of
    // another type: WBEM_E_TYPE_MISMATCH. When no element was stored the first element is set to 7.
    int GetUInt16ArrayProperty(const wchar_t* name, uint16_t* destination, uint32_t capacity,
                               uint32_t* count);

    // Readers of the value last read by one of the getters.
    uint8_t ValueAsUInt8() const;
    int16_t ValueAsInt16() const;
    int32_t ValueAsInt32() const;
    float ValueAsFloat() const;
    bool ValueAsBool() const;
    uint64_t ValueAsPointer() const;  // the 8-byte payload, an address for texts and arrays
    // Copies at most capacity bytes of a byte-array value; answers the count copied (0 for another type).
    uint32_t ValueAsBytes(uint8_t* destination, uint32_t capacity) const;
    // The text value in UTF-8 into a buffer of at most 1024 bytes: the length, or 0 when it does not
    // fit or the value is no text. The text form is cut to 1024 bytes, at a character's start.
    int ValueAsUtf8(char* buffer, size_t size) const;
    std::string ValueAsUtf8() const;

  private:
    static constexpr size_t kTextCapacity = 1024;

    bool ConvertText(const char* text);
    int ReadProperty(const char* name);

    std::shared_ptr<os::wmi::Locator> locator_;
    std::shared_ptr<os::wmi::Services> services_;
    std::shared_ptr<os::wmi::Enumerator> enumerator_;
    std::shared_ptr<os::wmi::ClassObject> current_;
    os::wmi::Variant value_;
    std::array<wchar_t, kTextCapacity + 1> text_{};
};
