// The FRU image walk: image size, common header, the four areas and their fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frutesting.h"

namespace {

using frubuild::Bytes;
using frutest::Parse;
using frutest::Value;

// Thirteen texts, one for each field read from a chassis, board or product area. Tests that damage
// one area compare what is left of the others. The product area is added last and ends the image,
// which FieldsOfEveryArea relies on when it takes the image's last byte for the product checksum.
Bytes ThreeAreaImage() {
    return frubuild::Image()
        .Chassis(frubuild::Chassis().Add({"CH-PN-1", "CH-SN-1"}))
        .Board(frubuild::Board().Add({"Maker", "Mezz NIC", "SN0001", "PN-42", "file.fru"}))
        .Product(frubuild::Product().Add({"Maker", "Mezz NIC kit", "SKU-7", "1.0", "PSN9", "TAG3"}))
        .Build();
}

// Chassis area at 8, board area at 16, product area at 32: header 01 00 01 02 04 00 00 F8.
Bytes CompactImage() {
    // The header counts offsets in units of eight bytes, so 01, 02 and 04 stand for 8, 16 and 32.
    // The header must sum to 0 modulo 256: 01 + 01 + 02 + 04 = 08, and F8 completes it.
    return frubuild::Image()
        .Chassis(frubuild::Chassis().Add(Bytes{0x41, 0x12}))
        .Board(frubuild::Board().Add("Mk"))
        .Product(frubuild::Product().Add({"Maker", "Kit"}))
        .Build();
}

// Both limits are probed one byte outside, at 7 and 1025. The missing image comes with the
// acceptable size 8, so only the null pointer can be the reason for its refusal.
TEST(FruImage, SizeOutsideEightTo1024BytesIsRefused) {
    struct Case {
        const char* name;
        size_t size;
        bool null_image;
    } cases[] = {
        {"missing", 8, true}, {"7 bytes", 7, false}, {"1025 bytes", 1025, false}, {"empty", 0, false}};
    for (const Case& c : cases) {
        Bytes image = ThreeAreaImage();
        // Shortening keeps the start of a valid image and growing appends zeros, so the header
        // bytes still present are good and the size alone decides the outcome.
        image.resize(c.size, 0);
        VarnFruParser parser;
        const XmlObject document =
            parser.ParseFru(c.null_image ? nullptr : image.data(), static_cast<uint32_t>(c.size), 0, false);
        EXPECT_EQ(parser.GetStatus(), kFruBadImageSize) << c.name;
        // The error property must be the only one in the document: a refused image yields no area
        // fields, not even empty ones.
        EXPECT_EQ(frutest::PropertyNames(document), std::vector<std::string>{"fruReadBufEmptyError"})
            << c.name;
        // ValidateHeader makes the same size and null check when called directly. It runs on the
        // parser that has already failed, and the status must still name the image size
        // afterwards.
        EXPECT_FALSE(
            parser.ValidateHeader(c.null_image ? nullptr : image.data(), static_cast<uint32_t>(c.size)));
        EXPECT_EQ(parser.GetStatus(), kFruBadImageSize) << c.name;
    }
}

// Each case changes one header byte, and the status, log, document and ValidateHeader must then
// agree on whether the header holds.
TEST(FruHeader, ChecksAndStatus) {
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        // When true, the byte is set through SetHeaderByte and the sum stays right, so the version
        // check is what fails. When false, `value` is not used and the byte is just raised by one:
        // F8 becomes F9 and the header sums to 01.
        bool fix_checksum;
        FruStatus status;
        const char* log;
    } cases[] = {
        {"valid", 0, 0x01, true, kFruParsedOk, ""},
        {"checksum off by one", 7, 0, false, kFruChecksumError, "Failed to get a valid EEPROM header!\n"},
        {"version 02h", 0, 0x02, true, kFruBadHeader,
         "Invalid header\nFailed to get a valid EEPROM header!\n"},
    };
    for (const Case& c : cases) {
        Bytes image = CompactImage();
        // Pins the layout before any damage, so that a change in the image builder shows up here
        // and not as a puzzling status further down.
        ASSERT_EQ(Bytes(image.begin(), image.begin() + 8),
                  (Bytes{0x01, 0x00, 0x01, 0x02, 0x04, 0x00, 0x00, 0xF8}));
        if (c.fix_checksum)
            frubuild::SetHeaderByte(image, c.at, c.value);
        else
            ++image[c.at];
        VarnFruParser parser;
        frutest::LogCapture log;
        const XmlObject document = Parse(parser, image);
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
        EXPECT_EQ(log.Text(), c.log) << c.name;
        const bool valid = c.status == kFruParsedOk;
        // Compares two truth values: fruHeaderError has to be absent for a valid header and
        // present for a refused one. The next check adds that no area is read behind a refused
        // header.
        EXPECT_EQ(Value(document, "fruHeaderError") == "<absent>", valid) << c.name;
        EXPECT_EQ(Value(document, "boardManufactureName"), valid ? "Mk" : "<absent>") << c.name;
        // A fresh parser, so that the answer comes from the image and not from a status left
        // behind by the parse above.
        VarnFruParser checker;
        EXPECT_EQ(checker.ValidateHeader(image.data(), static_cast<uint32_t>(image.size())), valid) << c.name;
    }
}

