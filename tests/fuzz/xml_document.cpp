// The xml:: parser, then path queries over what it built: a first line of the input is the path.
#include <stdexcept>
#include <string>

#include "common/xmldocument.h"
#include "fuzzchecks.h"
#include "fuzztarget.h"

TERVOX_FUZZ_TARGET(xml_document) {
    if (size == 0) return;
    const bool strict = (data[0] & 1) != 0;
    const bool flat = (data[0] & 2) != 0;
    const std::string rest = tervox::fuzz::Text(data + 1, size - 1);
    const size_t line_end = rest.find('\n');
    const std::string path = line_end == std::string::npos ? std::string() : rest.substr(0, line_end);
    const std::string text = line_end == std::string::npos ? rest : rest.substr(line_end + 1);

    xml::XmlDocument document;
    try {
        document.ParseText(text, strict, flat);
    } catch (const std::runtime_error&) {
        // The document keeps what was built before the error.
    }
    const std::string printed = document.ToString();
    if (!tervox::fuzz::BoundedPath(path, 48, 2)) return;
    try {
        document.EvaluatePath(path, path.find('/') == std::string::npos);
        for (xml::XmlElement* e = document.SelectFirst(path); e != nullptr; e = document.SelectNext()) {
            e->GetValueByPath("@name", "");
        }
        document.GetValueByPath(path, "");
        xml::XmlDocument copy(document);
        copy.RemoveNodes(path);
        copy.ToString();
    } catch (const std::runtime_error&) {
        // A predicate that is no well-formed attribute list.
    }
    TERVOX_FUZZ_CHECK(document.ToString() == printed);
}
