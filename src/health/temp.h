// A temperature sensor of the health driver: its presence, reading and high threshold with their
// validity flags (the "Temp" properties, the layout of the sensor's reply), and the "Common" part
// every environmental device has, which only the state and location operations reach.
#pragma once

#include <cstdint>
#include <memory>

#include "health/data.h"
#include "health/environmentaldevice.h"

class Temp : public virtual StructData {
  public:
    virtual bool isPresent() const = 0;
    // A reading of 255 is the driver's "no reading".
    virtual bool isTemperatureValid() const = 0;
    virtual bool isThresholdValid() const = 0;
    virtual bool isOverThreshold() const = 0;
    virtual bool getStateBit0() const = 0;
    // 2 when the reading is within the margin of the threshold or above it, 3 when it is below 10
    // degrees, else 0; writes the reading and the threshold it compared.
    virtual int32_t checkTemperature(int32_t margin, int32_t* temperature, int32_t* threshold) const = 0;
    // The reading and threshold of the 1-based sensor number, as the driver gives them now; true
    // when the sensor is present. Leaves this sensor's values as they are.
    virtual bool readTemperatures(int32_t number, uint8_t* temperature, uint8_t* threshold) = 0;
    // Sets the high limit (its low byte) of the 1-based sensor number; true when the driver took it.
    virtual bool setThreshold(int32_t number, int32_t value) = 0;
    // The whole location designator.
    virtual int32_t getLocation() const = 0;
};

// Each sensor builds its own "Temp" struct metadata; the "Common" one is built by the first sensor
// of the process and shared. getProperties and getProperty see the five "Temp" properties only.
class TempImpl : public StructDataImpl, public virtual Temp, public virtual Updatable {
  public:
    TempImpl();
    ~TempImpl() override;

    // One reading and one COMMONFEATUREINFO read, no retry; a failed read leaves its part as it was.
    void update(int32_t number) override;

    bool isPresent() const override;
    bool isTemperatureValid() const override;
    bool isThresholdValid() const override;
    bool isOverThreshold() const override;
    bool getStateBit0() const override;
    int32_t checkTemperature(int32_t margin, int32_t* temperature, int32_t* threshold) const override;
    bool readTemperatures(int32_t number, uint8_t* temperature, uint8_t* threshold) override;
    bool setThreshold(int32_t number, int32_t value) override;
    int32_t getLocation() const override;

  private:
    std::unique_ptr<StructDataImpl> common_;
};
