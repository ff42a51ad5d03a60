// One fuzz target per parser of outside input. Under libFuzzer (`make fuzz`) each target file is a
// program of its own; in the test build every target registers with the replay driver, which runs
// the inputs kept in the target's folder (tests/fuzz/<name>/) as ordinary tests.
//
// A target takes any bytes. It catches only the failures its parser reports by design (the parse
// errors, std::runtime_error); anything else, a sanitizer report or a broken check, is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tervox::fuzz {

using Target = void (*)(const uint8_t* data, size_t size);

struct TargetEntry {
    const char* name;
    Target run;
};

// The replay driver's list, in the order the targets registered.
std::vector<TargetEntry>& Targets();
inline bool RegisterTarget(const char* name, Target run) {
    Targets().push_back({name, run});
    return true;
}

// A property every input must keep; a broken one stops the process as a crash would.
inline void Check(bool holds, const char* what, const char* file, int line) {
    if (holds) return;
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

// The input as a NUL-terminated text (the parsers read up to the first NUL).
inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace tervox::fuzz

#define TERVOX_FUZZ_CHECK(condition) ::tervox::fuzz::Check((condition), #condition, __FILE__, __LINE__)

#ifdef TERVOX_LIBFUZZER
#define TERVOX_FUZZ_TARGET(name)                                              \
    static void TervoxFuzzTarget_##name(const uint8_t* data, size_t size);    \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        TervoxFuzzTarget_##name(data, size);                                  \
        return 0;                                                             \
    }                                                                         \
    static void TervoxFuzzTarget_##name(const uint8_t* data, size_t size)
#else
#define TERVOX_FUZZ_TARGET(name)                                           \
    static void TervoxFuzzTarget_##name(const uint8_t* data, size_t size); \
    [[maybe_unused]] static const bool tervox_fuzz_registered_##name =     \
        ::tervox::fuzz::RegisterTarget(#name, TervoxFuzzTarget_##name);    \
    static void TervoxFuzzTarget_##name(const uint8_t* data, size_t size)
#endif
