// Library loading and the system's error texts: a library is loaded by its Windows file name or the
// call fails with an exception naming it; procedures are looked up by name.
#pragma once

#include <string>

#include "os/library.h"

// Loads the library; throws std::runtime_error "LoadLibrary <name> failed: rc=<last error>" when it
// does not load (rc=126 for a library that is not found).
os::ModuleHandle LoadLibraryChecked(const char* name);

// Null at once for a null name or one of 250 characters or more; else the procedure's address, or
// null when the library has none of that name.
void* GetProcAddressChecked(os::ModuleHandle module, const char* name);

bool UnloadLibrary(os::ModuleHandle module);

// The file name of a module path without its directory, cut at the first ".dll" (exact case).
std::string ModuleNameFromPath(const char* path);

// The system's text for the calling thread's last error, normally ending in CR LF; empty when the
// system has none.
std::string GetLastErrorText();
