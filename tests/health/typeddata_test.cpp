// Typed data and metadata: enumeration lookups, the texts of values, fresh values of each kind, and
// the name and address orders of structures and structure values.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "health/data.h"
#include "health/mapper.h"
#include "health/metadata.h"
#include "health/populatestructdata.h"
#include "health/property.h"
#include "health/qevmodel.h"

namespace {

// Rows are written code first, while EnumValue takes the text first. MakeEnum keeps their order,
// so a row's position in a list is the index that findEntry is expected to give.
struct Row {
    int32_t code;
    const char* text;
};

std::unique_ptr<EnumMetaDataImpl> MakeEnum(const std::vector<Row>& rows) {
    std::vector<EnumValue*> pointers;
    for (const Row& row : rows) pointers.push_back(new EnumValue(row.text, row.code));
    // The constructor receives only a pointer and no length, so a null marks the end of the rows.
    // It is not counted as an entry, and an empty list passes an array holding just this null.
    pointers.push_back(nullptr);
    return std::make_unique<EnumMetaDataImpl>("Test Type", pointers.data());
}

// Collects the names in the order the enumeration yields them, without sorting, so callers can
// compare the result with an expected order.
std::vector<std::string> Names(Enumeration<const PropertyMetaData*> properties) {
    std::vector<std::string> names;
    while (properties.hasMore()) names.push_back(properties.next()->getName());
    return names;
}

TEST(TypedData, EnumerationLookups) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        int32_t value;
        uint32_t index;    // findEntry
        std::string text;  // of an enumeration value holding the value
    };
    // Lookup is a linear match on the stored order: with codes 0, 2, 2 the value 2 gives index 1,
    // the earlier of the two rows, and with codes 255, 0 the value 0 gives index 1 although it is
    // the smaller code. The value 3 is not split into the bits 2 and 1, so those two rows do not
    // match it.
    const Case cases[] = {
        {"first of two rows with one code",
         {{0, "Bus Fault"}, {2, "Power Fault"}, {2, "Non-Redundant"}},
         2,
         1,
         "Power Fault"},
        {"rows kept in stored order", {{255, "No Error"}, {0, "General Failure"}}, 0, 1, "General Failure"},
        {"no row with the code", {{1, "Yes"}, {0, "No"}}, 7, EnumMetaData::kNoEntry, "ParseError"},
        {"a code matched as a whole value",
         {{2, "1.2V QBR1"}, {1, "1.2V QBR0"}},
         3,
         EnumMetaData::kNoEntry,
         "ParseError"},
        {"no rows at all", {}, 0, EnumMetaData::kNoEntry, "ParseError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto enumeration = MakeEnum(c.rows);
        EXPECT_EQ(enumeration->getEntryCount(), c.rows.size());
        EXPECT_EQ(enumeration->findEntry(c.value), c.index);
        // The value works through a raw pointer to the enumeration. Being declared after it, the
        // value is destroyed first.
        EnumDataImpl value(enumeration.get());
        value.setValue(c.value);
        EXPECT_EQ(value.toString(), c.text);
        EXPECT_EQ(enumeration->getEntryName(EnumMetaData::kNoEntry), "ParseError");
        // The 0 given for kNoEntry is also a legal code, as the row for "General Failure" shows.
        // Only comparing the index with kNoEntry tells a missing row from a row whose code is 0.
        EXPECT_EQ(enumeration->getEntryValue(EnumMetaData::kNoEntry), 0);
    }
}

TEST(TypedData, EntryIndexPastTheRowsIsNoEntry) {
    auto enumeration = MakeEnum({{1, "Upper Tray"}, {2, "Lower Tray"}});
    EXPECT_EQ(enumeration->getEntryName(1), "Lower Tray");
    EXPECT_EQ(enumeration->getEntryValue(1), 2);
    // Index 2 is the first one past two rows. 0xFFFFFFFE would be -2 in a signed comparison and
    // slip under an upper bound, so the check has to be unsigned.
    for (uint32_t index : {2u, 1000u, 0xFFFFFFFEu}) {
        EXPECT_EQ(enumeration->getEntryName(index), "ParseError") << index;
        EXPECT_EQ(enumeration->getEntryValue(index), 0) << index;
    }
}

