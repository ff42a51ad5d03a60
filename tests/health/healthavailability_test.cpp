// Whether the library may use the health driver: decided once per process from the system
// configuration, the run-mode settings, the machine identifier and the health device.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "health/datarepository.h"
#include "health/healthdriverfacade.h"
#include "health/healthfunctions.h"
#include "platform/healthsupport.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"
#include "support/smbiosidentity.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using tervox::test::Identity;
using tervox::test::LogCapture;

// Its presence tells a refusal by the configuration file from the other refusals, whose rows
// expect it to be missing. A child accepts it at most once.
constexpr const char* kSwitchedOffLine =
    "APPARATUS[@name='HealthController' @type='Health']/@supported = false\n";

// The name is relative, so the file lands in the working directory of the process that calls it.
// The stream is a temporary and closes at the end of the statement, so the text is written out
// before the library looks for it.
void WriteFile(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// The apparatus goes into the entry with key A5C, the one that matches a machine whose identifier
// ends in 0A5C; the leading zero is not part of the key. The entry for 0000 stays empty, so a
// lookup that picked the wrong entry would miss the switch and the switched-off rows would fail.
std::string SysconfWith(const char* apparatus) {
    return std::string("<SYSCONF><SYSTEM key='0000'/><SYSTEM key='A5C'>") + apparatus + "</SYSTEM></SYSCONF>";
}

enum class Device { kAbsent, kMounted, kRefusesOpen };

// The facts together show how far the decision got. A refusal by configuration, run mode or
// identifier leaves no facade, while a missing or refusing device is met only after the facade has
// been made.
struct Outcome {
    bool available, facade_made, device_opened, switched_off_logged;
    bool operator==(const Outcome& o) const {
        return available == o.available && facade_made == o.facade_made && device_opened == o.device_opened &&
               switched_off_logged == o.switched_off_logged;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "available " << o.available << ", facade made " << o.facade_made << ", device opened "
               << o.device_opened << ", switched-off line " << o.switched_off_logged;
}

// The text pointers are borrowed: the strings behind them must live until the child has run, which
// is why the test keeps the built ones in named locals.
struct Setting {
    const char* sysconf;               // null: no file
    const char* diagconfig;            // null: no file
    std::optional<Identity> identity;  // none: the machine's own SMBIOS document (this machine has none)
    Device device;
};

// Each row in a process and directory of its own; the outcome comes back as the exit status's bits.
Outcome AskInChild(const std::string& directory, const Setting& setting) {
    // The child's int is all that comes back, so the outcome is packed into the values 0 to 15,
    // and 128 marks a child whose log or device use broke a rule.
    const int bits = tervox::test::RunInChildProcess(directory, [&setting] {
        if (setting.sysconf != nullptr) WriteFile("sysconf.xml", setting.sysconf);
        if (setting.diagconfig != nullptr) WriteFile("diagconfig.xml", setting.diagconfig);
        if (setting.identity) tervox::test::UseSmbios(*setting.identity);
        std::shared_ptr<os::sim::HealthDriver> driver;
        if (setting.device != Device::kAbsent) driver = tervox::test::MountHealthDriver();
        if (setting.device == Device::kRefusesOpen) driver->RefuseOpen(os::kErrorAccessDenied);
        LogCapture log;
        const int available = qorIsHealthAvailable();
        const std::string answer_line =
            "qorIsHealthAvailable: HealthDriverAvailable = " + std::to_string(available);
        if (log.Count(answer_line) != 1 || log.Count(kSwitchedOffLine) > 1) return 128;
        // The repository is searched directly because GetHealthDriverFacade would make a missing
        // facade and so hide whether the check had made one.
        const bool facade_made = DataRepository::instance()->getObject("healthDriverFacade") != nullptr;
        const bool opened = driver != nullptr && driver->Opens() > 0;
        if (opened && driver->Opens() != driver->Closes()) return 128;
        // Shifts bind tighter than the bitwise or: an available machine with a facade, an opened
        // device and no switched-off line gives 1 | 2 | 4 = 7, and a switched-off controller gives
        // 8.
        return available | facade_made << 1 | opened << 2 | (log.Count(kSwitchedOffLine) == 1) << 3;
    });
    // 128 has its four low bits clear and would decode as an outcome of all false, which some rows
    // expect, so this range check is what makes a failed child visible.
    EXPECT_LT(bits, 16) << directory << ": the child failed (" << bits << ")";
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

TEST(HealthAvailability, DecidedFromConfigurationRunModeIdentifierAndDevice) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const Identity machine{"SRV-2U-0A5C"};
    const std::string on = SysconfWith("<APPARATUS name='HealthController' type='Health' supported='yes'/>");
    const std::string off = SysconfWith("<APPARATUS name='HealthController' type='Health' supported='no'/>");
    const std::string capital =
        SysconfWith("<APPARATUS name='HealthController' type='Health' supported='No'/>");
    const std::string other_type =
        SysconfWith("<APPARATUS name='HealthController' type='Fan' supported='no'/>");
    const std::string no_apparatus = SysconfWith("");
    struct Case {
        const char* name;
        Setting setting;
        Outcome expected;
    } const cases[] = {
        {"everything in place", {on.c_str(), nullptr, machine, Device::kMounted}, {true, true, true, false}},
        {"no configuration file", {nullptr, nullptr, machine, Device::kMounted}, {true, true, true, false}},
        {"an entry without the controller",
         {no_apparatus.c_str(), nullptr, machine, Device::kMounted},
         {true, true, true, false}},
        {"a damaged configuration file",
         {"<SYSCONF><SYSTEM key='A5C'>", nullptr, machine, Device::kMounted},
         {true, true, true, false}},
        {"the controller switched off",
         {off.c_str(), nullptr, machine, Device::kMounted},
         {false, false, false, true}},
        {"only the exact text no switches it off",
         {capital.c_str(), nullptr, machine, Device::kMounted},
         {true, true, true, false}},
        {"an apparatus of another type",
         {other_type.c_str(), nullptr, machine, Device::kMounted},
         {true, true, true, false}},
        {"the run mode forbids the driver",
         {on.c_str(), "<diag><vm healthDriver='0'/></diag>", machine, Device::kMounted},
         {false, false, false, false}},
        {"the run mode allows it",
         {on.c_str(), "<diag><vm healthDriver='1'/></diag>", machine, Device::kMounted},
         {true, true, true, false}},
        {"machine identifier 0",
         {on.c_str(), nullptr, Identity{"SRV-2U-0000"}, Device::kMounted},
         {false, false, false, false}},
        {"an identifier too short to read",
         {on.c_str(), nullptr, Identity{"A5"}, Device::kMounted},
         {false, false, false, false}},
        {"the identifier from the base board",
         {nullptr, nullptr, Identity{std::nullopt, "3A1Bh"}, Device::kMounted},
         {true, true, true, false}},
        // The SMBIOS reader itself copies the BIOS area through the health device.
        {"this machine's own SMBIOS document has none",
         {on.c_str(), nullptr, std::nullopt, Device::kMounted},
         {false, false, true, false}},
        {"no health device", {on.c_str(), nullptr, machine, Device::kAbsent}, {false, true, false, false}},
        {"the device refuses to open",
         {on.c_str(), nullptr, machine, Device::kRefusesOpen},
         {false, true, false, false}},
        {"switched off and no device",
         {off.c_str(), nullptr, machine, Device::kAbsent},
         {false, false, false, true}},
    };
    // Counting from one gives the directories row1, row2 and so on; a shared one would let a row
    // without a file find the file an earlier row left behind.
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(AskInChild("row" + std::to_string(++row), c.setting), c.expected) << c.name;
}

TEST(HealthAvailability, TheFirstAnswerHoldsForTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    int smbios_reads = 0;
    const XmlObject document = tervox::test::SmbiosOf({"SRV-2U-0A5C"});
    SetIdentitySmbiosSource([&smbios_reads, document] {
        ++smbios_reads;
        return document;
    });
    auto driver = tervox::test::MountHealthDriver();
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    const int reads = smbios_reads;
    EXPECT_EQ(driver->Opens(), 1);
    EXPECT_EQ(driver->Closes(), 1) << "the check gives back the device it opened";
    HealthDriverFacade* const facade = GetHealthDriverFacade();
    EXPECT_EQ(DataRepository::instance()->getObject("healthDriverFacade"), facade) << "made by the check";

    // Each of the three changes from here on would by itself make a first question answer 0, as
    // rows of the table above show, so a second decision could not come out as 1 again.
    WriteFile("sysconf.xml",
              SysconfWith("<APPARATUS name='HealthController' type='Health' supported='no'/>"));
    WriteFile("diagconfig.xml", "<diag><vm healthDriver='0'/></diag>");
    os::MountDevice(os::sim::HealthDriver::kDeviceName, nullptr);
    LogCapture log;
    EXPECT_EQ(qorIsHealthAvailable(), 1);
    EXPECT_EQ(smbios_reads, reads) << "nothing is read again";
    EXPECT_EQ(driver->Opens(), 1);
    // The whole log is compared: a repeated answer is logged again, and no other line joins it.
    EXPECT_EQ(log.lines, "qorIsHealthAvailable: HealthDriverAvailable = 1\n");
    EXPECT_EQ(GetHealthDriverFacade(), facade);
}

TEST(HealthAvailability, WithoutARepositoryThereIsNoFacadeAndNoHealth) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::UseSmbios({"SRV-2U-0A5C"});
    // Identity and device are both in order, so the missing repository is the one cause left for
    // the 0.
    auto driver = tervox::test::MountHealthDriver();
    setDataRepositoryFactory([]() -> DataRepository* { return nullptr; });
    EXPECT_EQ(GetHealthDriverFacade(), nullptr);
    EXPECT_EQ(qorIsHealthAvailable(), 0);
    EXPECT_EQ(driver->Opens(), 0);
    setDataRepositoryFactory(nullptr);
}

}  // namespace
