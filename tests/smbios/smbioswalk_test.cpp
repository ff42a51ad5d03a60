/*
 * Checks how raw SMBIOS table bytes are cut into structures and how structures without a decoder
 * end up as hex dumps. Built or hand-written bytes go through CutFirst to ReadSmbiosStructure when
 * one cut is examined, and through WalkBytes or WalkSmbiosStructures when a whole table is walked
 * and the resulting XML children are counted and read. Expected offsets follow from the layout: a
 * 4-byte header, the rest of the formatted area, then the strings and a closing NUL. The last test
 * covers the table that maps a type to its decoder.
 */
#include "smbios/smbioswalk.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbiosdecodertable.h"
#include "smbios/smbiosstructure.h"
#include "smbiostesting.h"

namespace {

using smbiosbuild::Structure;
using smbiosbuild::Table;
using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::WalkBytes;

std::vector<uint8_t> Bytes(const Structure& s) {
    std::vector<uint8_t> out;
    s.AppendTo(out);
    return out;
}

// What one cut gave. When `read` is false, CutFirst returns early and `length`, `extent` and
// `next` keep their zeros, so they say nothing about the input.
struct Cut {
    bool read = false;
    size_t length = 0;
    size_t extent = 0;
    uint32_t count = 0;
    SmbiosStringTable strings;
    size_t next = 0;  // offset of the next structure
};

Cut CutFirst(const std::vector<uint8_t>& bytes) {
    Cut cut;
    SmbiosStructureView view;
    // Null means that no structure could be read. Otherwise the pointer is where the next
    // structure would start, which may be the end of the bytes, so it is turned into an offset and
    // not dereferenced.
    const uint8_t* next =
        ReadSmbiosStructure(bytes.data(), bytes.data() + bytes.size(), view, cut.strings, cut.count);
    cut.read = next != nullptr;
    if (!cut.read) return cut;
    cut.length = view.Length();
    cut.extent = view.Extent();
    cut.next = static_cast<size_t>(next - bytes.data());
    return cut;
}

TEST(SmbiosWalk, CutsStructuresAndTheirStrings) {
    std::vector<uint8_t> many_strings = Bytes(Structure(200, 1).Byte(1));
    // The formatted area is 4 + 1 = 5 bytes, and the builder closes it with two NULs because no
    // string was added. Left in place, they would read as a finished, empty string set and hide
    // the 300 strings appended below.
    many_strings.resize(5);  // drop the empty string set
    for (int i = 1; i <= 300; ++i) {
        const std::string s = "s" + std::to_string(i);
        many_strings.insert(many_strings.end(), s.begin(), s.end());
        many_strings.push_back(0);
    }
    many_strings.push_back(0);
    // The NUL just added closes the string set. The next structure must be found here, after all
    // 300 strings, and not after the 255th, which is the last one kept.
    const size_t many_end = many_strings.size();
    many_strings.insert(many_strings.end(), {127, 4, 0, 0, 0, 0});

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t count;
        size_t next;
        std::vector<std::pair<size_t, std::string>> slots;
    };
    // The count includes the empty slot 0, so three strings give 4. In the second case 7 is the
    // header plus three string-number bytes, and 6 + 4 + 5 + 1 are the strings with their NULs and
    // the closing NUL, so `next` is 23. The string of blanks becomes empty but still takes slot 2,
    // otherwise "tab\t" would lose its number 3. In the last case "ab" is stored in slot 1
    // although the count stays 1, as its NUL is missing.
    const Case cases[] = {
        {"no strings: two NULs after the formatted area",
         Bytes(Structure(200, 1).Bytes({1, 2})),
         1,
         8,
         {{1, ""}}},
        {"strings, trailing blanks removed, a tab kept",
         Bytes(Structure(200, 1).String("two  ").String("   ").String("tab\t")),
         4,
         7 + 6 + 4 + 5 + 1,
         {{0, ""}, {1, "two"}, {2, ""}, {3, "tab\t"}, {4, ""}}},
        {"a string set that begins with a NUL",
         Bytes(Structure(200, 1).RawStringSet({0, 'a', 0, 0})),
         3,
         8,
         {{1, ""}, {2, "a"}}},
        {"more than 255 strings keep the first 255 and find the next structure",
         many_strings,
         256,
         many_end,
         {{1, "s1"}, {255, "s255"}}},
        {"a string set that runs into the end ends the walk",
         Bytes(Structure(200, 1).RawStringSet({'a', 'b', 0})),
         2,
         7,
         {{1, "ab"}}},
        {"a string without its NUL at the end",
         Bytes(Structure(200, 1).RawStringSet({'a', 'b'})),
         1,
         6,
         {{1, "ab"}}},
    };
    for (const Case& c : cases) {
        const Cut cut = CutFirst(c.bytes);
        ASSERT_TRUE(cut.read) << c.name;
        EXPECT_EQ(cut.count, c.count) << c.name;
        EXPECT_EQ(cut.next, c.next) << c.name;
        for (const auto& [slot, text] : c.slots)
            EXPECT_EQ(cut.strings[slot], text) << c.name << " slot " << slot;
    }
}

