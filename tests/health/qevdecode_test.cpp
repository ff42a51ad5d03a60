// Whole QEV entries decoded as the library decodes them: a record type assembled by the builder from
// the registry's metadata, one structure value filled for it and loaded by one StructMapper at offset
// 0 over the zero-filled request block.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "health/qevmodel.h"
#include "qevsupport.h"

namespace {

using tervox::test::Bytes;
using tervox::test::Decode;
using tervox::test::QevEntryBuilder;
using tervox::test::RegistryScope;
using tervox::test::Texts;
using TextMap = std::map<std::string, std::string>;

// A record type whose payload holds a member of every kind, two of them embedded structures.
class QevDecode : public testing::Test {
  protected:
    QevDecode() {
        struct Member {
            const char* name;
            QevMetaDataId kind;
            MapperKind mapper;
            uint32_t offset;
        };
        const Member members[] = {
            {"struct:1", QevMetaDataId::kChassis, MapperKind::kStruct, 40},
            {"Zone", QevMetaDataId::kZoneType, MapperKind::kInt8, 43},
            {"Reading", QevMetaDataId::kWord, MapperKind::kInt16, 44},
            {"Address", QevMetaDataId::kDoubleWord, MapperKind::kInt32, 46},
            {"struct:5", QevMetaDataId::kMemorySingleEntry, MapperKind::kStruct, 50},
            {"Message", QevMetaDataId::kString, MapperKind::kString, 52},
        };
        QEVCatalogueBuilder builder;
        builder.addClass(CreateQEVClass("Infrastructure Environment", 34))
            .addRecordType(CreateQEVRecordType("Enclosure Chassis Error", 24));
        for (const Member& m : members)
            builder.addProperty(
                CreatePropertyMetaData(m.name, registry_->member(m.kind), CreateMapper(m.mapper, m.offset)));
        class_.reset(builder.getClasses().at(0));
        type_ = class_->getRecordType(24);
    }

    RegistryScope registry_;
    std::unique_ptr<QEVClass> class_;
    const QEVRecordType* type_ = nullptr;
};

TEST_F(QevDecode, EntryDecodesIntoNamedTypedValues) {
    struct Case {
        const char* name;
        Bytes block;
        TextMap texts;
    };
    const Case cases[] = {
        {"a full entry",
         QevEntryBuilder()
             .Length(70)
             .Number(812)
             .Severity(9)
             .Class(34)
             .Code(24)
             .InitialUpdate(2016, 9, 5, 7, 3)
             .LastUpdate(2017, 1, 30, 23, 59)
             .Count(300)
             .Put(40, {4, 2, 1, 13, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 3, 11})
             .Put(52, {'F', 'a', 'n', ' ', '3', 0, 'x'})
             .AllBytes(),
         {{"Severity", "Caution"},
          {"Count", "44"},
          {"InitialUpdate", "9/05/2016 7:03\n"},
          {"LastUpdate", "1/30/2017 23:59\n"},
          {"struct:1/Chassis Type", "Blade Chassis"},
          {"struct:1/Chassis Id", "2"},
          {"struct:1/Chassis Port", "1"},
          {"Zone", "Network Slot"},
          {"Reading", "4660"},
          {"Address", "-1"},
          {"struct:5/Module", "3"},
          {"struct:5/Slot", "11"},
          {"Message", "Fan 3"}}},
        {"codes that no row has",
         QevEntryBuilder().Severity(4).Put(40, {9}).Put(43, {16}).AllBytes(),
         {{"Severity", "ParseError"},
          {"Count", "0"},
          {"InitialUpdate", "0/00/00 0:00\n"},
          {"LastUpdate", "0/00/00 0:00\n"},
          {"struct:1/Chassis Type", "ParseError"},
          {"struct:1/Chassis Id", "0"},
          {"struct:1/Chassis Port", "0"},
          {"Zone", "ParseError"},
          {"Reading", "0"},
          {"Address", "0"},
          {"struct:5/Module", "0"},
          {"struct:5/Slot", "0"},
          {"Message", ""}}},
        // An entry of its header only: the zero-filled block stands for the payload it lacks.
        {"a short entry inside the zero-filled request block",
         QevEntryBuilder().Length(30).Severity(2).Count(1).InitialUpdate(2016, 9, 5, 7, 3).AllBytes(),
         {{"Severity", "Info"},
          {"Count", "1"},
          {"InitialUpdate", "9/05/2016 7:03\n"},
          {"LastUpdate", "0/00/00 0:00\n"},
          {"struct:1/Chassis Type", "ParseError"},
          {"struct:1/Chassis Id", "0"},
          {"struct:1/Chassis Port", "0"},
          {"Zone", "System"},
          {"Reading", "0"},
          {"Address", "0"},
          {"struct:5/Module", "0"},
          {"struct:5/Slot", "0"},
          {"Message", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_unique<QEVRecordImpl>(
            type_, Decode(type_->getStructMetaData(), c.block).release(), 812);
        EXPECT_EQ(Texts(*record->getData()), c.texts);
    }
}

// A driver that fills every byte of the entry area leaves no zero before the block's end; the text
// then ends with the block, and nothing past it is read.
TEST_F(QevDecode, TextRunningToTheEndOfTheBlock) {
    Bytes block = QevEntryBuilder().AllBytes();
    std::fill(block.begin() + health::request::kQevPayload, block.end(), 'A');
    auto value = Decode(type_->getStructMetaData(), block);
    EXPECT_EQ(value->getProperty("Message")->getData()->toString(),
              std::string(health::request::kQevBlockSize - 52, 'A'));
}

TEST_F(QevDecode, StoreWritesTheEntryBack) {
    const Bytes original =
        QevEntryBuilder()
            .Severity(15)
            .InitialUpdate(2016, 9, 5, 7, 3)
            .LastUpdate(2016, 9, 6, 8, 0)
            .Count(7)
            .Put(40, {1, 2, 3, 5, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 4, 6, 'N', 'o', 't', 'e', 0})
            .AllBytes();
    auto value = Decode(type_->getStructMetaData(), original);
    Bytes written(original.size(), 0);
    StructMapper(0).store(WritableBytes{written.data(), written.size()}, value.get(), 0);
    EXPECT_EQ(written, original);

    // Storing a value of the wrong kind under a member stops with the mapper's text.
    const PropertyMetaData* zone = type_->getStructMetaData()->getProperty("Zone");
    value->setProperty(
        zone, new PropertyDataImpl(new StringDataImpl(registry_->member(QevMetaDataId::kString)), zone));
    try {
        StructMapper(0).store(WritableBytes{written.data(), written.size()}, value.get(), 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Data not an IntegerProperty");
    }
}

}  // namespace
