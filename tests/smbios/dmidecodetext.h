// What dmidecode prints, read once for every test that compares with it: its records, each with
// its "\tKey: value" lines in order and the "\t\t" lines under each key (a flag list, the bytes and
// strings of "dmidecode -u").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dmidecodetest {

// What a field that dmidecode does not show reads as.
constexpr const char* kAbsent = "<absent>";

struct DmiRecord {
    unsigned handle = 0;
    int type = -1;
    int length = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::map<std::string, std::vector<std::string>> lists;

    bool Has(const std::string& key) const;
    // The first value of the key, or kAbsent.
    std::string Field(const std::string& key) const;
    // Every value of the key, matched with a trailing item number taken off ("Descriptor 3").
    std::vector<std::string> Values(const std::string& key) const;
    // The lines under the key, empty without them.
    const std::vector<std::string>& List(const std::string& key) const;
    // "dmidecode -u": the header and data bytes, and the strings in their order.
    std::vector<uint8_t> RawBytes() const;
    std::vector<std::string> RawStrings() const;
};

bool HaveDmidecode();
// The records of "dmidecode <arguments>" (for example "--from-dump 'file' -t 4"), in its order.
std::vector<DmiRecord> RunDmidecode(const std::string& arguments);
std::vector<DmiRecord> ParseDmidecodeText(const std::string& text);
// The key without a trailing item number.
std::string StripItemNumber(const std::string& key);
// Hexadecimal bytes separated by blanks.
std::vector<uint8_t> HexBytes(const std::string& line);

}  // namespace dmidecodetest
