// The sample server's event log, decoded through the catalogue: every entry into its class, record
// type and named properties, and what the entries name (DIMMs, fans, sensors, supplies, slots) is
// what the rest of the sample describes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../qevsupport.h"
#include "health/catalogue/qevcatalogue.h"
#include "platform/osdevice.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;
using tervox::test::Block;
using tervox::test::Decode;
using tervox::test::RegistryScope;
using tervox::test::Texts;
using TextMap = std::map<std::string, std::string>;

struct SampleEntry {
    uint32_t number = 0;
    int32_t classCode = 0;
    std::string className;
    std::string typeName;
    TextMap texts;
};

// Reads the whole log from the driver, each entry after the last, and decodes every entry with its
// record type, or the default type when the catalogue has none.
class SampleLog : public testing::Test {
  protected:
    SampleLog() {
        for (QEVClass* qevClass : CreateQEVCatalogueClasses()) classes_.emplace_back(qevClass);
        QEVRecordTypeImpl* unknown = CreateDefaultQEVRecordType();
        unknownClass_.reset(unknown->getQEVClass());
        WindowsOsDevice device;
        for (uint32_t index = 0; entries_.size() < 100; index = entries_.back().number + 1) {
            Block block(health::request::kQevBlockSize);
            block.U32(0, 0).U32(4, 1).U32(8, index).U16(12, 256);
            if (!device.submitIoctl(block.Request(), nullptr)) break;
            const QEVRecordType* type = unknown;
            for (const auto& qevClass : classes_) {
                if (qevClass->getCode() != static_cast<int32_t>(block.U32At(20) & 0xFFFF)) continue;
                if (const QEVRecordType* known = qevClass->getRecordType(block.U32At(22) & 0xFFFF))
                    type = known;
            }
            SampleEntry entry;
            entry.number = block.U32At(14);
            entry.classCode = type->getQEVClass()->getCode();
            entry.className = type->getQEVClass()->getName();
            entry.typeName = type->getStructMetaData()->getName();
            entry.texts = Texts(*Decode(type->getStructMetaData(), block.AllBytes()));
            entries_.push_back(entry);
        }
    }

    std::vector<const SampleEntry*> OfType(const std::string& className, const std::string& typeName) const {
        std::vector<const SampleEntry*> found;
        for (const SampleEntry& entry : entries_)
            if (entry.className == className && entry.typeName == typeName) found.push_back(&entry);
        return found;
    }

    RegistryScope registry_;
    std::vector<std::unique_ptr<QEVClass>> classes_;
    std::unique_ptr<const QEVClass> unknownClass_;
    std::vector<SampleEntry> entries_;
};

TEST_F(SampleLog, EveryEntryDecodesIntoItsRecordType) {
    ASSERT_EQ(entries_.size(), 38u);
    std::set<std::string> classes;
    std::vector<uint32_t> unknown;
    for (const SampleEntry& entry : entries_) {
        SCOPED_TRACE(entry.number);
        classes.insert(entry.className);
        if (entry.typeName == "Unknown") unknown.push_back(entry.number);
        for (const auto& [name, text] : entry.texts) EXPECT_NE(text, "ParseError") << name;
        EXPECT_NE(entry.texts.at("InitialUpdate").find("/202"), std::string::npos)
            << "a date of 2024 or 2025";
    }
    // One code newer than the catalogue: firmware brings them.
    EXPECT_EQ(unknown, std::vector<uint32_t>{75});
    EXPECT_EQ(classes,
              (std::set<std::string>{"Machine Environment", "Main Memory", "CPU", "POST", "Power Supply",
                                     "ASR", "Operating System", "Diags", "Network Adapter", "Drive Array",
                                     "System Revision", "Maintenance", "Unknown"}));

    struct Case {
        uint32_t number;
        const char* typeName;
        TextMap texts;
    };
    const Case cases[] = {
        {41, "QEV Cleared", {{"Severity", "Info"}, {"Count", "1"}, {"Text", "QEV cleared by factory test"}}},
        {49,
         "Fan Removed",
         {{"Severity", "Caution"},
          {"struct:649/Chassis Type", "Main system or external slots"},
          {"Fan Id", "4"},
          {"Fan Zone Type", "System Board"},
          {"Chassis Name", ""}}},
        {55,
         "Overheat",
         {{"Count", "2"},
          {"InitialUpdate", "8/14/2024 13:42\n"},
          {"LastUpdate", "8/14/2024 15:09\n"},
          {"Zone Id", "3"},
          {"Fan Zone Type", "Ambient"},
          {"Temp", "43"}}},
        {56,
         "Corrected",
         {{"Severity", "Caution"},
          {"Count", "3"},
          {"Slot", "1"},
          {"Module", "4"},
          {"Serial Number", "4159DC13"}}},
        {61, "Post Error", {{"Error", "23"}, {"Message", "Drive Array not Configured (Slot 1)"}}},
        {70, "AC Voltage Problem", {{"Error", "Under Voltage"}, {"Count", "4"}}},
        {75, "Unknown", {{"Class", "3"}, {"Code", "65"}, {"Severity", "Info"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const SampleEntry& entry = entries_.at(c.number - 41);
        EXPECT_EQ(entry.typeName, c.typeName);
        for (const auto& [name, text] : c.texts) EXPECT_EQ(entry.texts.at(name), text) << name;
    }
}

TEST_F(SampleLog, NamesTheSampleServersParts) {
    const XmlObject smbios = GetSmbiosXml();
    std::map<std::string, std::string> serials;  // by locator
    std::set<std::string> slots;
    size_t fans = 0, sensors = 0, supplies = 0;
    for (const XmlObject* s : Children(smbios, "structure")) {
        const std::string type = Attribute(*s, "type");
        if (type == "17") serials[Value(*s, "deviceLocator")] = Value(*s, "serialNumber");
        if (type == "9") slots.insert(Value(*s, "SlotID"));
        fans += type == "27";
        sensors += type == "28";
        supplies += type == "39";
    }
    ASSERT_GT(fans, 0u);

    for (const SampleEntry* entry : OfType("Main Memory", "Corrected")) {
        const std::string locator = "PROC " + entry->texts.at("Slot") + " DIMM " + entry->texts.at("Module");
        EXPECT_EQ(entry->texts.at("Serial Number"), serials[locator]) << locator;
    }
    for (const char* type : {"Fan Failed", "Fan Removed", "Fan Inserted"})
        for (const SampleEntry* entry : OfType("Machine Environment", type))
            EXPECT_LE(std::stoul(entry->texts.at("Fan Id")), fans) << entry->number;
    for (const SampleEntry* entry : OfType("Machine Environment", "Overheat"))
        EXPECT_LE(std::stoul(entry->texts.at("Zone Id")), sensors) << entry->number;
    for (const char* type : {"Removed", "Inserted"})
        for (const SampleEntry* entry : OfType("Power Supply", type))
            EXPECT_LE(std::stoul(entry->texts.at("ID")), supplies) << entry->number;
    for (const SampleEntry* entry : OfType("Network Adapter", "Link Down"))
        EXPECT_EQ(slots.count(entry->texts.at("Slot")), 1u) << entry->number;
}

}  // namespace
