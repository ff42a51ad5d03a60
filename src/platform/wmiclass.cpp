/*
 * Runs one WMI query at a time and hands out the properties of one object at a time. The
 * constructor either completes the whole connection or undoes what it had begun, so a non-null
 * services_ means that COM is initialised and must be released by the destructor. ExecQuery sets
 * the enumerator, Next moves one object from it into current_, and the narrow-named getters load a
 * property into value_ for the ValueAs readers. The buffer text_ is shared by every narrow text
 * passed in, so one object cannot serve two threads at once.
 */
#include "platform/wmiclass.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace wmi = os::wmi;

WmiClass::WmiClass(const char* namespace_name) {
    // A failed initialisation must not be balanced by CoUninitialize, so this exit leaves without
    // one; the later exits all call it.
    if (wmi::Failed(wmi::CoInitializeEx(wmi::kCoinitMultithreaded | wmi::kCoinitSpeedOverMemory))) return;
    const wmi::HRESULT security = wmi::CoInitializeSecurity(
        wmi::kRpcCAuthnLevelPktPrivacy, wmi::kRpcCImpLevelImpersonate, wmi::kEoacSecureRefs);
    // COM security can be set once per process. Too late means it has been set already, and the
    // connection goes on under those settings.
    if (wmi::Failed(security) && security != wmi::kRpcETooLate) {
        wmi::CoUninitialize();
        return;
    }
    if (wmi::Failed(wmi::CreateLocator(&locator_))) {
        locator_.reset();
        wmi::CoUninitialize();
        return;
    }
    // From here text_ holds the namespace until the next conversion overwrites it, which is why it
    // is used at once.
    if (!ConvertText(namespace_name)) {
        locator_.reset();
        wmi::CoUninitialize();
        return;
    }
    if (wmi::Failed(locator_->ConnectServer(text_.data(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                            &services_))) {
        services_.reset();
        locator_.reset();
        wmi::CoUninitialize();
    }
}

// COM interfaces must be let go before CoUninitialize, so the value, which can hold an object, and
// the four pointers are cleared first.
WmiClass::~WmiClass() {
    value_.Clear();
    if (services_ == nullptr) return;  // a client without a connection holds nothing
    current_.reset();
    enumerator_.reset();
    services_.reset();
    locator_.reset();
    wmi::CoUninitialize();
}

// Converts into text_ and answers false for null, for bytes invalid in the current locale and for
// text that is too long. The buffer is zeroed first, so a failure leaves an empty text.
bool WmiClass::ConvertText(const char* text) {
    text_.fill(L'\0');
    if (text == nullptr) return false;
    const size_t needed = std::mbstowcs(nullptr, text, 0);
    // The count excludes the terminator. Exactly 1024 characters are accepted, because the array
    // has 1025 elements and the last stays zero from the fill; 1025 characters are refused.
    if (needed == static_cast<size_t>(-1) || needed > kTextCapacity) return false;
    std::mbstowcs(text_.data(), text, kTextCapacity);
    return true;
}

int WmiClass::ExecQuery(const char* query) {
    if (services_ == nullptr) return 1;
    // A text that cannot be handed to WMI is a failure: nothing ran, so nothing may be read.
    if (!ConvertText(query)) return wmi::kWbemEInvalidParameter;
    // Dropped before the call, so a query that fails cannot leave Next stepping through the
    // previous result.
    enumerator_.reset();
    return services_->ExecQuery(L"WQL", text_.data(), 0, nullptr, &enumerator_);
}

int WmiClass::Next() {
    // Let go even when nothing follows, so after the last object the property getters fail rather
    // than read a stale one.
    current_.reset();
    if (enumerator_ == nullptr) return 0;
    std::vector<std::shared_ptr<wmi::ClassObject>> objects;
    uint32_t returned = 0;
    enumerator_->Next(0, 1, &objects, &returned);
    if (returned == 1 && objects.size() == 1) {
        current_ = objects.front();
        return 1;
    }
    return 0;
}

// Loads value_ for the getters. A bad name or a missing object returns before value_ is touched;
// after that point, a failure leaves it empty.
int WmiClass::ReadProperty(const char* name) {
    if (!ConvertText(name)) return wmi::kWbemEFailed;
    if (current_ == nullptr) return wmi::kWbemEFailed;
    value_.Clear();
    if (wmi::Failed(current_->Get(text_.data(), &value_))) value_.Clear();
    if (value_.IsEmptyOrNull()) return wmi::kWbemEFailed;
    return 0;
}

int WmiClass::GetUInt8Property(const char* name, uint8_t* value) {
    const int result = ReadProperty(name);
    // Keeps the low 8 bits of the payload without looking at its type, so 0x0103 is stored as 3.
    if (result == 0) *value = static_cast<uint8_t>(value_.bits);
    return result;
}

int WmiClass::GetUInt32Property(const char* name, uint32_t* value) {
    const int result = ReadProperty(name);
    if (result == 0) *value = static_cast<uint32_t>(value_.bits);
    return result;
}

int WmiClass::GetByteArrayProperty(const char* name, uint8_t* destination, uint32_t capacity,
                                   uint32_t* copied) {
    const int result = ReadProperty(name);
    if (result != 0) return result;
    // The element size is tested, not one exact type, so signed and unsigned bytes both qualify.
    // On this exit and the one above, copied is not written.
    if (!value_.IsArray() || wmi::ElementSize(value_.ElementType()) != 1) return wmi::kWbemETypeMismatch;
    const uint32_t count = ValueAsBytes(destination, capacity);
    if (copied != nullptr) *copied = count;
    return 0;
}

// Works on a variant of its own and a wide name, so value_ and text_ keep what an earlier getter
// left there.
int WmiClass::GetUInt16ArrayProperty(const wchar_t* name, uint16_t* destination, uint32_t capacity,
                                     uint32_t* count) {
    wmi::Variant local;
    if (current_ != nullptr && name != nullptr && wmi::Failed(current_->Get(name, &local))) local.Clear();
    uint32_t stored = 0;
    int result = wmi::kWbemEFailed;
    if (local.IsArray()) {
        switch (local.ElementType()) {
            case wmi::kVtI1:
            case wmi::kVtUi1:
            case wmi::kVtI2:
            case wmi::kVtUi2:
            case wmi::kVtI4:
            case wmi::kVtUi4:
                // The element type alone decides success: an empty array also answers 0, with a
                // count of 0 and 7 in the first element.
                result = 0;
                for (uint32_t i = 0; i < local.array->count && i < capacity; ++i) {
                    wmi::Variant element;
                    if (wmi::Succeeded(
                            wmi::SafeArrayGetElement(*local.array, static_cast<int32_t>(i), &element))) {
                        // Keeps the low 16 bits, so a 32-bit element of 70000 is stored as 4464.
                        destination[i] = static_cast<uint16_t>(element.bits);
                        // One past the last index written: ten readable elements with a capacity
                        // of 4 give 4.
                        stored = i + 1;
                    }
                }
                break;
            default:
                result = wmi::kWbemETypeMismatch;
        }
    }
    // Callers read 7 in the first element as "nothing known".
    if (stored == 0 && capacity > 0 && destination != nullptr) destination[0] = 7;
    if (count != nullptr) *count = stored;
    return result;
}

uint8_t WmiClass::ValueAsUInt8() const { return static_cast<uint8_t>(value_.bits); }
int16_t WmiClass::ValueAsInt16() const { return static_cast<int16_t>(value_.bits); }
int32_t WmiClass::ValueAsInt32() const { return static_cast<int32_t>(value_.bits); }

// The payload carries the float's bit pattern, so it is copied and not converted: 0x3F800000 gives
// 1.0, where a cast would give 1065353216.
float WmiClass::ValueAsFloat() const {
    const uint32_t bits = static_cast<uint32_t>(value_.bits);
    float real;
    std::memcpy(&real, &bits, sizeof real);
    return real;
}

// COM's true is FFFFh, whose low byte is already non-zero, so testing that byte is enough.
bool WmiClass::ValueAsBool() const { return (value_.bits & 0xFF) != 0; }

// The addresses point into value_ and are not owned by the caller; they go stale once another
// getter replaces the value.
uint64_t WmiClass::ValueAsPointer() const {
    if (value_.vt == wmi::kVtBstr) return reinterpret_cast<uintptr_t>(value_.text.c_str());
    if (value_.IsArray()) {
        // Arrays of texts keep their elements in texts, other arrays keep raw bytes in data.
        return value_.array->element_vt == wmi::kVtBstr
                   ? reinterpret_cast<uintptr_t>(value_.array->texts.data())
                   : reinterpret_cast<uintptr_t>(value_.array->data.data());
    }
    if (value_.vt == wmi::kVtUnknown) return reinterpret_cast<uintptr_t>(value_.object.get());
    return value_.bits;
}

uint32_t WmiClass::ValueAsBytes(uint8_t* destination, uint32_t capacity) const {
    if (!value_.IsArray() || value_.array->element_vt == wmi::kVtBstr || destination == nullptr) return 0;
    const size_t available = value_.array->data.size();
    const uint32_t count = available < capacity ? static_cast<uint32_t>(available) : capacity;
    // An empty array may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(destination, value_.array->data.data(), count);
    return count;
}

int WmiClass::ValueAsUtf8(char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0) return 0;
    if (value_.vt != wmi::kVtBstr) return 0;
    const std::string utf8 = WideToMultiByteText(value_.text, CP_UTF8);
    const size_t limit = size < kTextCapacity ? size : kTextCapacity;
    // The terminator counts towards the limit: a buffer of 10 takes 9 bytes of text, and a larger
    // text writes nothing.
    if (utf8.size() + 1 > limit) return 0;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return static_cast<int>(utf8.size());
}

std::string WmiClass::ValueAsUtf8() const {
    if (value_.vt != wmi::kVtBstr) return {};
    std::string utf8 = WideToMultiByteText(value_.text, CP_UTF8);
    if (utf8.size() > kTextCapacity) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. A three-byte
        // character at 1022 to 1024 moves the cut from 1024 to 1022, so it is dropped whole.
        size_t cut = kTextCapacity;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        utf8.resize(cut);
    }
    return utf8;
}