// The result is the largest offset in bytes, and the index is the header byte it came from. In the
// first case 06h in header byte 5 gives 6 x 8 = 48 and index 5. With nothing usable the result is
// 0, the index stays 1 and the status is kFruBadAreaLength.
TEST(FruHeader, FindLastArea) {
    struct Case {
        const char* name;
        Bytes offsets;  // header bytes 1 to 5
        uint32_t expected;
        uint8_t index;
        FruStatus status;
    } cases[] = {
        {"multi-record last", {0x01, 0x02, 0x04, 0x00, 0x06}, 48, 5, kFruParsedOk},
        {"all absent", {0, 0, 0, 0, 0}, 0, 1, kFruBadAreaLength},
        {"equal offsets: the first wins", {0x00, 0x09, 0x09, 0x02, 0x00}, 72, 2, kFruParsedOk},
        {"80h and more never larger", {0x00, 0x01, 0x80, 0xFF, 0x00}, 8, 2, kFruParsedOk},
        {"internal use last", {0x7E, 0x01, 0x02, 0x03, 0x04}, 1008, 1, kFruParsedOk},
        {"internal use at 1024", {0x80, 0x01, 0, 0, 0}, 1024, 1, kFruParsedOk},
        {"internal use past 1024", {0x81, 0x01, 0, 0, 0}, 0, 1, kFruBadAreaLength},
    };
    for (const Case& c : cases) {
        Bytes header{0x01};
        header.insert(header.end(), c.offsets.begin(), c.offsets.end());
        // Fills up the reserved byte and the checksum with zeros. The sum is then wrong, yet good
        // offsets still give kFruParsedOk, because FindLastArea does not check the header.
        header.resize(8, 0);
        VarnFruParser parser;
        uint8_t index = 0;
        EXPECT_EQ(parser.FindLastArea(header.data(), &index), c.expected) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
    }
}

