// The maker's small board-device records: types 224 (TPM), 228 (I2C segment) and 236 (backplane FRU).

#include <utility>

#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbioswriters.h"

namespace {

// Turns three small fixed-layout records into XML. Each public decoder only picks a field table, a
// caption and a type number, and one shared template does the rest: it writes the structure
// header, walks the rows in table order and hands the finished element to the caller's root. A row
// pairs a property name and an untranslated caption with the byte's offset in the structure, so
// one field is always one byte. Nothing is kept between calls.
struct ByteField {
    const char* name;
    const char* caption;
    size_t offset;
};

// In the order the management tools list them, which for the I2C segment is not the byte order.
constexpr ByteField kTpmFields[] = {
    {"TpmStatus", "TPM Status", 0x04},
};
constexpr ByteField kI2cSegmentFields[] = {
    {"SegmentNumber", "I2C Segment Number", 0x04},
    {"SegmentInformation", "Segment Information Status", 0x0C},
    {"I2CMuxAddress", "I2C Segment Mux Address", 0x06},
    {"ParentSegment", "I2C Parent Segment", 0x0B},
    {"I2CMuxType", "I2C Segment Mux Type", 0x05},
};
constexpr ByteField kBackplaneFruFields[] = {
    {"I2CAddress", "I2C Address", 0x04},
    {"BoxNumber", "Box Number", 0x05},
    {"NvramId", "Nvram Id", 0x07},
    {"ExpanderWWID", "Expander WWID", 0x09},
};

// N is deduced from the array passed in, so a row added to a table is picked up without a count to
// change.
template <size_t N>
void DecodeByteFields(const SmbiosStructureView& structure, XmlObject& root, const char* caption,
                      const char* name_word, int type, const ByteField (&fields)[N]) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate(caption), name_word, type);
    for (const ByteField& f : fields)
        AddProperty(element, f.name, Translate(f.caption), structure.Byte(f.offset));
    // The element is moved into root, so every property has to be added before this point.
    root.AddChild(std::move(element));
}

}  // namespace

void DecodeTpmInfo(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                   XmlObject& root) {
    DecodeByteFields(structure, root, "TPM Info", "TpmInfo", 224, kTpmFields);
}

void DecodeI2cSegmentMapping(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                             XmlObject& root) {
    DecodeByteFields(structure, root, "I2C Segment Mapping", "I2CSegmentMapping", 228, kI2cSegmentFields);
}

void DecodeBackplaneFru(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                        XmlObject& root) {
    DecodeByteFields(structure, root, "Backplane FRU Info", "SmbiosBackplaneFRU", 236, kBackplaneFruFields);
}
