// The sample server's own-maker records agree with the rest of the machine: its processors, memory
// devices, power supplies, firmware and the embedded network controller of its PCI capture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "os/machine.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;

// Cross-checks records of the sample's SMBIOS document against each other and against the
// machine's profile files. Each test loads the document, picks structures by type number, and
// follows the handles or values in one record to the record they should describe. The returned
// pointers lead into the document, so it has to stay alive while they are used. Structures come
// back in document order, which the processor test relies on to pair records by index.
std::vector<const XmlObject*> OfType(const XmlObject& document, int type) {
    std::vector<const XmlObject*> found;
    for (const XmlObject* s : Children(document, "structure")) {
        if (Attribute(*s, "type") == std::to_string(type)) found.push_back(s);
    }
    return found;
}

// Being a set, this drops repeated handles, so comparing its size with a list of records also
// shows that the handles are distinct.
std::set<std::string> Handles(const XmlObject& document, int type) {
    std::set<std::string> handles;
    for (const XmlObject* s : OfType(document, type)) handles.insert(Attribute(*s, "handle"));
    return handles;
}

// The values of every property of that name, in order.
std::vector<std::string> Values(const XmlObject& element, const std::string& name) {
    // Keeps duplicates and their order, since some records repeat a property once per entry and
    // the n-th values of different names belong together.
    std::vector<std::string> values;
    for (const XmlObject* p : Children(element, "property")) {
        if (Attribute(*p, "name") == name) values.push_back(Attribute(*p, "value"));
    }
    return values;
}

// A file that can't be opened yields an empty string, so the searches in it fail rather than pass
// unnoticed.
std::string ProfileText(const std::string& name) {
    std::ifstream in(os::ProfileFilePath(name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SampleServerOemRecords, ProcessorsAndTheirLogicalProcessors) {
    const XmlObject document = GetSmbiosXml();
    const std::set<std::string> type4 = Handles(document, 4);
    const std::vector<const XmlObject*> processors = OfType(document, 197);
    // The first check ties the 197 records to the type 4 handles, the second fixes the sample at
    // two processors; the indexing below depends on both.
    ASSERT_EQ(processors.size(), type4.size());
    ASSERT_EQ(processors.size(), 2u);
    std::set<std::string> own;
    for (const XmlObject* p : processors) {
        EXPECT_EQ(type4.count(Value(*p, "MorvaneProcessorInformationType4Handle")), 1u);
        own.insert(Attribute(*p, "handle"));
    }
    EXPECT_EQ(Value(*processors[0], "MorvaneProcessorOEMStatus"), "Bootstrap Processor");

    const std::vector<const XmlObject*> maps = OfType(document, 220);
    ASSERT_EQ(maps.size(), 2u);
    const std::vector<const XmlObject*> type4s = OfType(document, 4);
    // The i-th records of types 220, 4 and 197 are taken to describe the same processor.
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(Value(*maps[i], "SMBIOS220numberoflogicalprocessors"), Value(*type4s[i], "cpuThreadCount"));
        // The map repeats this property once per logical processor, so the number of values must
        // equal the thread count, and each must name this processor's own 197 record.
        const std::vector<std::string> owners = Values(*maps[i], "SMBIOS220_197handle");
        EXPECT_EQ(owners.size(), std::stoul(Value(*type4s[i], "cpuThreadCount")));
        for (const std::string& h : owners) EXPECT_EQ(h, Attribute(*processors[i], "handle"));
    }
}

TEST(SampleServerOemRecords, MemoryLocationsAndPowerSuppliesNameRealStructures) {
    const XmlObject document = GetSmbiosXml();
    std::set<std::string> type17;
    for (const XmlObject* d : OfType(document, 17)) {
        // The refnum is hexadecimal text while the type 202 record gives the handle in decimal, so
        // it is converted first: "1100" would become "4352".
        type17.insert(std::to_string(std::stoul(Attribute(*d, "refnum"), nullptr, 16)));
    }
    const std::vector<const XmlObject*> locations = OfType(document, 202);
    EXPECT_EQ(locations.size(), type17.size());
    for (const XmlObject* l : locations) {
        EXPECT_EQ(type17.count(Value(*l, "MorvaneMemoryLocationType17Handle")), 1u) << Attribute(*l, "name");
    }
    // Here both sides use the same handle text, so no conversion is needed.
    const std::set<std::string> type39 = Handles(document, 39);
    const std::vector<const XmlObject*> supplies = OfType(document, 230);
    ASSERT_EQ(supplies.size(), type39.size());
    for (const XmlObject* s : supplies) EXPECT_EQ(type39.count(Value(*s, "PowerSupplyHandle")), 1u);
}

TEST(SampleServerOemRecords, FirmwareVersionsMatchTheBios) {
    const XmlObject document = GetSmbiosXml();
    const std::vector<const XmlObject*> bios = OfType(document, 0);
    ASSERT_EQ(bios.size(), 1u);
    // Stays null if no record has the type systemROM; the assertion after the loop guards the
    // dereference.
    const XmlObject* system_rom = nullptr;
    for (const XmlObject* v : OfType(document, 216)) {
        if (Value(*v, "firmwareType") == "systemROM") system_rom = v;
    }
    ASSERT_NE(system_rom, nullptr);
    // The system ROM's version is compared with the BIOS release date, not with a BIOS version
    // property.
    EXPECT_EQ(Value(*system_rom, "firmwareVersion"), Value(*bios[0], "biosReleaseDate"));
}

TEST(SampleServerOemRecords, EmbeddedNicsAreTheBoardsLom) {
    const XmlObject document = GetSmbiosXml();
    const std::vector<const XmlObject*> nics = OfType(document, 209);
    ASSERT_EQ(nics.size(), 1u);
    const std::vector<std::string> buses = Values(*nics[0], "macBus");
    const std::vector<std::string> devices = Values(*nics[0], "macDev");
    const std::vector<std::string> functions = Values(*nics[0], "macFcn");
    const std::vector<std::string> macs = Values(*nics[0], "macMacAdr");
    ASSERT_EQ(macs.size(), 2u);
    const std::string pci = ProfileText("pci.lspci");
    const std::string machine = ProfileText("machine.xml");
    // Index i picks one port out of four parallel lists: bus, device, function and MAC address.
    for (size_t i = 0; i < macs.size(); ++i) {
        char location[16];
        // The record's numbers are decimal text, while the capture writes them in hexadecimal: bus
        // 16, device 0, function 1 would give "10:00.1 ".
        std::snprintf(location, sizeof location, "%02x:%02x.%x ", std::stoi(buses[i]), std::stoi(devices[i]),
                      std::stoi(functions[i]));
        // The leading newline ties the match to the start of a line, so the address can't match in
        // the middle of another one.
        EXPECT_NE(pci.find(std::string("\n") + location + "Ethernet controller"), std::string::npos)
            << location;
        std::string colons = macs[i];
        // The record separates the MAC address with dashes and the machine profile with colons.
        for (char& c : colons) c = c == '-' ? ':' : c;
        EXPECT_NE(machine.find(colons), std::string::npos) << "the network adapter's MAC address " << colons;
    }
}

}  // namespace