// The top two bits of the type/length byte choose the coding and the low six give the count of
// data bytes: 43h is BCD plus with three bytes, whose six half-bytes 1 2 3 A 5 B read "123 5-".
// Six-bit text is packed from the low bits up, so three bytes give four characters; a fourth byte
// completes only a fifth character and its last two bits are dropped.
TEST(FruField, DecodeTypeLength) {
    struct Case {
        const char* name;
        Bytes area;  // a type/length byte at 0, then its data
        // Counts the terminator as well: room 24 yields at most 23 characters, which is why the
        // 26-letter field ends at W.
        size_t room;
        std::string expected;
        bool binary;
    } cases[] = {
        {"BCD plus", {0x43, 0x12, 0x3A, 0x5B}, 65, "123 5-", false},
        {"BCD plus reserved digits", {0x42, 0xCD, 0xEF}, 65, ".  B", false},
        {"eight-bit", {0xC3, 0x41, 0x42, 0x43}, 65, "ABC", false},
        {"six-bit packed", {0x83, 0x29, 0xDC, 0xA6}, 65, "IPMI", false},
        {"six-bit, four bytes give five characters", {0x84, 0x29, 0xDC, 0xA6, 0x29}, 65, "IPMII", false},
        {"binary", {0x02, 0x41, 0x42}, 65, "", true},
        {"length 0", {0xC0}, 65, "", false},
        {"cut at the area's end", {0xC5, 0x41, 0x42}, 65, "AB", false},
        {"eight-bit stops at a zero byte (UCS-2 text)", {0xC4, 0x41, 0x00, 0x42, 0x00}, 65, "A", false},
        {"eight-bit in the chassis room",
         {0xDA, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
          'N',  'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'},
         24,
         "ABCDEFGHIJKLMNOPQRSTUVW",
         false},
    };
    for (const Case& c : cases) {
        const FruBytes area(c.area);
        FruFieldCursor cursor(area, 0);
        FruField field;
        ASSERT_TRUE(cursor.Next(field)) << c.name;
        // Starts as the opposite of the expected value, so the check below passes only if the call
        // really writes the flag, for text as well as for binary fields.
        bool binary = !c.binary;
        EXPECT_EQ(VarnFruParser::DecodeTypeLength(area, field, c.room, &binary), c.expected) << c.name;
        EXPECT_EQ(binary, c.binary) << c.name;
    }
}

// The longest fields of each coding stop one short of their room, leaving the terminator its place.
TEST(FruField, LongestFieldsLeaveRoomForTheTerminator) {
    struct Case {
        const char* name;
        uint8_t type;
        size_t room;
        size_t characters;
    } cases[] = {
        {"BCD plus, chassis", 0x40, 24, 23}, {"BCD plus, board", 0x40, 65, 64},
        {"six-bit, chassis", 0x80, 24, 23},  {"six-bit, board", 0x80, 65, 64},
        {"eight-bit, board", 0xC0, 65, 63},
    };
    for (const Case& c : cases) {
        // Setting the low six bits claims 63 data bytes, the most a field can have. That makes 126
        // BCD-plus digits or 84 six-bit characters, both cut by the room, but only 63 eight-bit
        // characters, which fit in 65 uncut.
        Bytes area{static_cast<uint8_t>(c.type | 0x3F)};
        // One type/length byte and 63 data bytes. The filler must not be zero, or the eight-bit
        // case would end at its first character.
        area.resize(64, 0x11);
        const FruBytes view(area);
        FruFieldCursor cursor(view, 0);
        FruField field;
        ASSERT_TRUE(cursor.Next(field));
        EXPECT_EQ(VarnFruParser::DecodeTypeLength(view, field, c.room).size(), c.characters) << c.name;
    }
}

TEST(FruAreas, FieldsOfEveryArea) {
    const Bytes image = ThreeAreaImage();
    VarnFruParser parser;
    Parse(parser, image);
    EXPECT_EQ(parser.GetStatus(), kFruParsedOk);
    const FruTexts& t = parser.Texts();
    EXPECT_EQ(
        (std::vector<std::string>{t.chassis_part_number, t.chassis_serial_number, t.board_manufacturer,
                                  t.board_product_name, t.board_serial_number, t.board_part_number,
                                  t.board_fru_file_id, t.product_manufacturer, t.product_name,
                                  t.product_part_number, t.product_version, t.product_serial_number,
                                  t.product_asset_tag}),
        (std::vector<std::string>{"CH-PN-1", "CH-SN-1", "Maker", "Mezz NIC", "SN0001", "PN-42", "file.fru",
                                  "Maker", "Mezz NIC kit", "SKU-7", "1.0", "PSN9", "TAG3"}));
    // The product area comes last in this image and its checksum is its own last byte, so the two
    // coincide.
    EXPECT_EQ(t.product_checksum, image.back());
}

