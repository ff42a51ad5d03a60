/*
 * Builds the SMBIOS XML document once for each process and hands out copies of it. The direct road
 * copies the BIOS window from physical memory, searches it for the entry point and walks the
 * structure table that the entry point describes; the other road gets the table bytes from WMI.
 * LoadSmbios chooses the road and turns to WMI when the direct one throws, after undoing what it
 * had written. Both roads set the shared SMBIOS version before they walk the structures. A file
 * lock keeps processes and threads from building at the same time.
 */
#include "smbios/smbiosdocument.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/interprocess/exceptions.hpp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/atomicfile.h"
#include "common/log.h"
#include "common/translator.h"
#include "common/windows/files.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xmlobject.h"
#include "platform/driver.h"
#include "platform/osdevice.h"
#include "platform/portio.h"
#include "platform/wmiclass.h"
#include "smbios/smbioswriters.h"

namespace {

// Also the stem of the lock file's name, so processes exclude each other only while they use the
// same text.
constexpr const char* kSmbiosMutexName = "legacy_smbios_mutex";
// The window runs from 0xF0000 up to, but not including, 0x100000. FindEntryPoint tests each
// 16-byte boundary in it, 4096 places in all.
constexpr uint32_t kWindowBase = 0xF0000;
constexpr size_t kWindowSize = 0x10000;
constexpr size_t kAnchorStep = 16;
constexpr uint8_t kLargestEntryPointLength = 0x20;
// Some 2.1 BIOSes report 1Eh for the 1Fh-byte entry point.
constexpr uint8_t kSmallestEntryPointLength = 0x1E;

// Adds the bytes modulo 256, the SMBIOS checksum rule: 0xF0 and 0x10 sum to 0x100, which leaves 0
// and passes. A count of 0 passes as well, so callers check the length first.
bool ChecksumIsZero(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum == 0;
}

XmlObject MakeSmbiosRoot() {
    XmlObject root;
    root.SetName("structure");
    root.SetAttribute("name", Translate("SMBIOS"));
    root.SetAttribute("caption", Translate("SMBIOS Information"));
    root.SetAttribute(
        "description",
        Translate("System Management BIOS (or SMBIOS) reports various computer system attributes"));
    root.SetAttribute("techDetail", "1");
    return root;
}

// Created on first use and kept until the process exits. Entry-point and table pointers taken from
// its image depend on this one object, so both users must go through here.
BIOS_Buffer& ProcessBiosBuffer() {
    static BIOS_Buffer buffer;
    return buffer;
}

// The table reader's own reference on the shared window, kept until the process ends.
void TakeTableReaderReference() {
    // Being static, the reference is taken on the first call only; further calls add none.
    static ROMBuffer reference(true);
    (void)reference;
}

}  // namespace

// The order of the tests matters: the available size is checked before any byte is read, and the
// length byte is held to 0x1E to 0x20 and to the bytes available before it sets the range of the
// checksum.
bool IsValidSmbiosEntryPoint(const uint8_t* ep, size_t available) {
    if (available < kSmbiosEntryPointSize || std::memcmp(ep, "_SM_", 4) != 0) return false;
    const uint8_t length = ep[5];
    if (length < kSmallestEntryPointLength || length > kLargestEntryPointLength || length > available)
        return false;
    if (!ChecksumIsZero(ep, length)) return false;
    // The entry point holds a second, inner block with its own anchor and checksum. Its 0x0F bytes
    // run from 0x10 to 0x1E.
    return std::memcmp(ep + 0x10, "_DMI_", 5) == 0 && ChecksumIsZero(ep + 0x10, 0x0F);
}

BIOS_Buffer::BIOS_Buffer() : ROMBuffer(true) {}

// The construction took two references (the keep-alive one and the image's); both go back.
BIOS_Buffer::~BIOS_Buffer() { Release(); }

// Fills the window from the machine's memory; LoadBinaryFile is the alternative that fills it from
// a file. FindEntryPoint works on whichever image is present.
bool BIOS_Buffer::load() { return CopyPhysicalMemory(); }

