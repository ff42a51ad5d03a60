// GetCimLogicalDevices and FreeLastCimLogicalDevicesResult: the logical devices that WMI knows on this
// machine (every CIM_LogicalDevice that is not a plain Plug and Play entity), each in WMI's CIM-XML
// instance form with its DeviceID as first child, linked to one another by ASSOCIATION elements from
// fifteen association classes, under the root `cimLogicalDevices`. Built once, under the semaphore
// named after the host program's directory, and kept in cimlogicaldevices.xml in the current
// directory, whose text every later call of every process returns as stored.
//
//   <cimLogicalDevices>
//     <INSTANCE CLASSNAME="Win32_USBController">
//       <DeviceID>PCI\VEN_8086&amp;DEV_A1AF...</DeviceID>
//       <PROPERTY NAME="Caption" TYPE="string"><VALUE>...</VALUE></PROPERTY> ...
//       <ASSOCIATION RELATIONSHIP="Dependent">INSTANCE[@CLASSNAME='Win32_PnPEntity'
//       DeviceID='USB\...']</ASSOCIATION>
//     </INSTANCE>
//   </cimLogicalDevices>
//
// An association's text names the related instance by its class and DeviceID (escaped as an
// attribute value); an antecedent that is not in the document gets nothing, a dependent is added.
#pragma once

#include <string>

namespace xml {
class XmlDocument;
}

// The document as the export builds it, from WMI's root\cimv2.
void BuildCimLogicalDevices(xml::XmlDocument& document);

// The whole file's text; empty when it cannot be opened or is no regular file.
std::string ReadFileToString(const std::string& path);
