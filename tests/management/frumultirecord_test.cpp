// The multi-record list and the maker's port records (subtypes 30h and 32h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frutesting.h"

namespace {

using frubuild::Bytes;
using frubuild::MezzPorts;
using frubuild::Record;
using frutest::Parse;

// A subtype-32h record without addresses: the smallest record the walk collects.
Bytes Small(bool last = false, uint8_t type = 0xD0) {
    // The data is 12 bytes and the record header 5, so one such record takes 17 bytes; the cases
    // that cut the image's end count on this size.
    return Record(type, frubuild::WwidData({}, {}, 0), last);
}

// The nameless elements the walk collected, one per subtype-30h or 32h record.
std::vector<const XmlObject*> RecordElements(const XmlObject& document) {
    // Follows the document's fixed nesting down to the second part, which holds the record
    // elements. Documents without that nesting give an empty list instead of a failure. The
    // pointers lead into the document, so it must be a named object that outlives them.
    std::vector<const XmlObject*> found;
    if (document.ChildCount() == 0) return found;
    const XmlObject& outer = *document.ChildrenBegin();
    if (outer.ChildCount() == 0) return found;
    const XmlObject& inner = *outer.ChildrenBegin();
    if (inner.ChildCount() < 2) return found;
    const XmlObject& records = *(inner.ChildrenBegin() + 1);
    for (auto it = records.ChildrenBegin(); it != records.ChildrenEnd(); ++it) found.push_back(&*it);
    return found;
}

// The board area gives the tests a known product name, with which they can check that the areas
// are read however the record list ends.
Bytes WithBoard(const std::vector<Bytes>& records) {
    return frubuild::Image()
        .Board(frubuild::Board().Add({"Maker", "Mezz", "SN1", "PN1", "ff"}))
        .Records(records)
        .Build();
}

TEST(FruMultiRecordList, Walk) {
    Bytes bad_header = Small();
    // Byte 4 is the header's own checksum. With it wrong, the length cannot be relied on to find
    // the next record, so the walk has to end.
    ++bad_header[4];
    Bytes bad_record = Small();
    // Byte 3, the checksum of the data, is part of the header's sum. Lowering byte 4 by the same
    // amount keeps the header valid, so only the data check fails and the walk can step over the
    // record.
    ++bad_record[3];
    --bad_record[4];
    // The maker's number and the subtype take 4 bytes, so 247 more make 251, one over the limit of
    // 250.
    Bytes long_record = Record(0xD0, frubuild::MakerData(0x32, Bytes(247, 0)));
    ASSERT_EQ(long_record[2], 251);
    // The header adds up correctly, D0 + 02 + 2E = 100h, so it is the length of 0 that ends the
    // walk and not a checksum.
    const Bytes empty{0xD0, 0x02, 0x00, 0x00, 0x2E};
    // The data carries the same subtype as a record that is collected, so only the type C0h can be
    // what ends the walk.
    const Bytes oem = Record(0xC0, frubuild::MakerData(0x32, {0, 0, 0, 0, 0, 0}));
    std::vector<Bytes> thirty_three(33, Small());
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        size_t cut;  // bytes taken off the image's end
        size_t collected;
        FruStatus status;
    } cases[] = {
        {"the end-of-list bit ends the list", {Small(), Small(), Small(true), Small()}, 0, 3, kFruParsedOk},
        {"without it the list ends with the image", {Small(), Small(), Small()}, 0, 3, kFruParsedOk},
        {"types 00h, 01h and 02h are read too",
         {Small(false, 0x00), Small(false, 0x01), Small(true, 0x02)},
         0,
         3,
         kFruParsedOk},
        {"type C0h ends the walk", {Small(), oem, Small()}, 0, 1, kFruUnknownRecordType},
        {"length 0 ends the walk", {Small(), empty, Small()}, 0, 1, kFruParsedOk},
        {"a bad header checksum ends the walk", {Small(), bad_header, Small()}, 0, 1, kFruChecksumError},
        {"a bad record checksum skips the record",
         {Small(), bad_record, Small(true)},
         0,
         2,
         kFruChecksumError},
        {"a record longer than 250 bytes ends the walk", {Small(), long_record, Small()}, 0, 1, kFruParsedOk},
        {"33 records: 32 are read", thirty_three, 0, 32, kFruParsedOk},
        {"a record cut by the image's end fails its checksum", {Small(), Small()}, 9, 1, kFruChecksumError},
        {"a header cut by the image's end ends the list", {Small(), Small()}, 13, 1, kFruParsedOk},
    };
    for (const Case& c : cases) {
        Bytes image = WithBoard(c.records);
        // The last record has 17 bytes. Cutting 9 leaves 8: a whole header and 3 bytes of data, so
        // the data checksum fails. Cutting 13 leaves 4, less than a header, and the list ends
        // without an error.
        image.resize(image.size() - c.cut);
        VarnFruParser parser;
        const XmlObject document = Parse(parser, image);
        EXPECT_EQ(RecordElements(document).size(), c.collected) << c.name;
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
        // However the list ends, the board area's text must be there.
        EXPECT_EQ(parser.Texts().board_product_name, "Mezz") << c.name;
    }
}

