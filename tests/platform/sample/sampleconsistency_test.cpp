// The bundled sample server's sources describe one machine: its PCI functions as the kernel access
// driver reads them, its SMBIOS slots, processors, memory, probes, fans and embedded NICs, the health
// driver's slot query and environmental data, the BMC's sensor data records, the device tree and
// WMI's devices all agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../healthsupport.h"
#include "common/settings.h"
#include "common/windows/registryhelpers.h"
#include "common/xmlobject.h"
#include "os/devicetree.h"
#include "os/machine.h"
#include "os/sim/hardware.h"
#include "platform/osdevice.h"
#include "platform/portio.h"
#include "platform/wmiconnection.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"
#include "support/ipmisupport.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;
using tervox::test::Block;
using tervox::test::Bytes;

// ExpectedSlots starts from this value and QuerySlot's answers are compared with it, so it must
// not be the number of a real slot.
constexpr uint8_t kNoSlot = 255;

// The fields are plain ints because they are filled from decimal text, sscanf and packed bytes
// alike. The ordering by bus, device and function makes an address usable as a map and set key.
struct Address {
    int bus = 0, device = 0, function = 0;
    bool operator<(const Address& o) const {
        return std::tie(bus, device, function) < std::tie(o.bus, o.device, o.function);
    }
    bool operator==(const Address& o) const {
        return bus == o.bus && device == o.device && function == o.function;
    }
};

std::string Name(const Address& a) {
    char text[16];
    // Bus and device print in hexadecimal, so bus 23, device 0, function 1 reads "17:00.1", as
    // lspci writes it.
    std::snprintf(text, sizeof text, "%02x:%02x.%x", a.bus, a.device, a.function);
    return text;
}

// A function's 256-byte configuration space as the kernel access driver reads it.
struct PciFunction {
    Address address;
    // The space is always 256 bytes and the accessors below do not check their offsets, so callers
    // must keep offset plus width within it.
    std::vector<uint8_t> space = std::vector<uint8_t>(256);
    unsigned U8(int offset) const { return space[offset]; }
    // Configuration space is little-endian: the bytes 34 12 read as 1234h.
    unsigned U16(int offset) const { return space[offset] | space[offset + 1] << 8; }
    unsigned U32(int offset) const { return U16(offset) | U16(offset + 2) << 16; }
    // The mask drops the multi-function flag in bit 7, so header types 01h and 81h are both
    // bridges.
    bool IsBridge() const { return (space[0x0E] & 0x7F) == 1; }
    unsigned Secondary() const { return space[0x19]; }
    unsigned Subordinate() const { return space[0x1A]; }
    // Offset of a standard capability, 0 when absent.
    int Capability(unsigned id) const {
        int hops = 0;
        // The list starts at the pointer in byte 34h, and the low two bits of a pointer are
        // reserved and masked off. Capabilities lie on dword boundaries from 40h to FCh, which
        // makes 48 places; the hop limit therefore covers the longest proper list and still ends
        // one that loops.
        for (int cap = U8(0x34) & 0xFC; cap != 0 && hops < 48; cap = U8(cap + 1) & 0xFC, ++hops) {
            if (U8(cap) == id) return cap;
        }
        return 0;
    }
    // An ordinary function has its subsystem identifiers in the header at 2Ch and 2Eh, while a
    // bridge has them in capability 0Dh, or not at all, which gives 0. The vendor goes in the low
    // half, as in the SUBSYS_ part of a hardware identifier: vendor 1234h with identifier 5678h
    // gives 56781234h.
    unsigned Subsystem() const {
        if (!IsBridge()) return U16(0x2E) << 16 | U16(0x2C);
        const int cap = Capability(0x0D);
        return cap == 0 ? 0 : U16(cap + 6) << 16 | U16(cap + 4);
    }
    // The physical slot number of a PCI Express port that implements a slot, or -1.
    int PhysicalSlot() const {
        const int cap = Capability(0x10);
        // Bit 8 of the PCI Express capabilities register says that the port implements a slot.
        // Without it the slot number is meaningless, and -1 keeps it apart from slot number 0.
        if (cap == 0 || !(U16(cap + 2) & 0x0100)) return -1;
        // The physical slot number is in bits 31 to 19 of the slot capabilities register:
        // 00180000h shifted right by 19 is slot 3.
        return static_cast<int>(U32(cap + 0x14) >> 19);
    }
    unsigned MaximumLinkWidth() const {
        const int cap = Capability(0x10);
        // Bits 9 to 4 of the link capabilities register hold the width in lanes: 103h shifted
        // right by 4 is 10h, a port of 16 lanes.
        return cap == 0 ? 0 : (U32(cap + 0x0C) >> 4) & 0x3F;
    }
};

std::vector<PciFunction> ScanPci() {
    std::vector<PciFunction> found;
    for (int bus = 0; bus < 256; ++bus) {
        for (int device = 0; device < 32; ++device) {
            for (int function = 0; function < 8; ++function) {
                // Absence is decided by the identifier dword being all ones, before the whole
                // space is asked for, so the read below is made for present functions only.
                if (ReadPciConfigDword(bus, device, function, 0) == 0xFFFFFFFFu) continue;
                PciFunction f;
                f.address = {bus, device, function};
                // An ASSERT cannot stand in a function that returns a value, so a failed read is
                // reported here and the scan goes on.
                EXPECT_EQ(DiagDriverGetPciSpace(f.space.data(), 256, bus, device, function, 0), 0u);
                found.push_back(f);
            }
        }
    }
    return found;
}

// Root buses are those that no bridge of the scan leads to.
std::set<int> RootBuses(const std::vector<PciFunction>& functions) {
    std::set<int> secondaries, roots;
    for (const PciFunction& f : functions) {
        // The first pass collects the secondary bus of every bridge; the second keeps the buses
        // that have a function but are in no bridge's register. A bus without functions is
        // therefore not reported as a root.
        if (f.IsBridge()) secondaries.insert(f.Secondary());
    }
    for (const PciFunction& f : functions) {
        if (!secondaries.count(f.address.bus)) roots.insert(f.address.bus);
    }
    return roots;
}

