// The property writers of the SMBIOS document, the SMBIOS version that version-dependent decoders
// test, and the small helpers the decoders share.
//
// A property element carries, in this order, name, caption, value, description (only when not
// empty) and raw. A number is written in decimal; a text that is empty or only white space becomes
// the translated "Not available", so no value or raw is ever empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "smbios/smbiosstructure.h"

class XmlObject;

// A value or raw text of a property: an unsigned number (written as "%lu") or a text.
class SmbiosValue {
  public:
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    SmbiosValue(T number) : text_(std::to_string(static_cast<uint32_t>(number))), is_number_(true) {}
    SmbiosValue(const char* text) : text_(text != nullptr ? text : "") {}
    SmbiosValue(const std::string& text) : text_(text) {}

    // The text the writers put into the attribute.
    std::string Text() const;

  private:
    std::string text_;
    bool is_number_ = false;
};

// Short form: no description, raw "Not available".
void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const SmbiosValue& value);
// With raw.
void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const SmbiosValue& value, const SmbiosValue& raw);
// Full form.
void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const std::string& description, const SmbiosValue& value, const SmbiosValue& raw);

void AddHex16Property(XmlObject& parent, const std::string& name, const std::string& caption, uint16_t value);
void AddHex32Property(XmlObject& parent, const std::string& name, const std::string& caption, uint32_t value);
void AddHex64Property(XmlObject& parent, const std::string& name, const std::string& caption, uint64_t value);
// The row at index (the translated "Undetermined" past the table); raw is the index in decimal.
void AddEnumProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                     const std::string* table, uint32_t rows, uint32_t index);
template <size_t N>
void AddEnumProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                     const std::string (&table)[N], uint32_t index) {
    AddEnumProperty(parent, name, caption, table, static_cast<uint32_t>(N), index);
}

std::string FormatUnsigned(uint32_t value);
std::string NormalizePropertyText(const std::string& text);

// Little-endian fields of a structure; a field the structure does not hold reads as 0.
uint16_t ReadWord(const SmbiosStructureView& structure, size_t offset);
uint32_t ReadDword(const SmbiosStructureView& structure, size_t offset);
uint64_t ReadQword(const SmbiosStructureView& structure, size_t offset);

void ReverseBytes(uint8_t* buffer, size_t count);
// True when the text begins with an ASCII digit or letter.
bool SmbiosSerialHasText(const std::string& text);

struct SmbiosVersionNumber {
    uint8_t major = 0;
    uint8_t minor = 0;
};
void SetSmbiosVersion(uint8_t major, uint8_t minor);
SmbiosVersionNumber SmbiosVersion();
// Major first, then minor, so that 3.0 counts as later than 2.8.
bool SmbiosVersionAtLeast(uint8_t major, uint8_t minor);
