/*
 * Builds the shared metadata once from constant tables. The constructor appends integers,
 * enumerations, text, time stamp and structures to list_ in identifier order, so an identifier's
 * number is its object's index. Structures and header properties come last because they look up
 * their kinds through member() while the list is still growing. The static_asserts tie table order
 * to the identifiers, so a swapped row fails to compile instead of answering the wrong member.
 * Other code reaches the registry through one process-wide pointer, which is set separately from
 * construction and cleared by the destructor.
 */
#include "health/catalogue/qevmetadataregistry.h"

#include "health/mapper.h"
#include "health/qevmodel.h"
#include "platform/healthrequest.h"

namespace {

using Id = QevMetaDataId;

struct IntegerRow {
    Id id;
    const char* name;
    int32_t min;
    int32_t max;
};

// Bounds are signed 32-bit, so the double word's upper bound, 4294967295, is held as -1. A signed
// comparison against 0 and -1 would find the range empty.
constexpr IntegerRow kIntegers[] = {
    {Id::kByte, "Byte", 0, 255},
    {Id::kWord, "Word", 0, 65535},
    {Id::kDoubleWord, "DoubleWord", 0, -1},  // FFFFFFFFh: all 32 bits set
};

struct EnumRow {
    int32_t code;
    const char* text;
};

// A member of the list made from rows: an enumeration from its rows, a structure from its members.
template <typename Row>
struct RowTable {
    Id id;
    const char* name;
    // Points at the static array above and copies nothing, so the rows must outlive the table.
    const Row* rows;
    size_t count;
};

// Takes the array by reference so that N is deduced and the count follows the rows: kQbrBoardType
// gives 2 with nothing to keep in step by hand.
template <typename Row, size_t N>
constexpr RowTable<Row> Rows(Id id, const char* name, const Row (&rows)[N]) {
    return {id, name, rows, N};
}

// Rows in stored order, as the event log's firmware numbers them: codes repeat within "Status Type"
// and "Socket Disable Cause", "Power Supply Error Type" and "YesNo Type" do not start from their
// lowest code, and the bit codes of "Power Fault", "Reset Error Type" and "CPU SKU Unsupported Map"
// match whole values like any others.
// clang-format off
constexpr EnumRow kChassisType[] = {
    {1, "Main system or external slots"}, {2, "External storage"}, {3, "Internal storage"},
    {4, "Blade Chassis"}, {5, "Distributive Power System"}};
constexpr EnumRow kQbrBoardType[] = {{138, "QBR Upper"}, {140, "QBR Lower"}};
constexpr EnumRow kSeverityType[] = {
    {0, "OK"}, {2, "Info"}, {3, "Popup"}, {6, "Repaired"}, {9, "Caution"}, {15, "Failed"}};
constexpr EnumRow kZoneType[] = {
    {0, "System"}, {1, "System Board"}, {2, "I/O board"}, {3, "CPU"}, {4, "Memory"}, {5, "Storage"},
    {6, "Removable Media Bay"}, {7, "Power Supply Bay"}, {8, "Ambient"}, {9, "Chassis"},
    {10, "Bridge Board"}, {11, "Management Board"}, {12, "Backplane"}, {13, "Network Slot"},
    {14, "Blade Slot"}, {15, "Virtual Slot"}, {255, "Unknown"}};
constexpr EnumRow kActionType[] = {{0, "Remove"}, {1, "Insert"}, {2, "Unlock"}, {3, "Lock"}};
// Lookup by code takes the first matching row, so code 2 reads "Power Fault". Swapping the two
// rows would change the text shown.
constexpr EnumRow kStatusType[] = {{0, "Bus Fault"}, {2, "Power Fault"}, {2, "Non-Redundant"}, {3, "Online"}};
// The codes run opposite to "Action Type": 0 is "Add" here but "Remove" there, so the two tables
// cannot stand in for each other.
constexpr EnumRow kConfigChangeType[] = {{0, "Add"}, {1, "Remove"}};
constexpr EnumRow kInadequatePowerReason[] = {
    {0, "Lost redundant power"}, {1, "Not enough power"}, {2, "Management Board"},
    {3, "No power management board (No Kolby found)"}};
constexpr EnumRow kRackInfrastructureChangeType[] = {
    {1, "Rack Name Changed"}, {2, "Chassis Name Changed"}, {3, "Service Changed"},
    {4, "Rack Name Conflict"}, {5, "Rack Unique ID Changed"}, {7, "LAN Settings Changed"},
    {8, "UID LED State Changed"}};
constexpr EnumRow kCpuCorrectableType[] = {{1, "ECC Cache"}};
constexpr EnumRow kCpuCorrectableTypeTray[] = {{1, "Upper Tray"}, {2, "Lower Tray"}};
constexpr EnumRow kCpuNonCorrectableType[] = {
    {7, "Proc Parity"}, {14, "P5 IPERR"}, {15, "P5 APERR"}, {16, "P5 IEERR"}, {17, "P5 AP Check"},
    {18, "CPU Local"}};
// Shares its registered name, but not its meanings, with the table above: code 7 is "Wrong Bus
// Frequency" here and "Proc Parity" there.
constexpr EnumRow kCpuNonCorrectableType2[] = {
    {1, "Wrong Type"}, {2, "Wrong Revision"}, {3, "General Fault"}, {4, "Out Of Resources"},
    {5, "No Adapter"}, {6, "Unsupported Device"}, {7, "Wrong Bus Frequency"},
    {8, "PCIX Mode Incompatible"}, {9, "PCIX Frequency Incompatible"}};
constexpr EnumRow kPowerSupplyErrorType[] = {
    {255, "No Error"}, {0, "General Failure"}, {1, "Bist Failure"}, {2, "Fan failure"},
    {5, "EProm Failure"}, {6, "VREF Failed"}, {7, "DAC Failed"}, {8, "RAM Test Failed"},
    {9, "Voltage Channel Failed"}, {12, "Giveup On Startup"}, {13, "NVRAM Invalid"},
    {14, "Calibration Table Invalid"}, {15, "Power Cord Not Connected or Power Source Fault"}};
constexpr EnumRow kConverterType[] = {{1, "Processor"}, {2, "PCI Bus"}, {3, "IO"}};
constexpr EnumRow kAcVoltageType[] = {
    {1, "Over Voltage"}, {2, "Under Voltage"}, {3, "Line Hit"}, {4, "Brown Out"}, {5, "Power Loss"}};
constexpr EnumRow kPowerModuleErrorType[] = {{0, "General Failure"}};
constexpr EnumRow kShutdownCauseType[] = {
    {1, "Fan"}, {2, "Overheat"}, {129, "Abort"}, {130, "Fan Abort"}, {131, "Temp Abort"},
    {133, "Software Power Down"}, {134, "ASR Shutdown"}};
constexpr EnumRow kYesNoType[] = {{1, "Yes"}, {0, "No"}};
constexpr EnumRow kFanSpeedType[] = {{0, "Unknown"}, {1, "Normal"}, {2, "High"}, {3, "Off"}};
constexpr EnumRow kPowerLoadBalancingSide[] = {{1, "Power Bus A"}, {2, "Power Bus B"}};
// Numbered from 0, while the load balancing sides start at 1: code 1 is "Power Bus B" here and
// "Power Bus A" there.
constexpr EnumRow kDcPowerProblemSide[] = {{0, "Power Bus A"}, {1, "Power Bus B"}};
constexpr EnumRow kPowerSubsystemMisconfiguredType[] = {
    {1, "Load Balancing Wire Missing"}, {2, "Too Many Compressors in Rack"},
    {3, "Improperly Populated Power Bank"}, {4, "DC-to-DC Configuration Invalid"}};
constexpr EnumRow kLocationTypes[] = {{0, "Location N/A"}, {1, "Left"}, {2, "Right"}};
constexpr EnumRow kBlowerProblem[] = {{1, "Blower 1"}, {2, "Blower 2"}};
constexpr EnumRow kEthernetSwitchProblemType[] = {
    {1, "Powering Up"}, {2, "Micro-controller fault"}, {3, "Power fault"}, {4, "Over current"},
    {5, "Fan 1 failed or removed"}, {6, "Temp caution"}, {7, "Temp failed"}, {8, "RJ45 module missing"},
    {9, "Fan 2 failed or removed"}};
constexpr EnumRow kPowerBusBarSide[] = {{1, "Bus Bar A"}, {2, "Bus Bar B"}};
constexpr EnumRow kNetworkSlotType[] = {{1, "Left side"}, {2, "Right side"}};
// Gives codes 13 and 14 other texts than kZoneType does, "Network switch" instead of "Network
// Slot" for 13, and has no row for any other zone.
constexpr EnumRow kZoneType2[] = {{13, "Network switch"}, {14, "Server blade"}};
constexpr EnumRow kRackTopologyErrorType[] = {{1, "Invalid cabling"}, {2, "Invalid power zone"}};
constexpr EnumRow kPowerRequestDeniedReason[] = {
    {1, "Not enough power"}, {2, "Electronic Keying or I/O Configuration Error"}};
// The codes 1 to 14 are distinct, but texts repeat: 3 and 5 both read "SKU Mismatch", 4 and 6 both
// "Unsupported SKU". The text alone does not tell which code was logged.
constexpr EnumRow kSocketDisableCause[] = {
    {1, "Side Band Access"}, {2, "Access Failure"}, {3, "SKU Mismatch"}, {4, "Unsupported SKU"},
    {5, "SKU Mismatch"}, {6, "Unsupported SKU"}, {7, "Bootcode Timeout"}, {8, "CPU Link Training"},
    {9, "PLV Link Training"}, {10, "Other"}, {11, "QBR Access Failure"}, {12, "Communication Failure"},
    {13, "Already Disabled"}, {14, "Not Installed"}};
constexpr EnumRow kSocketIoError[] = {
    {0, "Main IO Board"}, {1, "Sub IO Board"}, {2, "Small Form Factor Board"}};
// Combined bits have no row of their own: 3, which is 2 plus 1, matches neither "1.2V QBR1" nor
// "1.2V QBR0" and reads "ParseError".
constexpr EnumRow kPowerFault[] = {
    {32, "3.3V Link"}, {16, "2.5V"}, {8, "1.8V QBR1"}, {4, "1.8V QBR0"}, {2, "1.2V QBR1"}, {1, "1.2V QBR0"}};
constexpr EnumRow kResetErrorType[] = {
    {16, "HW Exception"}, {8, "BPB Reset"}, {4, "OPB Reset"}, {2, "SRAM Parity Set"}, {1, "WDT Reset"}};
constexpr EnumRow kCpuSkuUnsupportedMap[] = {
    {1, "Upper CPU 1"}, {2, "Upper CPU 2"}, {4, "Upper CPU 3"}, {8, "Upper CPU 4"}};
constexpr EnumRow kLinkStatus[] = {
    {2, "Fast Mode, Reduced Width"}, {3, "Failed Fast Mode Training"}, {4, "Failed Slow Mode Training"}};
constexpr EnumRow kLinkStatus2[] = {{2, "Link Trained in, Reduced Width"}, {3, "Link Failed To Train"}};
constexpr EnumRow kErrorPathId[] = {
    {1, "Storage controller to external storage box"}, {2, "Storage controller to internal device"},
    {3, "Storage controller to onboard expander"}, {4, "Onboard expander to external storage box"},
    {5, "Onboard expander to internal device"}, {6, "Storage box to storage box"},
    {7, "Storage box to bay in storage box"}, {8, "Storage controller to switch expander"},
    {9, "Switch expander to storage box"}};

// In registration order. The name at position 29 holds one TAB between its words, no blanks.
constexpr RowTable<EnumRow> kEnumerations[] = {
    Rows(Id::kChassisType, "Chassis Type", kChassisType),
    Rows(Id::kQbrBoardType, "QBR Board Type", kQbrBoardType),
    Rows(Id::kSeverityType, "Severity Type", kSeverityType),
    Rows(Id::kZoneType, "Zone Type", kZoneType),
    Rows(Id::kActionType, "Action Type", kActionType),
    Rows(Id::kStatusType, "Status Type", kStatusType),
    Rows(Id::kConfigChangeType, "Config Change Type", kConfigChangeType),
    Rows(Id::kInadequatePowerReason, "Inadequate Power Reason", kInadequatePowerReason),
    Rows(Id::kRackInfrastructureChangeType, "Rack Infrastructure Change Type", kRackInfrastructureChangeType),
    Rows(Id::kCpuCorrectableType, "Cpu Correctable Type", kCpuCorrectableType),
    Rows(Id::kCpuCorrectableTypeTray, "CPU Correctable Type Tray", kCpuCorrectableTypeTray),
    Rows(Id::kCpuNonCorrectableType, "Cpu Non-Correctable Type", kCpuNonCorrectableType),
    Rows(Id::kCpuNonCorrectableType2, "Cpu Non-Correctable Type", kCpuNonCorrectableType2),
    Rows(Id::kPowerSupplyErrorType, "Power Supply Error Type", kPowerSupplyErrorType),
    Rows(Id::kConverterType, "Converter Type", kConverterType),
    Rows(Id::kAcVoltageType, "AC Voltage Type", kAcVoltageType),
    Rows(Id::kPowerModuleErrorType, "Power Module Error Type", kPowerModuleErrorType),
    Rows(Id::kShutdownCauseType, "Shutdown Cause Type", kShutdownCauseType),
    Rows(Id::kYesNoType, "YesNo Type", kYesNoType),
    Rows(Id::kFanSpeedType, "Fan Speed Type", kFanSpeedType),
    Rows(Id::kPowerLoadBalancingSide, "Power Load Balancing Side", kPowerLoadBalancingSide),
    Rows(Id::kDcPowerProblemSide, "DC Power Problem Side", kDcPowerProblemSide),
    Rows(Id::kPowerSubsystemMisconfiguredType, "Power Subsystem Misconfigured Type",
         kPowerSubsystemMisconfiguredType),
    Rows(Id::kLocationTypes, "Location Types", kLocationTypes),
    Rows(Id::kBlowerProblem, "Blower Problem", kBlowerProblem),
    Rows(Id::kEthernetSwitchProblemType, "Ethernet Switch\tProblem Type", kEthernetSwitchProblemType),
    Rows(Id::kPowerBusBarSide, "Power Bus Bar Side", kPowerBusBarSide),
    Rows(Id::kNetworkSlotType, "Network Slot Type", kNetworkSlotType),
    Rows(Id::kZoneType2, "Zone Type", kZoneType2),
    Rows(Id::kRackTopologyErrorType, "Rack Topology Error Type", kRackTopologyErrorType),
    Rows(Id::kPowerRequestDeniedReason, "Power Request Denied Reason", kPowerRequestDeniedReason),
    Rows(Id::kSocketDisableCause, "Socket Disable Cause", kSocketDisableCause),
    Rows(Id::kSocketIoError, "Socket IO Error", kSocketIoError),
    Rows(Id::kPowerFault, "Power Fault", kPowerFault),
    Rows(Id::kResetErrorType, "Reset Error Type", kResetErrorType),
    Rows(Id::kCpuSkuUnsupportedMap, "CPU SKU Unsupported Map", kCpuSkuUnsupportedMap),
    Rows(Id::kLinkStatus, "Link Status", kLinkStatus),
    Rows(Id::kLinkStatus2, "Link Status", kLinkStatus2),
    Rows(Id::kErrorPathId, "Error Path ID", kErrorPathId),
};
// clang-format on

// Every member of a shared structure is one byte, at its offset from where the structure is embedded.
struct MemberRow {
    const char* name;
    // Must come before the structure in identifier order, since member() answers null for anything
    // not yet in the list.
    Id metaData;
    uint32_t offset;
};

constexpr MemberRow kChassis[] = {
    {"Chassis Type", Id::kChassisType, 0},
    {"Chassis Id", Id::kByte, 1},
    {"Chassis Port", Id::kByte, 2},
};
constexpr MemberRow kQbrBoard[] = {{"QBR Board", Id::kQbrBoardType, 0}};
constexpr MemberRow kMemorySingleEntry[] = {
    {"Module", Id::kByte, 0},
    {"Slot", Id::kByte, 1},
};

constexpr RowTable<MemberRow> kStructures[] = {
    Rows(Id::kChassis, "Chassis", kChassis),
    Rows(Id::kQbrBoard, "QBR Board", kQbrBoard),
    Rows(Id::kMemorySingleEntry, "Memory Single Entry", kMemorySingleEntry),
};

// At their places in the QEV request block. "Count" reads only the low byte of the 32-bit count.
struct HeaderRow {
    QevHeaderProperty property;
    const char* name;
    Id metaData;
    // Given per row because the headers mix one-byte values and time stamps, whereas structure
    // members all use kInt8.
    MapperKind mapper;
    uint32_t offset;
};

// Row order is free here, unlike in the other tables, because the constructor stores each row in
// the slot its property names. A property without a row would keep a null slot.
constexpr HeaderRow kHeaders[] = {
    {QevHeaderProperty::kSeverity, "Severity", Id::kSeverityType, MapperKind::kInt8,
     health::request::kQevSeverity},
    {QevHeaderProperty::kCount, "Count", Id::kByte, MapperKind::kInt8, health::request::kQevCount},
    {QevHeaderProperty::kInitialUpdate, "InitialUpdate", Id::kTimeStamp, MapperKind::kTimeStamp,
     health::request::kQevInitialUpdate},
    {QevHeaderProperty::kLastUpdate, "LastUpdate", Id::kTimeStamp, MapperKind::kTimeStamp,
     health::request::kQevLastUpdate},
};

// Zero-based place in list_: kByte is 0, kChassisType 3, kString 42 and kMemorySingleEntry 46.
constexpr size_t Index(Id id) { return static_cast<size_t>(id); }

// The construction appends in the order of the tables; each table must list its members in the
// identifiers' order, so that an identifier is its member's place in the list.
template <typename Row, size_t N>
constexpr bool InRegistrationOrder(const Row (&rows)[N], Id first) {
    // Row i must carry the identifier first + i. With first kChassisType (3), row 2 must be number
    // 5, kSeverityType. This finds swaps and gaps among the rows present, but does not check how
    // many there are.
    for (size_t i = 0; i < N; ++i)
        if (Index(rows[i].id) != Index(first) + i) return false;
    return true;
}
static_assert(InRegistrationOrder(kIntegers, Id::kByte), "integer kinds out of order");
static_assert(InRegistrationOrder(kEnumerations, Id::kChassisType), "enumerations out of order");
// These two kinds are appended by hand and not from a table, so their order is checked directly.
static_assert(Index(Id::kTimeStamp) == Index(Id::kString) + 1, "text kinds out of order");
static_assert(InRegistrationOrder(kStructures, Id::kChassis), "structures out of order");
// Ties the count to the last identifier, 46 + 1 = 47. Appending an identifier means raising the
// constant and moving this check to the new last one.
static_assert(Index(Id::kMemorySingleEntry) + 1 == kQevMetaDataCount, "the list holds 47 metadata");
static_assert(Index(Id::kString) == Index(Id::kErrorPathId) + 1, "enumerations end before the text kinds");

// Makes an enumeration in two stages: owned EnumValue objects first, then a null-terminated array
// of plain pointers for the constructor. Row order is kept, which decides between repeated codes.
EnumMetaDataImpl* MakeEnumeration(const RowTable<EnumRow>& table) {
    std::vector<std::unique_ptr<EnumValue>> rows;
    // With the room set aside, emplace_back does not reallocate, so a failed growth cannot lose
    // the object just made by new.
    rows.reserve(table.count);
    for (size_t i = 0; i < table.count; ++i)
        rows.emplace_back(new EnumValue(table.rows[i].text, table.rows[i].code));
    std::vector<EnumValue*> terminated;
    terminated.reserve(rows.size() + 1);
    for (const auto& row : rows) terminated.push_back(row.get());
    // The constructor gets no count, so this null marks the end. "QBR Board Type" passes two
    // pointers and a null.
    terminated.push_back(nullptr);
    auto* enumeration = new EnumMetaDataImpl(table.name, terminated.data());
    // Ownership is given up only once the enumeration exists. If an earlier step throws, the
    // unique_ptrs still free the rows; without the release they would destroy rows that the
    // enumeration goes on using.
    for (auto& row : rows) row.release();
    return enumeration;
}

// Returns a reference to the pointer, so the same function serves to read, set and clear it. The
// pointer owns nothing, and its null start value is in place before any dynamic initialisation
// runs.
QEVMetaDataRegistry*& ProcessRegistry() {
    static QEVMetaDataRegistry* registry = nullptr;
    return registry;
}

}  // namespace