TEST(SmbiosWalk, ReadsOnlyWhatTheTableHolds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool read;
        size_t length;
        size_t next;
    };
    // A header needs 4 bytes, so fewer bytes or a smaller claimed length give no structure. A
    // claim of 0x1B (27) with 7 bytes present is still read, with its length clipped to 7. With a
    // single NUL at the end, `next` is 7, the end of the table.
    const Case cases[] = {
        {"header cut by the end", {1, 0x1B, 0}, false, 0, 0},
        {"length below 4", {1, 3, 0, 0, 0, 0}, false, 0, 0},
        {"length 0", {1, 0, 0, 0, 0, 0}, false, 0, 0},
        {"formatted area cut by the end", {1, 0x1B, 0, 1, 5, 6, 7}, true, 7, 7},
        {"formatted area ends at the end", {1, 6, 0, 1, 5, 6}, true, 6, 6},
        {"one NUL after the formatted area", {1, 6, 0, 1, 5, 6, 0}, true, 6, 7},
    };
    for (const Case& c : cases) {
        const Cut cut = CutFirst(c.bytes);
        EXPECT_EQ(cut.read, c.read) << c.name;
        if (!cut.read) continue;
        EXPECT_EQ(cut.length, c.length) << c.name;
        EXPECT_EQ(cut.next, c.next) << c.name;
        EXPECT_LE(cut.extent, c.bytes.size()) << c.name;
    }
}

TEST(SmbiosWalk, ViewReadsZeroPastTheFormattedArea) {
    const uint8_t bytes[] = {1, 6, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD};
    // The formatted area is 6 bytes within an extent of 8. CC and DD really exist in memory, so a
    // getter that used the wrong limit would show up as a nonzero value.
    const SmbiosStructureView view(bytes, 6, 8);
    EXPECT_EQ(view.Handle(), 0x1234);
    EXPECT_EQ(view.Word(4), 0xBBAA);
    EXPECT_EQ(view.Byte(5), 0xBB);
    EXPECT_EQ(view.Byte(6), 0) << "the string set is not part of the formatted area";
    // Word(5) needs bytes 5 and 6 and only the first is inside; the whole field reads as 0, not as
    // a partial BBh.
    EXPECT_EQ(view.Word(5), 0) << "a field that straddles the end";
    EXPECT_EQ(view.Dword(3), 0u);
    EXPECT_EQ(view.Qword(static_cast<size_t>(-1)), 0u) << "no overflow of offset + width";
    EXPECT_TRUE(view.Holds(5, 1));
    EXPECT_FALSE(view.Holds(6, 1));
    EXPECT_TRUE(view.Holds(6, 0));
}

TEST(SmbiosWalk, StopsWhereTheRoadSays) {
    Table t;
    t.Add(240, 1);
    t.Add(241, 2).String("x");
    // The end-of-table structure stands before the last one, so a walk that stops at it and a walk
    // that goes on give different counts.
    t.Add(127, 3);
    t.Add(242, 4);
    const std::vector<uint8_t> bytes = t.Bytes();

    EXPECT_EQ(Children(WalkBytes(bytes), "structure").size(), 3u) << "the WMI road ends after type 127";

    SmbiosEntryPointFields entry;
    entry.table_length = static_cast<uint16_t>(bytes.size());
    struct Case {
        const char* name;
        uint16_t count;
        size_t available;
        size_t expected;
    };
    // This walk is bounded by the structure count and the available bytes, and type 127 does not
    // end it. The first structure takes 6 bytes, header and two NULs, so with 7 available the one
    // byte left cannot hold another header and one element results.
    const Case cases[] = {
        {"the structure count", 2, bytes.size(), 2},
        {"every structure, the end-of-table one and what follows", 4, bytes.size(), 4},
        {"a count beyond the table", 100, bytes.size(), 4},
        {"the bytes available", 100, 7, 1},
        {"nothing available", 100, 0, 0},
    };
    for (const Case& c : cases) {
        entry.structure_count = c.count;
        XmlObject root;
        root.SetName("structure");
        WalkSmbiosStructures(entry, bytes.data(), c.available, root);
        EXPECT_EQ(Children(root, "structure").size(), c.expected) << c.name;
    }
}

