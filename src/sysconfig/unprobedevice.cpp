/*
 * Works out which machine this is from its SMBIOS data and answers questions about its hardware
 * and features from the matching SYSTEM entry of a configuration file. The identity is a
 * hexadecimal machine identifier or, failing that, the product name, and it serves as the key of
 * the entry. The entry's APPARATUS children then carry the switches and the mezzanine device
 * records. Nothing is cached: each question reads SMBIOS and the configuration again, so two calls
 * in a row may see different files. The only shared state is the replaceable SMBIOS source.
 */
#include "sysconfig/unprobedevice.h"

#include <exception>
#include <sstream>
#include <stdexcept>

#include "common/log.h"
#include "common/text.h"
#include "common/translator.h"
#include "common/windows/files.h"
#include "smbios/smbiosdocument.h"

namespace {

constexpr const char* kSysconfFile = "sysconf.xml";
constexpr const char* kScrambledSysconfFile = "sysconf.dat";
constexpr const char* kDefaultEntryKey = "0000";

constexpr const char* kServerSystemIdPath = "structure[@type='195']/property[@name='ServerSystemID']/@value";
constexpr const char* kBoardProductPath = "structure[@#name='BOARDINFO']/property[@name='product']/@value";
constexpr const char* kProductNamePath = "structure[@#name='sysInfo']/property[@name='productName']/@value";

// The machine identifier is the last four characters of the server system identifier.
constexpr size_t kMachineIdDigits = 4;

std::function<XmlObject()>& IdentitySmbiosSource() {
    static std::function<XmlObject()> test_source;
    return test_source;
}

XmlObject SmbiosCopy() {
    // An empty function means that no replacement is set, so the real SMBIOS tables are read.
    const std::function<XmlObject()>& source = IdentitySmbiosSource();
    return source ? source() : GetSmbiosXml();
}

// The SMBIOS writers show a missing or empty string as the translated "Not available". For the
// identity that placeholder is no text: read as an identifier, its last four letters would give ABh.
std::string SmbiosIdentityText(XmlObject& smbios, const char* path) {
    std::string text = smbios.GetNodeValue(path, "");
    if (text == "Not available" || text == Translate("Not available")) text.clear();
    return text;
}

// The first child of that element name whose attribute equals the value, both without regard to
// case. Compared directly rather than through a query built from the value: a key is firmware text,
// and an apostrophe, bracket or blank in it would change what the query asks.
const XmlObject* FindChildByAttribute(const XmlObject& parent, const char* element, const char* attribute,
                                      const std::string& value) {
    for (auto child = parent.ChildrenBegin(); child != parent.ChildrenEnd(); ++child) {
        if (CompareNoCase(child->GetName(), element) != 0) continue;
        const XmlAttribute* found = child->FindAttribute(attribute);
        if (found != nullptr && CompareNoCase(found->GetValue(), value) == 0) return &*child;
    }
    return nullptr;
}

XmlObject FindSystemEntry(const std::string& key) {
    const XmlObject configuration = LoadSystemConfiguration();
    // The entry points into the local document, so it is copied out before that document is
    // destroyed.
    const XmlObject* entry = FindChildByAttribute(configuration, "SYSTEM", "key", key);
    return entry != nullptr ? XmlObject(*entry) : XmlObject();
}

std::string ApparatusText(const XmlObject& system, const std::string& name) {
    const XmlObject* apparatus = FindChildByAttribute(system, "APPARATUS", "name", name);
    return apparatus != nullptr ? apparatus->ToString() : std::string();
}

// The default covers both an apparatus that is not listed and one whose "enable" is missing or
// empty; an explicit "0" still switches off a feature that defaults to 1.
uint8_t ApparatusSwitch(const std::string& name, uint8_t default_value) {
    const XmlObject apparatus(GetApparatusText(name));
    if (apparatus.IsEmpty()) return default_value;
    const std::string enable = apparatus.GetAttributeValue("enable", "");
    if (enable.empty()) return default_value;
    return static_cast<uint8_t>(LeadingDecimal(enable));
}

std::string MezzanineSlotPath(uint8_t slot) {
    // The slot is written in decimal without padding, so slot 3 asks for slotNumber '3' and an
    // entry written as '03' is a different text.
    return FormatString("APPARATUS[@type='%s' @slotNumber='%d']", "MEZZ", static_cast<int>(slot));
}

// Leaves the field as it was when the attribute is missing or empty, so the caller must have set
// it beforehand. Values are hexadecimal: "1F" gives 31.
void ReadHexByteAttribute(const XmlObject& node, const char* name, uint8_t& field) {
    const std::string value = node.GetAttributeValue(name, "");
    if (!value.empty()) field = static_cast<uint8_t>(parselong(value, 16));
}

}  // namespace

