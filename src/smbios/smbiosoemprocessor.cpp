// The maker's processor records: types 197, 199, 211, 215, 217 and 220.
#include <string>
#include <utility>

#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbiosoemtables.h"
#include "smbios/smbioswriters.h"

namespace {

// The status byte at 07h of type 197 picks the row: 0 is an application processor, 1 the bootstrap
// processor.
constexpr const char* kProcessorStatus[] = {"Application Processor", "Bootstrap Processor"};
// Slot and socket bytes use FFh for "none", so zero remains an ordinary slot or socket number.
constexpr uint8_t kNotUsed = 0xFF;

// Type 199: twelve bytes per patch from 04h on.
constexpr size_t kPatchFirst = 0x04;
// Three doublewords: patch identifier, date and CPUID, at 0, 4 and 8 within the item.
constexpr size_t kPatchSize = 12;

// Type 217: two bytes per processor from 04h on; of each only the second byte is read.
constexpr size_t kDiodeFirst = 0x04;
constexpr size_t kDiodeItemSize = 2;
// The low six bits, so the size of an offset runs from 0 to 63. Bit 6 belongs to neither mask and
// has no effect: 45h reads as 5, just like 05h.
constexpr uint8_t kDiodeMagnitude = 0x3F;
constexpr uint8_t kDiodeSubtract = 0x80;  // the sign bit of the sign-and-magnitude offset

// Type 220: five bytes per logical processor from 05h on.
constexpr size_t kLogicalFirst = 0x05;
// APIC ID (1 byte), type 197 handle (2), core (1) and thread (1).
constexpr size_t kLogicalSize = 5;

// The caption comes in untranslated and is translated here, so callers pass the plain English
// text. The property is written in either case; only its value changes between a number and "Not
// Used".
void AddSlotOrSocket(XmlObject& element, const char* name, const char* caption, uint8_t number) {
    if (number == kNotUsed) {
        AddProperty(element, name, Translate(caption), Translate("Not Used"));
    } else {
        AddProperty(element, name, Translate(caption), number);
    }
}

}  // namespace

void DecodeOemProcessorInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                   XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Processor Information"),
                         "MorvaneProcessorInformation", 197);
    AddHex16Property(element, "MorvaneProcessorInformationHandle", Translate("Processor Information Handle"),
                     structure.Handle());
    AddHex16Property(element, "MorvaneProcessorInformationType4Handle",
                     Translate("Processor Information Type 4 Handle"), structure.Word(0x04));
    AddProperty(element, "MorvaneProcessorAPICId", Translate("Processor Information APIC ID"),
                structure.Byte(0x06));
    // Held in a local so that the pointer and count given to the next call refer to rows that are
    // still alive.
    const auto status = TranslatedRows(kProcessorStatus);
    AddEnumProperty(element, "MorvaneProcessorOEMStatus", Translate("Processor Information OEM Status"),
                    status.data(), static_cast<uint32_t>(status.size()), structure.Byte(0x07));
    AddSlotOrSocket(element, "MorvaneProcessorPhysicalSlotDesignator",
                    "Processor Information Physical Slot Designator", structure.Byte(0x08));
    AddSlotOrSocket(element, "MorvaneProcessorPhysicalSocketDesignator",
                    "Processor Information Physical Socket Designator", structure.Byte(0x09));
    root.AddChild(std::move(element));
}

void DecodeMicrocodePatchSupport(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                 XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("CPU Microcode Patch Support"),
                         "CPUMicrocodePatchSupport", 199);
    // Only whole patches count: a record whose length leaves a partial patch at its end does not get
    // that patch completed from the bytes that follow it.
    const uint32_t patches = ItemsThatFit(structure, kPatchFirst, kPatchSize);
    AddProperty(element, "NumberOfPatches", Translate("Number of Patches"), patches);
    // Patch k starts at 4 + 12k, so the second is at 10h with its date at 14h and its CPUID at
    // 18h. The three properties repeat under the same names, so their order is what keeps a patch
    // together.
    for (uint32_t k = 0; k < patches; ++k) {
        const size_t item = kPatchFirst + kPatchSize * k;
        AddHex32Property(element, "PatchID", Translate("Patch ID"), structure.Dword(item));
        AddHex32Property(element, "PatchDate", Translate("Patch Date"), structure.Dword(item + 4));
        AddHex32Property(element, "PatchCPUID", Translate("Patch CPUID"), structure.Dword(item + 8));
    }
    root.AddChild(std::move(element));
}