// Returns the first valid entry point, or null when there is no image or no match. The pointer
// leads into the window itself, so it is good only as long as the image is kept.
const uint8_t* BIOS_Buffer::FindEntryPoint() {
    const uint8_t* window = Image();
    if (window == nullptr) return nullptr;
    // An anchor without a valid entry point behind it (a stray "_SM_", or one too close to the end
    // of the window) is passed over.
    for (size_t offset = 0; offset < kWindowSize; offset += kAnchorStep) {
        // The remaining size shrinks with the offset, down to 16 bytes at the last place, so the
        // check cannot read past the window.
        if (IsValidSmbiosEntryPoint(window + offset, kWindowSize - offset)) return window + offset;
    }
    return nullptr;
}

bool BIOS_Buffer::LoadBinaryFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    try {
        std::fseek(file, 0, SEEK_END);
        const long length = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        // The window is always the full 64 KB, whatever the file's length: searches and address
        // translation assume it.
        Allocate(kWindowSize);
        uint8_t* window = Image();
        // ftell gives -1 on failure; cast directly to size_t that would become an enormous length,
        // so anything not above 0 counts as 0.
        const size_t expected = length > 0 ? static_cast<size_t>(length) : 0;
        const size_t wanted = expected < kWindowSize ? expected : kWindowSize;
        const size_t read = window != nullptr ? std::fread(window, 1, wanted, file) : 0;
        std::fclose(file);
        if (read < expected) {
            LogMessage(
                "BIOS_Buffer::LoadBinaryFile(): Error reading binary file. Expected %d characters, read %d\n",
                static_cast<int>(expected), static_cast<int>(read));
            Release();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        std::fclose(file);
        LogMessage("BIOS_Buffer::LoadBinaryFile(): an exception was triggered: %s ", e.what());
        return false;
    }
}

bool BIOS_Buffer::checkForBinaryFile(const std::string& path) {
    if (FileOpensForReading(path)) return true;
    LogMessage("BIOS_Buffer::checkForBinaryFile(): Binary file does not exist or is corrupt.");
    return false;
}

// Writes the entry point's fields to the root. It also sets the shared version as a side effect,
// so it must run before the structures are walked.
void PrintSmbiosEntryPoint(const uint8_t* entry_point, XmlObject& root) {
    const SmbiosEntryPointFields f = ReadSmbiosEntryPoint(entry_point);
    AddProperty(root, "checksum", Translate("Checksum"), f.checksum);
    AddProperty(root, "entryPointLength", Translate("Entry Point Length"), f.length);
    AddProperty(root, "majorVersion", Translate("Major Version"), f.major_version);
    AddProperty(root, "minorVersion", Translate("Minor Version"), f.minor_version);
    AddProperty(root, "maxStructureSize", Translate("Max Structure Size"), f.max_structure_size);
    AddProperty(root, "entryPointRev", Translate("Entry Point Revision"), f.revision);
    AddProperty(root, "structTableLen", Translate("Structure Table Length"), f.table_length);
    AddProperty(root, "structTableAddr", Translate("Structure Table Address"), f.table_address);
    AddProperty(root, "structCount", Translate("Structure Count"), f.structure_count);
    SetSmbiosVersion(f.major_version, f.minor_version);
}

