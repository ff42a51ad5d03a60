// The walk and the decoders of types 0 to 3 against dmidecode on the same dump files: real tables of
// several makers and the sample server's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "dmidecodetext.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbiosstructure.h"
#include "smbios/smbioswalk.h"
#include "smbiostesting.h"
#include "support/testenvironment.h"

namespace {

using dmidecodetest::DmiRecord;
using dmidecodetest::HaveDmidecode;
using dmidecodetest::HexBytes;
using dmidecodetest::RunDmidecode;
using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;

// Checks the table walk and the decoders against dmidecode's output for the same dump files.
// ReadDump takes a file apart into table bytes and entry point facts, and WalkDump sets the SMBIOS
// version from them and produces the XML document. The first test compares structure boundaries,
// raw bytes and strings, then the document's elements; the second compares decoded text field by
// field for types 0 to 3. Structures are paired by position, so the counts are asserted equal
// before the elements are compared. Both tests are skipped where dmidecode is not installed.
const char* const kDumps[] = {
    "tests/fixtures/smbios/aic-ha401-lb2.bin",     "tests/fixtures/smbios/supermicro-x10sll-f.bin",
    "tests/fixtures/smbios/asus-rs520-e9-rs8.bin", "tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin",
    "samples/machines/rack-server/smbios.bin",
};

// A dump in the layout of "dmidecode --dump-bin": the table, its version, and whether the walk stops
// at the end-of-table structure (the 64-bit entry point gives only a maximum size).
struct Dump {
    std::vector<uint8_t> table;
    uint8_t major = 0, minor = 0;
    // Set only from the 32-bit entry point; it stays 0 when sm3 is true.
    uint16_t count = 0;
    bool sm3 = false;
};

// Returns false for a file that cannot be opened (it reads as empty), one that is too short, an
// unknown anchor, or a table address past the end. The dump may be partly filled by then, so
// callers must not use it after false.
bool ReadDump(const std::string& path, Dump& dump) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Covers every fixed offset read below; the highest is 1Dh.
    if (file.size() < 0x20) return false;
    uint64_t address = 0, length = 0;
    if (std::string(file.begin(), file.begin() + 5) == "_SM3_") {
        dump.sm3 = true;
        dump.major = file[7], dump.minor = file[8];
        // The top byte is widened to unsigned before the shift. As a plain int, a byte of 80h or
        // more would reach the sign bit, and the length would be extended to a huge 64-bit value.
        length = file[0x0C] | file[0x0D] << 8 | file[0x0E] << 16 | uint32_t(file[0x0F]) << 24;
        // The address is little-endian, so the loop starts at the highest byte, offset 17h, and
        // ends at 10h.
        for (int i = 7; i >= 0; --i) address = address << 8 | file[0x10 + i];
    } else if (std::string(file.begin(), file.begin() + 4) == "_SM_") {
        dump.major = file[6], dump.minor = file[7];
        length = file[0x16] | file[0x17] << 8;
        address = file[0x18] | file[0x19] << 8 | file[0x1A] << 16 | uint32_t(file[0x1B]) << 24;
        dump.count = static_cast<uint16_t>(file[0x1C] | file[0x1D] << 8);
    } else {
        return false;
    }
    // In a dump the table address is an offset into the file. This check comes first so that the
    // sum below cannot wrap and the end cannot lie before the start.
    if (address > file.size()) return false;
    // The length can be larger than what the file holds, since the 64-bit entry point gives a
    // maximum. With address 20h, length 2000h and a file of 1820h bytes, the table gets the 1800h
    // bytes that are there.
    const uint64_t end = std::min<uint64_t>(file.size(), address + length);
    dump.table.assign(file.begin() + address, file.begin() + end);
    return true;
}

