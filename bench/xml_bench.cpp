// The library's two XML layers (XmlObject, the result document; xml::, the CIM document model)
// against pugixml, the reference DOM parser, and libxml2, on the same three documents:
//   result   the SMBIOS document of the sample server's table, repeated to about 6 MB, as
//            XmlObject::ToString writes it;
//   cim      WMI instances as CIM-XML object text, about 4 MB;
//   records  232,000 small elements with four attributes and a text under one root, about 21 MB.
// Parse throughput counts the input bytes, write throughput the output bytes. The memory rows parse
// the records document once in a child process each and report its growth in heap bytes in use and
// in peak resident set.
//
// Run with --benchmark_repetitions=5 and compare the medians.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmldocument.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"

namespace {

// The sample server's "dmidecode --dump-bin" file: the entry point, the table from 20h on.
std::vector<uint8_t> SampleSmbiosDump() {
    std::ifstream in(TERVOX_SOURCE_DIR "/samples/machines/rack-server/smbios.bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string BuildResultDocument() {
    const std::vector<uint8_t> dump = SampleSmbiosDump();
    if (dump.size() < 0x20) {
        std::fprintf(stderr, "the sample server's SMBIOS table is missing\n");
        std::exit(1);
    }
    const SmbiosEntryPointFields entry = ReadSmbiosEntryPoint(dump.data());
    XmlObject root;
    root.SetName("structure");
    root.SetDeclarationAttribute("encoding", "UTF-8");
    root.SetAttribute("name", "SMBIOS");
    root.SetAttribute("caption", "SMBIOS Information");
    root.SetAttribute("techDetail", "1");
    PrintSmbiosEntryPoint(dump.data(), root);
    XmlObject table;
    table.SetName("structure");
    WalkSmbiosStructures(entry, dump.data() + 0x20, dump.size() - 0x20, table);
    const size_t table_size = table.ToString().size();
    for (size_t written = 0; written < 6u * 1000 * 1000; written += table_size) {
        root.AddChildren(std::vector<XmlObject>(table.ChildrenBegin(), table.ChildrenEnd()));
    }
    return root.ToString();
}

std::string BuildCimDocument() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n";
    for (int i = 0; xml.size() < 4u * 1000 * 1000; ++i) {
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
}

std::string BuildRecordsDocument() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records>\n";
    for (int i = 0; i < 232000; ++i) {
        xml += FormatString(
            "  <entry a=\"entry-%06d\" b=\"0x%08x\" c=\"node-%07d\" d=\"%s-%05d\">text</entry>\n", i,
            i * 2654435761u, i % 4096, i % 3 == 0 ? "disabled" : "enabled", i % 100000);
    }
    xml += "</records>\n";
    return xml;
}

enum Document { kResult, kCim, kRecords };
const char* const kDocumentNames[] = {"result", "cim", "records"};

const std::string& DocumentText(Document document) {
    static const std::string texts[] = {BuildResultDocument(), BuildCimDocument(), BuildRecordsDocument()};
    return texts[document];
}

// The text with its terminating zero, for the parsers that work in place.
std::vector<char> Terminated(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void SetInputBytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Parsing

void BM_XmlObjectParse(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    for (auto _ : state) {
        XmlObject parsed(text);
        benchmark::DoNotOptimize(parsed.ChildCount());
    }
    SetInputBytes(state, text);
}

void BM_XmlDocumentParse(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    std::vector<char> buffer = Terminated(text);
    for (auto _ : state) {
        // The parser restores the buffer, so one copy serves every round.
        xml::XmlDocument parsed;
        parsed.ParseBuffer(buffer.data(), true, false);
        benchmark::DoNotOptimize(parsed.ChildCount());
    }
    SetInputBytes(state, text);
}

void BM_PugixmlParse(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    for (auto _ : state) {
        pugi::xml_document parsed;
        const pugi::xml_parse_result result =
            parsed.load_buffer(text.data(), text.size(), pugi::parse_default);
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(parsed.first_child());
    }
    SetInputBytes(state, text);
}

void BM_Libxml2Parse(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    for (auto _ : state) {
        xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        if (parsed == nullptr) state.SkipWithError("libxml2 refused the document");
        benchmark::DoNotOptimize(parsed);
        xmlFreeDoc(parsed);
    }
    SetInputBytes(state, text);
}

// Writing: each parses the document once and writes it in every round.

template <class Write>
void MeasureWrite(benchmark::State& state, Write write) {
    int64_t bytes = 0;
    for (auto _ : state) {
        const size_t written = write();
        bytes += static_cast<int64_t>(written);
    }
    state.SetBytesProcessed(bytes);
}

void BM_XmlObjectWrite(benchmark::State& state, Document document) {
    const XmlObject parsed(DocumentText(document));
    MeasureWrite(state, [&] {
        std::string text = parsed.ToString();
        benchmark::DoNotOptimize(text.data());
        return text.size();
    });
}

void BM_XmlDocumentWrite(benchmark::State& state, Document document) {
    std::vector<char> buffer = Terminated(DocumentText(document));
    xml::XmlDocument parsed;
    parsed.ParseBuffer(buffer.data(), true, false);
    MeasureWrite(state, [&] {
        std::string text = parsed.ToString();
        benchmark::DoNotOptimize(text.data());
        return text.size();
    });
}

void BM_PugixmlWrite(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    pugi::xml_document parsed;
    parsed.load_buffer(text.data(), text.size(), pugi::parse_default);
    MeasureWrite(state, [&] {
        StringWriter writer;
        parsed.save(writer, "  ", pugi::format_default);
        benchmark::DoNotOptimize(writer.text.data());
        return writer.text.size();
    });
}

void BM_Libxml2Save(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    xmlDocPtr parsed =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    MeasureWrite(state, [&] {
        xmlChar* saved = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(parsed, &saved, &size, "UTF-8", 1);
        benchmark::DoNotOptimize(saved);
        xmlFree(saved);
        return static_cast<size_t>(size);
    });
    xmlFreeDoc(parsed);
}

// Memory of one parsed records document

size_t StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stoul(line.substr(length + 1));
    }
    return 0;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct MemoryFigures {
    double heap_bytes = 0;
    double peak_bytes = 0;
};

// Parses in a child process, so that no freed memory of earlier rounds hides the growth: the child
// gives its free memory back, restarts its peak resident set, parses and keeps the tree alive while
// it measures.
MemoryFigures MeasureParseMemory(const std::function<void(std::function<void()>)>& parse) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const size_t rss_before = StatusKilobytes("VmRSS");
        const size_t heap_before = HeapInUse();
        MemoryFigures figures;
        parse([&] {
            figures.heap_bytes = static_cast<double>(HeapInUse() - heap_before);
            figures.peak_bytes = 1024.0 * static_cast<double>(StatusKilobytes("VmHWM") - rss_before);
        });
        const ssize_t written = write(pipe_ends[1], &figures, sizeof figures);
        _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
    }
    close(pipe_ends[1]);
    MemoryFigures figures;
    const ssize_t got = read(pipe_ends[0], &figures, sizeof figures);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof figures) ? figures : MemoryFigures{};
}

