// An SMBIOS document that carries only a machine's identity, in the decoders' vocabulary, fed to
// the identity queries in place of the process's document.
#pragma once

#include <optional>
#include <string>

#include "common/xmlobject.h"
#include "sysconfig/unprobedevice.h"

namespace tervox::test {

// The server system identifier of record 195 (none: no such record), the base board's product and
// the system's product name.
struct Identity {
    std::optional<std::string> server_id;
    std::string board_product = "RS2400 Gen10";
    std::string product_name = "RS2400 Gen10";
};

inline XmlObject SmbiosOf(const Identity& identity) {
    XmlObject root;
    root.SetName("structure");
    root.SetAttribute("name", "SMBIOS");
    auto add = [&root](const char* type, const char* name, const char* property, const std::string& value) {
        XmlObject structure;
        structure.SetName("structure");
        structure.SetAttribute("name", name);
        structure.SetAttribute("type", type);
        structure.AddPropertyChild(property, property, value, 0);
        root.AddChild(structure);
    };
    add("1", "sysInfo0100", "productName", identity.product_name);
    add("2", "BOARDINFO0200", "product", identity.board_product);
    if (identity.server_id) add("195", "ServerSystemIDC300", "ServerSystemID", *identity.server_id);
    return root;
}

inline void UseSmbios(const Identity& identity) {
    const XmlObject document = SmbiosOf(identity);
    SetIdentitySmbiosSource([document] { return document; });
}

}  // namespace tervox::test
