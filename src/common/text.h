// Text helpers shared by the library: code-page conversion, natural comparison, strict number
// parsing, trimming, integer-to-text, splitting and a case-insensitive search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/codepage.h"

// Windows code page numbers.
constexpr unsigned int CP_ACP = os::kCodePageAnsi;
constexpr unsigned int CP_UTF8 = os::kCodePageUtf8;
constexpr unsigned int kCodePageShiftJis = os::kCodePageShiftJis;

// Conversions stop at the text's first null; a text that cannot be converted at all comes back
// empty. Characters the target code page cannot hold become '?'.
std::wstring MultiByteToWideText(const std::string& text, unsigned int code_page);
std::string WideToMultiByteText(const std::wstring& text, unsigned int code_page);
// A narrow text taken from the system: Shift-JIS when the display language is "ja", else the ANSI
// code page.
std::string LocalTextToUtf8(const std::string& text);
std::string Utf8ToSjis(const std::string& text);
std::string SjisToUtf8(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Whole-text conversions to 32-bit numbers with strtol/strtoul rules (leading white space, a sign,
// a "0x" prefix in base 16). parselong throws std::invalid_argument for an empty text or one with
// characters after the number, and std::overflow_error/std::underflow_error for a value outside
// the 32-bit range. parseulong wraps a negative text as strtoul does and gives 4294967295 for one
// too large. parsedouble ignores what follows the number.
int32_t parselong(std::string text, int base);
uint32_t parseulong(std::string text, int base);
double parsedouble(std::string text);

// The number at the text's start as atoi reads it (white space, a sign, decimal digits; 0 when there
// is none), held to int's range where atoi's result would be undefined.
int LeadingDecimal(const std::string& text);

// Orders texts with embedded numbers by the numbers' values (a9 before a10); equal numbers written
// differently (10, 010) and all else order by their bytes as signed chars.
int NaturalCompare(const char* a, const char* b);
int NaturalCompare(const std::string& a, const std::string& b);

// Without leading and trailing tab, line feed, carriage return and space; a count other than 0
// considers only the text's first count characters.
std::string TrimWhitespace(const std::string& text, unsigned int count = 0);
bool IsWhitespaceChar(char c);

// Decimal, or lower-case hexadecimal without prefix for base 16 (a negative value as its 32-bit
// two's complement).
std::string IntToText(int value, int base);

// Appends each maximal run of non-delimiter characters to pieces.
void SplitText(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiters);

// The value of the text's last eight characters read as hexadecimal digits, any other character
// counting as a 0 digit.
uint64_t HexTextToInteger(const std::string& text);

// The first place in text where wanted occurs, letters compared without regard to case; null when
// either is null or text is empty.
const char* FindNoCase(const char* text, const char* wanted);
