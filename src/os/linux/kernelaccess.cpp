/*
 * Serves configuration space, I/O ports and physical memory from sysfs and two device files,
 * turning errno into Windows error codes. MakeLinuxKernelAccess opens what it can and hands the
 * descriptors to one object, which owns them until it is destroyed. Configuration reads pass
 * through a timed listing of the functions present and one kept descriptor, both under
 * config_lock_; configuration writes open the file for themselves. Port and memory accesses are
 * positioned transfers on the shared descriptors, while mappings are recorded under lock_ so that
 * they can be released by the pointer handed out.
 */
#include "os/linux/kernelaccess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "os/errortext.h"
#include "os/system.h"

namespace os::linux_host {
namespace {

// Must run before any other call that could change errno.
bool FailErrno(uint32_t* error) {
    *error = Win32ErrorFromErrno(errno);
    return false;
}

// A whole transfer at an offset, or false with errno set (a short transfer counts as EIO).
bool TransferAt(int fd, bool write, void* data, size_t length, off_t offset) {
    // The kernel may move fewer bytes than asked, so the loop goes on from where it stopped: 4
    // bytes wanted and 3 moved leaves 1 to transfer at offset + 3.
    size_t done = 0;
    while (done < length) {
        ssize_t n = write ? pwrite(fd, static_cast<uint8_t*>(data) + done, length - done, offset + done)
                          : pread(fd, static_cast<uint8_t*>(data) + done, length - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

class LinuxKernelAccess : public KernelAccessHardware {
  public:
    LinuxKernelAccess(std::string pci_devices, int port_fd, bool port_writable, int memory_fd,
                      bool memory_writable)
        : pci_devices_(std::move(pci_devices)),
          port_fd_(port_fd),
          port_writable_(port_writable),
          memory_fd_(memory_fd),
          memory_writable_(memory_writable) {}

    ~LinuxKernelAccess() override {
        CloseOpenFunction();
        // Mappings the caller has not released end here, so no pointer from MapPhysical may be
        // used after this object is gone.
        for (const auto& mapping : mappings_) munmap(mapping.second.base, mapping.second.length);
        if (port_fd_ >= 0) close(port_fd_);
        if (memory_fd_ >= 0) close(memory_fd_);
    }

    bool ReadConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                    uint8_t* data, uint32_t* error) override {
        if (pci_devices_.empty()) return Denied(error);
        std::lock_guard<std::mutex> guard(config_lock_);
        const uint64_t now = TickCountMilliseconds();
        // The middle test covers a clock that went backwards; without it the unsigned subtraction
        // would wrap to a huge age.
        if (!listed_once_ || now < listed_at_ || now - listed_at_ >= kListingLifetimeMilliseconds) List(now);
        const unsigned address = AddressIndex(bus, device, function);
        // A scan asks for every address on every bus; those sysfs does not list cost no system call.
        if (!listed_[address]) return AllOnes(data, length);
        // A kept descriptor of a function that went away fails: the function's file as it is now
        // decides, opened once more.
        for (bool kept = open_fd_ >= 0 && open_address_ == address;; kept = false) {
            if (!OpenFunction(address)) {
                // A missing file means the function was removed, which is answered as an empty
                // address; any other failure is a real error and is reported.
                if (errno != ENOENT) return FailErrno(error);
                List(now);  // gone since it was listed
                return AllOnes(data, length);
            }
            if (ReadOpenFunction(offset, length, data)) return true;
            if (!kept) return FailErrno(error);
            CloseOpenFunction();
        }
    }

    bool WriteConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t length,
                     const uint8_t* data, uint32_t* error) override {
        if (pci_devices_.empty()) return Denied(error);
        const int fd = open(ConfigPath(bus, device, function).c_str(), O_WRONLY | O_CLOEXEC);
        // A write to an absent function succeeds without effect, the counterpart of a read that
        // gets all ones.
        if (fd < 0) return errno == ENOENT ? true : FailErrno(error);  // nobody there to take it
        const bool ok = TransferAt(fd, true, const_cast<uint8_t*>(data), length, offset);
        // close may overwrite errno, and FailErrno below needs the value the transfer left.
        const int saved = errno;
        close(fd);
        errno = saved;
        return ok ? true : FailErrno(error);
    }

    bool ReadPort(uint32_t port, uint32_t size, uint32_t* value, uint32_t* error) override {
        if (port_fd_ < 0) return Denied(error);
        // Starts at zero so that a narrow read leaves the upper bytes clear: on a little-endian
        // machine one byte 5A gives 0x0000005A. The size must not exceed the four bytes of this
        // variable.
        uint32_t read = 0;
        if (!TransferAt(port_fd_, false, &read, size, port)) return FailErrno(error);
        *value = read;
        return true;
    }

    bool WritePort(uint32_t port, uint32_t size, uint32_t value, uint32_t* error) override {
        if (port_fd_ < 0 || !port_writable_) return Denied(error);
        return TransferAt(port_fd_, true, &value, size, port) ? true : FailErrno(error);
    }

    bool ReadPhysical(uint64_t address, uint32_t length, uint8_t* data, uint32_t* error) override {
        if (memory_fd_ < 0) return Denied(error);
        return TransferAt(memory_fd_, false, data, length, static_cast<off_t>(address)) ? true
                                                                                        : FailErrno(error);
    }

    bool WritePhysical(uint64_t address, uint32_t length, const uint8_t* data, uint32_t* error) override {
        if (memory_fd_ < 0 || !memory_writable_) return Denied(error);
        return TransferAt(memory_fd_, true, const_cast<uint8_t*>(data), length, static_cast<off_t>(address))
                   ? true
                   : FailErrno(error);
    }

    bool MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) override {
        if (memory_fd_ < 0) return Denied(error);
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        // mmap takes page-aligned offsets, so the mapping starts at the page holding the address
        // and grows by the distance. With 4096-byte pages, address 0x12345678 and length 0x100
        // give start 0x12345000 and span 0x778, and the caller's pointer is base + 0x678.
        const uint64_t start = address & ~(page - 1);
        const uint64_t span = address - start + length;
        const int protection = memory_writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
        void* base = mmap(nullptr, span, protection, MAP_SHARED, memory_fd_, static_cast<off_t>(start));
        if (base == MAP_FAILED) return FailErrno(error);
        *mapped = static_cast<uint8_t*>(base) + (address - start);
        std::lock_guard<std::mutex> guard(lock_);
        // Keyed by the pointer the caller receives, which may lie inside the first page; munmap
        // needs the base and full span kept here.
        mappings_[*mapped] = Mapping{base, span};
        return true;
    }

    bool UnmapPhysical(void* mapped, uint64_t, uint32_t* error) override {
        Mapping mapping;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = mappings_.find(mapped);
            // A pointer that was not handed out, or was already released, is refused instead of
            // reaching munmap.
            if (found == mappings_.end()) return Fail(error);
            mapping = found->second;
            // Erased before the unmapping: once munmap frees the range, another thread's
            // MapPhysical may get the same address, and its new record must not be the one
            // removed.
            mappings_.erase(found);
        }
        return munmap(mapping.base, mapping.length) == 0 ? true : FailErrno(error);
    }

