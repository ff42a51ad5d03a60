/*
 * Describes the classes, record types and fields of the QEV catalogue in one constant flat table,
 * and builds linked metadata objects from it. Position carries the hierarchy: a record type
 * belongs to the class row above it, and a field to the record type row above it, so rows can't be
 * sorted or moved singly. CreateQEVCatalogueClasses walks the table once, with a builder
 * remembering the current parent, while QevPropertyName and QevMapperKind derive a field's name
 * and reader from its row. GetQevCatalogueTable exposes the same rows unbuilt.
 * CreateDefaultQEVRecordType builds a separate "Unknown" record type that doesn't use the table.
 * Both building functions take their value descriptions from the metadata registry and give up
 * early when there is none.
 */
#include "health/catalogue/qevcatalogue.h"

#include <iterator>
#include <memory>

#include "common/log.h"
#include "platform/healthrequest.h"

namespace {

using Id = QevMetaDataId;
using Kind = QevCatalogueRowKind;

// Starts a new class; the Type rows that follow belong to it until the next Class row. The byte id
// and the zero offset only fill the row's remaining members, and the build loop doesn't read them
// for this kind. A class may have no record types at all, as with class 12, which is followed
// directly by class 13.
constexpr QevCatalogueRow Class(int32_t code, const char* name) {
    return {Kind::kClass, code, name, Id::kByte, 0};
}
// Has the same layout as a class row, so the kind is what tells the two apart. Codes restart
// within each class: code 1 is "Overheat" under class 2 but "Corrected" under class 3, so a record
// type is identified by class and code together. A type may have no field rows, in which case the
// next Type row follows at once.
constexpr QevCatalogueRow Type(int32_t code, const char* name) {
    return {Kind::kRecordType, code, name, Id::kByte, 0};
}
// Common form of the named fields. The code is 0 because a field with a name doesn't need one:
// QevPropertyName looks at the code just when the name is null. The offset is a uint8_t, so a
// field can't start beyond byte 255 of the block.
constexpr QevCatalogueRow Field(const char* name, Id kind, uint8_t offset) {
    return {Kind::kProperty, 0, name, kind, offset};
}
// The id kByte has no case of its own in QevMapperKind and gets its 8-bit mapper from the default
// branch.
constexpr QevCatalogueRow Byte(const char* name, uint8_t offset) { return Field(name, Id::kByte, offset); }
// Takes two bytes, so the next field starts at least two further on: "Power Load Balancing" has
// its word at 44 and its text at 46. The offset may be odd, as in Word("Address", 43), so whatever
// reads the value can't count on 16-bit alignment.
constexpr QevCatalogueRow Word(const char* name, uint8_t offset) { return Field(name, Id::kWord, offset); }
// Takes four bytes: where two are listed together they sit at 40 and 44. QevMapperKind turns the
// id into a 32-bit mapper.
constexpr QevCatalogueRow DoubleWord(const char* name, uint8_t offset) {
    return Field(name, Id::kDoubleWord, offset);
}
// The row gives only where the text starts, not how long it is; the extent is left to the string
// mapper. Text isn't necessarily the last thing in the block: in "Fan Failed SAS" the port id
// starts at 45 and the box byte follows at 47.
constexpr QevCatalogueRow Text(const char* name, uint8_t offset) { return Field(name, Id::kString, offset); }
// The enumeration id does two jobs. The registry looks up the value's description by it, and
// QevMapperKind, having no case for it, falls back to an 8-bit read. Enum("Fan Zone Type",
// Id::kZoneType, 44) therefore reads one byte at 44 and describes it with the kZoneType entry. An
// enumeration stored in more than one byte would need its own case there.
constexpr QevCatalogueRow Enum(const char* name, Id enumeration, uint8_t offset) {
    return Field(name, enumeration, offset);
}
// A field that is itself a structure. It has no name of its own, so the null pointer makes
// QevPropertyName form one from the number, which travels in the code member. The structure id has
// to be one that QevMapperKind maps to kStruct, otherwise a single byte would be read instead. The
// offset is where the structure begins within the block.
constexpr QevCatalogueRow Embedded(int32_t number, Id structure, uint8_t offset) {
    return {Kind::kProperty, number, nullptr, structure, offset};
}
// The structure begins at 40 in the rows of this table, and the record's own fields come after it,
// often from 43 on, as in Chassis(632, 40) followed by Byte("Zone Id", 43).
constexpr QevCatalogueRow Chassis(int32_t number, uint8_t offset) {
    return Embedded(number, Id::kChassis, offset);
}
// Also placed at 40, but the fields after it can start at 41, so a record with this structure
// can't borrow its offsets from one that begins with a Chassis row.
constexpr QevCatalogueRow QbrBoard(int32_t number, uint8_t offset) {
    return Embedded(number, Id::kQbrBoard, offset);
}
// Entries come in groups of four, two bytes apart: 41, 43, 45 and 47, with the serial number next
// at 47 + 2 = 49. Each needs a different number, since that is what keeps the four generated names
// within one record type apart, for instance "struct:744" to "struct:747".
constexpr QevCatalogueRow MemoryEntry(int32_t number, uint8_t offset) {
    return Embedded(number, Id::kMemorySingleEntry, offset);
}

// Record types in ascending code within their class. Offsets are places in the request block.
// clang-format off
constexpr QevCatalogueRow kCatalogue[] = {
    Class(2, "Machine Environment"),
        Type(1, "Overheat"), Chassis(632, 40), Byte("Zone Id", 43), Enum("Fan Zone Type", Id::kZoneType, 44),
            Byte("Temp", 45), Text("Chassis Name", 46),
        Type(2, "Fan Failed"), Chassis(639, 40), Byte("Fan Id", 43), Enum("Fan Zone Type", Id::kZoneType, 44),
            Text("Chassis Name", 45),
        Type(3, "Door Opened"), Chassis(644, 40), Byte("Door Id", 43),
            Enum("Fan Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
        Type(4, "Fan Removed"), Chassis(649, 40), Byte("Fan Id", 43),
            Enum("Fan Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
        Type(5, "Fan Inserted"), Chassis(655, 40), Byte("Fan Id", 43),
            Enum("Fan Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
        Type(6, "Fans Not Reduntant"), Chassis(661, 40), Enum("Fan Zone Type", Id::kZoneType, 43),
            Text("Chassis Name", 44),
        Type(7, "Fans Not Reduntant Shared"), Chassis(669, 40), Enum("Fan Zone Type", Id::kZoneType, 43),
            Byte("Shared Fan Zone Type", 44), Text("Chassis Name", 45),
        Type(8, "Fan Failed Partitioned"), Chassis(677, 40), Enum("Fan Zone Type", Id::kZoneType, 44),
            Text("Chassis Name", 45),
        Type(9, "Door Opened Partitioned"), Chassis(683, 40), Byte("Door Id", 43),
            Enum("Fan Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
        Type(10, "Overheat Partitioned"), Chassis(688, 40),
        Type(11, "Fan Failed SAS"), Chassis(690, 40), Byte("Fan Id", 43),
            Enum("Fan Zone Type", Id::kZoneType, 44), Text("Port Id", 45), Byte("Box", 47),
            Text("Chassis Name", 48),
        Type(12, "Overheat SAS"), Chassis(698, 40), Byte("Sensor Id", 43),
            Enum("Zone Type", Id::kZoneType, 44), Text("Port Id", 45), Byte("Box", 47),
            Text("Chassis Name", 48),
        Type(13, "Extended Fan Failure on SAS"), Chassis(706, 40), Byte("Fan Id", 43), Byte("Fan Module", 44),
            Enum("Fan Zone Type", Id::kZoneType, 45), Text("Port Id", 46), Byte("Box", 48),
            Text("Chassis Name", 49),
        Type(14, "Critical Temperature Threshold Exceeded"), Chassis(717, 40), Byte("Zone Id", 43),
            Enum("Zone Type", Id::kZoneType, 44), Byte("Temp", 45), Text("Chassis Name", 46),
        Type(15, "Storage Controller Overheating"), Chassis(724, 40), Byte("Sensor Id", 43),
            Enum("Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
    Class(3, "Main Memory"),
        Type(1, "Corrected"), Byte("Slot", 40), Byte("Module", 41), Text("Serial Number", 42),
        Type(2, "Non-Corrected"), Byte("Slot", 40), Byte("Module", 41), Text("Serial Number", 42),
        Type(3, "Uncorrectable Multiple Error"), Byte("Resolution", 40), MemoryEntry(744, 41),
            MemoryEntry(745, 43), MemoryEntry(746, 45), MemoryEntry(747, 47), Text("Serial Number", 49),
        Type(4, "User Action"), Byte("Slot", 40), Enum("Action", Id::kActionType, 41),
        Type(5, "Hardware Stat"), Enum("Slot", Id::kChassisType, 40), Enum("Status", Id::kStatusType, 41),
        Type(6, "Config Error"), Byte("Slot", 40), Byte("Module", 41),
        Type(7, "Config Change"), Byte("Slot", 40), Enum("Action", Id::kConfigChangeType, 41),
            Word("Size", 41),
        Type(8, "Spare Engaged"), Byte("Slot", 40), Byte("Module", 41),
        Type(9, "Mirror Engaged"), Byte("Socket", 41),
        Type(11, "Online Spare Memory Engaged. Module Unknown"), Byte("Board", 40), Byte("Bank", 41),
        Type(12, "Mirrored Memory Engaged. Module Unknown"), Byte("Board", 40), Byte("Bank", 41),
        Type(13, "Memory Subsystem No Longer Mirrored"),
        Type(14, "Online Spare Memory Disabled"),
        Type(15, "Memory Subsystem Not In RAID Mode"),
        Type(16, "Online Spare Memory Switchover Complete"),
        Type(17, "Memory Board Failure"), Byte("Slot", 40),
        Type(18, "Uncorrectable Memory Error detected by ROM-based memory validation"), Byte("Board", 40),
            Byte("Module", 41), Byte("Bank", 42), Text("Serial Number", 44),
        Type(20, "Correctable Error Threshold Exceeded (processor-based numbering)"), Byte("Resolution", 40),
            MemoryEntry(806, 41), MemoryEntry(807, 43), MemoryEntry(808, 45), MemoryEntry(809, 47),
            Text("Serial Number", 49),
        Type(21, "Online Spare Memory Engaged (processor-based numbering)"), Byte("Slot", 40),
            Byte("Module", 41), Text("Serial Number", 42),
        Type(22, "Mirrored Memory Engaged (processor-based numbering)"), Byte("Slot", 40), Byte("Module", 41),
            Text("Serial Number", 42),
        Type(23, "Uncorrectable Multiple Error (processor-based numbering)"), Byte("Resolution", 40),
            MemoryEntry(815, 41), MemoryEntry(816, 43), MemoryEntry(817, 45), MemoryEntry(818, 47),
            Text("Serial Number", 49),
        Type(24, "Mirrored Memory Engaged. Uncorrectable Multiple Error (board-based numbering)"),
            Byte("Resolution", 40), MemoryEntry(823, 41), MemoryEntry(824, 43), MemoryEntry(825, 45),
            MemoryEntry(826, 47), Text("Serial Number", 49),
        Type(25, "Mirrored Memory Engaged. Uncorrectable Multiple Error (processor-based numbering)"),
            Byte("Resolution", 40), MemoryEntry(831, 41), MemoryEntry(832, 43), MemoryEntry(833, 45),
            MemoryEntry(834, 47), Text("Serial Number", 49),
        Type(32, "No Memory"),
        Type(33, "DIMM Not Compatible"), Byte("Board", 40), Byte("Module", 41),
        Type(34, "DIMM Pair Mismatch"), Byte("Board", 40), Byte("Module", 41),
        Type(35, "DIMM Rank Disabled"), Byte("Board", 40), Byte("Module", 41),
        Type(36, "DDR Bus Training Warning"), Byte("Board", 40), Byte("Module", 41),
        Type(37, "Unsupported DIMM"), Byte("Board", 40), Byte("Module", 41),
        Type(38, "DIMM Population Rule Violation"), Byte("Board", 40), Byte("Module", 41),
        Type(39, "DIMM Calibration Failure"), Byte("Board", 40), Byte("Module", 41),
        Type(40, "DIMM Distribution Violation"), Byte("Board", 40),
        Type(41, "Hemi Mode Violation"), Byte("Board", 40),
        Type(42, "DIMM Temperature Feature is Disabled"), Byte("Board", 40), Byte("Module", 41),
        Type(43, "SMI Lane Failover"), Byte("Board", 40),
        Type(44, "DIMM Termination Warning"), Byte("Board", 40),
        Type(45, "Unknown Memory Warning"),
        Type(46, "SMI Link Training Failure"), Byte("Board", 40),
        Type(47, "Memory BIST Failure"), Byte("Board", 40),
        Type(48, "Rank Not Found"), Byte("Board", 40),
        Type(49, "SMBus Failure"), Byte("Board", 40),
        Type(50, "Inband Config Failure"), Byte("Board", 40),
        Type(51, "DDR Bus Training Failure"), Byte("Board", 40),
        Type(52, "Memory Board Reset Failure"), Byte("Board", 40),
        Type(53, "Memory SPD CRC failure"), Byte("Board", 40),
        Type(54, "ICH chip initialization failure"),
        Type(55, "Memory board mixing found"), Byte("Board", 40),
        Type(56, "Early memory test failure"),
        Type(57, "Memory data calibration failure"), Byte("Board", 40),
        Type(58, "Memory data structure failure"),
        Type(59, "Inband configuration access timeout"), Byte("Board", 40),
        Type(60, "DIMM not found on memory board"), Byte("Board", 40),
        Type(61, "Memory board not present"), Byte("Board", 40),
        Type(62, "Memory board initialization failure"), Byte("Board", 40),
        Type(63, "DIMM low voltage failure"), Byte("Board", 40),
        Type(64, "DIMM clock ratio not found"), Byte("Board", 40),
    Class(4, "Cache Memory"),
        Type(1, "Accel Error"), Byte("Socket", 40),
    Class(5, "CPU"),
        Type(1, "Corrected"), Byte("Socket", 40), Byte("Slot", 41), Enum("Type", Id::kCpuCorrectableType, 42),
        Type(2, "Non-Corrected"), Byte("Socket", 40), Byte("Slot", 41),
            Enum("Type", Id::kCpuNonCorrectableType, 42),
        Type(3, "Uncorrectable Machine Check Exception"), Byte("Board", 40), Byte("Processor", 41),
            Byte("APIC ID", 42), Byte("Bank", 46), Byte("Status Low", 50), Byte("Status High", 54),
            Byte("Address Low", 58), Byte("Address High", 62), Byte("Misc Low", 66), Byte("Misc High", 70),
        Type(4, "Corrected Tray"), Byte("Physical Processor", 40), Byte("Tray", 41),
            Enum("Type", Id::kCpuCorrectableTypeTray, 42), Byte("Logical Processor", 43),
        Type(5, "Non-Corrected Tray"), Byte("Physical Processor", 40), Byte("Tray", 41),
            Enum("Type", Id::kCpuNonCorrectableType, 42), Byte("Logical Processor", 43),
        Type(6, "Uncorrectable Machine Check Exception (Tray-based numbering)"), Byte("Tray", 40),
            Byte("Physical Processor", 41), Byte("APIC ID", 42), Byte("Bank", 46), Byte("Status Low", 50),
            Byte("Status High", 54), Byte("Address Low", 58), Byte("Address High", 62), Byte("Misc Low", 66),
            Byte("Misc High", 70), Byte("Logical Processor", 74),
    Class(6, "Host Bus"),
        Type(1, "Non-Corrected"), Byte("Error", 40),
        Type(2, "Uncorrectable Intermodule Bus Error"), DoubleWord("Error", 40),
        Type(3, "QuickPath Interconnect Error"), DoubleWord("Local Interface Error", 40),
            DoubleWord("Protocol Error", 44),
        Type(4, "Alias to Uncorrectable Chipset Error class 0x14, code 0x04"),
            DoubleWord("Error Status 1", 40), DoubleWord("Error Status 2", 44),
    Class(7, "Eisa Bus"),
        Type(1, "Master Timeout"), Byte("Slot", 40),
        Type(2, "Slave Timeout"),
        Type(3, "Board Timeout"), Byte("Slot", 40),
        Type(4, "Refresh NMI"),
    Class(8, "PCI Bus"),
        Type(1, "Bus Error"), Byte("Slot", 43), Byte("Bus", 44), Byte("Device", 45), Byte("Function", 46),
        Type(2, "Uncorrectable PCI Express Error"), Byte("Slot", 40), Byte("Bus", 41), Byte("Device", 42),
            Byte("Function", 43), DoubleWord("Error Status", 44),
    Class(9, "Expansion Slot"),
        Type(1, "Switch Open"), Chassis(990, 40), Byte("Slot", 43),
        Type(2, "Switch Closed"), Chassis(993, 40), Byte("Slot", 43),
        Type(3, "Power On"), Chassis(996, 40), Byte("Slot", 43),
        Type(4, "Power Off"), Chassis(999, 40), Byte("Slot", 43),
        Type(5, "Fatal Power Fault"), Chassis(1002, 40), Byte("Slot", 43),
        Type(6, "Power Up Fault"), Chassis(1005, 40), Byte("Slot", 43),
        Type(7, "Power Loss"), Chassis(1008, 40), Byte("Slot", 43),
        Type(8, "Cannot Config"), Chassis(1011, 40), Byte("Slot", 43),
            Enum("Error", Id::kCpuNonCorrectableType2, 44),
        Type(9, "Board Failure"), Chassis(1015, 40), Byte("Slot", 43),
    Class(10, "POST"),
        Type(1, "Post Error"), Byte("Error", 40), Text("Message", 41),
        Type(2, "POST Information"), Text("Message", 40),
        Type(3, "Option ROM POST Error"), Text("Message", 40),
        Type(4, "Option ROM POST Information"), Text("Message", 40),
    Class(11, "Power Supply"),
        Type(1, "Failure"), Chassis(1031, 40), Byte("Error", 44),
            Enum("Message", Id::kPowerSupplyErrorType, 44), Text("Chassis Name", 45),
        Type(2, "Battery Low"), Chassis(1036, 40),
        Type(3, "Module Failed"), Chassis(1038, 40), Byte("Slot", 43), Byte("Converter", 44),
            Enum("ConverterType", Id::kConverterType, 45),
        Type(4, "Removed"), Chassis(1044, 40), Byte("ID", 43), Text("Chassis Name", 44),
        Type(5, "Inserted"), Chassis(1048, 40), Byte("ID", 43), Text("Chassis Name", 44),
        Type(6, "Not Redundant"), Chassis(1052, 40), Text("Chassis Name", 43),
        Type(7, "Modules Not Redundant"), Chassis(1056, 40), Byte("Slot", 43), Byte("Converter", 44),
            Enum("ConverterType", Id::kConverterType, 45), Text("Chassis Name", 46),
        Type(8, "AC Voltage Problem"), Chassis(1064, 40), Enum("Error", Id::kAcVoltageType, 44),
            Text("Chassis Name", 45),
        Type(9, "AC Voltage Overload"), Chassis(1069, 40), Byte("Voltage", 44), Text("Chassis Name", 45),
        Type(10, "Powered"), Chassis(1074, 40), Byte("Voltage", 43), Text("Chassis Name", 44),
        Type(11, "Unpowered"), Chassis(1079, 40), Byte("Voltage", 43), Text("Chassis Name", 44),
        Type(12, "Module Failure"), Chassis(1084, 40), Byte("ID", 43),
            Enum("Error", Id::kPowerModuleErrorType, 44), Text("Chassis Name", 45),
        Type(13, "Module Removed"), Chassis(1090, 40), Byte("ID", 43), Text("Chassis Name", 44),
        Type(14, "Module Inserted"), Chassis(1095, 40), Byte("ID", 43), Text("Chassis Name", 44),
        Type(15, "Module Not Redundant"), Chassis(1100, 40), Text("Chassis Name", 43),
        Type(16, "Module Overload"), Chassis(1104, 40), Byte("ID", 43), Byte("Voltage", 44),
            Text("Chassis Name", 45),
        Type(17, "AC Voltage Problem on Partitioned System"), Chassis(1118, 40),
            Enum("Error", Id::kAcVoltageType, 44), Text("Chassis Name", 45),
        Type(19, "Power Supply Failure on Partitioned System"), Chassis(1114, 40),
            Enum("Error", Id::kPowerSupplyErrorType, 44), Text("Chassis Name", 45),
        Type(20, "SAS Power Supply Failure"), Chassis(1124, 40), Byte("ID", 43), Text("Port Id", 44),
            Byte("Box", 46), Text("Chassis Name", 47),
        Type(21, "Mismatched Power Supply Installed"),
        Type(22, "Server Powered On"),
        Type(23, "Server Powered Off"),
        Type(24, "Server Power Reset"),
        Type(25, "Server Power Brownout"),
        Type(26, "System Power Fault Detected. System Has Enabled Power Protection and Disabled Power Supplies"),
    Class(12, "Ups"),
    Class(13, "ASR"),
        Type(1, "Reset"),
        Type(2, "Lockup Detected"), Text("Message", 40),
        Type(3, "Reset Limit"),
    Class(14, "Operating System"),
        Type(1, "System Crash"), Text("Message", 40),
        Type(2, "Auto Shutdown"), Enum("Cause", Id::kShutdownCauseType, 40),
        Type(3, "Exception"), Byte("Exception Number", 40), Text("Cause", 41),
        Type(4, "NMI Dump Switch"),
        Type(5, "OS Power Shed"), Chassis(1156, 40), Byte("Zone Id", 43),
            Enum("Zone Type", Id::kZoneType, 44), Text("Chassis Name", 45),
        Type(6, "Remotely Initiated Blue Screen Trap"),
    Class(15, "Diags"),
        Type(0, "Unknown"), Text("Text", 40),
        Type(1, "Processor"), Text("Text", 40),
        Type(2, "Memory"), Text("Text", 40),
        Type(3, "Keyboard"), Text("Text", 40),
        Type(4, "Printer"), Text("Text", 40),
        Type(5, "Video"), Text("Text", 40),
        Type(6, "Floppy"), Text("Text", 40),
        Type(7, "Mouse"), Text("Text", 40),
        Type(11, "Serial/IR"), Text("Text", 40),
        Type(12, "Modem"), Text("Text", 40),
        Type(17, "Hard Drive"), Text("Text", 40), Text("Text", 40),
        Type(18, "CDROM"), Text("Text", 40),
        Type(19, "Tape"), Text("Text", 40),
        Type(21, "Second Processor"), Text("Text", 40),
        Type(24, "EGA/VGA"), Text("Text", 40),
        Type(26, "MOTL"), Text("Text", 40),
        Type(33, "Audio"), Text("Text", 40),
        Type(34, "Multimedia"), Text("Text", 40),
        Type(35, "PCMCIA"), Text("Text", 40),
        Type(37, "PCI"), Text("Text", 40),
        Type(39, "Multimedia"), Text("Text", 40),
        Type(40, "TV Tuner"), Text("Text", 40),
        Type(41, "SCSI Disk Controller"), Text("Text", 40),
        Type(42, "Fiber Channel"), Text("Text", 40),
        Type(51, "Plasma Video"), Text("Text", 40),
        Type(60, "Netcard"), Text("Text", 40),
        Type(62, "Windows Modem"), Text("Text", 40),
        Type(65, "SCSI/CD/Tape"), Text("Text", 40),
        Type(70, "System Monitor"), Text("Text", 40),
        Type(80, "Utility"), Text("Text", 40),
        Type(83, "APM"), Text("Text", 40),
        Type(84, "Asset"), Text("Text", 40),
        Type(85, "Software Download"), Text("Text", 40),
        Type(87, "Control"), Text("Text", 40),
        Type(89, "Netdiag"), Text("Text", 40),
        Type(90, "Front-end"), Text("Text", 40), Text("Text", 40),
        Type(98, "Kernel"), Text("Text", 40),
        Type(99, "TSR - Fault Handler"), Text("Text", 40),
        Type(255, "Diagnostic Note"), Text("Text", 40),
    Class(17, "Network Adapter"),
        Type(1, "Adapter Check"), Chassis(1247, 40), Byte("Slot", 43), Text("Chassis Name", 44),
        Type(2, "Link Down"), Chassis(1251, 40), Byte("Slot", 43), Text("Chassis Name", 44),
        Type(3, "Transmit Timeout"), Chassis(1255, 40), Byte("Slot", 43), Text("Chassis Name", 44),
        Type(4, "Not Redundant"), Chassis(1259, 40), Byte("Slot", 43), Text("Chassis Name", 44),
        Type(5, "Network Adapters Redundancy Reduced"), Chassis(1264, 40), Byte("Slot", 43),
            Text("Chassis Name", 44),
    Class(18, "SCSI"),
        Type(1, "Control Failed"),
        Type(2, "Device Failed"),
        Type(3, "Control Not Redundant"),
    Class(19, "Drive Array"),
        Type(1, "Control Failed"), Chassis(1276, 40), Byte("Slot", 43), Text("Chassis Name", 44),
        Type(2, "Device Failed"), Chassis(1281, 40), Byte("Bay", 43), Text("Chassis Name", 44),
        Type(3, "Accel Failed"),
        Type(4, "Controllers No Longer Redundant"), Chassis(1310, 40), Text("Chassis Name", 43),
        Type(7, "SAS Array Device Failed"), Chassis(1293, 40), Byte("Bay", 43), Text("Port Id", 44),
            Byte("Box", 46), Text("Chassis Name", 47),
        Type(8, "SAS Array Physical Error"), Chassis(1300, 40), Text("Port Id", 43), Byte("Box", 45),
            Byte("Expander Number", 46), Byte("Expander Physical Number", 47), Text("Chassis Name", 48),
        Type(9, "Controllers No Longer Redundant (plus SUN)"), Chassis(1287, 40), Text("Chassis Name", 43),
        Type(10, "SAS Array PHY Error (Extended)"), Chassis(1315, 40), Text("Port Id", 43),
            Byte("Box Number", 45), Enum("Error Path", Id::kErrorPathId, 46), Text("Chassis Name", 47),
        Type(11, "SAS Storage Enclosure Processor Failure"), Chassis(1326, 40), Text("Port Id", 43),
            Byte("Box", 45), Text("Chassis Name", 46),
        Type(12, "Storage Enclosure Device SMART Wear Error"), Chassis(1333, 40), Byte("Bay", 43),
            Text("Port Id", 44), Byte("Box", 46), Text("Chassis Name", 47),
        Type(13, "Storage Enclosure Device Failure"), Chassis(1340, 40), Byte("Bay", 43), Text("Port Id", 44),
            Byte("Box", 46), Text("Chassis Name", 47),
        Type(14, "Drive Array Controller Cache Module Not Installed"), Chassis(1347, 40), Byte("Slot", 43),
            Text("Chassis Name", 44),
        Type(15, "SAS Physically Disabled"), Chassis(1352, 40), Text("Chassis Name", 45), Text("Port Id", 43),
    Class(20, "Unrecoverable System Error"),
        Type(1, "An Unrecoverable System Error (NMI) has occurred"),
        Type(2, "An Unrecoverable System Error (BINIT) has occurred"),
        Type(3, "NMI/BINIT Plus Raw Data"), DoubleWord("Data Low", 40), DoubleWord("Data High", 44),
        Type(4, "Uncorrectable Chipset Error"), DoubleWord("Error Status 1", 40),
            DoubleWord("Error Status 2", 44),
    Class(32, "System Revision"),
        Type(1, "ROM Flashed"), Text("Text", 40),
        Type(2, "Firmware Flashed"), Text("Text", 40),
    Class(33, "Maintenance"),
        Type(1, "QEV Cleared"), Text("Text", 40),
        Type(2, "Note"), Text("Text", 40),
    Class(34, "Infrastructure Environment"),
        Type(1, "Inadequate Power to Power On"), Chassis(1385, 40), Byte("Blade Number", 43),
            Enum("Reason", Id::kInadequatePowerReason, 44), Text("Chassis Name", 45),
        Type(2, "Manual Override Error"), Chassis(1392, 40), Byte("Blade Number", 43),
            Text("Chassis Name", 44),
        Type(3, "Fuse Open"), Chassis(1398, 40), Byte("Zone Id", 43), Enum("Zone Type", Id::kZoneType, 44),
            Text("Chassis Name", 45),
        Type(4, "I2C Fault Detected"), Chassis(1404, 40), Byte("Bus", 43), Text("Chassis Name", 44),
        Type(6, "Power Load Balancing"), Chassis(1409, 40), Enum("Side", Id::kPowerLoadBalancingSide, 43),
            Word("Address", 44), Text("Chassis Name", 46),
        Type(7, "DC Power Problem"), Chassis(1415, 40), Enum("Side", Id::kDcPowerProblemSide, 43),
            Word("Voltage", 44), Text("Chassis Name", 46),
        Type(8, "AC Facility Input Power Exceeded"), Chassis(1422, 40), Text("Chassis Name", 43),
        Type(9, "Loss of Chassis Connectivity "), Chassis(1426, 40), Word("Address", 43),
            Text("Chassis Name", 45),
        Type(10, "New Chassis Connectivity"), Chassis(1431, 40), Word("Address", 43),
            Text("Chassis Name", 45),
        Type(11, "Rack Infrastructure Change"), Chassis(1436, 40),
            Enum("Type", Id::kRackInfrastructureChangeType, 43), Text("Chassis Name", 44),
        Type(12, "Unknown Power Consumption"), Chassis(1442, 40), Text("Chassis Name", 43),
        Type(13, "Power Subsystem Misconfigured"), Chassis(1446, 40),
            Enum("Error", Id::kPowerSubsystemMisconfiguredType, 43), Enum("Location", Id::kLocationTypes, 44),
            Word("Address", 45), Text("Chassis Name", 47),
        Type(14, "Enclosure Manager Status"), Chassis(1453, 40), Text("Chassis Name", 43),
        Type(15, "Enclosure Blower Fault"), Chassis(1457, 40), Enum("Problem", Id::kBlowerProblem, 43),
            Enum("Side", Id::kPowerLoadBalancingSide, 44), Text("Chassis Name", 45),
        Type(16, "Enclosure Blower Removed"), Chassis(1463, 40), Enum("Problem", Id::kBlowerProblem, 43),
            Enum("Side", Id::kPowerLoadBalancingSide, 44), Text("Chassis Name", 45),
        Type(17, "Ethernet Switch Fault"), Chassis(1469, 40),
            Enum("Problem", Id::kEthernetSwitchProblemType, 43),
            Enum("Side", Id::kPowerLoadBalancingSide, 44), Text("Chassis Name", 45),
        Type(18, "Input Power Sense Error"), Chassis(1476, 40), Enum("Side", Id::kPowerBusBarSide, 43),
            Text("Chassis Name", 44),
        Type(19, "Blade Inserted"), Chassis(1481, 40), Enum("Zone Id", Id::kNetworkSlotType, 43),
            Enum("Zone Type", Id::kZoneType2, 44), Text("Chassis Name", 45),
        Type(20, "Blade Removed"), Chassis(1487, 40), Enum("Zone Id", Id::kNetworkSlotType, 43),
            Enum("Zone Type", Id::kZoneType2, 44), Text("Chassis Name", 45),
        Type(21, "Rack Topology Error"), Chassis(1493, 40), Enum("Reason", Id::kRackTopologyErrorType, 43),
        Type(24, "Enclosure Chassis Error"), Chassis(1496, 40), Byte("Location", 43),
            Byte("Sub Location", 44), Byte("Error", 45),
        Type(25, "Enclosure Infrastructure Firmware Mismatch"), Chassis(1502, 40), Byte("Current Major", 43),
            Byte("Current Minor", 44), Byte("Required Major", 45), Byte("Required Minor", 46),
            Word("ICMB Number", 47), Text("Chassis Name", 49),
        Type(26, "Power Request Denied"), Chassis(1516, 40), Byte("Blade", 43),
            Enum("Reason", Id::kPowerRequestDeniedReason, 44), Text("Chassis Name", 45),
    Class(37, "QBR"),
        Type(1, "PECI Access Error"), QbrBoard(1526, 40), Byte("PECI Interface", 41), Byte("PECI Target", 42),
        Type(2, "KX4 Access Error"), QbrBoard(1540, 40), Byte("KX4 Port Write Op", 41),
            Byte("Source Mode ID", 51),
        Type(4, "CPU SKU Error"), QbrBoard(1552, 40),
            Enum("Unsupported CPU Map", Id::kCpuSkuUnsupportedMap, 41),
        Type(6, "On Die Boot Rom Handshake Timeout Error"), QbrBoard(1568, 40), Byte("CPU Index on QBR", 41),
        Type(7, "QPI Link Training Error"), QbrBoard(1571, 40), Byte("CPU Index on QBR", 41),
            Byte("QPI Port Number", 42), Enum("Link Status", Id::kLinkStatus, 43),
        Type(8, "PLV Link Training Error"), QbrBoard(1576, 40), Byte("CPU Index on QBR", 41),
            Byte("QPI Port Number", 42), Enum("Link Status", Id::kLinkStatus2, 43),
        Type(9, "VRQ Handshake Timeout"), QbrBoard(1582, 40),
        Type(10, "VRQ Partner Board Not Present"), QbrBoard(1584, 40),
        Type(52, "System Initialization Failed"), QbrBoard(1586, 40),
        Type(53, "System Initialization Socket Configuration"), QbrBoard(1588, 40), Byte("Data Item", 41),
        Type(57, "Socket Disablement"), QbrBoard(1556, 40), Byte("Error Socket", 41),
            Enum("Error Cause", Id::kSocketDisableCause, 42),
        Type(64, "IO Disablement"), QbrBoard(1562, 40), Enum("IO Board Disabled", Id::kSocketIoError, 41),
            Enum("Error Cause", Id::kSocketDisableCause, 42),
        Type(81, "Events Dropped"), QbrBoard(1591, 40),
        Type(128, "GTK Power Fault"), QbrBoard(1593, 40), Enum("Fault", Id::kPowerFault, 41),
        Type(129, "GTK Reset Error"), QbrBoard(1596, 40), Enum("Fault", Id::kResetErrorType, 41),
        Type(130, "GTK POST Fault"), QbrBoard(1599, 40), Byte("Fault", 41),
        Type(131, "Unexpected QBR board service processor FPGA Reconfiguration"),
        Type(132, "QBR board service processor is not available"),
        Type(192, "Uncorrectable QBR Error"), Byte("Byte Count", 40), Byte("QBR Number", 41),
            Byte("Data", 42),
        Type(193, "Correctable QBR Error"), Byte("Byte Count", 40), Byte("QBR Number", 41), Byte("Data", 42),
        Type(196, "Uncorrectable QBR Fabric Error"), Byte("Byte Count", 40), Byte("QBR Number", 41),
            Byte("Data", 42),
        Type(197, "Correctable QBR Fabric Error"), Byte("Byte Count", 40), Byte("QBR Number", 41),
            Byte("Data", 42),
    Class(38, "Velmont"),
        Type(1, "Storage Enclosure Device Not Authenticated As Genuine"), Chassis(1622, 40), Byte("Bay", 43),
            Text("Port Id", 44), Byte("Box", 46), Text("Chassis Name", 47),
    Class(39, "Power Capping"),
        Type(1, "Processor(s) Operating at Reduced Performance Level Due to a Low Power Cap"),
        Type(2, "Power Cap Cannot Be Reached With Current System Configuration"),
};
// clang-format on

}  // namespace

// Hands out the rows without building anything and without needing the registry. The array is
// constant-initialised and lives as long as the program, so the caller has nothing to free and may
// call this even during static initialisation. The count covers rows of all three kinds, so it is
// not the number of classes or record types; a reader has to follow the row order to recover the
// nesting.
QevCatalogueTable GetQevCatalogueTable() { return {kCatalogue, std::size(kCatalogue)}; }

// Picks how a field's raw bytes are read, from the metadata id alone. The name and offset play no
// part, so two fields with the same id are read in the same way wherever they sit in the block.
MapperKind QevMapperKind(QevMetaDataId kind) {
    switch (kind) {
        case Id::kWord:
            return MapperKind::kInt16;
        case Id::kDoubleWord:
            return MapperKind::kInt32;
        case Id::kString:
            return MapperKind::kString;
        case Id::kTimeStamp:
            return MapperKind::kTimeStamp;
        // The embedded structures share one mapper kind. What distinguishes them is the registry
        // entry that the build loop looks up separately with the same id, so a new structure id
        // has to be added both here and in the registry.
        case Id::kChassis:
        case Id::kQbrBoard:
        case Id::kMemorySingleEntry:
            return MapperKind::kStruct;
        // Enumeration ids are not listed one by one, so adding a one-byte enumeration needs no
        // change here. The price is that a new id for a wider value or a structure also lands here
        // without any complaint and would be read as one byte until it gets a case above.
        default:
            return MapperKind::kInt8;  // a byte, or an enumeration's code
    }
}

// Gives a field its property name. A row made by Field keeps its own text; a row made by Embedded
// has a null name and is named after its number, so Chassis(632, 40) becomes "struct:632". The
// null test has to come first, because constructing a std::string from a null pointer is
// undefined. Code that looks properties up by name depends on this exact format, so changing it
// changes the names of the structure fields.
std::string QevPropertyName(const QevCatalogueRow& row) {
    return row.name != nullptr ? std::string(row.name) : FormatString("struct:%d", row.code);
}

// Builds the whole catalogue in one pass and returns the classes in table order, with their record
// types and fields attached through the builder. The caller owns the returned raw pointers. Each
// call builds a fresh set, so calling twice gives two independent catalogues rather than a shared
// one.
std::vector<QEVClass*> CreateQEVCatalogueClasses() {
    const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry();
    // The registry is needed to describe every field, so nothing is built without it. Since the
    // table does contain classes, an empty result can be told apart from success and means that
    // the registry was not available.
    if (registry == nullptr) return {};
    // The builder owns nothing: the classes stay ours until they are handed over, so that memory
    // running out halfway frees what was built.
    std::vector<std::unique_ptr<QEVClass>> classes;
    // Lives outside the loop because it carries the current class and record type from one row to
    // the next. It is declared after the list of classes, so it is destroyed before them and
    // doesn't outlast the objects it was given pointers to.
    QEVCatalogueBuilder builder;
    // Row order drives the result. Class(2), Type(1), Chassis(632, 40) and Byte("Zone Id", 43) in
    // sequence make class 2, add record type 1 to it, then add two properties to that record type.
    // The next Type row moves on to record type 2 of the same class.
    for (const QevCatalogueRow& row : kCatalogue) {
        // There is no default branch: a row of a kind added later would be passed over without
        // adding anything until it gets a case here.
        switch (row.kind) {
            case Kind::kClass: {
                // The class is held by a local owner first, so that it is freed if growing the
                // list or registering it with the builder throws.
                std::unique_ptr<QEVClassImpl> qevClass(CreateQEVClass(row.name, row.code));
                // The empty slot is made before the builder learns of the class. Growing the
                // vector may throw; the move assignment that later fills the slot can't. Once the
                // builder has accepted the class, nothing can fail before the list owns it.
                classes.emplace_back();
                builder.addClass(qevClass.get());
                // This has to come after addClass, because moving from the local owner leaves it
                // null and get() would then pass a null pointer. The builder's pointer stays good,
                // since the move changes who owns the object and not where it is.
                classes.back() = std::move(qevClass);
                break;
            }
            case Kind::kRecordType:
                // The new record type becomes the target of the property rows that follow. The
                // cast doesn't alter any value, as the codes in the table run from 0 to 255 and
                // none is negative.
                builder.addRecordType(CreateQEVRecordType(row.name, static_cast<uint32_t>(row.code)));
                break;
            case Kind::kProperty: {
                const std::string name = QevPropertyName(row);
                // Joins the two halves of the row that describe reading: the id decides the width
                // or form, and the offset decides the place. For Word("Voltage", 44) this gives a
                // 16-bit mapper at 44, for Chassis(1415, 40) a structure mapper at 40.
                std::unique_ptr<Mapper> mapper(CreateMapper(QevMapperKind(row.metaData), row.offset));
                // The same id that chose the mapper now selects the description of the value,
                // which keeps the two in step. The registry's entry is passed as it is and is not
                // freed here, while release() gives up the mapper so that the local pointer won't
                // delete it at the end of the case.
                builder.addProperty(
                    CreatePropertyMetaData(name, registry->member(row.metaData), mapper.release()));
                break;
            }
        }
    }
    std::vector<QEVClass*> handed;
    // All the memory for the result is obtained while the classes still have owners. With the
    // capacity in place, push_back can't reallocate and so can't throw in the loop below, where a
    // released pointer would otherwise have nobody to free it.
    handed.reserve(classes.size());
    // Ownership passes one class at a time, in the order the classes were built. Every slot was
    // filled in the loop above, so no null pointer reaches the caller, and the vector of empty
    // owners that remains destroys nothing.
    for (auto& qevClass : classes) handed.push_back(qevClass.release());
    return handed;
}

// Builds a stand-alone record type that shows just the class and code of an entry, for use where
// the catalogue has no description to offer. Unlike the catalogue fields, its two properties read
// the positions named in health::request and not literal offsets from the table. Every call makes
// a new object, and the caller gets the record type, not the class it was added to.
QEVRecordTypeImpl* CreateDefaultQEVRecordType() {
    const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry();
    // Without the registry there is no description for the two values, so the caller has to be
    // ready for a null result.
    if (registry == nullptr) return nullptr;
    // One lookup serves both properties, which then refer to the same description. It belongs to
    // the registry, so nothing in this function deletes it.
    const MetaData* byte = registry->member(Id::kByte);
    // 8-bit mappers over the entry's 16-bit fields: an unknown class 259 shows as 3.
    std::unique_ptr<PropertyMetaDataImpl> code(
        CreatePropertyMetaData("Code", byte, CreateMapper(MapperKind::kInt8, health::request::kQevCode)));
    std::unique_ptr<PropertyMetaDataImpl> qevClass(
        CreatePropertyMetaData("Class", byte, CreateMapper(MapperKind::kInt8, health::request::kQevClass)));
    // Code 0 doesn't collide with a catalogue class, as the lowest class code in the table is 2.
    // The record type code 0 used below is not unique in that way: class 15 has a type 0 as well,
    // so the class is needed to tell them apart.
    std::unique_ptr<QEVClassImpl> unknown(CreateQEVClass("Unknown", 0));
    QEVCatalogueBuilder builder;
    // The calls must run in this order, since the record type needs a current class and the
    // properties need a current record type. "Class" is added ahead of "Code" although it was
    // created second. The chain is evaluated from left to right, so code keeps its owner until the
    // "Class" property has been added, and is still freed if an earlier step throws.
    builder.addClass(unknown.get())
        .addRecordType(CreateQEVRecordType("Unknown", 0))
        .addProperty(qevClass.release())
        .addProperty(code.release());
    // The class must not be destroyed when this function ends, because the record type about to be
    // returned was added to it. Up to this point an exception would still have freed it.
    unknown.release();
    // Adding properties doesn't change which record type is current, so this is still the one
    // created in the chain above.
    return builder.getCurrentRecordType();
}
