// System error texts of the stand-in layer: what FormatMessageA answers from the system table for a
// Win32 error code, in English and ending in carriage return and line feed, as the library's callers
// expect of a message; and the Win32 code that stands for an errno value of a Linux call.
#pragma once

#include <cstdint>
#include <string>

namespace os {

// Empty for a code the table does not hold, as FormatMessageA fails for a code without a message.
std::string SystemErrorText(uint32_t code);

// ERROR_INVALID_FUNCTION (1) for an errno value without a closer Win32 code.
uint32_t Win32ErrorFromErrno(int error);

}  // namespace os
