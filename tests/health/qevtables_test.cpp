// The QEV metadata registry and catalogue against a second copy of their tables, kept apart from the
// code in tests/fixtures/qev: every enumeration row with its code and text, and every record type
// with the name, kind and offset of each of its properties, each property also decoded from an
// entry that holds a value at its offset.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "health/catalogue/qevcatalogue.h"
#include "health/catalogue/qevmetadataregistry.h"
#include "health/mapper.h"
#include "qevsupport.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"

namespace {

using tervox::test::Bytes;
using tervox::test::Decode;
using tervox::test::QevEntryBuilder;
using tervox::test::RegistryScope;
using tervox::test::Texts;

// The words of a fixture line: bare words and quoted texts, in which \t stands for a TAB.
std::vector<std::string> Words(const std::string& line) {
    // Blanks only separate words, so a text that contains blanks has to be quoted. A line such as
    // row 3 "Not OK" gives three words: row, 3 and Not OK.
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        if (line[at] == ' ') {
            ++at;
        } else if (line[at] == '"') {
            // A quote that is never closed makes end npos: the word then runs to the end of the
            // line, and at moves to the line's size so that the loop ends.
            const size_t end = line.find('"', at + 1);
            std::string word = line.substr(at + 1, end - at - 1);
            // The fixture holds a backslash followed by t, two characters, and both are replaced
            // by one real TAB. The search restarts after each replacement, and ends because a
            // replacement leaves one such pair fewer.
            for (size_t tab; (tab = word.find("\\t")) != std::string::npos;) word.replace(tab, 2, "\t");
            words.push_back(word);
            at = end == std::string::npos ? line.size() : end + 1;
        } else {
            const size_t end = line.find(' ', at);
            words.push_back(line.substr(at, end - at));
            at = end == std::string::npos ? line.size() : end;
        }
    }
    return words;
}

