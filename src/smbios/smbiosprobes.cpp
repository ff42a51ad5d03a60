// Types 26 to 29: voltage, temperature and electrical current probes, which share one form, and the
// cooling device.
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// Decodes the three probe records and the cooling device record into XML. The probes differ only
// in captions, type number and location list, so each public decoder passes a form and a location
// table to one shared routine. Location and status names are translated into process-wide tables,
// which each decoder fills before reading them. The cooling device has its own layout but packs
// type and status into one byte in the same way and shares the status names. The arrays are
// indexed directly by code, so the order of their rows must not change.
constexpr const char* kProbeLocations[] = {
    "",
    "Other",
    "Unknown",
    "Processor",
    "Disk",
    "Peripheral Bay",
    "System Management Module",
    "Motherboard",
    "Memory Module",
    "Processor Module",
    "Power Unit",
    "Add-in Card",
};
// The temperature probe knows four more locations.
constexpr const char* kTemperatureProbeExtraLocations[] = {
    "Front Panel Board",
    "Back Panel Board",
    "Power System Board",
    "Drive Back Plane",
};
// Indexed by the top three bits of the status byte. Those bits can reach 7, but the last row is 6,
// so readers must check the range first.
constexpr const char* kProbeStatuses[] = {"",         "Other",          "Unknown", "OK", "Non-critical",
                                          "Critical", "Non-recoverable"};

// Codes 0Ah to 0Fh are unassigned; null marks a code without a row.
constexpr const char* kCoolingDeviceTypes[] = {
    "",
    "Other",
    "Unknown",
    "Fan",
    "Centrifugal Blower",
    "Chip Fan",
    "Cabinet Fan",
    "Power Supply Fan",
    "Heat Pipe",
    "Integrated Refrigeration",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Active Cooling",
    "Passive Cooling",
};

constexpr uint8_t kCoolingDeviceType = 27;
constexpr uint16_t kUnknownMeasurement = 0x8000;
// The nominal value is the last field and may be missing from a shorter structure; it needs a
// length of at least 16h bytes (14h plus a two-byte word).
constexpr size_t kProbeNominalOffset = 0x14;
constexpr size_t kCoolingNominalSpeedOffset = 0x0C;

// What sets one probe type apart from another. The six measurement captions carry their units,
// because the raw word is written without any scaling; the property names are the same for all
// three types.
struct ProbeForm {
    const char* name_word;
    const char* caption;
    uint8_t type;
    const char* maximum;
    const char* minimum;
    const char* resolution;
    const char* tolerance;
    const char* accuracy;
    const char* nominal;
};

constexpr ProbeForm kVoltageProbe = {
    "voltageProbe",
    "Voltage Probe",
    26,
    "Maximum Level (millivolts)",
    "Minimum Level (millivolts)",
    "Resolution (tenths of millivolts)",
    "Tolerance (plus/minus millivolts)",
    "Accuracy (plus/minus 1/100th of a percent)",
    "Nominal Value (millivolts)",
};
// The units differ from the other two forms: levels are in tenths of a degree but resolution is in
// thousandths, so the captions cannot be shared.
constexpr ProbeForm kTemperatureProbe = {
    "temperatureProbe",
    "Temperature Probe",
    28,
    "Maximum Temperature (1/10th degrees C)",
    "Minimum Temperature (1/10th degrees C)",
    "Resolution (1/1000th degrees C)",
    "Tolerance (plus/minus 1/10th degrees C)",
    "Accuracy (plus/minus 1/100th degrees C)",
    "Nominal Value (1/10th degrees C)",
};
constexpr ProbeForm kCurrentProbe = {
    "currentProbe",
    "Electrical Current Probe",
    29,
    "Maximum Level (milliamps)",
    "Minimum Level (milliamps)",
    "Resolution (tenths of milliamps)",
    "Tolerance (plus/minus milliamps)",
    "Accuracy (plus/minus 1/100th of a percent)",
    "Nominal Value (milliamps)",
};

// Filled once, in the language of the first decoder that runs, and kept for the process.
std::vector<std::string>& ProbeLocationNames() {
    // A function-local static is built on first use, so the table does not depend on the
    // initialization order of other globals.
    static std::vector<std::string> names;
    return names;
}

std::vector<std::string>& ProbeStatusNames() {
    static std::vector<std::string> names;
    return names;
}

// Has to run before a probe or cooling decoder looks up a name: with an empty table every code
// would be shown as invalid. Emptiness is the only mark of a table not yet filled, so later calls
// cost two checks.
void InitProbeTables() {
    if (ProbeLocationNames().empty()) ProbeLocationNames() = TranslatedRows(kProbeLocations);
    if (ProbeStatusNames().empty()) ProbeStatusNames() = TranslatedRows(kProbeStatuses);
}

// Returns a reference to the table's row or, for a code past the end, to the caller's own string
// after filling it. The caller must keep both table and string alive while it uses the result.
const std::string& NameOrInvalid(const std::vector<std::string>& table, uint32_t code, std::string& invalid) {
    if (code < table.size()) return table[code];
    invalid = InvalidCodeText(code);
    return invalid;
}

// SMBIOS marks a measurement it does not know with 8000h.
void AddMeasuredValue(XmlObject& element, const char* name, const char* caption, uint16_t value) {
    if (value == kUnknownMeasurement) {
        AddProperty(element, name, Translate(caption), Translate("Unknown"));
    } else {
        AddHex16Property(element, name, Translate(caption), value);
    }
}

