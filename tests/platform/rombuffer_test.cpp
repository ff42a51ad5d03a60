// The shared ROM image: references, the copy from F0000h, the signature search and address translation.
#include "platform/rombuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kernelsupport.h"
#include "support/freshprocess.h"

namespace {

// The ROM image and the kernel access driver's handle are the process's own: a test of them runs in a
// process of its own.

using tervox::test::MountKernelDriver;

// A ROM window with signatures placed at chosen offsets.
std::shared_ptr<os::sim::MachineHardware> RomMachine(
    const std::vector<std::pair<uint32_t, std::string>>& marks) {
    std::vector<uint8_t> window(0x10000, 0);
    for (const auto& mark : marks)
        std::memcpy(window.data() + mark.first, mark.second.data(), mark.second.size());
    auto machine = std::make_shared<os::sim::MachineHardware>();
    EXPECT_TRUE(machine->AddMemory(0xF0000, window));
    return machine;
}

TEST(RomBuffer, SearchesAtSixteenByteSteps) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(RomMachine({{0x1230, "_SM_"}, {0x2003, "$PIR"}, {0xFFF0, "_ENDxxxxxxxxLONG"}}));
    ROMBuffer rom(true);
    ASSERT_TRUE(rom.CopyPhysicalMemory());
    unsigned char* image = rom.PhysicalToPointer(0xF0000);
    ASSERT_NE(image, nullptr);
    struct Case {
        const char* name;
        const char* signature;
        long offset;  // -1: not found
    };
    const Case cases[] = {
        {"aligned", "_SM_", 0x1230},
        {"not on a 16-byte step", "$PIR", -1},
        {"the last step", "_END", 0xFFF0},
        {"a prefix of a longer text", "_S", 0x1230},
        // The image ends inside "LONGSIG"; the search may not read past the image to finish comparing.
        {"longer than what is left of the image", "_ENDxxxxxxxxLONGSIG", -1},
        {"absent", "_DMI_", -1},
    };
    for (const Case& c : cases) {
        unsigned char* found = rom.SearchForSignature(c.signature);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_EQ(found, image + c.offset) << c.name;
    }
}

TEST(RomBuffer, TranslatesAddressesInsideTheWindowOnly) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(RomMachine({}));
    ROMBuffer rom(true);
    ASSERT_TRUE(rom.CopyPhysicalMemory());
    unsigned char* start = rom.PhysicalToPointer(0xF0000);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(rom.PhysicalToPointer(0xFFFFF), start + 0xFFFF);
    EXPECT_EQ(rom.PhysicalToPointer(0x100000), nullptr);
    EXPECT_EQ(rom.PhysicalToPointer(0xEFFFF), nullptr);
    EXPECT_EQ(rom.PhysicalToPointer(0xFFFFFFFF), nullptr);
}

TEST(RomBuffer, ReferencesKeepTheImageAndTheLastReleaseFreesIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        ROMBuffer kept(true);  // one reference for the flag, one for the image
        ROMBuffer second(true);
        EXPECT_EQ(ROMBuffer::References(), 4);
    }
    EXPECT_TRUE(ROMBuffer::HoldsImage());  // the keep-alive references are never given back
    EXPECT_EQ(ROMBuffer::References(), 2);
}

TEST(RomBuffer, AnInstanceWithoutTheFlagFreesTheImage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    {
        ROMBuffer rom(false);
        EXPECT_TRUE(ROMBuffer::HoldsImage());
        EXPECT_EQ(ROMBuffer::References(), 1);
        // Always the whole window, zeroed, whatever size is asked (before a copy the window is at 0).
        EXPECT_TRUE(rom.Allocate(16));
        const unsigned char* image = rom.PhysicalToPointer(0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(image, image + 0x10000), std::vector<unsigned char>(0x10000, 0));
        rom.Release();
    }
    EXPECT_FALSE(ROMBuffer::HoldsImage());
    EXPECT_EQ(ROMBuffer::References(), 0);
    ROMBuffer none(false);
    none.Release();                                       // the count falls to 0 and the image goes
    EXPECT_EQ(none.SearchForSignature("_SM_"), nullptr);  // no image: nothing found, nothing read
    EXPECT_EQ(none.PhysicalToPointer(0xF0000), nullptr);
    none.Release();  // an extra release does not drive the count below 0
    EXPECT_EQ(ROMBuffer::References(), 0);
}