// The language code does not change how a field decodes: eight-bit fields are the bytes they are,
// so a 16-bit Unicode text of another language ends at its first zero byte.
TEST(FruAreas, LanguageCodes) {
    // Six data bytes, of which the text keeps only the first, as the second is zero.
    const Bytes unicode = {0xC6, 'N', 0x00, 'I', 0x00, 'C', 0x00};
    struct Case {
        const char* name;
        uint8_t language;
    } cases[] = {{"English by default", 0x00}, {"English", 0x19}, {"French", 0x03}, {"Japanese", 0x88}};
    for (const Case& c : cases) {
        VarnFruParser parser;
        Parse(parser,
              frubuild::Image()
                  .Board(frubuild::Board(c.language).Add("Maker").Add(unicode).Add({"SN1", "PN1", "ff"}))
                  .Product(frubuild::Product(c.language).Add("Maker").Add(unicode))
                  .Build());
        EXPECT_EQ(parser.GetStatus(), kFruParsedOk) << c.name;
        EXPECT_EQ(parser.Texts().board_product_name, "N") << c.name;
        // The field after the shortened text must still be found: the cursor moves on by the six
        // bytes the field claims, not by the one character decoded.
        EXPECT_EQ(parser.Texts().board_serial_number, "SN1") << c.name;
        EXPECT_EQ(parser.Texts().product_name, "N") << c.name;
    }
}

// A failing area keeps its texts empty and sets the status; the other areas are read all the same.
TEST(FruAreas, FailingAreaLeavesItsTextsEmpty) {
    struct Case {
        const char* name;
        size_t header_byte;  // the area damaged
        bool version;        // damage the version (else the checksum)
        FruStatus status;
    } cases[] = {
        {"chassis checksum", 2, false, kFruChecksumError},
        {"chassis version", 2, true, kFruBadChassisVersion},
        {"board checksum", 3, false, kFruChecksumError},
        {"board version", 3, true, kFruBadBoardVersion},
        {"product version", 4, true, kFruBadProductVersion},
    };
    for (const Case& c : cases) {
        Bytes image = ThreeAreaImage();
        // Offset and length are both stored in units of eight bytes; the length is the second byte
        // of the area.
        const size_t start = image[c.header_byte] * 8u;
        const size_t length = image[start + 1] * 8u;
        if (c.version) {
            image[start] = 0x02;
            // The version went up by one, so the area's last byte goes down by one and the sum
            // stays 0. Without this the checksum error would hide the version error under test.
            --image[start + length - 1];  // keeps the checksum
        } else {
            // Byte 4 is a character of the chassis part number or part of the board's
            // manufacturing date. No type/length byte changes, so only the checksum can give the
            // damage away.
            ++image[start + 4];
        }
        VarnFruParser parser;
        Parse(parser, image);
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
        const FruTexts& t = parser.Texts();
        // Each comparison works both ways: the serial number must be empty in the damaged area and
        // filled in the other two.
        EXPECT_EQ(t.chassis_serial_number.empty(), c.header_byte == 2) << c.name;
        EXPECT_EQ(t.board_serial_number.empty(), c.header_byte == 3) << c.name;
        EXPECT_EQ(t.product_serial_number.empty(), c.header_byte == 4) << c.name;
    }
}

// The internal-use area has a version byte and then the maker's data: no length byte, no checksum.
// It runs up to the area that follows it, or to the image's end.
TEST(FruInternalUse, VersionCheckedNoLengthNoChecksum) {
    // The second byte would mean 222 x 8 = 1776 bytes if it were taken for a length, far past the
    // image's end, and the nine bytes sum to 94h and not 0. Either check would fail this data.
    const Bytes data{0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x55, 0x01, 0x02, 0x03};
    struct Case {
        const char* name;
        Bytes internal_use;
        bool last;
        FruStatus status;
    } cases[] = {
        {"before the chassis area", data, false, kFruParsedOk},
        {"last, to the image's end", data, true, kFruParsedOk},
        {"version 00h", Bytes{0x00, 0x12, 0x34}, false, kFruParsedOk},
        {"version 02h", Bytes{0x02, 0x12, 0x34}, false, kFruBadInternalUseVersion},
    };
    for (const Case& c : cases) {
        frubuild::Image image;
        // Areas are laid out in the order they are added, so adding the internal-use area before
        // or after the others decides whether it comes first or last.
        if (!c.last) image.InternalUse(c.internal_use);
        image.Chassis(frubuild::Chassis().Add({"123", "CSN"}));
        image.Board(frubuild::Board().Add({"Maker", "Board", "SN1", "PN1", ""}));
        if (c.last) image.InternalUse(c.internal_use);
        VarnFruParser parser;
        const XmlObject document = Parse(parser, image.Build());
        EXPECT_EQ(parser.GetStatus(), c.status) << c.name;
        // Holds for version 02h too: the bad version is reported in the status, but the areas
        // behind it are still read.
        EXPECT_EQ(parser.Texts().chassis_part_number, "123") << c.name;
        EXPECT_EQ(parser.Texts().board_product_name, "Board") << c.name;
        EXPECT_EQ(Value(document, "chassisPartNumber"), "123") << c.name;
    }
}

