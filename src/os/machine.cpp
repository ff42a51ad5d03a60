/*
 * Decides which machine this process sees and gives access to the profile of a simulated one.
 * CurrentMachine reads the environment once; MachineProfileDocument builds on that choice and
 * parses machine.xml once, on first use. The section, element and attribute helpers walk that
 * document, whose nodes it owns, so callers must not free them. The remaining functions build
 * paths to data files, read files whole and parse numbers and bytes strictly, reporting bad input
 * through their result.
 */
#include "os/machine.h"

#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace os {
namespace {

MachineSelection ReadSelection() {
    MachineSelection selection;
    const char* value = getenv("TERVOX_MACHINE");
    if (value == nullptr || *value == '\0' || std::strcmp(value, "host") == 0) {
        selection.kind = MachineKind::Host;
    } else if (std::strcmp(value, "none") == 0) {
        selection.kind = MachineKind::None;
    } else {
        // Any other text counts as a directory, even a misspelt "host". Trailing slashes go, but a
        // lone "/" stays: "/a/b//" becomes "/a/b".
        selection.kind = MachineKind::Simulated;
        selection.profile_directory = value;
        while (selection.profile_directory.size() > 1 && selection.profile_directory.back() == '/')
            selection.profile_directory.pop_back();
    }
    return selection;
}

struct ProfileDocument {
    ProfileDocument() {
        const MachineSelection& machine = CurrentMachine();
        if (machine.kind != MachineKind::Simulated) return;
        const std::string path = machine.profile_directory + "/machine.xml";
        // Nothing changes the profile once read, so its short texts may be kept compact.
        document = xmlReadFile(path.c_str(), nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
        // The null document is kept like a parsed one, so the file is not tried again and the
        // message appears once.
        if (document == nullptr) {
            std::fprintf(stderr, "tervox: machine profile %s cannot be read; the machine is empty\n",
                         path.c_str());
        }
    }
    ~ProfileDocument() {
        if (document != nullptr) xmlFreeDoc(document);
    }
    xmlDocPtr document = nullptr;
};

}  // namespace

const MachineSelection& CurrentMachine() {
    // Initialised on the first call, with other threads waiting until it is done; later changes to
    // the environment have no effect.
    static const MachineSelection selection_of_this_process = ReadSelection();
    return selection_of_this_process;
}

xmlDocPtr MachineProfileDocument() {
    static ProfileDocument profile_of_this_process;
    return profile_of_this_process.document;
}

const xmlNode* MachineProfileSection(const char* name) {
    xmlDocPtr document = MachineProfileDocument();
    if (document == nullptr) return nullptr;
    const xmlNode* root = xmlDocGetRootElement(document);
    if (root == nullptr) return nullptr;
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST name) == 0) return child;
    }
    return nullptr;
}

std::vector<const xmlNode*> ChildElements(const xmlNode* parent, const char* name) {
    std::vector<const xmlNode*> elements;
    if (parent == nullptr) return elements;
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        // A null name takes every child element. Results come in document order, without text or
        // comments.
        if (name == nullptr || xmlStrcmp(child->name, BAD_CAST name) == 0) elements.push_back(child);
    }
    return elements;
}

std::string AttributeText(const xmlNode* node, const char* name, const std::string& fallback) {
    if (node == nullptr) return fallback;
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    // An attribute that is present but empty gives empty text, not the fallback.
    if (value == nullptr) return fallback;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string ElementText(const xmlNode* node) {
    if (node == nullptr) return {};
    // Gathers the text of nested elements too, in a copy that must be freed here.
    xmlChar* value = xmlNodeGetContent(node);
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string ProfileFilePath(const std::string& relative) {
    const MachineSelection& machine = CurrentMachine();
    if (machine.kind != MachineKind::Simulated) return {};
    return DataFilePath(machine.profile_directory, relative);
}

std::string DataFilePath(const std::string& directory, const std::string& relative) {
    if (directory.empty() || relative.empty() || relative[0] == '/') return {};
    // A profile names its own files; it may not reach outside its directory.
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        // Compares whole path components: "a/../b" is refused at its second one, while "a/..b"
        // passes.
        if (relative.compare(start, end - start, "..") == 0) return {};
        start = end + 1;
    }
    return directory + "/" + relative;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->clear();
    // In blocks, straight into the vector: a capture of the configuration space is some hundred
    // kilobytes.
    constexpr size_t kBlock = 65536;
    for (;;) {
        const size_t used = bytes->size();
        bytes->resize(used + kBlock);
        file.read(reinterpret_cast<char*>(bytes->data() + used), static_cast<std::streamsize>(kBlock));
        // Cut back to what was really read: 100,000 bytes arrive as 65,536 and then 34,464. The
        // short block sets the stream's fail state and ends the loop.
        bytes->resize(used + static_cast<size_t>(file.gcount()));
        if (!file) break;
    }
    // Reaching the end of the file is success, also for an empty file; a read error is not, and
    // may leave part of the content in the vector.
    return !file.bad();
}

bool ParseProfileNumber(const std::string& text, uint64_t maximum, uint64_t* value) {
    // strtoull would take white space and a sign, and turn "-1" into the largest value.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x1F" is 31 and "017" is 15. "08" is refused, because octal
    // parsing stops at the 8.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > maximum) return false;
    *value = parsed;
    return true;
}

bool ParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    // Holds the first digit of a pair, or -1 between bytes. For "a0" it becomes 10, then 10 * 16 +
    // 0 gives 160.
    int high = -1;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
            if (high >= 0) return false;  // a lone digit between separators
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit still waiting means an odd count, as in "0102a"; the bytes decoded before it remain
    // in the vector.
    return high < 0;
}

}  // namespace os
