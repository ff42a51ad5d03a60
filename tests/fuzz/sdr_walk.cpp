// The SDR walk and the sensor summary over a simulated BMC whose repository is the input, read as an
// `ipmitool sdr dump` file (a machine profile's sensor records): every record header and body as the
// controller answers them, the ID strings, the conversions and the code texts.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzztarget.h"
#include "management/ipmicontroller.h"
#include "management/ipmisensorinfo.h"
#include "os/deviceio.h"
#include "os/imbdevice.h"
#include "os/library.h"
#include "os/sim/bmc.h"
#include "os/system.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace {

os::sim::Bmc& SimulatedController() {
    static const std::shared_ptr<os::sim::Bmc> bmc_of_this_process = [] {
        auto bmc = std::make_shared<os::sim::Bmc>();
        os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(bmc));
        // The transport is chosen once, from the PCI summary of the library's own file: a stand-in
        // for it whose summary names no management controller, so every request goes to \\.\Imb
        // and the IPMI library stand-in beside the library.
        os::SetLibrarySearchDirectory(tervox::test::BinaryPath("tests/ipmiownmodule"));
        LoadOwnModule();
        os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
        IsIpmiAvailable();
        // The completion-code retries and the reservation's renewals do not wait.
        os::SetSleepHook([](uint32_t) {});
        return bmc;
    }();
    return *bmc_of_this_process;
}

}  // namespace

TERVOX_FUZZ_TARGET(sdr_walk) {
    os::sim::Bmc& bmc = SimulatedController();
    std::vector<std::string> problems;
    bmc.SetRecords(os::sim::ParseSdrDump(std::vector<uint8_t>(data, data + size), &problems));
    try {
        IpmiSensorInfo info;
        info.GetSensorInfo().ToString();
    } catch (const std::runtime_error&) {
        // A controller that announces records but counts none.
    }
}
