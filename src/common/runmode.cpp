/*
 * Answers the run-mode queries from environment variables, diagconfig.xml and one registry key.
 * The environment is looked up afresh at each query, while the document and the registry answer
 * stay in one process-wide RunModeSettings. Queries on the document go through SettingValue or
 * SettingPresent, which take the lock, load the document if needed and release the lock on return.
 * The mutex is not recursive, so code that holds it must not call a query that takes it again.
 */
#include "common/runmode.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "common/log.h"
#include "common/xmlobject.h"
#include "os/registry.h"

namespace {

// The queries are asked from any thread of the host: the document is loaded, and read, under the
// lock, and the pre-installation answer is asked once under it.
struct RunModeSettings {
    std::mutex lock;
    XmlObject document;
    bool read = false;
    enum class WinPe { kNotAsked, kYes, kNo } winpe = WinPe::kNotAsked;
};

RunModeSettings& Settings() {
    // Built on the first call, which the language makes thread-safe.
    static RunModeSettings settings;
    return settings;
}

// The caller holds the settings' lock.
void LoadDiagConfigOnce(RunModeSettings& settings) {
    if (settings.read) return;
    try {
        settings.document.LoadXmlFile("diagconfig.xml", false, false, -1);
        // Set only after the load returns, so an exception leaves it false.
        settings.read = true;
    } catch (const std::exception& e) {
        LogMessage("%s\n", e.what());
    }
}

// A variable set to an empty text still counts as present.
bool EnvironmentHas(const char* name) { return std::getenv(name) != nullptr; }

std::string SettingValue(const char* path) {
    RunModeSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    LoadDiagConfigOnce(settings);
    return settings.document.GetNodeValue(path, "");
}

bool SettingPresent(const char* child) {
    RunModeSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    LoadDiagConfigOnce(settings);
    return settings.document.SelectFirstNode(child, "") != nullptr;
}

}  // namespace

void LoadDiagConfig() {
    RunModeSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    LoadDiagConfigOnce(settings);
}

extern "C" TERVOX_EXPORT int qorIsHarrow(void) { return EnvironmentHas("HARROW") ? 1 : 0; }

extern "C" TERVOX_EXPORT int qorIsPelmoraCD(void) { return EnvironmentHas("PELMORA_CD") ? 1 : 0; }

// The factory and slingby settings have no say here, so a factory run can be online too.
extern "C" TERVOX_EXPORT int qorIsOnline(void) { return qorIsHarrow() == 0 && qorIsPelmoraCD() == 0 ? 1 : 0; }

extern "C" TERVOX_EXPORT int qorIsFactory(void) { return SettingPresent("factory") ? 1 : 0; }

extern "C" TERVOX_EXPORT int qorIsSlingby(void) { return SettingPresent("slingby") ? 1 : 0; }

extern "C" TERVOX_EXPORT int qorIsSurveyOnly(void) {
    if (SettingValue("mode/@surveyOnly") != "1") return 0;
    // The first match wins: with PELMORA_CD and HARROW both set and no factory node, the word to
    // match is pelmoracd.
    const char* environment = qorIsFactory()     ? "factory"
                              : qorIsPelmoraCD() ? "pelmoracd"
                              : qorIsHarrow()    ? "harrow"
                                                 : "online";
    return SettingValue("mode/@envior") == environment ? 1 : 0;
}

extern "C" TERVOX_EXPORT int qorUseHealthDriver(void) {
    // Only the exact text 0 gives 0; a text such as 00 or false still gives 1.
    return SettingValue("vm/@healthDriver") != "0" ? 1 : 0;
}

extern "C" TERVOX_EXPORT int qorIsWinPE(void) {
    RunModeSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    if (settings.winpe == RunModeSettings::WinPe::kNotAsked) {
        // Full access: a process without administrative rights counts as not running in the
        // pre-installation environment.
        os::RegistryKey key = nullptr;
        const long status =
            os::RegOpenKeyEx(os::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe",
                             0, os::kKeyAllAccess, &key);
        // Any failure to open the key is kept as kNo for the rest of the process.
        settings.winpe = status == 0 ? RunModeSettings::WinPe::kYes : RunModeSettings::WinPe::kNo;
        if (status == 0) os::RegCloseKey(key);
    }
    return settings.winpe == RunModeSettings::WinPe::kYes ? 1 : 0;
}