// Does not make itself the process's registry; SetQEVMetaDataRegistry must be called for that. The
// order of the appending steps must match the identifiers.
QEVMetaDataRegistry::QEVMetaDataRegistry() {
    list_.reserve(kQevMetaDataCount);
    for (const IntegerRow& row : kIntegers)
        list_.emplace_back(new IntegerMetaDataImpl(row.name, row.min, row.max));
    for (const RowTable<EnumRow>& table : kEnumerations) list_.emplace_back(MakeEnumeration(table));
    list_.emplace_back(new StringMetaDataImpl());
    list_.emplace_back(new TimeStampMetaDataImpl());
    for (const RowTable<MemberRow>& table : kStructures) {
        // Held locally while it is filled, so an exception frees it, and it enters the list only
        // when complete.
        std::unique_ptr<StructMetaDataImpl> structure(CreateStructMetaData(table.name));
        for (size_t i = 0; i < table.count; ++i) {
            const MemberRow& row = table.rows[i];
            // The plain pointer from member() stays good as the list grows, because the list holds
            // pointers and the metadata objects themselves never move.
            structure->addProperty(CreatePropertyMetaData(row.name, member(row.metaData),
                                                          CreateMapper(MapperKind::kInt8, row.offset)));
        }
        list_.push_back(std::move(structure));
    }
    // Runs after the list is complete: the time-stamp headers need entry 43, "Severity" entry 5
    // and "Count" entry 0.
    for (const HeaderRow& row : kHeaders)
        headers_[static_cast<size_t>(row.property)].reset(
            CreatePropertyMetaData(row.name, member(row.metaData), CreateMapper(row.mapper, row.offset)));
}

