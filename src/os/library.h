// Library loading of the stand-in layer, in Win32 terms (LoadLibraryA, GetProcAddress, FreeLibrary)
// over dlopen. The code names libraries by their Windows file names; one table maps each to this
// platform's file, and any other "<name>.dll" maps to "<name>.so" in lower case. A library is looked for in
// the library's own directory (where its own file lies, found through one of its own symbols), then through
// the system's search in its absolute directories only (a relative or empty entry of LD_LIBRARY_PATH is
// passed over); never in the current directory, and a name that carries a directory part is refused, so no
// relative or planted path is ever opened. Failures set the thread's last error as on Windows:
// ERROR_MOD_NOT_FOUND (126) when no file is found, ERROR_BAD_EXE_FORMAT (193) when one is found but does not
// load, ERROR_PROC_NOT_FOUND (127) for a missing symbol. A stand-in module of src/os/lib/ (the channel and
// IPMI libraries) is handed the library's device I/O as it loads (os/standin.h).
#pragma once

#include <string>

namespace os {

using ModuleHandle = void*;

ModuleHandle LoadLibrary(const char* name);
void* GetProcAddress(ModuleHandle module, const char* name);
bool FreeLibrary(ModuleHandle module);

// This platform's file name for a Windows library name, or empty for a name that is refused.
std::string PlatformLibraryName(const std::string& windows_name);

// The directory of the library's own file (of the program, when the library's code is linked into
// it), without a trailing slash; empty when it cannot be told.
std::string OwnLibraryDirectory();

// Test interface: a directory searched before the library's own one (empty: none). Test programs
// link the library's code statically, so its own directory is theirs, not the build directory that
// holds the stand-in libraries.
void SetLibrarySearchDirectory(const std::string& directory);

}  // namespace os
