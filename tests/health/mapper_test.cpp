// The mappers: integers of each width, time stamps and texts loaded from and stored into byte blocks,
// structures with members at offsets, fields past the end of a short buffer, and data of the wrong
// kind.
#include "health/mapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "health/data.h"
#include "health/metadata.h"
#include "health/populatestructdata.h"
#include "health/qevmodel.h"
#include "platform/healthsupport.h"

namespace {

using tervox::test::Bytes;
using tervox::test::Hex;

// Every buffer is a heap block of exactly its bytes, so the sanitizer sees any access past its end.
ReadableBytes In(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }
// Both views borrow the vector's storage, so the vector has to outlive them and keep its size
// while a mapper works on it.
WritableBytes Out(Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The range 0 to 65535 does not limit what a mapper loads: the cases below expect -1 and INT32_MIN
// from data made with this metadata. The data objects take the address of these three, which is
// why they live at namespace scope.
IntegerMetaDataImpl kWord("Word", 0, 65535);
StringMetaDataImpl kText;
TimeStampMetaDataImpl kStamp;

// A field is read at base plus offset. Values of 8 and 16 bits are widened without sign, while 32
// bits fill the signed result, so FF gives 255 but FF FF FF FF gives -1. A field that does not fit
// completely inside the buffer reads 0.
TEST(Mappers, IntegerLoads) {
    struct Case {
        const char* name;
        MapperKind kind;
        uint32_t offset;
        uint32_t base;
        std::string bytes;
        int32_t value;
    };
    // With two of three bytes skipped, a 16-bit field finds just 33h and must read 0, not 33h. In
    // the last case FFFFFFFFh + 1 would wrap to 0 in 32-bit arithmetic and return 11h; the
    // expected 0 proves that the sum is formed without wrapping.
    const Case cases[] = {
        {"8 bits at offset 5 with base 12 read byte 17", MapperKind::kInt8, 5, 12,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7F 00", 0x7F},
        {"8 bits unsigned", MapperKind::kInt8, 0, 0, "FF", 255},
        {"16 bits little-endian", MapperKind::kInt16, 0, 0, "34 12", 0x1234},
        {"16 bits unsigned", MapperKind::kInt16, 1, 0, "00 FF FF", 65535},
        {"32 bits little-endian", MapperKind::kInt32, 0, 0, "78 56 34 12", 0x12345678},
        {"32 bits all set read -1", MapperKind::kInt32, 0, 0, "FF FF FF FF", -1},
        {"32 bits with bit 31 read negative", MapperKind::kInt32, 0, 0, "00 00 00 80", INT32_MIN},
        {"past the end reads 0", MapperKind::kInt8, 3, 0, "11 22 33", 0},
        {"half past the end reads 0", MapperKind::kInt16, 2, 0, "11 22 33", 0},
        {"32 bits past the end read 0", MapperKind::kInt32, 0, 1, "11 22 33 44", 0},
        {"offset and base past 32 bits read 0", MapperKind::kInt8, 0xFFFFFFFF, 1, "11 22", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes buffer = Hex(c.bytes);
        std::unique_ptr<Mapper> mapper(CreateMapper(c.kind, c.offset));
        IntegerDataImpl value(&kWord);
        // A start value other than 0 shows that a load past the end really writes 0 instead of
        // leaving the data as it was.
        value.setValue(12345);
        mapper->load(In(buffer), &value, c.base);
        EXPECT_EQ(value.getValue(), c.value);
    }
}

// Stores mirror the loads, low byte first, and cut the value to the field's width: 300 is 12Ch, so
// 8 bits keep 2Ch. The bytes around the field must survive, which the AA filling makes visible.
TEST(Mappers, IntegerStores) {
    struct Case {
        const char* name;
        MapperKind kind;
        uint32_t offset;
        int32_t value;
        std::string before;
        std::string after;
    };
    // In the last case one byte of the 16-bit field would still fit at offset 3. It stays AA: a
    // number that does not fit is not written in part.
    const Case cases[] = {
        {"8 bits keep the low byte of 300", MapperKind::kInt8, 1, 300, "00 00 00", "00 2C 00"},
        {"8 bits of -1", MapperKind::kInt8, 0, -1, "00 00", "FF 00"},
        {"16 bits little-endian", MapperKind::kInt16, 1, 0x1234, "AA AA AA AA", "AA 34 12 AA"},
        {"32 bits of -1", MapperKind::kInt32, 0, -1, "00 00 00 00 00", "FF FF FF FF 00"},
        {"32 bits little-endian", MapperKind::kInt32, 1, 0x12345678, "00 00 00 00 00", "00 78 56 34 12"},
        {"past the end writes nothing", MapperKind::kInt16, 3, 0x1234, "AA AA AA AA", "AA AA AA AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = Hex(c.before);
        std::unique_ptr<Mapper> mapper(CreateMapper(c.kind, c.offset));
        IntegerDataImpl value(&kWord);
        value.setValue(c.value);
        mapper->store(Out(buffer), &value, 0);
        EXPECT_EQ(buffer, Hex(c.after));
    }
}

// The six bytes are the hundreds of the year, the rest of the year, month, day, hour and minute.
// 14h and 10h make 20 * 100 + 16 = 2016, and FEh and 63h make 25499. Values outside the calendar,
// such as month 13 or minute 75, are neither rejected nor corrected, so that storing gives back
// the same bytes.
TEST(Mappers, TimeStamps) {
    struct Case {
        const char* name;
        uint32_t offset;
        std::string bytes;
        int year, month, day, hour, minute;
    };
    const Case cases[] = {
        {"5 September 2016, 07:03", 0, "14 10 09 05 07 03", 2016, 9, 5, 7, 3},
        {"year 99", 1, "00 00 63 0C 1F 17 3B", 99, 12, 31, 23, 59},
        {"bytes beyond the calendar", 0, "FE 63 0D 20 18 4B", 25499, 13, 32, 24, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stored = Hex(c.bytes);
        TimeStampMapper mapper(c.offset);
        TimeStampDataImpl stamp(&kStamp);
        mapper.load(In(stored), &stamp, 0);
        EXPECT_EQ(stamp.getYear(), c.year);
        EXPECT_EQ(stamp.getMonth(), c.month);
        EXPECT_EQ(stamp.getDay(), c.day);
        EXPECT_EQ(stamp.getHour(), c.hour);
        EXPECT_EQ(stamp.getMinute(), c.minute);

        // The zero filling stands in for the byte before offset 1 in the second case, which is 00
        // in the source too, so the whole buffers can be compared.
        Bytes written(stored.size(), 0);
        mapper.store(Out(written), &stamp, 0);
        EXPECT_EQ(written, stored);
    }
}

TEST(Mappers, TimeStampPastTheEnd) {
    const Bytes shortStamp = Hex("14 10 09 05 07");
    TimeStampDataImpl stamp(&kStamp);
    stamp.setYear(2016);
    stamp.setMinute(3);
    // Five bytes are one short of a stamp. The load clears the whole stamp, including the year and
    // minute set above, rather than keeping the parts it could read.
    TimeStampMapper(0).load(In(shortStamp), &stamp, 0);
    EXPECT_EQ(stamp.toString(), "0/00/00 0:00\n");

    Bytes buffer = Hex("AA AA AA AA AA AA");
    stamp.setYear(2016);
    // From offset 1 five of the six bytes are left, so nothing is stored, not even the year.
    TimeStampMapper(1).store(Out(buffer), &stamp, 0);
    EXPECT_EQ(buffer, Hex("AA AA AA AA AA AA"));
}

// A text ends at its first zero byte or, without one, at the end of the buffer, so an unterminated
// text is no error. An offset at or beyond the end gives an empty text.
TEST(Mappers, TextLoads) {
    struct Case {
        const char* name;
        uint32_t offset;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"up to the first zero byte", 0, "41 42 00 43", "AB"},
        {"an empty text", 1, "41 00 42", ""},
        {"no zero byte before the end", 1, "00 41 42 43", "ABC"},
        {"at the end", 2, "41 42", ""},
        {"past the end", 7, "41 42", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes buffer = Hex(c.bytes);
        StringDataImpl text(&kText);
        // The old text must be replaced even where the result is empty.
        text.setValue("old");
        StringMapper(c.offset).load(In(buffer), &text, 0);
        EXPECT_EQ(text.toString(), c.text);
    }
}

// Unlike numbers and time stamps, a text that does not fit is shortened and still stored, because
// its zero byte takes priority. Offset 1 in four bytes leaves three: two characters and the zero.
// With one byte left just the zero is written, and with none the buffer stays as it is.
TEST(Mappers, TextStores) {
    struct Case {
        const char* name;
        uint32_t offset;
        std::string text;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"the text and one zero byte", 1, "AB", "AA AA AA AA AA", "AA 41 42 00 AA"},
        {"an empty text", 0, "", "AA AA", "00 AA"},
        {"cut to the room left for its zero byte", 1, "ABCDEF", "AA AA AA AA", "AA 41 42 00"},
        {"room for the zero byte only", 3, "AB", "AA AA AA AA", "AA AA AA 00"},
        {"no room at all", 4, "AB", "AA AA AA AA", "AA AA AA AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = Hex(c.before);
        StringDataImpl text(&kText);
        text.setValue(c.text);
        StringMapper(c.offset).store(Out(buffer), &text, 0);
        EXPECT_EQ(buffer, Hex(c.after));
    }
}

// A mapper checks the dynamic type of its data before it moves anything, and no data at all counts
// as the wrong kind. The three integer widths share one message.
TEST(Mappers, DataOfTheWrongKindThrowsBeforeTheBufferIsTouched) {
    IntegerDataImpl integer(&kWord);
    integer.setValue(7);
    StringDataImpl text(&kText);
    text.setValue("kept");
    TimeStampDataImpl stamp(&kStamp);
    stamp.setYear(2016);
    // No members are needed, since the time-stamp mapper must refuse the structure before looking
    // inside it.
    StructMetaDataImpl empty("Empty");
    StructDataImpl structure(&empty);

    struct Case {
        const char* name;
        MapperKind kind;
        Data* data;
        const char* message;
    };
    const Case cases[] = {
        {"text into an integer mapper", MapperKind::kInt8, &text, "Data not an IntegerProperty"},
        {"time stamp into a 32-bit mapper", MapperKind::kInt32, &stamp, "Data not an IntegerProperty"},
        {"no data into a 16-bit mapper", MapperKind::kInt16, nullptr, "Data not an IntegerProperty"},
        {"integer into a text mapper", MapperKind::kString, &integer, "Data not a StringData"},
        {"text into a structure mapper", MapperKind::kStruct, &text, "Data not a StructData"},
        {"structure into a time-stamp mapper", MapperKind::kTimeStamp, &structure,
         "Data not a TimeStampData"},
    };
    // The bytes form a text with its zero byte and are also readable as numbers, so a load that
    // went ahead would change the data and a store would change the buffer.
    const Bytes pattern = Hex("41 42 43 44 45 46 47 00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Mapper> mapper(CreateMapper(c.kind, 0));
        Bytes buffer = pattern;
        const std::string textBefore = c.data == nullptr ? "" : c.data->toString();
        // Load and store run against the same buffer and data, and the checks after each one show
        // that neither left a trace.
        for (bool storing : {false, true}) {
            try {
                if (storing)
                    mapper->store(Out(buffer), c.data, 0);
                else
                    mapper->load(In(buffer), c.data, 0);
                // Reached when the mapper did not throw. The failure is not fatal, so the checks
                // below still tell what was changed.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
            EXPECT_EQ(buffer, pattern);
            if (c.data != nullptr) {
                EXPECT_EQ(c.data->toString(), textBefore);
            }
        }
    }
}

// A structure of members at offsets 0 (8 bits), 1 (16 bits) and 3 (text), and one holding it at
// offset 4 after an 8-bit member of its own.
class StructureMapping : public testing::Test {
  protected:
    StructureMapping() {
        inner_.addProperty(CreatePropertyMetaData("Low", &kWord, CreateMapper(MapperKind::kInt8, 0)));
        inner_.addProperty(CreatePropertyMetaData("Wide", &kWord, CreateMapper(MapperKind::kInt16, 1)));
        inner_.addProperty(CreatePropertyMetaData("Name", &kText, CreateMapper(MapperKind::kString, 3)));
        outer_.addProperty(CreatePropertyMetaData("Lead", &kWord, CreateMapper(MapperKind::kInt8, 0)));
        // Offset 4 leaves bytes 1 to 3 of the outer structure to no member. Seen from its start,
        // the inner members lie at 4, 5 and 7.
        outer_.addProperty(CreatePropertyMetaData("Part", &inner_, CreateMapper(MapperKind::kStruct, 4)));
    }
    // The value is given its members before a mapper works on it; a StructDataImpl made here has
    // so far received just its description.
    std::unique_ptr<StructDataImpl> Fresh(const StructMetaData* structure) {
        auto value = std::make_unique<StructDataImpl>(structure);
        PopulateStructData(value.get(), structure);
        return value;
    }
    // Follows a path such as "Part/Low" one structure at a time. Without a slash, substr takes the
    // whole path as the name. A missing member gives a text that fails the comparison instead of a
    // null access, and the cast to a reference throws if a path goes through something that is not
    // a structure.
    static std::string Member(const StructData& value, const std::string& path) {
        const size_t slash = path.find('/');
        PropertyData* member = value.getProperty(path.substr(0, slash));
        if (member == nullptr) return "(missing)";
        if (slash == std::string::npos) return member->getData()->toString();
        return Member(dynamic_cast<const StructData&>(*member->getData()), path.substr(slash + 1));
    }
    // outer_ is given the address of inner_, so inner_ is declared first: members are destroyed in
    // reverse order, and outer_ goes before what it refers to.
    StructMetaDataImpl inner_{"Inner"};
    StructMetaDataImpl outer_{"Outer"};
};

TEST_F(StructureMapping, MembersCountFromTheStructuresPlace) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t base;
        const char* bytes;
        const char* lead;  // the outer structure's own member
        const char* low;
        const char* wide;
        const char* text;
    };
    // The places add up: base 4 and offset 10 put Lead at 14 and Part at 18, so Low is at 18, Wide
    // at 19 and Name at 21. In the short entry Wide starts at the last byte and reads 0. In the
    // last case FFFFFFF0h + 20h would wrap to 16, where a complete entry waits with 9 as its Lead;
    // reading 0 there shows that nested offsets do not wrap either.
    const Case cases[] = {
        {"at 0 with base 0", 0, 0, "05 00 00 00 07 34 12 41 42 00", "5", "7", "4660", "AB"},
        {"at 10 with base 4: members from 14", 10, 4,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 01 02 00 5A 00", "9", "1", "2", "Z"},
        {"an entry cut short: what lies past the end reads 0", 0, 0, "05 00 00 00 07 34", "5", "7", "0", ""},
        {"at FFFFFFF0h with base 20h: past 32 bits, not back at 16", 0xFFFFFFF0, 0x20,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 01 02 00 5A 00", "0", "0", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes buffer = Hex(c.bytes);
        auto value = Fresh(&outer_);
        StructMapper(c.offset).load(In(buffer), value.get(), c.base);
        EXPECT_EQ(Member(*value, "Lead"), c.lead);
        EXPECT_EQ(Member(*value, "Part/Low"), c.low);
        EXPECT_EQ(Member(*value, "Part/Wide"), c.wide);
        EXPECT_EQ(Member(*value, "Part/Name"), c.text);

        // The values are compared after a second load, not the bytes. In the short entry the half
        // of Wide, 34h, never became part of a value, so the written buffer holds 00 at that
        // place.
        Bytes written(buffer.size(), 0);
        StructMapper(c.offset).store(Out(written), value.get(), c.base);
        auto reread = Fresh(&outer_);
        StructMapper(c.offset).load(In(written), reread.get(), c.base);
        EXPECT_EQ(Member(*reread, "Part/Wide"), c.wide);
        EXPECT_EQ(Member(*reread, "Part/Name"), c.text);
    }
}

TEST_F(StructureMapping, EmptyStructureMovesNothing) {
    StructMetaDataImpl empty("Empty");
    auto value = Fresh(&empty);
    Bytes buffer = Hex("AA AA");
    StructMapper(0).load(In(buffer), value.get(), 0);
    StructMapper(0).store(Out(buffer), value.get(), 0);
    EXPECT_EQ(buffer, Hex("AA AA"));
}

TEST_F(StructureMapping, MemberOfTheWrongKindThrows) {
    StructDataImpl value(&inner_);
    PopulateStructData(&value, &inner_);
    const PropertyMetaData* wide = inner_.getProperty("Wide");
    // The metadata still describes Wide as an integer with a 16-bit mapper while its data is now a
    // text. The new objects are handed over as raw pointers and are not freed here.
    value.setProperty(wide, new PropertyDataImpl(new StringDataImpl(&kText), wide));
    const Bytes buffer = Hex("01 02 03 41 00");
    try {
        // The structure mapper passes the data to the mapper of each member, and the exception of
        // the integer mapper comes through it unchanged.
        StructMapper(0).load(In(buffer), &value, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Data not an IntegerProperty");
    }
}

}  // namespace
