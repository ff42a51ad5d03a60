#include "common/summaryresults.h"

#include <deque>
#include <map>

#include "common/log.h"
#include "tervox_dl.h"

namespace {

constexpr int kStateLockMilliseconds = 9999;

// A thread's own record needs no lock. What a thread still holds when it ends is not released: it
// may have passed a text to another thread that still reads it.
std::deque<char*>& CopiesHandedToThisThread(const SummaryResults* results) {
    thread_local std::map<const SummaryResults*, std::deque<char*>> copies_of_this_thread;
    return copies_of_this_thread[results];
}

}  // namespace

SummaryResults::SummaryResults() { CreateProcessMutex(mutex_); }

SummaryResults::~SummaryResults() { CloseProcessMutex(mutex_); }

const char* SummaryResults::HandOutKept() {
    MutexLock lock(&mutex_, kStateLockMilliseconds, __LINE__);
    return text_.empty() ? nullptr : Record(text_);
}

const char* SummaryResults::KeepAndHandOut(const std::string& text) {
    MutexLock lock(&mutex_, kStateLockMilliseconds, __LINE__);
    text_ = text;
    return Record(text_);
}

const char* SummaryResults::HandOut(const std::string& text) { return Record(text); }

void SummaryResults::FreeLast() {
    std::deque<char*>& copies = CopiesHandedToThisThread(this);
    if (copies.empty()) return;
    char* last = copies.back();
    copies.pop_back();
    JuxFree(last);
}

// Callers that copy the kept text hold the lock.
const char* SummaryResults::Record(const std::string& text) {
    char* copy = DuplicateResultString(text.c_str());
    CopiesHandedToThisThread(this).push_back(copy);
    return copy;
}