// Writes one probe element. The caller chooses the location table, since the same code can be
// valid for one probe type and invalid for another: 12 is "Front Panel Board" for temperature but
// past the end for voltage and current.
void DecodeProbe(const ProbeForm& form, const std::vector<std::string>& locations,
                 const SmbiosStructureView& structure, const SmbiosStringTable& strings, XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate(form.caption), form.name_word, form.type);
    AddProperty(element, "probeDescription", Translate("Probe Description"),
                StructureString(structure, strings, 0x04));
    // The low five bits are the location and the top three the status. For example, 67h gives
    // location 7, "Motherboard", and status 3, "OK".
    const uint8_t location_and_status = structure.Byte(0x05);
    // Two separate strings, because both lookups feed one expression and each may return a
    // reference to its own buffer; with a shared one, two invalid codes would show the same text.
    std::string invalid_location;
    std::string invalid_status;
    const std::string text = Translate("Location: ") +
                             NameOrInvalid(locations, location_and_status & 0x1F, invalid_location) + ", " +
                             Translate("Status: ") +
                             NameOrInvalid(ProbeStatusNames(), location_and_status >> 5, invalid_status);
    // The raw byte goes along with the text, so the original code is still available when a name
    // is invalid.
    AddProperty(element, "probeLocationAndStatus", Translate("Probe Location and Status"), text,
                location_and_status);
    AddMeasuredValue(element, "probeMaximumValue", form.maximum, structure.Word(0x06));
    AddMeasuredValue(element, "probeMinimumValue", form.minimum, structure.Word(0x08));
    AddMeasuredValue(element, "probeResolution", form.resolution, structure.Word(0x0A));
    AddMeasuredValue(element, "probeTolerance", form.tolerance, structure.Word(0x0C));
    AddMeasuredValue(element, "probeAccuracy", form.accuracy, structure.Word(0x0E));
    AddHex32Property(element, "oemSpecific", Translate("OEM Specific Information"), structure.Dword(0x10));
    // Without this check a structure that ends at 14h would have a nominal value reported that it
    // does not contain.
    if (structure.Holds(kProbeNominalOffset, 2)) {
        AddMeasuredValue(element, "probeNominalValue", form.nominal, structure.Word(kProbeNominalOffset));
    }
    root.AddChild(std::move(element));
}

}  // namespace

void DecodeVoltageProbe(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                        XmlObject& root) {
    InitProbeTables();
    DecodeProbe(kVoltageProbe, ProbeLocationNames(), structure, strings, root);
}

void DecodeTemperatureProbe(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                            XmlObject& root) {
    InitProbeTables();
    // A copy, so that the extra rows do not end up in the shared table and become valid locations
    // for voltage and current probes. They must follow the twelve common rows directly to land on
    // codes 12 to 15.
    std::vector<std::string> locations = ProbeLocationNames();
    for (const char* row : kTemperatureProbeExtraLocations) locations.push_back(Translate(row));
    DecodeProbe(kTemperatureProbe, locations, structure, strings, root);
}

void DecodeElectricalCurrentProbe(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                                  uint32_t, XmlObject& root) {
    InitProbeTables();
    DecodeProbe(kCurrentProbe, ProbeLocationNames(), structure, strings, root);
}

// Unlike the probes, which only show an invalid code in the text, this decoder also reports an
// unknown type or status through root.
void DecodeCoolingDevice(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                         XmlObject& root) {
    InitProbeTables();
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Cooling Device"), "coolingDevice",
                         kCoolingDeviceType);
    AddHex16Property(element, "tempProbeHandle", Translate("Temperature Probe Handle"), structure.Word(0x04));

    // Same packing as the probes' status byte: 63h gives type 3, "Fan", and status 3, "OK".
    const uint8_t type_and_status = structure.Byte(0x06);
    const uint8_t type_code = type_and_status & 0x1F;
    const uint8_t status_code = type_and_status >> 5;
    std::string type_name;
    // Five bits can hold 0 to 31 but the table ends at 17, so the range is checked before the row
    // is read; a null row inside the table counts as invalid too.
    if (type_code < std::size(kCoolingDeviceTypes) && kCoolingDeviceTypes[type_code] != nullptr) {
        // Code 0 has an empty row: it is valid, is not reported and leaves the type name blank.
        if (kCoolingDeviceTypes[type_code][0] != '\0') type_name = Translate(kCoolingDeviceTypes[type_code]);
    } else {
        type_name = InvalidCodeText(type_code);
        ReportUndecodableValue(root, FormatString(Translate("record type: %d, device type: %02xh").c_str(),
                                                  kCoolingDeviceType, type_code));
    }
    std::string status_name;
    // The table has seven rows, so 7 is the one status value that takes the error branch.
    if (status_code < ProbeStatusNames().size()) {
        status_name = ProbeStatusNames()[status_code];
    } else {
        status_name = InvalidCodeText(status_code);
        ReportUndecodableValue(root, FormatString(Translate("record type: %d, status: %02xh").c_str(),
                                                  kCoolingDeviceType, status_code));
    }
    AddProperty(element, "devTypeAndStatus", Translate("Cooling Device Type and Status"),
                Translate("Device Type: ") + type_name + ", " + Translate("Status: ") + status_name,
                type_and_status);
    AddHex16Property(element, "coolingUnitGroup", Translate("Cooling Unit Group"), structure.Byte(0x07));
    AddHex32Property(element, "oemSpecific", Translate("OEM Specific Information"), structure.Dword(0x08));
    // The speed is optional in the same way as a probe's nominal value: the structure must be at
    // least 0Eh bytes long. When present, 8000h is shown as unknown.
    if (structure.Holds(kCoolingNominalSpeedOffset, 2)) {
        AddMeasuredValue(element, "coolingNominalSpeed", "Cooling Device Nominal Speed (RPM)",
                         structure.Word(kCoolingNominalSpeedOffset));
    }
    root.AddChild(std::move(element));
}
