// GetIPMISummary and FreeLastIPMISummaryResult: the IPMI sensor summary as text, kept in the process
// and in ipmisensors.xml in the current directory, which later calls of every process reuse rather
// than asking the management controller again; a summary whose walk the controller cut short is
// only returned. The "IPMI" semaphore keeps two callers from building or reading the file at the
// same time; a process mutex guards the text kept in the process and the list of returned texts,
// and is never held while the semaphore is awaited.
#include <string>

#include "common/log.h"
#include "common/storedresult.h"
#include "common/summaryresults.h"
#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "management/ipmisensorinfo.h"
#include "tervox_dl.h"

namespace {

constexpr const char* kResultFile = "ipmisensors.xml";
constexpr const char* kSummaryName = "IpmiSensorSummary";
constexpr const char* kSemaphoreSuffix = "IPMI";
constexpr int kSemaphoreSeconds = 300;

SummaryResults& IpmiSummaryResults() {
    static SummaryResults ipmi_summary_of_this_process;
    return ipmi_summary_of_this_process;
}

}  // namespace

extern "C" const char* GetIPMISummary(void) {
    SummaryResults& results = IpmiSummaryResults();
    if (const char* kept = results.HandOutKept()) return kept;
    WindowsNamedSemaphore semaphore(GetModuleDirectory() + kSemaphoreSuffix, kSemaphoreSeconds, true);
    // A stored file that holds no summary of ours (empty, blank, cut, planted) is built over, where
    // serving it would throw or answer it at every call until someone deleted it.
    XmlObject summary;
    if (!LoadStoredSummaryFile(kResultFile, kSummaryName, summary)) {
        IpmiSensorInfo sensors;
        summary = sensors.GetSensorInfo();
        // What a controller that failed midway gave is this caller's only: kept, it would stand for
        // the whole controller in every later call and process.
        if (sensors.WalkCutShort()) {
            LogMessage("IPMI summary not kept: the controller ended the walk\n");
            return results.HandOut(summary.ToString());
        }
        summary.SaveXmlFile(kResultFile);
    }
    return results.KeepAndHandOut(summary.ToString());
}

extern "C" void FreeLastIPMISummaryResult(void) { IpmiSummaryResults().FreeLast(); }
