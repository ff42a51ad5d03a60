// The common metadata registry against its own tables: the list of 47 metadata in registration
// order, the 39 enumerations with their 182 rows, the shared structures and the header properties.
#include "health/catalogue/qevmetadataregistry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "health/mapper.h"
#include "health/qevmodel.h"
#include "qevsupport.h"
#include "support/freshprocess.h"

namespace {

using tervox::test::Decode;
using tervox::test::QevEntryBuilder;
using tervox::test::Texts;

// The index here is the numeric value of a QevMetaDataId, so a name inserted in the middle moves
// those after it and has to go with the same change in the ids. Three names stand twice (Zone
// Type, Cpu Non-Correctable Type and Link Status), which is why the tests reach metadata by id and
// not by name. The tab in the Ethernet Switch name is part of the text.
const char* const kListNames[kQevMetaDataCount] = {
    "Byte",
    "Word",
    "DoubleWord",
    "Chassis Type",
    "QBR Board Type",
    "Severity Type",
    "Zone Type",
    "Action Type",
    "Status Type",
    "Config Change Type",
    "Inadequate Power Reason",
    "Rack Infrastructure Change Type",
    "Cpu Correctable Type",
    "CPU Correctable Type Tray",
    "Cpu Non-Correctable Type",
    "Cpu Non-Correctable Type",
    "Power Supply Error Type",
    "Converter Type",
    "AC Voltage Type",
    "Power Module Error Type",
    "Shutdown Cause Type",
    "YesNo Type",
    "Fan Speed Type",
    "Power Load Balancing Side",
    "DC Power Problem Side",
    "Power Subsystem Misconfigured Type",
    "Location Types",
    "Blower Problem",
    "Ethernet Switch\tProblem Type",
    "Power Bus Bar Side",
    "Network Slot Type",
    "Zone Type",
    "Rack Topology Error Type",
    "Power Request Denied Reason",
    "Socket Disable Cause",
    "Socket IO Error",
    "Power Fault",
    "Reset Error Type",
    "CPU SKU Unsupported Map",
    "Link Status",
    "Link Status",
    "Error Path ID",
    "string",
    "timeStamp",
    "Chassis",
    "QBR Board",
    "Memory Single Entry",
};

TEST(QevMetaDataRegistry, ListHoldsItsMetadataInRegistrationOrder) {
    const QEVMetaDataRegistry registry;
    ASSERT_EQ(registry.getMetaDataCount(), 47u);
    // The kinds add up to the list: 3 + 39 + 1 + 1 + 3 = 47. A metadata that turns into another
    // kind under the same name shifts these counts while the length stays 47.
    struct Tally {
        int integers = 0, enumerations = 0, rows = 0, texts = 0, stamps = 0, structures = 0;
    } tally;
    size_t position = 0;
    // The position lives outside the loop so that its final value can be checked: a walk that ends
    // early passes the checks in the body and fails only after it.
    for (Enumeration<const MetaData*> list = registry.getMetaData(); list.hasMore(); ++position) {
        const MetaData* metaData = list.next();
        // Ends the test before a list that is too long makes the next line read past the end of
        // kListNames.
        ASSERT_LT(position, kQevMetaDataCount);
        EXPECT_EQ(metaData->getName(), kListNames[position]) << "position " << position + 1;
        // Compares addresses, so the walk and the lookup by id must give the same object. Where a
        // name stands twice, as Zone Type does at indexes 6 and 31, the name check alone would not
        // notice a swap.
        EXPECT_EQ(metaData, registry.member(static_cast<QevMetaDataId>(position)));
        if (dynamic_cast<const IntegerMetaData*>(metaData)) ++tally.integers;
        if (const auto* enumeration = dynamic_cast<const EnumMetaData*>(metaData)) {
            ++tally.enumerations;
            tally.rows += enumeration->getEntryCount();
        }
        if (dynamic_cast<const StringMetaData*>(metaData)) ++tally.texts;
        if (dynamic_cast<const TimeStampMetaData*>(metaData)) ++tally.stamps;
        if (dynamic_cast<const StructMetaData*>(metaData)) ++tally.structures;
        // The header properties come from the registry too but must stay out of its list, or they
        // would move the positions. Casting both sides to void pointers compares plain addresses
        // without asking the two types to be related.
        for (QevHeaderProperty header : {QevHeaderProperty::kSeverity, QevHeaderProperty::kCount,
                                         QevHeaderProperty::kInitialUpdate, QevHeaderProperty::kLastUpdate})
            EXPECT_NE(static_cast<const void*>(metaData),
                      static_cast<const void*>(registry.headerProperty(header)));
    }
    EXPECT_EQ(position, 47u);
    EXPECT_EQ(tally.integers, 3);
    EXPECT_EQ(tally.enumerations, 39);
    EXPECT_EQ(tally.rows, 182);
    EXPECT_EQ(tally.texts, 1);
    EXPECT_EQ(tally.stamps, 1);
    EXPECT_EQ(tally.structures, 3);
}

TEST(QevMetaDataRegistry, IntegerKinds) {
    const QEVMetaDataRegistry registry;
    struct Case {
        QevMetaDataId id;
        int32_t min;
        // Unsigned because the limit of DoubleWord, 0xFFFFFFFF, does not fit in int32_t.
        uint32_t max;
    };
    const Case cases[] = {{QevMetaDataId::kByte, 0, 255},
                          {QevMetaDataId::kWord, 0, 65535},
                          {QevMetaDataId::kDoubleWord, 0, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        const auto* integer = dynamic_cast<const IntegerMetaData*>(registry.member(c.id));
        ASSERT_NE(integer, nullptr);
        EXPECT_EQ(integer->getMin(), c.min) << integer->getName();
        // The cast compares the 32 bits and not the sign: a signed -1 and 4294967295 count as the
        // same maximum.
        EXPECT_EQ(static_cast<uint32_t>(integer->getMax()), c.max) << integer->getName();
    }
}

// The points of the tables that a transcription gets wrong most easily.
TEST(QevMetaDataRegistry, EnumerationTexts) {
    const QEVMetaDataRegistry registry;
    struct Case {
        const char* name;
        QevMetaDataId id;
        int32_t value;
        const char* text;
    };
    // ParseError is the text for a value that has no row. Power Fault shows that its rows are not
    // combined as flags: 32 (1 << 5) has a row of its own, while 3, which would be bits 0 and 1
    // together, has none and gives ParseError. The pairs of equal names use one code on both
    // tables, so mixing up the two ids changes the text.
    const Case cases[] = {
        {"first Zone Type", QevMetaDataId::kZoneType, 13, "Network Slot"},
        {"second Zone Type", QevMetaDataId::kZoneType2, 13, "Network switch"},
        {"first Zone Type's last row", QevMetaDataId::kZoneType, 255, "Unknown"},
        {"Status Type answers its first row of code 2", QevMetaDataId::kStatusType, 2, "Power Fault"},
        {"Power Fault matches whole values", QevMetaDataId::kPowerFault, 3, "ParseError"},
        {"Power Fault bit 5", QevMetaDataId::kPowerFault, 32, "3.3V Link"},
        {"Power Supply Error Type's no-error row", QevMetaDataId::kPowerSupplyErrorType, 255, "No Error"},
        {"YesNo Type", QevMetaDataId::kYesNoType, 0, "No"},
        {"DC Power Problem Side counts from 0", QevMetaDataId::kDcPowerProblemSide, 0, "Power Bus A"},
        {"Power Load Balancing Side counts from 1", QevMetaDataId::kPowerLoadBalancingSide, 0, "ParseError"},
        {"Socket Disable Cause repeats its texts", QevMetaDataId::kSocketDisableCause, 5, "SKU Mismatch"},
        {"first Cpu Non-Correctable Type", QevMetaDataId::kCpuNonCorrectableType, 7, "Proc Parity"},
        {"second Cpu Non-Correctable Type", QevMetaDataId::kCpuNonCorrectableType2, 7, "Wrong Bus Frequency"},
        {"first Link Status", QevMetaDataId::kLinkStatus, 2, "Fast Mode, Reduced Width"},
        {"second Link Status", QevMetaDataId::kLinkStatus2, 2, "Link Trained in, Reduced Width"},
        {"Severity Type", QevMetaDataId::kSeverityType, 15, "Failed"},
        {"Error Path ID", QevMetaDataId::kErrorPathId, 9, "Switch expander to storage box"},
    };
    for (const Case& c : cases) {
        const EnumMetaData* enumeration = registry.enumeration(c.id);
        ASSERT_NE(enumeration, nullptr) << c.name;
        // toString looks the code up in the enumeration that the object was built on, so 13 reads
        // as Network Slot or Network switch depending on the id in the case.
        EnumDataImpl value(enumeration);
        value.setValue(c.value);
        EXPECT_EQ(value.toString(), c.text) << c.name;
    }

    // A row is reached here by its index and not by its code. Index 2 also carries code 2, yet
    // toString gives Power Fault for that code, because an earlier row has it as well and the
    // first match wins. Sorting or merging the rows would change one of the two answers.
    const EnumMetaData* status = registry.enumeration(QevMetaDataId::kStatusType);
    EXPECT_EQ(status->getEntryCount(), 4u);
    EXPECT_EQ(status->getEntryName(2), "Non-Redundant");
    EXPECT_EQ(status->getEntryValue(2), 2);
    // Row index and code are independent: the very first row of this table has code 255.
    EXPECT_EQ(registry.enumeration(QevMetaDataId::kPowerSupplyErrorType)->getEntryValue(0), 255);
    EXPECT_EQ(registry.enumeration(QevMetaDataId::kEthernetSwitchProblemType)->getName(),
              "Ethernet Switch\tProblem Type");
    // An id of another kind, here an integer, gives null, so a caller has to check the result
    // before using it.
    EXPECT_EQ(registry.enumeration(QevMetaDataId::kByte), nullptr);
}

TEST(QevMetaDataRegistry, SharedStructuresHoldOneByteMembers) {
    const QEVMetaDataRegistry registry;
    struct Case {
        QevMetaDataId id;
        const char* name;    // as a structure lists it
        QevMetaDataId kind;  // of the member
        // Counted from the start of the structure, not of the block that holds it; the embedding
        // property adds its own offset.
        uint32_t offset;
    };
    // Within one structure the cases must stand in ascending order of name, because the expected
    // listing is built from them in this order. Chassis Id, Port and Type are therefore listed
    // with offsets 1, 2 and 0.
    const Case cases[] = {
        {QevMetaDataId::kChassis, "Chassis Id", QevMetaDataId::kByte, 1},
        {QevMetaDataId::kChassis, "Chassis Port", QevMetaDataId::kByte, 2},
        {QevMetaDataId::kChassis, "Chassis Type", QevMetaDataId::kChassisType, 0},
        {QevMetaDataId::kQbrBoard, "QBR Board", QevMetaDataId::kQbrBoardType, 0},
        {QevMetaDataId::kMemorySingleEntry, "Module", QevMetaDataId::kByte, 0},
        {QevMetaDataId::kMemorySingleEntry, "Slot", QevMetaDataId::kByte, 1},
    };
    std::map<QevMetaDataId, std::vector<std::string>> expectedNames;
    for (const Case& c : cases) {
        expectedNames[c.id].push_back(c.name);
        const auto* property =
            dynamic_cast<const PropertyMetaDataInternal*>(registry.structure(c.id)->getProperty(c.name));
        ASSERT_NE(property, nullptr) << c.name;
        EXPECT_EQ(property->getMetaData(), registry.member(c.kind)) << c.name;
        // The cast pins the width as well as the mapper: members with an enumeration behind them
        // are read as one byte, just like the plain Byte members.
        const auto* mapper = dynamic_cast<const IntMapper<uint8_t>*>(property->getMapper());
        ASSERT_NE(mapper, nullptr) << c.name;
        EXPECT_EQ(mapper->getOffset(), c.offset) << c.name;
    }
    // The lookups by name above cannot notice a surplus member; comparing the full listing does,
    // and it also fixes the order.
    for (const auto& [id, names] : expectedNames) {
        std::vector<std::string> listed;
        for (auto walk = registry.structure(id)->getProperties(); walk.hasMore();)
            listed.push_back(walk.next()->getName());
        EXPECT_EQ(listed, names);
    }
}

TEST(QevMetaDataRegistry, HeaderPropertiesAtTheirPlacesInTheRequestBlock) {
    const QEVMetaDataRegistry registry;
    struct Case {
        QevHeaderProperty header;
        const char* name;
        QevMetaDataId kind;
        bool stamp;
        uint32_t offset;
    };
    // The offsets count from the start of the block. They leave six bytes for each time stamp, 24
    // to 29 and 30 to 35, with Count directly behind at 36, so moving one field can make it
    // overlap its neighbour.
    const Case cases[] = {
        {QevHeaderProperty::kSeverity, "Severity", QevMetaDataId::kSeverityType, false, 19},
        {QevHeaderProperty::kCount, "Count", QevMetaDataId::kByte, false, 36},
        {QevHeaderProperty::kInitialUpdate, "InitialUpdate", QevMetaDataId::kTimeStamp, true, 24},
        {QevHeaderProperty::kLastUpdate, "LastUpdate", QevMetaDataId::kTimeStamp, true, 30},
    };
    for (const Case& c : cases) {
        const PropertyMetaDataInternal* property = registry.headerProperty(c.header);
        ASSERT_NE(property, nullptr) << c.name;
        EXPECT_EQ(property->getName(), c.name);
        EXPECT_EQ(property->getMetaData(), registry.member(c.kind)) << c.name;
        // The offset is read through the common base, so one check serves both mapper classes; the
        // exact class is tested separately below.
        const auto* mapper = dynamic_cast<const MapperBase*>(property->getMapper());
        ASSERT_NE(mapper, nullptr) << c.name;
        EXPECT_EQ(mapper->getOffset(), c.offset) << c.name;
        if (c.stamp)
            EXPECT_NE(dynamic_cast<const TimeStampMapper*>(mapper), nullptr) << c.name;
        else
            EXPECT_NE(dynamic_cast<const IntMapper<uint8_t>*>(mapper), nullptr) << c.name;
    }
}

TEST(QevMetaDataRegistry, ProcessRegistryIsClearedWithIt) {
    // The facade that another test makes keeps its registry for the process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(GetQEVMetaDataRegistry(), nullptr);
    {
        QEVMetaDataRegistry registry;
        // The process-wide registry is a plain pointer to an object that lives on the stack here,
        // so setting it does not hand over ownership.
        SetQEVMetaDataRegistry(&registry);
        EXPECT_EQ(GetQEVMetaDataRegistry(), &registry);
        const QEVMetaDataRegistry other;  // another registry's end leaves the process's alone
    }
    // Nothing in the test sets the pointer back, so null can only come from the destruction of the
    // registry at the end of the block. Without that clearing, the process would keep a pointer to
    // a dead object.
    EXPECT_EQ(GetQEVMetaDataRegistry(), nullptr);
}

TEST(QevMetaDataRegistry, ChassisEmbeddedAtOffset40) {
    const QEVMetaDataRegistry registry;
    StructMetaDataImpl entry("Holder");
    entry.addProperty(CreatePropertyMetaData("struct:1", registry.member(QevMetaDataId::kChassis),
                                             CreateMapper(MapperKind::kStruct, 40)));
    // The bytes land at 39 to 43. The structure starts at 40, so type 4 is at 40 + 0, id 7 at 40 +
    // 1 and port 2 at 40 + 2. The 9s on both sides would show up in the texts if an offset were
    // wrong by one.
    const auto block = QevEntryBuilder().Put(39, {9, 4, 7, 2, 9}).AllBytes();
    const auto texts = Texts(*Decode(&entry, block));
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"struct:1/Chassis Id", "7"},
                                                         {"struct:1/Chassis Port", "2"},
                                                         {"struct:1/Chassis Type", "Blade Chassis"}}));
}

}  // namespace
