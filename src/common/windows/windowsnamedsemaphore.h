// The library's cross-process lock: a named semaphore of count 1, taken with a bounded wait in
// seconds and released explicitly or when the object ends.
//
// On this platform a semaphore is an exclusive flock on a lock file named after the semaphore's name,
// "<name>.lock", in the lock directory: TERVOX_LOCKDIR when that is set and not empty, else
// "tervox_dl-locks" in the session's runtime directory when XDG_RUNTIME_DIR names one, else
// /tmp/tervox_dl-locks-<uid>. The default one is created with mode 0700 and used only while it is a
// directory (not a link) of the process's own user that no one else may write; otherwise creating a
// semaphore fails with a text that names TERVOX_LOCKDIR. The lock file is opened without following links
// and never truncated. Two objects of one name exclude each other, in one process as in two; unlike
// a Windows semaphore, the kernel frees the lock of a process that dies holding it, so no holder is
// left waiting for a count that will never come back.
#pragma once

#include <string>

// The base's name prefix.
constexpr char kSemaphoreNamePrefix[] = "quillonSemaphore";

class NamedSemaphoreBase {
  public:
    explicit NamedSemaphoreBase(const std::string& name);
    virtual ~NamedSemaphoreBase();
    // Waits up to the given seconds for the lock; 0 waits without limit.
    virtual void ObtainLock(int seconds) = 0;
    virtual void ReleaseLock() = 0;

    const std::string& Name() const { return name_; }
    bool IsLocked() const { return locked_; }

  protected:
    std::string name_;
    bool locked_ = false;
};

class WindowsNamedSemaphore : public NamedSemaphoreBase {
  public:
    // Opens (or creates) the semaphore of the name and, when lock_now is set, takes it with the
    // time-out. Throws std::runtime_error when it cannot be opened or taken.
    WindowsNamedSemaphore(const std::string& name, int seconds, bool lock_now);
    ~WindowsNamedSemaphore() override;
    WindowsNamedSemaphore(const WindowsNamedSemaphore&) = delete;
    WindowsNamedSemaphore& operator=(const WindowsNamedSemaphore&) = delete;

    void ObtainLock(int seconds) override;
    void ReleaseLock() override;

  private:
    void Close();

    int lock_file_ = -1;  // the semaphore's handle
};

// The system name of a semaphore: slash, backslash, colon, asterisk, question mark, double quote,
// angle brackets and vertical bar become "_", then the text is lower-cased.
std::string MakeSemaphoreName(const std::string& name);

// The directory that holds the lock files (see above); empty, with the thread's last error set, when
// there is none to use. A default directory that is refused also gets its reason in `refusal`.
std::string SemaphoreLockDirectory(std::string* refusal = nullptr);
