// Throughput of the result document's parser and writer against libxml2 on the same text: a
// structure/property document of about 1 MB, as the PCI summary and the SMBIOS document look.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "common/xmlobject.h"

namespace {

XmlObject BuildDocument() {
    XmlObject root;
    root.SetName("PCISummary");
    root.SetDeclarationAttribute("encoding", "UTF-8");
    const size_t target = 1024 * 1024;
    // Sums the structures as each is written alone, so the size of the whole document only comes
    // near the target.
    size_t written = 0;
    for (int index = 0; written < target; ++index) {
        XmlObject structure;
        structure.SetName("structure");
        structure.SetAttribute("type", std::to_string(index % 40));
        structure.SetAttribute("name", "Device " + std::to_string(index));
        // The ampersand and angle brackets are characters that XML has to escape, so these
        // captions exercise escaping in the writer and entity decoding in the parsers.
        structure.SetAttribute("caption", "PCI function & bridge <" + std::to_string(index) + ">");
        // The index is split as PCI numbers functions, 8 to a device and 32 devices to a bus:
        // index 300 gives bus 1, device 5 (37 % 32) and function 4.
        structure.AddPropertyChild("PCIBus", "Bus", index / 256, 0);
        structure.AddPropertyChild("PCIDevice", "Device", (index / 8) % 32, 0);
        structure.AddPropertyChild("PCIFunction", "Function", index % 8, 0);
        structure.AddPropertyChild("vendorID", "Vendor ID", "8086", 4);
        structure.AddPropertyChild("deviceID", "Device ID", "1572", 4);
        structure.AddPropertyChild("description", "Description", "Ethernet Controller X710 for 10GbE SFP+",
                                   0);
        structure.AddPropertyChild("slotType", "Slot type", "PCI Express x8 \"Gen 3\"", 3);
        structure.AddPropertyChild("present", "Present", "Yes", 1);
        XmlObject text_holder;
        text_holder.SetName("DeviceID");
        text_holder.AddText("PCI\\VEN_8086&DEV_1572&SUBSYS_00078086&REV_01", 1);
        structure.AddChild(text_holder);
        written += structure.ToString().size();
        root.AddChild(structure);
    }
    return root;
}

const XmlObject& Document() {
    // Built once, on first use, and shared by the write benchmark and by DocumentText.
    static const XmlObject document = BuildDocument();
    return document;
}

const std::string& DocumentText() {
    // The first call also builds the tree through Document(). Callers fetch the text before their
    // loops, so neither step is timed.
    static const std::string text = Document().ToString();
    return text;
}

void BM_XmlObjectParse(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        // The tree is built and destroyed within each round, matching the parse and xmlFreeDoc
        // pair of the libxml2 benchmark.
        XmlObject parsed(text);
        benchmark::DoNotOptimize(parsed.ChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlObjectParse)->Unit(benchmark::kMillisecond);

void BM_Libxml2Parse(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        benchmark::DoNotOptimize(document);
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMillisecond);

void BM_XmlObjectWrite(benchmark::State& state) {
    const XmlObject& document = Document();
    // Write throughput counts the bytes produced, because the two writers may format the same
    // document to different lengths.
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = document.ToString();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_XmlObjectWrite)->Unit(benchmark::kMillisecond);

void BM_Libxml2Save(benchmark::State& state) {
    const std::string& text = DocumentText();
    // Parsed once, outside the timing. Dropping the blank text nodes matters for the formatted
    // save: libxml2 does not indent an element's content when it holds text nodes, so kept
    // whitespace would suppress its own indentation.
    xmlDocPtr document =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    size_t bytes = 0;
    for (auto _ : state) {
        xmlChar* saved = nullptr;
        int size = 0;
        // The last argument asks for indented output. Each call allocates a new buffer, which the
        // caller has to release with xmlFree.
        xmlDocDumpFormatMemoryEnc(document, &saved, &size, "UTF-8", 1);
        bytes += static_cast<size_t>(size);
        benchmark::DoNotOptimize(saved);
        xmlFree(saved);
    }
    // The tree has to outlive the loop, since every round saves it again.
    xmlFreeDoc(document);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Libxml2Save)->Unit(benchmark::kMillisecond);

}  // namespace
