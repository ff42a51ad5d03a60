// The walk and the decoders of types 0 to 3 against dmidecode on the same dump files: real tables of
// several makers and the sample server's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbiosstructure.h"
#include "smbios/smbioswalk.h"
#include "smbiostesting.h"
#include "support/testenvironment.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;

const char* const kDumps[] = {
    "tests/fixtures/smbios/aic-ha401-lb2.bin",     "tests/fixtures/smbios/supermicro-x10sll-f.bin",
    "tests/fixtures/smbios/asus-rs520-e9-rs8.bin", "tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin",
    "samples/machines/rack-server/smbios.bin",
};

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool HaveDmidecode() { return RunCommand("dmidecode --version 2>/dev/null").size() > 0; }

// A dump in the layout of "dmidecode --dump-bin": the table, its version, and whether the walk stops
// at the end-of-table structure (the 64-bit entry point gives only a maximum size).
struct Dump {
    std::vector<uint8_t> table;
    uint8_t major = 0, minor = 0;
    uint16_t count = 0;
    bool sm3 = false;
};

bool ReadDump(const std::string& path, Dump& dump) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x20) return false;
    uint64_t address = 0, length = 0;
    if (std::string(file.begin(), file.begin() + 5) == "_SM3_") {
        dump.sm3 = true;
        dump.major = file[7], dump.minor = file[8];
        length = file[0x0C] | file[0x0D] << 8 | file[0x0E] << 16 | uint32_t(file[0x0F]) << 24;
        for (int i = 7; i >= 0; --i) address = address << 8 | file[0x10 + i];
    } else if (std::string(file.begin(), file.begin() + 4) == "_SM_") {
        dump.major = file[6], dump.minor = file[7];
        length = file[0x16] | file[0x17] << 8;
        address = file[0x18] | file[0x19] << 8 | file[0x1A] << 16 | uint32_t(file[0x1B]) << 24;
        dump.count = static_cast<uint16_t>(file[0x1C] | file[0x1D] << 8);
    } else {
        return false;
    }
    if (address > file.size()) return false;
    const uint64_t end = std::min<uint64_t>(file.size(), address + length);
    dump.table.assign(file.begin() + address, file.begin() + end);
    return true;
}

// One structure as "dmidecode -u" shows it.
struct DmiStructure {
    uint16_t handle = 0;
    int type = 0;
    int length = 0;
    std::vector<uint8_t> data;
    std::vector<std::string> strings;
};

std::vector<uint8_t> HexLine(const std::string& line) {
    std::vector<uint8_t> bytes;
    std::istringstream in(line);
    std::string b;
    while (in >> b) bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return bytes;
}

std::vector<DmiStructure> ParseDmidecodeRaw(const std::string& text) {
    static const std::regex handle_line("^Handle 0x([0-9A-F]{4}), DMI type ([0-9]+), ([0-9]+) bytes$");
    static const std::regex hex_line("^\t\t([0-9A-F]{2} )*[0-9A-F]{2}$");
    std::vector<DmiStructure> out;
    std::istringstream in(text);
    std::string line;
    enum { None, Data, Strings, StringText } state = None;
    std::string current;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, handle_line)) {
            out.push_back({static_cast<uint16_t>(std::stoul(m[1], nullptr, 16)),
                           std::stoi(m[2]),
                           std::stoi(m[3]),
                           {},
                           {}});
            state = None;
        } else if (out.empty()) {
            continue;
        } else if (line == "\tHeader and Data:") {
            state = Data;
        } else if (line == "\tStrings:") {
            state = Strings;
        } else if (state == Data && std::regex_match(line, hex_line)) {
            const std::vector<uint8_t> b = HexLine(line);
            out.back().data.insert(out.back().data.end(), b.begin(), b.end());
        } else if (state == Strings && std::regex_match(line, hex_line)) {
            const std::vector<uint8_t> b = HexLine(line);
            for (uint8_t c : b) {
                if (c != 0) current.push_back(static_cast<char>(c));
            }
            if (!b.empty() && b.back() == 0) {
                out.back().strings.push_back(current);
                current.clear();
                state = StringText;  // the text of the string follows
            }
        } else if (state == StringText) {
            state = Strings;
        }
    }
    return out;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The walk of the road that fits the entry point, into a fresh root.
XmlObject WalkDump(const Dump& dump) {
    SetSmbiosVersion(dump.major, dump.minor);
    XmlObject root;
    root.SetName("structure");
    if (dump.sm3) {
        WalkSmbiosTableBytes(dump.table.data(), dump.table.size(), root);
    } else {
        SmbiosEntryPointFields entry;
        entry.table_length = static_cast<uint16_t>(dump.table.size());
        entry.structure_count = dump.count;
        WalkSmbiosStructures(entry, dump.table.data(), dump.table.size(), root);
    }
    return root;
}

