// The machine's identity from the SMBIOS document and the system-configuration queries built on it,
// each case on an SMBIOS document of its own and a configuration file in the test's directory.
#include "sysconfig/unprobedevice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "os/system.h"
#include "support/freshprocess.h"
#include "support/smbiosidentity.h"
#include "tervox_dl.h"

namespace {

using tervox::test::Identity;
using tervox::test::UseSmbios;

void WriteFile(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Removing sysconf.dat leaves sysconf.xml as the only configuration in the directory. The queries
// read the file anew, so a test may call this several times in one process.
void UseSysconf(const std::string& text) {
    std::remove("sysconf.dat");
    WriteFile("sysconf.xml", text);
}

// What the library logs while it lives.
class LogCapture {
  public:
    // The sink keeps a pointer to this object, so it must stay where it was built. GoogleTest
    // allows one stderr capture at a time, so two of these must not be alive together.
    LogCapture() {
        SetVerbose(true);
        os::SetDebugOutputSink([this](const char* text) { lines += text; });
        testing::internal::CaptureStderr();
    }
    // The sink is detached here, while the member string it appends to still exists.
    ~LogCapture() {
        testing::internal::GetCapturedStderr();
        os::SetDebugOutputSink({});
        SetVerbose(false);
    }
    std::string lines;
};

// The key an entry was found under, or "" for none.
std::string FoundKey() { return GetUnprobedDeviceXml().GetAttributeValue("key", ""); }

// Three entries each stand for one source of the key: A5C for the server identifier, 1b2c for the
// base board's product and RS2400 Gen10 for the product name. The entries '0000' and '0' must not
// be found when the identifier is unknown.
constexpr const char* kEntries =
    "<SYSCONF>"
    "<SYSTEM key='0000'><APPARATUS name='HealthController' type='Health' supported='yes'/></SYSTEM>"
    "<SYSTEM key='A5C'/>"
    "<SYSTEM key='1b2c'/>"
    "<SYSTEM key='RS2400 Gen10'/>"
    "<SYSTEM key='0'/>"
    "</SYSCONF>";

TEST(MachineIdentity, IdentifiersOfEveryLength) {
    UseSysconf(kEntries);
    // Each length's identifier ends in 0A5C, the last characters of this text.
    const std::string longest = "XY-SRV-2U-RACK1-0A5C";
    ASSERT_EQ(longest.size(), 20u);
    // The identifier grows from the right: length 3 gives "A5C", length 4 "0A5C" and length 6
    // "1-0A5C". From four characters on, the last four are the same and so is the answer.
    for (size_t length = 0; length <= longest.size(); ++length) {
        const std::string id = longest.substr(longest.size() - length);
        SCOPED_TRACE("identifier \"" + id + "\"");
        UseSmbios({id, "1B2Ch"});
        if (length == 0) {
            // No identifier: the base board's product gives it.
            EXPECT_EQ(qorGetMachineId(), 0x1B2C);
            EXPECT_EQ(qorGetMachineOrProductId(), "1B2C");
            EXPECT_EQ(FoundKey(), "1b2c");
        } else if (length < 4) {
            // One to three characters are too few for the four that are read, and the numeric
            // query throws instead of going on to the base board's product, valid though it is.
            // The text query catches this and takes the product name.
            EXPECT_THROW(qorGetMachineId(), std::out_of_range);
            EXPECT_TRUE(IsMachineIdUnknown());
            EXPECT_EQ(qorGetMachineOrProductId(), "RS2400 Gen10");
            EXPECT_EQ(FoundKey(), "RS2400 Gen10");
        } else {
            EXPECT_EQ(qorGetMachineId(), 0x0A5C);
            EXPECT_FALSE(IsMachineIdUnknown());
            // The key is the number written without leading zeros, so 0x0A5C is looked up as
            // "A5C".
            EXPECT_EQ(qorGetMachineOrProductId(), "A5C");
            EXPECT_EQ(FoundKey(), "A5C");
        }
    }
}

TEST(MachineIdentity, ServerIdentifierBoardProductAndProductName) {
    // The last four characters count: "SRV-12-0123" gives 0x0123 and the key "123". The base
    // board's product must be hexadecimal digits with a lower-case h and fit 16 bits; "12345h"
    // does not, so the id is 0 and the key is the product name. "Not available" has to be
    // recognised as a whole, since its last four characters, "able", would otherwise read as 0xAB.
    struct Case {
        const char* name;
        Identity identity;
        uint16_t id;
        const char* key;
    } const cases[] = {
        {"server identifier", {"SRV-12-0123"}, 0x0123, "123"},
        {"not hexadecimal: the base board's product", {"SRV-12-WXYZ", "3A1Bh"}, 0x3A1B, "3A1B"},
        {"reading stops at a non-digit", {"SRV-12-A5CX"}, 0x0A5C, "A5C"},
        {"blanks before the digits", {"SRV-12-  5C"}, 0x005C, "5C"},
        {"a sign makes no number", {"SRV-12--7B1", "3A1Bh"}, 0x3A1B, "3A1B"},
        {"zero: the base board's product", {"SRV-0000", "3A1Bh"}, 0x3A1B, "3A1B"},
        {"no record 195", {std::nullopt, "3A1Bh"}, 0x3A1B, "3A1B"},
        {"board product with an upper-case H", {std::nullopt, "3A1BH"}, 0, "RS2400 Gen10"},
        {"board product without h", {std::nullopt, "3A1B"}, 0, "RS2400 Gen10"},
        {"board product above 16 bits", {std::nullopt, "12345h"}, 0, "RS2400 Gen10"},
        {"the writer's placeholder is no identifier", {"Not available", "3A1Bh"}, 0x3A1B, "3A1B"},
        {"placeholders everywhere", {"Not available", "Not available", "Not available"}, 0, ""},
        {"no identity at all", {std::nullopt, "", ""}, 0, ""},
        {"product name kept as the firmware writes it",
         {std::nullopt, "", "  RS'2400 [Gen10] "},
         0,
         "  RS'2400 [Gen10] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseSmbios(c.identity);
        EXPECT_EQ(qorGetMachineId(), c.id);
        // Zero is the value for an unknown machine, which is why an identifier of "0000" cannot
        // name one.
        EXPECT_EQ(IsMachineIdUnknown(), c.id == 0);
        EXPECT_EQ(qorGetMachineOrProductId(), c.key);
    }
    UseSmbios({"Not available", "", "Not available"});
    EXPECT_EQ(qorGetProductName(), "");
}

// The result is both returned and stored in the argument. The start value 7 shows that a refused
// text leaves the old value instead of clearing it: "10000" is 0x10000, one more than 16 bits
// hold, while "ffff" just fits.
TEST(MachineIdentity, ParseHexU16KeepsTheValueItCannotReplace) {
    struct Case {
        const char* text;
        uint16_t start;
        uint16_t result;
    } const cases[] = {
        {"3A1B", 0, 0x3A1B}, {" ffff", 0, 0xFFFF}, {"10000", 7, 7},
        {"xyz", 7, 7},       {"", 7, 7},           {"0a5c", 0, 0x0A5C},
    };
    for (const Case& c : cases) {
        uint16_t out = c.start;
        EXPECT_EQ(ParseHexU16(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.result) << c.text;
    }
}

TEST(MachineIdentity, TheTranslatedPlaceholderIsNoIdentifierEither) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The display language is set once per process: a child process of its own.
    const pid_t child = fork();
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels as the exit status. _exit leaves without running the parent's exit handlers a second
    // time.
    if (child == 0) {
        WriteFile("tervox.fr.xml",
                  "<catalog><entry><key>Not available</key><value>Non disponible</value></entry></catalog>");
        InitializeQRNTranslator("fr");
        // The product name carries the check here. The identifier's last four characters, "ible",
        // are no number in any case, so the base board's product would be taken even if the
        // placeholder were not recognised.
        UseSmbios({"Non disponible", "3A1Bh", "Non disponible"});
        _exit(qorGetMachineId() == 0x3A1B && qorGetProductName().empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status means something only if the child ended normally, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SystemConfiguration, FindsTheEntryByItsKey) {
    // Keys are compared whole and without regard to case, and the first match in file order wins,
    // so '3a1b' hides '3A1B'. The product name is trimmed before the search but the key in the
    // file is not: ' RS2400 Gen10' is passed over and 'rs2400 gen10' found. Quotes and brackets in
    // a name are plain characters of the value sought.
    struct Case {
        const char* name;
        Identity identity;
        const char* sysconf;
        const char* found;  // the entry's key, "" for none
    } const cases[] = {
        {"hexadecimal key in either case",
         {std::nullopt, "3A1Bh"},
         "<C><SYSTEM key='3a1b'/><SYSTEM key='3A1B'/></C>",
         "3a1b"},
        {"no leading zeros", {"SRV-2U-0A5C"}, "<C><SYSTEM key='0A5C'/><SYSTEM key='A5C'/></C>", "A5C"},
        {"the trimmed product name",
         {std::nullopt, "", " \tRS2400 Gen10 \r\n"},
         "<C><SYSTEM key=' RS2400 Gen10'/><SYSTEM key='rs2400 gen10'/></C>",
         "rs2400 gen10"},
        {"an apostrophe and brackets in the name",
         {std::nullopt, "", "RS'2400 [Gen10]"},
         "<C><SYSTEM key=\"RS\"/><SYSTEM key=\"RS'2400 [Gen10]\"/></C>",
         "RS'2400 [Gen10]"},
        {"a name that reads as a query term",
         {std::nullopt, "", "x' @key='A5C"},
         "<C><SYSTEM key='A5C'/></C>",
         ""},
        {"element names without regard to case", {"SRV-2U-0A5C"}, "<C><system key='a5c'/></C>", "a5c"},
        {"the default entry is not this machine's", {"SRV-2U-0B00"}, "<C><SYSTEM key='0000'/></C>", ""},
        {"nested entries are not looked at", {"SRV-2U-0A5C"}, "<C><G><SYSTEM key='A5C'/></G></C>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseSmbios(c.identity);
        UseSysconf(c.sysconf);
        EXPECT_EQ(FoundKey(), c.found);
        // The text is the entry itself, which its users query for its apparatus directly.
        const XmlObject text(GetUnprobedDeviceXmlText());
        if (*c.found == '\0') {
            EXPECT_TRUE(text.IsEmpty());
        } else {
            // CompareName ignores case as well: one row's element is written "system" and still
            // compares equal.
            EXPECT_EQ(text.CompareName("SYSTEM"), 0);
            EXPECT_EQ(text.GetAttributeValue("key", ""), c.found);
        }
    }
}

TEST(SystemConfiguration, FilesAndWhatADamagedOneAnswers) {
    UseSmbios({"SRV-2U-0A5C"});
    // The attribute "from" tells which of the two files answered. Only the .dat text has a '0000'
    // entry, so the default entry shows the same.
    const std::string plain =
        "<C><SYSTEM key='A5C' from='xml'><APPARATUS name='UID' desc='UID light'/></SYSTEM></C>";
    const std::string scrambled = "<C><SYSTEM key='A5C' from='dat'/><SYSTEM key='0000' from='dat'/></C>";
    auto write_dat = [&scrambled] { XmlObject(scrambled).SaveXmlFile("sysconf.dat", true); };

    std::remove("sysconf.xml");
    std::remove("sysconf.dat");
    // With neither file present the result is an empty object, not an exception.
    EXPECT_TRUE(LoadSystemConfiguration().IsEmpty());
    EXPECT_TRUE(GetUnprobedDeviceXml().IsEmpty());

    write_dat();
    EXPECT_EQ(GetUnprobedDeviceXml().GetAttributeValue("from", ""), "dat");
    EXPECT_EQ(GetDefaultSystemXml().GetAttributeValue("from", ""), "dat");

    WriteFile("sysconf.xml", plain);
    EXPECT_EQ(GetUnprobedDeviceXml().GetAttributeValue("from", ""), "xml") << "only sysconf.xml is read";
    EXPECT_TRUE(HasApparatus("uid"));
    EXPECT_FALSE(HasApparatus("HealthController"));
    EXPECT_EQ(XmlObject(GetApparatusText("UID")).GetAttributeValue("desc", ""), "UID light");
    EXPECT_EQ(GetApparatusText("FRUPARSING"), "");
    // The .dat file with its default entry is still on disk. What sysconf.xml lacks is not looked
    // up there.
    EXPECT_TRUE(GetDefaultSystemXml().IsEmpty());

    // A damaged file: this machine's queries log it and find nothing; the default entry's let it pass.
    WriteFile("sysconf.xml", "<C><SYSTEM key='A5C'>");
    {
        // The block ends this capture before the test opens its second one further down.
        LogCapture log;
        EXPECT_EQ(GetUnprobedDeviceXmlText(), "");
        EXPECT_NE(log.lines.find("GetUnprobedDeviceXml: system id=A5C\n"), std::string::npos);
        EXPECT_NE(log.lines.find("Exception in GetUnprobedDeviceXml(): XML Parsing Error"),
                  std::string::npos);
    }
    EXPECT_FALSE(HasApparatus("UID"));
    EXPECT_EQ(IsFruParsingEnabled(), 0);
    // Callers of these two must expect the parser's exception, whereas HasApparatus and
    // IsFruParsingEnabled answer a damaged file as if the entry were absent.
    EXPECT_THROW(GetDefaultSystemXml(), std::runtime_error);
    EXPECT_THROW(IsZWKBEnabled(), std::runtime_error);

    // Without a key the file is not read at all.
    UseSmbios({std::nullopt, "", ""});
    LogCapture log;
    EXPECT_TRUE(GetUnprobedDeviceXml().IsEmpty());
    // The damaged file is still in place, so an attempt to read it would have left a line in the
    // log.
    EXPECT_EQ(log.lines.find("GetUnprobedDeviceXml"), std::string::npos);
}

TEST(SystemConfiguration, AFailingIdentifierIsLoggedAndTheProductNameTaken) {
    UseSysconf(kEntries);
    // Three characters are too short for an identifier, so reading it throws and the product name
    // becomes the key.
    UseSmbios({"A5C"});
    LogCapture log;
    EXPECT_EQ(FoundKey(), "RS2400 Gen10");
    EXPECT_NE(log.lines.find("qorGetMachineOrProductId:: Couldn't get MachineId: "), std::string::npos);
    // The ZWKB switch does not pass the identifier's exception on: it is logged, and the search
    // goes on with the id 0, whose entry here has no such apparatus.
    EXPECT_EQ(IsZWKBEnabled(), 0);
    EXPECT_NE(log.lines.find("Exception in qorGetMachineId: "), std::string::npos);

    // A document that cannot be had at all: both reads are logged and the key stays empty.
    SetIdentitySmbiosSource([]() -> XmlObject { throw std::runtime_error("no SMBIOS"); });
    EXPECT_EQ(qorGetMachineOrProductId(), "");
    EXPECT_TRUE(IsMachineIdUnknown());
    // The log still holds the earlier "Couldn't get MachineId: " line, so the search includes the
    // text of the new exception to tell them apart.
    EXPECT_NE(log.lines.find("Couldn't get MachineId: no SMBIOS\n"), std::string::npos);
    EXPECT_NE(log.lines.find("qorGetMachineOrProductId:: Exception in qorGetProductName: no SMBIOS\n"),
              std::string::npos);
    // An int is no std::exception, so it has no text to log and takes the separate "Unknown
    // Exception" path. This source stays installed after the test; the tests that follow begin
    // with UseSmbios.
    SetIdentitySmbiosSource([]() -> XmlObject { throw 5; });
    EXPECT_EQ(qorGetMachineOrProductId(), "");
    EXPECT_NE(log.lines.find("qorGetMachineOrProductId:: Unknown Exception in qorGetMachineId\n"),
              std::string::npos);
    EXPECT_NE(log.lines.find("qorGetMachineOrProductId:: Unknown Exception in qorGetProductName\n"),
              std::string::npos);
}

TEST(SystemConfiguration, SwitchesOfTheApparatus) {
    UseSmbios({"SRV-2U-3A1B"});
    // Without a usable entry FRU parsing is 0, the prerequisite switch is 1 and ZWKB is 0. An
    // empty enable counts as absent: LoadPreRequisite stays 1, where atoi would make it 0. The
    // first two switches are stored in 8 bits, so 257 becomes 257 - 256 = 1, and "7 days" reads as
    // 7. ZWKB is found by its type, not its name, and the first such entry gives 2.
    struct Case {
        const char* name;
        const char* apparatus;  // the children of this machine's entry
        uint8_t fru_parsing;
        uint8_t prerequisite;
        int zwkb;
    } const cases[] = {
        {"none", "", 0, 1, 0},
        {"without enable", "<APPARATUS name='FRUPARSING'/><APPARATUS name='LoadPreRequisite' enable=''/>", 0,
         1, 0},
        {"set",
         "<APPARATUS name='fruparsing' enable='1'/><APPARATUS name='LoadPreRequisite' enable='0'/>"
         "<APPARATUS name='kb' type='zwkb' enable='2'/><APPARATUS type='ZWKB' enable='3'/>",
         1, 0, 2},
        {"read as atoi reads",
         "<APPARATUS name='FRUPARSING' enable='257'/>"
         "<APPARATUS name='LoadPreRequisite' enable='7 days'/>",
         1, 7, 0},
        {"the first of a name counts",
         "<APPARATUS name='FRUPARSING' enable='0'/><APPARATUS name='FRUPARSING' enable='1'/>", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseSysconf(std::string("<C><SYSTEM key='3a1b'>") + c.apparatus + "</SYSTEM></C>");
        EXPECT_EQ(IsFruParsingEnabled(), c.fru_parsing);
        EXPECT_EQ(IsLoadPreRequisiteEnabled(), c.prerequisite);
        EXPECT_EQ(IsZWKBEnabled(), c.zwkb);
    }
    // The ZWKB switch is strict; it never looks under the product name.
    UseSysconf("<C><SYSTEM key='3A1B'><APPARATUS type='ZWKB' enable='on'/></SYSTEM></C>");
    EXPECT_THROW(IsZWKBEnabled(), std::invalid_argument);
    UseSysconf("<C><SYSTEM key='3A1B'><APPARATUS type='ZWKB'/></SYSTEM></C>");
    // A ZWKB entry with no enable throws too, unlike the other two switches, which fall back to
    // their defaults.
    EXPECT_THROW(IsZWKBEnabled(), std::invalid_argument);
    UseSmbios({std::nullopt, "", "Blade"});
    UseSysconf(
        "<C><SYSTEM key='Blade'><APPARATUS type='ZWKB' enable='1'/></SYSTEM>"
        "<SYSTEM key='0'><APPARATUS type='ZWKB' enable='4'/></SYSTEM></C>");
    // With no identifier the id is 0, so the entry with key '0' answers 4 although the product
    // name's entry says 1.
    EXPECT_EQ(IsZWKBEnabled(), 4);
}

// A blade with two mezzanine slots; the rack server has none.
constexpr const char* kMezzanineBlade =
    "<SYSCONF><SYSTEM key='7E2'>"
    "<APPARATUS name='FRUPARSING' enable='1'/>"
    "<APPARATUS name='Dual-port 25GbE' type='MEZZ' slotNumber='2' bus='1A' device='A0' config='3'/>"
    "<APPARATUS name='SAS expander' type='mezz' slotNumber='2' bus='1b'/>"
    "<APPARATUS type='MEZZ' slotNumber='1' bus='2' device='A4' config='0'/>"
    "<APPARATUS name='not a slot' type='MEZZ' slotNumber='02' bus='9'/>"
    "</SYSTEM></SYSCONF>";

// Entries match by type in either case and by the slot number as text, so '02' is not slot 2. Bus,
// device and config are read as hexadecimal: '1A' is 26.
TEST(SystemConfiguration, MezzanineDevicesOfASlot) {
    UseSmbios({"BLD-1S-07E2"});
    UseSysconf(kMezzanineBlade);
    std::vector<MezzDevice> devices = {{9, 9, 9, "kept"}};
    EXPECT_TRUE(GetMezzDevices(2, devices));
    // One record was there before and slot 2 has two entries. The '02' entry would have made it
    // four.
    ASSERT_EQ(devices.size(), 3u) << "appended to what the list held";
    EXPECT_EQ(devices[0].name, "kept");
    EXPECT_EQ(devices[1].name, "Dual-port 25GbE");
    EXPECT_EQ(devices[1].bus, 0x1A);
    EXPECT_EQ(devices[1].device, 0xA0);
    EXPECT_EQ(devices[1].config, 3);
    // Fields the entry leaves out read 0, not the record before.
    EXPECT_EQ(devices[2].name, "SAS expander");
    EXPECT_EQ(devices[2].bus, 0x1B);
    EXPECT_EQ(devices[2].device, 0);
    EXPECT_EQ(devices[2].config, 0);
    EXPECT_TRUE(IsMezzSlotConfigured(2));
    // The entry of slot 1 has no name and still counts as configured.
    EXPECT_TRUE(IsMezzSlotConfigured(1));

    std::vector<MezzDevice> none;
    EXPECT_FALSE(GetMezzDevices(3, none));
    EXPECT_FALSE(IsMezzSlotConfigured(3));
    EXPECT_TRUE(none.empty());

    // Without FRU parsing switched on the entries are not looked at.
    std::string off = kMezzanineBlade;
    // The ten characters are enable='1' with its quotes. The first match is the FRUPARSING entry,
    // the only one with that attribute.
    off.replace(off.find("enable='1'"), 10, "enable='0'");
    UseSysconf(off);
    EXPECT_FALSE(GetMezzDevices(2, none));
    EXPECT_FALSE(IsMezzSlotConfigured(2));
    const std::string fru_parsing = "<APPARATUS name='FRUPARSING' enable='1'/>";
    // A missing FRUPARSING entry must act like one that is switched off, since the default is 0.
    std::string missing = kMezzanineBlade;
    missing.erase(missing.find(fru_parsing), fru_parsing.size());
    UseSysconf(missing);
    EXPECT_FALSE(GetMezzDevices(2, none));
    EXPECT_TRUE(none.empty());

    // A value that is not hexadecimal leaves with parselong's exception; earlier records stay.
    UseSysconf(
        "<C><SYSTEM key='7E2'><APPARATUS name='FRUPARSING' enable='1'/>"
        "<APPARATUS name='a' type='MEZZ' slotNumber='4' bus='1'/>"
        "<APPARATUS name='b' type='MEZZ' slotNumber='4' bus='0x'/></SYSTEM></C>");
    // Records are appended one by one while the entries are read, so a caller that catches this is
    // left with a partly filled list: 'a' is in it, 'b' is not.
    EXPECT_THROW(GetMezzDevices(4, none), std::invalid_argument);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].name, "a");
}

}  // namespace
