// The health structures as text: element-style names from captions, and the resilient-memory, ASR
// and APIC structures, well-formed and read back.
#include "health/healthxml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <map>
#include <string>

#include "common/xmlobject.h"
#include "facadesupport.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "health/resilientmemory.h"
#include "management/ipmitesting.h"
#include "platform/healthsupport.h"
#include "support/freshprocess.h"
#include "support/smbiosidentity.h"
#include "support/xmllint.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using tervox::test::Bytes;
using tervox::test::XmllintComplaints;

// The first character is copied lower-cased without being tested for white space, so " leading"
// keeps its space and its small l. After it, a run of white space is dropped and the next
// character is raised: "Dial  Out Number" gives "dialOutNumber", and the space at the end of a
// caption just vanishes. Capitals inside a word stay, hence "aPICInfo". A UTF-8 letter after a
// space starts with a byte outside ASCII and passes unchanged.
TEST(CaptionToElementName, LowersTheFirstAndRaisesEachCharacterAfterWhiteSpace) {
    struct Case {
        const char* caption;
        const char* name;
    } const cases[] = {
        {"Resilient Memory Info", "resilientMemoryInfo"},
        {"APIC Info", "aPICInfo"},
        {"Last Reboot by ASR Event?", "lastRebootByASREvent?"},
        {"Dial  Out Number", "dialOutNumber"},
        {"A", "a"},
        {"", ""},
        {"tab\tline\nreturn\r\n end ", "tabLineReturnEnd"},
        {" leading", " leading"},
        {"\xc3\x9c"
         "ber gr\xc3\xb6\xc3\x9f"
         "e",
         "\xc3\x9c"
         "berGr\xc3\xb6\xc3\x9f"
         "e"},
        {"r\xc3\xa9seau \xc3\xa9tendu", "r\xc3\xa9seau\xc3\xa9tendu"},
    };
    for (const Case& c : cases) EXPECT_EQ(CaptionToElementName(c.caption), c.name) << c.caption;
}

// The characters next to the letter ranges, @ and [ around the capitals and ` and { around the
// small letters, catch a range check that is off by one. The bytes from 80h up must not follow a
// locale, since they can be parts of a UTF-8 sequence.
TEST(CaptionToElementName, OnlyAsciiLettersChangeCase) {
    struct Case {
        char c, upper, lower;
    } const cases[] = {
        {'a', 'A', 'a'}, {'z', 'Z', 'z'},          {'A', 'A', 'a'},          {'Z', 'Z', 'z'},
        {'@', '@', '@'}, {'[', '[', '['},          {'`', '`', '`'},          {'{', '{', '{'},
        {'5', '5', '5'}, {'\xe4', '\xe4', '\xe4'}, {'\xc4', '\xc4', '\xc4'}, {'\xff', '\xff', '\xff'},
    };
    for (const Case& c : cases) {
        // The cast prints the byte as 0 to 255; where char is signed, \xff would show as -1.
        EXPECT_EQ(ToUpperAscii(c.c), c.upper) << int(static_cast<unsigned char>(c.c));
        EXPECT_EQ(ToLowerAscii(c.c), c.lower) << int(static_cast<unsigned char>(c.c));
    }
}

// The structure's own attributes and its properties by name, read back from the text with the
// library's parser after libxml2 and xmllint found it well-formed.
struct ReadBack {
    // Checks here are EXPECT, because googletest's fatal assertions return from the function and
    // cannot be used in a constructor. After a failure the members are still filled from whatever
    // the library's parser makes of the text.
    explicit ReadBack(const std::string& text) {
        EXPECT_EQ(XmllintComplaints(text), "") << text;
        // This parse serves as a yes-or-no check of well-formedness. The options forbid network
        // access and keep libxml2 from printing its own messages, so a failure shows up in the
        // expectation below.
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "health.xml", nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        EXPECT_NE(document, nullptr) << text;
        // xmlFreeDoc accepts null, so a failed parse needs no branch.
        xmlFreeDoc(document);
        root = XmlObject(text);
        for (auto child = root.ChildrenBegin(); child != root.ChildrenEnd(); ++child) {
            EXPECT_EQ(child->GetName(), "property");
            EXPECT_EQ(child->FindAttribute("techDetail"), nullptr);
            // Keyed by name, two properties of one name would leave a single entry, so the
            // comparisons of size or of the whole map also notice duplicates that replace one
            // another.
            properties[child->GetAttributeValue("name", "")] = {child->GetAttributeValue("caption", ""),
                                                                child->GetAttributeValue("value", "")};
        }
    }
    XmlObject root;
    std::map<std::string, std::pair<std::string, std::string>> properties;  // caption, value
};