// Area lengths run to 255 x 8 bytes; a 320-byte board area is read whole.
TEST(FruAreas, AreaLongerThan255Bytes) {
    frubuild::Area board = frubuild::Board();
    board.Add({"Maker", "Board", "SN1", "PN1", "file"});
    // The five named fields take 25 bytes and these six take 41 each, 271 in all. The marker field
    // added next therefore starts beyond byte 255, and its text can be found only if positions and
    // lengths do not wrap at eight bits.
    for (int i = 0; i < 6; ++i) board.Add(std::string(40, 'x'));
    board.Add(frubuild::Bytes{0xCB, 0xD7, 'O', 'E', 'M', '-', 'P', 'N', '-', '0', '0', '1'});
    const Bytes area = board.Build();
    ASSERT_GT(area.size(), 255u);
    ASSERT_EQ(area[1] * 8u, area.size());
    VarnFruParser parser;
    Parse(parser, frubuild::Image().Board(board).Build());
    EXPECT_EQ(parser.GetStatus(), kFruParsedOk);
    EXPECT_EQ(parser.Texts().board_product_name, "Board");
    EXPECT_EQ(parser.Texts().board_oem_assembly_part_number, "OEM-PN-001");
}

// What a binary field does depends on where it stands: it ends the chassis area as part number and
// the board area as product name, but is passed over as board manufacturer or in the product area.
// None of this counts as an error, so the status stays kFruParsedOk.
TEST(FruAreas, BinaryFields) {
    const Bytes binary = frubuild::Field(0x00, {0x01, 0x02});
    struct Case {
        const char* name;
        frubuild::Area area;
        // Number of the header byte that points at the area: 2 chassis, 3 board, 4 product. It
        // places the area and also selects the texts to compare.
        uint32_t section;
        std::vector<std::string> texts;
    } cases[] = {
        {"binary chassis part number ends the chassis area",
         frubuild::Chassis().Add(binary).Add("CSN"),
         2,
         {"", ""}},
        {"binary board manufacturer is passed over",
         frubuild::Board().Add(binary).Add({"Board", "SN1", "PN1", "file"}),
         3,
         {"", "Board", "SN1", "PN1", "file"}},
        {"binary board product name ends the board area",
         frubuild::Board().Add("Maker").Add(binary).Add({"SN1", "PN1", "file"}),
         3,
         {"Maker", "", "", "", ""}},
        {"binary product field stays empty, the walk goes on",
         frubuild::Product().Add({"Maker", "Kit"}).Add(binary).Add({"1.0", "PSN", "TAG"}),
         4,
         {"Maker", "Kit", "", "1.0", "PSN", "TAG"}},
    };
    for (const Case& c : cases) {
        VarnFruParser parser;
        Parse(parser, frubuild::Image().Place(c.section, c.area.Build()).Build());
        EXPECT_EQ(parser.GetStatus(), kFruParsedOk) << c.name;
        const FruTexts& t = parser.Texts();
        const std::vector<std::string> texts =
            c.section == 2 ? std::vector<std::string>{t.chassis_part_number, t.chassis_serial_number}
            : c.section == 3
                ? std::vector<std::string>{t.board_manufacturer, t.board_product_name, t.board_serial_number,
                                           t.board_part_number, t.board_fru_file_id}
                : std::vector<std::string>{t.product_manufacturer,  t.product_name,
                                           t.product_part_number,   t.product_version,
                                           t.product_serial_number, t.product_asset_tag};
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// The maker's markers in the board's custom fields carry the OEM assembly part number.
TEST(FruBoardCustomFields, Markers) {
    // The first data byte is the marker, and it selects the coding whatever the type/length byte
    // says: C6h announces eight-bit data, yet after D3h the five bytes 01 23 45 67 89 are read as
    // ten BCD-plus digits. D7h is followed by plain characters.
    struct Case {
        const char* name;
        std::vector<Bytes> custom;
        std::string expected;
    } cases[] = {
        {"D7h: ten eight-bit bytes",
         {{0xCB, 0xD7, 'A', '1', '2', '3', '4', '5', '-', 'B', '6', '7'}},
         "A12345-B67"},
        {"D3h: five BCD-plus bytes", {{0xC6, 0xD3, 0x01, 0x23, 0x45, 0x67, 0x89}}, "0123456789"},
        {"D5h: five BCD-plus bytes", {{0x46, 0xD5, 0x98, 0x76, 0x54, 0x32, 0x1B}}, "987654321-"},
        {"D2h changes nothing", {{0xC3, 0xD2, 'X', 'Y'}}, ""},
        {"a later marker overwrites",
         {{0xC6, 0xD3, 0x11, 0x11, 0x11, 0x11, 0x11},
          {0xCB, 0xD7, 'S', 'E', 'C', 'O', 'N', 'D', '-', 'P', 'N', '1'}},
         "SECOND-PN1"},
        {"an empty custom field has no marker", {{0xC0}, {0xC2, 0xD2, 'X'}}, ""},
        {"marked bytes stop at their field's end", {{0xC3, 0xD7, 'A', 'B'}, {0xC3, 'C', 'D', 'E'}}, "AB"},
    };
    for (const Case& c : cases) {
        frubuild::Area board = frubuild::Board();
        // Custom fields begin after the five named ones, so these have to be added first;
        // otherwise a marked field would be read as one of them.
        board.Add({"Maker", "Board", "SN1", "PN1", "file"});
        for (const Bytes& field : c.custom) board.Add(field);
        VarnFruParser parser;
        Parse(parser, frubuild::Image().Board(board).Build());
        EXPECT_EQ(parser.GetStatus(), kFruParsedOk) << c.name;
        EXPECT_EQ(parser.Texts().board_oem_assembly_part_number, c.expected) << c.name;
    }
}

// Field reads stop at the end marker C1h and at the area's end.
TEST(FruAreas, ReadsStopAtTheEndMarkerAndTheAreaEnd) {
    // The end marker stands where the product name would be, so the name stays empty and "Lost" is
    // not taken for it.
    VarnFruParser early_end;
    Parse(early_end, frubuild::Image()
                         .Product(frubuild::Product().Add("Maker").Add(Bytes{kFruEndOfFields}).Add("Lost"))
                         .Build());
    EXPECT_EQ(early_end.Texts().product_manufacturer, "Maker");
    EXPECT_EQ(early_end.Texts().product_name, "");

    // A BCD-plus name that claims 63 bytes where its area holds 6 more: its end marker, padding and
    // the checksum. The image ends with the area.
    const Bytes image =
        frubuild::Image().Product(frubuild::Product().Add("Maker").Add(Bytes{0x7F, 0x12})).Build();
    // Confirms the room left for the name: three leading bytes and the six of "Maker" put its
    // type/length byte at 9, so its data can only be bytes 10 to 15 of the 16-byte area.
    ASSERT_EQ(image.size(), 8u + 16u);
    VarnFruParser parser;
    Parse(parser, image);
    EXPECT_EQ(parser.GetStatus(), kFruParsedOk);
    // Six bytes give two digits each. The end marker now lies inside the field and is decoded as
    // data: 12h C1h reads "12.1", with C standing for the point.
    EXPECT_EQ(parser.Texts().product_name.size(), 12u);
    EXPECT_EQ(parser.Texts().product_name.substr(0, 4), "12.1");
}

}  // namespace
