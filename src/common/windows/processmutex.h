// Process-local mutual exclusion with a bounded wait. A ProcessMutex is an unnamed mutex in a small
// heap box; MutexLock waits for it when its scope starts and releases it when the scope ends. The
// mutex is recursive, as a Windows mutex is: the thread that owns it may take it again.
#pragma once

#include <mutex>

struct ProcessMutexBox;

// Empty (no box) until CreateProcessMutex fills it; an empty mutex guards nothing. Owners create it
// once and close it once, at their end. It is not copied: two boxes with one mutex could not both
// close it.
class ProcessMutex {
  public:
    ProcessMutex() = default;
    ProcessMutex(const ProcessMutex&) = delete;
    ProcessMutex& operator=(const ProcessMutex&) = delete;

    bool IsEmpty() const { return box_ == nullptr; }
    ProcessMutexBox* Box() const { return box_; }

  private:
    friend ProcessMutex& CreateProcessMutex(ProcessMutex& mutex);
    friend void CloseProcessMutex(ProcessMutex& mutex);
    ProcessMutexBox* box_ = nullptr;
};

// Sets the mutex empty, then gives it a new unowned mutex; it stays empty when none can be made.
ProcessMutex& CreateProcessMutex(ProcessMutex& mutex);
// Frees the box of a created mutex (which must not be held) and leaves the mutex empty.
void CloseProcessMutex(ProcessMutex& mutex);

// The scoped lock. A wait that times out leaves the lock not held: the guarded work then runs
// without exclusion, and the lock releases nothing, so it never frees a mutex another thread holds.
class MutexLock {
  public:
    // A negative time-out waits without limit (INFINITE). The line is the caller's, for diagnostics.
    MutexLock(ProcessMutex* mutex, int timeout_milliseconds, int line);
    ~MutexLock() { Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Releases the mutex when this lock holds it; a second call does nothing.
    void Unlock();
    bool IsHeld() const { return held_; }

  private:
    ProcessMutex* mutex_;
    bool held_ = false;
};
