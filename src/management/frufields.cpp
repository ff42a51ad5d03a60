// The chassis, board and product areas: their type/length-coded fields and the maker's markers in
// the board's custom fields.
#include <algorithm>

#include "management/sixbitascii.h"
#include "management/varnfruparser.h"

namespace {

// Text rooms, terminator included.
constexpr size_t kChassisRoom = 24;
constexpr size_t kAreaRoom = 65;

// The first field of each area.
constexpr size_t kChassisFirstField = 3;
constexpr size_t kBoardFirstField = 6;
constexpr size_t kProductFirstField = 3;

// BCD plus digits; the standard reserves Dh to Fh.
constexpr char kBcdPlusDigits[] = "0123456789 -.  B";

// The maker's markers: the first data byte of a board custom field that carries the OEM assembly
// part number, with the bytes after it read as though their type/length byte were the one given.
struct BoardMarker {
    uint8_t marker;
    uint8_t type_length;
};
constexpr BoardMarker kBoardMarkers[] = {{0xD3, 0x45}, {0xD5, 0x45}, {0xD7, 0xCA}};

}  // namespace

std::string VarnFruParser::DecodeTypeLength(const FruBytes& area, const FruField& field, size_t room,
                                            bool* binary) {
    if (binary != nullptr) *binary = field.IsBinary();
    std::string text;
    switch (field.Type()) {
        case FruFieldType::kBcdPlus:
            for (size_t i = 0; i < field.count; ++i) {
                const uint8_t byte = area.Byte(field.data_offset + i);
                text += kBcdPlusDigits[byte >> 4];
                text += kBcdPlusDigits[byte & 0x0F];
            }
            break;
        case FruFieldType::kSixBitAscii:
            text = UnpackSixBitAscii(CopyFruBytes(area, field.data_offset, field.count), field.count * 8 / 6);
            break;
        case FruFieldType::kEightBit:
            // The text is a C string in its room: a zero byte ends it.
            for (size_t i = 0; i < field.count && area.Byte(field.data_offset + i) != 0; ++i)
                text += static_cast<char>(area.Byte(field.data_offset + i));
            break;
        case FruFieldType::kBinary:
            break;
    }
    const size_t limit = room == 0 ? 0 : room - 1;
    if (text.size() > limit) text.resize(limit);
    return text;
}

void VarnFruParser::ParseChassisArea(const FruBytes& area) {
    texts_.chassis_part_number.clear();
    texts_.chassis_serial_number.clear();
    FruFieldCursor fields(area, kChassisFirstField);
    FruField field;
    bool binary = false;
    for (std::string* text : {&texts_.chassis_part_number, &texts_.chassis_serial_number}) {
        if (!fields.Next(field)) return;
        *text = DecodeTypeLength(area, field, kChassisRoom, &binary);
        if (binary) return;
    }
}

void VarnFruParser::ParseBoardArea(const FruBytes& area) {
    std::string* const texts[] = {&texts_.board_manufacturer, &texts_.board_product_name,
                                  &texts_.board_serial_number, &texts_.board_part_number,
                                  &texts_.board_fru_file_id};
    for (std::string* text : texts) text->clear();
    texts_.board_oem_assembly_part_number.clear();
    FruFieldCursor fields(area, kBoardFirstField);
    FruField field;
    bool binary = false;
    for (std::string* text : texts) {
        if (!fields.Next(field)) return;
        *text = DecodeTypeLength(area, field, kAreaRoom, &binary);
        // A binary manufacturer is passed over; a binary field after it ends the area.
        if (binary && text != &texts_.board_manufacturer) return;
    }
    while (fields.Next(field)) ParseBoardCustomField(area, field);
}

void VarnFruParser::ParseBoardCustomField(const FruBytes& area, const FruField& field) {
    if (field.count == 0) return;
    const uint8_t marker = area.Byte(field.data_offset);
    for (const BoardMarker& known : kBoardMarkers) {
        if (known.marker != marker) continue;
        // The marked bytes end with their own field.
        FruField marked;
        marked.type_length = known.type_length;
        marked.data_offset = field.data_offset + 1;
        marked.count = std::min<size_t>(field.count - 1, known.type_length & 0x3F);
        texts_.board_oem_assembly_part_number = DecodeTypeLength(area, marked, kAreaRoom);
    }
}

void VarnFruParser::ParseProductArea(const FruBytes& area) {
    std::string* const texts[] = {&texts_.product_manufacturer,  &texts_.product_name,
                                  &texts_.product_part_number,   &texts_.product_version,
                                  &texts_.product_serial_number, &texts_.product_asset_tag};
    for (std::string* text : texts) text->clear();
    texts_.product_checksum = area.Length() == 0 ? 0 : area.Byte(area.Length() - 1);
    FruFieldCursor fields(area, kProductFirstField);
    FruField field;
    // A binary field stays empty and the walk goes on; the FRU file ID and custom fields are not read.
    for (std::string* text : texts) {
        if (!fields.Next(field)) return;
        *text = DecodeTypeLength(area, field, kAreaRoom);
    }
}
