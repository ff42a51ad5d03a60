// Installing, starting, stopping and removing the kernel access driver against a service table.
#include <gtest/gtest.h>

#include "kernelsupport.h"
#include "os/errortext.h"
#include "os/registry.h"
#include "os/services.h"
#include "platform/driver.h"

namespace {

using tervox::test::LogCapture;

// The same name is spelled out in the registry key and the binary path below, so all of them have
// to change together.
constexpr const char* kName = "varnqorkd";
constexpr const char* kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\varnqorkd";

// Builds a service table entry for the driver. A read-only entry makes opening the service fail
// with error 5, and a start error other than 0 is the code that starting it fails with.
os::ServiceEntry Driver(uint32_t state, bool read_only = false, uint32_t start_error = 0) {
    os::ServiceEntry entry;
    entry.name = kName;
    entry.display_name = "Kernel access";
    entry.start_type = os::kServiceAutoStart;
    entry.binary_path = "system32\\drivers\\varnqorkd.sys";
    entry.state = state;
    entry.read_only = read_only;
    entry.start_error = start_error;
    return entry;
}

std::string ErrorText(const char* step, int line, uint32_t code) {
    return std::string(step) + std::to_string(line) + ")\nError " + std::to_string(code) + "(" +
           os::SystemErrorText(code) + ")\n\n\n";
}

enum class Action { Install, Remove };
// Windows numbers its service states from 1, so 0 cannot be mistaken for one.
constexpr uint32_t kAbsent = 0;

// One run of install or remove: the service table before it, then the exact log, the state left
// behind and the waits asked for, in milliseconds.
struct Case {
    const char* name;
    std::vector<os::ServiceEntry> before;
    // When false, opening the service manager fails with error 5 and the table is left as it was.
    bool manager_opens;
    Action action;
    std::string log;
    uint32_t state_after;  // kAbsent when the service is gone
    std::vector<uint32_t> sleeps;
};

// Install and remove are driven through the states a service can be found in, and each row checks
// log, waits, open handles, service table and registry.
TEST(KernelDriverService, InstallAndRemoveFollowTheServiceState) {
    // Installing over a running driver logs nothing at all. Removing one that is still starting
    // fails to stop it, waits once for 5000 ms and removes it all the same. A read-only driver is
    // reported as found before opening it fails, so both lines are in the log.
    const Case cases[] = {
        {"install a new driver",
         {},
         true,
         Action::Install,
         "Installing driver: varnqorkd\nStarting driver: varnqorkd\n",
         os::kServiceRunning,
         {}},
        {"install over a stopped one starts it",
         {Driver(os::kServiceStopped)},
         true,
         Action::Install,
         "Driver already installed. Starting driver: varnqorkd\n",
         os::kServiceRunning,
         {}},
        {"install over a running one does nothing",
         {Driver(os::kServiceRunning)},
         true,
         Action::Install,
         "",
         os::kServiceRunning,
         {}},
        {"install without the manager",
         {},
         false,
         Action::Install,
         ErrorText("OpenSCManager failed (driver, Line ", 289, 5),
         kAbsent,
         {}},
        {"install over one that may not be changed",
         {Driver(os::kServiceStopped, true)},
         true,
         Action::Install,
         ErrorText("OpenService failed (driver, Line ", 336, 5),
         os::kServiceStopped,
         {}},
        {"install over one that fails to start",
         {Driver(os::kServiceStopped, false, 1058)},
         true,
         Action::Install,
         "Driver already installed. Starting driver: varnqorkd\n" +
             ErrorText("StartService failed (driver, Line ", 360, 1058),
         os::kServiceStopped,
         {}},
        {"remove a running driver",
         {Driver(os::kServiceRunning)},
         true,
         Action::Remove,
         "Driver found, uninstalling: varnqorkd\nStopping the driver: varnqorkd\nUninstalling the driver: "
         "varnqorkd\n",
         kAbsent,
         {}},
        {"remove a stopped driver",
         {Driver(os::kServiceStopped)},
         true,
         Action::Remove,
         "Driver found, uninstalling: varnqorkd\nUninstalling the driver: varnqorkd\n",
         kAbsent,
         {}},
        {"remove one whose stop fails waits, then removes",
         {Driver(os::kServiceStartPending)},
         true,
         Action::Remove,
         "Driver found, uninstalling: varnqorkd\nStopping the driver: varnqorkd\nDriver not running: "
         "varnqorkd\nUninstalling the driver: varnqorkd\n",
         kAbsent,
         {5000}},
        {"remove a driver that is not there", {}, true, Action::Remove, "", kAbsent, {}},
        {"remove without the manager",
         {},
         false,
         Action::Remove,
         ErrorText("OpenSCManager failed (driver, Line ", 407, 5),
         kAbsent,
         {}},
        {"remove one that may not be changed",
         {Driver(os::kServiceRunning, true)},
         true,
         Action::Remove,
         "Driver found, uninstalling: varnqorkd\n" + ErrorText("OpenService failed (driver, Line ", 425, 5),
         os::kServiceRunning,
         {}},
    };
    for (const Case& c : cases) {
        // The service table and the registry are shared by the whole process, so each row sets
        // them afresh.
        os::SetServices(c.before, c.manager_opens);
        os::ClearRegistry();
        // The key is put there in every row, even with no service in the table, so the check at
        // the end can tell a removal from a key that never existed.
        os::SetRegistryKey(kServicesKey);
        std::vector<uint32_t> sleeps;
        // The hook notes the waits asked for. It refers to this row's vector, so the previous hook
        // has to be back before the vector goes away.
        os::SleepHook previous = os::SetSleepHook([&](uint32_t ms) { sleeps.push_back(ms); });
        {
            // The capture lives only for this block, so it holds the lines of this one call and
            // must be read before the block ends.
            LogCapture log;
            if (c.action == Action::Install)
                InstallAndStartDriver(kName, "Kernel access");
            else
                StopAndUninstallDriver(kName);
            EXPECT_EQ(log.lines, c.log) << c.name;
        }
        os::SetSleepHook(previous);
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        // Handles must be closed on the failing paths too, such as a refused open or a failed
        // start.
        EXPECT_EQ(os::OpenServiceHandles(), 0) << c.name;
        const std::vector<os::ServiceEntry> after = os::Services();
        if (c.state_after == kAbsent) {
            EXPECT_TRUE(after.empty()) << c.name;
        } else {
            // Stops the test if the count is wrong, since the next line reads the first entry. The
            // sleep hook is already restored by then.
            ASSERT_EQ(after.size(), 1u) << c.name;
            EXPECT_EQ(after[0].state, c.state_after) << c.name;
        }
        // A removal takes the driver's registry key with it.
        os::RegistryKey key = nullptr;
        // The key goes only when a service was really removed. Removing a driver that is not there
        // also ends with an empty table, but the key stays, hence the look at the table before the
        // call.
        const bool removed = c.action == Action::Remove && c.state_after == kAbsent && !c.before.empty();
        EXPECT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\varnqorkd", 0,
                                   os::kKeyRead, &key),
                  removed ? os::kErrorFileNotFound : os::kErrorSuccess)
            << c.name;
        // The key was set to null first, so it is closed only if opening it succeeded.
        if (key != nullptr) os::RegCloseKey(key);
    }
}

