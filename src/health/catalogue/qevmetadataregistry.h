// The metadata that every QEV record type and the environmental device objects share: the integer
// kinds, the enumerations whose texts are the event log's vocabulary, the text and time-stamp kinds,
// three structures that many record types embed, and the four header properties every record type
// carries. Made once, by the health-driver facade, which makes it the process's registry; its
// content is fixed and read-only after construction.
//
// Three enumeration names occur twice ("Zone Type", "Cpu Non-Correctable Type", "Link Status"), each
// pair two enumerations with different rows: users take the member they mean by its identifier,
// never by name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "health/enumeration.h"
#include "health/metadata.h"
#include "health/property.h"

// The members of the registry's list, in registration order (the list's positions 1 to 47).
enum class QevMetaDataId : uint8_t {
    kByte,
    kWord,
    kDoubleWord,
    kChassisType,
    kQbrBoardType,
    kSeverityType,
    kZoneType,
    kActionType,
    kStatusType,
    kConfigChangeType,
    kInadequatePowerReason,
    kRackInfrastructureChangeType,
    kCpuCorrectableType,
    kCpuCorrectableTypeTray,
    kCpuNonCorrectableType,
    kCpuNonCorrectableType2,  // the second of that name
    kPowerSupplyErrorType,
    kConverterType,
    kAcVoltageType,
    kPowerModuleErrorType,
    kShutdownCauseType,
    kYesNoType,
    kFanSpeedType,
    kPowerLoadBalancingSide,
    kDcPowerProblemSide,
    kPowerSubsystemMisconfiguredType,
    kLocationTypes,
    kBlowerProblem,
    kEthernetSwitchProblemType,
    kPowerBusBarSide,
    kNetworkSlotType,
    kZoneType2,  // the second of that name
    kRackTopologyErrorType,
    kPowerRequestDeniedReason,
    kSocketDisableCause,
    kSocketIoError,
    kPowerFault,
    kResetErrorType,
    kCpuSkuUnsupportedMap,
    kLinkStatus,
    kLinkStatus2,  // the second of that name
    kErrorPathId,
    kString,
    kTimeStamp,
    kChassis,
    kQbrBoard,
    kMemorySingleEntry,
};
constexpr size_t kQevMetaDataCount = 47;

// The header properties, in the order the catalogue builder adds them to every record type.
enum class QevHeaderProperty : uint8_t { kSeverity, kCount, kInitialUpdate, kLastUpdate };
constexpr size_t kQevHeaderPropertyCount = 4;

class QEVMetaDataRegistry {
  public:
    QEVMetaDataRegistry();
    // Destroys the list's metadata in list order, then the header properties. Objects made from the
    // registry (record types, structures, records) hold only pointers and proxies, so destroying
    // them before or after leaves the registry's objects alone. Clears the process's registry when it
    // is this one.
    ~QEVMetaDataRegistry();
    QEVMetaDataRegistry(const QEVMetaDataRegistry&) = delete;
    QEVMetaDataRegistry& operator=(const QEVMetaDataRegistry&) = delete;

    // The registry keeps ownership of everything it answers.
    const MetaData* member(QevMetaDataId id) const;
    // The member as an enumeration (null for a member of another kind), and as a structure.
    const EnumMetaData* enumeration(QevMetaDataId id) const;
    const StructMetaData* structure(QevMetaDataId id) const;
    const PropertyMetaDataInternal* headerProperty(QevHeaderProperty property) const;

    // The list of all metadata in registration order; the header properties are not in it.
    uint32_t getMetaDataCount() const;
    Enumeration<const MetaData*> getMetaData() const;

  private:
    std::vector<std::unique_ptr<MetaData>> list_;
    std::array<std::unique_ptr<PropertyMetaDataImpl>, kQevHeaderPropertyCount> headers_;
};

// The process's registry, reached without the facade by the catalogue, the catalogue builder and the
// device objects; null until the facade sets it.
QEVMetaDataRegistry* GetQEVMetaDataRegistry();
void SetQEVMetaDataRegistry(QEVMetaDataRegistry* registry);