// The next header follows the record, wherever the list lies: here before the board area, which
// is read all the same.
TEST(FruMultiRecordList, ListBeforeTheAreas) {
    const Bytes image = frubuild::Image()
                            .Records({Small(), Small(true)})
                            .Product(frubuild::Product().Add({"Maker", "Kit"}))
                            .Board(frubuild::Board().Add({"Maker", "Mezz", "SN1", "PN1", "ff"}))
                            .Build();
    // Header byte 5 is the list's offset in units of 8 bytes, so 1 puts it directly behind the
    // header. Without this check the test could pass with the list in its usual place.
    ASSERT_EQ(image[5], 1);
    VarnFruParser parser;
    const XmlObject document = Parse(parser, image);
    EXPECT_EQ(parser.GetStatus(), kFruParsedOk);
    EXPECT_EQ(RecordElements(document).size(), 2u);
    EXPECT_EQ(parser.Texts().board_product_name, "Mezz");
    EXPECT_EQ(parser.Texts().product_name, "Kit");
}

TEST(FruMultiRecordList, SubtypeLogLines) {
    struct Case {
        uint8_t subtype;
        const char* line;
    } cases[] = {
        {0x02, "Parsing the MREC subtype 0x02\n"},
        {0x30, "Parsing the MREC subtype 0x30\n"},
        {0x31, "Parsing the MREC subtype 0x31\n"},
        {0x3A, "Parsing the MREC subtype: 0X3a and ignoring......\n"},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the parse, and a new one per case keeps the lines of
        // earlier cases out. The whole log is compared, so an extra line fails too.
        frutest::LogCapture log;
        VarnFruParser parser;
        Parse(parser, WithBoard({Record(0xD0, frubuild::MakerData(c.subtype, {0x01}), true)}));
        EXPECT_EQ(log.Text(), c.line) << int(c.subtype);
    }
}

TEST(FruMultiRecordList, WwidRecordLogsItsBytes) {
    frutest::LogCapture log;
    VarnFruParser parser;
    const Bytes data = frubuild::WwidData({}, {}, 0);
    ASSERT_EQ(data.size(), 12u);
    Parse(parser, WithBoard({Record(0xD0, data, true)}));
    // The length is printed in hexadecimal, c for 12. The line breaks after the eleventh byte, so
    // the twelfth stands alone on the next line.
    EXPECT_EQ(log.Text(),
              "Parsing the MREC subtype 0x32\nMulti Record info Length = c\n"
              "  00    0b    1f    32    00    00    00    02    aa    bb    00  \n  00  \n");
}

