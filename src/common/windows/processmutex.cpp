#include "common/windows/processmutex.h"

#include <chrono>
#include <new>

struct ProcessMutexBox {
    std::recursive_timed_mutex mutex;
};

ProcessMutex& CreateProcessMutex(ProcessMutex& mutex) {
    mutex.box_ = nullptr;
    mutex.box_ = new (std::nothrow) ProcessMutexBox;
    return mutex;
}

void CloseProcessMutex(ProcessMutex& mutex) {
    delete mutex.box_;
    // Left empty rather than dangling: a lock taken after the close (a late exit-time destructor)
    // then runs unguarded instead of touching freed memory, and a second close is harmless.
    mutex.box_ = nullptr;
}

MutexLock::MutexLock(ProcessMutex* mutex, int timeout_milliseconds, int /*line*/) : mutex_(mutex) {
    if (mutex_ == nullptr || mutex_->IsEmpty()) return;
    std::recursive_timed_mutex& handle = mutex_->Box()->mutex;
    if (timeout_milliseconds < 0) {
        handle.lock();
        held_ = true;
    } else {
        // A free mutex is taken without reading the clock, which a timed wait does first.
        held_ = handle.try_lock() || (timeout_milliseconds > 0 &&
                                      handle.try_lock_for(std::chrono::milliseconds(timeout_milliseconds)));
    }
}

void MutexLock::Unlock() {
    if (mutex_ == nullptr || mutex_->IsEmpty() || !held_) return;
    held_ = false;
    mutex_->Box()->mutex.unlock();
}
