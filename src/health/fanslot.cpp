/*
 * Refreshes a fan slot with two driver commands and answers its getters from the decoded copies,
 * so a getter does no driver traffic and shows the state of the last update(). Each command fills
 * its own part, and a failed command zeroes its part instead of leaving old values. Until the
 * first update() the parts read 0. Property walks and lookups treat both parts as one structure,
 * with the common part first.
 */
#include "health/fanslot.h"

#include <cstring>

#include "common/log.h"
#include "health/healthdriverfacade.h"
#include "health/property.h"

namespace {

constexpr uint32_t kCommandFanBasic = 353;
constexpr uint32_t kCommandFanCommonFeatureInfo = 356;
constexpr uint32_t kFanBasicLength = 11;
// A designator of 0x0123 gives location 3: the low five bits are kept and the higher ones dropped.
constexpr int32_t kLocationBits = 0x1F;

// Two separate one-byte fields with similar names: getSpeed() reads "Speed" at offset 6, while
// "Fan Speed" at offset 8 is reached through the property interface.
constexpr DeviceField kFanBasicFields[] = {
    {"Speed", QevMetaDataId::kFanSpeedType, MapperKind::kInt8, 6},
    {"Fan Speed", QevMetaDataId::kByte, MapperKind::kInt8, 8},
};

constexpr CommonFeatureTexts kFanCommonFeatureTexts = {
    "FAN COMMONFEATUREINFO Iotcl successful, ucDataAvailable: %d, deviceState: %d\n",
    "FAN IPMIInitInProgressState: 0x%x, retry : %d\n",
    "FAN isIPMIInitInProgress, Retrying after a delay of 60 seconds \n",
    "FAN isIPMIInitInProgress, Retrying after a delay of 30 seconds \n",
    "FAN COMMONFEATUREINFO Iotcl failed\n",
};

}  // namespace

const StructMetaData* FanSlotImpl::commonStruct() {
    // The function-local static is initialised once even when several threads make their first fan
    // slot together, and the structure it points to lives in the process-wide store.
    static const StructMetaData* const fan_common_struct_of_this_process =
        KeepUntilTheProcessEnds(BuildCommonStruct());
    return fan_common_struct_of_this_process;
}

const StructMetaData* FanSlotImpl::fanBasicStruct() {
    static const StructMetaData* const fan_basic_struct_of_this_process =
        KeepUntilTheProcessEnds(BuildDeviceStruct("FanBasic", kFanBasicFields));
    return fan_basic_struct_of_this_process;
}

FanSlotImpl::FanSlotImpl()
    : common_(NewDevicePart(commonStruct())), fanBasic_(NewDevicePart(fanBasicStruct())) {}

FanSlotImpl::~FanSlotImpl() = default;

// The two commands are independent: a failed FANBASIC still lets the common part be read. The call
// can block for minutes while the controller is initialising, because the waits happen inside
// ReadCommonFeatureInfo.
void FanSlotImpl::update(int32_t number) {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    if (!device) return;
    unsigned char basic[kFanBasicLength] = {};
    if (SubmitDataTypeCommand(*device.get(), kCommandFanBasic, static_cast<uint32_t>(number), basic,
                              sizeof basic)) {
        DecodeDeviceReply(*fanBasic_, basic, sizeof basic);
        LogMessage("FANBASIC Iotcl successful, FanBasic available=%d\n", basic[0]);
    } else {
        LogMessage("FANBASIC Iotcl failed\n");
        std::memset(basic, 0, sizeof basic);
        DecodeDeviceReply(*fanBasic_, basic, sizeof basic);
    }
    ReadCommonFeatureInfo(*device.get(), kCommandFanCommonFeatureInfo, number, *common_,
                          kFanCommonFeatureTexts);
}

// The three getters test the masks 4, 2 and 1 of one decoded value: a device state of 5 answers 1,
// false and true in this order.
int32_t FanSlotImpl::getStateBit2() const { return (DeviceValue(*common_, kDeviceState) & 4) != 0 ? 1 : 0; }
bool FanSlotImpl::getStateBit1() const { return (DeviceValue(*common_, kDeviceState) & 2) != 0; }
bool FanSlotImpl::getStateBit0() const { return (DeviceValue(*common_, kDeviceState) & 1) != 0; }

int32_t FanSlotImpl::readLocationDesignator() const { return DeviceValue(*common_, kLocationDesignator); }

int32_t FanSlotImpl::getLocation() const {
    const int32_t designator = DeviceValue(*common_, kLocationDesignator);
    LogMessage("LOCATIONDESIGNATOR=%x\n", designator);
    return designator & kLocationBits;
}

int32_t FanSlotImpl::getSpeed() const { return DeviceValue(*fanBasic_, "Speed"); }

const MetaData* FanSlotImpl::getMetaData() const { return nullptr; }

std::string FanSlotImpl::toString() const { return std::string(); }

Enumeration<PropertyData*> FanSlotImpl::getProperties() const {
    // The local array may go out of scope on return because the nested enumeration copies each
    // handle, and a copy keeps its master alive. The parts must still outlive the walk.
    const Enumeration<PropertyData*> parts[] = {common_->getProperties(), fanBasic_->getProperties()};
    return CreateNestedEnum(parts, 2);
}

PropertyData* FanSlotImpl::getProperty(const std::string& name) const {
    // The common part would win if both parts had a property of the same name, which matches the
    // order of getProperties().
    if (PropertyData* found = common_->getProperty(name)) return found;
    return fanBasic_->getProperty(name);
}