TEST(SmbiosWalk, UnknownStructuresBecomeHexDumps) {
    Table t;
    // Coming first, type 127 must keep the two structures behind it out of the result. The second
    // table below repeats those two without it to get their dumps.
    t.Add(127, 0x7F00);
    t.Add(150, 0x0102).Bytes({1, 2, 3, 4, 5, 6, 7, 8}).String("AB");
    t.Add(151, 0x0103);
    const XmlObject root = WalkBytes(t.Bytes());
    const std::vector<const XmlObject*> s = Children(root, "structure");
    ASSERT_EQ(s.size(), 1u) << "type 127 ends the WMI road";
    EXPECT_EQ(Attribute(*s[0], "name"), "SMBSTRUCT7F00");
    EXPECT_EQ(Attribute(*s[0], "type"), "127");
    EXPECT_EQ(Attribute(*s[0], "caption"), "SMBIOS Structure Type 127");
    EXPECT_EQ(smbiostest::AttributeNames(*s[0]),
              (std::vector<std::string>{"refnum", "name", "type", "caption", "handle"}));
    EXPECT_EQ(Attribute(*s[0], "handle"), "7F00h");
    // The bytes are type 7Fh, length 4, the handle with its low byte first and the two NULs;
    // dashes fill the line up to eight places.
    EXPECT_EQ(smbiostest::Value(*s[0], "SmbiosStructureData"), "7F 04 00 7F 00 00 -- -- ");

    Table u;
    u.Add(150, 0x0102).Bytes({1, 2, 3, 4, 5, 6, 7, 8}).String("AB");
    u.Add(151, 0x0103);
    const XmlObject dumps = WalkBytes(u.Bytes());
    const std::vector<const XmlObject*> d = Children(dumps, "structure");
    ASSERT_EQ(d.size(), 2u);
    const std::vector<const XmlObject*> lines = Children(*d[0], "property");
    // Header 4, data 8 and one string-number byte make the 13. With "AB", its NUL and the closing
    // NUL there are 17 bytes, split into lines of 8, 8 and 1.
    ASSERT_EQ(lines.size(), 3u)
        << "13 bytes of formatted area, 4 of strings: the next structure is not dumped";
    EXPECT_EQ(Attribute(*lines[0], "caption"), "SMBIOS Structure Data at offset 0x0:");
    EXPECT_EQ(Attribute(*lines[0], "value"), "96 0D 02 01 01 02 03 04 ");
    EXPECT_EQ(Attribute(*lines[1], "caption"), "SMBIOS Structure Data at offset 0x8:");
    EXPECT_EQ(Attribute(*lines[1], "value"), "05 06 07 08 01 41 42 00 ");
    EXPECT_EQ(Attribute(*lines[1], "description"), "Raw hex dump of unrecognized SMBIOS entry");
    EXPECT_EQ(Attribute(*lines[1], "raw"), "Not available");
    EXPECT_EQ(Attribute(*lines[2], "value"), "00 -- -- -- -- -- -- -- ");
    EXPECT_EQ(smbiostest::Value(*d[1], "SmbiosStructureData"), "97 04 03 01 00 00 -- -- ");
}

TEST(SmbiosWalk, TwelveByteAreaGivesALineAtOffsetEight) {
    Table t;
    // 4 + 8 bytes and two NULs make 14, so the second line holds the last four data bytes, the
    // NULs and two fillers.
    t.Add(150, 1).Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    t.Add(151, 2).Zeros(12);
    const XmlObject root = WalkBytes(t.Bytes());
    const std::vector<const XmlObject*> s = Children(root, "structure");
    ASSERT_EQ(s.size(), 2u);
    const std::vector<const XmlObject*> lines = Children(*s[0], "property");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Attribute(*lines[1], "value"), "05 06 07 08 00 00 -- -- ");
    EXPECT_EQ(Children(*s[1], "property").size(), 3u) << "16 bytes of formatted area and two NULs";
}

TEST(SmbiosDecoderTable, RowsAreOrderedUniqueAndKnown) {
    // The types that have a decoder of their own once every family is in.
    std::set<int> known;
    for (int t = 0; t <= 35; ++t) known.insert(t);
    for (int t : {38, 39, 224, 228, 230, 236}) known.insert(t);
    for (int t = 193; t <= 222; ++t) known.insert(t);

    const SmbiosDecoderRow* rows = SmbiosDecoderTable();
    const size_t count = SmbiosDecoderRowCount();
    EXPECT_EQ(rows[count].decoder, nullptr) << "the end row";
    for (size_t i = 0; i < count; ++i) {
        EXPECT_NE(rows[i].decoder, nullptr);
        // The set is only an upper limit: a row for a type outside it fails, while a listed type
        // without a row passes.
        EXPECT_TRUE(known.count(rows[i].type))
            << "type " << int(rows[i].type) << " has no decoder of its own";
        if (i > 0) {
            EXPECT_LT(rows[i - 1].type, rows[i].type) << "ascending, one row per type";
        }
        EXPECT_EQ(FindSmbiosDecoder(rows[i].type), rows[i].decoder);
    }
    // These types lie in the gaps of `known` or just beyond its ranges. The lookup must answer the
    // hex-dump decoder for them, not null.
    for (int t : {36, 37, 40, 127, 192, 223, 255}) {
        EXPECT_EQ(FindSmbiosDecoder(static_cast<uint8_t>(t)), &DecodeUnknownStructure) << "type " << t;
    }
}

}  // namespace
