/*
 * Reads one temperature sensor through the health driver, judges its reading against its threshold
 * and sets new thresholds. The update call decodes two replies, the sensor's own into this
 * object's properties and the common feature information into a separate part; the const queries
 * then work on those stored values without touching the driver. By contrast, readTemperatures and
 * setThreshold talk to the driver directly and leave the stored values alone, so a new threshold
 * shows in the queries only after another update.
 */
#include "health/temp.h"

#include "common/log.h"
#include "health/healthdriverfacade.h"
#include "health/populatestructdata.h"
#include "health/requestblock.h"
#include "platform/healthrequest.h"

namespace {

constexpr uint32_t kCommandTemperature = 254;
constexpr uint32_t kCommandTempCommonFeatureInfo = 256;
constexpr uint32_t kCommandThreshold = 358;
constexpr uint32_t kTemperatureLength = 7;
constexpr uint32_t kThresholdPacketLength = 17;
// The driver's reading when the sensor gives none.
constexpr int32_t kNoReading = 255;
// Readings below this are taken for a sensor that is not reading the air it should.
constexpr int32_t kImplausiblyCold = 10;

// These names are both the property names in the table and the keys with which the queries look
// values up, so the two uses share one constant.
constexpr const char* kPresent = "Present";
constexpr const char* kTemperatureValid = "Temperature Valid";
constexpr const char* kTemperature = "Temperature";
constexpr const char* kThresholdValid = "Threshold Valid";
constexpr const char* kThreshold = "Threshold";

// The last number is the byte position in the 7-byte reply. The positions 0, 2 and 4 are also used
// directly by update's log line and by readTemperatures, so a change of layout has to be made
// there too.
constexpr DeviceField kTempFields[] = {
    {kPresent, QevMetaDataId::kYesNoType, MapperKind::kInt8, 0},
    {kTemperatureValid, QevMetaDataId::kYesNoType, MapperKind::kInt8, 1},
    {kTemperature, QevMetaDataId::kByte, MapperKind::kInt8, 2},
    {kThresholdValid, QevMetaDataId::kYesNoType, MapperKind::kInt8, 3},
    {kThreshold, QevMetaDataId::kByte, MapperKind::kInt8, 4},
};

// The function-local static is built at the first call and kept until the process ends, so the
// sensors can point to it without owning it.
const StructMetaData* TempCommonStruct() {
    static const StructMetaData* const temp_common_struct_of_this_process =
        KeepUntilTheProcessEnds(BuildCommonStruct());
    return temp_common_struct_of_this_process;
}

// The threshold packet: a set (1, 1) of the zero-based sensor's high limit, marked valid.
void FillThresholdPacket(unsigned char* packet, int32_t number, int32_t value) {
    // Only five bytes are written; the rest keep what the caller put there, so the packet must
    // come in zeroed. Sensor 1 is sent as 0, and the value is cut to its low byte: 300 would go
    // out as 44.
    packet[0] = 1;
    packet[1] = 1;
    packet[2] = static_cast<unsigned char>(number - 1);
    packet[9] = static_cast<unsigned char>(value);
    packet[10] = 1;
}

bool SubmitThreshold(OsDevice& device, unsigned char* packet) {
    // The length sent is fixed, so the packet must hold at least kThresholdPacketLength bytes.
    return RequestBlock(kHealthRequestThreshold)
        .command(kCommandThreshold)
        .length(kThresholdPacketLength)
        .buffer(packet)
        .submit(device);
}

}  // namespace

TempImpl::TempImpl()
    : StructDataImpl(KeepUntilTheProcessEnds(BuildDeviceStruct("Temp", kTempFields))),
      common_(NewDevicePart(TempCommonStruct())) {
    PopulateStructData(this, dynamic_cast<const StructMetaData*>(getMetaData()));
}

TempImpl::~TempImpl() = default;

// The two reads are independent: when the first fails the second is still made, so the reading and
// the common part can come from different updates.
void TempImpl::update(int32_t number) {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    if (!device) return;
    unsigned char reading[kTemperatureLength] = {};
    if (SubmitDataTypeCommand(*device.get(), kCommandTemperature, static_cast<uint32_t>(number), reading,
                              sizeof reading)) {
        DecodeDeviceReply(*this, reading, sizeof reading);
        LogMessage("temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", number, reading[0],
                   reading[2], reading[4]);
        LogMessage("debug1\n");
    }
    unsigned char common[kCommonFeatureInfoLength] = {};
    if (SubmitDataTypeCommand(*device.get(), kCommandTempCommonFeatureInfo, static_cast<uint32_t>(number),
                              common, sizeof common)) {
        DecodeDeviceReply(*common_, common, sizeof common);
        LogMessage("Temp COMMONFEATUREINFO iocl successful ucDataAvailable: %d, deviceState: %d\n", common[0],
                   health::LoadU16(common, 1));
    } else {
        LogMessage("Temp COMMONFEATUREINFO iocl failed\n");
    }
}

