// The seam between the library and the stand-in modules of src/os/lib/. A stand-in is built apart
// from the library and cannot see its mount table; right after loading one, the loader calls the
// module's attach entry with the library's own device open, control and close functions, so the
// module reaches whatever the library has mounted (this machine's device, the profile's simulated
// one, a test's scripted one). The table lives as long as the library; a module keeps the pointer.
// Plain C types only: the module and the library are built apart.
#pragma once

#include <stdint.h>

extern "C" {

struct TervoxDeviceIo {
    uint32_t size;  // sizeof(TervoxDeviceIo) of the library that filled it
    void* (*create_file)(const char* name, uint32_t access, uint32_t share, uint32_t creation,
                         uint32_t flags);
    int (*device_io_control)(void* handle, uint32_t code, const void* input, uint32_t input_size,
                             void* output, uint32_t output_size, uint32_t* bytes_returned);
    int (*close_handle)(void* handle);
    uint32_t (*get_last_error)(void);
};

typedef void (*TervoxAttachDeviceIoFunction)(const TervoxDeviceIo* io);
}

namespace os {

// The entry every stand-in module exports.
inline constexpr const char* kStandInAttachSymbol = "TervoxAttachDeviceIo";

// The library's table of its device I/O functions.
const TervoxDeviceIo* StandInDeviceIo();

}  // namespace os
