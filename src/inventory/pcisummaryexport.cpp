// GetPCISummary and FreeLastPCISummaryResult: the PCI summary as text, taken once per process and kept
// in pcisummary.xml in the write directory, which later processes reuse rather than reading the buses
// again. The "PCI" semaphore keeps two callers from building or reading the file at the same time.
// The summary is built through the kernel access driver when it opens, else from what Windows knows
// (WMI, the device tree, the registry).
#include <stdexcept>
#include <string>

#include "common/log.h"
#include "common/summaryresults.h"
#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "inventory/pciconfigspacescan.h"
#include "inventory/pcisummarywindows.h"
#include "platform/driver.h"
#include "tervox_dl.h"

namespace {

constexpr const char* kResultFileName = "pcisummary.xml";
constexpr const char* kSemaphoreSuffix = "PCI";
constexpr int kSemaphoreSeconds = 1200;

SummaryResults& PciSummaryResults() {
    static SummaryResults pci_summary_of_this_process;
    return pci_summary_of_this_process;
}

const std::string& ResultFilePath() {
    static const std::string path_of_this_process = GetWriteDirectory() + kPathSeparator + kResultFileName;
    return path_of_this_process;
}

// The summary a stored file holds. A file that is empty, holds no element or does not parse (cut by
// a crash of an older writer, or by something outside) holds none: the summary is then built and
// saved anew, where serving it would answer an empty summary until someone deleted the file.
bool LoadStoredSummary(XmlObject& summary) {
    const std::string& path = ResultFilePath();
    if (!FileOpensForReading(path)) return false;
    try {
        if (!summary.LoadXmlFile(path)) return false;
    } catch (const std::runtime_error& error) {
        LogMessage("%s does not parse (%s): building the PCI summary again\n", path.c_str(), error.what());
        return false;
    }
    return !summary.GetName().empty();
}

// The built summary under a nameless node, which writes no tags of its own: the text, as returned and
// as saved, is a line break and the summary indented one step.
std::string BuildAndSaveSummary() {
    const std::string built =
        IsPhysicalHardwareOpen() ? BuildPciSummaryFromConfigSpace() : BuildPciSummaryFromWindows();
    XmlObject wrapper;
    wrapper.AddChild(XmlObject(built));
    wrapper.SaveXmlFile(ResultFilePath());
    return wrapper.ToString();
}

}  // namespace

extern "C" const char* GetPCISummary(void) {
    SummaryResults& results = PciSummaryResults();
    if (const char* kept = results.HandOutKept()) return kept;
    WindowsNamedSemaphore semaphore(GetModuleDirectory() + kSemaphoreSuffix, kSemaphoreSeconds, true);
    // Another thread of this process may have taken the summary while this one waited.
    if (const char* kept = results.HandOutKept()) return kept;
    XmlObject stored;
    const std::string text = LoadStoredSummary(stored) ? stored.ToString() : BuildAndSaveSummary();
    return results.KeepAndHandOut(text);
}

extern "C" void FreeLastPCISummaryResult(void) { PciSummaryResults().FreeLast(); }