TEST(TypedData, FreshValuesOfEachKind) {
    IntegerMetaDataImpl byte("Byte", 0, 255);
    auto withZero = MakeEnum({{1, "Yes"}, {0, "No"}});
    auto withoutZero = MakeEnum({{1, "Fan"}, {2, "Overheat"}});
    StringMetaDataImpl text;
    TimeStampMetaDataImpl stamp;

    struct Case {
        const char* name;
        // The same object is listed as factory and as metadata because the two are separate
        // interfaces. The loop creates through the one and checks that the new value points back
        // to the other.
        const PropertyFactory* factory;
        const MetaData* metaData;
        std::string text;
    };
    // A fresh value holds 0, and its text follows from that: an enumeration looks 0 up among its
    // rows and gives "ParseError" when there is none. A time stamp prints zero in all its fields,
    // with day, minute and year padded to two digits and month and hour left unpadded.
    const Case cases[] = {
        {"integer", &byte, &byte, "0"},
        {"enumeration with a row for 0", withZero.get(), withZero.get(), "No"},
        {"enumeration without a row for 0", withoutZero.get(), withoutZero.get(), "ParseError"},
        {"text", &text, &text, ""},
        {"time stamp", &stamp, &stamp, "0/00/00 0:00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // createData hands over a new object, which the caller has to delete.
        std::unique_ptr<Data> value(c.factory->createData());
        EXPECT_EQ(value->getMetaData(), c.metaData);
        EXPECT_EQ(value->toString(), c.text);
    }
    // The temporary unique_ptr lives until the end of the full expression, so the cast pointer is
    // valid for this comparison only and must not be kept.
    EXPECT_NE(dynamic_cast<EnumDataImpl*>(std::unique_ptr<Data>(withZero->createData()).get()), nullptr);
    EXPECT_NE(dynamic_cast<TimeStampDataImpl*>(std::unique_ptr<Data>(stamp.createData()).get()), nullptr);
    EXPECT_EQ(text.getName(), "string");
    EXPECT_EQ(stamp.getName(), "timeStamp");
}

TEST(TypedData, IntegerTextsAreSignedDecimal) {
    // The upper bound is held as a signed 32-bit number, so -1 stands for 0xFFFFFFFF and needs a
    // cast to read as unsigned. The bounds do not limit setValue: -1 and INT32_MIN come back
    // unchanged although the minimum is 0.
    IntegerMetaDataImpl doubleWord("DoubleWord", 0, -1);
    IntegerDataImpl value(&doubleWord);
    const std::pair<int32_t, const char*> cases[] = {
        {-1, "-1"}, {255, "255"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}, {0, "0"}};
    for (const auto& [number, text] : cases) {
        value.setValue(number);
        EXPECT_EQ(value.getValue(), number);
        EXPECT_EQ(value.toString(), text);
    }
    EXPECT_EQ(doubleWord.getMin(), 0);
    EXPECT_EQ(static_cast<uint32_t>(doubleWord.getMax()), 0xFFFFFFFFu);
}

TEST(TypedData, TimeStampTextIsMonthFirst) {
    struct Case {
        const char* name;
        int year, month, day, hour, minute;
        const char* text;
    };
    // Day and minute are padded to two digits, month and hour are not: month 9, day 5, 7 hours and
    // 3 minutes give "9/05/2016 7:03". The year is printed as stored, so 99 stays "99", and a line
    // feed ends every text.
    const Case cases[] = {
        {"a morning in 2016", 2016, 9, 5, 7, 3, "9/05/2016 7:03\n"},
        {"no calendar check", 2016, 13, 31, 24, 75, "13/31/2016 24:75\n"},
        {"a year below 100", 99, 12, 1, 23, 59, "12/01/99 23:59\n"},
    };
    TimeStampMetaDataImpl kind;
    for (const Case& c : cases) {
        TimeStampDataImpl stamp(&kind);
        stamp.setYear(c.year);
        stamp.setMonth(c.month);
        stamp.setDay(c.day);
        stamp.setHour(c.hour);
        stamp.setMinute(c.minute);
        EXPECT_EQ(stamp.toString(), c.text) << c.name;
        EXPECT_EQ(stamp.getMonth(), c.month) << c.name;
        EXPECT_EQ(stamp.getMinute(), c.minute) << c.name;
    }
}

TEST(TypedData, StructureListsPropertiesInByteOrder) {
    IntegerMetaDataImpl byte("Byte", 0, 255);
    StructMetaDataImpl structure("Test");
    for (const char* name : {"b", "A", "\xC3\xA9", "a", "Z"})
        structure.addProperty(CreatePropertyMetaData(name, &byte, CreateMapper(MapperKind::kInt8, 0)));
    // Names compare as unsigned bytes: "A" is 41h, "Z" 5Ah, "a" 61h, "b" 62h and the accented
    // letter starts with C3h. Compared as signed characters, C3h would be negative and come first.
    EXPECT_EQ(Names(structure.getProperties()), (std::vector<std::string>{"A", "Z", "a", "b", "\xC3\xA9"}));

    // Lookup is case-sensitive: "b" is present, "B" is not. A missing or empty name gives null, so
    // callers must test the result before using it.
    EXPECT_EQ(structure.getProperty("B"), nullptr);
    EXPECT_EQ(structure.getProperty(""), nullptr);
    EXPECT_EQ(structure.getPropertyCount(), 5u);
    // A second walk yields all five again, since each call of getProperties starts a new
    // enumeration.
    EXPECT_EQ(Names(structure.getProperties()).size(), 5u);
    EXPECT_EQ(structure.getName(), "Test");
}

TEST(TypedData, StructureKeepsOnePropertyPerName) {
    IntegerMetaDataImpl byte("Byte", 0, 255);
    StringMetaDataImpl text;
    StructMetaDataImpl structure("Test");
    structure.addProperty(CreatePropertyMetaData("Note", &byte, CreateMapper(MapperKind::kInt8, 40)));
    PropertyMetaDataImpl* second =
        CreatePropertyMetaData("Note", &text, CreateMapper(MapperKind::kString, 40));
    // A property added under a name already present takes the place of the earlier one, so the
    // count stays 1 and the metadata found is that of the text kind, not of the byte.
    structure.addProperty(second);
    structure.addProperty(second);  // the same object again stays, and is not destroyed
    EXPECT_EQ(structure.getPropertyCount(), 1u);
    EXPECT_EQ(structure.getProperty("Note"), second);
    EXPECT_EQ(second->getMetaData(), &text);
}

class StructureValue : public testing::Test {
  protected:
    StructureValue() {
        for (const char* name : {"Module", "Slot", "Board"})
            structure_.addProperty(CreatePropertyMetaData(name, &byte_, CreateMapper(MapperKind::kInt8, 0)));
    }
    // Both members are initialised before the constructor body adds the properties. byte_ stands
    // first because those properties point to it, so it is destroyed after structure_.
    IntegerMetaDataImpl byte_{"Byte", 0, 255};
    StructMetaDataImpl structure_{"Memory"};
};

TEST_F(StructureValue, LooksUpByNameThroughItsStructure) {
    StructDataImpl value(&structure_);
    const PropertyMetaData* module = structure_.getProperty("Module");
    auto* moduleValue = new PropertyDataImpl(new IntegerDataImpl(&byte_), module);
    value.setProperty(module, moduleValue);

    EXPECT_EQ(value.getProperty("Module"), moduleValue);
    EXPECT_EQ(value.getProperty("Slot"), nullptr);  // a property without a value
    EXPECT_EQ(value.getProperty("Rank"), nullptr);  // no such property
    EXPECT_EQ(value.getMetaData(), &structure_);
    EXPECT_EQ(value.toString(), "");

    auto* replacement = new PropertyDataImpl(new IntegerDataImpl(&byte_), module);
    value.setProperty(module, replacement);
    // Storing the object that is already held must leave it alive. Deleting the old value without
    // comparing the pointers would leave the lookup below with a released object.
    value.setProperty(module, replacement);
    EXPECT_EQ(value.getProperty("Module"), replacement);
    int count = 0;
    for (Enumeration<PropertyData*> all = value.getProperties(); all.hasMore(); all.next()) ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(StructureValue, WalksValuesInAddressOrderOfTheirProperties) {
    StructDataImpl value(&structure_);
    // Gives each property of the structure a value, so no setProperty calls are needed before the
    // walk.
    PopulateStructData(&value, &structure_);
    std::vector<const PropertyMetaData*> keys;
    for (Enumeration<PropertyData*> all = value.getProperties(); all.hasMore();) {
        PropertyData* member = all.next();
        keys.push_back(member->getPropertyMetaData());
        ASSERT_NE(dynamic_cast<IntegerDataImpl*>(member->getData()), nullptr);
        EXPECT_EQ(member->getData()->toString(), "0");
    }
    // Stops the test here on a wrong count, as the lines below index three keys.
    ASSERT_EQ(keys.size(), 3u);
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // operator does not promise. The order depends on where the properties were allocated, so
    // nothing here may expect a certain sequence of names.
    EXPECT_TRUE(std::less<const PropertyMetaData*>()(keys[0], keys[1]));
    EXPECT_TRUE(std::less<const PropertyMetaData*>()(keys[1], keys[2]));
    EXPECT_EQ(value.toString(), "");
}

// Shaped as the environmental device classes are: the structure value's implementation beside an
// interface of its own that derives from StructData too, which the value holds only once.
class Reading : public virtual StructData {
  public:
    virtual int32_t level() const = 0;
};

class ReadingImpl : public StructDataImpl, public virtual Reading {
  public:
    explicit ReadingImpl(const StructMetaData* structure) : StructDataImpl(structure) {}
    int32_t level() const override {
        // Needs a populated value: getProperty gives null for a property that has no value yet,
        // and this dereferences it. A "Level" of another kind makes the reference cast throw
        // std::bad_cast.
        return dynamic_cast<const IntegerData&>(*getProperty("Level")->getData()).getValue();
    }
};

TEST(TypedData, ValueReachedAlongTwoPathsHoldsOneBase) {
    IntegerMetaDataImpl byte("Byte", 0, 255);
    StructMetaDataImpl structure("Sensor");
    structure.addProperty(CreatePropertyMetaData("Level", &byte, CreateMapper(MapperKind::kInt8, 1)));
    ReadingImpl reading(&structure);
    PopulateStructData(&reading, &structure);

    Reading& device = reading;
    Data* asData = &device;
    // The two conversions meet at one address only if both paths share a single base object. With
    // two copies, data loaded through one path would not be seen through the other.
    EXPECT_EQ(asData, static_cast<Data*>(static_cast<StructDataImpl*>(&reading)));
    const unsigned char reply[] = {0, 42};
    // "Level" is mapped at offset 1 and the structure at 0, so the value comes from reply[1],
    // which is 42. The leading 0 would show up as the level if the offset were ignored.
    StructMapper(0).load(ReadableBytes{reply, sizeof reply}, asData, 0);
    EXPECT_EQ(device.level(), 42);
    EXPECT_EQ(device.getMetaData(), &structure);
}

TEST(TypedData, PopulationFillsNestedStructuresAndSkipsUnknownKinds) {
    IntegerMetaDataImpl byte("Byte", 0, 255);
    auto yesNo = MakeEnum({{1, "Yes"}, {0, "No"}});
    StringMetaDataImpl text;
    TimeStampMetaDataImpl stamp;
    StructMetaDataImpl inner("Inner");
    inner.addProperty(CreatePropertyMetaData("Level", &byte, CreateMapper(MapperKind::kInt8, 0)));
    // Two levels of nesting, Middle holding Inner holding Level, show that population descends
    // into structures inside structures and not just one step.
    StructMetaDataImpl middle("Middle");
    middle.addProperty(CreatePropertyMetaData("Inner", &inner, CreateMapper(MapperKind::kStruct, 0)));
    StructMetaDataImpl empty("Empty");

    StructMetaDataImpl outer("Outer");
    outer.addProperty(CreatePropertyMetaData("Flag", yesNo.get(), CreateMapper(MapperKind::kInt8, 0)));
    outer.addProperty(CreatePropertyMetaData("Name", &text, CreateMapper(MapperKind::kString, 0)));
    outer.addProperty(CreatePropertyMetaData("When", &stamp, CreateMapper(MapperKind::kTimeStamp, 0)));
    outer.addProperty(CreatePropertyMetaData("Middle", &middle, CreateMapper(MapperKind::kStruct, 0)));
    // A property without metadata has no kind to create a value from. Population still stores an
    // entry for it, so getProperty gives an object whose getData is null, unlike a property never
    // populated, where getProperty itself gives null.
    outer.addProperty(CreatePropertyMetaData("Nothing", nullptr, CreateMapper(MapperKind::kInt8, 0)));

    StructDataImpl value(&outer);
    PopulateStructData(&value, &outer);
    EXPECT_NE(dynamic_cast<EnumDataImpl*>(value.getProperty("Flag")->getData()), nullptr);
    EXPECT_NE(dynamic_cast<StringDataImpl*>(value.getProperty("Name")->getData()), nullptr);
    EXPECT_NE(dynamic_cast<TimeStampDataImpl*>(value.getProperty("When")->getData()), nullptr);
    EXPECT_EQ(value.getProperty("Nothing")->getData(), nullptr);
    auto* middleValue = dynamic_cast<StructData*>(value.getProperty("Middle")->getData());
    ASSERT_NE(middleValue, nullptr);
    auto* innerValue = dynamic_cast<StructData*>(middleValue->getProperty("Inner")->getData());
    ASSERT_NE(innerValue, nullptr);
    EXPECT_EQ(innerValue->getProperty("Level")->getData()->toString(), "0");

    // A structure without properties gets no entries, so its enumeration is at its end from the
    // start.
    StructDataImpl nothing(&empty);
    PopulateStructData(&nothing, &empty);
    EXPECT_FALSE(nothing.getProperties().hasMore());
}

}  // namespace