// Uses the loaded window when the table lies wholly inside it, and otherwise copies the table from
// physical memory. The caller must have loaded the process buffer first, as PrintSmbios does.
void PrintSmbiosTable(const uint8_t* entry_point, XmlObject& root) {
    TakeTableReaderReference();
    PrintSmbiosEntryPoint(entry_point, root);
    const SmbiosEntryPointFields f = ReadSmbiosEntryPoint(entry_point);
    const uint64_t start = f.table_address;
    // Computed in 64 bits so that a table near the top of the 32-bit range cannot wrap and seem to
    // end inside the window.
    const uint64_t end = start + f.table_length;
    // Both ends must lie in the window. A table at 0xF8000 of 0x1000 bytes ends at 0xF9000 and is
    // read in place; one at 0xFFF00 of 0x200 bytes ends at 0x100100 and is copied.
    if (start >= kWindowBase && end <= kWindowBase + kWindowSize) {
        const uint8_t* table =
            static_cast<const uint8_t*>(ProcessBiosBuffer().PhysicalToPointer(f.table_address));
        // A null pointer is not an error here: control falls through to the physical copy below.
        if (table != nullptr) {
            WalkSmbiosStructures(f, table, f.table_length, root);
            return;
        }
    }
    std::vector<uint8_t> table(f.table_length);
    const uint64_t copied = table.empty() ? 0 : CopyPhysicalMemory(table.data(), start, table.size());
    if (!table.empty() && copied == 0) {
        // Entry-point properties alone would stand for the whole process although WMI may serve.
        LogMessage("Failed to copy the SMBIOS structure table\n");
        throw std::runtime_error("Failed to copy the SMBIOS structure table");
    }
    // After a partial copy only the bytes that arrived are walked; the rest of the vector is
    // zeros, not table data.
    WalkSmbiosStructures(f, table.data(), copied < table.size() ? copied : table.size(), root);
}

// The direct road. Each failure leaves as an exception, because that is what makes LoadSmbios turn
// to WMI; a plain return would count as success.
void PrintSmbios(XmlObject& root) {
    BIOS_Buffer& buffer = ProcessBiosBuffer();
    if (!buffer.load()) {
        LogMessage("BIOS_Buffer load failed.\n");
        throw std::runtime_error("BIOS_Buffer load failed.");
    }
    const uint8_t* entry_point = buffer.FindEntryPoint();
    if (entry_point == nullptr) {
        LogMessage("Failed to find the SMBIOS entry point");
        throw std::runtime_error("Failed to find the SMBIOS entry point");
    }
    LogMessage("  PrintSmbios() \n");
    PrintSmbiosTable(entry_point, root);
}

