// GetCimLogicalDevices and FreeLastCimLogicalDevicesResult on small machines: the logical devices in
// CIM-XML with their DeviceID first, linked by their associations, built once under the semaphore of
// the program's directory and served from cimlogicaldevices.xml as stored, a stored file that holds no
// document built anew, and identifiers that a path query would misread still finding their instances.
#include "inventory/cimlogicaldevices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmldocument.h"
#include "os/wmiservices.h"
#include "pnpmachine.h"
#include "support/freshprocess.h"
#include "support/plantedfiles.h"
#include "support/virtualclock.h"
#include "tervox_dl.h"

namespace {

using pnptest::Reference;
using pnptest::Value;

constexpr const char* kResultFile = "cimlogicaldevices.xml";

std::string Escaped(const std::string& text) { return EscapeXmlText(text, true); }

// A USB controller and the hub it controls (a plain Plug and Play entity, which the device query
// leaves out), a disk that no association names, and a link whose antecedent is not a logical
// device of the document.
void InstallUsbMachine(const std::string& controller, const std::string& hub) {
    pnptest::WmiMachine()
        .Instance("Win32_USBController", Value("DeviceID", Escaped(controller)) + Value("Caption", "xHCI"))
        .Instance("Win32_PnPEntity", Value("DeviceID", Escaped(hub)) + Value("Caption", "Root hub"))
        .Instance("Win32_DiskDrive", Value("DeviceID", "\\\\.\\PHYSICALDRIVE0"))
        .Instance("Win32_PnPEntity", Value("DeviceID", "ROOT\\HIDDEN\\0000"))
        .Instance("Win32_USBControllerDevice",
                  Reference("Antecedent", "Win32_USBController", Escaped(controller)) +
                      Reference("Dependent", "Win32_PnPEntity", Escaped(hub)))
        .Instance("Win32_SCSIControllerDevice",
                  Reference("Antecedent", "Win32_SCSIController", "MISSING") +
                      Reference("Dependent", "Win32_DiskDrive", "\\\\.\\PHYSICALDRIVE0"))
        .Instance("CIM_DeviceConnection",
                  Reference("Antecedent", "Win32_PnPEntity", "ROOT\\HIDDEN\\0000") +
                      Reference("Dependent", "Win32_DiskDrive", "\\\\.\\PHYSICALDRIVE0"))
        .Install();
}

std::string Call() {
    const std::string text = GetCimLogicalDevices();
    FreeLastCimLogicalDevicesResult();
    return text;
}

std::string FileText(const std::string& path) { return ReadFileToString(path); }

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Instance {
    std::string class_name;
    std::string device_id;
    std::vector<std::string> associations;  // "Relationship: path"
};

std::vector<Instance> Instances(const std::string& text) {
    xml::XmlDocument document;
    document.ParseText(text, true, false);
    EXPECT_EQ(document.GetName(), "cimLogicalDevices");
    std::vector<Instance> instances;
    for (auto child = document.ChildrenBegin(); child != document.ChildrenEnd(); ++child) {
        auto* element = dynamic_cast<xml::XmlElement*>(*child);
        if (element == nullptr) continue;
        Instance instance{element->GetAttributeValue("CLASSNAME", ""), "", {}};
        for (auto part = element->ChildrenBegin(); part != element->ChildrenEnd(); ++part) {
            auto* item = dynamic_cast<xml::XmlElement*>(*part);
            if (item == nullptr) continue;
            if (item->GetName() == "DeviceID") {
                EXPECT_EQ(part, element->ChildrenBegin()) << "the DeviceID comes first";
                instance.device_id = item->GetText();
            }
            if (item->GetName() == "ASSOCIATION")
                instance.associations.push_back(item->GetAttributeValue("RELATIONSHIP", "") + ": " +
                                                item->GetText());
        }
        instances.push_back(instance);
    }
    return instances;
}

// WMI's queries, counted.
struct QueryCount {
    QueryCount() {
        os::wmi::SetWmiCallObserver([this](const os::wmi::WmiCall& call) {
            if (call.operation == "ExecQuery") ++queries;
        });
    }
    ~QueryCount() { os::wmi::SetWmiCallObserver({}); }
    int queries = 0;
};

TEST(CimLogicalDevices, LinksAControllerAndTheDeviceItControls) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const std::string controller = "PCI\\VEN_8086&DEV_A1AF\\3&0&A0", hub = "USB\\ROOT_HUB30\\4&0";
    InstallUsbMachine(controller, hub);
    QueryCount count;
    const std::string text = Call();
    EXPECT_EQ(count.queries, 16) << "the devices, then each of the fifteen association classes";
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cimLogicalDevices>", 0), 0u) << text;
    EXPECT_EQ(FileText(kResultFile), text) << "the file's text as stored";

