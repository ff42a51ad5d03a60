// The FRU document: the decoded fields as properties under a root that describes the FRU, the
// mezzanine ports of the maker's multi-records, and a hex dump of the whole image.
#include <algorithm>

#include "common/log.h"
#include "common/translator.h"
#include "management/varnfruparser.h"

namespace {

// The kind decides how AddAreaProperties treats a row. Only kEvenEmpty lets an empty text through,
// so an empty serial number gets no validity verdict at all.
enum class RowKind {
    kText,         // written when the text is not empty
    kEvenEmpty,    // written whenever the area is present
    kSerialValid,  // whether the text is all letters and digits
    kChecksum,     // the product area's checksum byte, when not 0
};

// One table row ties an area to one property. The name goes out as it stands, while the caption is
// passed through Translate first.
struct AreaRow {
    uint32_t section;
    const char* name;
    const char* caption;
    // A pointer to member, so one constant table serves each parser's own texts_. It is null in
    // the checksum row, which must therefore never be read through it.
    std::string FruTexts::*text;
    RowKind kind;
};

// In document order.
constexpr AreaRow kAreaRows[] = {
    {kFruSectionInternalUse, "chassisPartNumber", "Chassis Number", &FruTexts::chassis_part_number,
     RowKind::kEvenEmpty},
    {kFruSectionChassis, "chassisPartNumber", "Chassis part number", &FruTexts::chassis_part_number,
     RowKind::kText},
    {kFruSectionChassis, "chassisSerialNumber", "Chassis serial number", &FruTexts::chassis_serial_number,
     RowKind::kText},
    {kFruSectionBoard, "boardManufactureName", "Board Area Manufacturer name", &FruTexts::board_manufacturer,
     RowKind::kText},
    {kFruSectionBoard, "boardProductName", "Board Area Product name", &FruTexts::board_product_name,
     RowKind::kText},
    {kFruSectionBoard, "isBoardSerialNumberValid", "Is the Board Area Serial number valid?",
     &FruTexts::board_serial_number, RowKind::kSerialValid},
    {kFruSectionBoard, "boardSerialNumber", "Board Area Serial number", &FruTexts::board_serial_number,
     RowKind::kText},
    {kFruSectionBoard, "boardOEMAssemblyPartNumber", "Board Area OEM Part number",
     &FruTexts::board_oem_assembly_part_number, RowKind::kText},
    {kFruSectionBoard, "boardSparePartNumber", "Board Area Spare Part number", &FruTexts::board_part_number,
     RowKind::kText},
    {kFruSectionBoard, "boardFruFileId", "Board Area FRU file ID", &FruTexts::board_fru_file_id,
     RowKind::kText},
    {kFruSectionProduct, "productManufactureName", "Product Area Manufacturer name",
     &FruTexts::product_manufacturer, RowKind::kText},
    {kFruSectionProduct, "productProductName", "Product Area Product name", &FruTexts::product_name,
     RowKind::kText},
    {kFruSectionProduct, "productSKUNumber", "Product Area SKU number", &FruTexts::product_part_number,
     RowKind::kText},
    {kFruSectionProduct, "productVersionNumber", "Product Area Version", &FruTexts::product_version,
     RowKind::kText},
    {kFruSectionProduct, "productSerialNumber", "Product Area Serial Number",
     &FruTexts::product_serial_number, RowKind::kText},
    {kFruSectionProduct, "productAssetTag", "Product Area Asset Tag", &FruTexts::product_asset_tag,
     RowKind::kText},
    {kFruSectionProduct, "productChecksum", "Product Area Checksum", nullptr, RowKind::kChecksum},
};

constexpr size_t kRawLineBytes = 16;
constexpr size_t kRawGroupBytes = 4;

// Plain range tests keep the answer independent of the locale and well defined for a negative
// char, which std::isalnum is not.
bool IsAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True for an empty text as well, so a caller that wants a real verdict has to rule that out
// first, as AddAreaProperties does.
bool IsAllAlphanumeric(const std::string& text) {
    return std::all_of(text.begin(), text.end(), IsAsciiAlphanumeric);
}

// A nameless root holding a nameless group with one property.
XmlObject SinglePropertyDocument(const char* name, const char* caption) {
    XmlObject group;
    group.AddPropertyChild(name, Translate(caption), Translate("Verify FRU data"), 0);
    XmlObject root;
    root.AddChild(group);
    return root;
}

}  // namespace