TEST(SmbiosAgainstDmidecode, WalkFindsEveryStructureWithItsBytesAndStrings) {
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
    for (const char* relative : kDumps) {
        const std::string path = tervox::test::SourcePath(relative);
        Dump dump;
        ASSERT_TRUE(ReadDump(path, dump)) << path;
        const std::vector<DmiStructure> expected =
            ParseDmidecodeRaw(RunCommand("dmidecode -u --from-dump '" + path + "'"));
        ASSERT_FALSE(expected.empty()) << path;

        // The cut structures.
        const uint8_t* end = dump.table.data() + dump.table.size();
        const uint8_t* position = dump.table.data();
        size_t i = 0;
        for (; i < expected.size(); ++i) {
            SmbiosStructureView view;
            SmbiosStringTable strings;
            uint32_t count = 0;
            const uint8_t* next = ReadSmbiosStructure(position, end, view, strings, count);
            ASSERT_NE(next, nullptr) << path << " structure " << i;
            EXPECT_EQ(view.Handle(), expected[i].handle) << path << " structure " << i;
            EXPECT_EQ(view.Type(), expected[i].type) << path << " structure " << i;
            EXPECT_EQ(view.Length(), static_cast<size_t>(expected[i].length)) << path << " structure " << i;
            EXPECT_EQ(std::vector<uint8_t>(view.RawBytes(), view.RawBytes() + view.Length()),
                      expected[i].data)
                << path << " structure " << i;
            EXPECT_EQ(count, expected[i].strings.size() + 1) << path << " structure " << i;
            for (size_t k = 0; k < expected[i].strings.size(); ++k) {
                EXPECT_EQ(strings[k + 1], TrimRight(expected[i].strings[k])) << path << " structure " << i;
            }
            position = next;
        }

        // The document: one element per structure (type 11 only with exactly one string), the types
        // with a decoder decoded, the others dumped whole.
        std::vector<const DmiStructure*> written;
        for (const DmiStructure& s : expected) {
            if (s.type != 11 || (s.data.size() > 4 && s.data[4] == 1)) written.push_back(&s);
        }
        const XmlObject root = WalkDump(dump);
        const std::vector<const XmlObject*> elements = Children(root, "structure");
        ASSERT_EQ(elements.size(), written.size()) << path;
        for (size_t j = 0; j < written.size(); ++j) {
            const XmlObject& e = *elements[j];
            const DmiStructure& structure = *written[j];
            EXPECT_EQ(Attribute(e, "refnum"), FormatString("%04X", structure.handle)) << path;
            EXPECT_EQ(Attribute(e, "type"), std::to_string(structure.type)) << path;
            if (FindSmbiosDecoder(static_cast<uint8_t>(structure.type)) != &DecodeUnknownStructure) {
                if (structure.type <= 3) {
                    EXPECT_EQ(Attribute(e, "name").find("SMBSTRUCT"), std::string::npos) << path;
                }
                continue;
            }
            std::vector<uint8_t> whole = structure.data;
            for (const std::string& s : structure.strings) {
                whole.insert(whole.end(), s.begin(), s.end());
                whole.push_back(0);
            }
            whole.push_back(0);
            if (structure.strings.empty()) whole.push_back(0);
            std::vector<uint8_t> dumped;
            for (const XmlObject* line : Children(e, "property")) {
                std::string v = Attribute(*line, "value");
                for (size_t at; (at = v.find("-- ")) != std::string::npos;) v.erase(at, 3);
                const std::vector<uint8_t> b = HexLine(v);
                dumped.insert(dumped.end(), b.begin(), b.end());
            }
            EXPECT_EQ(dumped, whole) << path << " handle " << structure.handle;
        }
    }
}

// One structure's decoded lines "Key: value" as "dmidecode --from-dump" prints them.
std::vector<std::map<std::string, std::string>> DecodedOfType(const std::string& path, int type,
                                                              std::vector<std::vector<std::string>>* flags) {
    const std::string text = RunCommand("dmidecode --from-dump '" + path + "' -t " + std::to_string(type));
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Handle 0x", 0) == 0) {
            out.emplace_back();
            flags->emplace_back();
        } else if (!out.empty() && line.rfind("\t\t", 0) == 0) {
            flags->back().push_back(line.substr(2));
        } else if (!out.empty() && line.rfind("\t", 0) == 0) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) out.back()[line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }
    return out;
}

// dmidecode's text for a string that is absent, ours for the same.
std::string AsOurs(const std::string& dmidecode_text) {
    if (dmidecode_text == "Not Specified") return "Not available";
    return TrimRight(dmidecode_text);
}

bool HasFlag(const std::vector<std::string>& flags, const std::string& text) {
    return std::find(flags.begin(), flags.end(), text) != flags.end();
}

