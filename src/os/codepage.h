// Code-page conversion, the MultiByteToWideChar/WideCharToMultiByte pair of Windows, through iconv.
// Code pages keep their Windows numbers: 0 is the ANSI code page, which here is Windows-1252;
// 65001 is UTF-8; 932 is Shift-JIS (Windows-31J); any other number N is iconv's "CPN". Wide texts
// are wchar_t, UTF-32 on this platform.
#pragma once

#include <cstdint>

namespace os {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;
constexpr uint32_t kCodePageShiftJis = 932;

// Converts count bytes (-1: up to and including the terminating null) into out, which holds
// capacity wide characters; with a capacity of 0 only measures. Answers the number of wide
// characters (terminator included when count is -1), 0 on failure (unknown code page, or out too
// small). Bytes that are not valid in the code page become U+FFFD.
int MultiByteToWideChar(uint32_t code_page, const char* text, int count, wchar_t* out, int capacity);

// The reverse: count wide characters (-1: through the null) into capacity bytes of out, or only
// measures when the capacity is 0. Characters the code page cannot hold become '?'.
int WideCharToMultiByte(uint32_t code_page, const wchar_t* text, int count, char* out, int capacity);

}  // namespace os