void ReportMemory(benchmark::State& state, const std::function<void(std::function<void()>)>& parse) {
    MemoryFigures figures;
    for (auto _ : state) figures = MeasureParseMemory(parse);
    const double input = static_cast<double>(DocumentText(kRecords).size());
    state.counters["heap_MB"] = figures.heap_bytes / 1e6;
    state.counters["peak_MB"] = figures.peak_bytes / 1e6;
    state.counters["heap_per_input_byte"] = figures.heap_bytes / input;
}

void BM_XmlObjectMemory(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    ReportMemory(state, [&](std::function<void()> measure) {
        XmlObject parsed(text);
        measure();
    });
}

void BM_XmlDocumentMemory(benchmark::State& state, Document document) {
    std::vector<char> buffer = Terminated(DocumentText(document));
    ReportMemory(state, [&](std::function<void()> measure) {
        xml::XmlDocument parsed;
        parsed.ParseBuffer(buffer.data(), true, false);
        measure();
    });
}

void BM_PugixmlMemory(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    ReportMemory(state, [&](std::function<void()> measure) {
        pugi::xml_document parsed;
        parsed.load_buffer(text.data(), text.size(), pugi::parse_default);
        measure();
    });
}

void BM_Libxml2Memory(benchmark::State& state, Document document) {
    const std::string& text = DocumentText(document);
    ReportMemory(state, [&](std::function<void()> measure) {
        xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        measure();
        xmlFreeDoc(parsed);
    });
}

using Benchmark = void (*)(benchmark::State&, Document);

void RegisterAll() {
    struct Row {
        const char* name;
        Benchmark function;
    };
    const Row throughput[] = {
        {"BM_XmlObjectParse", BM_XmlObjectParse}, {"BM_XmlDocumentParse", BM_XmlDocumentParse},
        {"BM_PugixmlParse", BM_PugixmlParse},     {"BM_Libxml2Parse", BM_Libxml2Parse},
        {"BM_XmlObjectWrite", BM_XmlObjectWrite}, {"BM_XmlDocumentWrite", BM_XmlDocumentWrite},
        {"BM_PugixmlWrite", BM_PugixmlWrite},     {"BM_Libxml2Save", BM_Libxml2Save},
    };
    for (const Row& row : throughput) {
        for (Document document : {kResult, kCim, kRecords}) {
            benchmark::RegisterBenchmark((std::string(row.name) + "/" + kDocumentNames[document]).c_str(),
                                         row.function, document)
                ->Unit(benchmark::kMillisecond);
        }
    }
    const Row memory[] = {
        {"BM_XmlObjectMemory", BM_XmlObjectMemory},
        {"BM_XmlDocumentMemory", BM_XmlDocumentMemory},
        {"BM_PugixmlMemory", BM_PugixmlMemory},
        {"BM_Libxml2Memory", BM_Libxml2Memory},
    };
    for (const Row& row : memory) {
        benchmark::RegisterBenchmark((std::string(row.name) + "/records").c_str(), row.function, kRecords)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

// glibc moves its mmap threshold up to the size of the largest mapped block freed so far (32 MB at
// most), so each benchmark would find the heap as the ones before it left it: a big output string
// grows in place after one benchmark and on fresh pages after another. Freeing one block of the
// largest size first starts every benchmark on the heap of a process that has run for a while.
bool SettleHeap() {
    void* volatile block = std::malloc(size_t{32} << 20);
    std::free(block);
    return true;
}
const bool kHeapSettled = SettleHeap();

const bool kRegistered = (RegisterAll(), true);

}  // namespace
