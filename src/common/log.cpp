/*
 * Prints diagnostic text while a process-wide flag is set, and supplies the heap that the library
 * allocates from. The hex dump sends its pieces through LogMessage, so one flag governs both. The
 * replaced operators new and delete end in JuxAlloc and JuxFree, as does DuplicateResultString for
 * its copies, so these blocks share one heap.
 */
#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "os/system.h"

namespace {

// A function-local static is built on first use, so code that logs during static initialisation
// already finds the flag.
std::atomic<bool>& VerboseFlag() {
    static std::atomic<bool> verbose_flag_of_this_process{false};
    return verbose_flag_of_this_process;
}

std::string VFormat(const char* format, va_list arguments) {
    // The measuring pass uses up its va_list, so it works on a copy and leaves arguments for the
    // second pass.
    va_list measure;
    va_copy(measure, arguments);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return {};
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(buffer.data(), buffer.size(), format, arguments);
    return std::string(buffer.data());
}

}  // namespace

int LogMessage(const char* format, ...) {
    if (!VerboseFlag().load()) return 0;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The vfprintf call below consumes arguments; this copy, taken before it, serves the debugger
    // output.
    va_copy(again, arguments);
    const int written = vfprintf(stderr, format, arguments);
    fflush(stderr);
    va_end(arguments);
    va_list measure;
    va_copy(measure, again);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length means the format failed, and the debugger output is then skipped.
    if (length + 1 > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, again);
        os::OutputDebugString(text.data());
    }
    va_end(again);
    return written;
}

bool SetVerbose(bool verbose) { return VerboseFlag().exchange(verbose); }

bool IsVerbose() { return VerboseFlag().load(); }

int PauseIfVerbose() {
    if (!IsVerbose()) return 0;
    return getchar();
}

// With 32 bytes at 16 per line, line ends follow bytes 16 and 32, and the closing one then adds an
// empty line.
void LogHexDump(const unsigned char* bytes, uint32_t count, uint32_t bytes_per_line) {
    if (!IsVerbose()) return;
    for (uint32_t i = 0; i < count; ++i) {
        LogMessage("%02x ", bytes[i]);
        // A width of 0 puts everything on one line.
        if (bytes_per_line != 0 && (i + 1) % bytes_per_line == 0) LogMessage("\n");
    }
    LogMessage("\n");
}

void DebugHook() {}

std::string FormatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = VFormat(format, arguments);
    va_end(arguments);
    return text;
}

// The size counts the terminator, so "abc" takes 4 bytes; text must not be null.
char* DuplicateResultString(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(JuxAlloc(size));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    return copy;
}

// The sign is extended before the value turns unsigned, so -1 becomes 4294967295.
void SleepMilliseconds(int16_t milliseconds) {
    os::Sleep(static_cast<uint32_t>(static_cast<int32_t>(milliseconds)));
}

int64_t CurrentTime() { return os::WallClockSeconds(); }

extern "C" void* JuxAlloc(size_t size) { return std::malloc(size); }

extern "C" void JuxFree(void* pointer) { std::free(pointer); }

// The library's objects live in JuxAlloc's heap. The linker map keeps these operators local to the
// shared library, so the host's own allocations are not routed here.
void* operator new(size_t size) {
    // malloc(0) may answer null, which would look like a failure, so an empty request asks for one
    // byte.
    void* memory = JuxAlloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* operator new[](size_t size) { return operator new(size); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return JuxAlloc(size == 0 ? 1 : size); }

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return JuxAlloc(size == 0 ? 1 : size); }

void operator delete(void* pointer) noexcept { JuxFree(pointer); }

void operator delete[](void* pointer) noexcept { JuxFree(pointer); }

void operator delete(void* pointer, size_t) noexcept { JuxFree(pointer); }

void operator delete[](void* pointer, size_t) noexcept { JuxFree(pointer); }

void operator delete(void* pointer, const std::nothrow_t&) noexcept { JuxFree(pointer); }

void operator delete[](void* pointer, const std::nothrow_t&) noexcept { JuxFree(pointer); }