// Takes no image, so unlike the header error document this one carries no hex dump.
XmlObject VarnFruParser::ReadFailureDocument() const {
    return SinglePropertyDocument("fruReadBufEmptyError", "EEPROM read failure");
}

// The dump hangs directly under the root, beside the group with the error property, so the bytes
// can still be inspected although no area was decoded from them.
XmlObject VarnFruParser::HeaderErrorDocument(const uint8_t* image, uint32_t length) const {
    XmlObject root = SinglePropertyDocument("fruHeaderError", "FRU Header is invalid");
    root.AddChild(RawFruDataXml(image, length));
    return root;
}

XmlObject VarnFruParser::MultiRecordDocument(const XmlObject& records) const {
    XmlObject section;
    section.SetName("MultiRecordSection");
    section.AddChild(records);
    XmlObject group;
    group.AddChild(section);
    XmlObject root;
    root.AddChild(group);
    return root;
}

// The areas must be parsed before this call, because the root's description and the area
// properties are read from texts_. The records element comes in finished, and each element here is
// filled before it is added to its parent.
XmlObject VarnFruParser::WholeDocument(const uint8_t* image, uint32_t length, bool device_root,
                                       const XmlObject& records) {
    XmlObject root = RootXml(device_root);
    XmlObject inner;
    // The header section stands for the status and every area together; the subtype 0 plays no
    // part in it.
    inner.AddChild(SectionXml(kFruSectionHeader, 0));
    inner.AddChild(records);
    inner.AddChild(RawFruDataXml(image, length));
    XmlObject outer;
    outer.AddChild(inner);
    root.AddChild(outer);
    return root;
}

// Only the device form carries fru_name_; the structure form has a fixed name.
XmlObject VarnFruParser::RootXml(bool device_root) const {
    XmlObject root;
    if (device_root) {
        root.SetName("device");
        root.SetAttribute("name", fru_name_);
        root.SetAttribute("class", "bladesOption");
        root.SetAttribute("caption", "Mezzanine Fru Data");
    } else {
        root.SetName("structure");
        root.SetAttribute("name", "mfgFRU");
        root.SetAttribute("caption", "Mfg Fru Data");
    }
    // The board product name is also empty when its field is missing or binary, and the fixed text
    // then stands in.
    root.SetAttribute("description",
                      texts_.board_product_name.empty() ? "Mezzanine Fru Data" : texts_.board_product_name);
    return root;
}

// The subtype matters only for a record header section. A section number that matches no branch
// gives back an element without name or properties.
XmlObject VarnFruParser::SectionXml(uint32_t section, uint8_t subtype) {
    XmlObject element;
    if (section == kFruSectionHeader) {
        // A status above kFruUnknownError keeps its message untranslated.
        const std::string message =
            status_ <= kFruUnknownError ? Translate(FruStatusMessage(status_)) : FruStatusMessage(status_);
        element.AddPropertyChild("fruStatus", Translate("FRU Status"), message, 0);
        // Relies on the area section numbers being consecutive; areas the image lacks add nothing.
        for (uint32_t area = kFruSectionInternalUse; area <= kFruSectionProduct; ++area)
            AddAreaProperties(element, area);
    } else if (section <= kFruSectionProduct) {
        AddAreaProperties(element, section);
    } else if (section == kFruSectionRecordHeader) {
        AddPortProperties(element, subtype);
    }
    return element;
}

// The section number doubles as the index of the header byte holding that area's offset, and an
// offset of 0 means the area is absent. The header is tested first, so without one no area counts
// as present.
bool VarnFruParser::AreaPresent(uint32_t section) const { return header_ && (*header_)[section] != 0; }

