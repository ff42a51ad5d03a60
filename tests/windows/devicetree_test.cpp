/*
 * Exercises a device tree held in memory and read through calls shaped like the Windows SetupAPI
 * and configuration manager. Tests put nodes in with AddDeviceNode, then read them back either by
 * opening, enumerating and destroying an information set, or by walking from a device instance
 * number to its relatives. The tree outlives a single test, so the fixture empties it afterwards.
 * Insertion order matters, because it fixes both the enumeration order and the instance numbers
 * the walks start from.
 */
#include "os/devicetree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/deviceio.h"

namespace {

// Goes through one whole enumeration and returns the identifiers in the order they came. The
// checks on the closing error and on destroying the set sit in here, so the tests that list
// devices through it repeat them for their own flags.
std::vector<std::string> DeviceIds(const char* enumerator, uint32_t flags) {
    std::vector<std::string> ids;
    os::DeviceInfoSet set = os::SetupDiGetClassDevs(nullptr, enumerator, nullptr, flags);
    os::DeviceInfoData device;
    // A false answer ends the loop whether the list is exhausted or the call failed; the error
    // check after the loop tells the two apart.
    for (uint32_t index = 0; os::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        // Must hold the longest identifier a test adds, with its terminator, because a buffer that
        // is too small is left unwritten.
        char id[64];
        EXPECT_EQ(os::CM_Get_Device_ID(device.device_instance, id, sizeof id, 0), os::kCrSuccess);
        ids.push_back(id);
    }
    // Read before the set is destroyed, since a further call could replace the last error. It also
    // holds for an empty set, where the very first call ends the loop.
    EXPECT_EQ(os::GetLastError(), 259u);
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(set));
    return ids;
}

// Each test adds its devices to the machine's tree; the next finds the empty machine's tree again.
class DeviceTree : public ::testing::Test {
  protected:
    void TearDown() override { os::ClearDeviceTree(); }
};

TEST_F(DeviceTree, EmptyMachineHasNoDevices) {
    EXPECT_TRUE(DeviceIds(nullptr, os::kDigcfAllClasses).empty());
}