// The fixture's lines as words, comments and blank lines left out.
std::vector<std::vector<std::string>> FixtureLines(const std::string& name) {
    std::istringstream text(tervox::test::ReadText(tervox::test::SourcePath("tests/fixtures/qev/" + name)));
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(text, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(Words(line));
    return lines;
}

// One enumeration block of the fixture: its heading gives position and name, and the lines after
// it give the code and text pairs. The order of rows matters, because the test compares them with
// the library's entries by index.
struct EnumerationRows {
    size_t position;  // in the registry's list, from 1
    std::string name;
    std::vector<std::pair<int32_t, std::string>> rows;
};

std::vector<EnumerationRows> Enumerations() {
    std::vector<EnumerationRows> enumerations;
    for (const auto& words : FixtureLines("enumerations.txt")) {
        // A heading opens a new enumeration and other lines add to the one opened last. A row
        // before the first heading makes size() - 1 wrap round to the largest size_t, so at()
        // throws instead of touching memory outside the vector. Codes and positions are read as
        // decimal.
        if (words.at(0) == "enumeration")
            enumerations.push_back({std::stoul(words.at(1)), words.at(2), {}});
        else
            enumerations.at(enumerations.size() - 1).rows.emplace_back(std::stoi(words.at(1)), words.at(2));
    }
    return enumerations;
}

// The kind is a label that KindTable::Of and MapperOf both interpret, so a new label in the
// fixture has to be handled in both. The offset counts from the start of the QEV block, not from
// its entry.
struct PropertyRow {
    std::string name, kind;
    uint32_t offset;
};
struct RecordTypeRows {
    uint32_t code;
    std::string name;
    std::vector<PropertyRow> properties;
};
struct ClassRows {
    int32_t code;
    std::string name;
    std::vector<RecordTypeRows> types;
};

// The file is a three-level outline read in one pass: a class line opens a class, a type line
// opens a record type in the latest class, and other lines are properties of the latest type,
// holding a keyword, name, kind and offset. Order therefore carries the nesting, and at() throws
// when a parent is missing.
std::vector<ClassRows> Layouts() {
    std::vector<ClassRows> classes;
    for (const auto& words : FixtureLines("recordlayouts.txt")) {
        if (words.at(0) == "class") {
            classes.push_back({std::stoi(words.at(1)), words.at(2), {}});
        } else if (words.at(0) == "type") {
            classes.at(classes.size() - 1)
                .types.push_back({static_cast<uint32_t>(std::stoul(words.at(1))), words.at(2), {}});
        } else {
            auto& types = classes.at(classes.size() - 1).types;
            types.at(types.size() - 1)
                .properties.push_back(
                    {words.at(1), words.at(2), static_cast<uint32_t>(std::stoul(words.at(3)))});
        }
    }
    return classes;
}

std::vector<const MetaData*> RegistryList(const QEVMetaDataRegistry& registry) {
    std::vector<const MetaData*> list;
    for (Enumeration<const MetaData*> walk = registry.getMetaData(); walk.hasMore();)
        list.push_back(walk.next());
    return list;
}

// The place of the metadata in the registry's list, from 1; 0 when it is not there.
size_t PositionIn(const std::vector<const MetaData*>& list, const MetaData* metaData) {
    // Pointers are compared, not names, so two metadata objects with the same name keep different
    // positions. Callers use this to prove that a property refers to the very object in the
    // registry.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == metaData) return i + 1;
    return 0;
}

TEST(QevTables, EveryEnumerationOfTheRegistryHoldsItsRows) {
    const QEVMetaDataRegistry registry;
    const std::vector<const MetaData*> list = RegistryList(registry);
    const std::vector<EnumerationRows> enumerations = Enumerations();
    size_t rows = 0;
    for (const EnumerationRows& e : enumerations) {
        SCOPED_TRACE(std::to_string(e.position) + " " + e.name);
        rows += e.rows.size();
        ASSERT_LE(e.position, list.size());
        // Fixture positions start at 1 and the vector at 0, hence the subtraction. The cast gives
        // null when the object at that place is some other kind of metadata, which stops the test
        // before it is dereferenced.
        const auto* enumeration = dynamic_cast<const EnumMetaData*>(list[e.position - 1]);
        ASSERT_NE(enumeration, nullptr);
        EXPECT_EQ(enumeration->getName(), e.name);
        ASSERT_EQ(enumeration->getEntryCount(), e.rows.size());
        for (uint32_t i = 0; i < e.rows.size(); ++i) {
            EXPECT_EQ(enumeration->getEntryValue(i), e.rows[i].first) << "row " << i;
            EXPECT_EQ(enumeration->getEntryName(i), e.rows[i].second) << "row " << i;
        }
    }
    // The fixed totals catch a fixture that has been cut short, since the loop above can check no
    // more than the rows it was given. Adding an enumeration or a row means changing them as well.
    EXPECT_EQ(enumerations.size(), 39u);
    EXPECT_EQ(rows, 182u);
    size_t in_registry = 0;
    // The comparison yields 0 or 1, so the sum counts the enumerations in the registry. This
    // covers the opposite direction from the loop: an enumeration added to the registry without a
    // fixture block shows up here.
    for (const MetaData* metaData : list)
        in_registry += dynamic_cast<const EnumMetaData*>(metaData) != nullptr;
    EXPECT_EQ(in_registry, enumerations.size()) << "an enumeration the fixture lacks";
}

// A kind of the layouts: the place of its metadata in the registry's list (from 1), and the bytes
// that a decoding test puts at a property's offset with the texts they show (a structure's members
// under their names).
struct Kind {
    size_t position;
    Bytes bytes;
    std::map<std::string, std::string> texts;  // "" for the property itself
};

class KindTable {
  public:
    explicit KindTable(const std::vector<EnumerationRows>& enumerations) : enumerations_(enumerations) {}

    // Multi-byte values are laid out low byte first: 0x34, 0x12 is 0x1234, shown as 4660, and
    // 0x78, 0x56, 0x34, 0x12 is 0x12345678, shown as 305419896. Unequal bytes make a wrong width
    // or byte order visible in the text.
    Kind Of(const std::string& label) const {
        if (label == "Byte") return {1, {0xA5}, {{"", "165"}}};
        if (label == "Word") return {2, {0x34, 0x12}, {{"", "4660"}}};
        if (label == "DoubleWord") return {3, {0x78, 0x56, 0x34, 0x12}, {{"", "305419896"}}};
        if (label == "text") return {43, {'Q', 'E', 'V', 0}, {{"", "QEV"}}};
        if (label == "Chassis")
            return {45,
                    {2, 7, 9},
                    {{"/Chassis Type", "External storage"}, {"/Chassis Id", "7"}, {"/Chassis Port", "9"}}};
        if (label == "QBR Board") return {46, {140}, {{"/QBR Board", "QBR Lower"}}};
        if (label == "Memory Single Entry") return {47, {6, 8}, {{"/Module", "6"}, {"/Slot", "8"}}};
        if (label.rfind("enum ", 0) == 0) {
            // The last row of the enumeration, shown by its code unless an earlier row has that code.
            const EnumerationRows& e = Enumeration(label.substr(5));
            // Needs an enumeration with at least one row. If the rows are 1 A, 2 B, 1 C, the last
            // code is 1 and the expected text is A, because the loop below stops at the first row
            // with that code.
            const auto& last = e.rows.back();
            std::string text = last.second;
            for (const auto& row : e.rows) {
                if (row.first == last.first) {
                    text = row.second;
                    break;
                }
            }
            // The code is stored as a single byte, in line with MapperOf, which expects the
            // uint8_t mapper for enumeration properties.
            return {e.position, {static_cast<uint8_t>(last.first)}, {{"", text}}};
        }
        ADD_FAILURE() << "no kind " << label;
        // The empty Kind has position 0, which the layout test rejects before it compares anything
        // else.
        return {};
    }

  private:
    // By its name, a TAB read as a blank; "Name 1" and "Name 2" for the first and the second of a name
    // that two enumerations share.
    const EnumerationRows& Enumeration(const std::string& label) const {
        std::vector<const EnumerationRows*> named, shared;
        // Drops the last two characters, the blank and the digit: Status 2 is looked up as Status,
        // and its final 2 selects the second match in fixture order.
        const std::string base = label.size() > 2 ? label.substr(0, label.size() - 2) : label;
        for (const EnumerationRows& e : enumerations_) {
            std::string name = e.name;
            for (char& c : name)
                if (c == '\t') c = ' ';
            if (name == label) named.push_back(&e);
            if (name == base) shared.push_back(&e);
        }
        // An exact match wins over the numbered form, so an enumeration whose own name ends in a
        // digit is still found.
        if (named.size() == 1) return *named[0];
        const size_t nth = label.back() == '2' ? 1 : 0;
        if (shared.size() == 2) return *shared[nth];
        ADD_FAILURE() << "no enumeration " << label;
        return enumerations_.front();
    }
    // A reference, not a copy: the vector passed to the constructor must outlive the table and
    // must not be changed meanwhile.
    const std::vector<EnumerationRows>& enumerations_;
};

const std::type_info& MapperOf(const std::string& label) {
    static const IntMapper<uint8_t> byte(0);
    static const IntMapper<uint16_t> word(0);
    static const IntMapper<uint32_t> dword(0);
    static const StringMapper text(0);
    static const StructMapper structure(0);
    if (label == "Word") return typeid(word);
    if (label == "DoubleWord") return typeid(dword);
    if (label == "text") return typeid(text);
    if (label == "Chassis" || label == "QBR Board" || label == "Memory Single Entry")
        return typeid(structure);
    // Byte and the enum labels both end here, and so would an unknown label, which KindTable::Of
    // reports.
    return typeid(byte);
}

TEST(QevTables, EveryRecordTypeOfTheCatalogueHoldsItsLayout) {
    RegistryScope registry;
    const std::vector<const MetaData*> list = RegistryList(*registry);
    std::vector<std::unique_ptr<QEVClass>> built;
    // The scope above has to exist first, because the properties are later matched by address
    // against that registry's list. The unique_ptrs take ownership of the classes, and being
    // declared after the registry they are destroyed before it.
    for (QEVClass* qevClass : CreateQEVCatalogueClasses()) built.emplace_back(qevClass);
    const std::vector<EnumerationRows> enumerations = Enumerations();
    const KindTable kinds(enumerations);
    const std::vector<ClassRows> classes = Layouts();

    ASSERT_EQ(built.size(), classes.size());
    size_t types = 0, properties = 0;
    for (size_t c = 0; c < classes.size(); ++c) {
        const ClassRows& expected = classes[c];
        SCOPED_TRACE("class " + std::to_string(expected.code) + " " + expected.name);
        EXPECT_EQ(built[c]->getCode(), expected.code);
        EXPECT_EQ(built[c]->getName(), expected.name);
        EXPECT_EQ(built[c]->getRecordTypeCount(), expected.types.size()) << "a record type the fixture lacks";
        for (const RecordTypeRows& type : expected.types) {
            SCOPED_TRACE("type " + std::to_string(type.code) + " " + type.name);
            ++types;
            const QEVRecordType* recordType = built[c]->getRecordType(type.code);
            ASSERT_NE(recordType, nullptr);
            const StructMetaData* structure = recordType->getStructMetaData();
            EXPECT_EQ(structure->getName(), type.name);
            // A name added twice holds the later row.
            std::map<std::string, const PropertyRow*> rows;
            // With rows A, B, A the map keeps two names, the second A replacing the first, while
            // properties still grows by three. The structure must have those two plus the header
            // properties.
            for (const PropertyRow& row : type.properties) rows[row.name] = &row;
            properties += type.properties.size();
            EXPECT_EQ(structure->getPropertyCount(), rows.size() + kQevHeaderPropertyCount);
            for (const auto& [name, row] : rows) {
                SCOPED_TRACE(name + ", " + row->kind + " at " + std::to_string(row->offset));
                const auto* property =
                    dynamic_cast<const PropertyMetaDataInternal*>(structure->getProperty(name));
                ASSERT_NE(property, nullptr);
                const Kind kind = kinds.Of(row->kind);
                ASSERT_GE(kind.position, 1u);
                EXPECT_EQ(PositionIn(list, property->getMetaData()), kind.position);
                const auto* mapper = dynamic_cast<const MapperBase*>(property->getMapper());
                ASSERT_NE(mapper, nullptr);
                EXPECT_EQ(mapper->getOffset(), row->offset);
                EXPECT_EQ(typeid(*mapper), MapperOf(row->kind));

                // A fresh zero-filled block for each property, so no bytes of a neighbour's value
                // are left in it. Decode maps from offset 0, so block offsets and mapper offsets
                // are the same numbers.
                const Bytes block = QevEntryBuilder().Put(row->offset, kind.bytes).AllBytes();
                const std::map<std::string, std::string> texts = Texts(*Decode(structure, block));
                for (const auto& [member, text] : kind.texts) {
                    // An empty member key gives the property's own name; a key such as /Slot gives
                    // the nested name that CollectTexts builds.
                    const auto found = texts.find(name + member);
                    ASSERT_NE(found, texts.end()) << member;
                    EXPECT_EQ(found->second, text) << member;
                }
            }
        }
    }
    EXPECT_EQ(classes.size(), 24u);
    EXPECT_EQ(types, 251u);
    EXPECT_EQ(properties, 555u);
}

}  // namespace
