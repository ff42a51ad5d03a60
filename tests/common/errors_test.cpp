/*
 * Checks how warnings and errors render as XML and how an error is filled from the message
 * catalogues. The fixture fixes the time zone and the clock, which makes the time attribute of an
 * error an exact text. The rendering tests go from a bare object to one with all its parts set.
 * The catalogue test copies fixture files into the current directory, initialises the translator
 * and looks errors up by message, class name and test name; it runs in a fresh process, so the
 * test without a catalogue is not affected by it.
 */
#include "common/errors.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

#include "os/system.h"
#include "support/freshprocess.h"
#include "support/testenvironment.h"
#include "tervox_dl.h"

namespace {

// Copies a fixture catalogue from the source tree to the current directory under the same name.
void CopyCatalogue(const std::string& name) {
    std::ifstream in(tervox::test::SourcePath("tests/fixtures/catalogues/" + name), std::ios::binary);
    std::ofstream out(name, std::ios::binary);
    out << in.rdbuf();
}

class JuxErrorTest : public ::testing::Test {
  protected:
    // 1457528400 is 1457481600, midnight of 9 March 2016 UTC, plus 46800 s, which is 13 hours.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        previous_ = os::SetWallClockHook([] { return int64_t{1457528400}; });  // Wed Mar  9 13:00:00 2016
    }
    // The clock hook is shared by the whole process, so the one found at set-up goes back.
    void TearDown() override { os::SetWallClockHook(previous_); }
    os::WallClockHook previous_;
};

TEST_F(JuxErrorTest, AWarningRendersAsAWarningElement) {
    XmlObject bare = JuxWarning("Slot's number unknown", "").ToXml();
    EXPECT_EQ(bare.CompareName("warning"), 0);
    EXPECT_EQ(bare.GetAttributeValue("caption", ""), "Slot's number unknown");
    // The caption is the only attribute: unlike an error, a warning carries neither time nor code.
    EXPECT_EQ(bare.GetAttributes().size(), 1u);
    EXPECT_EQ(bare.GetText(), "");

    const JuxWarning detailed("No slot", "bus 3");
    EXPECT_EQ(detailed.ToXml().GetText(), "bus 3");
    std::ostringstream out;
    out << detailed;
    EXPECT_EQ(out.str(), detailed.ToString());
    // Parsing the text again shows that the string form is well-formed XML with the caption
    // intact.
    EXPECT_EQ(XmlObject(detailed.ToString()).GetAttributeValue("caption", ""), "No slot");
}

TEST_F(JuxErrorTest, AnErrorRendersWithTimeCodeSeedAndRepairAction) {
    XmlObject bare = JuxError("Port 70h refused", "", "").ToXml();
    EXPECT_EQ(bare.CompareName("error"), 0);
    const auto attributes = bare.GetAttributes();
    // Attributes are read by index because their order is part of the expected form.
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0].GetName(), "caption");
    EXPECT_EQ(attributes[1].GetName(), "time");
    EXPECT_EQ(attributes[2].GetName(), "errorCode");
    EXPECT_EQ(bare.GetAttributeValue("caption", ""), "Port 70h refused");
    // The day is padded to two places, hence the two spaces before the 9.
    EXPECT_EQ(bare.GetAttributeValue("time", ""), "Wed Mar  9 13:00:00 2016");
    // "000000" stands for an error that was given no code. The seed and the repair action, in
    // contrast, are left out altogether when empty.
    EXPECT_EQ(bare.GetAttributeValue("errorCode", ""), "000000");
    EXPECT_EQ(bare.FindAttribute("Seed"), nullptr);
    EXPECT_TRUE(bare.ChildrenByName("repairAction").empty());
    EXPECT_EQ(bare.GetText(), "");

    JuxError full("Channel closed", "detail", "seed-7");
    full.SetErrorCode("MP0042");
    full.SetRepairAction("Reset the management processor");
    // The copy is taken after the setters have run, so its rendering shows that copying keeps the
    // code, seed and repair action.
    const JuxError copy = full;
    XmlObject element = copy.ToXml();
    EXPECT_EQ(element.GetAttributeValue("errorCode", ""), "MP0042");
    EXPECT_EQ(element.GetAttributeValue("Seed", ""), "seed-7");
    EXPECT_EQ(element.GetText(), "detail");
    const auto repair = element.ChildrenByName("repairAction");
    ASSERT_EQ(repair.size(), 1u);
    EXPECT_EQ(repair[0]->GetText(), "Reset the management processor");
    EXPECT_EQ(copy.Kind(), "error");

    // Rendered through the base: the error form.
    const JuxWarning& as_warning = full;
    EXPECT_EQ(XmlObject(as_warning.ToString()).CompareName("error"), 0);
    EXPECT_EQ(XmlObject(FrontendError("Front end", "").ToString()).CompareName("error"), 0);
}