QEVMetaDataRegistry::~QEVMetaDataRegistry() {
    // Cleared before anything is destroyed, so the getter does not hand out a registry being torn
    // down. The comparison leaves the pointer alone when another registry has since been set.
    if (ProcessRegistry() == this) ProcessRegistry() = nullptr;
    // The explicit loops fix the order. Left to the language, headers_ would go first, as the
    // member declared last.
    for (auto& metaData : list_) metaData.reset();
    for (auto& header : headers_) header.reset();
}

const MetaData* QEVMetaDataRegistry::member(QevMetaDataId id) const {
    const size_t index = Index(id);
    // The bound is the current size, not 47, so during construction a kind not yet appended gives
    // null, as does a number beyond the list.
    return index < list_.size() ? list_[index].get() : nullptr;
}

const EnumMetaData* QEVMetaDataRegistry::enumeration(QevMetaDataId id) const {
    // A dynamic_cast of null is null, so an identifier outside the list and one of another kind,
    // such as kByte, give the same answer.
    return dynamic_cast<const EnumMetaData*>(member(id));
}

const StructMetaData* QEVMetaDataRegistry::structure(QevMetaDataId id) const {
    return dynamic_cast<const StructMetaData*>(member(id));
}

const PropertyMetaDataInternal* QEVMetaDataRegistry::headerProperty(QevHeaderProperty property) const {
    const size_t index = static_cast<size_t>(property);
    return index < headers_.size() ? headers_[index].get() : nullptr;
}

uint32_t QEVMetaDataRegistry::getMetaDataCount() const { return static_cast<uint32_t>(list_.size()); }

Enumeration<const MetaData*> QEVMetaDataRegistry::getMetaData() const {
    return EnumerateSequence<const MetaData*>(list_);
}

// Null again once the registered registry has been destroyed, so callers must check on each use
// and not keep the pointer beyond its lifetime.
QEVMetaDataRegistry* GetQEVMetaDataRegistry() { return ProcessRegistry(); }

// Neither destroys the registry it replaces nor takes ownership of the new one. Null is accepted
// and unregisters.
void SetQEVMetaDataRegistry(QEVMetaDataRegistry* registry) { ProcessRegistry() = registry; }
