/*
 * Reads the configuration space of a PCI function and writes it as XML properties: class codes,
 * bridge fields, base addresses, command and status bits, and a hex dump of the first 64 bytes.
 * AddHeaderGroupProperties calls the header readers in the order in which their properties appear,
 * while AddConfigSpaceStructure adds the dump as a child structure of its own. Formatted values
 * pass from the AddFormattedProperty overloads through FormatValue to AddPciProperty, which builds
 * the element. Register bits are driven by tables, so a row's place in its table is its place in
 * the output. Each reader fetches its dwords afresh, so values shown side by side may stem from
 * different moments.
 */
#include "inventory/pcisummarydocument.h"

#include <algorithm>
#include <boost/format.hpp>
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/translator.h"
#include "common/xmlobject.h"
#include "platform/portio.h"

namespace {

using pcisummary::kKindNone;
using pcisummary::kKindTechDetail;

// Configuration dwords of the header.
constexpr uint8_t kDwordCommandStatus = 1;
// An index counts dwords, not bytes: 2 stands for the bytes 8 to 11 of the configuration space.
constexpr uint8_t kDwordClass = 2;
constexpr uint8_t kDwordHeader = 3;
constexpr uint8_t kDwordFirstBar = 4;
// Bus numbers only in a bridge header; in a device header dwords 6 and 7 are base address
// registers, so the layout has to be checked before they are read as anything else.
constexpr uint8_t kDwordBusNumbers = 6;
constexpr uint8_t kDwordSecondaryStatus = 7;
// Holds the subsystem identifiers in a device header only; a bridge keeps part of a memory window
// there.
constexpr uint8_t kDwordSubsystem = 11;
// The low two bytes, interrupt line and pin, mean the same in both layouts. The high half is
// bridge control only on a bridge.
constexpr uint8_t kDwordInterrupt = 15;

// Dwords 4 to 9 for a device, but only 4 and 5 for a bridge, whose bus numbers follow at 6.
constexpr int kBarsOfDevice = 6;
constexpr int kBarsOfBridge = 2;
// Drops bit 7, which marks a device with several functions and says nothing about the layout.
constexpr uint8_t kHeaderLayoutMask = 0x7F;
constexpr uint8_t kHeaderLayoutBridge = 0x01;
constexpr int kConfigSpaceRows = 4;
constexpr int kConfigSpaceRowBytes = 16;

// How a register bit (or field) becomes a value.
enum class BitForm { kYesNo, kNumber, kDevselTiming };

struct RegisterBit {
    const char* name;
    // English text that also serves as the key for Translate when the row is written.
    const char* caption;
    // Position within the 16-bit register, not within the dword it was read from. For
    // kDevselTiming it is the lower bit of a two-bit field.
    uint8_t bit;
    BitForm form;
};

// Bridge control: configuration dword 15 bits 16-31. Bit 4 (VGA 16-bit decode) is not shown.
constexpr RegisterBit kBridgeControlBits[] = {
    {"perrResponse", "Parity Error Response", 0, BitForm::kYesNo},
    {"serrEnable", "PCI Signal Error (SERR#) Enable", 1, BitForm::kYesNo},
    {"isaEnable", "ISA Enable", 2, BitForm::kYesNo},
    {"vgaEnable", "VGA Enable", 3, BitForm::kYesNo},
    {"masterAbort", "Master Abort Mode", 5, BitForm::kNumber},
    {"secondBusReset", "Secondary Bus Reset", 6, BitForm::kYesNo},
    {"fastB2BEnable", "Fast Back-to-Back Enable", 7, BitForm::kYesNo},
    {"primaryDCT", "Primary Discard Timeout", 8, BitForm::kNumber},
    {"secondDCT", "Secondary Discard Timeout", 9, BitForm::kNumber},
    {"dcTimerStatus", "Discard Timer Status", 10, BitForm::kNumber},
    {"dcTimerSERR", "Discard PCI Signal Error (SERR#) Enable", 11, BitForm::kNumber},
};

// Command register: configuration dword 1 bits 0-15.
constexpr RegisterBit kCommandBits[] = {
    {"iospace", "I/O Space Enable", 0, BitForm::kYesNo},
    {"memspace", "Memory Space Enable", 1, BitForm::kYesNo},
    {"busMaster", "Bus Master Enable", 2, BitForm::kYesNo},
    {"specialCycle", "Special Cycle Monitoring Enable", 3, BitForm::kYesNo},
    {"memWrtInv", "Memory Write and Invalidate Enable", 4, BitForm::kYesNo},
    {"vgaSnoop", "VGA Palette Snoop Enable", 5, BitForm::kYesNo},
    {"perrResponse", "Parity Error Response Enable", 6, BitForm::kYesNo},
    {"stepCtrl", "Stepping Control Enable", 7, BitForm::kYesNo},
    {"serrNum", "PCI Signal Error (SERR#) Enabled", 8, BitForm::kYesNo},
    {"fastB2B", "Fast Back-to-Back Capable", 9, BitForm::kYesNo},
};

// Status register: configuration dword 1 bits 16-31.
constexpr RegisterBit kStatusBits[] = {
    {"capslist", "Capabilities List", 4, BitForm::kYesNo},
    {"cap66MHZ", "66MHz-Capable", 5, BitForm::kYesNo},
    {"capfastB2B", "Fast Back-to-Back Capable", 7, BitForm::kYesNo},
    {"dataParity", "Master Data Parity Error", 8, BitForm::kYesNo},
    {"devselTiming", "Device Select (DEVSEL#) Timing", 9, BitForm::kDevselTiming},
    {"sigTargetAbort", "Signaled Target Abort", 11, BitForm::kYesNo},
    {"recTargetAbort", "Received Target Abort", 12, BitForm::kYesNo},
    {"recMasterAbort", "Received Master Abort", 13, BitForm::kYesNo},
    {"sigSERR", "Signaled System Error (SERR#)", 14, BitForm::kYesNo},
    {"detectPERR", "Detected Parity Error", 15, BitForm::kYesNo},
};

// Indexed by a two-bit value, so all four entries are needed to keep each index in range.
constexpr const char* kDevselTimings[] = {"Fast", "Medium", "Slow", "Unknown"};

const char* YesNo(bool set) { return set ? "Yes" : "No"; }

// The one conversion of a writer's format: "%", an optional "0" flag, an optional width and one of
// d, i, u, x, X or s, with plain text (no "%") before and after it. That covers every format the
// writers use and is written here directly; any other format goes to boost::format.
struct ValueConversion {
    // Both views point into the format text, which must outlive this struct.
    std::string_view before;
    std::string_view after;
    bool zero_fill = false;
    // A minimum, not a limit: a longer value is written in full.
    size_t width = 0;
    char conversion = 0;
};

// Splits a format into its parts, or returns nullopt to hand it to boost::format. "%02Xh" gives an
// empty before, zero_fill, width 2, conversion 'X' and after "h".
std::optional<ValueConversion> ParseValueConversion(const char* format) {
    const std::string_view text(format);
    const size_t percent = text.find('%');
    if (percent == std::string_view::npos) return std::nullopt;
    ValueConversion spec;
    spec.before = text.substr(0, percent);
    size_t at = percent + 1;
    // Only the first 0 is the flag; digits after it count towards the width, so "%08X" means fill
    // with zeros to width 8.
    if (at < text.size() && text[at] == '0') {
        spec.zero_fill = true;
        ++at;
    }
    // A width of more than two digits is nothing the writers ask for.
    for (int digits = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (++digits > 2) return std::nullopt;
        spec.width = spec.width * 10 + static_cast<size_t>(text[at] - '0');
    }
    // The length test must come first, since a format may end right after its percent sign. Other
    // flags, precisions and "%%" also stop here.
    if (at >= text.size() || std::string_view("diuxXs").find(text[at]) == std::string_view::npos)
        return std::nullopt;
    spec.conversion = text[at];
    spec.after = text.substr(at + 1);
    // A second percent sign means another conversion or an escaped "%%", neither of which Compose
    // can write.
    if (spec.after.find('%') != std::string_view::npos) return std::nullopt;
    return spec;
}

// Pads on the left only. For "%02Xh" the body "A" becomes "0Ah", while the body "1234" becomes
// "1234h".
std::string Compose(const ValueConversion& spec, std::string_view body) {
    std::string text;
    text.reserve(spec.before.size() + std::max(spec.width, body.size()) + spec.after.size());
    text.append(spec.before);
    // The comparison also keeps the unsigned subtraction from wrapping when the body is longer
    // than the width.
    if (body.size() < spec.width) text.append(spec.width - body.size(), spec.zero_fill ? '0' : ' ');
    text.append(body);
    text.append(spec.after);
    return text;
}

// boost::format takes the number as its own type whatever the conversion says: "%d" of an unsigned
// dword is unsigned, and "%08X" of a 64-bit value keeps all its digits.
template <typename T>
std::string FormatValue(const char* format, T value) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if constexpr (std::is_signed_v<T>) negative = value < 0;
    const std::optional<ValueConversion> spec = ParseValueConversion(format);
    // Negative numbers go to boost::format, because Compose would put the fill before the sign: -5
    // under "%04d" would come out as "00-5". A number under "%s" goes there too.
    if (spec && spec->conversion != 's' && !negative) {
        const bool hexadecimal = spec->conversion == 'x' || spec->conversion == 'X';
        // The longest text is a 64-bit number in decimal, 20 digits, so std::to_chars cannot run
        // out of room and its error code is not looked at.
        char digits[24];
        // std::to_chars writes no terminating null, so end is the only mark of where the digits
        // stop.
        char* const end = std::to_chars(digits, digits + sizeof digits, value, hexadecimal ? 16 : 10).ptr;
        // std::to_chars gives lowercase hex digits, so "X" needs them raised afterwards.
        if (spec->conversion == 'X') {
            for (char* c = digits; c != end; ++c)
                if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
        }
        return Compose(*spec, std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // Throws a boost exception when the format is malformed or does not take exactly one argument.
    return (boost::format(format) % value).str();
}

// The value must not be null, as Compose takes it as a string_view; AddFormattedProperty replaces
// null with "" beforehand.
std::string FormatValue(const char* format, const char* value) {
    const std::optional<ValueConversion> spec = ParseValueConversion(format);
    if (spec && spec->conversion == 's') return Compose(*spec, value);
    return (boost::format(format) % value).str();
}

// Writes one property per table row. With a command register of 0006h, iospace is "No" while
// memspace and busMaster are "Yes".
void AddRegisterBits(XmlObject& element, const RegisterBit* rows, size_t count, uint16_t reg) {
    for (size_t i = 0; i < count; ++i) {
        const RegisterBit& row = rows[i];
        const unsigned bit = (reg >> row.bit) & 1u;
        switch (row.form) {
            case BitForm::kYesNo:
                // Only the caption is translated; the value stays the plain word from YesNo.
                AddFormattedProperty(element, row.name, Translate(row.caption), "%s", YesNo(bit != 0),
                                     kKindTechDetail);
                break;
            case BitForm::kNumber:
                // The cast selects the int32_t overload of AddFormattedProperty, and the value is
                // written as 0 or 1.
                AddFormattedProperty(element, row.name, Translate(row.caption), "%d",
                                     static_cast<int32_t>(bit), kKindTechDetail);
                break;
            case BitForm::kDevselTiming:
                // Takes two bits from the row's position up: a status of 0210h shifted right by 9
                // is 1, which gives "Medium".
                element.AddPropertyChild(row.name, Translate(row.caption),
                                         Translate(kDevselTimings[(reg >> row.bit) & 3u]), kKindTechDetail);
                break;
        }
    }
}

// Deduces the row count from the table itself, so rows can be added or removed without a count to
// keep in step.
template <size_t N>
void AddRegisterBits(XmlObject& element, const RegisterBit (&rows)[N], uint16_t reg) {
    AddRegisterBits(element, rows, N, reg);
}

// Index 0 is the lowest byte: for 01060102h, index 3 gives 01h and index 0 gives 02h. The index
// must stay within 0 to 3, as a shift by 32 or more is undefined.
uint8_t ByteOf(uint32_t dword, int index) { return static_cast<uint8_t>(dword >> (8 * index)); }
uint16_t HighWord(uint32_t dword) { return static_cast<uint16_t>(dword >> 16); }

}  // namespace

// The declaration promises UTF-8, so texts put below this root have to be in that encoding.
XmlObject MakePciSummaryRoot() {
    XmlObject root;
    root.SetName("structure");
    root.SetAttribute("name", "pciSummary");
    root.SetAttribute("caption", Translate("PCI Summary"));
    root.SetDeclarationAttribute("encoding", "UTF-8");
    return root;
}

// An empty class_name leaves the attribute out altogether instead of writing it empty. The
// property is completed before it is moved into the parent, since the local object is not to be
// used after that.
void AddPciProperty(XmlObject& parent, const std::string& name, const std::string& class_name,
                    const std::string& caption, const std::string& value, int kind) {
    XmlObject property;
    property.SetName("property");
    property.SetAttribute("name", name);
    if (!class_name.empty()) property.SetAttribute("class", class_name);
    property.SetAttribute("caption", caption);
    property.SetAttribute("value", value);
    SetPropertyKind(property, kind);
    parent.AddChild(std::move(property));
}

// Bytes and words are formatted as unsigned numbers, never as characters.
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint8_t value, int kind) {
    AddPciProperty(parent, name, "", caption, FormatValue(format, static_cast<unsigned>(value)), kind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint16_t value, int kind) {
    AddPciProperty(parent, name, "", caption, FormatValue(format, static_cast<unsigned>(value)), kind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, int32_t value, int kind) {
    AddPciProperty(parent, name, "", caption, FormatValue(format, value), kind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint32_t value, int kind) {
    AddPciProperty(parent, name, "", caption, FormatValue(format, value), kind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, uint64_t value, int kind) {
    AddPciProperty(parent, name, "", caption, FormatValue(format, value), kind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                          const char* format, const char* value, int kind) {
    // Null becomes an empty text here, before FormatValue measures the string.
    AddPciProperty(parent, name, "", caption, FormatValue(format, value != nullptr ? value : ""), kind);
}

// The uint8_t parameter converts a wider integer before an overload is chosen, so only the low
// byte of such an argument is shown.
void AddByteProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                     const char* format, uint8_t value, int kind) {
    AddFormattedProperty(parent, name, caption, format, value, kind);
}

// The name bypasses FormatValue, so percent signs in it have no effect.
void AddVendorNameProperty(XmlObject& parent, const std::string& vendor_name) {
    AddPciProperty(parent, "vendorName", "", Translate("Vendor Name"), vendor_name, kKindNone);
}

void SetPropertyKind(XmlObject& element, int kind) { element.SetPropertyKind(kind); }

// The header type is byte 2 of dword 3. It is returned whole, with the multi-function bit still in
// it, so compare it through IsBridgeHeaderType.
uint8_t ReadPciHeaderType(uint8_t bus, uint8_t device, uint8_t function) {
    return ByteOf(ReadPciConfigDword(bus, device, function, kDwordHeader), 2);
}

bool IsBridgeHeaderType(uint8_t header_type) {
    // Both 01h and 81h count as a bridge; all other layouts are treated as a device by the
    // callers.
    return (header_type & kHeaderLayoutMask) == kHeaderLayoutBridge;
}

uint32_t ReadPciSubsystemDword(uint8_t bus, uint8_t device, uint8_t function) {
    // Dword 11 means something else on a bridge, so 0 is returned there. A caller cannot tell this
    // 0 from a device whose register reads 0.
    if (IsBridgeHeaderType(ReadPciHeaderType(bus, device, function))) return 0;
    return ReadPciConfigDword(bus, device, function, kDwordSubsystem);
}

// One dword holds all four values, the class in the top byte: 01060102h gives class 01h, sub-class
// 06h, interface 01h and revision 02h.
void AddClassCodeProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t dword = ReadPciConfigDword(bus, device, function, kDwordClass);
    AddByteProperty(element, "classCode", Translate("Class Code"), "%02Xh", ByteOf(dword, 3),
                    kKindTechDetail);
    AddByteProperty(element, "subClassCode", Translate("Sub-Class Code"), "%02Xh", ByteOf(dword, 2),
                    kKindTechDetail);
    AddByteProperty(element, "progInterface", Translate("Programming Interface Byte"), "%02Xh",
                    ByteOf(dword, 1), kKindTechDetail);
    AddByteProperty(element, "revisionID", Translate("Revision ID"), "%02Xh", ByteOf(dword, 0),
                    kKindTechDetail);
}

void AddBridgeProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t header = ReadPciConfigDword(bus, device, function, kDwordHeader);
    // Adds nothing for other layouts, so it can be called for any function. The check has to
    // precede the reads below, whose dwords have another meaning on a device.
    if (!IsBridgeHeaderType(ByteOf(header, 2))) return;
    const uint32_t buses = ReadPciConfigDword(bus, device, function, kDwordBusNumbers);
    const uint32_t secondary = ReadPciConfigDword(bus, device, function, kDwordSecondaryStatus);
    const uint32_t interrupt = ReadPciConfigDword(bus, device, function, kDwordInterrupt);
    // A bus dword of 00050201h gives latency 00h, primary bus 01h, secondary 02h and subordinate
    // 05h.
    AddFormattedProperty(element, "latencyTimer2", Translate("Secondary Latency Timer"), "%02Xh",
                         ByteOf(buses, 3), kKindTechDetail);
    AddFormattedProperty(element, "primaryBusNum", Translate("Primary Bus Number"), "%02Xh", ByteOf(buses, 0),
                         kKindTechDetail);
    AddFormattedProperty(element, "secondBusNum", Translate("Secondary Bus Number"), "%02Xh",
                         ByteOf(buses, 1), kKindTechDetail);
    AddFormattedProperty(element, "subordBusNum", Translate("Subordinate Bus Number"), "%02Xh",
                         ByteOf(buses, 2), kKindTechDetail);
    // A 16-bit value under a width of 2: 2280h is written in full as "2280h", while 0 comes out as
    // "00h".
    AddFormattedProperty(element, "secondStatus", Translate("Secondary Status"), "%02Xh", HighWord(secondary),
                         kKindTechDetail);
    AddRegisterBits(element, kBridgeControlBits, HighWord(interrupt));
}

void AddBarProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t header = ReadPciConfigDword(bus, device, function, kDwordHeader);
    // Reading six registers on a bridge would present its bus numbers and windows as base
    // addresses.
    const int bars = IsBridgeHeaderType(ByteOf(header, 2)) ? kBarsOfBridge : kBarsOfDevice;
    for (int n = 0; n < bars; ++n) {
        // BAR5 of a device is dword 9. The value is shown raw, with its low flag bits, and a
        // 64-bit address takes two consecutive entries, the low half first.
        const uint32_t bar =
            ReadPciConfigDword(bus, device, function, static_cast<uint8_t>(kDwordFirstBar + n));
        AddFormattedProperty(element, "BAR" + std::to_string(n),
                             Translate("Base Address Register") + " " + std::to_string(n), "%08X", bar,
                             kKindTechDetail);
    }
}

void AddCommandRegisterProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t dword = ReadPciConfigDword(bus, device, function, kDwordCommandStatus);
    // The cast keeps the low half, the command register.
    AddRegisterBits(element, kCommandBits, static_cast<uint16_t>(dword));
}

void AddStatusRegisterProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t dword = ReadPciConfigDword(bus, device, function, kDwordCommandStatus);
    // The status register is the high half of the dword that also holds the command register, so
    // the bit positions in kStatusBits count from bit 16.
    AddRegisterBits(element, kStatusBits, HighWord(dword));
}

void AddHeaderMiscProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t header = ReadPciConfigDword(bus, device, function, kDwordHeader);
    const uint32_t interrupt = ReadPciConfigDword(bus, device, function, kDwordInterrupt);
    // The register's value as it stands, although the register counts dwords, not bytes.
    element.AddPropertyChild("cacheLine", Translate("Cache Line Size"),
                             std::to_string(ByteOf(header, 0)) + " " + Translate("Bytes"), kKindTechDetail);
    AddFormattedProperty(element, "latencyTimer", Translate("Latency Timer"), "%02Xh", ByteOf(header, 1),
                         kKindTechDetail);
    // The whole byte decides between "Yes" and "No", and the code is its low four bits: 83h gives
    // "Yes" and 3.
    const uint8_t bist = ByteOf(header, 3);
    AddFormattedProperty(element, "bist", Translate("Built-In Self Test"), "%s", YesNo(bist != 0),
                         kKindTechDetail);
    // A zero byte leaves bistCode out of the XML, so a reader of the document must not expect it.
    if (bist != 0)
        AddFormattedProperty(element, "bistCode", Translate("BIST Completion Code"), "%d",
                             static_cast<uint8_t>(bist & 0x0F), kKindTechDetail);
    AddFormattedProperty(element, "interruptPin", Translate("Interrupt Pin"), "%02Xh", ByteOf(interrupt, 1),
                         kKindTechDetail);
    AddFormattedProperty(element, "interruptLine", Translate("Interrupt Line"), "%02Xh", ByteOf(interrupt, 0),
                         kKindTechDetail);
}