// The address is the place behind the slot's port where a card would appear, so it is set for an
// empty slot too; in_use tells the two apart.
struct SmbiosSlot {
    int id = 0;
    Address address;
    bool in_use = false;
    std::string width;
};

std::vector<SmbiosSlot> SmbiosSlots(const XmlObject& document) {
    std::vector<SmbiosSlot> slots;
    for (const XmlObject* s : Children(document, "structure")) {
        // Type 9 is the SMBIOS system slot structure.
        if (Attribute(*s, "type") != "9") continue;
        SmbiosSlot slot;
        // The numbers are read as decimal, and std::stoi throws on text that does not start with
        // one, which fails the calling test.
        slot.id = std::stoi(Value(*s, "SlotID"));
        slot.address = {std::stoi(Value(*s, "PCIBus")), std::stoi(Value(*s, "PCIDev")),
                        std::stoi(Value(*s, "PCIFun"))};
        // Any other usage text, not just one that says the slot is free, counts as not in use.
        slot.in_use = Value(*s, "CurrentUsage") == "In Use";
        slot.width = Value(*s, "slotDataBusWidth");
        slots.push_back(slot);
    }
    return slots;
}

// The slot of every scanned function, from the SMBIOS slots and the bridges that lead to them: a
// slot holds everything on the buses behind the root port whose secondary bus the slot names.
std::map<Address, int> ExpectedSlots(const std::vector<PciFunction>& functions,
                                     const std::vector<SmbiosSlot>& slots) {
    std::map<Address, int> expected;
    // Every scanned function gets an entry before slots are assigned, so later lookups with at()
    // cannot throw for an address of the same scan.
    for (const PciFunction& f : functions) expected[f.address] = kNoSlot;
    for (const SmbiosSlot& slot : slots) {
        for (const PciFunction& bridge : functions) {
            // The slot's bus is matched with the bridge's secondary bus. The bridge itself sits on
            // a lower bus, so it keeps kNoSlot unless it lies inside another slot's range.
            if (!bridge.IsBridge() || static_cast<int>(bridge.Secondary()) != slot.address.bus) continue;
            for (const PciFunction& f : functions) {
                // The range runs to the subordinate bus so that functions behind a bridge on the
                // card are included: for a slot on bus 3Bh and a subordinate bus of 3Dh, buses
                // 3Bh, 3Ch and 3Dh all get the slot's number. An empty slot matches its bridge but
                // finds no function to mark.
                if (f.address.bus >= slot.address.bus &&
                    f.address.bus <= static_cast<int>(bridge.Subordinate()))
                    expected[f.address] = slot.id;
            }
        }
    }
    return expected;
}

// A PCI device of the device tree: its instance identifier and the properties the test reads.
struct TreeDevice {
    std::string id;
    std::string description;
    std::string location;
    std::string hardware_ids;
    // Kept apart from the number because a missing property and the value 0 mean different things:
    // a device outside the slots must have no UI number at all.
    bool has_ui_number = false;
    uint32_t ui_number = 0;
    std::string parent;  // empty at the top
};

std::vector<TreeDevice> TreeDevices(const char* enumerator = "PCI") {
    std::vector<TreeDevice> devices;
    // No class is given, so the all-classes flag is needed, and the enumerator string narrows the
    // set to "PCI" or, for the root complexes, "ACPI".
    os::DeviceInfoSet set =
        os::SetupDiGetClassDevs(nullptr, enumerator, nullptr, os::kDigcfAllClasses | os::kDigcfPresent);
    EXPECT_NE(set, os::kInvalidDeviceInfoSet);
    os::DeviceInfoData data;
    for (uint32_t index = 0; os::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        TreeDevice device;
        // The buffer is used twice, for the device and then for its parent, so the first
        // identifier is copied into the record before the second call overwrites it.
        char id[512] = {};
        EXPECT_EQ(os::CM_Get_Device_ID(data.device_instance, id, sizeof id, 0), os::kCrSuccess);
        device.id = id;
        // The property comes back as an array that the unique_ptr takes over and frees. A null
        // result leaves the field empty, which the tests on the root complexes expect for their
        // location.
        std::unique_ptr<char[]> location(
            GetDeviceRegistryProperty(set, &data, os::kSpdrpLocationInformation));
        if (location) device.location = location.get();
        std::unique_ptr<char[]> description(GetDeviceRegistryProperty(set, &data, os::kSpdrpDeviceDesc));
        if (description) device.description = description.get();
        std::unique_ptr<char[]> hardware(GetDeviceRegistryProperty(set, &data, os::kSpdrpHardwareId));
        if (hardware) device.hardware_ids = hardware.get();
        uint32_t type = 0, size = 0;
        unsigned char number[4] = {};
        device.has_ui_number = os::SetupDiGetDeviceRegistryProperty(set, &data, os::kSpdrpUiNumber, &type,
                                                                    number, sizeof number, &size);
        if (device.has_ui_number) {
            EXPECT_EQ(type, 4u) << device.id << ": the UI number is a REG_DWORD";
            // The four bytes are the number in little-endian order. The top byte is cast before
            // its shift because a value of 80h or more shifted by 24 would not fit a signed int.
            device.ui_number =
                number[0] | number[1] << 8 | number[2] << 16 | static_cast<uint32_t>(number[3]) << 24;
        }
        uint32_t parent = 0;
        // A failure here means that the device is at the top of the tree; parent then stays empty.
        if (os::CM_Get_Parent(&parent, data.device_instance, 0) == os::kCrSuccess) {
            EXPECT_EQ(os::CM_Get_Device_ID(parent, id, sizeof id, 0), os::kCrSuccess);
            device.parent = id;
        }
        devices.push_back(device);
    }
    os::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

// "PCI bus B, device D, function F", exactly.
bool ParseLocation(const std::string& text, Address* address) {
    // %n stores how many characters were consumed and is not counted in sscanf's result, so
    // success is still 3. Comparing it with the text's length rejects anything after the function
    // number. The numbers are decimal, so bus 17h is written as 23. A failed parse may leave the
    // address partly filled.
    int used = 0;
    return std::sscanf(text.c_str(), "PCI bus %d, device %d, function %d%n", &address->bus, &address->device,
                       &address->function, &used) == 3 &&
           static_cast<size_t>(used) == text.size();
}

// The hardware part of "PCI\VEN_v&DEV_d&SUBSYS_s&REV_r\instance" as the function's header gives it.
std::string HardwareId(const PciFunction& f) {
    // The longest result has 44 characters and its terminator, so 64 bytes are enough. The
    // subsystem must print as one eight-digit number, identifier first and vendor last, which is
    // how Subsystem() packs it.
    char text[64];
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", f.U16(0), f.U16(2),
                  f.Subsystem(), f.U8(8));
    return text;
}