// Takes no lock, so it must not run while another thread is reading the identity. Passing an empty
// function restores the real SMBIOS source.
void SetIdentitySmbiosSource(std::function<XmlObject()> source) {
    IdentitySmbiosSource() = std::move(source);
}

XmlObject LoadSystemConfiguration() {
    XmlObject document;
    // The plain file wins whenever it opens, and the scrambled one is then not consulted, even if
    // the plain one lacks the entry. When neither opens, the document stays empty and lookups in
    // it find nothing.
    if (FileOpensForReading(kSysconfFile)) {
        document.LoadXmlFile(kSysconfFile, false, false, -1);
    } else if (FileOpensForReading(kScrambledSysconfFile)) {
        document.LoadXmlFile(kScrambledSysconfFile, true, false, -1);
    }
    return document;
}

uint16_t ParseHexU16(const std::string& text, uint16_t& out) {
    std::istringstream stream(text);
    unsigned long value = 0;
    // On text that is not hexadecimal, or a value above FFFF such as "12345", the output keeps its
    // earlier value, which is also what the function returns. Callers therefore set it to 0 first
    // to recognise failure.
    if (stream >> std::hex >> value && value <= 0xFFFF) out = static_cast<uint16_t>(value);
    return out;
}

// Returns 0 when neither source gives an identifier. A server identifier ending in "3A1B" gives
// 0x3A1B; one shorter than four characters throws before the base board is tried.
uint16_t qorGetMachineId() {
    XmlObject smbios = SmbiosCopy();
    uint16_t id = 0;
    const std::string server_id = SmbiosIdentityText(smbios, kServerSystemIdPath);
    if (!server_id.empty()) {
        if (server_id.size() < kMachineIdDigits)
            throw std::out_of_range("server system identifier \"" + server_id +
                                    "\" has fewer than four characters");
        ParseHexU16(server_id.substr(server_id.size() - kMachineIdDigits), id);
    }
    if (id == 0) {
        // Machines without the maker's record carry the identifier as the base board's product, "3A1Bh".
        const std::string product = smbios.GetNodeValue(kBoardProductPath, "");
        if (!product.empty() && product.back() == 'h') ParseHexU16(product.substr(0, product.size() - 1), id);
    }
    return id;
}

std::string qorGetProductName() {
    XmlObject smbios = SmbiosCopy();
    return SmbiosIdentityText(smbios, kProductNamePath);
}

std::string qorGetMachineOrProductId() {
    uint16_t id = 0;
    std::string key;
    try {
        id = qorGetMachineId();
        // No leading zeros are written: 0x0A1B becomes "A1B", and the entry's key must be spelled
        // the same way.
        key = FormatString("%X", static_cast<unsigned>(id));
    } catch (const std::exception& e) {
        LogMessage("qorGetMachineOrProductId:: Couldn't get MachineId: %s\n", e.what());
    } catch (...) {
        LogMessage("qorGetMachineOrProductId:: Unknown Exception in qorGetMachineId\n");
    }
    // Identifier 0 has already produced the key "0", which the product name replaces here. If
    // reading the product name throws, "0" remains, whereas after a failed identifier read the key
    // stays empty.
    if (key.empty() || id == 0) {
        try {
            key = qorGetProductName();
        } catch (const std::exception& e) {
            LogMessage("qorGetMachineOrProductId:: Exception in qorGetProductName: %s\n", e.what());
        } catch (...) {
            LogMessage("qorGetMachineOrProductId:: Unknown Exception in qorGetProductName\n");
        }
    }
    return key;
}