  private:
    struct Mapping {
        void* base = nullptr;
        size_t length = 0;
    };

    static bool Denied(uint32_t* error) {
        *error = kErrorAccessDenied;
        return false;
    }
    static bool Fail(uint32_t* error) {
        *error = kErrorInvalidParameter;
        return false;
    }

    std::string ConfigPath(uint8_t bus, uint8_t device, uint8_t function) const {
        char name[32];
        std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x/config", bus, device, function);
        return pci_devices_ + name;
    }

    // Packs bus, device and function into 16 bits: 1, 2, 3 give 256 + 16 + 3 = 275. Addresses stay
    // distinct as long as device is at most 31 and function at most 7. OpenFunction takes the
    // number apart with the reverse shifts.
    static unsigned AddressIndex(unsigned bus, unsigned device, unsigned function) {
        return bus << 8 | device << 3 | function;
    }

    static bool AllOnes(uint8_t* data, uint32_t length) {
        std::memset(data, 0xFF, length);  // no such function: the bus answers all ones
        return true;
    }

    // The functions of domain 0 that the directory lists now. A function's descriptor is not kept
    // across a listing, so a function removed and added again is read through its new file.
    void List(uint64_t now) {
        CloseOpenFunction();
        listed_.reset();
        if (DIR* directory = opendir(pci_devices_.c_str())) {
            while (const dirent* entry = readdir(directory)) {
                unsigned domain = 0, bus = 0, device = 0, function = 0;
                char end = 0;
                // Exactly four conversions means that nothing follows the function digit:
                // "0000:00:1f.3" gives 4, the same name with a trailing letter gives 5. A
                // five-digit domain stops at the first colon and is left out.
                if (std::sscanf(entry->d_name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function,
                                &end) == 4 &&
                    domain == 0 && bus <= 0xFF && device <= 31 && function <= 7)
                    listed_.set(AddressIndex(bus, device, function));
            }
            closedir(directory);
        }
        listed_once_ = true;
        listed_at_ = now;
    }

