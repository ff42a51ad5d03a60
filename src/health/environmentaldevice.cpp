/*
 * Turns raw health-driver replies into named property values for the device objects. A table of
 * fields becomes struct metadata, NewDevicePart makes a value object over it, and
 * DecodeDeviceReply fills that object from the reply bytes, after which DeviceValue reads single
 * numbers back by name. ReadCommonFeatureInfo takes this path for one reply and repeats it while
 * the controller is initialising. NestedEnum joins the property walks of several parts into one.
 */
#include "health/environmentaldevice.h"

#include <cstring>
#include <mutex>

#include "common/log.h"
#include "health/healthdriverfacade.h"
#include "health/metadata.h"
#include "health/populatestructdata.h"
#include "health/property.h"
#include "health/qevmodel.h"
#include "os/system.h"
#include "platform/healthrequest.h"

namespace {

constexpr DeviceField kCommonFields[] = {
    {"ID", QevMetaDataId::kByte, MapperKind::kInt8, 5},
    {kLocationDesignator, QevMetaDataId::kWord, MapperKind::kInt16, 7},
    {kDeviceState, QevMetaDataId::kWord, MapperKind::kInt16, 1},
};

constexpr uint16_t kIpmiInitInProgressState = 1u << 6;
constexpr int kCommonFeatureReads = 4;
constexpr uint32_t kFirstIpmiInitWaitMilliseconds = 60000;
constexpr uint32_t kLaterIpmiInitWaitMilliseconds = 30000;

struct KeptStructures {
    std::mutex lock;
    std::vector<std::unique_ptr<StructMetaDataImpl>> structures;
};

KeptStructures& DeviceStructuresOfThisProcess() {
    static KeptStructures device_structures_of_this_process;
    return device_structures_of_this_process;
}

}  // namespace

Updatable::~Updatable() = default;

StructMetaDataImpl* BuildDeviceStruct(const char* name, const DeviceField* fields, size_t count) {
    const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry();
    // Held by a unique_ptr so that an exception while properties are being added frees the
    // structure; release() hands it to the caller at the end.
    std::unique_ptr<StructMetaDataImpl> structure(CreateStructMetaData(name));
    QEVCatalogueBuilder builder;
    builder.setStruct(structure.get());
    for (size_t i = 0; i < count; ++i) {
        const DeviceField& field = fields[i];
        // Without a registry the property is still made, but with a null kind. A structure may be
        // kept for the whole process, so the registry has to exist before the first build.
        const MetaData* kind = registry != nullptr ? registry->member(field.kind) : nullptr;
        builder.addProperty(
            CreatePropertyMetaData(field.name, kind, CreateMapper(field.width, field.offset)));
    }
    return structure.release();
}

const StructMetaDataImpl* KeepUntilTheProcessEnds(StructMetaDataImpl* structure) {
    KeptStructures& kept = DeviceStructuresOfThisProcess();
    // Each device class builds its metadata under the guard of its own static, so two classes can
    // arrive here at once and the shared vector needs this lock.
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.structures.emplace_back(structure);
    return structure;
}

StructMetaDataImpl* BuildCommonStruct() { return BuildDeviceStruct("Common", kCommonFields); }

std::unique_ptr<StructDataImpl> NewDevicePart(const StructMetaData* structure) {
    auto part = std::make_unique<StructDataImpl>(structure);
    PopulateStructData(part.get(), structure);
    return part;
}

void DecodeDeviceReply(StructDataImpl& part, const unsigned char* reply, size_t length) {
    StructMapper(0).load(ReadableBytes{reply, length}, &part, 0);
}

int32_t DeviceValue(const StructData& part, const char* name) {
    const PropertyData* property = part.getProperty(name);
    // A property whose data is not an IntegerData reads 0 just as an unknown name does, so a
    // misspelt name raises no error.
    const auto* value = property != nullptr ? dynamic_cast<const IntegerData*>(property->getData()) : nullptr;
    return value != nullptr ? value->getValue() : 0;
}

void ReadCommonFeatureInfo(OsDevice& device, uint32_t command, int32_t number, StructDataImpl& common,
                           const CommonFeatureTexts& texts) {
    bool retry = false;
    int reads = 0;
    do {
        unsigned char reply[kCommonFeatureInfoLength] = {};
        // Cleared on each pass, so a failed read after a busy one ends the loop instead of
        // repeating on the old answer.
        retry = false;
        if (SubmitDataTypeCommand(device, command, static_cast<uint32_t>(number), reply, sizeof reply)) {
            DecodeDeviceReply(common, reply, sizeof reply);
            // The same two bytes that kCommonFields decodes as the device state. A state of 0x0041
            // has bit 6 set and asks for another read; 0x0001 ends the loop.
            const uint16_t state = health::LoadU16(reply, 1);
            LogMessage(texts.success, reply[0], state);
            const int inProgress = (state & kIpmiInitInProgressState) != 0 ? 1 : 0;
            LogMessage(texts.inProgress, inProgress, reads);
            if (inProgress != 0) {
                retry = true;
                if (reads == 0) {
                    LogMessage("%s", texts.firstWait);
                    os::Sleep(kFirstIpmiInitWaitMilliseconds);
                } else {
                    LogMessage("%s", texts.laterWait);
                    os::Sleep(kLaterIpmiInitWaitMilliseconds);
                }
            }
        } else {
            LogMessage("%s", texts.failure);
            // The zeros replace whatever an earlier pass or an earlier update left in the part, so
            // old values do not pass for current ones.
            std::memset(reply, 0, sizeof reply);
            DecodeDeviceReply(common, reply, sizeof reply);
        }
        // If the bit stays set through all four reads, the waits add up to 60 + 30 + 30 + 30 = 150
        // seconds, during which the caller is blocked.
        ++reads;
    } while (reads < kCommonFeatureReads && retry);
}

NestedEnum::NestedEnum(const Enumeration<PropertyData*>* handles, size_t count) {
    parts_.reserve(count);
    for (size_t i = 0; i < count; ++i)
        parts_.push_back(std::make_unique<Enumeration<PropertyData*>>(handles[i]));
}

NestedEnum::~NestedEnum() = default;

bool NestedEnum::hasMore() {
    // A loop rather than a single test, because several parts in a row may be empty. Afterwards
    // current_ either names a part with an element left or equals the part count.
    while (current_ < parts_.size()) {
        if (parts_[current_]->hasMore()) return true;
        parts_[current_].reset();
        ++current_;
    }
    return false;
}

// Going through hasMore() first moves past exhausted parts, so next() also works for a caller that
// did not ask hasMore() itself.
PropertyData* NestedEnum::next() { return hasMore() ? parts_[current_]->next() : nullptr; }

Enumeration<PropertyData*> CreateNestedEnum(const Enumeration<PropertyData*>* handles, size_t count) {
    return Enumeration<PropertyData*>(new NestedEnum(handles, count));
}
