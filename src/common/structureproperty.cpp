// The structure/property vocabulary: property elements with their display kinds, numeric
// attributes and text items.
#include <sstream>
#include <string>
#include <utility>

#include "common/xmlobject.h"

namespace {

// Floating-point values get the stream's default six significant digits: 1234567.0f becomes
// 1.23457e+06. An unsigned char would come out as a character, so callers widen it first.
template <class T>
std::string DecimalText(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Bases 8 and 16 are honoured and any other base gives decimal. The digits are lowercase and carry
// no prefix: 255 in base 16 is ff. A negative int in base 8 or 16 is written as its unsigned bit
// pattern, so -1 becomes ffffffff with a 32-bit int.
template <class T>
std::string TextInBase(T value, int base) {
    std::ostringstream text;
    if (base == 8)
        text << std::oct;
    else if (base == 16)
        text << std::hex;
    text << value;
    return text.str();
}

}  // namespace

// The other overloads turn their value into text and end here, so the shape of a property element
// is decided in this one place.
void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption,
                                 const std::string& value, int kind) {
    XmlObject property;
    property.SetName("property");
    property.SetAttribute("name", name);
    property.SetAttribute("caption", caption);
    property.SetAttribute("value", value);
    // Comes after the fixed attributes and adds at most one more.
    property.SetPropertyKind(kind);
    AddChild(std::move(property));
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, const char* value,
                                 int kind) {
    // The explicit std::string selects the overload above; passing the pointer on would call this
    // same function without end. A null value becomes an empty text.
    AddPropertyChild(name, caption, std::string(value == nullptr ? "" : value), kind);
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, int value, int kind) {
    AddPropertyChild(name, caption, DecimalText(value), kind);
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, unsigned char value,
                                 int kind) {
    // The number, not the character.
    AddPropertyChild(name, caption, DecimalText(static_cast<unsigned int>(value)), kind);
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, unsigned int value,
                                 int kind) {
    AddPropertyChild(name, caption, DecimalText(value), kind);
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, unsigned long value,
                                 int kind) {
    AddPropertyChild(name, caption, DecimalText(value), kind);
}

void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption,
                                 unsigned long long value, int kind) {
    AddPropertyChild(name, caption, DecimalText(value), kind);
}

// Precision beyond six significant digits is lost in the text.
void XmlObject::AddPropertyChild(const std::string& name, const std::string& caption, float value, int kind) {
    AddPropertyChild(name, caption, DecimalText(value), kind);
}

// Kinds 1, 3 and 4 each set one marker attribute to "1"; any other number leaves the element
// unmarked and is no error.
void XmlObject::SetPropertyKind(int kind) {
    switch (kind) {
        case 1:
            SetAttribute("logical", "1");
            break;
        case 3:
            SetAttribute("techDetail", "1");
            break;
        case 4:
            SetAttribute("hexData", "1");
            break;
        default:
            break;
    }
}

// Returns the attribute that SetAttribute gives back, so the caller can go on working with it.
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, int value, int base) {
    return node.SetAttribute(name, TextInBase(value, base));
}

XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, uint16_t value, int base) {
    return node.SetAttribute(name, TextInBase(static_cast<unsigned int>(value), base));
}

XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, uint32_t value, int base) {
    return node.SetAttribute(name, TextInBase(value, base));
}

// The base is accepted only to match the other overloads; the text is stored as it stands, and
// null as an empty text.
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, const char* value, int) {
    return node.SetAttribute(name, value == nullptr ? "" : value);
}

// The description goes into an attribute like the name and the caption, not into the element's
// content.
XmlObject MakeTextItem(const std::string& name, const std::string& caption, const std::string& description) {
    XmlObject item("<TextItem/>");
    item.SetAttribute("name", name);
    item.SetAttribute("caption", caption);
    item.SetAttribute("description", description);
    return XmlObject(item);
}