    // A path names its instance by class and DeviceID, the identifier escaped as an attribute value;
    // each association is met once per class that answers it (its own and, as enumeration is deep,
    // CIM_ControlledBy and CIM_DeviceConnection).
    const std::string to_hub =
        "INSTANCE[@CLASSNAME='Win32_PnPEntity' DeviceID='" + EscapeXmlAttribute(hub, true) + "']";
    const std::string to_controller =
        "INSTANCE[@CLASSNAME='Win32_USBController' DeviceID='" + EscapeXmlAttribute(controller, true) + "']";
    const std::vector<Instance> instances = Instances(text);
    ASSERT_EQ(instances.size(), 3u);
    EXPECT_EQ(instances[0].class_name, "Win32_USBController");
    EXPECT_EQ(instances[0].device_id, controller);
    EXPECT_EQ(instances[0].associations, std::vector<std::string>(3, "Dependent: " + to_hub));
    EXPECT_EQ(instances[1].class_name, "Win32_DiskDrive");
    EXPECT_EQ(instances[1].associations,
              (std::vector<std::string>{
                  "Antecedent: INSTANCE[@CLASSNAME='Win32_PnPEntity' DeviceID='ROOT\\HIDDEN\\0000']"}))
        << "an antecedent WMI cannot fetch is skipped; one not in the document gets nothing";
    EXPECT_EQ(instances[2].class_name, "Win32_PnPEntity") << "the dependent is added";
    EXPECT_EQ(instances[2].device_id, hub);
    EXPECT_EQ(instances[2].associations, std::vector<std::string>(3, "Antecedent: " + to_controller));
}

TEST(CimLogicalDevices, ServesTheStoredTextUntilTheFileGoes) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallUsbMachine("PCI\\VEN_8086&DEV_A1AF\\3&0&A0", "USB\\ROOT_HUB30\\4&0");
    const std::string stored = "<cimLogicalDevices>\n<INSTANCE CLASSNAME=\"Stored\"/>\n</cimLogicalDevices>";
    WriteFile(kResultFile, stored);
    QueryCount count;
    const char* first = GetCimLogicalDevices();
    const char* second = GetCimLogicalDevices();
    EXPECT_EQ(std::string(first), stored) << "as stored, not re-serialised";
    EXPECT_NE(first, second);
    FreeLastCimLogicalDevicesResult();
    EXPECT_EQ(std::string(first), stored) << "the latest copy goes first";
    FreeLastCimLogicalDevicesResult();
    FreeLastCimLogicalDevicesResult();  // nothing left: nothing happens
    EXPECT_EQ(count.queries, 0);

    DeleteNamedFile(kResultFile);
    EXPECT_EQ(Instances(Call()).size(), 3u) << "built again";
    EXPECT_EQ(count.queries, 16);
}

// A file that holds no document would be served at every call while it stays: it is built anew.
TEST(CimLogicalDevices, BuildsAgainOverAFileThatHoldsNoDocument) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallUsbMachine("PCI\\VEN_8086&DEV_A1AF\\3&0&A0", "USB\\ROOT_HUB30\\4&0");
    struct Case {
        const char* name;
        const char* stored;
    } const cases[] = {
        {"empty", ""},
        {"blank", " \n\n"},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"cut",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cimLogicalDevices>\n  <INSTANCE CLASSNAME=\"Win"},
        {"unclosed", "<cimLogicalDevices><INSTANCE CLASSNAME=\"A\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kResultFile, c.stored);
        const std::string text = Call();
        EXPECT_EQ(Instances(text).size(), 3u);
        EXPECT_EQ(FileText(kResultFile), text);
    }
}

