/*
 * Converts text between byte code pages and wchar_t by running iconv over the whole input into a
 * growing string, then copies the result to the caller if it fits. Each call opens its own
 * converter and closes it on return, so no state passes from one call to the next. Both directions
 * share one loop, which puts a replacement where iconv rejects the input. A result of 0 stands for
 * failure, but a count of 0 gives it too.
 */
#include "os/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace os {
namespace {

// The number goes into the name unchecked: 1251 gives "CP1251". A name iconv does not know shows
// up as a failed iconv_open, which callers see through ok().
std::string IconvName(uint32_t code_page) {
    switch (code_page) {
        case kCodePageAnsi:
            return "CP1252";
        case kCodePageUtf8:
            return "UTF-8";
        case kCodePageShiftJis:
            return "CP932";
        default:
            return "CP" + std::to_string(code_page);
    }
}

class Converter {
  public:
    Converter(const std::string& to, const std::string& from)
        : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        // iconv_open reports failure as (iconv_t)-1, not null, and that value must not reach
        // iconv_close.
        if (ok()) iconv_close(handle_);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input, replacing each unit that cannot be converted (unit_size bytes of input)
    // by the given output bytes. Answers false only when iconv fails for another reason.
    bool Convert(const char* input, size_t size, size_t unit_size, const std::string& replacement,
                 std::string& output) {
        char* in = const_cast<char*>(input);
        size_t in_left = size;
        char buffer[1024];
        while (in_left > 0) {
            char* out = buffer;
            size_t out_left = sizeof buffer;
            const size_t result = iconv(handle_, &in, &in_left, &out, &out_left);
            output.append(buffer, out - buffer);
            if (result != static_cast<size_t>(-1)) continue;
            // The buffer filled before the input ran out. Its bytes are already appended, and in
            // and in_left stand where iconv stopped, so the next round carries on from there.
            if (errno == E2BIG) continue;
            if (errno != EILSEQ && errno != EINVAL) return false;
            // A unit the other side cannot hold (or a sequence cut at the end of the text).
            const size_t skip = unit_size < in_left ? unit_size : in_left;
            in += skip;
            in_left -= skip;
            output += replacement;
            // Returns the converter to its initial shift state, so the input after the skipped
            // unit is read afresh.
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        // A call without input flushes the bytes a stateful encoding needs to end in its initial
        // state.
        char* out = buffer;
        size_t out_left = sizeof buffer;
        iconv(handle_, nullptr, nullptr, &out, &out_left);
        output.append(buffer, out - buffer);
        return true;
    }

  private:
    iconv_t handle_;
};

}  // namespace

int MultiByteToWideChar(uint32_t code_page, const char* text, int count, wchar_t* out, int capacity) {
    if (text == nullptr || capacity < 0) return 0;
    const bool through_null = count < 0;
    // The terminator does not pass through iconv: strlen leaves it out and it is appended later,
    // so "abc" with a count of -1 measures 4.
    const size_t size = through_null ? std::strlen(text) : static_cast<size_t>(count);
    Converter converter("WCHAR_T", IconvName(code_page));
    if (!converter.ok()) return 0;
    const wchar_t replacement = 0xFFFD;
    std::string wide;
    if (!converter.Convert(text, size, 1,
                           std::string(reinterpret_cast<const char*>(&replacement), sizeof replacement),
                           wide))
        return 0;
    std::vector<wchar_t> result(wide.size() / sizeof(wchar_t));
    if (!result.empty()) std::memcpy(result.data(), wide.data(), result.size() * sizeof(wchar_t));
    if (through_null) result.push_back(L'\0');
    if (result.size() > static_cast<size_t>(INT32_MAX)) return 0;
    const int needed = static_cast<int>(result.size());
    if (capacity == 0) return needed;
    // A short buffer is left untouched rather than filled with cut text.
    if (capacity < needed || out == nullptr) return 0;
    std::copy(result.begin(), result.end(), out);
    return needed;
}

int WideCharToMultiByte(uint32_t code_page, const wchar_t* text, int count, char* out, int capacity) {
    if (text == nullptr || capacity < 0) return 0;
    const bool through_null = count < 0;
    const size_t size = through_null ? std::wcslen(text) : static_cast<size_t>(count);
    Converter converter(IconvName(code_page), "WCHAR_T");
    if (!converter.ok()) return 0;
    std::string result;
    // Convert counts bytes: with a 4-byte wchar_t, three characters are 12 bytes, and an
    // unconvertible one is skipped whole for a single '?'.
    if (!converter.Convert(reinterpret_cast<const char*>(text), size * sizeof(wchar_t), sizeof(wchar_t), "?",
                           result))
        return 0;
    if (through_null) result.push_back('\0');
    if (result.size() > static_cast<size_t>(INT32_MAX)) return 0;
    const int needed = static_cast<int>(result.size());
    if (capacity == 0) return needed;
    if (capacity < needed || out == nullptr) return 0;
    if (!result.empty()) std::memcpy(out, result.data(), result.size());
    return needed;
}

}  // namespace os
