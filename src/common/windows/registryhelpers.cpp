/*
 * Reads device registry properties and registry values and hands their texts on in UTF-8. A
 * property query goes to the system first; when the type is a text, the bytes are split at their
 * nulls, converted and written back over the same buffer, and a result that no longer fits is
 * reported with its size so that the caller can come again with more room. The one-call reader
 * does just that, with a fixed first buffer and then one of the reported size. Value enumeration
 * asks for the data size first and converts in vectors, which take whatever length results.
 */
#include "common/windows/registryhelpers.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/text.h"
#include "common/windows/library.h"
#include "os/deviceio.h"

namespace {

constexpr uint32_t kFirstReadingSize = 1024;
constexpr uint32_t kValueNameBufferSize = 255;  // names of up to 254 characters

bool IsTextType(uint32_t type) {
    return type == os::kRegSz || type == os::kRegExpandSz || type == os::kRegMultiSz;
}

// The texts of a list, each up to its null, until the empty text that ends the list or the end of
// the data, whichever comes first.
std::vector<std::string> SplitTexts(const unsigned char* data, size_t size) {
    std::vector<std::string> texts;
    size_t position = 0;
    // The six bytes "ab", null, "c", null, null give text ends at 2 and 4, and the zero at
    // position 5 stops the loop. Without the last two nulls the second text ends at the size, 4,
    // and position becomes 5, past the end.
    while (position < size && data[position] != 0) {
        const void* found = std::memchr(data + position, 0, size - position);
        const size_t end = found != nullptr ? static_cast<const unsigned char*>(found) - data : size;
        texts.emplace_back(reinterpret_cast<const char*>(data + position), end - position);
        position = end + 1;
    }
    return texts;
}

std::string TextUpToNull(const unsigned char* data, size_t size) {
    const void* found = std::memchr(data, 0, size);
    const size_t length = found != nullptr ? static_cast<const unsigned char*>(found) - data : size;
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Each text in UTF-8 with its null, then the null that ends the list; an empty list is two nulls.
std::string Utf8List(const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) {
        list += LocalTextToUtf8(text);
        list += '\0';
    }
    list += '\0';
    if (texts.empty()) list += '\0';
    return list;
}

// The needed size is set before the test, so a caller whose buffer is too small still learns it;
// the buffer then stays as it was. An exact fit counts as fitting.
bool StoreIfFits(const std::string& converted, unsigned char* buffer, uint32_t capacity, uint32_t& size) {
    size = static_cast<uint32_t>(converted.size());
    if (buffer == nullptr || converted.size() > capacity) return false;
    std::memcpy(buffer, converted.data(), converted.size());
    return true;
}

bool ConvertInPlace(uint32_t type, unsigned char* buffer, uint32_t capacity, uint32_t& size) {
    return type == os::kRegMultiSz ? ConvertMultiSzToUtf8InPlace(buffer, capacity, size)
                                   : ConvertSzToUtf8InPlace(buffer, capacity, size);
}

// Texts with a non-zero size are answered before this is reached, so a text type is named here
// only when its size is zero or was not asked for.
void LogDataType(const uint32_t* data_type, const uint32_t* required_size) {
    if (data_type == nullptr)
        LogMessage("PropertyRegDataType is NULL\n");
    else if (*data_type == os::kRegSz)
        LogMessage("PropertyRegDataType is REG_SZ\n");
    else if (*data_type == os::kRegMultiSz)
        LogMessage("PropertyRegDataType is REG_MULTI_SZ\n");
    else if (*data_type == os::kRegExpandSz)
        LogMessage("PropertyRegDataType is REG_EXPAND_SZ\n");
    else
        LogMessage("PropertyRegDataType is something else(%d)\n", static_cast<int>(*data_type));
    if (required_size == nullptr)
        LogMessage("RequiredSize is NULL\n");
    else
        LogMessage("RequiredSize is %u\n", *required_size);
}

}  // namespace

