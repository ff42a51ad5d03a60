// The simulated machine's WMI: the classes and instances of the profile's <wmi> section.
//
//   <wmi server="RACKSRV01">                  __SERVER of every object (default: the machine's name
//                                             in upper case)
//     <namespace name="root\cimv2">           created with its parents and __SystemClass
//       <class name="Win32_PnPEntity" superclass="CIM_LogicalDevice" abstract="true|false">
//         <qualifier name="UUID" type="string" value="{...}" tosubclass="true" toinstance="false"/>
//         <property name="DeviceID" type="string" key="true">
//           <qualifier .../>                  property qualifiers ("key" comes from key="true")
//         </property>
//         <property name="Antecedent" type="reference" class="Win32_Bus" key="true"/>
//         <property name="HardwareID" type="string" array="true"/>
//         <property name="Availability" type="uint16" default="3"/>
//       </class>
//       <instance class="Win32_PnPEntity">
//         <value name="DeviceID">PCI\VEN_8086&amp;DEV_2020</value>
//         <value name="HardwareID"><item>PCI\VEN_8086&amp;DEV_2020</item><item>...</item></value>
//         <value name="Antecedent" class="Win32_Bus" key="PCI_BUS_0"/>
//         <value name="Dependent" path="Win32_PnPEntity.DeviceID=&quot;...&quot;"/>
//         <value name="InstallDate" null="true"/>
//       </instance>
//     </namespace>
//     <namespace name="root\wmi">
//       <rawsmbios dump="smbios.bin"/>       MSSmBios_RawSMBiosTables from a "dmidecode --dump-bin"
//                                             file of the profile; no instance while the file is absent
//     </namespace>
//   </wmi>
//
// Types are CIM-XML's names (boolean, string, char16, uint8 ... sint64, real32, real64, datetime,
// reference). Integers are decimal or 0x-prefixed hexadecimal; booleans true/false (any case) or
// 1/0. A reference names its object by class and the class's one key value (the value becomes
// "\\server\namespace:Class.Key="value""), or by a path relative to the namespace. Classes are read
// before instances, so an instance may come before the class it refers to. A class whose superclass is
// unknown, an instance of an unknown or abstract class and a value the class does not declare are
// reported on standard error and left out.
#pragma once

#include <libxml/tree.h>

#include "os/wmimodel.h"

namespace os {

// The server name a profile's section gives, or the fallback.
std::wstring ProfileWmiServer(const xmlNode* section, const std::wstring& fallback);

// Fills the repository from a <wmi> section (null: nothing).
void LoadProfileWmi(const xmlNode* section, wmi::Repository& repository);

}  // namespace os