TEST(FruMezzPortRecord, Addresses) {
    const Bytes a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const Bytes b{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const std::string A = "00:11:22:33:44:55:66:77", B = "88:99:aa:bb:cc:dd:ee:ff";
    // Starts from a record in which ports 0 and 1 are present and tested, with one address for
    // each, and applies the case's change to it, so a case names only what differs.
    auto ports = [&](auto change) {
        MezzPorts p;
        p.present = {0, 1};
        p.tested = {0, 1};
        p.addresses = {a, b};
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        MezzPorts record;
        std::vector<std::string> expected;  // the present ports' addresses, in port order
    } cases[] = {
        {"present and tested ports take the addresses in order", ports([](MezzPorts&) {}), {A, B}},
        {"a port whose test bytes are both 0 takes none",
         ports([](MezzPorts& p) {
             // Port 1 gets an empty value but uses up no address, so the second one goes to port
             // 5.
             p.present = {0, 1, 5}, p.tested = {0, 5};
         }),
         {A, "", B}},
        {"the shared test byte serves every port",
         ports([](MezzPorts& p) { p.tested = {}, p.shared_test = 1; }),
         {A, B}},
        {"port 2 shares port 1's address and port 4 port 3's",
         ports([](MezzPorts& p) {
             // Ports 2 and 4 are not tested and still show an address: each repeats that of the
             // port before it and takes none from the list.
             p.present = {1, 2, 3, 4}, p.tested = {1, 3};
         }),
         {A, A, B, B}},
        {"no descriptors: no addresses", ports([](MezzPorts& p) { p.descriptor_count = 0; }), {"", ""}},
        {"81 descriptors: no addresses", ports([](MezzPorts& p) { p.descriptor_count = 81; }), {"", ""}},
        {"an unknown descriptor type: no addresses",
         ports([](MezzPorts& p) {
             // The type is in the high four bits, here 9.
             p.descriptors = {0x90, 'X', 0};
         }),
         {"", ""}},
        {"descriptors of type 0, text and 15",
         ports([](MezzPorts& p) {
             // Three descriptors of 2, 5 and 2 bytes, the text one running up to its zero byte.
             // The addresses follow them, so a wrong length for one of them would shift both
             // addresses.
             p.descriptors = {0x00, 0x00, 0x21, 'L', 'A', 'N', 0, 0xF0, 0}, p.descriptor_count = 3;
         }),
         {A, B}},
        {"descriptors that run past the record: no addresses",
         ports([](MezzPorts& p) { p.descriptor_count = 5, p.width = 0, p.addresses = {}; }),
         {"", ""}},
        {"nine-byte addresses keep 23 characters",
         ports([](MezzPorts& p) {
             // Eight bytes make 8 * 3 - 1 = 23 characters, so the ninth byte is not shown. It is
             // still stepped over: the second address starts with its own first byte, 09.
             p.width = 9;
             p.addresses = {Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}};
         }),
         {"01:02:03:04:05:06:07:08", "09:08:07:06:05:04:03:02"}},
        {"the last address ends with the record",
         ports([&](MezzPorts& p) {
             // Only two of the eight bytes are left for the second address, and those two are
             // shown. The lists of subtype 32h drop an incomplete address instead.
             p.addresses = {a, Bytes{0xAB, 0xCD}};
         }),
         {A, "ab:cd"}},
        {"no room left: the later ports take none",
         ports([](MezzPorts& p) {
             // Port 2 repeats port 1's address although it is tested itself. Both addresses are
             // then used up, so port 6 has an empty value.
             p.present = {0, 1, 2, 6}, p.tested = {0, 1, 2, 6};
         }),
         {A, B, B, ""}},
    };
    for (const Case& c : cases) {
        VarnFruParser parser;
        const XmlObject document = Parse(parser, WithBoard({Record(0xD0, c.record.Build(), true)}));
        const std::vector<frutest::Property> properties =
            frutest::Properties(*RecordElements(document).at(0));
        std::vector<std::string> values;
        for (size_t i = 0; i < properties.size(); ++i) {
            // The number counts the present ports and is not the port's own: with ports 0, 1 and 5
            // present, port 5 is MezzPortID2.
            EXPECT_EQ(properties[i].name, "MezzPortID" + std::to_string(i)) << c.name;
            EXPECT_EQ(properties[i].caption, "World Wide Part Number" + std::to_string(i)) << c.name;
            values.push_back(properties[i].value);
        }
        EXPECT_EQ(values, c.expected) << c.name;
        // Ports without an address, and descriptors that cannot be read, do not count as parse
        // errors.
        EXPECT_EQ(parser.GetStatus(), kFruParsedOk) << c.name;
    }
}