// The text is copied out and converted before anything is written back, so source and result can
// share the buffer. The reported size may exceed what the buffer holds, hence the smaller of the
// two bounds the scan. Under code page 1252, E9h and its null (2 bytes) become C3h, A9h and a
// null: with a capacity of 2 the answer is false and size is 3.
bool ConvertSzToUtf8InPlace(unsigned char* buffer, uint32_t capacity, uint32_t& size) {
    std::string converted = LocalTextToUtf8(TextUpToNull(buffer, std::min(size, capacity)));
    converted += '\0';
    return StoreIfFits(converted, buffer, capacity, size);
}

bool ConvertMultiSzToUtf8InPlace(unsigned char* buffer, uint32_t capacity, uint32_t& size) {
    const std::string converted = Utf8List(SplitTexts(buffer, std::min(size, capacity)));
    return StoreIfFits(converted, buffer, capacity, size);
}

void JoinMultiSz(char* buffer, uint32_t size) {
    if (buffer == nullptr || size < 2) return;
    // The last byte is left alone and so still ends the result: "a", null, "b", null, null (size
    // 5) becomes two lines, each closed by a line feed, and one null.
    for (uint32_t i = 0; i + 1 < size; ++i) {
        if (buffer[i] == '\0') buffer[i] = '\n';
    }
}

void SzBytesToUtf8(std::vector<unsigned char>& bytes) {
    const std::string converted = LocalTextToUtf8(TextUpToNull(bytes.data(), bytes.size()));
    bytes.assign(converted.begin(), converted.end());
    bytes.push_back(0);
}

void MultiSzBytesToUtf8(std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return;
    std::string converted;
    for (const std::string& text : SplitTexts(bytes.data(), bytes.size())) {
        converted += LocalTextToUtf8(text);
        converted += '\0';
    }
    // A list without texts becomes a single null here, where the in-place form writes two.
    converted += '\0';
    bytes.assign(converted.begin(), converted.end());
}

bool QueryDeviceRegistryProperty(os::DeviceInfoSet set, os::DeviceInfoData* device, uint32_t property,
                                 uint32_t* data_type, unsigned char* buffer, int buffer_size,
                                 uint32_t* required_size, int* error_code) {
    int error = 0;
    const uint32_t capacity = buffer != nullptr && buffer_size > 0 ? static_cast<uint32_t>(buffer_size) : 0;
    const bool read = os::SetupDiGetDeviceRegistryProperty(set, device, property, data_type, buffer, capacity,
                                                           required_size);
    std::string error_text;
    if (!read) {
        // Both are read at once, since later calls on this thread may replace the last error.
        error = static_cast<int>(os::GetLastError());
        error_text = GetLastErrorText();
    }
    const bool lacked_room = error == static_cast<int>(os::kErrorInsufficientBuffer) ||
                             error == static_cast<int>(os::kErrorMoreData);
    // Conversion needs the type and the size, so a caller that passes null for either gets the raw
    // bytes and the system's own result. A reading that lacked room is handled here too, because
    // its raw size is not the UTF-8 size the caller must allocate.
    if ((read || lacked_room) && data_type != nullptr && IsTextType(*data_type) && required_size != nullptr &&
        *required_size != 0) {
        uint32_t size = *required_size;
        if (read && buffer != nullptr) {
            const bool fitted = ConvertInPlace(*data_type, buffer, capacity, size);
            *required_size = size;
            if (fitted) {
                if (error_code != nullptr) *error_code = 0;
                return true;
            }
        } else {
            // Read it whole elsewhere only to learn the size of its UTF-8 form.
            const uint32_t temporary_size = 4 * size;
            std::vector<unsigned char> temporary(static_cast<size_t>(temporary_size) + 2, 0);
            uint32_t raw_size = 0;
            if (os::SetupDiGetDeviceRegistryProperty(set, device, property, data_type, temporary.data(),
                                                     temporary_size, &raw_size)) {
                size = raw_size;
                // The answer is not needed: size becomes the converted size whether it fitted or
                // not. If this second reading fails, the caller keeps the raw size from the first.
                ConvertInPlace(*data_type, temporary.data(), temporary_size, size);
                *required_size = size;
            }
        }
        if (error_code != nullptr) *error_code = static_cast<int>(os::kErrorInsufficientBuffer);
        os::SetLastError(os::kErrorInsufficientBuffer);
        return false;
    }
    if (read) {
        LogDataType(data_type, required_size);
        if (error_code != nullptr) *error_code = 0;
        return true;
    }
    LogMessage("SetupDiGetDeviceRegistryProperty for %x result is FALSE: (%s)\n", property,
               error_text.c_str());
    if (error_code != nullptr) *error_code = error;
    return false;
}

