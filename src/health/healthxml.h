// The element-style names of the health structures: a caption such as "Resilient Memory Info"
// becomes resilientMemoryInfo.
#pragma once

#include <string>

// The first character lower-cased; each later run of white space (tab, line feed, carriage return,
// space) dropped and the character after it upper-cased; all else copied. "APIC Info" gives aPICInfo.
std::string CaptionToElementName(const std::string& caption);

// Only the ASCII letters change; every other byte, those of 80h and above included, stays.
char ToUpperAscii(char c);
char ToLowerAscii(char c);