TEST(RomBuffer, ACopyWithoutAnImageAllocatesOneAndCountsAReference) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(RomMachine({{0x40, "_SM_"}}));
    ROMBuffer rom(false);
    rom.Release();
    ASSERT_FALSE(ROMBuffer::HoldsImage());
    EXPECT_TRUE(rom.CopyPhysicalMemory());
    EXPECT_TRUE(ROMBuffer::HoldsImage());
    EXPECT_EQ(ROMBuffer::References(), 1);
    EXPECT_NE(rom.SearchForSignature("_SM_"), nullptr);
}

TEST(RomBuffer, AFailedCopyLeavesTheImageAsItWas) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto probe = MountKernelDriver(RomMachine({{0x40, "_SM_"}}));
    ROMBuffer rom(true);
    ASSERT_TRUE(rom.CopyPhysicalMemory());
    probe->Fail(0x220004, 5);
    EXPECT_FALSE(rom.CopyPhysicalMemory());
    EXPECT_EQ(rom.SearchForSignature("_SM_"), rom.PhysicalToPointer(0xF0040));
    std::vector<uint8_t> bytes(4);
    probe->failures.clear();
    EXPECT_TRUE(rom.Read(0xF0040, 4, bytes.data()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "_SM_");
}

TEST(RomBuffer, APointerHandedOutKeepsItsBytesWhenTheRomChanges) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto machine = RomMachine({{0x40, "_OLD"}});
    MountKernelDriver(machine);
    ROMBuffer reader(true);
    ASSERT_TRUE(reader.CopyPhysicalMemory());
    const unsigned char* before = reader.SearchForSignature("_OLD");
    ASSERT_NE(before, nullptr);
    uint32_t error = 0;
    ASSERT_TRUE(machine->WritePhysical(0xF0040, 4, reinterpret_cast<const uint8_t*>("_NEW"), &error));

    // Another user copies the changed ROM while the reader still reads through its pointer: the new
    // copy goes elsewhere, and the reader's bytes neither change nor go away.
    ROMBuffer refresher(false);
    ASSERT_TRUE(refresher.CopyPhysicalMemory());
    const unsigned char* after = refresher.SearchForSignature("_NEW");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(std::memcmp(before, "_OLD", 4), 0);
    EXPECT_EQ(refresher.SearchForSignature("_OLD"), nullptr);
    EXPECT_EQ(reader.PhysicalToPointer(0xF0040), after) << "the reader's next pointer is into the new copy";

    // An unchanged ROM keeps the image where it is.
    ASSERT_TRUE(refresher.CopyPhysicalMemory());
    EXPECT_EQ(refresher.SearchForSignature("_NEW"), after);
}

TEST(RomBuffer, ConcurrentFirstUsersShareOneImage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MountKernelDriver(RomMachine({{0x80, "$PIR"}}));
    std::vector<unsigned char*> found(8);
    std::vector<std::thread> users;
    for (size_t i = 0; i < found.size(); ++i) {
        users.emplace_back([&found, i] {
            static ROMBuffer shared(true);
            ROMBuffer own(false);
            own.CopyPhysicalMemory();
            found[i] = own.SearchForSignature("$PIR");
        });
    }
    for (std::thread& user : users) user.join();
    for (unsigned char* place : found) EXPECT_EQ(place, found[0]);
    EXPECT_NE(found[0], nullptr);
    EXPECT_EQ(ROMBuffer::References(), 2);
}

}  // namespace
