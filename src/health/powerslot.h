// A power-supply slot of the health driver: the supply's presence and severity (the "Power"
// properties) and the "Common" part every environmental device has, whose device-state bits the
// slot answers.
#pragma once

#include <cstdint>
#include <memory>

#include "health/data.h"
#include "health/environmentaldevice.h"

class PowerSlot : public virtual StructData {
  public:
    // Bits 0 to 2 of the device state, as the driver sets them; the last two log the state.
    virtual int32_t getStateBit0() const = 0;
    virtual bool isStateBit1Clear() const = 0;
    virtual bool getStateBit2() const = 0;
};

// Each slot builds its own "Power" struct metadata; the "Common" one is built by the first slot of
// the process and shared. getProperties and getProperty see the two "Power" properties only.
class PowerSlotImpl : public StructDataImpl, public virtual PowerSlot, public virtual Updatable {
  public:
    PowerSlotImpl();
    ~PowerSlotImpl() override;

    // Reads POWERSUPPLYPOWERDATA once and COMMONFEATUREINFO up to four times (see
    // ReadCommonFeatureInfo); a failed read decodes zero bytes into its part.
    void update(int32_t number) override;

    int32_t getStateBit0() const override;
    bool isStateBit1Clear() const override;
    bool getStateBit2() const override;

  private:
    std::unique_ptr<StructDataImpl> common_;
};