// In a current directory that other users may write to, anything may lie in the result file's place:
// a file that the library did not store there counts as absent, the document is built, and its save
// replaces the name. Each row runs in a child process with a time limit, as a FIFO would hold it.
TEST(CimLogicalDevices, BuildsOverAFileItDidNotStore) {
    using tervox::test::Plant;
    InstallUsbMachine("PCI\\VEN_8086&DEV_A1AF\\3&0&A0", "USB\\ROOT_HUB30\\4&0");
    const char* const kPlantedDocument =
        "<cimLogicalDevices><INSTANCE CLASSNAME=\"Planted\"/></cimLogicalDevices>";
    struct Case {
        const char* name;
        Plant plant;
        const char* text;
    } const cases[] = {
        {"FIFO", Plant::kFifo, ""},
        {"link to a document", Plant::kLink, kPlantedDocument},
        {"another document", Plant::kFile, "<secrets><key>1</key></secrets>"},
        {"another user's document", Plant::kAnotherUsersFile, kPlantedDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteNamedFile(kResultFile);
        if (!tervox::test::PlantAt(kResultFile, c.plant, c.text)) continue;  // giving a file away needs root
        const int result = tervox::test::RunWithTimeLimit([] {
            const std::string text = Call();
            if (Instances(text).size() != 3u) return 1;
            if (!tervox::test::IsOwnRegularFile(kResultFile)) return 2;
            return FileText(kResultFile) == text ? 0 : 3;
        });
        EXPECT_EQ(result, 0);
        if (c.plant == Plant::kLink) {
            EXPECT_EQ(FileText(tervox::test::PlantedTarget(kResultFile)), c.text);
        }
    }
}

// A writer killed part-way leaves its temporary file; the next save of the file takes it away.
TEST(CimLogicalDevices, ASaveRemovesTheTemporaryFileOfAKilledWriter) {
    InstallUsbMachine("PCI\\VEN_8086&DEV_A1AF\\3&0&A0", "USB\\ROOT_HUB30\\4&0");
    DeleteNamedFile(kResultFile);
    const std::string left = std::string(kResultFile) + ".tmp-Kx81Qa";
    WriteFile(left, "<cimLogicalDevices>\n  <INSTANCE CLASSNAME=\"Win");
    EXPECT_EQ(Instances(Call()).size(), 3u);
    EXPECT_FALSE(FileExists(left));
}

// "[", "]", "/" and "'" in an identifier: the instances are found by class and DeviceID, so each
// association lands on its instance and no dependent is added twice.
TEST(CimLogicalDevices, IdentifiersAPathWouldMisreadStillFindTheirInstances) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        std::string controller;
        std::string hub;
    } const cases[] = {
        {"brackets", "PCI\\VEN_8086[0]\\3", "USB\\HUB]1[\\4"},
        {"slashes", "PCI/VEN_8086/3", "USB//HUB/4"},
        {"apostrophes", "PCI\\O'Brien\\3", "USB\\'HUB'\\4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteNamedFile(kResultFile);
        InstallUsbMachine(c.controller, c.hub);
        const std::vector<Instance> instances = Instances(Call());
        ASSERT_EQ(instances.size(), 3u) << "the hub once";
        ASSERT_EQ(instances[0].associations.size(), 3u);
        EXPECT_EQ(instances[0].associations[0],
                  "Dependent: INSTANCE[@CLASSNAME='Win32_PnPEntity' DeviceID='" +
                      EscapeXmlAttribute(c.hub, true) + "']");
        EXPECT_EQ(instances[2].device_id, c.hub);
        EXPECT_EQ(instances[2].associations.size(), 3u);
    }
}

TEST(CimLogicalDevices, AMachineWithoutWmiDevicesKeepsAnEmptyDocument) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(Call(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cimLogicalDevices/>\n");
    EXPECT_TRUE(FileExists(kResultFile));
}

TEST(CimLogicalDevices, PassesTheFailuresWithTheSemaphoreReleased) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallUsbMachine("PCI\\VEN_8086&DEV_A1AF\\3&0&A0", "USB\\ROOT_HUB30\\4&0");
    {
        tervox::test::VirtualClock clock;
        WindowsNamedSemaphore other_holder(GetModuleDirectory(), 1, true);
        const uint64_t start = clock.now;
        EXPECT_THROW(GetCimLogicalDevices(), std::runtime_error);
        EXPECT_EQ(clock.now - start, 30000u) << "thirty seconds";
    }
    // A result file that cannot be written.
    ASSERT_EQ(MakeDirectory(kResultFile), 0);
    try {
        GetCimLogicalDevices();
        ADD_FAILURE() << "the save's error passes";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("open failed"), std::string::npos) << error.what();
    }
    FreeLastCimLogicalDevicesResult();  // nothing was recorded
    { WindowsNamedSemaphore free_again(GetModuleDirectory(), 1, true); }
}

}  // namespace
