/*
 * Reads the memory configuration from the health driver and turns it into named integer
 * properties. One table of names and offsets drives both ends: the constructor builds the struct
 * metadata and the property values from it, and update decodes the reply bytes into those values.
 * A new field therefore needs only a new table row.
 */
#include "health/resilientmemory.h"

#include "health/environmentaldevice.h"
#include "health/healthdriverfacade.h"
#include "health/populatestructdata.h"

namespace {

constexpr uint32_t kCommandMemoryConfiguration = 1700;
// Must reach past the last decoded word, which starts at byte 96 and ends at byte 99.
constexpr uint32_t kMemoryConfigurationLength = 116;

// Every field is a 32-bit word; the two counts are numbers, the others flags. Bytes 100 to 115 are
// not decoded.
constexpr DeviceField Word(const char* name, uint32_t offset) {
    return {name, QevMetaDataId::kDoubleWord, MapperKind::kInt32, offset};
}

constexpr DeviceField kResilientMemoryFields[] = {
    Word("Number of modules", 0),
    Word("Number of cartridges", 4),
    Word("Supports hotplug", 8),
    Word("Supports raid", 12),
    Word("Supports online spare", 16),
    Word("Supports single board mirrored", 20),
    Word("Configured for raid", 24),
    Word("Configured for online spare", 28),
    Word("Configured for single board mirrored", 32),
    Word("Supports hot add", 36),
    Word("Configured for hot add", 40),
    Word("Supports hot remove", 44),
    Word("Configured for hot remove", 48),
    Word("Supports verify", 52),
    Word("Configured for verify", 56),
    Word("Supports delay add", 60),
    Word("Configured for delay add", 64),
    Word("Supports RIV rate", 68),
    Word("Configured RIV rate", 72),
    Word("Supports alarm quiet", 76),
    Word("Configured for alarm quiet", 80),
    Word("Supports advanced ECC", 84),
    Word("Configured for advanced ecc", 88),
    Word("Supports dual board mirrored", 92),
    Word("Configured for dual board mirrored", 96),
};

}  // namespace

ResilientMemoryImpl::ResilientMemoryImpl()
    : StructDataImpl(KeepUntilTheProcessEnds(BuildDeviceStruct("ResilientMemory", kResilientMemoryFields))) {
    // Runs after the base class has taken the metadata, because the values are made from what
    // getMetaData answers.
    PopulateStructData(this, dynamic_cast<const StructMetaData*>(getMetaData()));
}

ResilientMemoryImpl::~ResilientMemoryImpl() = default;

void ResilientMemoryImpl::update() {
    HealthDeviceScope device(kDeviceKindHealthCommand, kDeviceNotOpened);
    if (!device) return;
    unsigned char reply[kMemoryConfigurationLength] = {};
    // Decoding happens only after a successful command; otherwise the zeros of the fresh buffer
    // would overwrite the values of the last good read.
    if (SubmitDataTypeCommand(*device.get(), kCommandMemoryConfiguration, 0, reply, sizeof reply))
        DecodeDeviceReply(*this, reply, sizeof reply);
}
