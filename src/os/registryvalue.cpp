/*
 * Turns a value element of the machine profile into a type number and the raw bytes a registry
 * query hands back, and builds the same byte forms from data in hand. Reading settles the type
 * first, lets a hex attribute replace the content, and otherwise encodes the element by type.
 * Texts pass from UTF-8 through wide characters into the section's code page, and numbers become
 * little-endian bytes. Nothing is kept between calls.
 */
#include "os/registryvalue.h"

#include <algorithm>
#include <cstdio>

#include "os/codepage.h"
#include "os/machine.h"

namespace os {
namespace {

struct TypeName {
    const char* name;
    uint32_t type;
};

constexpr TypeName kTypeNames[] = {
    {"REG_NONE", kRegNone},     {"REG_SZ", kRegSz},       {"REG_EXPAND_SZ", kRegExpandSz},
    {"REG_BINARY", kRegBinary}, {"REG_DWORD", kRegDword}, {"REG_MULTI_SZ", kRegMultiSz},
    {"REG_QWORD", kRegQword},
};

// Names must match exactly, case included. Any other text has to be a number, so "7" selects
// kRegMultiSz and is then read just like the name.
bool ParseType(const std::string& text, uint32_t& type) {
    for (const TypeName& row : kTypeNames) {
        if (text == row.name) {
            type = row.type;
            return true;
        }
    }
    uint64_t number = 0;
    if (!ParseProfileNumber(text, UINT32_MAX, &number)) return false;
    type = static_cast<uint32_t>(number);
    return true;
}

// An element's number, which may stand on its own line.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    // Example: a number on its own indented line is cut down to "0x10" before parsing; blank text
    // is refused.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    const size_t end = text.find_last_not_of(" \t\r\n");
    return ParseProfileNumber(text.substr(start, end - start + 1), limit, &value);
}

// Example: 0x1234 with width 4 appends 34 12 00 00.
void AppendLittleEndian(std::vector<unsigned char>& bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The terminating null is part of the stored bytes, so an empty text still takes one byte.
void AppendText(std::vector<unsigned char>& bytes, const std::string& narrow) {
    bytes.insert(bytes.end(), narrow.begin(), narrow.end());
    bytes.push_back(0);
}

// Returns false so that a caller can report and fail in one statement.
bool Complain(const xmlNode* element, const char* what) {
    std::fprintf(stderr, "tervox: machine profile line %ld: %s\n", xmlGetLineNo(element), what);
    return false;
}

}  // namespace

unsigned ProfileCodePage(const xmlNode* section) {
    const std::string text = AttributeText(section, "codepage", "1252");
    // Anything but the exact text "932" falls back to 1252, without a message.
    return text == "932" ? 932u : 1252u;
}

std::string Utf8ToMachineText(const std::string& utf8, unsigned code_page) {
    if (utf8.empty()) return {};
    // Both code pages hold ASCII as it is, and a profile's texts are nearly all ASCII.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return utf8;
    const int count = static_cast<int>(utf8.size());
    // The first call, without a buffer, only measures. An explicit length is passed, so no
    // terminator is counted; AppendText adds it later.
    const int wide_size = MultiByteToWideChar(kCodePageUtf8, utf8.data(), count, nullptr, 0);
    // A text that cannot be converted is kept as its UTF-8 bytes rather than lost.
    if (wide_size <= 0) return utf8;
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(kCodePageUtf8, utf8.data(), count, wide.data(), wide_size);
    const uint32_t target = code_page == 932 ? kCodePageShiftJis : kCodePageAnsi;
    const int narrow_size = WideCharToMultiByte(target, wide.data(), wide_size, nullptr, 0);
    if (narrow_size <= 0) return utf8;
    std::string narrow(static_cast<size_t>(narrow_size), '\0');
    WideCharToMultiByte(target, wide.data(), wide_size, narrow.data(), narrow_size);
    return narrow;
}

RegistryData TextData(const std::string& narrow, uint32_t type) {
    RegistryData data;
    data.type = type;
    AppendText(data.bytes, narrow);
    return data;
}

// Example: "a" and "b" give 61 00 62 00 00, the last zero ending the list; an empty list is that
// single zero.
RegistryData MultiTextData(const std::vector<std::string>& narrow_texts) {
    RegistryData data;
    data.type = kRegMultiSz;
    for (const std::string& text : narrow_texts) AppendText(data.bytes, text);
    data.bytes.push_back(0);
    return data;
}

RegistryData DwordData(uint32_t value) {
    RegistryData data;
    data.type = kRegDword;
    AppendLittleEndian(data.bytes, value, 4);
    return data;
}

bool ReadProfileRegistryData(const xmlNode* element, unsigned code_page, RegistryData& data) {
    // Clears what an earlier use left behind. After a failure the contents may be partial and are
    // not to be used.
    data = RegistryData{};
    if (!ParseType(AttributeText(element, "type", "REG_SZ"), data.type))
        return Complain(element, "unknown value type");
    const std::string hex = AttributeText(element, "hex");
    // Hex bytes win over the element's content and are not checked against the type, so a
    // REG_DWORD may hold any length. An empty attribute counts as absent.
    if (!hex.empty()) {
        if (!ParseHexBytes(hex, data.bytes)) return Complain(element, "bad hex bytes");
        return true;
    }
    switch (data.type) {
        case kRegSz:
        case kRegExpandSz:
            AppendText(data.bytes, Utf8ToMachineText(ElementText(element), code_page));
            return true;
        case kRegMultiSz:
            for (const xmlNode* text : ChildElements(element, "string"))
                AppendText(data.bytes, Utf8ToMachineText(ElementText(text), code_page));
            data.bytes.push_back(0);
            return true;
        case kRegDword:
        case kRegQword: {
            uint64_t value = 0;
            const bool dword = data.type == kRegDword;
            // The limit follows the type, so a number too wide for a REG_DWORD is reported instead
            // of being cut to 32 bits.
            if (!ParseNumber(ElementText(element), dword ? 0xffffffffULL : ~0ULL, value))
                return Complain(element, "bad number");
            AppendLittleEndian(data.bytes, value, dword ? 4 : 8);
            return true;
        }
        // REG_NONE, REG_BINARY and types given by a number without a case above all take their
        // content as hex.
        default:
            if (!ParseHexBytes(ElementText(element), data.bytes)) return Complain(element, "bad hex bytes");
            return true;
    }
}

}  // namespace os