bool IsMachineIdUnknown() {
    try {
        return qorGetMachineId() == 0;
    } catch (...) {
        return true;
    }
}

XmlObject GetUnprobedDeviceXml() {
    // Blanks around a product name would defeat the whole-text comparison with the entry's key.
    const std::string key = TrimWhitespace(qorGetMachineOrProductId());
    if (key.empty()) return XmlObject();
    LogMessage("GetUnprobedDeviceXml: system id=%s\n", key.c_str());
    try {
        // Failures while loading or searching are logged and end in an empty object, so callers
        // cannot tell them from a machine that is not listed.
        return FindSystemEntry(key);
    } catch (const std::exception& e) {
        LogMessage("Exception in GetUnprobedDeviceXml(): %s\n", e.what());
    } catch (...) {
        LogMessage("Unknown Exception in GetUnprobedDeviceXml()\n");
    }
    return XmlObject();
}

std::string GetUnprobedDeviceXmlText() { return GetUnprobedDeviceXml().ToString(); }

std::string GetApparatusText(const std::string& name) { return ApparatusText(GetUnprobedDeviceXml(), name); }

bool HasApparatus(const std::string& name) {
    const XmlObject system = GetUnprobedDeviceXml();
    return FindChildByAttribute(system, "APPARATUS", "name", name) != nullptr;
}

// Unlike the lookup for the present machine, this one catches nothing, so exceptions from loading
// the configuration reach the caller.
XmlObject GetDefaultSystemXml() { return FindSystemEntry(kDefaultEntryKey); }

std::string GetDefaultSystemXmlText() { return GetDefaultSystemXml().ToString(); }

std::string GetDefaultApparatusText(const std::string& name) {
    return ApparatusText(GetDefaultSystemXml(), name);
}

uint8_t IsFruParsingEnabled() { return ApparatusSwitch("FRUPARSING", 0); }

uint8_t IsLoadPreRequisiteEnabled() { return ApparatusSwitch("LoadPreRequisite", 1); }

// FRU parsing defaults to off, so a machine whose entry lacks that switch reports no configured
// slot, even if it lists mezzanine records.
bool IsMezzSlotConfigured(uint8_t slot) {
    if (IsFruParsingEnabled() == 0) return false;
    XmlObject system = GetUnprobedDeviceXml();
    return system.SelectFirstNode(MezzanineSlotPath(slot), "") != nullptr;
}

// Appends to the caller's list without clearing it; the result tells whether this call added
// anything, not whether the list has entries.
bool GetMezzDevices(uint8_t slot, std::vector<MezzDevice>& devices) {
    if (IsFruParsingEnabled() == 0) return false;
    XmlObject system = GetUnprobedDeviceXml();
    bool appended = false;
    // The nodes belong to the local system object, which must outlive the loop; the records hold
    // their own copies of the values.
    for (const XmlObject* node : system.SelectNodes(MezzanineSlotPath(slot), "")) {
        // A field the entry leaves out reads 0, never the previous record's value.
        MezzDevice record;
        record.name = node->GetAttributeValue("name", "");
        ReadHexByteAttribute(*node, "bus", record.bus);
        ReadHexByteAttribute(*node, "device", record.device);
        ReadHexByteAttribute(*node, "config", record.config);
        devices.push_back(record);
        appended = true;
    }
    return appended;
}

int IsZWKBEnabled() {
    XmlObject configuration = LoadSystemConfiguration();
    uint16_t id = 0;
    try {
        id = qorGetMachineId();
    } catch (const std::exception& e) {
        LogMessage("Exception in qorGetMachineId: %s\n", e.what());
    } catch (...) {
        LogMessage("Unknown Exception in qorGetMachineId\n");
    }
    // Searches by machine identifier alone, with no fallback to the product name. After a failed
    // read the identifier is still 0, so the key asked for is '0'.
    XmlObject* entry =
        configuration.SelectFirstNode("SYSTEM", FormatString("@key='%x'", static_cast<unsigned>(id)));
    if (entry == nullptr) return 0;
    const XmlObject::NodeList switches = entry->SelectNodes("APPARATUS", "@type='ZWKB'");
    if (switches.empty()) return 0;
    return parselong(switches.front()->GetAttributeValue("enable", ""), 10);
}
