/*
 * Reads a power slot's state from the health driver and answers questions about it. Construction
 * sets up both parts; update then opens the device once, decodes the power reply into this
 * structure and has ReadCommonFeatureInfo fill common_. The state getters read only common_, so
 * they answer from what the last update left there.
 */
#include "health/powerslot.h"

#include <cstring>

#include "common/log.h"
#include "health/healthdriverfacade.h"
#include "health/populatestructdata.h"

namespace {

constexpr uint32_t kCommandPowerSupplyPowerData = 156;
constexpr uint32_t kCommandPowerCommonFeatureInfo = 162;
constexpr uint32_t kPowerDataLength = 136;

constexpr DeviceField kPowerFields[] = {
    {"Present", QevMetaDataId::kYesNoType, MapperKind::kInt8, 0},
    {"Severity", QevMetaDataId::kSeverityType, MapperKind::kInt8, 17},
};

constexpr CommonFeatureTexts kPowerCommonFeatureTexts = {
    "PS COMMONFEATUREINFO Iotcl successful, ucDataAvailable: %d, deviceState: %d\n",
    "PS IPMIInitInProgressState: 0x%x, retry : %d\n",
    "PS isIPMIInitInProgress, retry after a sleep of 60 seconds \n",
    "PS isIPMIInitInProgress, retry after a sleep for 30 seconds. \n",
    "PS COMMONFEATUREINFO Iotcl failed\n",
};

const StructMetaData* PowerCommonStruct() {
    // The static is initialised by the first call, and C++ makes that happen once even when
    // threads race for it.
    static const StructMetaData* const power_common_struct_of_this_process =
        KeepUntilTheProcessEnds(BuildCommonStruct());
    return power_common_struct_of_this_process;
}

}  // namespace

PowerSlotImpl::PowerSlotImpl()
    : StructDataImpl(KeepUntilTheProcessEnds(BuildDeviceStruct("Power", kPowerFields))),
      common_(NewDevicePart(PowerCommonStruct())) {
    // The metadata is read back from the base, which is already constructed when this body runs.
    PopulateStructData(this, dynamic_cast<const StructMetaData*>(getMetaData()));
}

PowerSlotImpl::~PowerSlotImpl() = default;

void PowerSlotImpl::update(int32_t number) {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    // Without a device both parts keep the values they had.
    if (!device) return;
    unsigned char power[kPowerDataLength] = {};
    if (SubmitDataTypeCommand(*device.get(), kCommandPowerSupplyPowerData, static_cast<uint32_t>(number),
                              power, sizeof power)) {
        DecodeDeviceReply(*this, power, sizeof power);
        LogMessage("POWERSUPPLYPOWERDATA iotcl successful\n");
    } else {
        LogMessage("POWERSUPPLYPOWERDATA iotcl failed\n");
        // A failed request may have written part of the buffer, so it is cleared before decoding.
        std::memset(power, 0, sizeof power);
        DecodeDeviceReply(*this, power, sizeof power);
    }
    ReadCommonFeatureInfo(*device.get(), kCommandPowerCommonFeatureInfo, number, *common_,
                          kPowerCommonFeatureTexts);
}

// With a device state of 5 (binary 101) this returns 1, and isStateBit1Clear and getStateBit2 both
// return true.
int32_t PowerSlotImpl::getStateBit0() const { return (DeviceValue(*common_, kDeviceState) & 1) != 0 ? 1 : 0; }

bool PowerSlotImpl::isStateBit1Clear() const {
    const int32_t state = DeviceValue(*common_, kDeviceState);
    LogMessage("power slot device state %x\n", state);
    return (state & 2) == 0;
}

bool PowerSlotImpl::getStateBit2() const {
    const int32_t state = DeviceValue(*common_, kDeviceState);
    LogMessage("power slot device state %x\n", state);
    return (state & 4) != 0;
}
