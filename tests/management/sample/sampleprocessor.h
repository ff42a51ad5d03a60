// The sample server's management processor as the library reaches it: the channel library stand-in
// loaded by name from the build directory over the profile's simulated processor; the protocol's
// pauses pass at once, and every channel a test opens is closed again.
#pragma once

#include <gtest/gtest.h>

#include "os/library.h"
#include "os/sim/managementprocessor.h"
#include "os/system.h"
#include "support/testenvironment.h"

class SampleProcessor : public ::testing::Test {
  protected:
    void SetUp() override {
        os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
        previous_ = os::SetSleepHook([](uint32_t) {});
    }
    void TearDown() override {
        os::SetSleepHook(previous_);
        auto processor = os::sim::ManagementProcessor::OfProfile();
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->ChannelsOpened(), processor->ChannelsClosed()) << "every channel was closed";
    }
    os::SleepHook previous_;
};