// The caller gives just the two names. The path, the driver type, the automatic start and the
// normal error control have to come from the installation itself.
TEST(KernelDriverService, ANewDriverIsAnAutomaticKernelDriverInTheDriversFolder) {
    os::SetServices({});
    InstallAndStartDriver(kName, "Kernel access");
    const std::vector<os::ServiceEntry> after = os::Services();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].display_name, "Kernel access");
    EXPECT_EQ(after[0].binary_path, "system32\\drivers\\varnqorkd.sys");
    EXPECT_EQ(after[0].service_type, os::kServiceKernelDriver);
    EXPECT_EQ(after[0].start_type, os::kServiceAutoStart);
    EXPECT_EQ(after[0].error_control, os::kServiceErrorNormal);
}

// A driver counts as installed whether it is stopped or running, and its name matches in any case.
TEST(KernelDriverService, IsDriverInstalledAsksTheManager) {
    struct Case {
        const char* name;
        std::vector<os::ServiceEntry> services;
        bool manager_opens;
        // Without the manager the answer is false as well, so only the logged error tells that row
        // from a driver that is not installed.
        bool installed;
        std::string log;
    };
    const Case cases[] = {
        {"installed", {Driver(os::kServiceStopped)}, true, true, ""},
        {"installed, name in other case", {Driver(os::kServiceRunning)}, true, true, ""},
        {"not installed", {}, true, false, ""},
        {"no manager", {}, false, false, ErrorText("OpenSCManager failed (driver, Line ", 547, 5)},
    };
    for (const Case& c : cases) {
        os::SetServices(c.services, c.manager_opens);
        LogCapture log;
        // The comparison goes through std::string so that it looks at the text; two plain
        // character pointers would be compared by address.
        EXPECT_EQ(
            IsDriverInstalled(c.name == std::string("installed, name in other case") ? "VARNQORKD" : kName),
            c.installed)
            << c.name;
        EXPECT_EQ(log.lines, c.log) << c.name;
        EXPECT_EQ(os::OpenServiceHandles(), 0) << c.name;
    }
}

}  // namespace