// The MezzPortID counter runs across the records of one image; subtype-32h entries are numbered on
// from it without moving it, and each 32h record lists every address read so far.
TEST(FruMezzPortRecord, NumberingAcrossRecords) {
    MezzPorts first;
    first.present = {0, 1};
    first.tested = {0, 1};
    first.addresses = {Bytes(8, 0x01), Bytes(8, 0x02)};
    MezzPorts second;
    second.present = {3};
    second.tested = {3};
    second.addresses = {Bytes(8, 0x03)};
    const Bytes wwid_a = frubuild::WwidData({{0xA1, 0xA2}, {0xA3, 0xA4}}, {{0xB1, 0xB2, 0xB3}});
    const Bytes wwid_b = frubuild::WwidData({}, {{0xC1}}, 3);
    VarnFruParser parser;
    const XmlObject document =
        Parse(parser, WithBoard({Record(0xD0, first.Build()), Record(0xD0, wwid_a),
                                 Record(0xD0, second.Build()), Record(0xD0, wwid_b, true)}));
    const std::vector<const XmlObject*> records = RecordElements(document);
    ASSERT_EQ(records.size(), 4u);
    struct Row {
        const char* name;
        const char* value;
    };
    // The first record moves the counter to 2. The second lists its three addresses as 2 to 4 and
    // leaves the counter there, so the third record's port is MezzPortID2 again and moves it to 3.
    // The last record lists the three earlier addresses and its own from 3 to 6.
    const std::vector<std::vector<Row>> expected = {
        {{"MezzPortID0", "01:01:01:01:01:01:01:01"}, {"MezzPortID1", "02:02:02:02:02:02:02:02"}},
        {{"MezzPortID2", "a1:a2"}, {"MezzPortID3", "a3:a4"}, {"MezzPortID4", "b1:b2:b3"}},
        {{"MezzPortID2", "03:03:03:03:03:03:03:03"}},
        {{"MezzPortID3", "a1:a2"},
         {"MezzPortID4", "a3:a4"},
         {"MezzPortID5", "b1:b2:b3"},
         {"MezzPortID6", "c1"}},
    };
    for (size_t r = 0; r < records.size(); ++r) {
        const std::vector<frutest::Property> properties = frutest::Properties(*records[r]);
        ASSERT_EQ(properties.size(), expected[r].size()) << r;
        for (size_t i = 0; i < properties.size(); ++i) {
            EXPECT_EQ(properties[i].name, expected[r][i].name) << r;
            EXPECT_EQ(properties[i].value, expected[r][i].value) << r;
        }
    }
    EXPECT_TRUE(parser.HasRecordAddresses());
}

TEST(FruWwidRecord, ListsBoundedByTheRecord) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::string> addresses;
        bool supplied;
    } cases[] = {
        {"two lists", frubuild::WwidData({{0x01, 0x02}}, {{0x03}, {0x04}}), {"01:02", "03", "04"}, true},
        {"no addresses", frubuild::WwidData({}, {}), {}, false},
        {"a list claiming more than the record holds keeps the whole addresses",
         [] {
             Bytes d = frubuild::WwidData({{0x01, 0x02}, {0x03, 0x04}}, {});
             // The count claims 200 addresses, but after the cut only the bytes 01 02 03 remain.
             // They hold one whole address of two bytes, and the single 03 is dropped.
             d[d.size() - 7] = 200;   // the first list's count
             d.resize(d.size() - 2);  // drops the second list's count and half an address
             return d;
         }(),
         {"01:02"},
         true},
        {"the skipped parts lie past the record",
         frubuild::MakerData(0x32, {0x00, 0x00, 0xF0, 0x01, 0x01}),
         {},
         false},
    };
    for (const Case& c : cases) {
        // The address list grows from record to record within a parser, so each case needs a new
        // one.
        VarnFruParser parser;
        Parse(parser, WithBoard({Record(0xD0, c.data, true)}));
        EXPECT_EQ(parser.AddressList(), c.addresses) << c.name;
        // The flag tells whether an address was really read: a record of this subtype with empty
        // lists leaves it false.
        EXPECT_EQ(parser.HasRecordAddresses(), c.supplied) << c.name;
    }
}

}  // namespace