// Checks the root element alone. techDetail belongs to the structure and is "1" there, while
// ReadBack expects it on none of the properties.
void ExpectStructure(const ReadBack& read, const char* name, const char* caption) {
    EXPECT_EQ(read.root.GetName(), "structure");
    EXPECT_EQ(read.root.GetAttributeValue("name", ""), name);
    EXPECT_EQ(read.root.GetAttributeValue("caption", ""), caption);
    EXPECT_EQ(read.root.GetAttributeValue("techDetail", ""), "1");
}

TEST(HealthStructures, ResilientMemoryInfoGivesTheCountsAsNumbersAndTheFlagsAsYesOrNo) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::HealthyMachine();
    // Fields left at zero supply the "No" answers. The counts come from offsets 0 and 4; the flags
    // at 84 and 88 hold 1 and FFFFFFFFh, and both must read "Yes", so a flag is true when it is
    // not zero rather than when it equals 1.
    Bytes reply(116, 0);
    health::StoreU32(reply.data(), 0, 16);
    health::StoreU32(reply.data(), 4, 2);
    health::StoreU32(reply.data(), 84, 1);
    health::StoreU32(reply.data(), 88, 0xFFFFFFFF);
    // The reply is given for command 1700 whatever its two arguments are, so the test does not
    // depend on how they are filled in.
    driver->SetCommandReply(1700, os::sim::HealthDriver::kAnyArgument, os::sim::HealthDriver::kAnyArgument,
                            reply);

    const ReadBack read(qorGetResilientMemoryInfoXml());
    ExpectStructure(read, "resilientMemoryInfo", "Resilient Memory Info");
    // The six properties listed below are a sample; this count covers the rest of the structure.
    ASSERT_EQ(read.properties.size(), 25u);
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"numberOfModules", {"Number of modules", "16"}},
        {"numberOfCartridges", {"Number of cartridges", "2"}},
        {"supportsAdvancedECC", {"Supports advanced ECC", "Yes"}},
        {"configuredForAdvancedEcc", {"Configured for advanced ecc", "Yes"}},
        {"supportsRaid", {"Supports raid", "No"}},
        {"configuredRIVRate", {"Configured RIV rate", "No"}},
    };
    for (const auto& [name, property] : expected) {
        // Stops before at(), which would throw on a missing name and hide which one it was.
        ASSERT_EQ(read.properties.count(name), 1u) << name;
        EXPECT_EQ(read.properties.at(name), property) << name;
    }
    // As many closes as opens: the query leaves no driver handle behind.
    EXPECT_EQ(driver->Opens(), driver->Closes());

    // The same values as their own texts, through the structure value's writer.
    XmlObject plain;
    plain.SetName("structure");
    // This route skips the Yes/No wording. The flag stored as FFFFFFFFh comes out as the signed
    // number "-1", where the XML above says "Yes".
    GetHealthDriverFacade()->getResilientMemory()->AppendStructDataProperties(plain);
    EXPECT_EQ(plain.ChildCount(), 25u);
    EXPECT_EQ(plain.GetPropertyValue("configuredForAdvancedEcc"), "-1");
    EXPECT_EQ(plain.GetPropertyValue("numberOfModules"), "16");
}

TEST(HealthStructures, WithoutIpmiTheAsrAndApicStructuresHaveNoProperties) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::HealthyMachine();
    tervox::test::PrepareOwnModule(tervox::test::PciSummaryListing({tervox::test::kOtherFunction}));
    // The second byte, 0Ch, would give the mode "Disabled" if it were read, as the MVSBKT test
    // below shows. The empty APIC structure therefore comes from the lack of IPMI and not from a
    // missing variable.
    driver->SetVariable("MVSBKT", {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0});
    const ReadBack asr(qorGetAsrInfoXml());
    ExpectStructure(asr, "aSRInfo", "ASR Info");
    EXPECT_TRUE(asr.properties.empty());
    const ReadBack apic(qorGetApicInfoXml());
    ExpectStructure(apic, "aPICInfo", "APIC Info");
    EXPECT_TRUE(apic.properties.empty());
    EXPECT_EQ(qorIsSbktFlagClear(), 1) << "an unreadable variable counts as clear";
}

