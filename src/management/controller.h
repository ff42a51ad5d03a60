// The polymorphic base of the management controllers (the IPMI controller, the management
// processor's I2C controller): no data, only the virtual destructor, so that a controller can be held
// and destroyed through its base.
#pragma once

class Controller {
  public:
    Controller() = default;
    Controller(const Controller&) = default;
    Controller& operator=(const Controller&) = default;
    virtual ~Controller() = default;
};
