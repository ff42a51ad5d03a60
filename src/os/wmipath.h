// WMI object paths:
//   [\\server\namespace:]class                      a class
//   [\\server\namespace:]class.key=value[,key=value]  an instance by its keys
//   [\\server\namespace:]class=value                 an instance by its one unnamed key
//   [\\server\namespace:]class=@                     a singleton
//   namespace:class...                               the same without a server
// Forward slashes may stand for the backslashes of the prefix. A text value is written in double
// quotes with backslash and double quote escaped by a backslash; numbers and TRUE/FALSE stand bare.
#pragma once

#include <string>
#include <vector>

#include "os/wmimodel.h"

namespace os::wmi {

struct ObjectPathParts {
    struct Key {
        std::wstring name;   // empty for the unnamed key of "class=value"
        std::wstring value;  // the literal text: quotes removed, escapes resolved
        bool quoted = false;
    };
    std::wstring server;          // empty when the path names none
    std::wstring namespace_path;  // with backslashes; empty when the path names none
    std::wstring class_name;
    std::vector<Key> keys;
    bool singleton = false;
};

// S_OK, or WBEM_E_INVALID_OBJECT_PATH with parts left empty.
HRESULT ParseObjectPath(const std::wstring& text, ObjectPathParts* parts);

}  // namespace os::wmi
