// The sample server's BMC, as its profile mounts it: one controller behind \\.\Imb and behind the
// health driver's IPMI pass-through, whose repository reads back as the profile's dump.
#include <gtest/gtest.h>

#include "os/imbdevice.h"
#include "os/machine.h"
#include "os/sim/bmc.h"
#include "support/ipmisupport.h"

namespace {

using tervox::test::Bytes;
using tervox::test::Exchanged;

TEST(SampleServerBmc, BothRoadsReachTheOneController) {
    ASSERT_NE(os::MountedDevice(os::kImbDeviceName), nullptr);
    tervox::test::ImbapiModule imbapi;
    const auto through_library = imbapi.Exchange();
    const auto through_health = tervox::test::ThroughHealthDriver();

    // The identity, the record counts, every sensor's rows, a variable of the health driver.
    std::vector<std::pair<uint8_t, uint8_t>> commands = {{0x06, 0x01}, {0x0A, 0x20}, {0x04, 0x20}};
    std::vector<Bytes> data = {{}, {}, {0x01}};
    for (const os::sim::SdrRecord& record : os::sim::Bmc::OfProfile()->Records()) {
        if (record[3] < 0x01 || record[3] > 0x02) continue;
        for (uint8_t command : {0x2D, 0x27}) {
            commands.push_back({0x04, command});
            data.push_back({record[7]});
        }
    }
    ASSERT_GT(commands.size(), 30u);
    Bytes variable_request{0x04, 64, 0, 'M', 'V', 'H', 'S', 'T', 'S', 0, 0, 0};
    commands.push_back({0x36, 0x02});
    data.push_back(variable_request);
    for (size_t i = 0; i < commands.size(); ++i) {
        const auto [network_function, command] = commands[i];
        SCOPED_TRACE(testing::Message() << "netfn " << int(network_function) << " command " << int(command));
        const Exchanged answer = through_library(network_function, command, data[i]);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer, through_health(network_function, command, data[i]));
    }
    EXPECT_EQ(through_library(0x06, 0x01, {}).data,
              tervox::test::Hex("20 81 02 61 02 8f 3a 1f 00 21 0b 00 00 00 00"));
    EXPECT_EQ(through_health(0x36, 0x02, variable_request),
              (Exchanged{true, 0, tervox::test::Hex("04 00 07 00 45 6e 61 62 6c 65 64")}))
        << "the health driver's MVHSTS, Enabled";

    // What one road sets, the other reads.
    EXPECT_EQ(through_library(0x36, 0x01, {1, 2, 1, 0, 0}).data, (Bytes{1, 0, 1, 1}));
    EXPECT_EQ(through_health(0x36, 0x01, {1, 1, 0, 0, 0}).data, (Bytes{1, 0, 1, 0}));
}

TEST(SampleServerBmc, RepositoryReadsWholeThroughBothRoads) {
    const Bytes dump = tervox::test::ReadFileBytes(os::ProfileFilePath("sdr.dump"));
    ASSERT_FALSE(dump.empty());
    tervox::test::ImbapiModule imbapi;
    std::shared_ptr<os::sim::Bmc> bmc = os::sim::Bmc::OfProfile();
    // The profile cancels the reservation during the twelfth read; later walks have one cancel of
    // their own.
    tervox::test::ExpectWholeWalks(
        {{"the repository through the IPMI library", imbapi.Exchange(), 16, false},
         {"the repository through the health driver", tervox::test::ThroughHealthDriver(), 32, false},
         {"the device SDRs through the health driver", tervox::test::ThroughHealthDriver(), 9, true}},
        dump, 1, [&] {
            if (bmc->SdrReads() > 0) bmc->ScheduleReservationCancels({bmc->SdrReads() + 12});
        });
}

}  // namespace