// Returns true only when the table bytes were received. On false the caller's table is unchanged,
// as the bytes are collected in a local vector and swapped in at the end.
bool GetSmbiosTableBytesFromWmi(std::vector<uint8_t>& table, uint8_t& major, uint8_t& minor) {
    WmiClass wmi("\\\\.\\root\\wmi");
    try {
        if (wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables") != 0 || wmi.Next() != 1) return false;
        uint32_t size = 0;
        if (wmi.GetUInt32Property("Size", &size) != 0) return false;
        std::vector<uint8_t> bytes(size);
        uint32_t copied = 0;
        if (wmi.GetByteArrayProperty("SMBiosData", bytes.data(), size, &copied) != 0) return false;
        // Only the bytes received are walked, whatever "Size" claims.
        bytes.resize(copied < size ? copied : size);
        // The results of the two version reads are not checked, so the caller must give both
        // variables a starting value; PrintSmbiosFromWmi uses 0.
        wmi.GetUInt8Property("SmbiosMajorVersion", &major);
        wmi.GetUInt8Property("SmbiosMinorVersion", &minor);
        table.swap(bytes);
        return true;
    } catch (...) {
        LogMessage("unhandled exception from GetSmbiosTableBytesFromWmi function\n");
        return false;
    }
}

// The last road, so a failure does not throw: the root stays as it was and the shared version is
// not touched. On success only the two version numbers accompany the structures, since the other
// entry-point fields are not obtained here.
void PrintSmbiosFromWmi(XmlObject& root) {
    LogMessage("\n  GetSmbiosTableBytesFromWmi() \n");
    std::vector<uint8_t> table;
    uint8_t major = 0;
    uint8_t minor = 0;
    if (!GetSmbiosTableBytesFromWmi(table, major, minor)) return;
    // Must come before the walk, so that a decoder that asks for the version gets the one that
    // belongs to this table.
    SetSmbiosVersion(major, minor);
    LogMessage("\n PrintSmbiosStruct() \n");
    WalkSmbiosTableBytes(table.data(), table.size(), root);
    AddProperty(root, "majorVersion", Translate("Major Version"), major);
    AddProperty(root, "minorVersion", Translate("Minor Version"), minor);
}

void LoadSmbios(XmlObject& root) {
    // With neither the hardware access nor the health device there is no use in trying physical
    // memory, so WMI is asked at once.
    if (!IsPhysicalHardwareOpen() && !IsHealthDevicePresent()) {
        PrintSmbiosFromWmi(root);
        return;
    }
    // A full copy, because the direct road may already have added properties and structures to the
    // root when it throws.
    const XmlObject untouched(root);
    // Saved as well because the direct road sets the version before its walk. If WMI then fails
    // too, it returns without setting one, and the failed road's version would remain.
    const SmbiosVersionNumber version = SmbiosVersion();
    try {
        PrintSmbios(root);
        return;
    } catch (const std::exception& e) {
        LogMessage("Exception: %s, try retrieving the SMBIOS data through WMI\n", e.what());
    } catch (...) {
        LogMessage("Unknown Exception, try retrieving the SMBIOS data through WMI\n");
    }
    // What the failed road wrote would otherwise stand beside the WMI road's structures.
    root = untouched;
    SetSmbiosVersion(version.major, version.minor);
    PrintSmbiosFromWmi(root);
}

namespace {

// The machine-wide "legacy_smbios_mutex": an exclusive lock on a lock file of that name in the
// library's lock directory, so that a process that dies holding it frees it (a POSIX named
// semaphore would stay taken until the machine restarts). Two threads of one process exclude each
// other too, each with its own open file. Failures leave as the interprocess exception.
class SmbiosMutexLock {
  public:
    // Blocks until the lock is free. If the constructor throws, the destructor does not run, so
    // each failure after the open must close the file itself.
    SmbiosMutexLock() {
        const std::string directory = SemaphoreLockDirectory();
        if (directory.empty())
            throw boost::interprocess::interprocess_exception("legacy_smbios_mutex: no lock directory");
        const std::string path = directory + "/" + kSmbiosMutexName + ".lock";
        // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps a program
        // started by this process from inheriting the descriptor, which would hold the lock after
        // this object has gone.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw boost::interprocess::interprocess_exception(
                ("legacy_smbios_mutex: " + std::string(strerror(errno))).c_str());
        int locked;
        // A signal can interrupt the wait; that is not a failure, so the lock is requested again.
        do {
            locked = flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // Kept before close(), which may change errno and so the text of the exception.
            const int error = errno;
            close(fd_);
            throw boost::interprocess::interprocess_exception(
                ("legacy_smbios_mutex: " + std::string(strerror(error))).c_str());
        }
    }
    ~SmbiosMutexLock() { close(fd_); }  // closing the file releases the lock
    // A copy would share the descriptor, and the first of the two to be destroyed would release
    // the lock for both.
    SmbiosMutexLock(const SmbiosMutexLock&) = delete;
    SmbiosMutexLock& operator=(const SmbiosMutexLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

// The caller gets its own copy and may change it without affecting the cached document. The copy
// is made before the lock is released, since the return value is built before the locals are
// destroyed.
XmlObject GetSmbiosXml() {
    static XmlObject smbios_document;
    static bool smbios_document_built = false;
    // Taken before the flag is read, because the lock guards both the flag and the cached
    // document.
    SmbiosMutexLock lock;
    if (!smbios_document_built) {
        // Built in a local object and moved only when complete. If LoadSmbios throws, the flag
        // stays false and the next call tries again; a document that found no structures is cached
        // like any other.
        XmlObject root = MakeSmbiosRoot();
        LoadSmbios(root);
        smbios_document = std::move(root);
        smbios_document_built = true;
    }
    return XmlObject(smbios_document);
}

// Returns the document as text and, in verbose mode, also writes it to smbios.xml. The result of
// the write is not looked at, and only the file gets the closing newline.
std::string DumpSmbiosXml() {
    const std::string text = GetSmbiosXml().ToString();
    if (IsVerbose()) {
        const std::string file = text + "\n";
        ReplaceFileContents("smbios.xml", file.data(), file.size(), 0644);
    }
    return text;
}
