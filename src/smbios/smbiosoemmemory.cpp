// The maker's memory records: types 200, 202, 206 and 208.
#include <string>
#include <utility>

#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbiosoemtables.h"
#include "smbios/smbioswriters.h"

namespace {

// Type 200: pairs of SPD offset and data from 06h on; a record without one pair is not shown.
constexpr size_t kSpdFirst = 0x06;
// One byte of SPD offset, then one byte of data; the loop's 2 * k and + 1 rely on this layout.
constexpr size_t kSpdItemSize = 2;
// The first pair starts at 06h and takes two bytes, so 6 + 2 = 8 is the least length that holds
// one.
constexpr size_t kSpdShortestRecord = 8;

// A slot number of FFh means the memory sits on the system board and not in a numbered slot.
constexpr uint8_t kSystemBoard = 0xFF;

// Rows stand in the order of the status byte: 0 is "No Information Available", 5 is "Online Spare
// Memory".
constexpr const char* kDimmStatus[] = {
    "No Information Available", "Not In Use",          "RAID Parity Memory",    "Hot Add In Progress",
    "Hot Upgrade In Progress",  "Online Spare Memory", "Mirrored Spare Memory",
};

}  // namespace

void DecodeDimmSpdInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                              XmlObject& root) {
    // Leaving before the element is built means that root gets nothing at all for a record too
    // short to hold a pair.
    if (structure.Length() < kSpdShortestRecord) return;
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Service Required DIMM SPD Information"),
                         "serviceRequiredDimSpdInformation", 200);
    // The record has no count of its own, so the number of pairs comes from its length: a length
    // of 12 leaves 6 bytes from 06h on, which is three pairs.
    const uint32_t items = ItemsThatFit(structure, kSpdFirst, kSpdItemSize);
    AddProperty(element, "NumberOfSPDBytes", Translate("Number of SPD Entries"), items);
    // Pair k is at 6 + 2k, so the second has its offset at 08h and its data at 09h. The property
    // names repeat for each pair, and only their order tells which data belongs to which offset.
    for (uint32_t k = 0; k < items; ++k) {
        AddProperty(element, "SpdByteOffset", Translate("SPD Byte Offset"),
                    structure.Byte(kSpdFirst + 2 * k));
        AddProperty(element, "SpdByteData", Translate("SPD Data Offset"),
                    structure.Byte(kSpdFirst + 2 * k + 1));
    }
    root.AddChild(std::move(element));
}

void DecodeMemoryLocation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Memory Location"), "MorvaneMemoryLocation", 202);
    AddProperty(element, "MorvaneMemoryLocationHandle", Translate("Memory Location Handle"),
                structure.Handle());
    AddProperty(element, "MorvaneMemoryLocationType17Handle", Translate("Memory Location Type 17 Handle"),
                structure.Word(0x04));
    const uint8_t location = structure.Byte(0x06);
    // Both branches write the same property name, so its value is either a number or the
    // translated text, and a reader has to accept both.
    if (location == kSystemBoard) {
        AddProperty(element, "MorvaneMemoryLocationPhysicalSlotDesignator",
                    Translate("Memory Physical Location"), Translate("System Board"));
    } else {
        AddProperty(element, "MorvaneMemoryLocationPhysicalSlotDesignator",
                    Translate("Memory Physical Location"), location);
    }
    AddProperty(element, "MorvaneMemoryLocationPhysicalSocketDesignator",
                Translate("Memory DIMM Socket Number"), structure.Byte(0x07));
    root.AddChild(std::move(element));
}

void DecodeHotPlugMemoryExtensions(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                   XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Morvane Hot Plug Memory Extensions"),
                         "MorvaneHotPlugMemoryExtensions", 206);
    // The translated rows are held in a local because the call below takes a pointer to them and
    // their count; they must outlive that call.
    const auto status = TranslatedRows(kDimmStatus);
    AddEnumProperty(element, "DIMMstatus", Translate("DIMM Status"), status.data(),
                    static_cast<uint32_t>(status.size()), structure.Byte(0x06));
    root.AddChild(std::move(element));
}

void DecodeDualChannelMemory(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Dual Channel Memory Mode Enabled"),
                         "ddrDualChannelMemory", 208);
    AddProperty(element, "ddrDualChannelMemory", Translate("Dual Channel Memory Mode Enabled"),
                structure.Byte(0x04));
    root.AddChild(std::move(element));
}
