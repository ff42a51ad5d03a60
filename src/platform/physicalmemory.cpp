#include <cstring>
#include <memory>

#include "platform/driver.h"
#include "platform/osdevice.h"
#include "platform/portio.h"

namespace {

// A health device for one copy, or null when it is absent.
std::unique_ptr<WindowsOsDevice> OpenHealthDevice() {
    try {
        return std::make_unique<WindowsOsDevice>();
    } catch (int) {
        return nullptr;
    }
}

}  // namespace

uint32_t MapPhysicalMemory(void** mapped, PhysicalMemoryMapBlock* block) {
    uint32_t returned = 0;
    const uint32_t status =
        JuxDeviceIoControl(kIoctlMapPhysicalMemory, block, sizeof *block, block, sizeof *block, &returned);
    *mapped = reinterpret_cast<void*>(static_cast<uintptr_t>(block->mapped));
    return status;
}

uint32_t UnMapPhysicalMemory(PhysicalMemoryMapBlock* block) {
    uint32_t returned = 0;
    return JuxDeviceIoControl(kIoctlUnmapPhysicalMemory, block, sizeof *block, nullptr, 0, &returned);
}

uint64_t CopyPhysicalMemory(void* destination, uint64_t address, uint64_t length) {
    PhysicalMemoryMapBlock block{address, length, 0, {0, 0}};
    // The health driver takes a 32-bit address and length, and its copy must not run past 4 GiB:
    // a range that does not fit below it whole would be cut or wrap and read the wrong memory, so
    // it goes to the kernel access driver.
    const bool fits_health_driver = address <= 0xFFFFFFFFu && length <= 0xFFFFFFFFu &&
                                    (length == 0 || length - 1 <= 0xFFFFFFFFu - address);
    if (fits_health_driver) {
        if (std::unique_ptr<WindowsOsDevice> health = OpenHealthDevice()) {
            const bool copied =
                health->readPhysicalMemory(address, destination, static_cast<uint32_t>(length));
            return copied ? length : 0;
        }
    }
    void* mapped = nullptr;
    if (MapPhysicalMemory(&mapped, &block) != 0) return 0;
    if (mapped == nullptr) {
        UnMapPhysicalMemory(&block);
        return 0;
    }
    std::memcpy(destination, mapped, static_cast<size_t>(length));
    UnMapPhysicalMemory(&block);
    return length;
}