TEST(SmbiosAgainstDmidecode, TypesZeroToThreeAgree) {
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
    // Our property, dmidecode's field.
    const std::pair<const char*, const char*> bios_strings[] = {
        {"vendor", "Vendor"}, {"biosVersion", "Version"}, {"biosReleaseDate", "Release Date"}};
    const std::pair<const char*, const char*> system_strings[] = {{"manufacturer", "Manufacturer"},
                                                                  {"productName", "Product Name"},
                                                                  {"version", "Version"},
                                                                  {"skuNumber", "SKU Number"},
                                                                  {"computerFamily", "Family"}};
    const std::pair<const char*, const char*> board_strings[] = {
        {"manufacturer", "Manufacturer"}, {"product", "Product Name"},
        {"version", "Version"},           {"serialNumber", "Serial Number"},
        {"assetTagNumber", "Asset Tag"},  {"chassisLocation", "Location In Chassis"}};
    const std::pair<const char*, const char*> chassis_strings[] = {
        {"manufacturer", "Manufacturer"}, {"version", "Version"}, {"assetTagNumber", "Asset Tag"}};
    // Characteristic bits and the line dmidecode prints when the bit is set.
    const std::pair<const char*, const char*> bios_flags[] = {
        {"pci_support", "PCI is supported"},
        {"pnp_support", "PNP is supported"},
        {"bios_upgradeable", "BIOS is upgradeable"},
        {"cd_boot_support", "Boot from CD is supported"},
        {"boot_select_support", "Selectable boot is supported"},
        {"edd_support", "EDD is supported"},
        {"print_screen_support", "Print screen service is supported (int 5h)"},
        {"8042_keyboard_support", "8042 keyboard services are supported (int 9h)"},
        {"serial_support", "Serial services are supported (int 14h)"},
        {"printer_support", "Printer services are supported (int 17h)"},
        {"cga_video_support", "CGA/mono video services are supported (int 10h)"},
        {"acpi_support", "ACPI is supported"},
        {"usb_legacy_support", "USB legacy is supported"},
        {"bios_boot_specs_support", "BIOS boot specification is supported"},
        {"network_boot_support", "Function key-initiated network boot is supported"},
        {"target_distribution_support", "Targeted content distribution is supported"},
    };
    // Board types by code as dmidecode names them; ours differ only in "/" for "+".
    const char* const board_types[] = {"",
                                       "Unknown",
                                       "Other",
                                       "Server Blade",
                                       "Connectivity Switch",
                                       "System Management Module",
                                       "Processor Module",
                                       "I/O Module",
                                       "Memory Module",
                                       "Daughter Board",
                                       "Motherboard",
                                       "Processor+Memory Module",
                                       "Processor+I/O Module",
                                       "Interconnect Board"};

    for (const char* relative : kDumps) {
        const std::string path = tervox::test::SourcePath(relative);
        Dump dump;
        ASSERT_TRUE(ReadDump(path, dump)) << path;
        const XmlObject root = WalkDump(dump);
        for (int type = 0; type <= 3; ++type) {
            std::vector<std::vector<std::string>> flags;
            const auto decoded = DecodedOfType(path, type, &flags);
            std::vector<const XmlObject*> ours;
            for (const XmlObject* e : Children(root, "structure")) {
                if (Attribute(*e, "type") == std::to_string(type)) ours.push_back(e);
            }
            ASSERT_EQ(ours.size(), decoded.size()) << path << " type " << type;
            for (size_t i = 0; i < ours.size(); ++i) {
                const XmlObject& e = *ours[i];
                const auto& d = decoded[i];
                auto field = [&](const char* key) {
                    return d.count(key) ? d.at(key) : std::string("<absent>");
                };
                if (type == 0) {
                    for (const auto& [mine, theirs] : bios_strings)
                        EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path;
                    const auto nested = Children(e, "structure");
                    if (nested.empty()) continue;
                    for (const auto& [mine, theirs] : bios_flags) {
                        EXPECT_EQ(Value(*nested[0], mine) == "Yes", HasFlag(flags[i], theirs))
                            << path << " " << mine;
                    }
                    EXPECT_EQ(Value(*nested[0], "bios_shadowing") == "Allowed",
                              HasFlag(flags[i], "BIOS shadowing is allowed"))
                        << path;
                } else if (type == 1) {
                    for (const auto& [mine, theirs] : system_strings) {
                        if (d.count(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    }
                    std::string uuid = field("UUID");
                    if (uuid == "Not Present" || uuid == "Not Settable") {
                        EXPECT_EQ(Value(e, "universalUniqueID"), "UUID Not Present") << path;
                    } else {
                        uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
                        for (char& c : uuid) c = static_cast<char>(toupper(c));
                        EXPECT_EQ(Value(e, "universalUniqueID"), uuid) << path;
                    }
                    const std::string serial = TrimRight(field("Serial Number"));
                    if (SmbiosSerialHasText(serial)) {
                        EXPECT_EQ(Value(e, "serialNumber"), serial) << path;
                    }
                } else if (type == 2) {
                    for (const auto& [mine, theirs] : board_strings)
                        if (d.count(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    const uint32_t code =
                        static_cast<uint32_t>(std::stoul(smbiostest::Raw(e, "baseBoardType")));
                    if (code > 0 && code < std::size(board_types)) {
                        EXPECT_EQ(field("Type"), board_types[code]) << path;
                    }
                } else {
                    for (const auto& [mine, theirs] : chassis_strings)
                        if (d.count(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    EXPECT_EQ(Value(e, "type"), field("Type")) << path;
                    std::string serial = field("Serial Number");
                    serial.erase(0, serial.find_first_not_of(' '));
                    EXPECT_EQ(Value(e, "serialNumber"), AsOurs(serial)) << path;
                }
            }
        }
    }
}

}  // namespace
