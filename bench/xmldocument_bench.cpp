// Parsing throughput of the xml:: model against libxml2's tree parser, both building a whole tree
// from the same CIM-XML text of about 1 MB.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmldocument.h"

namespace {

// WMI instances as CIM-XML object text, the kind of text the device inventory parses.
const std::string& CimDocument() {
    // The lambda runs on the first call only; both benchmarks then read the same string, so the
    // two parsers get identical bytes and building the text stays out of the timed loops.
    static const std::string text = [] {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n";
        // The size is tested before each append, so the text passes 1,048,576 bytes by less than
        // one instance, plus the closing tag. The caption carries the full counter but the device
        // ID only its low byte: instance 300 is captioned #300 and its ID ends in 2C, as instance
        // 44's does.
        for (int i = 0; xml.size() < (1u << 20); ++i) {
            xml += FormatString(
                "<INSTANCE CLASSNAME=\"Win32_PnPEntity\">\n"
                "  <PROPERTY NAME=\"Caption\" CLASSORIGIN=\"CIM_ManagedSystemElement\" TYPE=\"string\">"
                "<VALUE>Intel(R) Ethernet Connection I217-LM #%d</VALUE></PROPERTY>\n"
                "  <PROPERTY NAME=\"DeviceID\" CLASSORIGIN=\"CIM_LogicalDevice\" TYPE=\"string\">"
                "<VALUE>PCI\\VEN_8086&amp;DEV_153A&amp;SUBSYS_05F91028&amp;REV_04\\3&amp;11583659&amp;0&amp;%"
                "02X</VALUE>"
                "</PROPERTY>\n"
                "  <PROPERTY NAME=\"ConfigManagerErrorCode\" CLASSORIGIN=\"Win32_PnPEntity\" TYPE=\"uint32\">"
                "<VALUE>0</VALUE></PROPERTY>\n"
                "  <PROPERTY.ARRAY NAME=\"HardwareID\" CLASSORIGIN=\"Win32_PnPEntity\" TYPE=\"string\">"
                "<VALUE.ARRAY><VALUE>PCI\\VEN_8086&amp;DEV_153A</VALUE><VALUE>PCI\\CC_020000</VALUE></"
                "VALUE.ARRAY>"
                "</PROPERTY.ARRAY>\n"
                "  <PROPERTY NAME=\"Status\" CLASSORIGIN=\"CIM_ManagedSystemElement\" TYPE=\"string\">"
                "<VALUE>OK</VALUE></PROPERTY>\n"
                "</INSTANCE>\n",
                i, i & 0xFF);
        }
        xml += "</CIM>\n";
        return xml;
    }();
    return text;
}

void BM_XmlDocumentParse(benchmark::State& state) {
    const std::string& text = CimDocument();
    // ParseBuffer works in place on zero-terminated text, so it gets a writable copy and the
    // shared string stays untouched.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // One object takes every parse, so its construction and final destruction are not timed.
    xml::XmlDocument document;
    for (auto _ : state) {
        // The parser restores the buffer, so one copy serves every round.
        document.ParseBuffer(buffer.data(), true, false);
        benchmark::DoNotOptimize(document.ChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlDocumentParse)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParseCim(benchmark::State& state) {
    const std::string& text = CimDocument();
    // Sets up libxml2's global state before timing, so the first round does not pay for it.
    xmlInitParser();
    for (auto _ : state) {
        // The name only labels the document, since the text comes from memory; XML_PARSE_NONET
        // forbids network access.
        xmlDocPtr document =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "cim.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(document);
        // Freeing inside the loop makes the release of the tree part of the measured time and
        // keeps memory from growing with the rounds.
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Libxml2ParseCim)->Unit(benchmark::kMillisecond);

}  // namespace
