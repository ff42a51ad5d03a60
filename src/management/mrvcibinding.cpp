/*
 * Forwards calls to a channel library that is loaded only when first needed. Every wrapper goes
 * through Resolve, which calls Load and then looks the entry point up in the module, and the
 * wrapper tests the pointer before it calls. The module handle is the only state a binding keeps;
 * entry points are not cached. No explicit loading has to come first, though LoadMrvciLib and
 * LoadMrvciLibrary let a caller find out early whether the library is there.
 */
#include "management/mrvcibinding.h"

#include <exception>

#include "common/log.h"
#include "common/windows/library.h"
#include "sysconfig/ownmodule.h"

namespace {

constexpr const char* kChannelLibrary = "mrvci.dll";
constexpr int16_t kCreateSettleMilliseconds = 10;

}  // namespace

// When the load throws, the store is never reached, so the handle stays null and the next call
// tries again.
bool MrvciBinding::Load() {
    if (module_.load() == nullptr) {
        try {
            // Two threads may both load; the system loader hands both the same module.
            module_.store(LoadLibraryChecked(kChannelLibrary));
        } catch (const std::exception&) {
        }
    }
    return module_.load() != nullptr;
}

// Function cannot be deduced from the arguments, so each wrapper names its pointer type, which has
// to match the symbol it asks for. A null result covers both a missing library and a missing entry
// point.
template <typename Function>
Function MrvciBinding::Resolve(const char* name) {
    Function procedure = nullptr;
    if (!Load()) return nullptr;
    ResolveProcAddress(module_.load(), procedure, name);
    return procedure;
}

uint32_t MrvciBinding::CallMrvCiInitialize(void* reserved) {
    auto initialize = Resolve<os::MrvCiInitializeFunction>(os::kMrvCiInitializeSymbol);
    return initialize != nullptr ? initialize(reserved) : os::kMrvciNotAvailable;
}

uint32_t MrvciBinding::CallMrvCiCreate(void* reserved, os::MrvciChannel* channel, uint32_t send_depth,
                                       uint32_t send_room, uint32_t receive_depth, uint32_t receive_room,
                                       uint32_t flags, uint32_t* wait_ms) {
    auto create = Resolve<os::MrvCiCreateFunction>(os::kMrvCiCreateSymbol);
    if (create == nullptr) return os::kMrvciNotAvailable;
    const uint32_t status =
        create(reserved, channel, send_depth, send_room, receive_depth, receive_room, flags, wait_ms);
    // The pause follows a failed create too and blocks the calling thread. It is skipped only when
    // there was no entry point to call.
    SleepMilliseconds(kCreateSettleMilliseconds);
    return status;
}

uint32_t MrvciBinding::CallMrvCiOpen(void* reserved, os::MrvciChannel* channel, uint32_t channel_number) {
    auto open = Resolve<os::MrvCiOpenFunction>(os::kMrvCiOpenSymbol);
    return open != nullptr ? open(reserved, channel, channel_number) : os::kMrvciNotAvailable;
}

uint32_t MrvciBinding::CallMrvCiClose(os::MrvciChannel channel) {
    auto close = Resolve<os::MrvCiCloseFunction>(os::kMrvCiCloseSymbol);
    return close != nullptr ? close(channel) : os::kMrvciNotAvailable;
}

// A caller that judges the result by *status should set it beforehand, since a 0 returned without
// a call leaves it unwritten.
uint32_t MrvciBinding::CallMrvCiSend(os::MrvciChannel channel, const void* packet, uint32_t bytes,
                                     uint32_t* status, void* reserved) {
    auto send = Resolve<os::MrvCiSendFunction>(os::kMrvCiSendSymbol);
    return send != nullptr ? send(channel, packet, bytes, status, reserved) : 0;
}

uint32_t MrvciBinding::CallMrvCiRecv(os::MrvciChannel channel, void* buffer, uint32_t capacity,
                                     uint32_t* status, uint32_t* wait_ms) {
    auto receive = Resolve<os::MrvCiRecvFunction>(os::kMrvCiRecvSymbol);
    return receive != nullptr ? receive(channel, buffer, capacity, status, wait_ms) : 0;
}

const char* MrvciBinding::CallMrvCiStatusMessage(uint32_t status) {
    auto message = Resolve<os::MrvCiStatusMessageFunction>(os::kMrvCiStatusMessageSymbol);
    return message != nullptr ? message(status) : nullptr;
}

int MrvciBinding::CallMrvCiPrintBuffer(const void* buffer, uint32_t bytes) {
    auto print = Resolve<os::MrvCiPrintBufferFunction>(os::kMrvCiPrintBufferSymbol);
    return print != nullptr ? print(buffer, bytes) : 0;
}

// The binding is built on the first call and shared by all later ones. Its handle is separate from
// the other binding's, so loading one leaves the other null.
MrvciBinding& TobbinInterfaceMrvci() {
    static MrvciBinding binding_of_the_command_interface;
    return binding_of_the_command_interface;
}

bool LoadMrvciLib() { return TobbinInterfaceMrvci().Load(); }

MrvciBinding& TobbinControllerMrvci() {
    static MrvciBinding binding_of_the_i2c_controller;
    return binding_of_the_i2c_controller;
}

bool LoadMrvciLibrary() { return TobbinControllerMrvci().Load(); }
