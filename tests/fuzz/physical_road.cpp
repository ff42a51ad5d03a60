// The SMBIOS document's physical road over a simulated machine whose ROM window at F0000h begins
// with the input: the copy of the window, the entry-point search and checks, and the table read from
// wherever the entry point says (the input is also memory at 100000h, for a table outside the
// window), then the walk.
#include <algorithm>
#include <memory>
#include <vector>

#include "common/xmlobject.h"
#include "fuzztarget.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbioswriters.h"
#include "support/swappablehardware.h"

namespace {

constexpr uint64_t kWindow = 0xF0000;
constexpr size_t kWindowSize = 0x10000;
constexpr uint64_t kAboveWindow = 0x100000;

tervox::test::SwappableHardware& Hardware() {
    // The kernel access driver's handle is opened once per process: the machine behind it changes.
    static const std::shared_ptr<tervox::test::SwappableHardware> hardware_of_this_process = [] {
        auto hardware = std::make_shared<tervox::test::SwappableHardware>();
        os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));
        return hardware;
    }();
    return *hardware_of_this_process;
}

}  // namespace

TERVOX_FUZZ_TARGET(physical_road) {
    auto machine = std::make_shared<os::sim::MachineHardware>();
    std::vector<uint8_t> window(kWindowSize, 0);
    std::copy(data, data + std::min(size, kWindowSize), window.begin());
    machine->AddMemory(kWindow, window);
    if (size > 0) machine->AddMemory(kAboveWindow, std::vector<uint8_t>(data, data + size));
    Hardware().machine = machine;
    SetSmbiosVersion(0, 0);
    XmlObject root;
    root.SetName("structure");
    // Failures of this road fall back to WMI inside; nothing leaves it.
    LoadSmbios(root);
    root.ToString();
}
