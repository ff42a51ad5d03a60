/*
 * Splits the raw bytes of a structure table into single structures and passes each to the decoder
 * found for its type byte. Both walks loop over PrintSmbiosStruct, which has ReadSmbiosStructure
 * build the view and the strings and then returns the position for the next round; reaching the
 * end pointer stops the loop. The header writer and the hex dump used for unrecognized types are
 * here too. Neither walk sets the SMBIOS version, which decoders test, so it has to be set before
 * a walk begins.
 */
#include "smbios/smbioswalk.h"

#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbiosstructure.h"
#include "smbios/smbioswriters.h"

namespace {

constexpr uint8_t kEndOfTableType = 127;
constexpr size_t kHeaderSize = 4;
// Slot 0 stands for "no string", which leaves numbers 1 to 255, as many as a one-byte string
// number can name.
constexpr uint32_t kStringSlots = 255;

// Builds the value byte by byte, so p needs no alignment: 34 12 gives 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Removes spaces only. For "AB  " the last other character is at 1, so the text is cut at 2; a
// text of spaces alone is cut at 0.
void TrimTrailingBlanks(std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

// Copies the fields without judging them; the checksum is not verified here. The highest byte read
// is at offset 29.
SmbiosEntryPointFields ReadSmbiosEntryPoint(const uint8_t* ep) {
    SmbiosEntryPointFields f;
    f.checksum = ep[4];
    f.length = ep[5];
    f.major_version = ep[6];
    f.minor_version = ep[7];
    f.max_structure_size = Word(ep + 8);
    f.revision = ep[10];
    f.table_length = Word(ep + 22);
    f.table_address = static_cast<uint32_t>(Word(ep + 24) | (static_cast<uint32_t>(Word(ep + 26)) << 16));
    f.structure_count = Word(ep + 28);
    return f;
}

const uint8_t* ReadSmbiosStructure(const uint8_t* start, const uint8_t* end, SmbiosStructureView& view,
                                   SmbiosStringTable& strings, uint32_t& string_count) {
    // The order matters: the difference may be cast to an unsigned size only once start is known
    // to lie before end. On a null return the output arguments keep their old values.
    if (start >= end || static_cast<size_t>(end - start) < kHeaderSize) return nullptr;
    const size_t available = static_cast<size_t>(end - start);
    const size_t length = start[1];
    // A length below the header's own size cannot be stepped over: the table is broken from here.
    if (length < kHeaderSize) return nullptr;

    strings = SmbiosStringTable();
    // Number of the slot being filled, which is why it ends as the number of strings plus 1.
    uint32_t count = 1;
    // Stays at end unless a closing double NUL is found, so an unfinished string set ends the
    // walk.
    const uint8_t* next = end;
    const uint8_t* set = length < available ? start + length : end;
    // A structure without strings has just the two NULs. The loop below would take the first of
    // them for the end of an empty string 1 and count one too many.
    if (set + 1 < end && set[0] == 0 && set[1] == 0) {
        next = set + 2;
    } else {
        // Strings past the 255th have no slot, but the scan goes on to the closing double NUL so
        // that the next structure is found where it begins.
        for (const uint8_t* p = set; p < end; ++p) {
            if (*p != 0) {
                // For the bytes 41 42 20 00 43 00 00, slot 1 becomes "AB", slot 2 "C", the count
                // 3, and next points past the seventh byte.
                if (count <= kStringSlots) strings.slots[count].push_back(static_cast<char>(*p));
                continue;
            }
            // The count stops at 256, however many strings follow.
            if (count <= kStringSlots) {
                TrimTrailingBlanks(strings.slots[count]);
                ++count;
            }
            if (p + 1 < end && p[1] == 0) {
                next = p + 2;
                break;
            }
        }
    }
    const size_t formatted = length < available ? length : available;
    view = SmbiosStructureView(start, formatted, static_cast<size_t>(next - start));
    string_count = count;
    return next;
}

// Turns the null of an unreadable structure into end, so the walks need no separate error case.
// Otherwise the result lies at least four bytes past start, which guarantees progress.
const uint8_t* PrintSmbiosStruct(const uint8_t* start, const uint8_t* end, XmlObject& root) {
    SmbiosStructureView view;
    SmbiosStringTable strings;
    uint32_t count = 1;
    const uint8_t* next = ReadSmbiosStructure(start, end, view, strings, count);
    if (next == nullptr) return end;
    // The lookup result is called unchecked, so it must yield a decoder for every type value.
    FindSmbiosDecoder(view.Type())(view, strings, count, root);
    return next;
}

// Uses the smaller of the two sizes: 4096 bytes available and a table length of 3000 give a walk
// over 3000. Type 127 does not stop this walk.
void WalkSmbiosStructures(const SmbiosEntryPointFields& entry_point, const uint8_t* table, size_t available,
                          XmlObject& root) {
    const uint8_t* end =
        table + (available < entry_point.table_length ? available : entry_point.table_length);
    const uint8_t* position = table;
    for (uint32_t count = 0; count < entry_point.structure_count && position < end; ++count) {
        position = PrintSmbiosStruct(position, end, root);
    }
}

void WalkSmbiosTableBytes(const uint8_t* table, size_t size, XmlObject& root) {
    const uint8_t* end = table + size;
    const uint8_t* position = table;
    while (position < end) {
        // Decided before position moves on, so that the end-of-table structure is still decoded
        // before the loop ends.
        const bool last =
            static_cast<size_t>(end - position) >= kHeaderSize && position[0] == kEndOfTableType;
        position = PrintSmbiosStruct(position, end, root);
        if (last) break;
    }
}

std::string FormatHandle(const SmbiosStructureView& structure) {
    return FormatString("%04X", static_cast<unsigned>(structure.Handle()));
}

void SetHandleAttribute(XmlObject& element, const SmbiosStructureView& structure) {
    element.SetAttribute("handle", FormatString("%04Xh", static_cast<unsigned>(structure.Handle())));
}

void WriteStructureHeader(XmlObject& element, const SmbiosStructureView& structure,
                          const std::string& caption, const std::string& name_word, int type) {
    element.SetName("structure");
    // The same four digits serve as refnum and as the tail of the name: handle 0x12 with "sysInfo"
    // gives "sysInfo0012".
    const std::string handle = FormatHandle(structure);
    element.SetAttribute("refnum", handle);
    element.SetAttribute("name", name_word + handle);
    SetNumericAttribute(element, "type", type, 10);
    element.SetAttribute("caption",
                         FormatString("%s - %s %d", caption.c_str(), Translate("Type").c_str(), type));
    SetHandleAttribute(element, structure);
}

void DecodeUnknownStructure(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                            XmlObject& root) {
    XmlObject element;
    const int type = structure.Type();
    WriteStructureHeader(element, structure, "", "SMBSTRUCT", type);
    // Sets the caption again, since the header built one from an empty text. A translation must
    // keep the single %d.
    element.SetAttribute("caption", FormatString(Translate("SMBIOS Structure Type %d").c_str(), type));

    // The dump covers the whole structure as stored: its formatted area and its string set up to the
    // closing double NUL, never the next structure.
    const std::string description = Translate("Raw hex dump of unrecognized SMBIOS entry");
    const std::string caption_pattern = Translate("SMBIOS Structure Data at offset 0x%X:");
    const uint8_t* bytes = structure.RawBytes();
    const size_t size = structure.Extent();
    // A short last row is filled up with "-- ": 20 bytes give rows at offsets 0, 8 and 16, the
    // last with four bytes and four fillers.
    for (size_t line = 0; line < size; line += 8) {
        std::string text;
        for (size_t i = line; i < line + 8; ++i) {
            text += i < size ? FormatString("%02X ", static_cast<unsigned>(bytes[i])) : std::string("-- ");
        }
        AddProperty(element, "SmbiosStructureData",
                    FormatString(caption_pattern.c_str(), static_cast<unsigned>(line)), description, text,
                    "");
    }
    root.AddChild(std::move(element));
}