// The connection is made in the constructor's body, once the member exists, and the result is kept
// because a constructor cannot use ASSERT. Tests check that it is 0 before they enumerate
// anything.
struct Connected {
    Connected() { result = connection.Connect(L"\\\\.\\root\\CIMV2"); }
    WmiConnection connection;
    HRESULT result;
};

// Each instance's properties, by name, for the given class.
std::vector<std::map<std::string, std::string>> Instances(WmiConnection& connection, const wchar_t* cls,
                                                          const std::vector<const wchar_t*>& names) {
    std::vector<std::map<std::string, std::string>> instances;
    WmiEnumerator enumerator(&connection);
    EXPECT_EQ(enumerator.EnumerateInstances(cls), 0);
    // Next() returns null at the end of the enumeration. The values are copied out as strings
    // during the turn, so the returned list does not depend on the enumerator, which ends with
    // this function.
    while (WmiObjectRef* object = enumerator.Next()) {
        std::map<std::string, std::string> values;
        // Property names are converted to UTF-8 for the keys, so callers look values up by the
        // narrow form of the name they asked for.
        for (const wchar_t* name : names)
            values[WideToCodePage(name, CP_UTF8)] = object->GetPropertyString(name);
        instances.push_back(values);
    }
    return instances;
}

uint8_t QuerySlot(WindowsOsDevice& device, const Address& a) {
    // The second byte packs device and function as PCI does: device 2, function 1 is 2 << 3 | 1,
    // or 11h. The same packet serves as input and output, and the answer arrives in its slot
    // field.
    SlotQueryPacket packet{static_cast<uint8_t>(a.bus), static_cast<uint8_t>(a.device << 3 | a.function), 0,
                           0};
    uint32_t returned = 0;
    EXPECT_TRUE(device.HealthDeviceIoControl(health::kIoctlSlotQuery, &packet, sizeof packet, &packet,
                                             sizeof packet, &returned));
    EXPECT_EQ(returned, sizeof packet);
    return packet.slot;
}

Bytes DataType(WindowsOsDevice& device, uint32_t command, uint32_t argument, uint32_t length) {
    // The reply has its full length before the request is built, because the request carries a
    // pointer to its bytes; resizing it in between would leave that pointer dangling. It is
    // returned at that length even when the call fails, so indexing below the length stays in
    // range.
    Bytes reply(length, 0);
    Block block;
    block.U32(0, 1).U32(4, command).U32(8, argument).U32(16, length).Pointer(20, reply.data());
    EXPECT_TRUE(device.submitIoctl(block.Request(), nullptr)) << "command " << command;
    return reply;
}

// The pointers refer into the document, which must outlive the result; the tests therefore keep it
// in a local variable instead of passing a temporary. Table order is kept, and the sensor tests
// pair entries by it.
std::vector<const XmlObject*> OfType(const XmlObject& document, const std::string& type) {
    std::vector<const XmlObject*> found;
    for (const XmlObject* s : Children(document, "structure")) {
        if (Attribute(*s, "type") == type) found.push_back(s);
    }
    return found;
}

TEST(SampleServerConsistency, SmbiosSlotsAreTheSlotsOfThePciRootPorts) {
    const std::vector<PciFunction> functions = ScanPci();
    ASSERT_FALSE(functions.empty());
    const std::set<int> roots = RootBuses(functions);
    std::set<Address> present;
    for (const PciFunction& f : functions) present.insert(f.address);

    const std::vector<SmbiosSlot> slots = SmbiosSlots(GetSmbiosXml());
    ASSERT_FALSE(slots.empty());
    std::set<int> ids;
    for (const SmbiosSlot& slot : slots) {
        SCOPED_TRACE(testing::Message() << "slot " << slot.id);
        EXPECT_TRUE(ids.insert(slot.id).second) << "slot numbers are unique";
        const PciFunction* port = nullptr;
        for (const PciFunction& f : functions) {
            // Only ports on a root bus are candidates here, since a port deeper in the tree may
            // implement a slot with a number of its own.
            if (f.IsBridge() && roots.count(f.address.bus) && f.PhysicalSlot() == slot.id) port = &f;
        }
        ASSERT_NE(port, nullptr) << "a root port implements the slot";
        EXPECT_EQ(slot.address, (Address{static_cast<int>(port->Secondary()), 0, 0}))
            << "the slot names the first function behind root port " << Name(port->address);
        // The usage text must agree with the scan in both directions: a function at the slot's
        // address means in use, and none means not in use.
        EXPECT_EQ(slot.in_use, present.count(slot.address) == 1) << Name(slot.address);
        // The port's width, not the card's, is compared: 16 lanes must appear as "16x".
        EXPECT_EQ(slot.width, std::to_string(port->MaximumLinkWidth()) + "x");
    }
    // And no slot that a port implements is missing from the table.
    for (const PciFunction& f : functions) {
        // Unlike the search above, this takes bridges on any bus, so a slot number below a root
        // port must be in the SMBIOS table too.
        if (f.IsBridge() && f.PhysicalSlot() >= 0) {
            EXPECT_EQ(ids.count(f.PhysicalSlot()), 1u)
                << "slot " << f.PhysicalSlot() << " of " << Name(f.address);
        }
    }
}

