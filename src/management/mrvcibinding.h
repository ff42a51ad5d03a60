// The binding to the management processor's channel library, mrvci.dll (os/mrvci.h). There are two
// bindings with the same rules, one for TobbinInterface and one for TobbinController, each with its
// own process-wide module handle: null until the first successful load, never released. A load that
// fails is not remembered, so every later call tries again.
//
// Each wrapper loads the library when needed, looks its entry point up by name on every call and
// calls it with the arguments unchanged. Without the library or the entry point nothing is called:
// initialise, create, open and close report status 1 (kMrvciNotAvailable), send and receive 0 bytes
// with the status left as the caller set it, the status message null and the print function 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/library.h"
#include "os/mrvci.h"

class MrvciBinding {
  public:
    MrvciBinding() = default;
    MrvciBinding(const MrvciBinding&) = delete;
    MrvciBinding& operator=(const MrvciBinding&) = delete;

    // Loads "mrvci.dll" while the handle is null (a failed load is caught and leaves it null);
    // answers whether the handle is set.
    bool Load();
    os::ModuleHandle Handle() const { return module_.load(); }

    uint32_t CallMrvCiInitialize(void* reserved);
    // Sleeps 10 ms after every call of MrvCiCreate: the processor needs the pause to settle a grant.
    uint32_t CallMrvCiCreate(void* reserved, os::MrvciChannel* channel, uint32_t send_depth,
                             uint32_t send_room, uint32_t receive_depth, uint32_t receive_room,
                             uint32_t flags, uint32_t* wait_ms);
    uint32_t CallMrvCiOpen(void* reserved, os::MrvciChannel* channel, uint32_t channel_number);
    uint32_t CallMrvCiClose(os::MrvciChannel channel);
    uint32_t CallMrvCiSend(os::MrvciChannel channel, const void* packet, uint32_t bytes, uint32_t* status,
                           void* reserved);
    uint32_t CallMrvCiRecv(os::MrvciChannel channel, void* buffer, uint32_t capacity, uint32_t* status,
                           uint32_t* wait_ms);
    const char* CallMrvCiStatusMessage(uint32_t status);
    int CallMrvCiPrintBuffer(const void* buffer, uint32_t bytes);

  private:
    template <typename Function>
    Function Resolve(const char* name);

    std::atomic<os::ModuleHandle> module_{nullptr};
};

// TobbinInterface's binding and its loader.
MrvciBinding& TobbinInterfaceMrvci();
bool LoadMrvciLib();
// TobbinController's binding and its loader.
MrvciBinding& TobbinControllerMrvci();
bool LoadMrvciLibrary();