char* GetDeviceRegistryProperty(os::DeviceInfoSet set, os::DeviceInfoData* device, uint32_t property) {
    uint32_t data_type = 0;
    uint32_t required = 0;
    int error = 0;
    uint32_t size = kFirstReadingSize;
    // Two zero bytes past the data, so that even a multi-text without its terminators ends in nulls.
    char* buffer = new char[size + 2]();
    if (!QueryDeviceRegistryProperty(set, device, property, &data_type,
                                     reinterpret_cast<unsigned char*>(buffer), static_cast<int>(size),
                                     &required, &error)) {
        delete[] buffer;
        // A second try makes sense only when more room was asked for. A text of 900 bytes that
        // grows to 1300 in UTF-8 is read into the 1024 bytes but does not fit converted, so
        // required is 1300 and the second buffer takes it. There is no third try.
        if (required <= size || error != static_cast<int>(os::kErrorInsufficientBuffer)) return nullptr;
        size = required;
        buffer = new char[static_cast<size_t>(size) + 2]();
        if (!QueryDeviceRegistryProperty(set, device, property, &data_type,
                                         reinterpret_cast<unsigned char*>(buffer), static_cast<int>(size),
                                         &required, &error)) {
            delete[] buffer;
            return nullptr;
        }
    }
    const uint32_t length = std::min(required, size);
    if (data_type == os::kRegMultiSz) JoinMultiSz(buffer, length);
    buffer[length] = '\0';
    return buffer;
}

long EnumRegistryValue(os::RegistryKey key, uint32_t index, std::string& name,
                       std::vector<unsigned char>& data, uint32_t& data_type) {
    data.clear();
    data.reserve(4096);
    char name_buffer[kValueNameBufferSize] = {};
    uint32_t name_size = kValueNameBufferSize;
    uint32_t data_size = 0;
    // This call only asks for the sizes, and its result is not checked: the second call meets the
    // same failure, and its code is the one returned.
    os::RegEnumValue(key, index, name_buffer, &name_size, &data_type, nullptr, &data_size);
    // The first answer's name size is the name's length, or the buffer's size when it failed: never
    // offer more room than the buffer has.
    name_size = std::min(name_size + 1, kValueNameBufferSize);
    std::vector<unsigned char> value(static_cast<size_t>(data_size) + 2, 0);
    uint32_t value_size = data_size + 1;
    const long result =
        os::RegEnumValue(key, index, name_buffer, &name_size, &data_type, value.data(), &value_size);
    name.assign(name_buffer, strnlen(name_buffer, kValueNameBufferSize));
    if (result != 0) return result;
    // Bounded by the room that was offered, whatever size the system reports back.
    data.assign(value.begin(), value.begin() + std::min<size_t>(value_size, data_size + 1));
    if (data_type == os::kRegMultiSz)
        MultiSzBytesToUtf8(data);
    else if (data_type == os::kRegSz || data_type == os::kRegExpandSz)
        SzBytesToUtf8(data);
    return result;
}
