#include "inventory/cimlogicaldevices.h"

#include <optional>
#include <stdexcept>

#include "common/log.h"
#include "common/storedresult.h"
#include "common/summaryresults.h"
#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmldocument.h"
#include "platform/wmiconnection.h"
#include "tervox_dl.h"

namespace {

constexpr const char* kResultFile = "cimlogicaldevices.xml";
constexpr const char* kRootName = "cimLogicalDevices";
constexpr int kSemaphoreSeconds = 30;
constexpr const wchar_t* kNamespace = L"\\\\.\\root\\cimv2";
constexpr const wchar_t* kLogicalDeviceQuery =
    L"SELECT * FROM CIM_LogicalDevice WHERE __CLASS != \"Win32_PnPEntity\"";

constexpr const wchar_t* kAssociationClasses[] = {
    L"CIM_AssociatedMemory",       L"CIM_SCSIInterface",     L"Win32_IDEControllerDevice",
    L"Win32_SCSIControllerDevice", L"CIM_ControlledBy",      L"CIM_AssociatedBattery",
    L"Win32_AssociatedBattery",    L"Win32_DeviceBus",       L"Win32_1394ControllerDevice",
    L"CIM_AssociatedAlarm",        L"CIM_SerialInterface",   L"CIM_AssociatedSensor",
    L"CIM_DeviceConnection",       L"CIM_AssociatedCooling", L"Win32_USBControllerDevice",
};

SummaryResults& CimResults() {
    static SummaryResults cim_logical_devices_of_this_process;
    return cim_logical_devices_of_this_process;
}

std::string InstancePath(const std::string& class_name, const std::string& device_id) {
    return "INSTANCE[@CLASSNAME='" + class_name + "' DeviceID='" + EscapeXmlAttribute(device_id, true) + "']";
}

// The document's INSTANCE of that class whose DeviceID child holds the identifier. Found by comparing
// both directly, so that an identifier holding "[", "]" or "/" (which a path query would take for its
// own syntax) still finds its instance.
xml::XmlElement* FindInstance(xml::XmlDocument& document, const std::string& class_name,
                              const std::string& device_id) {
    for (auto child = document.ChildrenBegin(); child != document.ChildrenEnd(); ++child) {
        auto* instance = dynamic_cast<xml::XmlElement*>(*child);
        if (instance == nullptr || instance->GetName() != "INSTANCE" ||
            instance->GetAttributeValue("CLASSNAME", "") != class_name || instance->ChildCount() == 0)
            continue;
        const auto* id = dynamic_cast<const xml::XmlElement*>(*instance->ChildrenBegin());
        if (id != nullptr && id->GetName() == "DeviceID" && id->GetText() == device_id) return instance;
    }
    return nullptr;
}

// The object's INSTANCE with its DeviceID first, appended to the root. An object text that does not
// parse throws the parser's error.
xml::XmlElement* AppendInstance(xml::XmlDocument& document, const WmiObjectRef& object) {
    xml::XmlElement instance;
    instance.ParseText(object.GetObjectText(CP_UTF8, true, false), true, false);
    instance.AppendClone(xml::XmlElement("DeviceID", object.GetPropertyString(L"DeviceID")),
                         instance.ChildrenBegin());
    return document.AppendCopy(instance);
}

void AppendAssociation(xml::XmlElement& instance, const char* relationship, const std::string& path) {
    xml::XmlElement association("ASSOCIATION", path);
    association.SetAttribute("RELATIONSHIP", relationship);
    instance.AppendCopy(association);
}

void LinkAssociation(xml::XmlDocument& document, WmiConnection& connection, const WmiObjectRef& link) {
    const std::unique_ptr<WmiObjectRef> antecedent =
        connection.GetObjectByPath(link.GetPropertyText(L"Antecedent"));
    const std::unique_ptr<WmiObjectRef> dependent =
        connection.GetObjectByPath(link.GetPropertyText(L"Dependent"));
    if (!antecedent || !dependent) return;
    const std::string antecedent_class = antecedent->GetPropertyString(L"__CLASS"),
                      antecedent_id = antecedent->GetPropertyString(L"DeviceID");
    const std::string dependent_class = dependent->GetPropertyString(L"__CLASS"),
                      dependent_id = dependent->GetPropertyString(L"DeviceID");
    if (xml::XmlElement* found = FindInstance(document, antecedent_class, antecedent_id))
        AppendAssociation(*found, "Dependent", InstancePath(dependent_class, dependent_id));
    xml::XmlElement* found = FindInstance(document, dependent_class, dependent_id);
    if (found == nullptr) found = AppendInstance(document, *dependent);
    AppendAssociation(*found, "Antecedent", InstancePath(antecedent_class, antecedent_id));
}

// A stored file serves only when it holds the document: an empty or cut one (from a writer that
// crashed, or from outside) would be served at every later call while it stays, and a planted one
// (see common/storedresult.h) is not ours. The text read for the test is the one served, so the
// file is read once.
bool ReadStoredDocument(const std::string& path, std::string& text) {
    std::optional<std::string> stored_text = ReadStoredResultText(path);
    if (!stored_text) return false;
    text = std::move(*stored_text);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    try {
        xml::XmlDocument stored;
        stored.ParseText(text, true, false);
        return stored.GetName() == kRootName;
    } catch (const std::runtime_error& error) {
        LogMessage("%s does not parse (%s): building the logical devices again\n", path.c_str(),
                   error.what());
        return false;
    }
}

}  // namespace

void BuildCimLogicalDevices(xml::XmlDocument& document) {
    document.SetDeclarationAttribute("encoding", "UTF-8");
    document.SetName(kRootName);
    WmiConnection connection;
    connection.Connect(kNamespace);  // a failed connection answers no objects below
    {
        WmiEnumerator devices(&connection);
        devices.ExecQuery(kLogicalDeviceQuery);
        while (WmiObjectRef* device = devices.Next()) AppendInstance(document, *device);
    }
    for (const wchar_t* association_class : kAssociationClasses) {
        WmiEnumerator links(&connection);
        links.ExecQuery(std::wstring(L"SELECT * FROM ") + association_class);
        while (WmiObjectRef* link = links.Next()) LinkAssociation(document, connection, *link);
    }
}

std::string ReadFileToString(const std::string& path) {
    return ReadRegularFile(path).value_or(std::string());
}

extern "C" const char* GetCimLogicalDevices(void) {
    WindowsNamedSemaphore semaphore(GetModuleDirectory(), kSemaphoreSeconds, true);
    std::string text;
    if (!ReadStoredDocument(kResultFile, text)) {
        xml::XmlDocument document;
        BuildCimLogicalDevices(document);
        document.SaveAs(kResultFile, false);
        text = ReadStoredResultText(kResultFile).value_or(std::string());
    }
    return CimResults().HandOut(text);
}

extern "C" void FreeLastCimLogicalDevicesResult(void) { CimResults().FreeLast(); }
