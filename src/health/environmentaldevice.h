// What the environmental device objects (fan slots, temperature sensors, power supplies, resilient
// memory) share: the refresh interface, the layout of a device reply as a table of fields, the parts
// a device object decodes its replies into, the "Common" part read from the COMMONFEATUREINFO reply
// with its rule for the management controller's IPMI initialisation, and the enumeration that walks
// the properties of several parts as one.
//
// The objects are made and refreshed only by the health-driver facade, which makes the metadata
// registry first: the struct metadata of a device class take their member kinds from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "health/catalogue/qevmetadataregistry.h"
#include "health/data.h"
#include "health/enumeration.h"
#include "health/mapper.h"

class OsDevice;
class PropertyData;
class StructMetaDataImpl;

class Updatable {
  public:
    // Refreshes the object from the driver for the 1-based device number.
    virtual void update(int32_t number) = 0;
    virtual ~Updatable();
};

// One property of a device reply: its name, its kind in the registry and the unsigned little-endian
// field it is decoded from.
struct DeviceField {
    const char* name;
    QevMetaDataId kind;
    MapperKind width;
    uint32_t offset;
};

// A new struct metadata of the fields, assembled with the catalogue builder, owned by the caller.
StructMetaDataImpl* BuildDeviceStruct(const char* name, const DeviceField* fields, size_t count);
template <size_t N>
StructMetaDataImpl* BuildDeviceStruct(const char* name, const DeviceField (&fields)[N]) {
    return BuildDeviceStruct(name, fields, N);
}

// Struct metadata of the device classes outlive every object made over them: each is kept here until
// the process ends. Answers the structure.
const StructMetaDataImpl* KeepUntilTheProcessEnds(StructMetaDataImpl* structure);

// A new "Common" struct metadata: "Device State", "ID" and "Location Designator".
StructMetaDataImpl* BuildCommonStruct();

// A structure value over the struct metadata with one fresh value per property, all reading 0.
std::unique_ptr<StructDataImpl> NewDevicePart(const StructMetaData* structure);

// Decodes a reply into the part with one structure mapper at offset 0; fields past the reply read 0.
void DecodeDeviceReply(StructDataImpl& part, const unsigned char* reply, size_t length);

// The integer value of the part's property of that name; 0 when there is none.
int32_t DeviceValue(const StructData& part, const char* name);

// What a device object logs when the health device does not open for its request.
constexpr const char* kDeviceNotOpened = "unable to open driver\n";

// The COMMONFEATUREINFO reply.
constexpr uint32_t kCommonFeatureInfoLength = 13;
constexpr const char* kDeviceState = "Device State";
constexpr const char* kLocationDesignator = "Location Designator";

// The log texts of one device class's COMMONFEATUREINFO reads.
struct CommonFeatureTexts {
    const char* success;     // ucDataAvailable, deviceState
    const char* inProgress;  // the IPMI-initialisation bit, the read count
    const char* firstWait;
    const char* laterWait;
    const char* failure;
};

// Reads the reply into the Common part with the command for the 1-based number. While the management
// controller's IPMI initialisation is in progress (bit 6 of the device state) the device state is
// not yet final: each read that shows the bit is followed by a wait (60 s after the first, 30 s after
// each later one, the fourth included) and, up to four reads in all, by another read. A failed read
// decodes zero bytes and ends the reading.
void ReadCommonFeatureInfo(OsDevice& device, uint32_t command, int32_t number, StructDataImpl& common,
                           const CommonFeatureTexts& texts);

// The properties of several parts, walked one part after the other. Holds its own copy of each
// handle and drops each as soon as it is exhausted; after the last, hasMore answers false and next
// null.
class NestedEnum : public BaseMaster<PropertyData*> {
  public:
    NestedEnum(const Enumeration<PropertyData*>* handles, size_t count);
    ~NestedEnum() override;
    bool hasMore() override;
    PropertyData* next() override;

  private:
    std::vector<std::unique_ptr<Enumeration<PropertyData*>>> parts_;
    size_t current_ = 0;
};

// A new NestedEnum over the handles, wrapped in its first handle.
Enumeration<PropertyData*> CreateNestedEnum(const Enumeration<PropertyData*>* handles, size_t count);
