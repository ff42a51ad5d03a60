// GetIPMISummary and FreeLastIPMISummaryResult: the IPMI sensor summary as text, kept in the process
// and in ipmisensors.xml in the current directory, which later calls of every process reuse rather
// than asking the management controller again. The "IPMI" semaphore keeps two callers from building
// or reading the file at the same time; a process mutex guards the text kept in the process and the
// list of returned texts, and is never held while the semaphore is awaited.
#include <deque>
#include <string>

#include "common/log.h"
#include "common/windows/files.h"
#include "common/windows/processmutex.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "management/ipmisensorinfo.h"
#include "tervox_dl.h"

namespace {

constexpr const char* kResultFile = "ipmisensors.xml";
constexpr const char* kSemaphoreSuffix = "IPMI";
constexpr int kSemaphoreSeconds = 300;
constexpr int kStateLockMilliseconds = 9999;

struct IpmiSummaryState {
    IpmiSummaryState() { CreateProcessMutex(mutex); }
    ~IpmiSummaryState() { CloseProcessMutex(mutex); }
    ProcessMutex mutex;
    std::string text;               // empty until a call serialises a summary that is not empty
    std::deque<char*> outstanding;  // the texts handed out, latest last
};

IpmiSummaryState& State() {
    static IpmiSummaryState ipmi_summary_of_this_process;
    return ipmi_summary_of_this_process;
}

// A copy of the kept text, recorded as handed out; the caller holds the state's lock.
const char* HandOutCopy(IpmiSummaryState& state) {
    char* copy = DuplicateResultString(state.text.c_str());
    state.outstanding.push_back(copy);
    return copy;
}

}  // namespace

extern "C" const char* GetIPMISummary(void) {
    IpmiSummaryState& state = State();
    {
        MutexLock lock(&state.mutex, kStateLockMilliseconds, __LINE__);
        if (!state.text.empty()) return HandOutCopy(state);
    }
    WindowsNamedSemaphore semaphore(GetModuleDirectory() + kSemaphoreSuffix, kSemaphoreSeconds, true);
    XmlObject summary;
    if (FileOpensForReading(kResultFile)) {
        summary.LoadXmlFile(kResultFile);
    } else {
        IpmiSensorInfo sensors;
        summary = sensors.GetSensorInfo();
        summary.SaveXmlFile(kResultFile);
    }
    const std::string text = summary.ToString();
    MutexLock lock(&state.mutex, kStateLockMilliseconds, __LINE__);
    state.text = text;
    return HandOutCopy(state);
}

extern "C" void FreeLastIPMISummaryResult(void) {
    IpmiSummaryState& state = State();
    MutexLock lock(&state.mutex, kStateLockMilliseconds, __LINE__);
    if (state.outstanding.empty()) return;
    char* last = state.outstanding.back();
    state.outstanding.pop_back();
    delete[] last;
}
