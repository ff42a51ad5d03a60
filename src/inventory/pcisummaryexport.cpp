// GetPCISummary and FreeLastPCISummaryResult: the PCI summary as text, taken once per process and kept
// in pcisummary.xml in the write directory, which later processes reuse rather than reading the buses
// again. The "PCI" semaphore keeps two callers from building or reading the file at the same time.
// The summary is built through the kernel access driver when it opens, else from what Windows knows
// (WMI, the device tree, the registry).
#include <string>

#include "common/storedresult.h"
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
    // A stored file that holds no summary of ours (empty, cut by a crash of an older writer, planted)
    // is built over, where serving it would answer it until someone deleted the file.
    XmlObject stored;
    const std::string text = LoadStoredSummaryFile(ResultFilePath(), "pciSummary", stored)
                                 ? stored.ToString()
                                 : BuildAndSaveSummary();
    return results.KeepAndHandOut(text);
}

extern "C" void FreeLastPCISummaryResult(void) { PciSummaryResults().FreeLast(); }
