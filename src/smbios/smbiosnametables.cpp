/*
 * Formats the text for a code without a row, and appends an SMBIOS error, completed from the
 * catalog before it becomes text, to the root.
 */
#include "smbios/smbiosnametables.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/xmlobject.h"

std::string InvalidCodeText(uint32_t code) { return FormatString("invalid (%02xh)", code); }

void ReportUndecodableValue(XmlObject& root, const std::string& text) {
    JuxError error("Invalid SMBIOS record", text, "");
    FillErrorFromCatalog(error, "SMBIOS", "GetSMBIOS");
    root.AddChild(XmlObject(error.ToString()));
}
