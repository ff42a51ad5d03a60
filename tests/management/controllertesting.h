// Helpers of TobbinController's tests: the PCI summary that the library's own file answers (the
// own-module fixture, whose summary a test chooses), configuration elements, and a simulated machine
// whose management processor sits at 04:00.0 with its I/O space and bus multiplexer port.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/xmlobject.h"
#include "fakechannel.h"
#include "management/pktlpackets.h"
#include "management/tobbincontroller.h"
#include "os/deviceio.h"
#include "os/kernelaccess.h"
#include "os/library.h"
#include "os/sim/hardware.h"
#include "processorchannel.h"
#include "support/ownmodulefixture.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace tervox::test {

// The message of the exception of that type the call throws (a JuxError's with " / " and its text
// when it has one), or "<none>".
template <typename Error>
std::string Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        if constexpr (std::is_base_of_v<std::exception, Error>)
            return error.what();
        else
            return error.Message() + (error.Text().empty() ? "" : " / " + error.Text());
    }
    return "<none>";
}

// An I2C reply to the request: its header, the error, the count (the bytes' own by default) and the
// bytes.
inline Packet I2cReply(const Packet& request, uint32_t error, const std::vector<uint8_t>& data,
                       int count = -1) {
    Packet reply = ReplyTo(request, PktlI2cPacket::kBytes);
    PutU32(reply, pktl_i2c::kError, error);
    reply[pktl_i2c::kReadCount] = static_cast<uint8_t>(count < 0 ? data.size() : count);
    std::copy(data.begin(), data.end(), reply.begin() + pktl_i2c::kData);
    return reply;
}

struct SummaryFunction {
    SummaryFunction(std::string vendor = "1F3A", std::string device = "3306", std::string function = "0",
                    std::string bar0 = "0000E001", std::string io_port = "")
        : vendor(std::move(vendor)),
          device(std::move(device)),
          function(std::move(function)),
          bar0(std::move(bar0)),
          io_port(std::move(io_port)) {}
    std::string vendor, device, function, bar0, io_port;
};

// A PCI summary of pciDevice structures with these properties (an empty value is left out).
inline std::string PciSummaryOf(const std::vector<SummaryFunction>& functions) {
    std::string text = "<structure name=\"pciSummary\">";
    auto property = [&](const char* name, const std::string& value) {
        if (!value.empty()) text += "<property name=\"" + std::string(name) + "\" value=\"" + value + "\"/>";
    };
    for (const SummaryFunction& f : functions) {
        text += "<structure name=\"pciDevice\">";
        property("vendorID", f.vendor);
        property("deviceID", f.device);
        property("function", f.function);
        property("BAR0", f.bar0);
        property("ioPortBaseAddress0", f.io_port);
        text += "</structure>";
    }
    return text + "</structure>";
}

inline XmlObject Configuration(std::initializer_list<std::pair<const char*, const char*>> attributes) {
    XmlObject element;
    element.SetName("controller");
    for (const auto& [name, value] : attributes) element.SetAttribute(name, value);
    return element;
}

// The sample server's multiplexer: the port at I/O base + 10h, its low two bits selecting buses 4
// to 6 for engine 0.
inline XmlObject ScanChainConfiguration() {
    return Configuration({{"pciid", "1F3A3306"},
                          {"method", "SCAN CHAIN"},
                          {"register", "10"},
                          {"bus4", "01"},
                          {"bus5", "02"},
                          {"bus6", "03"}});
}

// The processor's PCI function at 04:00.0 with its I/O space at E000h, on the processor's own ports
// and the kernel access driver's; the channel library stand-in over the simulated processor.
struct ProcessorMachine {
    ProcessorMachine() : hardware(std::make_shared<os::sim::MachineHardware>()) {
        std::vector<uint8_t> space(256, 0);
        space[0x00] = 0x3A;
        space[0x01] = 0x1F;
        space[0x02] = 0x06;
        space[0x03] = 0x33;
        space[0x10] = 0x01;
        space[0x11] = 0xE0;
        hardware->AddFunction({4, 0, 0}, space);
        hardware->SetPort(kMuxPort, 1, 0xF0);
        os::MountDevice(os::kKernelAccessDeviceName, os::MakeKernelAccessDriver(hardware));
        PrepareOwnModule(PciSummaryOf({SummaryFunction{}}));
        channel = std::make_unique<ProcessorChannel>();
        channel->processor->SetHardware(hardware, os::sim::PciAddress{4, 0, 0});
        channel->processor->SetMux(0x10, {{4, 0x01}, {5, 0x02}, {6, 0x03}});
    }
    os::sim::ManagementProcessor& Processor() { return *channel->processor; }
    // The I2C requests the processor received, in order.
    std::vector<std::vector<uint8_t>> I2cRequests() const {
        std::vector<std::vector<uint8_t>> packets;
        for (const os::sim::MpRequest& request : channel->processor->Requests()) {
            if (request.command == 0x72) packets.push_back(request.packet);
        }
        return packets;
    }

    static constexpr uint32_t kMuxPort = 0xE010;
    std::shared_ptr<os::sim::MachineHardware> hardware;
    std::unique_ptr<ProcessorChannel> channel;
};

}  // namespace tervox::test
