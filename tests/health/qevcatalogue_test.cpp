// The QEV catalogue: its table against the totals of the event log's record list, the classes and
// record types built from it, the layouts of whole entries with their quirks, and the default record
// type "Unknown".
#include "health/catalogue/qevcatalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "qevsupport.h"
#include "support/freshprocess.h"

namespace {

using tervox::test::Bytes;
using tervox::test::Decode;
using tervox::test::QevEntryBuilder;
using tervox::test::RegistryScope;
using tervox::test::Texts;
using Id = QevMetaDataId;
using Kind = QevCatalogueRowKind;
using TextMap = std::map<std::string, std::string>;

class QevCatalogue : public testing::Test {
  protected:
    QevCatalogue() {
        // The function hands out raw pointers; the fixture takes ownership of them here.
        for (QEVClass* qevClass : CreateQEVCatalogueClasses()) classes_.emplace_back(qevClass);
    }
    // Searches the classes by code and gives null for a class the catalogue does not have, so
    // callers check the result before using it.
    const QEVRecordType* RecordType(int32_t classCode, uint32_t code) const {
        for (const auto& qevClass : classes_)
            if (qevClass->getCode() == classCode) return qevClass->getRecordType(code);
        return nullptr;
    }

    // Declared before classes_ because the classes are built from the registry's metadata: it
    // exists before the constructor's body runs, and the classes are destroyed first.
    RegistryScope registry_;
    std::vector<std::unique_ptr<QEVClass>> classes_;
};

// The table is one flat list in which position gives the nesting: a record type belongs to the
// last class row before it and a property to the last record type row. A row added or moved
// therefore changes its owner as well as these totals.
TEST(QevCatalogueTable, HoldsTheTotalsOfTheRecordList) {
    const QevCatalogueTable table = GetQevCatalogueTable();
    int classes = 0, types = 0, properties = 0, headerOnly = 0, largest = 0;
    int32_t classCode = 0, largestClass = 0, largestType = 0;
    std::vector<int> perType;
    std::map<Id, int> byKind;
    std::set<int32_t> numbers;
    int embedded = 0;
    for (size_t i = 0; i < table.count; ++i) {
        const QevCatalogueRow& row = table.rows[i];
        switch (row.kind) {
            case Kind::kClass:
                ++classes;
                classCode = row.code;
                break;
            case Kind::kRecordType:
                ++types;
                perType.push_back(0);
                break;
            case Kind::kProperty:
                // back() on an empty vector is undefined, so the test ends here if the first
                // property comes too early.
                ASSERT_FALSE(perType.empty()) << "a property before any record type";
                ++properties;
                ++byKind[row.metaData];
                // The strict comparison keeps the first of several types with the same number of
                // properties.
                if (++perType.back() > largest) {
                    largest = perType.back();
                    largestClass = classCode;
                    // Properties follow their type directly, so the n-th property lies n rows
                    // after it. With the third property at row 13, for instance, the type is at
                    // row 10.
                    largestType = table.rows[i - perType.back()].code;
                }
                // A row without a name is an embedded structure. Its code is then the structure's
                // number, which appears in property names such as "struct:632".
                if (row.name == nullptr) {
                    ++embedded;
                    numbers.insert(row.code);
                }
                break;
        }
    }
    // Each comparison adds 1 for a type that has no rows of its own.
    for (int count : perType) headerOnly += count == 0;
    EXPECT_EQ(classes, 24);
    EXPECT_EQ(types, 251);
    EXPECT_EQ(properties, 555);
    EXPECT_EQ(headerOnly, 31);
    EXPECT_EQ(largest, 11);
    EXPECT_EQ(largestClass, 5);
    EXPECT_EQ(largestType, 6);

    // 121 embedded structures, each with a number of its own from 632 to 1622.
    EXPECT_EQ(embedded, 121);
    // A set drops repeated values, so a size equal to the count of embedded structures proves the
    // numbers unique. Being sorted, it has the smallest number at begin() and the largest at
    // rbegin().
    EXPECT_EQ(numbers.size(), 121u);
    EXPECT_EQ(*numbers.begin(), 632);
    EXPECT_EQ(*numbers.rbegin(), 1622);

    struct Case {
        const char* name;
        Id kind;
        int count;
    };
    // These nine kinds account for 512 of the 555 properties, which leaves the 43 checked below.
    // Chassis, Memory Single Entry and QBR Board together make 85 + 20 + 16 = 121, the number of
    // embedded structures.
    const Case kinds[] = {
        {"Byte", Id::kByte, 211},
        {"text", Id::kString, 145},
        {"Chassis", Id::kChassis, 85},
        {"Memory Single Entry", Id::kMemorySingleEntry, 20},
        {"the first Zone Type", Id::kZoneType, 16},
        {"QBR Board", Id::kQbrBoard, 16},
        {"DoubleWord", Id::kDoubleWord, 10},
        {"Word", Id::kWord, 7},
        {"the second Zone Type", Id::kZoneType2, 2},
    };
    int listed = 0;
    for (const Case& c : kinds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(byKind[c.kind], c.count);
        listed += c.count;
        // Removing the kinds already checked leaves the remaining enumerations in the map. It also
        // removes the zero entry that operator[] would create for a kind that no row uses.
        byKind.erase(c.kind);
    }
    // The other enumerations: 43 properties over 33 enumerations; four of the registry's are for the
    // device objects only.
    int others = 0;
    for (const auto& [kind, count] : byKind) others += count;
    EXPECT_EQ(others, 43);
    EXPECT_EQ(byKind.size(), 33u);
    // count() looks a kind up without inserting it. The time stamps of a record belong to its
    // header, which has no rows in the table.
    for (Id unused :
         {Id::kQbrBoardType, Id::kSeverityType, Id::kYesNoType, Id::kFanSpeedType, Id::kTimeStamp})
        EXPECT_EQ(byKind.count(unused), 0u);
}

// The classes come in the order of the table, with rising codes that have gaps, such as 15 to 17
// and 20 to 32. A class without record types, "Ups", is built like the others.
TEST_F(QevCatalogue, ClassesInTheirOrderWithTheirRecordTypes) {
    struct Case {
        int32_t code;
        const char* name;
        uint32_t types;
    };
    const Case cases[] = {
        {2, "Machine Environment", 15},
        {3, "Main Memory", 56},
        {4, "Cache Memory", 1},
        {5, "CPU", 6},
        {6, "Host Bus", 4},
        {7, "Eisa Bus", 4},
        {8, "PCI Bus", 2},
        {9, "Expansion Slot", 9},
        {10, "POST", 4},
        {11, "Power Supply", 25},
        {12, "Ups", 0},
        {13, "ASR", 3},
        {14, "Operating System", 6},
        {15, "Diags", 39},
        {17, "Network Adapter", 5},
        {18, "SCSI", 3},
        {19, "Drive Array", 13},
        {20, "Unrecoverable System Error", 4},
        {32, "System Revision", 2},
        {33, "Maintenance", 2},
        {34, "Infrastructure Environment", 23},
        {37, "QBR", 22},
        {38, "Velmont", 1},
        {39, "Power Capping", 2},
    };
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(classes_.size(), std::size(cases));
    uint32_t total = 0;
    for (size_t i = 0; i < classes_.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classes_[i]->getCode(), c.code);
        EXPECT_EQ(classes_[i]->getName(), c.name);
        EXPECT_EQ(classes_[i]->getRecordTypeCount(), c.types);
        uint32_t previous = 0, walked = 0;
        for (Enumeration<const QEVRecordType*> types = classes_[i]->getRecordTypes(); types.hasMore();
             ++walked) {
            const QEVRecordType* type = types.next();
            // A record type points back to the object that holds it, not to an equal one.
            EXPECT_EQ(type->getQEVClass(), classes_[i].get());
            // The first type has nothing to be compared with. Class 15 begins with code 0, which
            // is not greater than the starting value of previous.
            if (walked > 0) {
                EXPECT_GT(type->getCode(), previous);
            }
            previous = type->getCode();
        }
        // The number of types the walk found has to agree with the count that the class reports.
        EXPECT_EQ(walked, c.types);
        total += walked;
    }
    EXPECT_EQ(total, 251u);