void DecodeProcessorTControl(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Processor TControl Information"),
                         "ProcessorTcontrolInfo211", 211);
    const uint8_t tcontrol = structure.Byte(0x06);
    // Zero means that the BIOS gave no value, so it is shown as text and not as a control
    // temperature of 0. A table of one row, picked with index 0, writes that text under the same
    // property name as a real value.
    if (tcontrol == 0) {
        const std::string rows[] = {Translate("No Information Available")};
        AddEnumProperty(element, "tcontrolvalue", Translate("Processor TControl Value"), rows, 0);
    } else {
        AddProperty(element, "tcontrolvalue", Translate("Processor TControl Value"), tcontrol);
    }
    root.AddChild(std::move(element));
}

void DecodeShaftReplacementInfo(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Shaft Replacement Information"),
                         "varnShaftReplacementInfo215", 215);
    AddProperty(element, "ECC Warranty Threshold Count for Errors L1&L2 cache",
                Translate("ECC Warranty Threshold for Errors in L1/L2 cache per hr."), structure.Byte(0x05));
    root.AddChild(std::move(element));
}

void DecodeProcessorDiodeOffset(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("TESK Processor Diode"), "TESKProcessorDiodeOffset217",
                         217);
    // Whole items only: an odd length must not make the last item's byte the one after the record.
    const uint32_t items = ItemsThatFit(structure, kDiodeFirst, kDiodeItemSize);
    // The second byte of item k is at 4 + 2k + 1: 05h for the first processor, 07h for the second.
    for (uint32_t k = 0; k < items; ++k) {
        const uint8_t offset = structure.Byte(kDiodeFirst + kDiodeItemSize * k + 1);
        const uint32_t magnitude = offset & kDiodeMagnitude;
        // An offset of no size says nothing, with or without the sign bit, so 00h and 80h are both
        // passed over. The processor number below comes from k, so the processors after a skipped
        // one keep their own numbers.
        if (magnitude == 0) continue;
        AddProperty(element, "ProcessorNumDiode", Translate("Processor Number"), k + 1);
        // The sign goes into the caption and the value stays unsigned: 85h gives "Subtract Diode
        // Offset Value" with 5, and 05h gives "Add Diode Offset Value" with 5.
        AddProperty(element, "diodeoffset",
                    Translate((offset & kDiodeSubtract) != 0 ? "Subtract Diode Offset Value"
                                                             : "Add Diode Offset Value"),
                    magnitude);
    }
    root.AddChild(std::move(element));
}

void DecodeLogicalProcessorMapping(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                   XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("SMBIOS Logical Processor Mapping"),
                         "TESKSMBIOSLogicalProcessorMapping220", 220);
    const uint8_t claimed = structure.Byte(0x04);
    // This is the count as the record claims it, before it is limited to what fits, so it can be
    // higher than the number of processors listed after it.
    AddProperty(element, "SMBIOS220numberoflogicalprocessors", Translate("Number of Logical Processors"),
                claimed);
    // The loop runs on the limited count, because a claimed count larger than the record would
    // lead it to read past the record's end.
    const uint32_t processors = ClampedItemCount(claimed, structure, kLogicalFirst, kLogicalSize);
    for (uint32_t k = 0; k < processors; ++k) {
        // The second processor starts at 5 + 5 = 0Ah: APIC ID at 0Ah, handle at 0Bh, core at 0Dh
        // and thread at 0Eh.
        const size_t item = kLogicalFirst + kLogicalSize * k;
        AddProperty(element, "SMBIOS220apicid", Translate("APIC ID"), structure.Byte(item));
        // This handle is the link to the type 197 record of the processor that the logical one
        // belongs to; it is written in hexadecimal, as DecodeOemProcessorInformation writes its
        // own handle, so the two can be matched.
        AddHex16Property(element, "SMBIOS220_197handle", Translate("Type 197 Handle"),
                         structure.Word(item + 1));
        AddProperty(element, "SMBIOS220core", Translate("Logical Core Number"), structure.Byte(item + 3));
        AddProperty(element, "SMBIOS220thread", Translate("Logical Thread Number"), structure.Byte(item + 4));
    }
    root.AddChild(std::move(element));
}