// A lookup that finds nothing leaves the error as it was built, with its own message and the code
// "000000".
TEST_F(JuxErrorTest, WithoutACatalogueNothingIsFilled) {
    JuxError error("SMBIOS table not found", "", "");
    FillErrorFromCatalog(error, "SMBIOS", "GetSMBIOS");
    EXPECT_EQ(error.Message(), "SMBIOS table not found");
    EXPECT_EQ(error.ErrorCode(), "000000");
}

TEST_F(JuxErrorTest, TheCatalogueFillsMessageCodeAndRepair) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The files are copied before the translator is initialised, so that they are in place
    // whenever it looks for them.
    for (const char* name : {"nebo.fr.xml", "tervox.fr.xml", "nebo.err.xml", "tervox.err.xml"})
        CopyCatalogue(name);
    InitializeQRNTranslator("fr");
    // The message, class and test name go into the lookup; the filled message, code and repair
    // text are what the error must hold afterwards.
    struct Case {
        const char* name;
        const char* message;
        const char* class_name;
        const char* test_name;
        const char* filled_message;
        const char* code;
        const char* repair;
    };
    // The rows run from the nearest match to none. "PCI" with "PortIO" has no class of its own and
    // gets PIO002 from the frontEnd device's test; "PCI" with "Other" falls one step further, to
    // FE0001. Messages are matched exactly, so a change of case or one trailing space is a miss.
    const Case cases[] = {
        {"class without the test falls back to its frontEnd test", "SMBIOS table not found", "SMBIOS",
         "GetSMBIOS", "Table SMBIOS introuvable", "SMB001", "Remplacez la carte"},
        {"missing class uses the frontEnd device's test", "Port access refused", "PCI", "PortIO",
         "Acc\xc3\xa8s au port refus\xc3\xa9", "PIO002", "V\xc3\xa9rifiez l'installation du pilote"},
        {"then the frontEnd device's frontEnd test", "First text", "PCI", "Other", "First text", "FE0001",
         ""},
        {"a message name of both files keeps the first text", "First text", "Memory", "Read", "First text",
         "MEM003", ""},
        {"the second file's text is not a message", "Second text", "Memory", "Read", "Second text", "000000",
         ""},
        {"case matters", "smbios table not found", "SMBIOS", "GetSMBIOS", "smbios table not found", "000000",
         ""},
        {"a trailing space matters", "SMBIOS table not found ", "SMBIOS", "GetSMBIOS",
         "SMBIOS table not found ", "000000", ""},
    };
    for (const Case& c : cases) {
        JuxError error(c.message, "", "");
        FillErrorFromCatalog(error, c.class_name, c.test_name);
        EXPECT_EQ(error.Message(), c.filled_message) << c.name;
        EXPECT_EQ(error.ErrorCode(), c.code) << c.name;
        EXPECT_EQ(error.RepairAction(), c.repair) << c.name;
    }

    // Follows one error through to its XML: the caption shows the translated message, not the text
    // the error was built with.
    JuxError filled("Port access refused", "", "");
    FillErrorFromCatalog(filled, "PCI", "PortIO");
    XmlObject element = filled.ToXml();
    EXPECT_EQ(element.GetAttributeValue("caption", ""), "Acc\xc3\xa8s au port refus\xc3\xa9");
    EXPECT_EQ(element.GetAttributeValue("errorCode", ""), "PIO002");
}

}  // namespace
