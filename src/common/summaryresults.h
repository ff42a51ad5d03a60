// What a summary export keeps between its calls: the text it returns, once taken, and the copies it
// has handed out and the caller has not yet released, latest last. The kept text is the process's,
// guarded by one process mutex that is held only for the moment a copy is made, never while the
// export waits for its cross-process semaphore. The copies are recorded for the thread they were
// handed to, so that a thread's release takes its own latest copy: a host's threads may each take
// and release their own, and the library's own calls of its exports release only what they got.
#pragma once

#include <string>

#include "common/windows/processmutex.h"

class SummaryResults {
  public:
    SummaryResults();
    ~SummaryResults();
    SummaryResults(const SummaryResults&) = delete;
    SummaryResults& operator=(const SummaryResults&) = delete;

    // A copy of the kept text, recorded for this thread; null while no text is kept (an empty text
    // counts as none).
    const char* HandOutKept();
    // Keeps the text, then hands out a recorded copy of it.
    const char* KeepAndHandOut(const std::string& text);
    // A recorded copy of a text that is not kept.
    const char* HandOut(const std::string& text);
    // Releases the latest copy handed to this thread; nothing when this thread holds none. A copy
    // left by a thread that ends is not released, as none is at unload.
    void FreeLast();

  private:
    const char* Record(const std::string& text);

    ProcessMutex mutex_;
    std::string text_;
};