// The health driver of a known machine, with its BMC behind the driver's IPMI pass-through; both
// keep the same NVRAM variables.
std::shared_ptr<os::sim::HealthDriver> MachineWithIpmi(std::unique_ptr<tervox::test::IpmiMachine>* machine) {
    tervox::test::UseSmbios({"SRV-2U-0A5C"});
    *machine = std::make_unique<tervox::test::IpmiMachine>(tervox::test::IpmiRoad::kHealthDriver);
    // The machine stays with the caller through the out parameter, so the BMC side lives as long
    // as the test and not just as long as this function.
    return (*machine)->health;
}

TEST(HealthStructures, TheAsrStructureHoldsEachVariableIpmiCanRead) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::unique_ptr<tervox::test::IpmiMachine> machine;
    auto driver = MachineWithIpmi(&machine);
    // The timeout is the third byte of MVHCPR taken as signed: F6h is -10. The text of MVHDIS ends
    // at its zero byte, so x and y are dropped. MVHDON exists but is empty and still gets a
    // property, with an empty value, unlike a variable that does not exist.
    const std::pair<const char*, Bytes> variables[] = {
        {"MVHSTS", {'E', 'n', 'a', 'b', 'l', 'e', 'd'}},
        {"MVHCPR", {0x00, 0x00, 0xF6}},
        {"MVHDIS", {'D', 'i', 's', 'a', 'b', 'l', 'e', 'd', 0, 'x', 'y'}},
        {"MVHDON", {}},
        {"MVHRST", {'N', 'o'}},
        {"MVHRLM", {'1'}},
    };
    for (const auto& [name, data] : variables) driver->SetVariable(name, data);

    const ReadBack read(qorGetAsrInfoXml());
    ExpectStructure(read, "aSRInfo", "ASR Info");
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"automaticServerRecoveryStatus", {"Automatic Server Recovery Status", "Enabled"}},
        {"automaticServerRecoveryTimeout", {"Automatic Server Recovery Timeout", "-10"}},
        {"dialInStatus", {"Dial In Status", "Disabled"}},
        {"dialOutNumber", {"Dial Out Number", ""}},
        {"lastRebootByASREvent?", {"Last Reboot by ASR Event?", "No"}},
        {"automaticServerRecoveryLimit", {"Automatic Server Recovery Limit", "1"}},
    };
    EXPECT_EQ(read.properties, expected) << "the variables the BMC does not have get no property";
}

TEST(HealthStructures, TheApicModeAndTheSbktFlagComeFromMvsbkt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::unique_ptr<tervox::test::IpmiMachine> machine;
    auto driver = MachineWithIpmi(&machine);
    // The mode is in bits 2 and 3 of byte 1: 0Ch, 04h and 08h select the three named modes, and
    // F3h, with both bits clear and the others set, is "Undefined". The flag is bit 7 of byte 7:
    // 80h gives 0 and 7Fh gives 1. A variable of seven bytes ends just before that byte, and the
    // flag then counts as clear.
    struct Case {
        const char* name;
        Bytes mvsbkt;
        const char* mode;  // null: no property
        int flagClear;
    } const cases[] = {
        {"disabled", {0x00, 0x0C, 0, 0, 0, 0, 0, 0x80, 0, 0}, "Disabled", 0},
        {"mapped", {0x00, 0x04, 0, 0, 0, 0, 0, 0x7F, 0, 0}, "Mapped", 1},
        {"full table", {0x00, 0x08, 0, 0, 0, 0, 0, 0x00, 0, 0}, "Full Table", 1},
        {"undefined", {0xFF, 0xF3, 0, 0, 0, 0, 0, 0x00, 0, 0}, "Undefined", 1},
        {"too short for the flag's byte", {0x00, 0x0C, 0, 0, 0, 0, 0}, "Disabled", 1},
        {"too short for the mode's byte", {0x00}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable changes within one process, so both answers have to be read anew on each
        // call; a cached value would fail from the second case on.
        driver->SetVariable("MVSBKT", c.mvsbkt);
        const ReadBack read(qorGetApicInfoXml());
        ExpectStructure(read, "aPICInfo", "APIC Info");
        if (c.mode == nullptr) {
            EXPECT_TRUE(read.properties.empty());
        } else {
            // The extra parentheses keep the preprocessor from splitting the macro argument at the
            // commas of the map type and its braces.
            EXPECT_EQ(read.properties, (std::map<std::string, std::pair<std::string, std::string>>{
                                           {"aPICMode", {"APIC Mode", c.mode}}}));
        }
        EXPECT_EQ(qorIsSbktFlagClear(), c.flagClear);
    }
}

}  // namespace
