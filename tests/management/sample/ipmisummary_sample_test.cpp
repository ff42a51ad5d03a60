// The sample server's IPMI sensor summary, through the IPMI library and through the health driver's
// pass-through: every sensor record of its BMC, with the readings and critical thresholds that the
// IPMI 2.0 formula gives for the controller's raw bytes, read in chunks of the size the controller
// returns and with the reservation renewed after another party's change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/windows/files.h"
#include "management/ipmisensorinfo.h"
#include "management/ipmitesting.h"
#include "os/machine.h"
#include "platform/osdevice.h"
#include "support/freshprocess.h"
#include "support/ipmisupport.h"
#include "tervox_dl.h"

namespace {

// The transport is chosen, and the summary built, once per process: a test of either runs in a
// process of its own.

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using os::sim::SdrRecord;
using tervox::test::Bytes;

// What the IPMI 2.0 formula gives for a linear, unsigned record without B: M x 10^K2.
std::string Linear(const SdrRecord& record, uint8_t raw) {
    const int m = record[5 + 19] | (record[5 + 20] >> 6) << 8;
    const int k2 = (record[5 + 24] >> 4) >= 8 ? (record[5 + 24] >> 4) - 16 : record[5 + 24] >> 4;
    double value = m * raw;
    for (int i = 0; i < k2; ++i) value *= 10;
    for (int i = 0; i > k2; --i) value /= 10;
    return FormatString("%.2f", value);
}

// The properties the summary should hold, from the records and the controller's raw answers asked
// for here directly.
std::vector<std::map<std::string, std::string>> ExpectedSensors() {
    tervox::test::ImbapiModule imbapi;
    const tervox::test::IpmiExchange ask = imbapi.Exchange();
    std::vector<std::map<std::string, std::string>> expected;
    for (const SdrRecord& record : os::sim::Bmc::OfProfile()->Records()) {
        const uint8_t type = record[3];
        if (type != 0x01 && type != 0x02) continue;
        const bool full = type == 0x01;
        const size_t id = 5 + (full ? 42 : 26);
        std::map<std::string, std::string> sensor;
        sensor["value"] = std::string(record.begin() + id + 1, record.begin() + id + 1 + (record[id] & 0x1F));
        sensor["recordId"] = std::to_string(record[0] | record[1] << 8);
        const uint8_t number = record[5 + 2];
        const tervox::test::Exchanged reading = ask(0x04, 0x2D, {number});
        EXPECT_EQ(reading.completion_code, 0);
        if (!full) {
            sensor["reading"] = std::to_string(reading.data.at(2));
            expected.push_back(sensor);
            continue;
        }
        EXPECT_EQ(record[5 + 15] & 0xC0, 0) << "unsigned";
        EXPECT_EQ(record[5 + 18], 0) << "linear";
        EXPECT_EQ(record[5 + 21], 0) << "no B";
        sensor["reading"] = Linear(record, reading.data.at(0));
        const tervox::test::Exchanged thresholds = ask(0x04, 0x27, {number});
        const uint8_t mask = thresholds.data.at(0);
        sensor["lowerlimit"] = mask & 0x02 ? Linear(record, thresholds.data.at(2)) : "Unknown";
        sensor["upperlimit"] = mask & 0x10 ? Linear(record, thresholds.data.at(5)) : "Unknown";
        expected.push_back(sensor);
    }
    return expected;
}

void ExpectTheSampleServersSummary(tervox::test::IpmiRoad road) {
    auto health = road == tervox::test::IpmiRoad::kHealthDriver
                      ? tervox::test::PciSummaryListing({tervox::test::kManagementController})
                      : tervox::test::PciSummaryListing({});
    tervox::test::PrepareOwnModule(health);
    tervox::test::SleepRecorder sleeper;
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_EQ(HasHealthDriverIpmi(), road == tervox::test::IpmiRoad::kHealthDriver);

    XmlObject summary(text);
    const std::vector<XmlObject> sensors(summary.ChildrenBegin(), summary.ChildrenEnd());
    const auto expected = ExpectedSensors();
    ASSERT_EQ(sensors.size(), expected.size());
    EXPECT_EQ(sensors.size(), 17u) << "fourteen full records and three compact ones";
    for (size_t i = 0; i < sensors.size(); ++i) {
        SCOPED_TRACE(expected[i].at("value"));
        EXPECT_EQ(sensors[i].GetAttributeValue("name", ""), "IpmiSensor" + std::to_string(i + 1));
        for (const auto& [name, value] : expected[i])
            EXPECT_EQ(sensors[i].GetAttributeValue(name, ""), value) << name;
    }
    // The profile cancels the reservation during the twelfth read: renewed once, after a wait.
    EXPECT_EQ(sleeper.sleeps, (std::vector<uint32_t>{200}));
    EXPECT_EQ(sensors.front().GetAttributeValue("ReservationId", ""), "1");
    EXPECT_EQ(sensors.back().GetAttributeValue("ReservationId", ""), "2");
    EXPECT_EQ(sensors[0].GetAttributeValue("upperlimit", ""), "85.00") << "CPU 1";
    EXPECT_EQ(sensors[4].GetAttributeValue("lowerlimit", ""), "11.40") << "PSU 1 12V Output";
}

TEST(SampleServerIpmiSummary, ThroughTheIpmiLibrary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ExpectTheSampleServersSummary(tervox::test::IpmiRoad::kImb);
}

TEST(SampleServerIpmiSummary, ThroughTheHealthDriver) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ExpectTheSampleServersSummary(tervox::test::IpmiRoad::kHealthDriver);
}

