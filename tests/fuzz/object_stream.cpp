// The object stream reader: a document read by value and by pointer, then written as text.
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/persistent.h"
#include "common/xmlobject.h"
#include "fuzzchecks.h"
#include "fuzztarget.h"

TERVOX_FUZZ_TARGET(object_stream) {
    const std::string bytes = tervox::fuzz::Text(data, size);
    {
        std::istringstream in(bytes);
        ObjectStream stream(in);
        XmlObject node;
        bool read = true;
        try {
            ReadObjectInto(stream, node);
        } catch (const std::runtime_error&) {
            // A half-read tree is only written and destroyed.
            read = false;
        }
        TERVOX_FUZZ_CHECK(node.GetDepth() == 0);
        TERVOX_FUZZ_CHECK(!read || tervox::fuzz::Linked(node));
        node.ToString();
    }
    {
        std::istringstream in(bytes);
        ObjectStream stream(in);
        // An object the read created is the field's, also when its fields fail to read.
        Persistent* field = nullptr;
        bool read = true;
        try {
            ReadObjectPointer(stream, field);
        } catch (const std::runtime_error&) {
            read = false;
        }
        if (auto* node = dynamic_cast<XmlObject*>(field)) {
            TERVOX_FUZZ_CHECK(!read || tervox::fuzz::Linked(*node));
            node->ToString();
        }
        delete field;
    }
}
