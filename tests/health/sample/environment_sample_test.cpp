// The sample server's fans, temperature sensors, power supplies, memory modules and sensor records
// through the facade and the health C functions, checked against its SMBIOS table and its BMC.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../facadesupport.h"
#include "common/xmlobject.h"
#include "health/environmentvariables.h"
#include "health/fanslot.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/powerslot.h"
#include "health/property.h"
#include "health/resilientmemory.h"
#include "health/temp.h"
#include "management/ipmicontroller.h"
#include "management/ipmitesting.h"
#include "smbios/smbiosdocument.h"
#include "support/ipmisupport.h"
#include "support/suitefiles.h"
#include "support/xmllint.h"

namespace {

using tervox::test::Bytes;
using tervox::test::SleepRecorder;

// The marker keeps a missing property apart from one whose text is empty, and lets the comparison
// fail with a readable message instead of a null dereference.
std::string Text(const StructData& data, const char* name) {
    const PropertyData* property = data.getProperty(name);
    return property != nullptr ? property->getData()->toString() : "<absent>";
}

class SampleEnvironment : public ::testing::Test {
  protected:
    // The files must be in place before the availability check, which the tests rely on for a
    // usable facade. A fatal failure here makes GoogleTest skip the test body, so the bodies can
    // dereference the facade without a check of their own.
    void SetUp() override {
        tervox::test::CopySuiteFiles();
        ASSERT_EQ(qorIsHealthAvailable(), 1);
    }
};

TEST_F(SampleEnvironment, FansSensorsSuppliesAndMemoryRefreshWithoutWaiting) {
    HealthDriverFacade& facade = *GetHealthDriverFacade();
    // Created before the first facade call so that waits in the whole body are recorded; the last
    // expectation requires that there were none.
    SleepRecorder sleeps;
    const uint8_t fans = facade.fanSlotCount();
    ASSERT_EQ(fans, 6);
    for (int i = 0; i < fans; ++i) {
        SCOPED_TRACE("fan " + std::to_string(i + 1));
        FanSlot* fan = facade.getFanSlot(i);
        ASSERT_NE(fan, nullptr);
        EXPECT_EQ(fan->getLocation(), i + 1);
        EXPECT_TRUE(fan->getStateBit0());
        EXPECT_EQ(Text(*fan, "Speed"), i == 4 ? "High" : "Normal") << "fan 5 runs high";
    }
    // Slots are indexed from 0 while locations count from 1, so the count itself is the first
    // index past the end and must give null.
    EXPECT_EQ(facade.getFanSlot(fans), nullptr);

    // Each sensor's threshold is the BMC's upper critical limit and its reading the BMC's reading.
    const tervox::test::IpmiExchange bmc = tervox::test::ThroughHealthDriver();
    const uint8_t sensors = facade.tempCount();
    ASSERT_EQ(sensors, 4);
    for (int i = 0; i < sensors; ++i) {
        SCOPED_TRACE("sensor " + std::to_string(i + 1));
        Temp* sensor = facade.getTemp(i);
        ASSERT_NE(sensor, nullptr);
        EXPECT_TRUE(sensor->isPresent());
        EXPECT_TRUE(sensor->isThresholdValid());
        EXPECT_FALSE(sensor->isOverThreshold());
        int32_t temperature = 0, threshold = 0;
        EXPECT_EQ(sensor->checkTemperature(5, &temperature, &threshold), 0);
        // The facade indexes sensors from 0 and the BMC numbers them from 1: index 0 is compared
        // with sensor number 1.
        const uint8_t number = static_cast<uint8_t>(i + 1);
        // IPMI's Get Sensor Thresholds answers with a mask byte and six limits: three lower ones,
        // then upper non-critical, upper critical and upper non-recoverable. The upper critical
        // limit is therefore at index 5 of 7 bytes.
        const Bytes limits = bmc(0x04, 0x27, {number}).data;
        ASSERT_EQ(limits.size(), 7u);
        EXPECT_EQ(threshold, limits[5]);
        // Get Sensor Reading puts the raw reading first. It is compared without conversion, so the
        // check holds for sensors whose raw value is already the temperature the facade reports.
        EXPECT_EQ(temperature, bmc(0x04, 0x2D, {number}).data.at(0));
    }

    const uint8_t supplies = facade.powerSlotCount();
    ASSERT_EQ(supplies, 2);
    for (int i = 0; i < supplies; ++i) {
        PowerSlot* slot = facade.getPowerSlot(i);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(Text(*slot, "Present"), "Yes");
        EXPECT_EQ(Text(*slot, "Severity"), "OK");
        EXPECT_EQ(slot->getStateBit0(), 1);
    }

    ResilientMemory* memory = facade.getResilientMemory();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(Text(*memory, "Number of cartridges"), "0");
    EXPECT_EQ(Text(*memory, "Supports advanced ECC"), "1");
    EXPECT_EQ(Text(*memory, "Configured for advanced ecc"), "1");
    EXPECT_TRUE(sleeps.sleeps.empty()) << "the sample's driver and controller have finished initialising";
}

// The processor and socket numbers come from the device locator and are passed unchanged to the
// health C functions. For an empty socket megabytes stays 0.
struct Module {
    int processor, socket;
    std::string part, serial;
    unsigned megabytes;
};

// The populated memory devices of the sample's SMBIOS table, and the empty sockets.
void SmbiosModules(std::vector<Module>* installed, std::vector<Module>* empty) {
    XmlObject document = GetSmbiosXml();
    const std::regex locator("PROC (\\d+) DIMM (\\d+)");
    for (XmlObject* device : document.SelectNodes("structure[@type='17']", "")) {
        std::smatch match;
        const std::string where = device->GetPropertyValue("deviceLocator");
        // Devices whose locator has another form go into neither list. PROC 1 DIMM 4 gives
        // processor 1 and socket 4; regex_match needs the whole text to fit.
        if (!std::regex_match(where, match, locator)) continue;
        Module module{std::stoi(match[1]), std::stoi(match[2]), device->GetPropertyValue("partNumber"),
                      device->GetPropertyValue("serialNumber"), 0};
        const std::string extended = device->GetPropertyValue("extendedSize");
        // SMBIOS has a separate extended size for modules too large for the ordinary size field,
        // so it takes precedence when present.
        const std::string size = extended.empty() ? device->GetPropertyValue("size") : extended;
        // A size that is missing or starts with a word instead of a digit marks an empty socket.
        // The cast to unsigned char is needed because isdigit is undefined for negative char
        // values.
        if (size.empty() || !std::isdigit(static_cast<unsigned char>(size[0]))) {
            empty->push_back(module);
            continue;
        }
        // stoul stops at the first character that is not a digit, so a unit after the number does
        // no harm: 32768 MB would give 32768.
        module.megabytes = static_cast<unsigned>(std::stoul(size));
        installed->push_back(module);
    }
}

// A CRC-16 with polynomial 0x1021, start value 0 and the highest bit first. For the single byte
// 0x01 the register starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts
// that bit out and leaves 0x1021. No bytes give 0.
uint16_t SpdCrc(const unsigned char* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST_F(SampleEnvironment, EveryModuleSmbiosListsHasItsSpdAndStatusAndTheCountsAgree) {
    std::vector<Module> installed, empty;
    SmbiosModules(&installed, &empty);
    ASSERT_EQ(installed.size(), 16u);
    ASSERT_FALSE(empty.empty());
    for (const Module& m : installed) {
        SCOPED_TRACE("PROC " + std::to_string(m.processor) + " DIMM " + std::to_string(m.socket));
        Bytes spd(kSpdInfoLength);
        ASSERT_EQ(qorGetSPDInfo(m.processor, m.socket, spd.data()), 1);
        EXPECT_EQ(spd[2], 0x0C) << "DDR4";
        EXPECT_EQ(spd[3], 0x01) << "registered";
        // The checksum covers bytes 0 to 125 and is stored right behind them, low byte first.
        // Zeros alone would also satisfy it, since the CRC starts at 0; the two type bytes checked
        // above rule that out.
        EXPECT_EQ(health::LoadU16(spd.data(), 126), SpdCrc(spd.data(), 126));
        // The part number is a 20-byte field padded with blanks, which are cut off to match the
        // SMBIOS text. If it were all blanks, npos + 1 is 0 and the whole string is erased.
        std::string part(spd.begin() + 329, spd.begin() + 349);
        part.erase(part.find_last_not_of(' ') + 1);
        EXPECT_EQ(part, m.part);
        // Four bytes as two hex digits each, plus the terminating zero, make nine characters.
        char serial[9];
        std::snprintf(serial, sizeof serial, "%02X%02X%02X%02X", spd[325], spd[326], spd[327], spd[328]);
        EXPECT_EQ(serial, m.serial);
        Bytes status(kResMemDimmStatusLength);
        ASSERT_EQ(qorGetResMemDimmStatus(status.data(), m.processor, m.socket), 1);
        EXPECT_EQ(health::LoadU32(status.data(), 0), 1u) << "present";
        EXPECT_EQ(health::LoadU32(status.data(), 4), m.megabytes);
    }
    for (const Module& m : empty) {
        Bytes spd(kSpdInfoLength);
        EXPECT_EQ(qorGetSPDInfo(m.processor, m.socket, spd.data()), 0) << m.processor << "/" << m.socket;
    }

    // The start value -7 is no plausible count, so an output the function leaves alone cannot pass
    // for a real 0. The call returns 0 here, yet the three outputs are still expected to be
    // filled.
    int32_t cartridges = -7, modules = -7, spare = -7;
    EXPECT_EQ(qorGetResMemSummary(&cartridges, &modules, &spare), 0) << "the spare state comes from 1702";
    EXPECT_EQ(modules, static_cast<int32_t>(installed.size()));
    EXPECT_EQ(cartridges, 0);
    EXPECT_EQ(spare, 0);
    EXPECT_EQ(qorIsResidentMemoryAvailable(), 1);

    const XmlObject info(qorGetResilientMemoryInfoXml());
    EXPECT_EQ(info.GetPropertyValue("numberOfModules"), std::to_string(installed.size()));
    EXPECT_EQ(info.GetPropertyValue("supportsAdvancedECC"), "Yes");
    EXPECT_EQ(info.GetPropertyValue("supportsRaid"), "No");
}

TEST_F(SampleEnvironment, EachSensorRecordHasItsExtensionAndTheSuppliesArePresentAndGood) {
    const tervox::test::IpmiExchange bmc = tervox::test::ThroughHealthDriver();
    const tervox::test::SdrWalk walk = tervox::test::WalkSdrs(bmc, 32);
    ASSERT_TRUE(walk.complete);
    int supplies = 0;
    for (const Bytes& record : walk.records) {
        // Types 0x01 and 0x02 are the full and compact sensor records of IPMI. The length test
        // comes first because the body reads up to record[12], the sensor type.
        if (record.size() < 13 || (record[3] != 0x01 && record[3] != 0x02)) continue;
        SCOPED_TRACE("record " + std::to_string(record[0]));
        const unsigned char request[] = {0x02, record[0], 0x00};
        // The 0xEE filler shows which bytes the call wrote. Its lowest bit is clear, so the checks
        // of bit 0 at 42 and 47 fail on bytes left untouched.
        Bytes reply(64, 0xEE);
        ASSERT_EQ(qorGetSdrExtension(request, 3, reply.data(), 64), 1);
        EXPECT_EQ(reply[0], record[0]);
        EXPECT_EQ(reply[2], record[7]) << "the sensor number";
        EXPECT_EQ(reply[3], record[8]) << "the entity";
        EXPECT_EQ(reply[12] & 0x80, 0x80);
        if (record[12] == 0x08) {  // a power supply's status
            ++supplies;
            EXPECT_EQ(reply[42] & 1, 1);
            EXPECT_EQ(reply[47] & 1, 1);
        }
    }
    // Ties the two sources together: the power supply sensors found in the BMC's records must be
    // as many as the facade's power slots.
    EXPECT_EQ(supplies, GetHealthDriverFacade()->powerSlotCount());

    Bytes indicators(8, 0xEE);
    EXPECT_EQ(qorGetIndicatorInfo(indicators.data(), 8), 1);
    EXPECT_EQ(indicators[0], 1) << "one indicator: the UID light of the system configuration";
    EXPECT_EQ(qorQueryIndicatorFlag(), 1);
    EXPECT_EQ(qorQueryStatusFlag(), 0);
    uint8_t led = 0;
    EXPECT_EQ(qorGetHealthLEDStatus(1, &led), 1);
    EXPECT_EQ(led, 1);
}

TEST_F(SampleEnvironment, TheRomsVariablesReadThroughTheHealthDriversIpmiAndWriteBack) {
    // Has to come before the first variable is read, as it sets up the PCI listing with the
    // management controller that the rest of the test runs against.
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({tervox::test::kManagementController}));
    const std::string asr = qorGetAsrInfoXml();
    EXPECT_EQ(tervox::test::XmllintComplaints(asr), "");
    XmlObject structure(asr);
    EXPECT_EQ(structure.ChildCount(), 10u) << "every ASR variable is there";
    EXPECT_EQ(structure.GetPropertyValue("automaticServerRecoveryStatus"), "Enabled");
    EXPECT_EQ(structure.GetPropertyValue("automaticServerRecoveryTimeout"), "10");
    EXPECT_EQ(structure.GetPropertyValue("automaticServerRecoveryLimit"), "1");
    EXPECT_TRUE(HasHealthDriverIpmi());

    const std::string apic = qorGetApicInfoXml();
    EXPECT_EQ(tervox::test::XmllintComplaints(apic), "");
    EXPECT_EQ(XmlObject(apic).GetPropertyValue("aPICMode"), "Mapped");
    EXPECT_EQ(qorIsSbktFlagClear(), 1);
    EXPECT_EQ(tervox::test::XmllintComplaints(qorGetResilientMemoryInfoXml()), "");

    const std::string pager = "5550100";
    // The length is passed by address, so it needs a variable of its own; the digits are written
    // without a terminating zero.
    int32_t length = static_cast<int32_t>(pager.size());
    EXPECT_TRUE(writeEvVerified("MVHPNM", reinterpret_cast<const unsigned char*>(pager.data()), &length));
    EXPECT_EQ(XmlObject(qorGetAsrInfoXml()).GetPropertyValue("pagerNumber"), pager);
    Bytes room(16);
    // Going in, the length is the room in the buffer, 16 bytes; coming back it is the size of the
    // value, 7 for the seven digits written above.
    length = 16;
    EXPECT_TRUE(readEvThroughHealthDriver("MVHPNM", room.data(), &length));
    EXPECT_EQ(length, 7);
}

}  // namespace
