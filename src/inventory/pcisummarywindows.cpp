/*
 * Turns the Plug and Play records of each PCI bus into `pciDevice` elements and returns the
 * finished document as text. BuildPciSummaryFromWindows loads the device map and fills the slot
 * map first, because the elements are built from both. Placement and class come from the slot map
 * when it knows the device, else from the registry key, with the setup class as a further source
 * for the class codes. A second pass then reads each element's osDeviceID back to find its memory,
 * port and interrupt resources. The parsers answer unusable input with zeros, an empty optional or
 * false, so one odd device still gets an element.
 */
#include "inventory/pcisummarywindows.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "common/settings.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "inventory/pcislotmap.h"
#include "inventory/pcislotnumbers.h"
#include "inventory/pcislotsummary.h"
#include "inventory/pcisummarydocument.h"
#include "inventory/pnpdevicemap.h"
#include "os/deviceio.h"
#include "os/registry.h"
#include "platform/portio.h"
#include "sysconfig/boardlist.h"
#include "sysconfig/pcivendorlist.h"

namespace {

using pcisummary::kKindNone;
using pcisummary::kKindTechDetail;

// A PCI bus number is one byte, so 0 to 255 covers the whole range.
constexpr int kBuses = 256;
constexpr uint32_t kRegistryValueBytes = 512;
// A slot answer of 255 means "not known" and sends AddRegistryPlacement to its next source. When
// no source knows the slot, 255 itself is written.
constexpr int kNoSlot = 255;
constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
// Four hexadecimal digits are expected after this marker, two for the class and two for the
// subclass.
constexpr const char* kClassCodeMarker = "&CC_";

// One row of the table that SetupClassCodes searches from the top; the position of the first row
// matters there.
struct SetupClass {
    const char* guid;
    int class_code;
    int subclass_code;  // -1: none
};
// Windows' setup classes of PCI functions.
constexpr SetupClass kSetupClasses[] = {
    {"{4D36E97B-E325-11CE-BFC1-08002BE10318}", 0x01, 0x00},  // SCSI and RAID controllers
    {"{4D36E96A-E325-11CE-BFC1-08002BE10318}", 0x01, 0x01},  // IDE controllers
    {"{4D36E972-E325-11CE-BFC1-08002BE10318}", 0x02, -1},    // network adapters
    {"{4D36E968-E325-11CE-BFC1-08002BE10318}", 0x03, -1},    // display adapters
    {"{4D36E96C-E325-11CE-BFC1-08002BE10318}", 0x04, 0x01},  // sound, video and game controllers
    {"{4D36E96D-E325-11CE-BFC1-08002BE10318}", 0x07, 0x03},  // modems
    {"{36FC9E60-C465-11CF-8056-444553540000}", 0x0C, 0x03},  // USB controllers
    {"{4D36E977-E325-11CE-BFC1-08002BE10318}", 0x06, 0x07},  // PCMCIA adapters
    {"{4D500099-7FF3-4C75-AED7-A9624831AB29}", 0x06, 0x07},
};
// The maker's RAID controller of that identifier under its former vendor identifier is a RAID bus
// controller (01h 04h), not a SCSI one.
constexpr uint16_t kFormerVendorRaidDevice = 0x0046;
constexpr int kRaidSubclass = 0x04;

// An open key of the device's enumeration branch, closed when it ends.
class EnumKey {
  public:
    // The device identifier holds backslashes of its own, so appending it to the branch walks down
    // several key levels. A failed open leaves a null key, which IsOpen and the destructor both
    // take as "nothing to close".
    explicit EnumKey(const std::string& device_id) {
        const std::string path = kEnumKey + device_id;
        if (os::RegOpenKeyEx(os::kHkeyLocalMachine, path.c_str(), 0, os::kKeyRead, &key_) !=
            os::kErrorSuccess)
            key_ = nullptr;
    }
    ~EnumKey() {
        if (key_ != nullptr) os::RegCloseKey(key_);
    }
    // A copy would own the same handle and close it a second time.
    EnumKey(const EnumKey&) = delete;
    EnumKey& operator=(const EnumKey&) = delete;