// The road as the library chooses it on the sample server: its own file's GetPCISummary scans the
// buses, lists the management controller at 04:00.2 and leads to the health driver's pass-through,
// the PCI summary taken under the IPMI semaphore on the first request.
TEST(SampleServerIpmiSummary, ChoosesTheHealthDriverFromTheLibrarysOwnPciSummary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
    auto health =
        std::dynamic_pointer_cast<os::sim::HealthDriver>(os::MountedDevice(WindowsOsDevice::kDeviceName));
    ASSERT_NE(health, nullptr);
    health->ClearCalls();
    tervox::test::SleepRecorder sleeper;
    const std::string text = GetIPMISummary();
    FreeLastIPMISummaryResult();
    EXPECT_TRUE(HasHealthDriverIpmi());
    EXPECT_TRUE(FileExists(GetWriteDirectory() + "/pcisummary.xml")) << "the library's own export built it";
    size_t pass_throughs = 0;
    for (const os::sim::HealthDriverCall& call : health->Calls())
        if (call.code == kHealthIpmiPassThroughCode) ++pass_throughs;
    EXPECT_GT(pass_throughs, 50u);
    const XmlObject summary(text);
    EXPECT_EQ(std::vector<XmlObject>(summary.ChildrenBegin(), summary.ChildrenEnd()).size(), 17u);
    EXPECT_EQ(text, FileText("ipmisensors.xml"));
}

// The controller returns at most 32 bytes at once: each body is asked for whole, then in halves.
TEST(SampleServerIpmiSummary, ReadsTheBodiesInChunksTheControllerReturns) {
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({}));
    tervox::test::SleepRecorder sleeper;
    std::shared_ptr<os::sim::Bmc> bmc = os::sim::Bmc::OfProfile();
    bmc->ClearRequests();
    IpmiSensorInfo info;
    info.GetSensorInfo();
    std::vector<uint8_t> counts;
    for (const os::sim::BmcRequest& read : tervox::test::RequestsOf(*bmc, 0x0A, 0x23))
        if (read.data[2] == 2 && read.data[4] != 0) counts.push_back(read.data[5]);
    EXPECT_EQ(counts, (std::vector<uint8_t>{48, 48, 48, 30, 18})) << "CPU 1's 48 bytes";
}

}  // namespace
