// Helpers of the IPMI tests: a machine with a simulated BMC behind \\.\Imb and, when asked, behind
// the health driver's pass-through; the library's own file stood in by a fixture whose PCI summary
// the test gives; sleeps recorded instead of waited; and a builder of sensor data records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "os/deviceio.h"
#include "os/imbdevice.h"
#include "os/library.h"
#include "os/sim/bmc.h"
#include "os/sim/healthdriver.h"
#include "os/system.h"
#include "platform/healthsupport.h"
#include "support/ownmodulefixture.h"
#include "support/sleeprecorder.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace tervox::test {

// A function of the PCI summary as its six identifying properties give it.
struct PciFunctionIds {
    const char* vendor;
    const char* device;
    const char* sub_vendor;
    const char* subsystem;
    const char* function;
    const char* revision;
};

// The sample server's management controller, 04:00.2.
inline constexpr PciFunctionIds kManagementController{"1F3A", "3307", "1F3A", "0B21", "2", "01h"};
// A network controller of another maker.
inline constexpr PciFunctionIds kOtherFunction{"8086", "10D3", "8086", "A01F", "0", "00h"};

// A PCI summary in the summary's vocabulary that lists these functions.
inline std::string PciSummaryListing(const std::vector<PciFunctionIds>& functions) {
    std::string text = "\n  <structure name=\"pciSummary\" caption=\"PCI Summary\">\n";
    for (const PciFunctionIds& f : functions) {
        text += "    <structure name=\"pciDevice\" caption=\"PCI Device\">\n";
        const std::pair<const char*, const char*> properties[] = {
            {"function", f.function},      {"vendorID", f.vendor},       {"deviceID", f.device},
            {"subVendorID", f.sub_vendor}, {"subsystemID", f.subsystem}, {"revisionID", f.revision}};
        for (const auto& [name, value] : properties)
            text += std::string("      <property name=\"") + name + "\" caption=\"" + name + "\" value=\"" +
                    value + "\"/>\n";
        text += "    </structure>\n";
    }
    return text + "  </structure>\n";
}

inline int PciSummaryCalls() {
    auto calls = OwnFixtureExport<int()>("IpmiFixturePciSummaryCalls");
    return calls != nullptr ? calls() : -1;
}

enum class IpmiRoad { kImb, kHealthDriver, kBoth, kNone };

// A machine whose BMC is reached by the road given, with the own module prepared: the PCI summary
// lists the management controller when the health driver's road is to be chosen.
struct IpmiMachine {
    explicit IpmiMachine(IpmiRoad road = IpmiRoad::kImb,
                         std::shared_ptr<os::sim::Bmc> controller = std::make_shared<os::sim::Bmc>())
        : bmc(std::move(controller)) {
        if (road == IpmiRoad::kImb || road == IpmiRoad::kBoth)
            os::MountDevice(os::kImbDeviceName, os::MakeImbDevice(bmc));
        if (road == IpmiRoad::kHealthDriver || road == IpmiRoad::kBoth) {
            health = MountHealthDriver();
            health->SetBmcLink(bmc);
            bmc->SetVariables(health->Variables());
        }
        const bool through_health = road == IpmiRoad::kHealthDriver || road == IpmiRoad::kBoth;
        PrepareOwnModule(PciSummaryListing(
            through_health ? std::vector<PciFunctionIds>{kOtherFunction, kManagementController}
                           : std::vector<PciFunctionIds>{kOtherFunction}));
    }
    std::shared_ptr<os::sim::Bmc> bmc;
    std::shared_ptr<os::sim::HealthDriver> health;
    SleepRecorder sleeper;
};

// The requests of one command the BMC received.
inline std::vector<os::sim::BmcRequest> RequestsOf(const os::sim::Bmc& bmc, uint8_t network_function,
                                                   uint8_t command) {
    std::vector<os::sim::BmcRequest> found;
    for (const os::sim::BmcRequest& request : bmc.Requests())
        if (request.network_function == network_function && request.command == command)
            found.push_back(request);
    return found;
}

// An IPMI full (01h) or compact (02h) sensor record, or an event-only one (03h), field by field at
// the offsets of IPMI 2.0's record layouts.
struct SensorRecordBuilder {
    uint16_t id = 1;
    uint8_t type = 0x01;
    uint8_t owner = 0x20;
    uint8_t lun = 0;
    uint8_t number = 0x30;
    uint8_t entity = 0x07;
    uint8_t instance = 1;
    uint8_t sensor_type = 0x01;
    uint8_t format = 0;  // analog data format, bits 7-6 of units 1
    uint8_t rate = 0;
    uint8_t modifier = 0;
    uint8_t base_unit = 1;
    uint8_t linearisation = 0;
    int m = 1;
    int b = 0;
    int k1 = 0;
    int k2 = 0;
    std::string name = "Sensor";
    int type_length = -1;  // -1: 8-bit text of the name's length
    int cut = 0;           // bytes left off the record's end

    SensorRecordBuilder& Id(uint16_t value) {
        id = value;
        return *this;
    }
    SensorRecordBuilder& Type(uint8_t value) {
        type = value;
        return *this;
    }
    SensorRecordBuilder& Number(uint8_t value) {
        number = value;
        return *this;
    }
    SensorRecordBuilder& Named(std::string value) {
        name = std::move(value);
        return *this;
    }

    os::sim::SdrRecord Build() const {
        std::vector<uint8_t> body;
        const uint8_t tl =
            type_length >= 0 ? static_cast<uint8_t>(type_length) : static_cast<uint8_t>(0xC0 | name.size());
        if (type == 0x01) {
            body = {owner,
                    lun,
                    number,
                    entity,
                    instance,
                    0x7F,
                    0x48,
                    sensor_type,
                    0x01,
                    0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    static_cast<uint8_t>(format << 6 | rate << 3 | modifier << 1),
                    base_unit,
                    0,
                    linearisation,
                    static_cast<uint8_t>(m),
                    static_cast<uint8_t>((m >> 8 & 3) << 6),
                    static_cast<uint8_t>(b),
                    static_cast<uint8_t>((b >> 8 & 3) << 6),
                    0,
                    static_cast<uint8_t>((k2 & 0xF) << 4 | (k1 & 0xF))};
            body.resize(42, 0);
        } else if (type == 0x02) {
            body = {owner, lun, number, entity, instance, 0x67, 0x40, sensor_type, 0x6F};
            body.resize(26, 0);
        } else {
            body = {owner, lun, number, entity, instance, sensor_type, 0x6F, 0x01, 0, 0, 0};
        }
        body.push_back(tl);
        body.insert(body.end(), name.begin(), name.end());
        body.resize(body.size() - std::min<size_t>(cut, body.size()));
        os::sim::SdrRecord record{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, type,
                                  static_cast<uint8_t>(body.size())};
        record.insert(record.end(), body.begin(), body.end());
        return record;
    }
};

// A Get Sensor Reading response: the raw reading, scanning on, and the state bits.
inline Bytes ReadingResponse(uint8_t raw, uint8_t states = 0) { return {raw, 0xC0, states, 0x00}; }

}  // namespace tervox::test
