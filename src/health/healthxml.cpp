// The health information as "structure" elements: the resilient-memory configuration, the automatic
// server recovery (ASR) settings and the APIC mode.
#include "health/healthxml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/log.h"
#include "common/text.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "health/data.h"
#include "health/environmentvariables.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/property.h"
#include "health/resilientmemory.h"

namespace {

// One row of the ASR report: name is the variable asked for through IPMI, and caption supplies
// both the element name and the translated caption of its property.
struct AsrVariable {
    const char* name;
    const char* caption;
};

// Properties appear in row order. A row is treated as the binary timeout only when its name equals
// kAsrTimeoutVariable, so the two must change together.
constexpr AsrVariable kAsrInfoTable[] = {
    {"MVHSTS", "Automatic Server Recovery Status"},
    {"MVHCPR", "Automatic Server Recovery Timeout"},
    {"MVHDIS", "Dial In Status"},
    {"MVHDOS", "Dial Out Status"},
    {"MVHDON", "Dial Out Number"},
    {"MVHPGN", "Pager Status"},
    {"MVHPNM", "Pager Number"},
    {"MVHRST", "Last Reboot by ASR Event?"},
    {"MVHRCN", "Automatic Server Recovery Count"},
    {"MVHRLM", "Automatic Server Recovery Limit"},
};

// The ASR timeout is a signed byte, the third of its variable.
constexpr const char* kAsrTimeoutVariable = "MVHCPR";
constexpr size_t kAsrTimeoutByte = 2;
// Serves as the buffer's size and as the length offered to the read.
constexpr int32_t kAsrVariableRoom = 1000;

// The APIC mode sits in bits 2 and 3 of MVSBKT's second byte.
constexpr size_t kApicModeByte = 1;
// Indexed by a two-bit value, so the four texts must stay in the order 0 to 3.
constexpr const char* kApicModes[] = {"Undefined", "Mapped", "Full Table", "Disabled"};

// The two counts of the resilient-memory object are numbers; its other properties are flags.
bool IsResilientMemoryCount(const std::string& name) {
    // Compares the untranslated property names; a name changed in the metadata but not here would
    // turn its count into Yes or No.
    return name == "Number of modules" || name == "Number of cartridges";
}

// The name attribute is derived from the caption before translation, so it stays the same whatever
// text Translate answers.
XmlObject HealthStructure(const char* caption) {
    XmlObject structure;
    structure.SetName("structure");
    structure.SetAttribute("name", CaptionToElementName(caption));
    structure.SetAttribute("caption", Translate(caption));
    structure.SetAttribute("techDetail", "1");
    return structure;
}

// The value goes in as given: a caller that wants it translated does so first, as the flags and
// the APIC mode do.
void AddHealthProperty(XmlObject& structure, const std::string& caption, const std::string& value) {
    structure.AddPropertyChild(CaptionToElementName(caption), Translate(caption), value, 0);
}

// A variable's data as text: up to its length (at most the room less its zero) or its first zero.
std::string VariableText(const unsigned char* data, int32_t length) {
    // The test for 0 or below comes before the cast, because a negative length would become a huge
    // size_t. A length of 1000 is cut to 999.
    const size_t limit =
        length <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), kAsrVariableRoom - 1);
    const char* text = reinterpret_cast<const char*>(data);
    // The bytes A, B, 0, C with a length of 4 give "AB"; without a zero byte the text ends at the
    // limit.
    return std::string(text, strnlen(text, limit));
}

}  // namespace

// Plain comparisons keep the result independent of the C locale, and a negative char simply falls
// outside the range.
char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// White space only sets a flag; the next other character is upper-cased and clears it, so "Number
// of modules" becomes numberOfModules and trailing spaces leave no trace.
std::string CaptionToElementName(const std::string& caption) {
    if (caption.empty()) return std::string();
    std::string name(1, ToLowerAscii(caption[0]));
    bool afterWhitespace = false;
    for (size_t i = 1; i < caption.size(); ++i) {
        const char c = caption[i];
        if (IsWhitespaceChar(c)) {
            afterWhitespace = true;
            continue;
        }
        name += afterWhitespace ? ToUpperAscii(c) : c;
        afterWhitespace = false;
    }
    return name;
}

// Values are written as toString gives them, untranslated. A member without data still gets its
// child, with an empty value.
void StructData::AppendStructDataProperties(XmlObject& xml) const {
    Enumeration<PropertyData*> properties = getProperties();
    while (properties.hasMore()) {
        const PropertyData* property = properties.next();
        const std::string name = property->getPropertyMetaData()->getName();
        const Data* data = property->getData();
        xml.AddPropertyChild(CaptionToElementName(name), Translate(name),
                             data != nullptr ? data->toString() : std::string(), 0);
    }
}

std::string qorGetResilientMemoryInfoXml() {
    if (qorIsHealthAvailable() == 0) return std::string();
    XmlObject structure = HealthStructure("Resilient Memory Info");
    HealthDriverFacade* facade = GetHealthDriverFacade();
    // Without a facade or its resilient-memory object the structure is still returned, with its
    // attributes but no properties.
    if (const ResilientMemory* memory = facade != nullptr ? facade->getResilientMemory() : nullptr) {
        Enumeration<PropertyData*> properties = memory->getProperties();
        while (properties.hasMore()) {
            const PropertyData* property = properties.next();
            const std::string caption = property->getPropertyMetaData()->getName();
            const Data* data = property->getData();
            const std::string text = data != nullptr ? data->toString() : std::string();
            AddHealthProperty(structure, caption,
                              IsResilientMemoryCount(caption) ? text : Translate(text == "0" ? "No" : "Yes"));
        }
    }
    return structure.ToString();
}

std::string qorGetAsrInfoXml() {
    if (qorIsHealthAvailable() == 0) return std::string();
    XmlObject structure = HealthStructure("ASR Info");
    for (const AsrVariable& variable : kAsrInfoTable) {
        // Declared inside the loop so that each variable starts from a zeroed buffer and no bytes
        // of the one before can show through.
        unsigned char data[kAsrVariableRoom] = {};
        int32_t length = kAsrVariableRoom;
        if (!readEvThroughIpmi(variable.name, data, &length)) continue;
        const bool timeout = std::strcmp(variable.name, kAsrTimeoutVariable) == 0;
        // The cast to int8_t gives the timeout its sign: 0Ah prints as 10 and FFh as -1.
        AddHealthProperty(structure, variable.caption,
                          timeout ? FormatString("%d", static_cast<int8_t>(data[kAsrTimeoutByte]))
                                  : VariableText(data, length));
    }
    return structure.ToString();
}

std::string qorGetApicInfoXml() {
    if (qorIsHealthAvailable() == 0) return std::string();
    XmlObject structure = HealthStructure("APIC Info");
    unsigned char data[kSbktLength];
    // The buffer starts uninitialised, so it is looked at only after a successful read. A byte of
    // 08h shifted right by 2 gives 2, "Full Table"; the mask drops the higher bits.
    if (ReadSbktThroughIpmi(data, kApicModeByte))
        AddHealthProperty(structure, "APIC Mode", Translate(kApicModes[(data[kApicModeByte] >> 2) & 3]));
    return structure.ToString();
}
