/*
 * Turns decoded values into property elements and holds the SMBIOS version that decoders test. The
 * short, hexadecimal and table forms all end in the full AddProperty, which builds the element and
 * moves it into its parent. Texts pass through SmbiosValue::Text on the way, where blank ones are
 * replaced. There is one version for all decoders, so it must belong to the table being decoded.
 */
#include "smbios/smbioswriters.h"

#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"

namespace {

SmbiosVersionNumber g_smbios_version;  // set by each acquisition road before any structure is decoded

bool IsPropertyBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// A number always has digits, so only texts need the blank check.
std::string SmbiosValue::Text() const { return is_number_ ? text_ : NormalizePropertyText(text_); }

std::string FormatUnsigned(uint32_t value) { return FormatString("%lu", static_cast<unsigned long>(value)); }

// One non-blank character is enough to return the text unchanged, its outer blanks included. An
// empty text skips the loop and gets the replacement.
std::string NormalizePropertyText(const std::string& text) {
    for (char c : text) {
        if (!IsPropertyBlank(c)) return text;
    }
    return Translate("Not available");
}

void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const std::string& description, const SmbiosValue& value, const SmbiosValue& raw) {
    XmlObject property;
    property.SetName("property");
    property.SetAttribute("name", name);
    property.SetAttribute("caption", caption);
    property.SetAttribute("value", value.Text());
    if (!description.empty()) property.SetAttribute("description", description);
    property.SetAttribute("raw", raw.Text());
    parent.AddChild(std::move(property));
}

void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const SmbiosValue& value) {
    AddProperty(parent, name, caption, std::string(), value, SmbiosValue(""));
}

void AddProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                 const SmbiosValue& value, const SmbiosValue& raw) {
    AddProperty(parent, name, caption, std::string(), value, raw);
}

// Passes a finished text, so value keeps its leading zeros and the "h" (0x1F gives "001Fh") and
// raw becomes "Not available".
void AddHex16Property(XmlObject& parent, const std::string& name, const std::string& caption,
                      uint16_t value) {
    AddProperty(parent, name, caption, FormatString("%04Xh", static_cast<unsigned>(value)));
}

void AddHex32Property(XmlObject& parent, const std::string& name, const std::string& caption,
                      uint32_t value) {
    AddProperty(parent, name, caption, FormatString("%08Xh", static_cast<unsigned>(value)));
}

void AddHex64Property(XmlObject& parent, const std::string& name, const std::string& caption,
                      uint64_t value) {
    AddProperty(parent, name, caption, FormatString("%016llXh", static_cast<unsigned long long>(value)));
}

void AddEnumProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                     const std::string* table, uint32_t rows, uint32_t index) {
    // The bound is tested before the row is read. Raw keeps the original index even when no row
    // matches, so an unknown code can still be seen in the document.
    const std::string text = index < rows ? table[index] : Translate("Undetermined");
    AddProperty(parent, name, caption, text, index);
}

uint16_t ReadWord(const SmbiosStructureView& structure, size_t offset) { return structure.Word(offset); }
uint32_t ReadDword(const SmbiosStructureView& structure, size_t offset) { return structure.Dword(offset); }
uint64_t ReadQword(const SmbiosStructureView& structure, size_t offset) { return structure.Qword(offset); }

// Swaps in place from both ends; with an odd count the middle byte stays, and a count of 0 or 1
// changes nothing.
void ReverseBytes(uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count / 2; ++i) {
        const uint8_t b = buffer[i];
        buffer[i] = buffer[count - 1 - i];
        buffer[count - 1 - i] = b;
    }
}

bool SmbiosSerialHasText(const std::string& text) {
    if (text.empty()) return false;
    // Compares character ranges directly, so the result does not depend on the locale.
    const char c = text[0];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void SetSmbiosVersion(uint8_t major, uint8_t minor) { g_smbios_version = {major, minor}; }

SmbiosVersionNumber SmbiosVersion() { return g_smbios_version; }

bool SmbiosVersionAtLeast(uint8_t major, uint8_t minor) {
    // Until a version is set it is 0.0, and a test for 2.4 or 2.6 fails.
    return g_smbios_version.major != major ? g_smbios_version.major > major : g_smbios_version.minor >= minor;
}