TEST(SampleServerConsistency, HealthDriverSlotQueryAgreesWithTheSmbiosSlots) {
    const std::vector<PciFunction> functions = ScanPci();
    const std::map<Address, int> expected = ExpectedSlots(functions, SmbiosSlots(GetSmbiosXml()));
    std::set<int> used;
    WindowsOsDevice device;
    for (const auto& [address, slot] : expected) {
        // The query is made for every function, including those behind a bridge on a card, so the
        // driver has to resolve nested buses to the slot that holds them.
        EXPECT_EQ(QuerySlot(device, address), slot) << Name(address);
        if (slot != kNoSlot) used.insert(slot);
    }
    // An empty slot has no function behind its port, so its number never gets into the set.
    EXPECT_EQ(used, (std::set<int>{1, 2, 3, 4})) << "slot 5 is empty";
    // Addresses with no function have no slot, also on an empty slot's bus.
    for (const Address& absent : {Address{0xD8, 0, 0}, Address{0x18, 1, 0}, Address{0x3B, 0, 2}})
        EXPECT_EQ(QuerySlot(device, absent), kNoSlot) << Name(absent);
}

// The IRQ routing table of the ROM window lists every device on the board with an interrupt pin as
// on-board and each SMBIOS slot at the device it holds, and the health driver's slot query says the
// same of each entry.
TEST(SampleServerConsistency, RoutingTableListsTheBoardsDevicesAndTheSlots) {
    std::ifstream file(os::ProfileFilePath("f0000.bin"), std::ios::binary);
    const std::vector<uint8_t> window((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    ASSERT_EQ(window.size(), 0x10000u);
    // The table starts on a 16-byte boundary, hence the step of 16. The window's size is a
    // multiple of 16, so the four-byte comparison stays inside it. If nothing matches, the offset
    // ends at 10000h and the next assertion fails before the table is read.
    size_t at = 0;
    while (at < window.size() && std::memcmp(window.data() + at, "$PIR", 4) != 0) at += 16;
    ASSERT_LT(at, 0xB000u) << "a table below the SMBIOS structure table at FB000h";
    const uint8_t* table = window.data() + at;
    // The size is little-endian and covers the 32-byte header and the 16-byte entries: 120h is 288
    // bytes, which leaves 256 for 16 entries.
    const unsigned size = table[6] | table[7] << 8;
    EXPECT_EQ(table[5], 1) << "version 1.0";
    EXPECT_EQ(table[4], 0);
    ASSERT_EQ((size - 32) % 16, 0u);
    ASSERT_LE(at + size, 0xB000u);
    // The sum takes in the checksum byte itself and is cut to eight bits at each step, so a
    // correct table adds up to 0.
    uint8_t sum = 0;
    for (unsigned i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + table[i]);
    EXPECT_EQ(sum, 0) << "checksum";

    const std::vector<PciFunction> functions = ScanPci();
    std::map<Address, const PciFunction*> by_address;
    for (const PciFunction& f : functions) by_address[f.address] = &f;
    // The second byte packs device and function: F8h is device 31 (F8h >> 3), function 0.
    const Address router{table[8], table[9] >> 3, table[9] & 7};
    ASSERT_EQ(by_address.count(router), 1u) << Name(router);
    // The word at 0Ah has the subclass in its low byte and the base class in its high byte: 06h is
    // a bridge and 01h an ISA one.
    EXPECT_EQ(by_address[router]->U16(0x0A), 0x0601u) << "the router is the ISA (LPC) bridge";
    EXPECT_EQ(table[12] | table[13] << 8, by_address[router]->U16(0));
    EXPECT_EQ(table[14] | table[15] << 8, by_address[router]->U16(2));

    const std::vector<SmbiosSlot> slots = SmbiosSlots(GetSmbiosXml());
    const std::map<Address, int> in_slot = ExpectedSlots(functions, slots);
    // The first set is filled from the table's entries, the second from SMBIOS and the PCI scan;
    // comparing them at the end finds missing entries as well as surplus ones.
    std::set<std::pair<int, int>> listed, wanted;
    // Empty slots are wanted too, since a routing entry describes the wiring of the slot and not
    // the card in it.
    for (const SmbiosSlot& slot : slots) wanted.insert({slot.address.bus, slot.address.device});
    for (const PciFunction& f : functions) {
        // Byte 3Dh is the interrupt pin, 0 when the function uses none. Functions in a slot are
        // left out because the slot's own entry stands for them. Several functions of one device
        // fall together, as the set holds bus and device only.
        if (f.U8(0x3D) != 0 && in_slot.at(f.address) == kNoSlot)
            wanted.insert({f.address.bus, f.address.device});
    }
    std::set<std::pair<int, int>> devices;  // with any function present
    for (const PciFunction& f : functions) devices.insert({f.address.bus, f.address.device});
    WindowsOsDevice device;
    for (unsigned e = 32; e < size; e += 16) {
        const Address a{table[e], table[e + 1] >> 3, 0};
        // Byte 14 of an entry is the slot number, and 0 marks a device on the board.
        const int number = table[e + 14];
        SCOPED_TRACE(Name(a));
        EXPECT_EQ(table[e + 1] & 7, 0) << "entries name devices";
        EXPECT_TRUE(listed.insert({a.bus, a.device}).second) << "one entry per device";
        if (number == 0) {
            EXPECT_EQ(devices.count({a.bus, a.device}), 1u) << "an on-board device is there";
            EXPECT_EQ(QuerySlot(device, a), kNoSlot);
            // An on-board device has no SMBIOS slot, so the search below would fail for it.
            continue;
        }
        const SmbiosSlot* slot = nullptr;
        for (const SmbiosSlot& s : slots) {
            if (s.id == number) slot = &s;
        }
        ASSERT_NE(slot, nullptr) << "slot " << number << " is an SMBIOS slot";
        EXPECT_EQ(slot->address, a) << "the entry names the device the slot holds";
        EXPECT_EQ(devices.count({a.bus, a.device}), slot->in_use ? 1u : 0u);
        // For an empty slot the table gives a number but the driver answers kNoSlot, because no
        // function is there to be in the slot.
        EXPECT_EQ(QuerySlot(device, a), slot->in_use ? number : kNoSlot);
    }
    EXPECT_EQ(listed, wanted);
}

TEST(SampleServerConsistency, DeviceTreeHasEachPciFunctionUnderItsWmiIdentifier) {
    const std::vector<PciFunction> functions = ScanPci();
    const std::map<Address, int> slots = ExpectedSlots(functions, SmbiosSlots(GetSmbiosXml()));
    std::map<Address, const PciFunction*> by_address;
    // Maps a secondary bus to the bridge that leads to it, which is the parent expected for the
    // nodes on that bus.
    std::map<int, Address> bridge_of_bus;
    for (const PciFunction& f : functions) {
        by_address[f.address] = &f;
        if (f.IsBridge()) bridge_of_bus[static_cast<int>(f.Secondary())] = f.address;
    }
    std::map<int, std::string> root_complex;  // by root bus
    // The right side of an assignment is evaluated first, so size() does not yet count the new
    // entry. The set iterates in ascending order, so the lowest root bus gets instance 0, the next
    // one 1, and so on.
    for (int bus : RootBuses(functions))
        root_complex[bus] = "ACPI\\PNP0A08\\" + std::to_string(root_complex.size());

    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    std::map<std::string, std::string> wmi_names;  // the PCI functions and root complexes by DeviceID
    for (const auto& entity : Instances(wmi.connection, L"Win32_PnPEntity", {L"DeviceID", L"Caption"})) {
        const std::string& id = entity.at("DeviceID");
        // rfind with position 0 tests for a prefix. WMI lists other devices too, and these have to
        // be left out for the comparison of names at the end.
        if (id.rfind("PCI\\", 0) == 0 || id.rfind("ACPI\\PNP0A08\\", 0) == 0)
            wmi_names[id] = entity.at("Caption");
    }

    std::map<std::string, std::string> tree_names;
    // Stderr is captured around the enumeration so that anything printed while the tree is read
    // fails the test.
    testing::internal::CaptureStderr();
    const std::vector<TreeDevice> complexes = TreeDevices("ACPI");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "every device and property of the profile reads";
    for (const TreeDevice& d : complexes) {
        EXPECT_TRUE(d.location.empty()) << d.id;
        EXPECT_TRUE(d.parent.empty()) << d.id << ": the root complexes are at the top";
        tree_names[d.id] = d.description;
    }
    std::set<Address> seen;
    const std::vector<TreeDevice> devices = TreeDevices();
    std::map<Address, std::string> id_of;
    // This pass over the devices comes first because a node may be listed before its parent
    // bridge, whose identifier the parent check needs.
    for (const TreeDevice& d : devices) {
        Address address;
        if (ParseLocation(d.location, &address)) id_of[address] = d.id;
    }
    for (const TreeDevice& d : devices) {
        SCOPED_TRACE(d.id);
        tree_names[d.id] = d.description;
        Address address;
        ASSERT_TRUE(ParseLocation(d.location, &address)) << "location \"" << d.location << "\"";
        EXPECT_TRUE(seen.insert(address).second) << "one node per function";
        const auto f = by_address.find(address);
        ASSERT_NE(f, by_address.end()) << "a function of the PCI scan at " << Name(address);
        const std::string hardware = HardwareId(*f->second);
        // The search starts at 4, after "PCI\", so it finds the second backslash and cuts off the
        // instance part.
        EXPECT_EQ(d.id.substr(0, d.id.find('\\', 4)), hardware);
        // The hardware identifiers are separated by newlines, and the first must be the full form
        // with subsystem and revision.
        EXPECT_EQ(d.hardware_ids.substr(0, d.hardware_ids.find('\n')), hardware);
        // The PCI summary takes the class code from the last "CC_" of the hardware identifiers.
        const size_t class_code = d.hardware_ids.rfind("CC_");
        ASSERT_NE(class_code, std::string::npos) << d.hardware_ids;
        // The last "CC_" must be followed by the four-digit form, base class and subclass: CC_0604
        // gives 0604h, a PCI-to-PCI bridge. A six-digit form in last place would give a larger
        // number and fail.
        EXPECT_EQ(std::stoul(d.hardware_ids.substr(class_code + 3), nullptr, 16),
                  f->second->U8(0x0B) << 8 | f->second->U8(0x0A));
        // Below the root complex of its root bus, or the bridge whose secondary bus it is on.
        const auto bridge = bridge_of_bus.find(address.bus);
        // An address missing from either map yields an empty string, which differs from the parent
        // of any node that has one, so a gap in the tree shows up as a mismatch.
        EXPECT_EQ(d.parent,
                  bridge != bridge_of_bus.end() ? id_of[bridge->second] : root_complex[address.bus]);
        const int slot = slots.at(address);
        EXPECT_EQ(d.has_ui_number, slot != kNoSlot);
        if (d.has_ui_number) {
            EXPECT_EQ(d.ui_number, static_cast<uint32_t>(slot));
        }
    }
    // The nodes have distinct addresses and each one was found in the scan, so equal counts mean
    // that no scanned function lacks a node.
    EXPECT_EQ(seen.size(), functions.size()) << "regenerate the device tree with builder/devicetree.py";
    EXPECT_EQ(tree_names, wmi_names) << "the device tree and WMI name the same devices alike";
}

TEST(SampleServerConsistency, NetworkAdaptersKeepTheirMacAddressesEverywhere) {
    // The kernel access driver reads 256 bytes; the serial numbers lie in the extended space of the
    // capture, read here as the simulated machine reads it.
    std::ifstream file(os::ProfileFilePath("pci.lspci"));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> problems;
    std::map<Address, std::string> serial_macs;
    for (const os::sim::LspciFunction& f : os::sim::ParseLspciText(text, &problems)) {
        // Base class 02h is a network controller. Functions captured with fewer than 4096 bytes
        // have no complete extended space to search.
        if (f.space.size() < 4096 || f.space[0x0B] != 0x02) continue;
        // Extended capabilities begin at 100h. A next offset of 0 ends the list by failing the
        // lower bound, the upper bound leaves room for the 4-byte header and the 8-byte serial
        // number, and the hop count ends a list that loops.
        for (size_t offset = 0x100, hops = 0; offset >= 0x100 && offset + 12 <= f.space.size() && hops < 64;
             ++hops) {
            const uint32_t header = f.space[offset] | f.space[offset + 1] << 8 | f.space[offset + 2] << 16 |
                                    static_cast<uint32_t>(f.space[offset + 3]) << 24;
            // The low 16 bits of the header are the capability's identifier, and 0003h is the
            // device serial number.
            if ((header & 0xFFFF) == 0x0003) {
                // The serial number is the EUI-64 of the MAC address: bytes 7-5, filler, bytes 2-0.
                const uint8_t* s = &f.space[offset + 4];
                char mac[32];
                // The serial number is stored lowest byte first, so it is read backwards: the
                // bytes 66 55 44 FE FF 33 22 11 give 11:22:33:44:55:66, with the two in the middle
                // left out.
                std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", s[7], s[6], s[5], s[2], s[1],
                              s[0]);
                serial_macs[{f.address.bus, f.address.device, f.address.function}] = mac;
                break;
            }
            // Bits 31 to 20 are the offset of the next capability, with the low two bits masked
            // off: a header of 14820001h leads to 148h.
            offset = (header >> 20) & 0xFFC;
        }
    }
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(serial_macs.size(), 6u) << "two ports each of the LOM, the 10GbE and the 100GbE adapter";

    std::map<std::string, Address> tree;
    for (const TreeDevice& d : TreeDevices()) ASSERT_TRUE(ParseLocation(d.location, &tree[d.id])) << d.id;

    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    std::map<Address, std::string> wmi_macs;
    for (const auto& adapter :
         Instances(wmi.connection, L"Win32_NetworkAdapter", {L"PNPDeviceID", L"MACAddress"})) {
        // WMI knows an adapter by its device identifier only; the device tree turns that into a
        // PCI address, so the two sets of MAC addresses can be compared by place.
        const auto node = tree.find(adapter.at("PNPDeviceID"));
        ASSERT_NE(node, tree.end()) << adapter.at("PNPDeviceID");
        wmi_macs[node->second] = adapter.at("MACAddress");
    }
    // The maps must match in both addresses and text, so an adapter known to one source only is a
    // failure, as is a difference in letter case or separator.
    EXPECT_EQ(wmi_macs, serial_macs);

    const XmlObject document = GetSmbiosXml();
    const std::vector<const XmlObject*> nics = OfType(document, "209");
    ASSERT_EQ(nics.size(), 1u);
    // The structure repeats the same four properties for each NIC. They are gathered into four
    // parallel lists, so index i of every list describes the same NIC.
    std::vector<std::string> values[4];
    const char* names[4] = {"macBus", "macDev", "macFcn", "macMacAdr"};
    for (const XmlObject* p : Children(*nics[0], "property")) {
        for (int i = 0; i < 4; ++i) {
            if (Attribute(*p, "name") == names[i]) values[i].push_back(Attribute(*p, "value"));
        }
    }
    ASSERT_EQ(values[3].size(), 2u);
    for (size_t i = 0; i < values[3].size(); ++i) {
        const Address address{std::stoi(values[0][i]), std::stoi(values[1][i]), std::stoi(values[2][i])};
        std::string mac = values[3][i];
        // SMBIOS separates the bytes with dashes and WMI with colons.
        for (char& c : mac) c = c == '-' ? ':' : c;
        EXPECT_EQ(mac, wmi_macs[address]) << "embedded NIC at " << Name(address);
    }
}

TEST(SampleServerConsistency, HealthDriverCountsWhatTheSmbiosTableLists) {
    const XmlObject document = GetSmbiosXml();
    size_t modules = 0;
    // An empty memory socket still has its type 17 structure, so the sockets marked "Not
    // Installed" are not counted; the comparison adds 1 or 0.
    for (const XmlObject* d : OfType(document, "17")) modules += Value(*d, "size") != "Not Installed";
    const std::vector<const XmlObject*> probes = OfType(document, "28");

    WindowsOsDevice device;
    struct Case {
        const char* name;
        uint32_t command, length;
        size_t smbios_count;
        uint32_t item_command;  // the state of item n (from 1), 0 when there is none
    };
    // Each reply begins with the count; each item's state begins with its presence.
    const Case cases[] = {
        {"memory modules", 1700, 88, modules, 0},
        {"fans", 351, 4, OfType(document, "27").size(), 356},
        {"temperature sensors", 251, 3, probes.size(), 256},
        {"power supplies", 151, 5, OfType(document, "39").size(), 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataType(device, c.command, 0, c.length)[0], c.smbios_count);
        // Items are numbered from 1. The memory modules have no command for the state of one item,
        // so the 0 in their row skips the loop.
        for (uint32_t item = 1; c.item_command != 0 && item <= c.smbios_count; ++item)
            EXPECT_EQ(DataType(device, c.item_command, item, 13)[0], 1) << "item " << item;
    }
    // Each sensor's caution threshold is its probe's maximum, in tenths of a degree.
    for (size_t sensor = 1; sensor <= probes.size(); ++sensor) {
        const Bytes reading = DataType(device, 254, static_cast<uint32_t>(sensor), 7);
        EXPECT_EQ(reading[0], 1) << "sensor " << sensor << " is present";
        // The threshold is a byte in whole degrees and the probe's maximum is hexadecimal text: a
        // threshold of 70 makes 700, which matches 02BC. Sensor n is paired with probe n - 1 of
        // the table.
        EXPECT_EQ(reading[4] * 10ul, std::stoul(Value(*probes[sensor - 1], "probeMaximumValue"), nullptr, 16))
            << Value(*probes[sensor - 1], "probeDescription");
    }
}

TEST(SampleServerConsistency, ManagementAsicHasTheMakersFunctionsEverywhere) {
    const std::vector<PciFunction> functions = ScanPci();
    std::vector<const PciFunction*> controllers, processors;
    for (const PciFunction& f : functions) {
        for (const std::vector<uint16_t>& row : settings::ManagementControllerPciIds()) {
            // All six columns of a row must match, down to function number and revision, so a
            // similar device with another subsystem is not taken for the controller.
            if (f.U16(0) == row[settings::kMcVendorId] && f.U16(2) == row[settings::kMcDeviceId] &&
                f.U16(0x2C) == row[settings::kMcSubVendorId] &&
                f.U16(0x2E) == row[settings::kMcSubsystemId] &&
                static_cast<unsigned>(f.address.function) == row[settings::kMcFunction] &&
                f.U8(8) == row[settings::kMcRevisionId]) {
                controllers.push_back(&f);
                // Leaving the rows at the first match keeps a function that fits two of them from
                // being counted twice.
                break;
            }
        }
        if (f.U16(0) == settings::MakerPciVendorId() && f.U16(2) == 0x3306 && f.address.function == 0)
            processors.push_back(&f);
    }
    ASSERT_EQ(controllers.size(), 1u) << "one management controller of the settings' rows";
    ASSERT_EQ(processors.size(), 1u) << "one management processor";
    const PciFunction& controller = *controllers[0];
    const PciFunction& processor = *processors[0];
    EXPECT_EQ(controller.address.bus, processor.address.bus) << "two functions of one ASIC";
    EXPECT_EQ(controller.address.device, processor.address.device);
    // The shift drops the revision in the low byte and leaves the class code: 0Ch serial bus, 07h
    // IPMI, 01h KCS.
    EXPECT_EQ(controller.U32(0x08) >> 8, 0x0C0701u) << "an IPMI KCS interface";
    EXPECT_NE(processor.U8(0x0E) & 0x80, 0u) << "a multi-function device";
    // Bit 0 of a base address register is 1 for I/O space and 0 for memory. The next check masks
    // the flag bits away and wants an address to be assigned.
    EXPECT_EQ(processor.U32(0x10) & 1u, 1u) << "BAR0 is an I/O BAR";
    EXPECT_NE(processor.U32(0x10) & 0xFFFCu, 0u);

    Connected wmi;
    ASSERT_EQ(wmi.result, 0);
    std::set<std::string> entities;
    // The identifiers are cut before the instance part, since HardwareId() can work out only the
    // part that comes from the function's header.
    for (const auto& entity : Instances(wmi.connection, L"Win32_PnPEntity", {L"DeviceID"}))
        entities.insert(entity.at("DeviceID").substr(0, entity.at("DeviceID").find('\\', 4)));
    std::map<Address, std::string> tree;
    for (const TreeDevice& d : TreeDevices()) {
        Address address;
        if (ParseLocation(d.location, &address)) tree[address] = d.id.substr(0, d.id.find('\\', 4));
    }
    for (const PciFunction* f : {&controller, &processor}) {
        EXPECT_EQ(entities.count(HardwareId(*f)), 1u) << Name(f->address) << " in WMI";
        EXPECT_EQ(tree[f->address], HardwareId(*f)) << Name(f->address) << " in the device tree";
    }
}

// A full or compact sensor record of the BMC, with the fields the comparison reads.
struct SensorRecord {
    uint8_t type = 0, number = 0, entity = 0, instance = 0, sensor_type = 0, mask = 0;
    std::string id;
    double factor = 1;           // M times 10 to the power K2 (B is 0 in the sample)
    uint8_t thresholds[6] = {};  // LNC, LC, LNR, UNC, UC, UNR
};

std::vector<SensorRecord> SensorRecords(const std::vector<Bytes>& records) {
    std::vector<SensorRecord> sensors;
    for (const Bytes& r : records) {
        // Byte 3 is the record type: 01h is a full and 02h a compact sensor record. Others, such
        // as the controller locator checked at the end, have a different layout and are passed
        // over.
        if (r[3] != 0x01 && r[3] != 0x02) continue;
        // The five-byte record header is skipped, so body[n] is byte n + 5 of the record.
        const uint8_t* body = r.data() + 5;
        SensorRecord s;
        s.type = r[3];
        s.number = body[2];
        s.entity = body[3];
        // Bit 7 tells a logical entity from a physical one and is not part of the instance number.
        s.instance = body[4] & 0x7F;
        s.sensor_type = body[7];
        // The two record types have fields of different length before the name, which starts at
        // byte 43 or 27 of the body and runs to the end of the record.
        const size_t id_offset = s.type == 0x01 ? 43 : 27;
        s.id.assign(body + id_offset, body + r.size() - 5);
        if (s.type == 0x01) {
            s.mask = body[13];
            // M has ten bits, the low eight in one byte and the upper two at the top of the next:
            // 2Ch and 40h give 12Ch, or 300.
            const int m = body[19] | (body[20] >> 6) << 8;
            // The high four bits are a signed exponent: 0Eh is 14 - 16 = -2, so an M of 5 makes a
            // factor of 0.05.
            const int k2 = (body[24] >> 4) >= 8 ? (body[24] >> 4) - 16 : (body[24] >> 4);
            s.factor = m * std::pow(10.0, k2);
            // The record stores the thresholds from upper non-recoverable to lower non-critical,
            // so the offsets run backwards to give the order in which Get Sensor Thresholds
            // answers.
            const int order[6] = {36, 35, 34, 33, 32, 31};
            for (int i = 0; i < 6; ++i) s.thresholds[i] = body[order[i]];
        }
        sensors.push_back(s);
    }
    return sensors;
}

// The result points into the given vector, which must outlive it, and keeps the order of the
// records; the test pairs record n with probe n.
std::vector<const SensorRecord*> OfSensorType(const std::vector<SensorRecord>& sensors, uint8_t record_type,
                                              uint8_t sensor_type) {
    std::vector<const SensorRecord*> found;
    for (const SensorRecord& s : sensors) {
        if (s.type == record_type && s.sensor_type == sensor_type) found.push_back(&s);
    }
    return found;
}

TEST(SampleServerConsistency, BmcSensorsAreTheProbesFansAndPowerSuppliesOfTheSmbiosTable) {
    const auto exchange = tervox::test::ThroughHealthDriver();
    const tervox::test::SdrWalk walk = tervox::test::WalkSdrs(exchange, 32);
    ASSERT_TRUE(walk.complete);
    const std::vector<SensorRecord> sensors = SensorRecords(walk.records);
    const XmlObject document = GetSmbiosXml();
    WindowsOsDevice device;

    // Each full record's thresholds are what Get Sensor Thresholds answers.
    for (const SensorRecord& s : sensors) {
        if (s.type != 0x01) continue;
        // Network function 04h is sensor and event, and command 27h is Get Sensor Thresholds. Its
        // answer is the mask of readable thresholds followed by the six values.
        const tervox::test::Exchanged answer = exchange(0x04, 0x27, {s.number});
        Bytes expected{s.mask};
        expected.insert(expected.end(), s.thresholds, s.thresholds + 6);
        EXPECT_EQ(answer.data, expected) << s.id;
    }
    struct Case {
        const char* name;
        const char* smbios_type;
        uint8_t record_type, sensor_type;
        double unit;   // of the probe's values, in the record's unit
        int critical;  // the threshold the probe's maximum gives, as an index into thresholds
    } const cases[] = {
        {"temperatures", "28", 0x01, 0x01, 10, 4},
        {"voltages", "26", 0x01, 0x02, 1000, 4},
        {"currents", "29", 0x01, 0x03, 1000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<const XmlObject*> probes = OfType(document, c.smbios_type);
        const std::vector<const SensorRecord*> records = OfSensorType(sensors, c.record_type, c.sensor_type);
        // The counts must be equal before the loop, which indexes both lists with the same number.
        ASSERT_EQ(records.size(), probes.size());
        for (size_t n = 0; n < probes.size(); ++n) {
            const std::string description = Value(*probes[n], "probeDescription");
            const SensorRecord& s = *records[n];
            // A sensor name in a record holds at most 16 characters, so a longer SMBIOS
            // description cannot be compared with it.
            if (description.size() <= 16) {
                EXPECT_EQ(s.id, description);
            }
            const double maximum = std::stoul(Value(*probes[n], "probeMaximumValue"), nullptr, 16) / c.unit;
            // A threshold is a whole number of steps of the factor, so it can miss the probe's
            // value by up to half a step: with a factor of 0.5 a maximum of 12.3 is stored as 25
            // steps, or 12.5, which is 0.2 off and within 0.25.
            EXPECT_NEAR(s.thresholds[c.critical] * s.factor, maximum, s.factor / 2) << description;
            // Only the voltages are checked at the lower end too, against the lower critical
            // threshold at index 1.
            if (c.sensor_type == 0x02) {
                const double minimum =
                    std::stoul(Value(*probes[n], "probeMinimumValue"), nullptr, 16) / c.unit;
                EXPECT_NEAR(s.thresholds[1] * s.factor, minimum, s.factor / 2) << description;
            }
            if (c.sensor_type == 0x01) {
                // The BMC and the health driver read the same temperature.
                const Bytes health = DataType(device, 254, static_cast<uint32_t>(n + 1), 7);
                // Command 2Dh is Get Sensor Reading, and its first byte is the raw reading. It is
                // compared without the factor, so the temperature records must count in whole
                // degrees. An empty answer makes at(0) throw and fails the test.
                EXPECT_EQ(exchange(0x04, 0x2D, {s.number}).data.at(0), health[2]) << description;
            }
        }
    }
    const std::vector<const SensorRecord*> fans = OfSensorType(sensors, 0x01, 0x04);
    const std::vector<const XmlObject*> cooling = OfType(document, "27");
    ASSERT_EQ(fans.size(), cooling.size());
    for (size_t n = 0; n < fans.size(); ++n) {
        EXPECT_EQ(fans[n]->id, "Fan " + std::to_string(n + 1));
        EXPECT_EQ(fans[n]->instance, n + 1);
        // The raw reading times the factor is the speed, which has to stay below the nominal speed
        // that SMBIOS gives in hexadecimal for the same fan.
        const double speed = exchange(0x04, 0x2D, {fans[n]->number}).data.at(0) * fans[n]->factor;
        EXPECT_LT(speed, std::stoul(Value(*cooling[n], "coolingNominalSpeed"), nullptr, 16)) << fans[n]->id;
    }
    // Sensor type 08h is a power supply. These are compact records, which carry no thresholds or
    // factor, so their number is all that is compared.
    EXPECT_EQ(OfSensorType(sensors, 0x02, 0x08).size(), OfType(document, "39").size())
        << "a status per supply";

    // The controller locator is the one SMBIOS names, on the KCS interface at CA2h.
    const std::vector<const XmlObject*> ipmi = OfType(document, "38");
    ASSERT_EQ(ipmi.size(), 1u);
    // The locator has to be the first record of the walk. Type 12h is a management controller
    // locator, and its first byte after the header is the controller's slave address.
    const Bytes& locator = walk.records.at(0);
    ASSERT_EQ(locator[3], 0x12);
    EXPECT_EQ(std::stoul(Value(*ipmi[0], "I2CSlaveAddr"), nullptr, 16), locator[5]);
    EXPECT_EQ(Value(*ipmi[0], "BaseAddressMapping"), "IO");
    // Bit 0 of the SMBIOS base address flags I/O space and is not part of the address, so CA3h
    // stands for port CA2h.
    EXPECT_EQ(std::stoull(Value(*ipmi[0], "BaseAddress"), nullptr, 16) & ~1ull, 0xCA2u);
    EXPECT_EQ(Value(*ipmi[0], "InterfaceType"), "KCS: Keyboard Controller Style");
}

}  // namespace
