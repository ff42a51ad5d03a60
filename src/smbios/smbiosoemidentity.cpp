// The maker's records that identify the machine and tell where it stands: types 195 (server system
// identifier), 196 (front-panel display), 204 (rack locator) and 222 (factory information). The
// system configuration reads the identifier by the path
// structure[@type='195']/property[@name='ServerSystemID']/@value.
#include <utility>

#include "common/log.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecoders.h"
#include "smbios/smbiosnametables.h"
#include "smbios/smbioswriters.h"

namespace {

// The identifier string carries a five-character prefix, then at most eleven characters of identifier.
constexpr size_t kServerIdPrefix = 5;
constexpr size_t kServerIdLength = 11;

constexpr const char* kLcdTypes[] = {
    "Unknown LCD type",  "4x16 LCD",          "2x20 LCD",          "Reserved LCD type",
    "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type",
    "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type",
    "Reserved LCD type", "Reserved LCD type", "Reserved LCD type", "Reserved LCD type"};

// The rack locator's four string numbers and two counts follow the header, one byte each.
constexpr size_t kRackNameOffset = 0x04;
constexpr size_t kEnclosureNameOffset = 0x05;
constexpr size_t kEnclosureModelOffset = 0x06;
constexpr size_t kEnclosureBayOffset = 0x07;
constexpr size_t kBayQuantityOffset = 0x08;
constexpr size_t kBaysConsumedOffset = 0x09;

}  // namespace

void DecodeServerSystemId(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                          XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Server System ID"), "ServerSystemID", 195);
    // A string no longer than its prefix, or none at all, holds no identifier; the document must
    // still be built, so the identifier is written empty.
    const std::string& text = StructureString(structure, strings, 0x04);
    const std::string identifier =
        text.size() > kServerIdPrefix ? text.substr(kServerIdPrefix, kServerIdLength) : std::string();
    AddProperty(element, "ServerSystemID", Translate("Server System ID"), identifier);
    root.AddChild(std::move(element));
}

void DecodeOemSystemInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                                XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Information"), "MorvaneSystemInformation",
                         196);
    const uint8_t flags = structure.Byte(0x04);
    AddProperty(element, "LcdPresent", Translate("LCD Present Flag"),
                Translate((flags & 0x01) ? "LCD present" : "LCD not present or not supported"));
    AddTableProperty(element, "LCDType", Translate("LCD Type"), TranslatedRows(kLcdTypes),
                     (flags >> 1) & 0x07);
    AddProperty(element, "LcdRevision", Translate("LCD Revision"),
                static_cast<uint32_t>((flags >> 4) & 0x07));
    AddProperty(
        element, "LcdAlertSuppression", Translate("LCD Alert Suppression"),
        Translate((flags & 0x80) ? "LCD Alert Suppression support" : "LCD Suppression not supported"));
    root.AddChild(std::move(element));
}

void DecodeSystemRackLocator(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t,
                             XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("System Rack Locator"), "SystemRackLocator", 204);
    AddProperty(element, "SystemRackLocatorHandle", Translate("System Rack Locator Handle"),
                structure.Handle());
    AddProperty(element, "RackName", Translate("Rack Name"),
                StructureString(structure, strings, kRackNameOffset));
    AddProperty(element, "EnclosureName", Translate("Enclosure Name"),
                StructureString(structure, strings, kEnclosureNameOffset));
    AddProperty(element, "EnclosureModel", Translate("Enclosure Model"),
                StructureString(structure, strings, kEnclosureModelOffset));
    AddProperty(element, "EnclosureSystemBay", Translate("Enclosure System Bay"),
                StructureString(structure, strings, kEnclosureBayOffset));
    AddProperty(element, "EnclosureSystemBayQuantity", Translate("Enclosure System Bay Quantity"),
                structure.Byte(kBayQuantityOffset));
    AddProperty(element, "EnclosureSystemBaysConsumedBySystem",
                Translate("Enclosure System Bays Consumed By System"), structure.Byte(kBaysConsumedOffset));
    root.AddChild(std::move(element));
}

void DecodeFactoryInformation(const SmbiosStructureView& structure, const SmbiosStringTable&, uint32_t,
                              XmlObject& root) {
    XmlObject element;
    WriteStructureHeader(element, structure, Translate("Interesting Factory Information"), "varnFactInfo222",
                         222);
    root.AddChild(std::move(element));
}