void VarnFruParser::AddAreaProperties(XmlObject& element, uint32_t section) const {
    if (!AreaPresent(section)) return;
    for (const AreaRow& row : kAreaRows) {
        if (row.section != section) continue;
        const std::string caption = Translate(row.caption);
        // Has to be settled before the text is fetched below, since this row's member pointer is
        // null. The byte is printed in decimal: 1Fh becomes "31".
        if (row.kind == RowKind::kChecksum) {
            if (texts_.product_checksum != 0)
                element.AddPropertyChild(row.name, caption, FormatString("%d", texts_.product_checksum), 0);
            continue;
        }
        const std::string& text = texts_.*row.text;
        if (row.kind != RowKind::kEvenEmpty && text.empty()) continue;
        if (row.kind == RowKind::kSerialValid)
            element.AddPropertyChild(row.name, caption, Translate(IsAllAlphanumeric(text) ? "Yes" : "No"), 0);
        else
            element.AddPropertyChild(row.name, caption, text, 0);
    }
}

// Numbering runs on through the member mezz_port_id_, so it continues from one record to the next.
// With the counter at 1 and only the first and third ports present, they become MezzPortID1 and
// MezzPortID2, and the counter is left at 3. A present port without an address still gets its
// property and uses a number.
void VarnFruParser::AddPortProperties(XmlObject& element, uint8_t subtype) {
    const std::string caption = Translate("World Wide Part Number");
    if (subtype == kFruMezzPortSubtype) {
        for (const MezzPortEntry& port : ports_) {
            if (!port.present) continue;
            const std::string number = FormatString("%u", mezz_port_id_);
            element.AddPropertyChild("MezzPortID" + number, caption + number, port.address, 0);
            ++mezz_port_id_;
        }
    } else if (subtype == kFruWwidSubtype) {
        // The list holds every subtype-32h record's addresses so far, numbered on from the counter.
        for (size_t i = 0; i < addresses_.size(); ++i) {
            // An empty address, which a record with address size 0 yields, is left out but keeps
            // its number, because the number comes from the index. With the counter at 3 and the
            // second of three addresses empty, MezzPortID3 and MezzPortID5 are written. The
            // counter itself does not move here.
            if (addresses_[i].empty()) continue;
            const std::string number = FormatString("%zu", i + mezz_port_id_);
            element.AddPropertyChild("MezzPortID" + number, caption + number, addresses_[i], 0);
        }
    }
}

// A null or zero-length image gives the element with its attributes and no lines, since the view
// then has length 0.
XmlObject VarnFruParser::RawFruDataXml(const uint8_t* image, uint32_t length) const {
    XmlObject element;
    element.SetName("structure");
    element.SetAttribute("name", "RawFruData_" + fru_name_);
    element.SetAttribute("caption", "Fru Data from EEPROM");
    element.SetAttribute("techDetail", "1");
    AddRawLines(element, FruBytes(image, length));
    return element;
}

// The last line takes what is left: 40 bytes give lines of 16, 16 and 8.
void VarnFruParser::AddRawLines(XmlObject& element, const FruBytes& image) const {
    for (size_t first = 0; first < image.Length(); first += kRawLineBytes)
        AddRawLine(element, image, first, image.CountInside(first, kRawLineBytes));
}

// The count must be at least 1, because the label shows the last offset inclusively: first 32 with
// count 8 gives "0020 - 0027". AddRawLines ensures this by stopping at the image's length.
void VarnFruParser::AddRawLine(XmlObject& element, const FruBytes& image, size_t first, size_t count) const {
    const std::string offsets = FormatString("%04X - %04X", static_cast<unsigned int>(first),
                                             static_cast<unsigned int>(first + count - 1));
    std::string hex;
    std::string characters;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = image.Byte(first + i);
        hex += FormatString("%02X ", byte);
        // Padded to three columns like the hex digits above, so both halves of a line have the
        // same spacing.
        characters += FormatString("%2c ", PrintableChar(byte));
        // The gap also follows the last full group, so 16 bytes take 56 columns of hex. A shorter
        // line is not padded: 8 bytes take 28, and its characters start further left.
        if ((i + 1) % kRawGroupBytes == 0) {
            hex += "  ";
            characters += "  ";
        }
    }
    element.AddPropertyChild(offsets, offsets, hex + "________________" + characters, 4);
}

// Bytes from 80h up match no range, whether char is signed or not, and become dots. So does other
// punctuation: 4Ah gives "J", while 2Fh, a slash, gives a dot.
char VarnFruParser::PrintableChar(uint8_t byte) {
    const char c = static_cast<char>(byte);
    return IsAsciiAlphanumeric(c) || c == '-' || c == ' ' ? c : '.';
}
