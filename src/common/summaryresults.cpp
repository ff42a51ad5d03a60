#include "common/summaryresults.h"

#include "common/log.h"
#include "tervox_dl.h"

namespace {
constexpr int kStateLockMilliseconds = 9999;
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

const char* SummaryResults::HandOut(const std::string& text) {
    MutexLock lock(&mutex_, kStateLockMilliseconds, __LINE__);
    return Record(text);
}

void SummaryResults::FreeLast() {
    MutexLock lock(&mutex_, kStateLockMilliseconds, __LINE__);
    if (outstanding_.empty()) return;
    char* last = outstanding_.back();
    outstanding_.pop_back();
    JuxFree(last);
}

// The caller holds the lock.
const char* SummaryResults::Record(const std::string& text) {
    char* copy = DuplicateResultString(text.c_str());
    outstanding_.push_back(copy);
    return copy;
}