// Removes blanks only, not tabs or other white space; a string of blanks becomes empty. It is
// applied to dmidecode's text because our strings come without trailing blanks.
std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The walk of the road that fits the entry point, into a fresh root.
XmlObject WalkDump(const Dump& dump) {
    // Has to come before the walk: neither walk function is handed the version, yet the decoders
    // choose fields by it.
    SetSmbiosVersion(dump.major, dump.minor);
    XmlObject root;
    root.SetName("structure");
    if (dump.sm3) {
        // Without a structure count, the walk has only the bytes and the structures themselves to
        // tell it where to stop.
        WalkSmbiosTableBytes(dump.table.data(), dump.table.size(), root);
    } else {
        SmbiosEntryPointFields entry;
        // The cast loses nothing: on this branch the table was cut to a 16-bit length field. The
        // size of the bytes at hand is used rather than the field, so a truncated dump stays
        // consistent.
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
        // With -u dmidecode prints the undecoded bytes and strings, which gives a reference that
        // does not depend on its own decoding.
        const std::vector<DmiRecord> expected = RunDmidecode("-u --from-dump '" + path + "'");
        // An empty list would let the loops below pass without comparing anything.
        ASSERT_FALSE(expected.empty()) << path;

        // The cut structures.
        const uint8_t* end = dump.table.data() + dump.table.size();
        // Walks the table by hand: each call starts where the previous one said the next structure
        // begins, so one wrong length shows up in all the structures after it.
        const uint8_t* position = dump.table.data();
        size_t i = 0;
        for (; i < expected.size(); ++i) {
            SmbiosStructureView view;
            SmbiosStringTable strings;
            uint32_t count = 0;
            const uint8_t* next = ReadSmbiosStructure(position, end, view, strings, count);
            // Must stop the test, because the view is read below and next becomes the new
            // position.
            ASSERT_NE(next, nullptr) << path << " structure " << i;
            EXPECT_EQ(view.Handle(), expected[i].handle) << path << " structure " << i;
            EXPECT_EQ(view.Type(), expected[i].type) << path << " structure " << i;
            EXPECT_EQ(view.Length(), static_cast<size_t>(expected[i].length)) << path << " structure " << i;
            EXPECT_EQ(std::vector<uint8_t>(view.RawBytes(), view.RawBytes() + view.Length()),
                      expected[i].RawBytes())
                << path << " structure " << i;
            const std::vector<std::string> texts = expected[i].RawStrings();
            // The count is one more than the number of strings, as string numbers start at 1:
            // three strings give 4, none gives 1.
            EXPECT_EQ(count, texts.size() + 1) << path << " structure " << i;
            for (size_t k = 0; k < texts.size(); ++k) {
                // Our table is indexed by SMBIOS string number, hence k + 1, and holds the text
                // without trailing blanks.
                EXPECT_EQ(strings[k + 1], TrimRight(texts[k])) << path << " structure " << i;
            }
            position = next;
        }

        // The document: one element per structure (type 11 only with exactly one string), the types
        // with a decoder decoded, the others dumped whole.
        std::vector<const DmiRecord*> written;
        for (const DmiRecord& s : expected) {
            const std::vector<uint8_t> data = s.RawBytes();
            // The byte at offset 4 of a type 11 structure is its string count. The size check
            // keeps a header-only structure from being read past its end; such a structure is
            // taken as not written.
            if (s.type != 11 || (data.size() > 4 && data[4] == 1)) written.push_back(&s);
        }
        const XmlObject root = WalkDump(dump);
        const std::vector<const XmlObject*> elements = Children(root, "structure");
        // From here on elements[j] and written[j] are taken as the same structure, which holds
        // only if the counts agree.
        ASSERT_EQ(elements.size(), written.size()) << path;
        for (size_t j = 0; j < written.size(); ++j) {
            const XmlObject& e = *elements[j];
            const DmiRecord& structure = *written[j];
            // The handle is written as four upper-case hex digits, so handle 2Ah gives "002A".
            EXPECT_EQ(Attribute(e, "refnum"), FormatString("%04X", structure.handle)) << path;
            EXPECT_EQ(Attribute(e, "type"), std::to_string(structure.type)) << path;
            // Structures with a decoder of their own have no hex dump to compare. For types 0 to 3
            // the name must also not be the generic one; the remaining checks on those types are
            // in the next test.
            if (FindSmbiosDecoder(static_cast<uint8_t>(structure.type)) != &DecodeUnknownStructure) {
                if (structure.type <= 3) {
                    EXPECT_EQ(Attribute(e, "name").find("SMBSTRUCT"), std::string::npos) << path;
                }
                continue;
            }
            // Rebuilds the structure as it stands in the table, with its string area. The strings
            // are used untrimmed here, because the dump shows the stored bytes.
            std::vector<uint8_t> whole = structure.RawBytes();
            const std::vector<std::string> texts = structure.RawStrings();
            for (const std::string& s : texts) {
                whole.insert(whole.end(), s.begin(), s.end());
                whole.push_back(0);
            }
            // One more zero closes the string set: "A" and "B" give 41 00 42 00 00. Without
            // strings the area is still two zeros, so the next line adds the second.
            whole.push_back(0);
            if (texts.empty()) whole.push_back(0);
            std::vector<uint8_t> dumped;
            for (const XmlObject* line : Children(e, "property")) {
                std::string v = Attribute(*line, "value");
                // The marks "-- " stand for positions without a byte and are removed before the
                // hex digits are read. The search starts again after each removal until none is
                // left.
                for (size_t at; (at = v.find("-- ")) != std::string::npos;) v.erase(at, 3);
                const std::vector<uint8_t> b = HexBytes(v);
                // Lines are joined in document order, so the comparison also fails if they are
                // written out of order.
                dumped.insert(dumped.end(), b.begin(), b.end());
            }
            EXPECT_EQ(dumped, whole) << path << " handle " << structure.handle;
        }
    }
}

// dmidecode's text for a string that is absent, ours for the same.
std::string AsOurs(const std::string& dmidecode_text) {
    // Only the exact text counts as absent; everything else is kept apart from trailing blanks.
    if (dmidecode_text == "Not Specified") return "Not available";
    return TrimRight(dmidecode_text);
}

