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
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "smbios/smbiosdocument.h"
#include "smbios/smbiostesting.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"

namespace {

using smbiostest::Attribute;
using smbiostest::Children;
using smbiostest::Value;
using tervox::test::Texts;
using TextMap = std::map<std::string, std::string>;

// Holds copies of everything it takes from a record, so an entry stays usable after the facade
// reloads or changes its log.
struct SampleEntry {
    uint32_t number = 0;
    int32_t classCode = 0;
    std::string className;
    std::string typeName;
    TextMap texts;
};

// The class is reached through the record type, so a record needs both, even when the catalogue
// has no matching code: such records are described with the type name Unknown.
SampleEntry Describe(const QEVRecord& record) {
    SampleEntry entry;
    entry.number = record.getEntryNumber();
    entry.classCode = record.getRecordType()->getQEVClass()->getCode();
    entry.className = record.getRecordType()->getQEVClass()->getName();
    entry.typeName = record.getRecordType()->getStructMetaData()->getName();
    entry.texts = Texts(*record.getData());
    return entry;
}

// The whole log as the facade reads it, with the suite's files in the current directory as the suite
// runs there.
class SampleLog : public testing::Test {
  protected:
    // GoogleTest makes a new fixture for each test, so each starts with a fresh load. The files
    // are copied before the log is read. facade_ is already set, as member initialisers run before
    // this body.
    SampleLog() {
        tervox::test::CopySuiteFiles();
        Load();
    }
    void Load() {
        facade_->loadQEVRecords();
        // Load is called again after the log has been changed; without the clear the old
        // descriptions would stay in front of the new ones.
        entries_.clear();
        for (uint32_t i = 0; i < facade_->getQEVRecordCount(); ++i)
            entries_.push_back(Describe(*facade_->getQEVRecord(static_cast<int32_t>(i))));
    }

    // The pointers refer to elements of entries_ and are valid until the next Load, which empties
    // and refills that vector. The log's order is kept.
    std::vector<const SampleEntry*> OfType(const std::string& className, const std::string& typeName) const {
        std::vector<const SampleEntry*> found;
        for (const SampleEntry& entry : entries_)
            if (entry.className == className && entry.typeName == typeName) found.push_back(&entry);
        return found;
    }

    HealthDriverFacade* const facade_ = GetHealthDriverFacade();
    std::vector<SampleEntry> entries_;
};

TEST_F(SampleLog, EveryEntryDecodesIntoItsRecordType) {
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    ASSERT_EQ(entries_.size(), 38u);
    std::set<std::string> classes;
    std::vector<uint32_t> unknown;
    for (const SampleEntry& entry : entries_) {
        SCOPED_TRACE(entry.number);
        classes.insert(entry.className);
        if (entry.typeName == "Unknown") unknown.push_back(entry.number);
        for (const auto& [name, text] : entry.texts) EXPECT_NE(text, "ParseError") << name;
        // Dates are shown as month/day/year, for example 8/14/2024 13:42, so the slash ties the
        // match to the start of the year and not to another number.
        EXPECT_NE(entry.texts.at("InitialUpdate").find("/202"), std::string::npos)
            << "a date of 2024 or 2025";
    }
    // One code newer than the catalogue: firmware brings them.
    EXPECT_EQ(unknown, std::vector<uint32_t>{75});
    EXPECT_EQ(classes,
              (std::set<std::string>{"Machine Environment", "Main Memory", "CPU", "POST", "Power Supply",
                                     "ASR", "Operating System", "Diags", "Network Adapter", "Drive Array",
                                     "System Revision", "Maintenance", "Unknown"}));

    // Lists just the texts worth pinning down for an entry; members that are not named here are
    // not compared.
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
        // The sample's entry numbers run from 41 without gaps, so number 41 is index 0 and number
        // 75 is index 34. at() throws if a case names an entry outside the log.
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
        // SMBIOS structure types: 17 is a memory device, 9 a system slot, 27 a cooling device, 28
        // a temperature probe and 39 a power supply. The last three are just counted, to bound the
        // ids in the log.
        if (type == "17") serials[Value(*s, "deviceLocator")] = Value(*s, "serialNumber");
        if (type == "9") slots.insert(Value(*s, "SlotID"));
        fans += type == "27";
        sensors += type == "28";
        supplies += type == "39";
    }
    // Without a fan in the table the upper bounds below would mean nothing, so the test stops
    // here.
    ASSERT_GT(fans, 0u);

    for (const SampleEntry* entry : OfType("Main Memory", "Corrected")) {
        // In these entries Slot is the processor and Module the socket: Slot 1 with Module 4
        // becomes PROC 1 DIMM 4, the form of the SMBIOS locator.
        const std::string locator = "PROC " + entry->texts.at("Slot") + " DIMM " + entry->texts.at("Module");
        // Indexing the map with an unknown locator yields an empty serial, so a module that SMBIOS
        // lacks fails the comparison unless the entry's serial is empty too.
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

TEST_F(SampleLog, QevFunctionsChangeTheLog) {
    // Appending and clearing change the sample's log for the rest of the process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    MemoryFaultLocation location{};
    ASSERT_TRUE(qorQevFindCorrectedMemoryFault(&location));
    EXPECT_EQ(location.slot, 1) << "PROC 1";
    EXPECT_EQ(location.module, 4) << "DIMM 4";
    EXPECT_EQ(location.healthAvailable, 1);

    qorQevAppendNote("Memory fault located: PROC 1 DIMM 4");
    // This call takes an index from 0, while the next takes an entry number. Index 14 is number 55
    // and number 56 is index 15, so they change two neighbouring entries.
    qorQevChangeSeverity(14, 15);  // the overheat, the 15th entry
    qorQevIncrementCount(56);      // the corrected errors on PROC 1 DIMM 4
    // entries_ holds copies, so the changes become visible only after another load.
    Load();
    // The 38 entries and the note make 39, and the note takes the number after 78.
    ASSERT_EQ(entries_.size(), 39u);
    EXPECT_EQ(entries_.back().number, 79u);
    EXPECT_EQ(entries_.back().typeName, "Note");
    EXPECT_EQ(entries_.back().texts.at("Text"), "Memory fault located: PROC 1 DIMM 4");
    EXPECT_EQ(entries_[14].typeName, "Overheat");
    EXPECT_EQ(entries_[14].texts.at("Severity"), "Failed");
    // The count was 3 before the increment. The initial date must not move with it.
    EXPECT_EQ(entries_[15].texts.at("Count"), "4");
    EXPECT_EQ(entries_[15].texts.at("InitialUpdate"), "9/17/2024 2:05\n") << "the first occurrence stays";

    qorQevClear();
    Load();
    EXPECT_TRUE(entries_.empty());
}

}  // namespace