    // Names as the firmware spells them, and names that repeat across classes and codes.
    struct Name {
        int32_t classCode;
        uint32_t code;
        const char* name;
    };
    const Name names[] = {
        {2, 6, "Fans Not Reduntant"},
        {2, 7, "Fans Not Reduntant Shared"},
        {34, 9, "Loss of Chassis Connectivity "},
        {6, 4, "Alias to Uncorrectable Chipset Error class 0x14, code 0x04"},
        {3, 1, "Corrected"},
        {5, 1, "Corrected"},
        {18, 1, "Control Failed"},
        {19, 1, "Control Failed"},
        {15, 34, "Multimedia"},
        {15, 39, "Multimedia"},
        {15, 0, "Unknown"},
        {15, 255, "Diagnostic Note"},
        {33, 2, "Note"},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        const QEVRecordType* type = RecordType(n.classCode, n.code);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getStructMetaData()->getName(), n.name);
    }
}

// Every record type holds the four header properties and its table rows, each with the registry's
// metadata and a mapper of its kind at its place; a name added twice holds the later row.
TEST_F(QevCatalogue, StructuresFollowTheTable) {
    // The test walks the table a second time and rebuilds from it what each structure should
    // contain, so the catalogue is checked against its source and not against a copied list.
    const QevCatalogueTable table = GetQevCatalogueTable();
    int32_t classCode = 0;
    const QEVRecordType* type = nullptr;
    std::map<std::string, const QevCatalogueRow*> rows;
    uint32_t properties = 0, headerOnly = 0, types = 0;
    // Compares the rows gathered so far with the structure of the current type. A type's rows end
    // where the next class or type row begins, so this runs on such a row and once more after the
    // loop. Without a current type, at the start or after a class row, it does nothing. A fatal
    // assertion inside ends just this call, not the test.
    auto check = [&]() {
        if (type == nullptr) return;
        SCOPED_TRACE(type->getStructMetaData()->getName());
        const StructMetaData* structure = type->getStructMetaData();
        EXPECT_EQ(structure->getPropertyCount(), rows.size() + kQevHeaderPropertyCount);
        properties += structure->getPropertyCount();
        headerOnly += rows.empty();
        for (const char* header : {"Severity", "Count", "InitialUpdate", "LastUpdate"})
            EXPECT_NE(structure->getProperty(header), nullptr) << header;
        for (const auto& [name, row] : rows) {
            SCOPED_TRACE(name);
            const auto* property =
                dynamic_cast<const PropertyMetaDataInternal*>(structure->getProperty(name));
            ASSERT_NE(property, nullptr);
            // The same object as in the registry is expected, not a copy with equal contents.
            EXPECT_EQ(property->getMetaData(), registry_->member(row->metaData));
            const auto* mapper = dynamic_cast<const MapperBase*>(property->getMapper());
            ASSERT_NE(mapper, nullptr);
            EXPECT_EQ(mapper->getOffset(), row->offset);
            // A throwaway mapper of the kind the row calls for, made just to compare dynamic
            // types; its offset of 0 plays no part.
            std::unique_ptr<Mapper> expected(CreateMapper(QevMapperKind(row->metaData), 0));
            EXPECT_EQ(typeid(*mapper), typeid(*expected));
        }
    };
    for (size_t i = 0; i < table.count; ++i) {
        const QevCatalogueRow& row = table.rows[i];
        if (row.kind == Kind::kProperty) {
            // A repeated name overwrites the earlier row, the same rule the structure follows, so
            // its offset and metadata are those of the later row.
            rows[QevPropertyName(row)] = &row;
            continue;
        }
        check();
        rows.clear();
        type = nullptr;
        if (row.kind == Kind::kClass) {
            classCode = row.code;
        } else {
            type = RecordType(classCode, static_cast<uint32_t>(row.code));
            ASSERT_NE(type, nullptr) << row.name;
            ++types;
        }
    }
    // The last type has no row after it to trigger its check.
    check();
    EXPECT_EQ(types, 251u);
    EXPECT_EQ(headerOnly, 31u);
    // 555 rows, less the two "Text" rows that the Diags types "Hard Drive" and "Front-end" repeat.
    EXPECT_EQ(properties, 553u + 251u * kQevHeaderPropertyCount);
    // Five is the four header properties and the one "Text" that remains of the two rows.
    for (uint32_t code : {17u, 90u})
        EXPECT_EQ(RecordType(15, code)->getStructMetaData()->getPropertyCount(), 5u);
}

