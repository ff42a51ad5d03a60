// The reader of `lspci -xxxx` text, as a machine profile's PCI capture, and the machine it builds.
#include <string>
#include <vector>

#include "fuzztarget.h"
#include "os/sim/hardware.h"

TERVOX_FUZZ_TARGET(lspci_text) {
    const std::string text = tervox::fuzz::Text(data, size);
    std::vector<std::string> problems;
    const std::vector<os::sim::LspciFunction> functions = os::sim::ParseLspciText(text, &problems);
    os::sim::MachineHardware machine;
    for (const os::sim::LspciFunction& function : functions) {
        // Conventional PCI configuration space has 256 bytes, the extended space of PCI Express
        // 4096. A device number has 5 bits and a function number 3.
        TERVOX_FUZZ_CHECK(function.space.size() == 256 || function.space.size() == 4096);
        TERVOX_FUZZ_CHECK(function.address.device < 32 && function.address.function < 8);
        machine.AddFunction(function.address, function.space);
    }
    for (const os::sim::PciAddress& address : machine.Functions()) {
        uint8_t dword[4];
        uint32_t error = 0;
        // Four bytes at 0xFC are the last dword of the first 256, so the read lies within both
        // sizes and must succeed for each function the machine lists.
        TERVOX_FUZZ_CHECK(
            machine.ReadConfig(address.bus, address.device, address.function, 0xFC, 4, dword, &error));
    }
}