// Whether dmidecode lists the line under any key of the record.
bool HasFlag(const DmiRecord& record, const std::string& text) {
    // Looks through all the lists, so callers need not know under which heading a flag is printed.
    // The line must match in full.
    for (const auto& [key, lines] : record.lists) {
        if (std::find(lines.begin(), lines.end(), text) != lines.end()) return true;
    }
    return false;
}

TEST(SmbiosAgainstDmidecode, TypesZeroToThreeAgree) {
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
    // Our property, dmidecode's field.
    const std::pair<const char*, const char*> bios_strings[] = {
        {"vendor", "Vendor"}, {"biosVersion", "Version"}, {"biosReleaseDate", "Release Date"}};
    // The serial number is left out of this table, and of the chassis table below, because each
    // needs its own handling of blanks.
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
            // Runs dmidecode once per type, so the i-th record pairs with our i-th element of that
            // type, both in table order.
            const std::vector<DmiRecord> decoded =
                RunDmidecode("--from-dump '" + path + "' -t " + std::to_string(type));
            std::vector<const XmlObject*> ours;
            for (const XmlObject* e : Children(root, "structure")) {
                if (Attribute(*e, "type") == std::to_string(type)) ours.push_back(e);
            }
            // Both lists are indexed with the same i below, so a difference in length must stop
            // here.
            ASSERT_EQ(ours.size(), decoded.size()) << path << " type " << type;
            for (size_t i = 0; i < ours.size(); ++i) {
                const XmlObject& e = *ours[i];
                const auto& d = decoded[i];
                auto field = [&](const char* key) { return d.Field(key); };
                if (type == 0) {
                    for (const auto& [mine, theirs] : bios_strings)
                        EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path;
                    const auto nested = Children(e, "structure");
                    // There is no nested element when the firmware reports its characteristics as
                    // not supported; only the strings are compared then.
                    if (nested.empty()) continue;
                    for (const auto& [mine, theirs] : bios_flags) {
                        // Compares in both directions: a set bit needs dmidecode's line, and a
                        // clear bit needs its absence.
                        EXPECT_EQ(Value(*nested[0], mine) == "Yes", HasFlag(d, theirs))
                            << path << " " << mine;
                    }
                    EXPECT_EQ(Value(*nested[0], "bios_shadowing") == "Allowed",
                              HasFlag(d, "BIOS shadowing is allowed"))
                        << path;
                } else if (type == 1) {
                    for (const auto& [mine, theirs] : system_strings) {
                        // A field that dmidecode does not print for this record, such as one
                        // beyond the structure's length, is not compared.
                        if (d.Has(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    }
                    std::string uuid = field("UUID");
                    // dmidecode has two texts, for all FFh and for all zeros, where ours has one
                    // for both.
                    if (uuid == "Not Present" || uuid == "Not Settable") {
                        EXPECT_EQ(Value(e, "universalUniqueID"), "UUID Not Present") << path;
                    } else {
                        // Brings dmidecode's form to ours by dropping the hyphens and raising the
                        // letters: "00112233-aabb" becomes "00112233AABB".
                        uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
                        for (char& c : uuid) c = static_cast<char>(toupper(c));
                        EXPECT_EQ(Value(e, "universalUniqueID"), uuid) << path;
                    }
                    const std::string serial = TrimRight(field("Serial Number"));
                    // A serial that fails this test is replaced by a fixed text in our output, so
                    // there is nothing to compare. Only the right side was trimmed, so a leading
                    // blank still counts in the decision.
                    if (SmbiosSerialHasText(serial)) {
                        EXPECT_EQ(Value(e, "serialNumber"), serial) << path;
                    }
                } else if (type == 2) {
                    for (const auto& [mine, theirs] : board_strings)
                        if (d.Has(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    // Goes by the raw code instead of our text, since the two programs spell the
                    // combined modules differently.
                    const uint32_t code =
                        static_cast<uint32_t>(std::stoul(smbiostest::Raw(e, "baseBoardType")));
                    // Code 0 has only a filler row, and codes above 13 lie past the end of the
                    // array; both are left unchecked.
                    if (code > 0 && code < std::size(board_types)) {
                        EXPECT_EQ(field("Type"), board_types[code]) << path;
                    }
                } else {
                    for (const auto& [mine, theirs] : chassis_strings)
                        if (d.Has(theirs)) {
                            EXPECT_EQ(Value(e, mine), AsOurs(field(theirs))) << path << " " << mine;
                        }
                    EXPECT_EQ(Value(e, "type"), field("Type")) << path;
                    std::string serial = field("Serial Number");
                    // Enclosure serials lose blanks on both sides: the leading ones here, the
                    // trailing ones in AsOurs. For a serial of blanks alone find_first_not_of
                    // returns npos, and erase then empties the string.
                    serial.erase(0, serial.find_first_not_of(' '));
                    EXPECT_EQ(Value(e, "serialNumber"), AsOurs(serial)) << path;
                }
            }
        }
    }
}

}  // namespace