TEST_F(QevCatalogue, EntriesDecodeThroughTheirLayouts) {
    struct Case {
        const char* name;
        int32_t classCode;
        uint32_t code;
        Bytes block;
        TextMap texts;   // the properties expected, or a part of them when count is set
        uint32_t count;  // the number of properties, when texts names only some
    };
    // What a header of zero bytes decodes to. Cases that build an entry without setting severity,
    // count or time stamps expect these four texts.
    const TextMap emptyHeader = {{"Severity", "OK"},
                                 {"Count", "0"},
                                 {"InitialUpdate", "0/00/00 0:00\n"},
                                 {"LastUpdate", "0/00/00 0:00\n"}};
    // Adds the header texts to a case's own; insert leaves a name that is already there unchanged.
    auto with = [&](TextMap texts) {
        texts.insert(emptyHeader.begin(), emptyHeader.end());
        return texts;
    };
    // The types' own data starts at byte 40, after the header. For the overheat, 40 to 42 are the
    // chassis, 43 the zone, 44 the fan zone type, 45 the temperature, and the name starts at 46.
    // Fields may overlap: the configuration change reads byte 41 as its action, 2, and bytes 41
    // and 42 as its size, 0102h = 258. The power supply's byte 44 is shown both as the number 15
    // and as a message.
    const Case cases[] = {
        {"an overheat with its chassis and zone", 2, 1,
         QevEntryBuilder().Put(40, {1, 2, 3, 4, 8, 45, 'R', 'a', 'c', 'k', ' ', 'A', 0}).AllBytes(),
         with({{"struct:632/Chassis Type", "Main system or external slots"},
               {"struct:632/Chassis Id", "2"},
               {"struct:632/Chassis Port", "3"},
               {"Zone Id", "4"},
               {"Fan Zone Type", "Ambient"},
               {"Temp", "45"},
               {"Chassis Name", "Rack A"}}),
         0},
        {"a configuration change reads its action and its size from byte 41", 3, 7,
         QevEntryBuilder().Put(40, {5, 2, 1}).AllBytes(),
         with({{"Slot", "5"}, {"Action", "ParseError"}, {"Size", "258"}}), 0},
        {"a hardware status shows its slot as a chassis type", 3, 5,
         QevEntryBuilder().Put(40, {4, 2}).AllBytes(),
         with({{"Slot", "Blade Chassis"}, {"Status", "Power Fault"}}), 0},
        {"a power supply failure reads its error and its message from byte 44", 11, 1,
         QevEntryBuilder().Put(40, {1, 0, 2, 9, 15, 'P', 'S', '2', 0}).AllBytes(),
         with({{"struct:1031/Chassis Type", "Main system or external slots"},
               {"struct:1031/Chassis Id", "0"},
               {"struct:1031/Chassis Port", "2"},
               {"Error", "15"},
               {"Message", "Power Cord Not Connected or Power Source Fault"},
               {"Chassis Name", "PS2"}}),
         0},
        {"the second Link Status for a PLV link", 37, 8, QevEntryBuilder().Put(40, {138, 1, 2, 3}).AllBytes(),
         with({{"struct:1576/QBR Board", "QBR Upper"},
               {"CPU Index on QBR", "1"},
               {"QPI Port Number", "2"},
               {"Link Status", "Link Failed To Train"}}),
         0},
        {"the first Link Status for a QPI link",
         37,
         7,
         QevEntryBuilder().Put(43, {3}).AllBytes(),
         {{"Link Status", "Failed Fast Mode Training"}},
         8},
        {"the second Zone Type for a blade",
         34,
         19,
         QevEntryBuilder().Put(43, {2, 13}).AllBytes(),
         {{"Zone Id", "Right side"}, {"Zone Type", "Network switch"}},
         8},
        {"a machine check by tray places a byte every four from 42 and its logical processor at 74", 5, 6,
         QevEntryBuilder()
             .Put(40, {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0,  0, 6, 0, 0, 0,
                       7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11})
             .AllBytes(),
         with({{"Tray", "1"},
               {"Physical Processor", "2"},
               {"APIC ID", "3"},
               {"Bank", "4"},
               {"Status Low", "5"},
               {"Status High", "6"},
               {"Address Low", "7"},
               {"Address High", "8"},
               {"Misc Low", "9"},
               {"Misc High", "10"},
               {"Logical Processor", "11"}}),
         0},
        {"four module places of an uncorrectable multiple error", 3, 3,
         QevEntryBuilder().Put(40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 'S', 'N', '1', 0}).AllBytes(),
         with({{"Resolution", "1"},
               {"struct:744/Module", "2"},
               {"struct:744/Slot", "3"},
               {"struct:745/Module", "4"},
               {"struct:745/Slot", "5"},
               {"struct:746/Module", "6"},
               {"struct:746/Slot", "7"},
               {"struct:747/Module", "8"},
               {"struct:747/Slot", "9"},
               {"Serial Number", "SN1"}}),
         0},
        // The port text ends at its zero byte, whatever the layout places in between.
        {"a port text runs over the box byte after it",
         2,
         11,
         QevEntryBuilder().Put(45, {'1', 'I', 3, 0}).AllBytes(),
         {{"Port Id", "1I\x03"}, {"Box", "3"}},
         10},
        {"a diagnostics text, added twice, held once",
         15,
         17,
         QevEntryBuilder().Severity(15).Put(40, {'S', 'M', 'A', 'R', 'T', 0}).AllBytes(),
         {{"Text", "SMART"}, {"Severity", "Failed"}},
         5},
        {"a header-only type",
         11,
         22,
         QevEntryBuilder().Severity(2).Count(1).AllBytes(),
         {{"Severity", "Info"},
          {"Count", "1"},
          {"InitialUpdate", "0/00/00 0:00\n"},
          {"LastUpdate", "0/00/00 0:00\n"}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QEVRecordType* type = RecordType(c.classCode, c.code);
        ASSERT_NE(type, nullptr);
        // Texts flattens nested structures into names with a slash, such as "struct:632/Chassis
        // Id", so one map covers the whole entry.
        const TextMap texts = Texts(*Decode(type->getStructMetaData(), c.block));
        // Zero means that the texts are complete, and then an additional property fails the case
        // as well. Otherwise the number of properties is checked and just the named texts are
        // compared.
        if (c.count == 0) {
            EXPECT_EQ(texts, c.texts);
            continue;
        }
        // Counts the structure's direct properties, header included: 8 for a Link Status type is
        // the four of the header and four of its own.
        EXPECT_EQ(type->getStructMetaData()->getPropertyCount(), c.count);
        for (const auto& [name, text] : c.texts) EXPECT_EQ(texts.at(name), text) << name;
    }
}

// This type is the one to show an entry whose class and code have no type of their own, so it adds
// "Class" and "Code" to the usual header properties.
TEST_F(QevCatalogue, DefaultRecordTypeShowsTheLowBytesOfClassAndCode) {
    QEVRecordTypeImpl* type = CreateDefaultQEVRecordType();
    ASSERT_NE(type, nullptr);
    // The type's class owns it.
    std::unique_ptr<const QEVClass> unknown(type->getQEVClass());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->getName(), "Unknown");
    EXPECT_EQ(unknown->getCode(), 0);
    // The class finds the type under code 0 as the same object, so freeing the class also ends the
    // life of the type used below.
    EXPECT_EQ(unknown->getRecordType(0), type);
    EXPECT_EQ(type->getCode(), 0u);
    EXPECT_EQ(type->getStructMetaData()->getName(), "Unknown");

    std::vector<std::string> names;
    // next() moves the enumeration on, so the loop has no step of its own.
    for (Enumeration<const PropertyMetaData*> properties = type->getStructMetaData()->getProperties();
         properties.hasMore();)
        names.push_back(properties.next()->getName());
    // The names come out sorted, not in the order in which they lie in the entry.
    EXPECT_EQ(names, (std::vector<std::string>{"Class", "Code", "Count", "InitialUpdate", "LastUpdate",
                                               "Severity"}));

    // Class and code are shown from one byte each: 259 is 103h and gives 3, 513 is 201h and gives
    // 1. An entry shown this way can therefore bear the number of a different class or code.
    const TextMap texts = Texts(
        *Decode(type->getStructMetaData(), QevEntryBuilder().Class(259).Code(513).Severity(9).AllBytes()));
    EXPECT_EQ(texts.at("Class"), "3");
    EXPECT_EQ(texts.at("Code"), "1");
    EXPECT_EQ(texts.at("Severity"), "Caution");

    // The default class is made apart from the catalogue and must not turn up in it. Class 15 does
    // have a record type called "Unknown", but that is a name of a type and not of a class.
    for (const auto& qevClass : classes_) EXPECT_NE(qevClass->getName(), "Unknown");
}

TEST(QevCatalogueWithoutRegistry, BuildsNothing) {
    // The facade that another test makes keeps its registry for the process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The precondition of the test: with a registry present, the two calls below would build
    // objects and the result would say nothing about this case.
    ASSERT_EQ(GetQEVMetaDataRegistry(), nullptr);
    // Without a registry there is no metadata to build from. The callers get an empty list and a
    // null pointer, so they have to allow for both.
    EXPECT_TRUE(CreateQEVCatalogueClasses().empty());
    EXPECT_EQ(CreateDefaultQEVRecordType(), nullptr);
}

}  // namespace
