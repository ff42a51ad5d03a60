// What a summary export keeps between its calls: the text it returns, once taken, and the copies it
// has handed out and the caller has not yet released, latest last. One process mutex guards both, so
// that threads of one process may call the export and its free function at the same time; it is
// held only for the moment a copy is made or released, never while the export waits for its
// cross-process semaphore.
#pragma once

#include <deque>
#include <string>

#include "common/windows/processmutex.h"

class SummaryResults {
  public:
    SummaryResults();
    ~SummaryResults();
    SummaryResults(const SummaryResults&) = delete;
    SummaryResults& operator=(const SummaryResults&) = delete;

    // A recorded copy of the kept text; null while no text is kept (an empty text counts as none).
    const char* HandOutKept();
    // Keeps the text, then hands out a recorded copy of it.
    const char* KeepAndHandOut(const std::string& text);
    // A recorded copy of a text that is not kept.
    const char* HandOut(const std::string& text);
    // Releases the latest recorded copy; nothing when none is outstanding.
    void FreeLast();

  private:
    const char* Record(const std::string& text);

    ProcessMutex mutex_;
    std::string text_;
    std::deque<char*> outstanding_;
};
