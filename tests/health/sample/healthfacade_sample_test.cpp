// The health-driver facade on the bundled sample server, with the suite's files in the current
// directory as the suite runs there.
#include <gtest/gtest.h>

#include "health/catalogue/qevmetadataregistry.h"
#include "health/datarepository.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/windowshealthdriverfacade.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"

namespace {

TEST(SampleHealthFacade, HealthIsAvailableAndTheFacadeAnswersTheServersCounts) {
    // The facade and its catalogue are made once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::CopySuiteFiles();
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    auto* facade =
        static_cast<HealthDriverFacade*>(DataRepository::instance()->getObject("healthDriverFacade"));
    ASSERT_NE(facade, nullptr) << "made by the availability check";
    EXPECT_EQ(GetHealthDriverFacade(), facade);

    EXPECT_EQ(facade->fanSlotCount(), 6);
    EXPECT_EQ(facade->tempCount(), 4);
    const uint8_t supplies = facade->powerSlotCount();
    EXPECT_EQ(supplies, 2);
    for (uint32_t slot = 1; slot <= supplies; ++slot) EXPECT_EQ(facade->getPowerStatusFlag(slot), 1) << slot;

    auto& windows = dynamic_cast<WindowsHealthDriverFacadeImpl&>(*facade);
    uint16_t major = 0, minor = 0, build = 0;
    windows.getDriverVersion(&major, &minor, &build);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 10);
    EXPECT_EQ(build, 3);
    EXPECT_TRUE(windows.isNewDriver());

    EXPECT_EQ(facade->getMetaDataCount(), kQevMetaDataCount);
    EXPECT_EQ(facade->getQEVClass(3), nullptr) << "no class is filed before the catalogue is built";
}

}  // namespace