void AddHeaderGroupProperties(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    // The same sequence serves devices and bridges, since the functions that depend on the layout
    // check the header type themselves.
    AddClassCodeProperties(element, bus, device, function);
    AddBridgeProperties(element, bus, device, function);
    AddBarProperties(element, bus, device, function);
    AddCommandRegisterProperties(element, bus, device, function);
    AddStatusRegisterProperties(element, bus, device, function);
    AddHeaderMiscProperties(element, bus, device, function);
}

// Dumps 4 rows of 16 bytes, read one by one. Every function gets the same 64 bytes, whatever its
// header layout.
void AddConfigSpaceStructure(XmlObject& element, uint8_t bus, uint8_t device, uint8_t function) {
    XmlObject config;
    config.SetName("structure");
    config.SetAttribute("techDetail", "1");
    config.SetAttribute("name", "configSpace");
    config.SetAttribute("caption", Translate("Configuration Space"));
    for (int row = 0; row < kConfigSpaceRows; ++row) {
        std::string value;
        for (int column = 0; column < kConfigSpaceRowBytes; ++column) {
            // Separates the values without a leading or trailing gap, so a row is 16 pairs of
            // digits and 15 gaps, 62 characters.
            if (column > 0) value += "  ";
            // The largest offset is 3 * 16 + 15 = 63, which fits the uint8_t; more than 16 rows
            // would wrap back to the start.
            const uint8_t offset = static_cast<uint8_t>(row * kConfigSpaceRowBytes + column);
            value +=
                FormatValue("%02X", static_cast<unsigned>(ReadPciConfigByte(bus, device, function, offset)));
        }
        XmlObject property;
        property.SetName("property");
        property.SetAttribute("name", "configSpace" + std::to_string(row));
        // The row number, not the byte offset.
        property.SetAttribute("caption", FormatValue("%02Xh:", static_cast<unsigned>(row)));
        property.SetAttribute("hexData", "1");
        property.SetAttribute("value", value);
        config.AddChild(std::move(property));
    }
    // Moved in last, once all rows are attached, because config must not be used after the move.
    element.AddChild(std::move(config));
}
