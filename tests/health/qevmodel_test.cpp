// The QEV model: classes and record types, the catalogue builder with its header proxies, records,
// and the ownership chain from a class down to its mappers and from a record down to its data.
#include "health/qevmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qevsupport.h"

namespace {

using tervox::test::RegistryScope;

// A mapper that counts its destructions, to show which mappers an owner destroys.
int gMappersDestroyed = 0;
class CountedMapper : public MapperBase {
  public:
    // The offset has no effect, as store and load do nothing; properties with this mapper are for
    // counting destructions, not for decoding.
    CountedMapper() : MapperBase(0) {}
    ~CountedMapper() override { ++gMappersDestroyed; }
    void store(WritableBytes, const Data*, uint32_t) const override {}
    void load(ReadableBytes, Data*, uint32_t) const override {}
};

// Keeps the order in which the enumeration delivers, so comparisons with the result test the order
// as well as the contents.
std::vector<std::string> Names(Enumeration<const PropertyMetaData*> properties) {
    std::vector<std::string> names;
    while (properties.hasMore()) names.push_back(properties.next()->getName());
    return names;
}

std::vector<uint32_t> Codes(Enumeration<const QEVRecordType*> types) {
    std::vector<uint32_t> codes;
    while (types.hasMore()) codes.push_back(types.next()->getCode());
    return codes;
}

class QevModel : public testing::Test {
  protected:
    // The counter is a global that outlives a test, so it starts again from zero for each one.
    QevModel() { gMappersDestroyed = 0; }
    PropertyMetaDataImpl* Byte(const std::string& name, uint32_t offset) {
        return CreatePropertyMetaData(name, registry_->member(QevMetaDataId::kByte),
                                      CreateMapper(MapperKind::kInt8, offset));
    }
    PropertyMetaDataImpl* Counted(const std::string& name) {
        return CreatePropertyMetaData(name, registry_->member(QevMetaDataId::kByte), new CountedMapper());
    }
    // As a fixture member the scope outlives the locals of a test body: classes and structures
    // made there are destroyed while the shared metadata they point to still exists.
    RegistryScope registry_;
};

TEST_F(QevModel, RecordTypeJoinsItsClass) {
    std::unique_ptr<QEVClassImpl> memory(CreateQEVClass("Main Memory", 3));
    QEVRecordTypeImpl* corrected = CreateQEVRecordType("Corrected", 1);
    EXPECT_EQ(corrected->getQEVClass(), nullptr);
    EXPECT_EQ(corrected->getStructMetaData()->getName(), "Corrected");
    // Joining sets the link back to the class and passes ownership to it, so the record type must
    // not be deleted separately.
    memory->addRecordType(corrected);
    EXPECT_EQ(corrected->getQEVClass(), memory.get());
    EXPECT_EQ(memory->getRecordType(1), corrected);
    EXPECT_EQ(memory->getCode(), 3);
    EXPECT_EQ(memory->getName(), "Main Memory");
}

TEST_F(QevModel, ClassFilesOneTypePerCodeInAscendingOrder) {
    std::unique_ptr<QEVClassImpl> diags(CreateQEVClass("Diags", 15));
    // The codes are added out of order on purpose, so that the ascending listing cannot come from
    // the order of adding.
    for (uint32_t code : {39u, 2u, 255u, 0u}) diags->addRecordType(CreateQEVRecordType("Type", code));
    QEVRecordTypeImpl* second = CreateQEVRecordType("Multimedia", 39);
    diags->addRecordType(second);
    // Adding the type that already holds code 39 must leave it in place. Replacing it in the usual
    // way would destroy the object that is being added.
    diags->addRecordType(second);

    EXPECT_EQ(diags->getRecordTypeCount(), 4u);
    EXPECT_EQ(diags->getRecordType(39), second);
    EXPECT_EQ(diags->getRecordType(7), nullptr);
    // Counts again after the failed lookup of code 7: asking for a missing code must not create an
    // entry for it.
    EXPECT_EQ(diags->getRecordTypeCount(), 4u);
    EXPECT_EQ(Codes(diags->getRecordTypes()), (std::vector<uint32_t>{0, 2, 39, 255}));
}

TEST_F(QevModel, BuilderGivesEveryRecordTypeTheHeaderProxies) {
    QEVCatalogueBuilder builder;
    // The builder keeps a current class and a current record type, so the order of calls decides
    // where things go: Module and Slot join Corrected, and the next addRecordType moves on to
    // Non-Corrected.
    builder.addClass(CreateQEVClass("Main Memory", 3))
        .addRecordType(CreateQEVRecordType("Corrected", 1))
        .addProperty(Byte("Module", 40))
        .addProperty(Byte("Slot", 41))
        .addRecordType(CreateQEVRecordType("Non-Corrected", 2));
    // The caller takes ownership of the finished class. The builder still holds the pointer when
    // the class is destroyed, so it must not delete it as well.
    std::unique_ptr<QEVClass> memory(builder.getClasses().at(0));
    ASSERT_EQ(builder.getClasses().size(), 1u);

    const QEVRecordType* corrected = memory->getRecordType(1);
    ASSERT_NE(corrected, nullptr);
    // The four header properties are mixed with the two own ones in order of name, not in order of
    // adding or of offset.
    EXPECT_EQ(
        Names(corrected->getStructMetaData()->getProperties()),
        (std::vector<std::string>{"Count", "InitialUpdate", "LastUpdate", "Module", "Severity", "Slot"}));
    EXPECT_EQ(Names(memory->getRecordType(2)->getStructMetaData()->getProperties()),
              (std::vector<std::string>{"Count", "InitialUpdate", "LastUpdate", "Severity"}));
    EXPECT_EQ(builder.getCurrentRecordType(), memory->getRecordType(2));

    // Each proxy answers with the registry's own header property.
    const QevHeaderProperty headers[] = {QevHeaderProperty::kSeverity, QevHeaderProperty::kCount,
                                         QevHeaderProperty::kInitialUpdate, QevHeaderProperty::kLastUpdate};
    for (QevHeaderProperty header : headers) {
        const PropertyMetaDataInternal* shared = registry_->headerProperty(header);
        // The entry is a separate proxy found under the name of the shared property. It passes on
        // the shared mapper and metadata, so a record type can destroy its proxy without touching
        // the registry.
        const auto* proxy = dynamic_cast<const DeletableProxy*>(
            corrected->getStructMetaData()->getProperty(shared->getName()));
        ASSERT_NE(proxy, nullptr) << shared->getName();
        EXPECT_EQ(proxy->getMapper(), shared->getMapper());
        EXPECT_EQ(proxy->getMetaData(), shared->getMetaData());
    }
}

TEST_F(QevModel, RecordTypeWithoutCurrentClassBelongsToNone) {
    QEVCatalogueBuilder builder;
    // With no class to take it over, the record type stays in the hands of the test, and the
    // builder gets only a plain pointer.
    std::unique_ptr<QEVRecordTypeImpl> loose(CreateQEVRecordType("Loose", 7));
    builder.addRecordType(loose.get()).addProperty(Byte("Own", 40));
    EXPECT_EQ(loose->getQEVClass(), nullptr);
    EXPECT_TRUE(builder.getClasses().empty());
    // The four header proxies and Own make five: they are added even when the record type has no
    // class.
    EXPECT_EQ(loose->getStructMetaData()->getPropertyCount(), 5u);
}

TEST_F(QevModel, BuilderFillsAStructureOfNoRecordType) {
    std::unique_ptr<StructMetaDataImpl> common(CreateStructMetaData("Common"));
    QEVCatalogueBuilder builder;
    builder.setStruct(common.get()).addProperty(Byte("ID", 5)).addProperty(Byte("Device State", 1));
    // Only the two added names appear: a structure set directly gets no header proxies, unlike one
    // that comes with a record type.
    EXPECT_EQ(Names(common->getProperties()), (std::vector<std::string>{"Device State", "ID"}));
    EXPECT_EQ(builder.getCurrentRecordType(), nullptr);
    EXPECT_EQ(builder.getCurrentStruct(), common.get());

    // With nothing current a property has no owner and is destroyed at once.
    QEVCatalogueBuilder empty;
    empty.addProperty(Counted("Orphan"));
    EXPECT_EQ(gMappersDestroyed, 1);
}

TEST_F(QevModel, DestroyingAClassDestroysItsChainButNotTheHeaderProperties) {
    {
        QEVCatalogueBuilder builder;
        // Four counted mappers are made. The second Bay of Removed replaces the first, which gives
        // 1 at once; the Bay of Failure belongs to another structure and is not affected. Deleting
        // the class destroys the remaining three, which gives 4.
        builder.addClass(CreateQEVClass("Power Supply", 11))
            .addRecordType(CreateQEVRecordType("Failure", 1))
            .addProperty(Counted("Chassis"))
            .addProperty(Counted("Bay"))
            .addRecordType(CreateQEVRecordType("Removed", 4))
            .addProperty(Counted("Bay"))
            .addProperty(Counted("Bay"));  // replaces the one before: destroyed at once
        EXPECT_EQ(gMappersDestroyed, 1);
        delete builder.getClasses().at(0);
    }
    EXPECT_EQ(gMappersDestroyed, 4);

    // The shared header properties still decode after every proxy of them is gone.
    const PropertyMetaDataInternal* count = registry_->headerProperty(QevHeaderProperty::kCount);
    IntegerDataImpl value(count->getMetaData());
    const tervox::test::Bytes block = tervox::test::QevEntryBuilder().Count(300).AllBytes();
    count->getMapper()->load(ReadableBytes{block.data(), block.size()}, &value, 0);
    // Count is read as a single byte, so 300 comes back as 300 - 256 = 44.
    EXPECT_EQ(value.getValue(), 44);
}

TEST_F(QevModel, RecordOwnsItsValuesAndNotItsType) {
    QEVCatalogueBuilder builder;
    builder.addClass(CreateQEVClass("Main Memory", 3))
        .addRecordType(CreateQEVRecordType("Corrected", 1))
        .addProperty(CreatePropertyMetaData("struct:1", registry_->member(QevMetaDataId::kMemorySingleEntry),
                                            CreateMapper(MapperKind::kStruct, 40)));
    std::unique_ptr<QEVClass> memory(builder.getClasses().at(0));
    const QEVRecordType* type = memory->getRecordType(1);

    // The structure sits at 40 with Module at its offset 0 and Slot at 1, so the bytes 2 and 5
    // become their values.
    const auto block = tervox::test::QevEntryBuilder().Number(41).Severity(9).Put(40, {2, 5}).AllBytes();
    // The second round decodes with the same type after the first record is gone, which would fail
    // if a record destroyed its type.
    for (int round = 0; round < 2; ++round) {
        // release hands the decoded data to the record, which destroys it together with itself.
        auto* record =
            new QEVRecordImpl(type, tervox::test::Decode(type->getStructMetaData(), block).release(), 41);
        // The index is -1 until setIndex is called and is independent of the entry number, 41,
        // which is given at construction.
        EXPECT_EQ(record->getIndex(), -1);
        EXPECT_EQ(record->getEntryNumber(), 41u);
        EXPECT_EQ(record->getRecordType(), type);
        const auto texts = tervox::test::Texts(*record->getData());
        EXPECT_EQ(texts.at("Severity"), "Caution");
        EXPECT_EQ(texts.at("struct:1/Module"), "2");
        EXPECT_EQ(texts.at("struct:1/Slot"), "5");
        record->setIndex(3);
        EXPECT_EQ(record->getIndex(), 3);
        // Deletes through the base class, so the destructor has to be virtual for the data to be
        // destroyed too.
        delete static_cast<QEVRecord*>(record);
    }
    EXPECT_EQ(type->getStructMetaData()->getPropertyCount(), 5u);
}

}  // namespace
