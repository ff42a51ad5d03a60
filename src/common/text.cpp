/*
 * Converts text between code pages, parses and formats numbers, and compares, trims, splits and
 * searches strings. Every code page conversion goes through wide characters, in two steps built on
 * MultiByteToWideText and WideToMultiByteText. The parsers differ in strictness: parselong and
 * parseulong throw on text they cannot use up entirely, parsedouble throws only on an empty one,
 * and LeadingDecimal never refuses. The functions keep no state of their own, but LocalTextToUtf8
 * depends on the translator's current language.
 */
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "common/translator.h"
#include "os/machine.h"

std::wstring MultiByteToWideText(const std::string& text, unsigned int code_page) {
    // The first call only asks for the size. Length -1 means the input is NUL-terminated and the
    // count includes that NUL, so text behind an embedded NUL is not converted.
    const int needed = os::MultiByteToWideChar(code_page, text.c_str(), -1, nullptr, 0);
    // A failed conversion yields an empty text, which the caller cannot tell from an empty input.
    if (needed <= 0) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
    os::MultiByteToWideChar(code_page, text.c_str(), -1, buffer.data(), needed);
    return std::wstring(buffer.data());
}

std::string WideToMultiByteText(const std::wstring& text, unsigned int code_page) {
    const int needed = os::WideCharToMultiByte(code_page, text.c_str(), -1, nullptr, 0);
    if (needed <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
    os::WideCharToMultiByte(code_page, text.c_str(), -1, buffer.data(), needed);
    return std::string(buffer.data());
}

std::string LocalTextToUtf8(const std::string& text) {
    // Both local code pages hold ASCII as it is, and most texts are ASCII; the conversion ends at
    // the first NUL.
    const size_t end = std::min(text.find('\0'), text.size());
    if (std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.substr(0, end);
    const unsigned int code_page = GetTranslatorLanguage() == "ja" ? kCodePageShiftJis : CP_ACP;
    return WideToMultiByteText(MultiByteToWideText(text, code_page), CP_UTF8);
}

std::string Utf8ToSjis(const std::string& text) {
    return WideToMultiByteText(MultiByteToWideText(text, CP_UTF8), kCodePageShiftJis);
}

std::string SjisToUtf8(const std::string& text) {
    return WideToMultiByteText(MultiByteToWideText(text, kCodePageShiftJis), CP_UTF8);
}

std::string WideToUtf8(const std::wstring& text) { return WideToMultiByteText(text, CP_UTF8); }

namespace {

[[noreturn]] void FailInvalid(const std::string& message) {
    LogMessage("%s\n", message.c_str());
    throw std::invalid_argument(message);
}

// strtoul skips leading white space before the sign, so this must skip it too.
bool StartsNegative(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i < text.size() && text[i] == '-';
}

}  // namespace

int32_t parselong(std::string text, int base) {
    // Needed before the end check: strtol would stop at the start of an empty text, which is also
    // its end, and 0 would pass as a valid number.
    if (text.empty()) FailInvalid("parselong string to parse has size 0");
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    // Refuses anything left over, such as the x in "12x" or a trailing blank; leading blanks are
    // skipped by strtol and pass.
    if (end != text.c_str() + text.size()) FailInvalid("parselong invalid argument " + text);
    // Only a value outside 32 bits is refused; the extremes themselves are valid numbers.
    if (value < INT32_MIN) {
        const std::string message = "parselong underflow argument " + text;
        LogMessage("%s\n", message.c_str());
        throw std::underflow_error(message);
    }
    if (value > INT32_MAX) {
        const std::string message = "parselong overflow argument " + text;
        LogMessage("%s\n", message.c_str());
        throw std::overflow_error(message);
    }
    return static_cast<int32_t>(value);
}

// Ignores what follows the number and clamps to the range of int: "12abc" gives 12, and a text
// without a leading number gives 0.
int LeadingDecimal(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

uint32_t parseulong(std::string text, int base) {
    if (text.empty()) FailInvalid("parseulong string size 0");
    char* end = nullptr;
    // strtoul sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (end != text.c_str() + text.size()) FailInvalid("parselong invalid argument " + text);
    // strtoul with a 32-bit result: a magnitude beyond 32 bits gives the largest value, a negative
    // text wraps.
    if (errno == ERANGE) return UINT32_MAX;
    if (StartsNegative(text)) {
        // strtoul returns a negative text already negated in unsigned long; negating again
        // recovers the magnitude. For "-1" that is 1, and the 32-bit result is 4294967295.
        const unsigned long magnitude = 0ul - value;
        if (magnitude > UINT32_MAX) return UINT32_MAX;
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
    }
    if (value > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// Only emptiness is refused: "1.5x" gives 1.5 and "abc" gives 0.
double parsedouble(std::string text) {
    if (text.empty()) FailInvalid("parsedouble string size 0");
    return std::strtod(text.c_str(), nullptr);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs that start at a and b by value, however long they are.
int CompareDigitRuns(const char* a, const char* b) {
    while (*a == '0') ++a;
    while (*b == '0') ++b;
    size_t length_a = 0, length_b = 0;
    while (IsDigit(a[length_a])) ++length_a;
    while (IsDigit(b[length_b])) ++length_b;
    // Without leading zeros the longer run is the larger number, so nothing is converted and
    // nothing can overflow: 007 against 12 is one digit against two.
    if (length_a != length_b) return length_a < length_b ? -1 : 1;
    for (size_t i = 0; i < length_a; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace

// Only the sign of the result has meaning. "disk9" sorts before "disk10" because at index 4 the
// runs 9 and 10 are compared as numbers.
int NaturalCompare(const char* a, const char* b) {
    int result = 0;
    for (size_t i = 0; result == 0; ++i) {
        if (a[i] == '\0' && b[i] == '\0') break;
        if (IsDigit(a[i]) && IsDigit(b[i])) result = CompareDigitRuns(a + i, b + i);
        // Also settles runs of equal value but different spelling: "07" comes before "7". When one
        // text ends first, its NUL differs from the other's character, so the loop stops before
        // reading past the end.
        if (result == 0) result = static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
    }
    return result;
}

int NaturalCompare(const std::string& a, const std::string& b) {
    return NaturalCompare(a.c_str(), b.c_str());
}

bool IsWhitespaceChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string TrimWhitespace(const std::string& text, unsigned int count) {
    // A count of 0 means the whole text; otherwise only the first count characters are looked at,
    // so "ab cd" with 3 gives "ab".
    size_t end = count != 0 && count < text.size() ? count : text.size();
    size_t begin = 0;
    while (begin < end && IsWhitespaceChar(text[begin])) ++begin;
    while (end > begin && IsWhitespaceChar(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Only base 16 is special, any other base gives decimal; -1 in base 16 shows its bit pattern,
// ffffffff.
std::string IntToText(int value, int base) {
    if (base == 16) return FormatString("%x", static_cast<unsigned int>(value));
    return FormatString("%d", value);
}

// Appends to pieces without clearing it. Runs of delimiters count as one, so no empty piece is
// added.
void SplitText(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiters) {
    size_t position = 0;
    while (position < text.size()) {
        const size_t begin = text.find_first_not_of(delimiters, position);
        if (begin == std::string::npos) break;
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(begin, end - begin));
        position = end;
    }
}

uint64_t HexTextToInteger(const std::string& text) {
    uint64_t sum = 0;
    uint32_t weight = 1;
    // Runs from the last character, whose weight is 1: "1F" adds 15 and then 1 * 16, giving 31. A
    // character with a negative digit value adds nothing but still takes up a place.
    for (size_t i = text.size(); i-- > 0; weight *= 16u) {
        const int value = os::HexDigitValue(text[i]);
        const uint32_t digit = value < 0 ? 0u : static_cast<uint32_t>(value);
        sum += static_cast<uint32_t>(digit * weight);
    }
    return sum;
}

// The result points into text and lives only as long as it does. An empty wanted matches at the
// start, except in an empty text, which gives null.
const char* FindNoCase(const char* text, const char* wanted) {
    if (text == nullptr || wanted == nullptr || *text == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; ++start) {
        size_t i = 0;
        // The check on start[i] stops the comparison at the end of the text when wanted is longer
        // than what remains.
        while (wanted[i] != '\0' && start[i] != '\0' &&
               std::toupper(static_cast<unsigned char>(start[i])) ==
                   std::toupper(static_cast<unsigned char>(wanted[i])))
            ++i;
        if (wanted[i] == '\0') return start;
    }
    return nullptr;
}
