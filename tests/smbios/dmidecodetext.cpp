/*
 * Turns the text that dmidecode prints into records and lets tests ask for their fields.
 * RunDmidecode runs the command and hands its output to ParseDmidecodeText, which opens a record
 * at each handle line and files the tabbed lines after it under that record. The lookups then work
 * on the stored text alone, and RawBytes and RawStrings rebuild binary data from the hexadecimal
 * lines that "-u" prints.
 */
#include "dmidecodetext.h"

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>

#include "support/commandoutput.h"

namespace dmidecodetest {
namespace {

bool IsHexLine(const std::string& line) {
    static const std::regex hex_line("^([0-9A-F]{2} )*[0-9A-F]{2}$");
    return std::regex_match(line, hex_line);
}

}  // namespace

bool DmiRecord::Has(const std::string& key) const {
    for (const auto& field : fields) {
        if (field.first == key) return true;
    }
    return false;
}

std::string DmiRecord::Field(const std::string& key) const {
    for (const auto& field : fields) {
        if (field.first == key) return field.second;
    }
    return kAbsent;
}

// Only the stored key loses its number, so "Descriptor" collects "Descriptor 1" and "Descriptor
// 2", while asking for "Descriptor 3" finds nothing.
std::vector<std::string> DmiRecord::Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& field : fields) {
        if (StripItemNumber(field.first) == key) values.push_back(field.second);
    }
    return values;
}

const std::vector<std::string>& DmiRecord::List(const std::string& key) const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<std::string> none;
    const auto found = lists.find(key);
    return found == lists.end() ? none : found->second;
}

std::vector<uint8_t> DmiRecord::RawBytes() const {
    std::vector<uint8_t> bytes;
    for (const std::string& line : List("Header and Data")) {
        const std::vector<uint8_t> more = HexBytes(line);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

std::vector<std::string> DmiRecord::RawStrings() const {
    // Each string's bytes in hexadecimal, ending with 00, then its text on a line of its own, which
    // may itself look like hexadecimal ("01").
    std::vector<std::string> strings;
    // Kept across lines: a long string spans several hexadecimal lines and ends only at the one
    // whose last byte is 00.
    std::string current;
    bool text_follows = false;
    for (const std::string& line : List("Strings")) {
        if (text_follows) {
            text_follows = false;
            // Skipped without a look at its content, since a text such as "01" would otherwise be
            // read as one more byte.
            continue;
        }
        if (!IsHexLine(line)) continue;
        const std::vector<uint8_t> bytes = HexBytes(line);
        for (uint8_t c : bytes) {
            if (c != 0) current.push_back(static_cast<char>(c));
        }
        if (!bytes.empty() && bytes.back() == 0) {
            strings.push_back(current);
            current.clear();
            text_follows = true;
        }
    }
    return strings;
}

namespace {

// What the command prints; an empty text says that dmidecode did not run.
std::string CommandOutput(const std::string& command) {
    std::string out;
    tervox::test::RunCommand(command, out);
    return out;
}

}  // namespace

bool HaveDmidecode() { return !CommandOutput("dmidecode --version 2>/dev/null").empty(); }

std::vector<DmiRecord> RunDmidecode(const std::string& arguments) {
    return ParseDmidecodeText(CommandOutput("dmidecode " + arguments + " 2>/dev/null"));
}

std::vector<DmiRecord> ParseDmidecodeText(const std::string& text) {
    std::vector<DmiRecord> records;
    std::istringstream in(text);
    std::string line;
    std::string last_key;
    while (std::getline(in, line)) {
        unsigned handle = 0;
        int type = 0;
        int length = 0;
        if (std::sscanf(line.c_str(), "Handle 0x%X, DMI type %d, %d bytes", &handle, &type, &length) == 3) {
            records.emplace_back();
            records.back().handle = handle;
            records.back().type = type;
            records.back().length = length;
            // Keeps "\t\t" lines that come before the first key from landing under a key of the
            // previous record.
            last_key.clear();
            continue;
        }
        if (records.empty() || line.size() < 2 || line[0] != '\t') continue;
        DmiRecord& record = records.back();
        if (line[1] == '\t') {
            record.lists[last_key].push_back(line.substr(2));
            continue;
        }
        const size_t colon = line.find(':');
        // last_key stays as it was, so "\t\t" lines after such a line still go to the earlier key.
        if (colon == std::string::npos) continue;
        last_key = line.substr(1, colon - 1);
        // The value starts after the colon and one blank. In "\tFlags:" colon + 2 is one past the
        // size, where substr would throw, so the value is empty.
        record.fields.emplace_back(last_key,
                                   colon + 2 <= line.size() ? line.substr(colon + 2) : std::string());
    }
    return records;
}

std::string StripItemNumber(const std::string& key) {
    size_t end = key.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(key[end - 1]))) --end;
    // The digits must follow a blank: "Descriptor 3" gives "Descriptor", but "LM78" and "12" come
    // back whole.
    if (end < key.size() && end > 0 && key[end - 1] == ' ') return key.substr(0, end - 1);
    return key;
}

// std::stoul throws on a word that does not start as a hexadecimal number, so callers pass only
// byte lines.
std::vector<uint8_t> HexBytes(const std::string& line) {
    std::vector<uint8_t> bytes;
    std::istringstream in(line);
    std::string b;
    while (in >> b) bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return bytes;
}

}  // namespace dmidecodetest
