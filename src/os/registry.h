// The registry of the stand-in layer, in Win32 terms: keys opened under a predefined root with an
// access mask, values queried, set and enumerated, answers as Win32 error codes (0 success).
//
// This Linux machine and the machine "none" have no registry: every key fails to open with
// ERROR_FILE_NOT_FOUND (2). A simulated machine's registry comes from the `registry` section of its
// machine.xml; a test sets keys and values through the test interface below.
//
// machine.xml:
//   <registry codepage="1252">
//     <key path="HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment">
//       <value name="TEMP" type="REG_EXPAND_SZ">%SystemRoot%\TEMP</value>
//     </key>
//     <key path="HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\WinPe" access="read"/>
//   </registry>
// Roots are written HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), HKEY_CLASSES_ROOT (HKCR) or
// HKEY_USERS (HKU). Key paths and value names compare without regard to case; every key above a
// listed key exists too. A key with access="read" is one the library's process may read but not
// change, as for a process without administrative rights: opening it for writing answers
// ERROR_ACCESS_DENIED (5). Values follow the format of os/registryvalue.h; the section's `codepage`
// applies to every text in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/registryvalue.h"

namespace os {

using RegistryKey = void*;
inline RegistryKey const kHkeyClassesRoot =
    reinterpret_cast<RegistryKey>(static_cast<uintptr_t>(0x80000000u));
inline RegistryKey const kHkeyCurrentUser =
    reinterpret_cast<RegistryKey>(static_cast<uintptr_t>(0x80000001u));
inline RegistryKey const kHkeyLocalMachine =
    reinterpret_cast<RegistryKey>(static_cast<uintptr_t>(0x80000002u));
inline RegistryKey const kHkeyUsers = reinterpret_cast<RegistryKey>(static_cast<uintptr_t>(0x80000003u));

// Access rights of a key.
enum : uint32_t {
    kKeyQueryValue = 0x0001,
    kKeySetValue = 0x0002,
    kKeyCreateSubKey = 0x0004,
    kKeyEnumerateSubKeys = 0x0008,
    kKeyRead = 0x20019,
    kKeyWrite = 0x20006,
    kKeyAllAccess = 0xF003F,
};

enum : long {
    kErrorNoMoreItems = 259,
};

// RegOpenKeyExA: root is a predefined key or an open key; an empty or null subkey opens root again.
long RegOpenKeyEx(RegistryKey root, const char* subkey, uint32_t options, uint32_t access,
                  RegistryKey* result);
// RegOpenKeyA: the most access the key allows.
long RegOpenKey(RegistryKey root, const char* subkey, RegistryKey* result);
long RegCloseKey(RegistryKey key);
// RegDeleteKeyA: removes a key without subkeys.
long RegDeleteKey(RegistryKey key, const char* subkey);

// RegQueryValueExA: with data null, only the type and size are answered; a data buffer smaller than
// the value answers ERROR_MORE_DATA (234) with the size needed.
long RegQueryValueEx(RegistryKey key, const char* name, uint32_t* type, unsigned char* data, uint32_t* size);
long RegSetValueEx(RegistryKey key, const char* name, uint32_t type, const unsigned char* data,
                   uint32_t size);

// RegEnumValueA: name_size holds the name buffer's size in characters and comes back as the name's
// length without its null; a value past the last answers ERROR_NO_MORE_ITEMS (259); a name or data
// buffer that is too small answers ERROR_MORE_DATA with the sizes needed.
long RegEnumValue(RegistryKey key, uint32_t index, char* name, uint32_t* name_size, uint32_t* type,
                  unsigned char* data, uint32_t* data_size);

// The system-wide announcement that settings changed (BroadcastSystemMessageA of WM_SETTINGCHANGE):
// nobody listens on this platform, so it only reaches the observer a test installs.
enum : uint32_t {
    kWmSettingChange = 0x1A,
    kBsfForceIfHung = 0x20,
};
void BroadcastSystemMessage(uint32_t flags, uint32_t message, uintptr_t wparam, intptr_t lparam);
using SystemMessageObserver =
    std::function<void(uint32_t flags, uint32_t message, uintptr_t wparam, intptr_t lparam)>;
SystemMessageObserver SetSystemMessageObserver(SystemMessageObserver observer);

// Test interface. Paths are written as in the profile, root included ("HKLM\SOFTWARE\...").
void SetRegistryKey(const std::string& path, bool writable = true);
void SetRegistryValue(const std::string& key_path, const std::string& name, const RegistryData& data);
// Forgets every key (and stops the profile from being read later), so a test starts from nothing.
void ClearRegistry();

}  // namespace os