bool TempImpl::isPresent() const { return DeviceValue(*this, kPresent) != 0; }

bool TempImpl::isTemperatureValid() const {
    // The flag alone is not enough: a reading of 255 counts as invalid even when the flag is set.
    return DeviceValue(*this, kTemperatureValid) != 0 && DeviceValue(*this, kTemperature) != kNoReading;
}

// Only the lowest bit of the flag byte counts here.
bool TempImpl::isThresholdValid() const { return (DeviceValue(*this, kThresholdValid) & 1) != 0; }

bool TempImpl::isOverThreshold() const {
    // A reading of 0 is treated like 255, as no reading. The comparison is strict: with a
    // threshold of 70, a reading of 70 is not over and 71 is.
    const int32_t temperature = DeviceValue(*this, kTemperature);
    return DeviceValue(*this, kThresholdValid) != 0 && DeviceValue(*this, kTemperatureValid) != 0 &&
           temperature != 0 && temperature != kNoReading && temperature > DeviceValue(*this, kThreshold);
}

bool TempImpl::getStateBit0() const { return (DeviceValue(*common_, kDeviceState) & 1) != 0; }

int32_t TempImpl::checkTemperature(int32_t margin, int32_t* temperature, int32_t* threshold) const {
    // Without both flags neither output is written, so a caller should set them beforehand. With
    // the flags set but a reading of 0 or 255, the temperature is written and the threshold is
    // not.
    if (DeviceValue(*this, kThresholdValid) == 0 || DeviceValue(*this, kTemperatureValid) == 0) return 0;
    const int32_t reading = DeviceValue(*this, kTemperature);
    if (temperature != nullptr) *temperature = reading;
    if (reading == kNoReading || reading == 0) return 0;
    const int32_t limit = DeviceValue(*this, kThreshold);
    if (threshold != nullptr) *threshold = limit;
    // With a limit of 70 and a margin of 5, a reading of 66 gives 2 and 65 gives 0. This test
    // comes before the cold one: with a limit of 12 and the same margin, a reading of 8 gives 2,
    // not 3.
    if (reading > limit - margin) return 2;
    if (reading < kImplausiblyCold) return 3;
    return 0;
}

bool TempImpl::readTemperatures(int32_t number, uint8_t* temperature, uint8_t* threshold) {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    if (!device) return false;
    unsigned char reading[kTemperatureLength] = {};
    if (!SubmitDataTypeCommand(*device.get(), kCommandTemperature, static_cast<uint32_t>(number), reading,
                               sizeof reading))
        return false;
    // The number may be another sensor's: the reply goes to the outputs only, never into this
    // sensor's own values.
    if (reading[0] == 0) {
        LogMessage("getemps  failed temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", number, 0,
                   reading[2], reading[4]);
        return false;
    }
    LogMessage("getemps temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", number, 1, reading[2],
               reading[4]);
    // Either output may be null when the caller wants just one value; on each failure path above
    // both stay untouched.
    if (temperature != nullptr) *temperature = reading[2];
    if (threshold != nullptr) *threshold = reading[4];
    return true;
}

bool TempImpl::setThreshold(int32_t number, int32_t value) {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    if (!device) return false;
    LogMessage("threshold to set sensor %d = %d\n", number, value);
    // Zeroed because FillThresholdPacket leaves most of the bytes alone.
    unsigned char packet[kThresholdPacketLength] = {};
    FillThresholdPacket(packet, number, value);
    LogMessage("high limit for sensor %d+1 before call = %d\n", packet[2], packet[9]);
    if (!SubmitThreshold(*device.get(), packet)) {
        LogMessage("new threshold for sensor %d failed\n", number);
        return false;
    }
    LogMessage("new high limit for sensor %d = %x valid = %x\n", number, packet[9], packet[10]);
    return true;
}

int32_t TempImpl::getLocation() const {
    const int32_t designator = DeviceValue(*common_, kLocationDesignator);
    LogMessage("LOCATIONDESIGNATOR Temp=%x\n", designator);
    return designator;
}
