// The server's resilient-memory state: how many memory modules and cartridges there are and which
// protection modes the memory subsystem supports and has configured, 25 integer properties decoded
// from the 32-bit words of the driver's memory-configuration reply.
#pragma once

#include "health/data.h"

class ResilientMemory : public virtual StructData {};

// Each object builds its own "ResilientMemory" struct metadata, kept until the process ends.
class ResilientMemoryImpl : public StructDataImpl, public virtual ResilientMemory {
  public:
    ResilientMemoryImpl();
    ~ResilientMemoryImpl() override;

    // Reads the configuration; a refused read leaves the values of the last good one.
    virtual void update();
};
