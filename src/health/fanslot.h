// A fan slot of the health driver: its "Common" part (device state, identifier, location) and its
// "FanBasic" part (speed class and speed), each decoded from its own reply and refreshed on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "health/data.h"
#include "health/environmentaldevice.h"

class FanSlot : public virtual StructData {
  public:
    // Bits 0 to 2 of the device state, as the driver sets them.
    virtual int32_t getStateBit2() const = 0;
    virtual bool getStateBit1() const = 0;
    virtual bool getStateBit0() const = 0;
    virtual int32_t readLocationDesignator() const = 0;
    // The location designator's low five bits: the fan's position in the chassis.
    virtual int32_t getLocation() const = 0;
    // A "Fan Speed Type" code: 0 unknown, 1 normal, 2 high, 3 off.
    virtual int32_t getSpeed() const = 0;
};

// The two parts' struct metadata are built by the first fan slot of the process and shared by all.
// The slot has no struct metadata of its own: getMetaData answers null and toString an empty text.
class FanSlotImpl : public virtual FanSlot, public virtual Updatable {
  public:
    FanSlotImpl();
    ~FanSlotImpl() override;
    FanSlotImpl(const FanSlotImpl&) = delete;
    FanSlotImpl& operator=(const FanSlotImpl&) = delete;

    // Reads FANBASIC once and COMMONFEATUREINFO up to four times (see ReadCommonFeatureInfo); a
    // device that does not open changes nothing.
    void update(int32_t number) override;

    int32_t getStateBit2() const override;
    bool getStateBit1() const override;
    bool getStateBit0() const override;
    // The whole location designator.
    int32_t readLocationDesignator() const override;
    int32_t getLocation() const override;
    int32_t getSpeed() const override;

    const MetaData* getMetaData() const override;
    std::string toString() const override;
    // The Common part's properties, then the FanBasic part's.
    Enumeration<PropertyData*> getProperties() const override;
    // The Common part's property of that name, else the FanBasic part's, else null.
    PropertyData* getProperty(const std::string& name) const override;

    // The parts' shared struct metadata.
    static const StructMetaData* commonStruct();
    static const StructMetaData* fanBasicStruct();

  private:
    std::unique_ptr<StructDataImpl> common_;
    std::unique_ptr<StructDataImpl> fanBasic_;
};