    bool IsOpen() const { return key_ != nullptr; }
    // The value's bytes, at most 512 of them, followed by two zero bytes so that a text or a list of
    // texts stored without its terminator still ends; none when the value cannot be read.
    std::optional<std::vector<unsigned char>> Value(const char* name) const {
        // Room for the two closing zeros is set aside at once, while the query is told of the
        // first 512 bytes only and so has no leave to write into them.
        std::vector<unsigned char> data(kRegistryValueBytes + 2, 0);
        uint32_t size = kRegistryValueBytes, type = 0;
        if (os::RegQueryValueEx(key_, name, &type, data.data(), &size) != os::kErrorSuccess)
            return std::nullopt;
        // The query replaces size with the number of bytes stored. A four-byte UI number therefore
        // ends as six bytes, and an empty value as two zeros, so reading the first byte of a
        // result is valid in both cases.
        data.resize(std::min(size, kRegistryValueBytes));
        data.push_back(0);
        data.push_back(0);
        return data;
    }

  private:
    os::RegistryKey key_ = nullptr;
};

// The last text of a list of texts (each ended by a zero, the list by an empty one).
std::string LastListedText(const std::vector<unsigned char>& list) {
    // For the bytes "A", 0, "B", 0, 0 the start moves from 0 to 2 to 4, where the empty text stops
    // the loop and "B" is the answer. An empty list gives an empty text. The zeros that
    // EnumKey::Value appends keep the scan inside the buffer.
    std::string last;
    for (size_t start = 0; start < list.size() && list[start] != 0;) {
        const char* text = reinterpret_cast<const char*>(list.data() + start);
        last.assign(text);
        start += last.size() + 1;
    }
    return last;
}

// Reads exactly two hexadecimal digits, or answers -1 when the text is too short or holds another
// character. The checks come first because std::stoi would throw on text without digits and would
// accept a blank or a sign. In "0C03", position 0 gives 12 and position 2 gives 3.
int HexPair(const std::string& text, size_t at) {
    if (at + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
        return -1;
    return std::stoi(text.substr(at, 2), nullptr, 16);
}

// The fallback for a device whose registry key or hardware identifiers cannot be read. An unlisted
// setup class appends nothing.
void AddSetupClassCodes(XmlObject& element, const PnpDeviceMap& devices, const std::string& device_id,
                        const PciIdentifierNumbers& numbers) {
    int class_code = 0, subclass_code = -1;
    if (!SetupClassCodes(devices.GetClassGuid(device_id), numbers.vendor, numbers.device, class_code,
                         subclass_code))
        return;
    // These codes carry a trailing "h" ("0Ch"), whereas AddClassCodes writes the bare digits
    // ("0C"), so a reader of the document meets both forms.
    AddFormattedProperty(element, "classCode", Translate("Class Code"), "%02Xh",
                         static_cast<uint8_t>(class_code), kKindTechDetail);
    // A subclass of -1 must not reach the cast below, which would turn it into FFh.
    if (subclass_code >= 0)
        AddFormattedProperty(element, "subClassCode", Translate("Sub-Class Code"), "%02Xh",
                             static_cast<uint8_t>(subclass_code), kKindTechDetail);
}

void AddClassCodes(XmlObject& element, int class_code, int subclass_code) {
    AddFormattedProperty(element, "classCode", Translate("Class Code"), "%02X",
                         static_cast<int32_t>(class_code), kKindTechDetail);
    AddFormattedProperty(element, "subClassCode", Translate("Sub-Class Code"), "%02X",
                         static_cast<int32_t>(subclass_code), kKindTechDetail);
}

// Device, function, slot and class codes from the device's registry key, or its setup class.
void AddRegistryPlacement(XmlObject& element, PciSlotMap& map, const PnpDeviceMap& devices,
                          const std::string& device_id, const PciIdentifierNumbers& numbers) {
    // The key stays open until the function ends, whichever return is taken, and its destructor
    // closes it.
    const EnumKey key(device_id);
    if (!key.IsOpen()) {
        AddSetupClassCodes(element, devices, device_id, numbers);
        return;
    }
    if (const auto location_value = key.Value("LocationInformation")) {
        const RegistryLocation location =
            ParseRegistryLocation(reinterpret_cast<const char*>(location_value->data()));
        // The count of parts decides which properties appear. A part that is present but has no
        // readable number is still written, as 0. The bus is left out because WindowsDeviceElement
        // has already written it.
        if (location.parts >= 2)
            AddFormattedProperty(element, "device", Translate("Device"), "%d",
                                 static_cast<int32_t>(location.device), kKindTechDetail);
        if (location.parts >= 3)
            AddFormattedProperty(element, "function", Translate("Function"), "%d",
                                 static_cast<int32_t>(location.function), kKindTechDetail);
        if (location.parts >= 2) {
            const auto bus = static_cast<uint8_t>(location.bus),
                       device = static_cast<uint8_t>(location.device),
                       function = static_cast<uint8_t>(location.function);
            // The sources are asked in order: the health driver (always for function 0), the slot
            // map, then the UI number. Slot 0 is accepted on bus 0, but on a higher bus it counts
            // as no answer. For bus 3 with 255 from the driver, 0 from the map and a UI number of
            // 5, the slot is 5; without a UI number it stays 0.
            int slot = QueryHealthDriverSlot(bus, device, 0);
            if (slot == kNoSlot) slot = GetDeviceSlot(map, bus, device, function);
            if (slot == kNoSlot || (slot == 0 && location.bus > 0)) {
                // Slot numbers run to 255: the UI number's first byte is read unsigned.
                if (const auto ui_number = key.Value("UINumber")) slot = (*ui_number)[0];
            }
            AddFormattedProperty(element, "slotNumber", Translate("Slot Number"), "%d",
                                 static_cast<int32_t>(slot), kKindTechDetail);
        }
    }
    // The class is looked up even when the location text was missing, as the two values are
    // independent.
    const auto hardware_ids = key.Value("HardwareID");
    if (!hardware_ids) {
        AddSetupClassCodes(element, devices, device_id, numbers);
        return;
    }
    // Windows lists hardware identifiers from the most specific to the most general, so the last
    // one is the likeliest to name just the class.
    const std::string last = LastListedText(*hardware_ids);
    const size_t marker = last.rfind(kClassCodeMarker);
    // The setup class is used only when the list cannot be read; a list whose last text lacks the
    // marker adds no class codes.
    if (marker == std::string::npos) return;
    const size_t digits = marker + std::strlen(kClassCodeMarker);
    // For "&CC_0C0330" the pairs are 0C and 03, and the remaining digits are ignored. Both pairs
    // must be valid before either code is written.
    const int class_code = HexPair(last, digits), subclass_code = HexPair(last, digits + 2);
    if (class_code >= 0 && subclass_code >= 0) AddClassCodes(element, class_code, subclass_code);
}

// Zero is what the parser leaves when the identifier gives no number, so it is shown as a
// translated text instead of "0000".
void AddIdentifierProperty(XmlObject& element, const char* name, const char* caption, uint16_t value) {
    if (value != 0)
        AddFormattedProperty(element, name, Translate(caption), "%04X", value, kKindNone);
    else
        element.AddPropertyChild(name, Translate(caption), Translate("Not applicable"), kKindNone);
}

// Builds one device's element without its resources. Properties appear in the document in the
// order of the calls below.
XmlObject WindowsDeviceElement(PciSlotMap& map, const PnpDeviceMap& devices, const PnpDeviceRecord& record,
                               int bus) {
    const PciIdentifierNumbers numbers = ParsePciDeviceIdentifier(record.device_id);
    // The low word is the vendor: 00019ABCh splits into subsystem vendor 9ABCh and subsystem
    // 0001h.
    const auto sub_vendor = static_cast<uint16_t>(numbers.subsystem),
               subsystem = static_cast<uint16_t>(numbers.subsystem >> 16);
    XmlObject element;
    element.SetName("structure");
    element.SetAttribute("name", "pciDevice");
    element.SetAttribute("caption", Translate("PCI Device"));
    // The board list is asked first, and the caption WMI gave is used when it has no name.
    std::string board_name;
    if (!LookupPciBoardName("name", board_name, numbers.vendor, numbers.device, sub_vendor, subsystem))
        board_name = record.caption;
    element.SetAttribute("description", board_name);

    // AddResourceProperties finds the device again through this property, so its name and its
    // unaltered value must be kept.
    AddFormattedProperty(element, "osDeviceID", "Windows " + Translate("Device ID"), "%s",
                         record.device_id.c_str(), kKindTechDetail);
    AddFormattedProperty(element, "bus", Translate("Bus"), "%d", static_cast<uint32_t>(bus), kKindTechDetail);
    // The slot map is preferred to the registry. Its class word holds the class in the high byte
    // and the subclass in the low one, so 0C03h gives 0C and 03.
    int record_bus = 0, device = 0, function = 0, slot = 0, class_word = 0;
    if (FindPciDeviceRecord(map.records, record.device_id, record_bus, device, function, slot, class_word)) {
        AddFormattedProperty(element, "device", Translate("Device"), "%d", static_cast<int32_t>(device),
                             kKindTechDetail);
        AddFormattedProperty(element, "function", Translate("Function"), "%d", static_cast<int32_t>(function),
                             kKindTechDetail);
        AddFormattedProperty(element, "slotNumber", Translate("Slot Number"), "%d",
                             static_cast<int32_t>(slot), kKindNone);
        AddClassCodes(element, (class_word >> 8) & 0xFF, class_word & 0xFF);
    } else {
        AddRegistryPlacement(element, map, devices, record.device_id, numbers);
    }
    AddFormattedProperty(element, "revisionID", Translate("Revision ID"), "%02Xh", numbers.revision,
                         kKindTechDetail);
    // The manufacturer reported by WMI wins; the vendor list is consulted only when that is empty.
    std::string manufacturer = record.manufacturer;
    if (manufacturer.empty()) LookupPciVendorName(numbers.vendor, manufacturer);
    AddVendorNameProperty(element, manufacturer);
    AddFormattedProperty(element, "vendorID", Translate("Vendor ID"), "%04X", numbers.vendor, kKindNone);
    AddFormattedProperty(element, "deviceID", Translate("Device ID"), "%04X", numbers.device, kKindNone);
    AddIdentifierProperty(element, "subVendorID", "Sub Vendor ID", sub_vendor);
    AddIdentifierProperty(element, "subsystemID", "Subsystem ID", subsystem);
    return element;
}

// Numbers count the starts listed for each kind, beginning at 0, and do not identify the device's
// actual register. Two memory ranges and one port range give BAR0, BAR1 and ioPortBaseAddress0.
// Interrupts are not numbered, so a device with several gets repeated interruptLine properties.
void AddResourceProperties(XmlObject& element, const PnpDeviceMap& devices) {
    const std::string device_id = element.GetPropertyValue("osDeviceID");
    if (device_id.empty()) return;
    const std::vector<uint64_t> memory = devices.GetMemoryStarts(device_id);
    for (size_t n = 0; n < memory.size(); ++n)
        AddFormattedProperty(element, "BAR" + std::to_string(n),
                             Translate("Base Address Register") + " " + std::to_string(n), "%08X", memory[n],
                             kKindTechDetail);
    const std::vector<uint64_t> ports = devices.GetIoPortStarts(device_id);
    for (size_t n = 0; n < ports.size(); ++n)
        AddFormattedProperty(element, "ioPortBaseAddress" + std::to_string(n),
                             Translate("I/O Port Base Address"), "%04Xh", ports[n], kKindTechDetail);
    for (uint32_t irq : devices.GetIrqs(device_id))
        AddFormattedProperty(element, "interruptLine", Translate("Interrupt Line"), "%02Xh", irq,
                             kKindTechDetail);
}

}  // namespace

// The fixed words are consumed by width, so the numbers are found by position.
// "PCI\VEN_1234&DEV_5678&SUBSYS_00019ABC&REV_0A" gives 1234h, 5678h, 00019ABCh and 0Ah. Each text
// buffer has one byte more than its width for the terminator. With fewer than eight conversions
// nothing is stored, so a partly read identifier yields zeros throughout.
PciIdentifierNumbers ParsePciDeviceIdentifier(const std::string& device_id) {
    char prefix[9] = {}, device_word[6] = {}, subsystem_word[9] = {}, revision_word[6] = {};
    unsigned vendor = 0, device = 0, subsystem = 0, revision = 0;
    PciIdentifierNumbers numbers;
    if (std::sscanf(device_id.c_str(), "%8s%4X%5s%4X%8s%8X%5s%2X", prefix, &vendor, device_word, &device,
                    subsystem_word, &subsystem, revision_word, &revision) != 8)
        return numbers;
    numbers.vendor = static_cast<uint16_t>(vendor);
    numbers.device = static_cast<uint16_t>(device);
    numbers.subsystem = subsystem;
    numbers.revision = revision;
    return numbers;
}

namespace {

// The decimal number after the part's first word, or its first two, read as "%d" reads one (blanks,
// a sign, the digits; what follows them ignored); none when there is none or it does not fit an int,
// where "%d" has no defined result.
std::optional<int> LocationPartNumber(const std::string& part, bool two_words) {
    // The mark stays -1 when the words run out before it is reached. In "PCI bus 3" it becomes 8,
    // the position of the digit, since the blank in the format also skips the blanks before the
    // number.
    int skipped = -1;
    std::sscanf(part.c_str(), two_words ? "%*s %*s %n" : "%*s %n", &skipped);
    if (skipped < 0) return std::nullopt;
    const char* digits = part.c_str() + skipped;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would be
    // taken for a failure.
    errno = 0;
    const long value = std::strtol(digits, &end, 10);
    // Where long is 32 bits wide, ERANGE catches the overflow; where it is wider, the int limits
    // do.
    if (end == digits || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

// "PCI bus 3, device 0, function 1" splits into three parts and gives 3, 0 and 1. Adjacent
// separators make no empty part, so they do not raise the count.
RegistryLocation ParseRegistryLocation(const std::string& location) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < location.size();) {
        const size_t end = location.find_first_of(",\t\n", start);
        const std::string part =
            location.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    RegistryLocation numbers;
    numbers.parts = static_cast<int>(parts.size());
    // Position alone decides which field a part fills. Parts after the third are counted but not
    // read.
    int* const fields[] = {&numbers.bus, &numbers.device, &numbers.function};
    for (size_t n = 0; n < parts.size() && n < 3; ++n) {
        if (const std::optional<int> value = LocationPartNumber(parts[n], n == 0)) *fields[n] = *value;
    }
    return numbers;
}

// The output arguments are written only on a match, so a caller's starting values survive a false
// answer.
bool SetupClassCodes(const std::string& class_guid, uint16_t vendor, uint16_t device, int& class_code,
                     int& subclass_code) {
    for (const SetupClass& row : kSetupClasses) {
        if (CompareNoCase(class_guid, row.guid) != 0) continue;
        class_code = row.class_code;
        subclass_code = row.subclass_code;
        // The exception belongs to the first table row alone and is recognised by its address, so
        // the SCSI and RAID row must stay first.
        if (&row == &kSetupClasses[0] && device == kFormerVendorRaidDevice &&
            vendor == settings::FormerMakerPciVendorId())
            subclass_code = kRaidSubclass;
        return true;
    }
    return false;
}

// The returned text is complete; nothing is kept here except the process's device map, which later
// calls find already loaded.
std::string BuildPciSummaryFromWindows() {
    XmlObject root = MakePciSummaryRoot();
    PnpDeviceMap& devices = ProcessPnpDeviceMap();
    devices.Load();
    PciSlotMap map;
    CollectPciDeviceRecords(map);
    for (int bus = 0; bus < kBuses; ++bus) {
        for (const PnpDeviceRecord& record : devices.GetDeviceIdsOnBus(bus))
            root.AddChild(WindowsDeviceElement(map, devices, record, bus));
    }
    // Resources are added before the slot summary joins the root, so this pass does not visit that
    // structure.
    for (auto element = root.ChildrenBegin(); element != root.ChildrenEnd(); ++element)
        AddResourceProperties(*element, devices);
    PostProcessPciSummary(&root);
    // The slot summary arrives as text and is parsed into an element; an empty text adds nothing.
    const std::string slots = BuildPciSlotSummary(map);
    if (!slots.empty()) root.AddChild(XmlObject(slots));
    return root.ToString();
}
