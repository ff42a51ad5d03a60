// The machine profile's readers: machine.xml as libxml2 reads it, each section handed to the reader
// of its facility (hardware, health driver, BMC, services, WMI, registry values, device properties).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "fuzztarget.h"
#include "os/machine.h"
#include "os/registryvalue.h"
#include "os/sim/bmc.h"
#include "os/sim/hardware.h"
#include "os/sim/healthdriver.h"
#include "os/sim/services.h"
#include "os/sim/wmiprofile.h"
#include "os/wmimodel.h"
#include "support/testenvironment.h"

namespace {

const xmlNode* Section(const xmlNode* root, const char* name) {
    const std::vector<const xmlNode*> found = os::ChildElements(root, name);
    return found.empty() ? nullptr : found.front();
}

// The values of a section's elements as the registry and the device tree read them.
void ReadValues(const xmlNode* section, const char* outer, const char* inner) {
    if (section == nullptr) return;
    const unsigned code_page = os::ProfileCodePage(section);
    for (const xmlNode* element : os::ChildElements(section, outer)) {
        for (const xmlNode* value : os::ChildElements(element, inner)) {
            os::RegistryData data;
            os::ReadProfileRegistryData(value, code_page, data);
        }
    }
}

}  // namespace

TERVOX_FUZZ_TARGET(machine_profile) {
    if (size > 0x7FFFFFFF) return;
    // No network and no entity expansion, as the profile reader opens its file.
    xmlDocPtr document =
        xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "machine.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) return;
    const xmlNode* root = xmlDocGetRootElement(document);
    os::sim::MachineHardware::FromSections(Section(root, "pci"), Section(root, "memory"),
                                           Section(root, "ports"));
    if (const xmlNode* health = Section(root, "health")) os::sim::HealthDriver::FromProfile(health);
    if (const xmlNode* bmc = Section(root, "bmc"))
        os::sim::Bmc::FromProfile(bmc, tervox::test::TestDirectory());
    os::sim::ServicesFromProfile(Section(root, "services"));
    if (const xmlNode* wmi = Section(root, "wmi")) {
        os::wmi::Repository repository(os::ProfileWmiServer(wmi, L"FUZZ"));
        os::LoadProfileWmi(wmi, repository);
    }
    ReadValues(Section(root, "registry"), "key", "value");
    ReadValues(Section(root, "devicetree"), "device", "property");
    xmlFreeDoc(document);
}
