// The sample server's CIM logical-device document: its logical devices, each linked to what the
// fifteen association classes say of it, consistent with the PCI functions and the platform.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/xmldocument.h"
#include "tervox_dl.h"

namespace {

// Reads the library's logical-device XML into a map of Instance records and checks link counts
// against numbers fixed for this machine. Document() reduces each association path to its class
// name, so the tests can tell how many links of a class a device has, but not which instance a
// link names. The map key is the class name, a space and the DeviceID; a lookup with at() must
// spell it exactly, since a missing key throws and ends the test.
struct Instance {
    std::string class_name;
    std::vector<std::string> antecedents;  // the association paths, by relationship
    std::vector<std::string> dependents;
};

// By class and DeviceID: a controller and its Plug and Play entity share the identifier.
std::map<std::string, Instance> Document() {
    const std::string text = GetCimLogicalDevices();
    // The std::string above holds its own text, so the library's result can be released before
    // parsing.
    FreeLastCimLogicalDevicesResult();
    xml::XmlDocument document;
    document.ParseText(text, true, false);
    std::map<std::string, Instance> instances;
    for (auto child = document.ChildrenBegin(); child != document.ChildrenEnd(); ++child) {
        auto* element = dynamic_cast<xml::XmlElement*>(*child);
        if (element == nullptr) continue;
        Instance instance{element->GetAttributeValue("CLASSNAME", ""), {}, {}};
        std::string id;
        for (auto part = element->ChildrenBegin(); part != element->ChildrenEnd(); ++part) {
            auto* item = dynamic_cast<xml::XmlElement*>(*part);
            if (item == nullptr) continue;
            if (item->GetName() == "DeviceID") id = item->GetText();
            if (item->GetName() != "ASSOCIATION") continue;
            // Unescaped first, because the search below needs literal quotes. The 11 is the length
            // of CLASSNAME=' itself: if that starts at 20 and Win32_Fan follows, the name starts
            // at 31, its closing quote is at 40, and 40 - 20 - 11 gives 9 characters. A
            // relationship other than Antecedent is filed as a dependent.
            const std::string path = UnescapeXml(item->GetText());
            (item->GetAttributeValue("RELATIONSHIP", "") == "Antecedent" ? instance.antecedents
                                                                         : instance.dependents)
                .push_back(path.substr(
                    path.find("CLASSNAME='") + 11,
                    path.find('\'', path.find("CLASSNAME='") + 11) - path.find("CLASSNAME='") - 11));
        }
        // emplace keeps the first instance when a key repeats, and the false result reports the
        // duplicate without stopping the parse.
        EXPECT_TRUE(instances.emplace(instance.class_name + " " + id, instance).second) << "once: " << id;
    }
    return instances;
}

size_t Count(const std::vector<std::string>& classes, const std::string& name) {
    size_t count = 0;
    for (const std::string& c : classes) count += c == name;
    return count;
}

TEST(SampleServerCimLogicalDevices, LinksEachDeviceToWhatItsAssociationsName) {
    const std::map<std::string, Instance> devices = Document();
    std::map<std::string, int> by_class;
    // A class with no instance reads as 0 through operator[] below, so it fails its count instead
    // of throwing.
    for (const auto& [id, instance] : devices) ++by_class[instance.class_name];
    EXPECT_EQ(by_class["Win32_Processor"], 2);
    EXPECT_EQ(by_class["Win32_CacheMemory"], 6);
    EXPECT_EQ(by_class["Win32_Fan"], 6);
    EXPECT_EQ(by_class["Win32_USBController"], 1);
    // Entities come in only as the dependents of an association: the hub, the boot drive, the UPS.
    EXPECT_EQ(by_class["Win32_PnPEntity"], 57 + 3) << "the PCI functions on their buses, and those three";

    for (const char* cpu : {"CPU0", "CPU1"}) {
        SCOPED_TRACE(cpu);
        const Instance& processor = devices.at(std::string("Win32_Processor ") + cpu);
        EXPECT_EQ(Count(processor.antecedents, "Win32_CacheMemory"), 3u);
        EXPECT_EQ(Count(processor.antecedents, "Win32_TemperatureProbe"), 1u);
        EXPECT_EQ(Count(processor.antecedents, "Win32_Fan"), 3u);
    }
    EXPECT_EQ(Count(devices.at("CIM_AlarmDevice Fan Failure Alarm").dependents, "Win32_Fan"), 6u);
    // The vectors keep repeats, so one entity reached through three associations counts as three.
    EXPECT_EQ(Count(devices.at("Win32_SerialPort COM1").dependents, "Win32_PnPEntity"), 3u)
        << "CIM_SerialInterface, and as its superclasses answer it";
    EXPECT_EQ(Count(devices.at("Win32_DesktopMonitor DesktopMonitor1").antecedents, "Win32_VideoController"),
              2u);
    // One controller with exactly one battery is enough; controllers without a battery leave the
    // flag as it was.
    bool raid_battery = false;
    for (const auto& [key, instance] : devices)
        if (instance.class_name == "Win32_SCSIController")
            raid_battery |= Count(instance.antecedents, "Win32_Battery") == 1;
    EXPECT_TRUE(raid_battery) << "the RAID adapter's cache battery";
    const Instance& usb_hub = devices.at("Win32_PnPEntity USB\\ROOT_HUB30\\4&2A4F1B3C&0&0");
    EXPECT_EQ(Count(usb_hub.antecedents, "Win32_USBController"), 3u)
        << "its class, CIM_ControlledBy, CIM_DeviceConnection";
}

}  // namespace