TEST_F(DeviceTree, SetsFilterByPresenceAndEnumerator) {
    os::AddDeviceNode({"PCI\\VEN_8086&DEV_1521\\1", true, {}});
    os::AddDeviceNode({"PCI\\VEN_102B&DEV_0532\\2", false, {}});
    // This enumerator starts with the letters PCI, so the "pci" case below passes only if the
    // filter compares the whole part before the first backslash and not a prefix.
    os::AddDeviceNode({"PCIIDE\\IDECHANNEL\\3", true, {}});
    os::AddDeviceNode({"ACPI\\PNP0A08\\0", true, {}});
    // The vectors compare element by element, so each row also fixes the order, which is that of
    // insertion. The lower-case "pci" row shows that the enumerator matches without regard to
    // case.
    struct Case {
        const char* name;
        const char* enumerator;
        uint32_t flags;
        std::vector<std::string> ids;
    } const cases[] = {
        {"all",
         nullptr,
         os::kDigcfAllClasses,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCI\\VEN_102B&DEV_0532\\2", "PCIIDE\\IDECHANNEL\\3",
          "ACPI\\PNP0A08\\0"}},
        {"present",
         nullptr,
         os::kDigcfAllClasses | os::kDigcfPresent,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCIIDE\\IDECHANNEL\\3", "ACPI\\PNP0A08\\0"}},
        {"PCI enumerator",
         "pci",
         os::kDigcfAllClasses,
         {"PCI\\VEN_8086&DEV_1521\\1", "PCI\\VEN_102B&DEV_0532\\2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceIds(c.enumerator, c.flags), c.ids);
    }
}

TEST_F(DeviceTree, SetsOfTheCurrentProfileLeaveOutDevicesOutsideIt) {
    // A named variable is needed because the profile flag is set apart from the other members; the
    // second device leaves it alone and still counts as inside the profile.
    os::DeviceNode docked{"PCI\\VEN_8086&DEV_1521\\1", true, {}};
    docked.in_current_profile = false;
    os::AddDeviceNode(docked);
    os::AddDeviceNode({"PCI\\VEN_102B&DEV_0532\\2", true, {}});
    EXPECT_EQ(DeviceIds(nullptr, os::kDigcfAllClasses | os::kDigcfPresent | os::kDigcfProfile),
              std::vector<std::string>{"PCI\\VEN_102B&DEV_0532\\2"});
    // The same tree without the profile flag yields both devices, so it was that flag and not
    // presence that dropped the first one.
    EXPECT_EQ(DeviceIds(nullptr, os::kDigcfAllClasses | os::kDigcfPresent).size(), 2u);
}

// Device instances count from 1 in the order the devices were added.
TEST_F(DeviceTree, WalksParentsChildrenAndSiblingsOfPresentDevices) {
    // The position of a row is its instance number. A row put in the middle shifts the numbers
    // after it, and the from and related values in the cases below must follow.
    const struct {
        const char* id;
        const char* parent;
        bool present;
    } devices[] = {
        {"ACPI\\PNP0A08\\0", "", true},                  // 1
        {"PCI\\ROOTPORT\\1", "ACPI\\PNP0A08\\0", true},  // 2
        {"PCI\\NIC\\2", "PCI\\ROOTPORT\\1", true},       // 3
        {"PCI\\NIC\\3", "pci\\rootport\\1", true},       // 4: identifiers compare without case
        {"PCI\\GONE\\4", "PCI\\ROOTPORT\\1", false},     // 5: no devnode
        {"PCI\\NIC\\5", "PCI\\ROOTPORT\\1", true},       // 6
        {"ACPI\\PNP0A08\\1", "", true},                  // 7
        {"PCI\\ORPHAN\\6", "PCI\\GONE\\4", true},        // 8: its parent has no devnode
        {"PCI\\SELF\\7", "PCI\\SELF\\7", true},          // 9
        {"PCI\\RING\\8", "PCI\\RING\\9", true},          // 10: two that name each other
        {"PCI\\RING\\9", "PCI\\RING\\8", true},          // 11
    };
    for (const auto& d : devices) {
        os::AddDeviceNode({d.id, d.present, {}, d.parent});
    }
    using Walk = uint32_t (*)(uint32_t*, uint32_t, uint32_t);
    // The three walks share one signature, so a row can name its function. Rows that fail expect
    // 0, the value the output starts with, so a failed walk must not leave an instance number
    // behind.
    struct Case {
        const char* name;
        Walk walk;
        uint32_t from;
        uint32_t result;
        uint32_t related;
    } const cases[] = {
        {"a root port's parent is its root complex", os::CM_Get_Parent, 2, os::kCrSuccess, 1},
        {"an endpoint's parent is its root port", os::CM_Get_Parent, 4, os::kCrSuccess, 2},
        {"the top has no parent", os::CM_Get_Parent, 1, os::kCrNoSuchDevnode, 0},
        {"a parent without a devnode leaves the device at the top", os::CM_Get_Parent, 8,
         os::kCrNoSuchDevnode, 0},
        {"a device that names itself is at the top", os::CM_Get_Parent, 9, os::kCrNoSuchDevnode, 0},
        {"the first child", os::CM_Get_Child, 2, os::kCrSuccess, 3},
        {"no children", os::CM_Get_Child, 3, os::kCrNoSuchDevnode, 0},
        {"the next sibling", os::CM_Get_Sibling, 3, os::kCrSuccess, 4},
        {"a device without a devnode is passed over", os::CM_Get_Sibling, 4, os::kCrSuccess, 6},
        {"the last sibling", os::CM_Get_Sibling, 6, os::kCrNoSuchDevnode, 0},
        {"devices at the top are siblings", os::CM_Get_Sibling, 1, os::kCrSuccess, 7},
        {"and so on", os::CM_Get_Sibling, 7, os::kCrSuccess, 8},
        {"a device that is not present has no parent", os::CM_Get_Parent, 5, os::kCrNoSuchDevnode, 0},
        {"nor siblings", os::CM_Get_Sibling, 5, os::kCrNoSuchDevnode, 0},
        {"instance 0", os::CM_Get_Child, 0, os::kCrInvalidDevnode, 0},
        {"a ring is cut where it closes", os::CM_Get_Parent, 10, os::kCrNoSuchDevnode, 0},
        {"and the rest of it stays below", os::CM_Get_Parent, 11, os::kCrSuccess, 10},
        {"so a walk down it ends", os::CM_Get_Child, 11, os::kCrNoSuchDevnode, 0},
        {"an instance past the last device", os::CM_Get_Sibling, 12, os::kCrInvalidDevnode, 0},
    };
    // For example, the children of 2 are 3, 4 and 6: the first child of 2 is 3, the sibling of 3
    // is 4, and the sibling of 4 is 6 because 5 has no devnode. For the ring, 11 leads up to 10
    // and 10 is at the top, so walks end in both directions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each row, so that an instance left by the row before cannot pass for this
        // one's result.
        uint32_t related = 0;
        EXPECT_EQ(c.walk(&related, c.from, 0), c.result);
        EXPECT_EQ(related, c.related);
    }
    // Instance 2 has a parent, so the missing output pointer is the sole reason for this failure.
    EXPECT_EQ(os::CM_Get_Parent(nullptr, 2, 0), os::kCrInvalidPointer);
}

TEST_F(DeviceTree, PropertiesFollowTheTwoCallSizeProtocol) {
    os::ClearDeviceTree();
    os::AddDeviceNode({"PCI\\VEN_8086&DEV_1521\\1", true, {{os::kSpdrpDeviceDesc, os::TextData("NIC")}}});
    os::DeviceInfoSet set = os::SetupDiGetClassDevs(nullptr, nullptr, nullptr, os::kDigcfAllClasses);
    os::DeviceInfoData device;
    ASSERT_TRUE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    uint32_t type = 0, required = 0;
    // The first call passes no buffer: it fails, yet still reports the type and the size to
    // allocate. That size counts the terminator, so "NIC" needs 3 + 1 = 4 bytes.
    EXPECT_FALSE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpDeviceDesc, &type, nullptr, 0,
                                                      &required));
    EXPECT_EQ(os::GetLastError(), 122u);
    EXPECT_EQ(type, os::kRegSz);
    EXPECT_EQ(required, 4u);
    // Exactly the reported size, which shows that the second call needs no spare room.
    unsigned char text[4];
    EXPECT_TRUE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpDeviceDesc, &type, text,
                                                     sizeof text, &required));
    EXPECT_STREQ(reinterpret_cast<char*>(text), "NIC");
    // The node was given no such property. The buffer is there this time, so the error differs
    // from the one for a missing buffer, and callers can tell an absent property from a short
    // buffer.
    EXPECT_FALSE(os::SetupDiGetDeviceRegistryProperty(set, &device, os::kSpdrpMfg, &type, text, sizeof text,
                                                      &required));
    EXPECT_EQ(os::GetLastError(), 13u);

    char id[8] = "unset";
    // The identifier has 23 characters and cannot fit in 8 bytes; the call then leaves the buffer
    // as it was instead of cutting the text short.
    EXPECT_EQ(os::CM_Get_Device_ID(device.device_instance, id, sizeof id, 0), os::kCrBufferSmall);
    EXPECT_STREQ(id, "unset");
    // One device was added, so 77 names none. The bad instance is what gets reported, although the
    // buffer is small as well.
    EXPECT_EQ(os::CM_Get_Device_ID(77, id, sizeof id, 0), os::kCrInvalidDevnode);
    EXPECT_TRUE(os::SetupDiDestroyDeviceInfoList(set));
    // A destroyed set stays recognisable as such: destroying it again or enumerating it answers
    // false with an error.
    EXPECT_FALSE(os::SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(os::GetLastError(), 6u);
}

}  // namespace
