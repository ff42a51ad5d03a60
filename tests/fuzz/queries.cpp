// The query parsers of both document models over one small document: the input's first line is an
// XmlObject path, the rest an XmlObject filter; the same text is also an xml:: path with its
// predicates.
#include <stdexcept>
#include <string>

#include "common/xmldocument.h"
#include "common/xmlobject.h"
#include "fuzzchecks.h"
#include "fuzztarget.h"

namespace {

const char kDocument[] =
    "<structure name='root' type='1'>"
    "<structure type='9' name='slot'><property name='ServerSystemID' value='nine'/>"
    "<property name='owner' value=\"O'Brien\"/><DeviceID>PCI\\A</DeviceID></structure>"
    "<structure type='195'><property name='Other' value='x'/>text</structure>"
    "</structure>";

}  // namespace

TERVOX_FUZZ_TARGET(queries) {
    const std::string input = tervox::fuzz::Text(data, size);
    const size_t line_end = input.find('\n');
    const std::string path = input.substr(0, line_end);
    const std::string filter = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    if (!tervox::fuzz::BoundedPath(path, 64, 3)) return;

    XmlObject document(kDocument);
    const std::string before = document.ToString();
    try {
        document.SelectNodes(path, filter);
        document.MatchesFilter(filter);
        document.GetNodeValue(path, "", false);
    } catch (const std::runtime_error&) {
        // A filter that is no well-formed attribute list.
    }
    TERVOX_FUZZ_CHECK(document.ToString() == before);

    xml::XmlDocument model;
    model.ParseText(kDocument, true, false);
    try {
        model.EvaluatePath(path, false);
        model.MatchesPredicate(filter);
        model.GetValueByPath(path, "");
    } catch (const std::runtime_error&) {
    }
}