    // Keeps the function's descriptor open: the scan reads each function's registers in a row.
    bool OpenFunction(unsigned address) {
        // Returns the descriptor already held without checking that it still works; ReadConfig
        // finds that out by reading.
        if (open_fd_ >= 0 && open_address_ == address) return true;
        CloseOpenFunction();
        const int fd =
            open(ConfigPath(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 3 & 31),
                            static_cast<uint8_t>(address & 7))
                     .c_str(),
                 O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        open_fd_ = fd;
        open_address_ = address;
        return true;
    }

    void CloseOpenFunction() {
        if (open_fd_ < 0) return;
        const int saved = errno;
        close(open_fd_);
        errno = saved;
        open_fd_ = -1;
    }

    // Every read goes to the device, so live registers read as they are now. Without the right to
    // the whole space sysfs gives only the header; the rest reads as ones.
    bool ReadOpenFunction(uint32_t offset, uint32_t length, uint8_t* data) {
        // Filled first, so whatever the file does not supply stays at ones: a 256-byte read that
        // ends after 64 bytes leaves the other 192 as FF.
        std::memset(data, 0xFF, length);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = pread(open_fd_, data + done, length - done, offset + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // A listing older than this is made again, so that a function added or removed is seen within
    // about a second.
    static constexpr uint64_t kListingLifetimeMilliseconds = 1000;

    std::string pci_devices_;  // empty when the directory does not open
    std::mutex config_lock_;   // the listing and the kept descriptor
    // One bit for each value of AddressIndex.
    std::bitset<256 * 32 * 8> listed_;
    bool listed_once_ = false;
    uint64_t listed_at_ = 0;
    int open_fd_ = -1;
    unsigned open_address_ = 0;
    int port_fd_;
    bool port_writable_;
    int memory_fd_;
    bool memory_writable_;
    // Guards mappings_ alone, so mapping memory does not wait for a configuration read.
    std::mutex lock_;
    std::map<void*, Mapping> mappings_;
};

// Falls back to reading alone when the device cannot be opened for writing. The flag then makes
// writes fail with access denied and mappings read-only.
int OpenDevice(const std::string& path, bool* writable) {
    int fd = open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    *writable = fd >= 0;
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
    return fd;
}

}  // namespace

std::shared_ptr<KernelAccessHardware> MakeLinuxKernelAccess(const std::string& pci_devices,
                                                            const std::string& port_device,
                                                            const std::string& memory_device) {
    std::string pci;
    if (DIR* directory = opendir(pci_devices.c_str())) {
        closedir(directory);
        pci = pci_devices;
    }
    bool port_writable = false;
    bool memory_writable = false;
    const int port_fd = OpenDevice(port_device, &port_writable);
    const int memory_fd = OpenDevice(memory_device, &memory_writable);
    // Nothing needs closing here, since neither device descriptor was opened.
    if (pci.empty() && port_fd < 0 && memory_fd < 0) return nullptr;
    return std::make_shared<LinuxKernelAccess>(pci, port_fd, port_writable, memory_fd, memory_writable);
}

}  // namespace os::linux_host
