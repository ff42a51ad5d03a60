/*
 * Keeps a registry in process memory and answers Win32-style calls on it. One shared object holds
 * two tables behind one mutex: the data stored under each canonical key path, and the open
 * handles, which record just a path and an access mask. Opening turns a root or handle plus a
 * subkey into a canonical path, checks it against the key table and issues a handle. The value
 * calls then go from handle to path to key data anew each time, so no handle points into the key
 * table. The machine profile is read once, before the first open, delete or test edit, so it
 * cannot overwrite what a test has set.
 */
#include "os/registry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "os/deviceio.h"
#include "os/machine.h"

namespace os {
namespace {

struct RootName {
    const char* name;
    const char* short_name;
    RegistryKey key;
};

// CanonicalPath accepts either spelling but builds on the long one, and BasePath folds that same
// long name, so a profile path and a path reached through a handle end up as the same map key.
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", kHkeyClassesRoot},
    {"HKEY_CURRENT_USER", "HKCU", kHkeyCurrentUser},
    {"HKEY_LOCAL_MACHINE", "HKLM", kHkeyLocalMachine},
    {"HKEY_USERS", "HKU", kHkeyUsers},
};

// Joins and tidies a path: no empty components, folded case ("hkey_local_machine\software\...").
std::string NormalPath(const std::string& base, const std::string& relative) {
    // Example: "HKEY_LOCAL_MACHINE" with "\Software\\Test\" becomes
    // "hkey_local_machine\software\test"; an empty relative path leaves the base alone.
    std::string joined = base + "\\" + relative;
    std::string normal;
    size_t start = 0;
    // The bound includes the size itself: after a trailing backslash start equals the size, find
    // gives npos and the empty component is dropped. After a last component start is size + 1 and
    // the loop ends.
    while (start <= joined.size()) {
        size_t end = joined.find('\\', start);
        if (end == std::string::npos) end = joined.size();
        if (end > start) {
            if (!normal.empty()) normal += '\\';
            normal += joined.substr(start, end - start);
        }
        start = end + 1;
    }
    return FoldAsciiCase(normal);
}

// "HKLM\x" or "HKEY_LOCAL_MACHINE\x" in the canonical form; empty for an unknown root.
std::string CanonicalPath(const std::string& written) {
    // Without a backslash cut is npos and substr takes the whole text, so a bare "HKLM" names the
    // root key itself.
    const size_t cut = written.find('\\');
    const std::string root = written.substr(0, cut);
    for (const RootName& row : kRoots) {
        if (strcasecmp(root.c_str(), row.name) == 0 || strcasecmp(root.c_str(), row.short_name) == 0)
            return NormalPath(row.name, cut == std::string::npos ? std::string() : written.substr(cut + 1));
    }
    return {};
}

// What a process without the right to change a key may not ask for: set value, create subkey,
// create link, delete, write DAC, write owner.
constexpr uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x20u | 0x10000u | 0x40000u | 0x80000u;

struct NamedValue {
    std::string name;  // as written; compared folded
    RegistryData data;
};

// A vector, not a map, because RegEnumValue addresses values by position. Replacing a value keeps
// its place.
struct KeyData {
    bool writable = true;
    std::vector<NamedValue> values;  // in the order they were set, which enumeration follows
};

// Holds the path rather than a pointer, so a handle outlives the erasure of its key; a query
// through it then finds no value.
struct OpenKey {
    std::string path;
    uint32_t access = 0;
};

// The lock guards every other member. It is not recursive, so the helpers below expect it to be
// held and do not take it themselves.
struct Registry {
    std::mutex lock;
    bool profile_read = false;
    std::map<std::string, KeyData> keys;
    std::map<uintptr_t, OpenKey> handles;
    uintptr_t next_handle = 0x2000;  // never reused
    SystemMessageObserver observer;
};

// A function-local static is built on first use, and thread-safely, so the order of static
// initialization does not matter.
Registry& TheRegistry() {
    static Registry registry_of_this_process;
    return registry_of_this_process;
}

void ReadProfile(Registry& registry) {
    const xmlNode* section = MachineProfileSection("registry");
    if (section == nullptr) return;
    const unsigned code_page = ProfileCodePage(section);
    for (const xmlNode* key : ChildElements(section, "key")) {
        const std::string path = CanonicalPath(AttributeText(key, "path"));
        // A bad path costs only this key; the keys after it are still read.
        if (path.empty()) {
            std::fprintf(stderr, "tervox: machine profile line %ld: key without a known root\n",
                         xmlGetLineNo(key));
            continue;
        }
        // A path listed twice reaches the same entry: the values add up, and the last access
        // attribute decides.
        KeyData& data = registry.keys[path];
        // Just the exact text "read" makes a key read-only; a missing or different attribute
        // leaves it writable.
        data.writable = AttributeText(key, "access", "full") != "read";
        for (const xmlNode* value : ChildElements(key, "value")) {
            NamedValue named{AttributeText(value, "name"), {}};
            // A value that cannot be read has already been reported, so it is left out and the key
            // keeps its others.
            if (ReadProfileRegistryData(value, code_page, named.data))
                data.values.push_back(std::move(named));
        }
    }
}

// Called with the lock held.
void EnsureProfile(Registry& registry) {
    if (registry.profile_read) return;
    // Set before the machine is looked at, so the profile is tried at most once, whether or not it
    // has a registry section.
    registry.profile_read = true;
    if (CurrentMachine().kind == MachineKind::Simulated) ReadProfile(registry);
}

// With only "hkey_local_machine\system\setup" listed, "hkey_local_machine\system" exists as well.
// With an empty table not even a root exists.
bool KeyExists(const Registry& registry, const std::string& path) {
    if (registry.keys.count(path) != 0) return true;
    // A listed key's ancestors exist too. Its descendants are looked up from "path\", since siblings
    // such as "path 2" sort between the path and them.
    const std::string below = path + "\\";
    auto found = registry.keys.lower_bound(below);
    // lower_bound gives the first path not sorted before the prefix. If any descendant is listed,
    // that first path is one, so a single comparison decides.
    return found != registry.keys.end() && found->first.compare(0, below.size(), below) == 0;
}

// A key that exists only as an ancestor has no entry of its own and counts as writable. The flag
// is not inherited in either direction.
bool KeyWritable(const Registry& registry, const std::string& path) {
    auto found = registry.keys.find(path);
    return found == registry.keys.end() || found->second.writable;
}

// The path of a predefined or open key; empty when the handle is neither.
std::string BasePath(const Registry& registry, RegistryKey key) {
    // Predefined roots have no entry in the handle table, so they are matched first, by their
    // fixed values.
    for (const RootName& row : kRoots) {
        if (row.key == key) return FoldAsciiCase(row.name);
    }
    auto found = registry.handles.find(reinterpret_cast<uintptr_t>(key));
    return found == registry.handles.end() ? std::string() : found->second.path;
}

// Finds issued handles only, not the predefined roots, so the value calls need a root to be opened
// first. The pointer holds only while the lock is held.
const OpenKey* FindOpenKey(const Registry& registry, RegistryKey key) {
    auto found = registry.handles.find(reinterpret_cast<uintptr_t>(key));
    return found == registry.handles.end() ? nullptr : &found->second;
}

// A null name and an empty one both mean the key's unnamed value. The pointer goes stale once a
// value is added to the key.
NamedValue* FindValue(KeyData& key, const char* name) {
    const std::string folded = FoldAsciiCase(name != nullptr ? name : "");
    for (NamedValue& value : key.values) {
        if (FoldAsciiCase(value.name) == folded) return &value;
    }
    return nullptr;
}

long OpenWithAccess(RegistryKey root, const char* subkey, uint32_t access, bool most_allowed,
                    RegistryKey* result) {
    if (result == nullptr) return kErrorInvalidParameter;
    *result = nullptr;
    // The result was cleared first, so each failure from here on leaves the caller with a null
    // handle.
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    EnsureProfile(registry);
    const std::string base = BasePath(registry, root);
    if (base.empty()) return kErrorInvalidHandle;
    const std::string path = NormalPath(base, subkey != nullptr ? subkey : "");
    if (!KeyExists(registry, path)) return kErrorFileNotFound;
    const bool writable = KeyWritable(registry, path);
    // kKeyRead (0x20019) shares no bit with kWriteRights, so it opens a read-only key. kKeyWrite
    // (0x20006) shares 0x2 and 0x4 and is refused as a whole, not reduced.
    if (most_allowed)
        access = writable ? kKeyAllAccess : kKeyRead;
    else if (!writable && (access & kWriteRights) != 0)
        return kErrorAccessDenied;
    const uintptr_t handle = registry.next_handle;
    registry.next_handle += 4;
    // The mask is stored as granted, and the value calls check it alone: a handle opened with
    // kKeyRead cannot set values even in a writable key.
    registry.handles[handle] = OpenKey{path, access};
    *result = reinterpret_cast<RegistryKey>(handle);
    return kErrorSuccess;
}

}  // namespace

long RegOpenKeyEx(RegistryKey root, const char* subkey, uint32_t, uint32_t access, RegistryKey* result) {
    return OpenWithAccess(root, subkey, access, false, result);
}

// A read-only key is not refused here; it opens with kKeyRead, and the refusal comes later, from
// RegSetValueEx.
long RegOpenKey(RegistryKey root, const char* subkey, RegistryKey* result) {
    return OpenWithAccess(root, subkey, 0, true, result);
}

// Closing the same handle twice answers kErrorInvalidHandle the second time, since values are not
// reused.
long RegCloseKey(RegistryKey key) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.handles.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? kErrorSuccess
                                                                         : kErrorInvalidHandle;
}

long RegDeleteKey(RegistryKey key, const char* subkey) {
    // An empty subkey would resolve to the open key itself, which this call does not delete.
    if (subkey == nullptr || *subkey == '\0') return kErrorInvalidParameter;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    EnsureProfile(registry);
    const std::string base = BasePath(registry, key);
    if (base.empty()) return kErrorInvalidHandle;
    const std::string path = NormalPath(base, subkey);
    if (!KeyExists(registry, path)) return kErrorFileNotFound;
    // As on Windows, only a key without subkeys goes, and only where the process may change it.
    const std::string below = path + "\\";
    auto next = registry.keys.lower_bound(below);
    const bool has_subkeys = next != registry.keys.end() && next->first.compare(0, below.size(), below) == 0;
    if (has_subkeys || !KeyWritable(registry, path)) return kErrorAccessDenied;
    // Without descendants KeyExists can only have found the key's own entry, so there is one to
    // erase. Handles open on it stay in the handle table until closed.
    registry.keys.erase(path);
    return kErrorSuccess;
}

long RegQueryValueEx(RegistryKey key, const char* name, uint32_t* type, unsigned char* data, uint32_t* size) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const OpenKey* open = FindOpenKey(registry, key);
    if (open == nullptr) return kErrorInvalidHandle;
    if ((open->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    // A key that is only an ancestor of listed keys has no entry, which counts as having no
    // values.
    auto found = registry.keys.find(open->path);
    NamedValue* value = found == registry.keys.end() ? nullptr : FindValue(found->second, name);
    if (value == nullptr) return kErrorFileNotFound;
    // Set before the size check, so a caller whose buffer is too small still learns the type.
    if (type != nullptr) *type = value->data.type;
    const uint32_t needed = static_cast<uint32_t>(value->data.bytes.size());
    // Example: a 4-byte number with *size 2 sets *size to 4 and leaves the buffer untouched.
    if (data != nullptr && *size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (data != nullptr && needed != 0) std::memcpy(data, value->data.bytes.data(), needed);
    if (size != nullptr) *size = needed;
    return kErrorSuccess;
}

long RegSetValueEx(RegistryKey key, const char* name, uint32_t type, const unsigned char* data,
                   uint32_t size) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const OpenKey* open = FindOpenKey(registry, key);
    if (open == nullptr) return kErrorInvalidHandle;
    if ((open->access & kKeySetValue) == 0) return kErrorAccessDenied;
    // Null data with size 0 is accepted and stores a value without bytes.
    if (data == nullptr && size != 0) return kErrorInvalidParameter;
    // Creates the entry when the key existed only as an ancestor.
    KeyData& stored = registry.keys[open->path];
    RegistryData written{type, std::vector<unsigned char>(data, data + size)};
    // An existing value keeps its position and the spelling of its name; only type and bytes
    // change.
    if (NamedValue* value = FindValue(stored, name))
        value->data = std::move(written);
    else
        stored.values.push_back(NamedValue{name != nullptr ? name : "", std::move(written)});
    return kErrorSuccess;
}

long RegEnumValue(RegistryKey key, uint32_t index, char* name, uint32_t* name_size, uint32_t* type,
                  unsigned char* data, uint32_t* data_size) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const OpenKey* open = FindOpenKey(registry, key);
    if (open == nullptr) return kErrorInvalidHandle;
    if ((open->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
    if (name == nullptr || name_size == nullptr || (data != nullptr && data_size == nullptr))
        return kErrorInvalidParameter;
    auto found = registry.keys.find(open->path);
    // Callers count the index up from 0 until this answer. A key without an entry ends at once.
    if (found == registry.keys.end() || index >= found->second.values.size()) return kErrorNoMoreItems;
    const NamedValue& value = found->second.values[index];
    const uint32_t name_length = static_cast<uint32_t>(value.name.size());
    const uint32_t needed = static_cast<uint32_t>(value.data.bytes.size());
    // The name buffer also needs room for the null, hence <=: "Path" has length 4 and needs at
    // least 5.
    if (*name_size <= name_length || (data != nullptr && *data_size < needed)) {
        if (data_size != nullptr) *data_size = needed;
        return kErrorMoreData;
    }
    std::memcpy(name, value.name.c_str(), name_length + 1);
    *name_size = name_length;
    if (type != nullptr) *type = value.data.type;
    if (data != nullptr && needed != 0) std::memcpy(data, value.data.bytes.data(), needed);
    if (data_size != nullptr) *data_size = needed;
    return kErrorSuccess;
}

void BroadcastSystemMessage(uint32_t flags, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    SystemMessageObserver observer;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Copied under the lock but called after its release, so an observer may itself call the
        // registry without deadlock.
        observer = registry.observer;
    }
    if (observer) observer(flags, message, wparam, lparam);
}

// Returns the previous observer so that a caller can put it back; an empty one turns notification
// off.
SystemMessageObserver SetSystemMessageObserver(SystemMessageObserver observer) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    SystemMessageObserver previous = std::move(registry.observer);
    registry.observer = std::move(observer);
    return previous;
}

void SetRegistryKey(const std::string& path, bool writable) {
    const std::string canonical = CanonicalPath(path);
    if (canonical.empty()) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    EnsureProfile(registry);
    // Changes only the flag: existing values stay, and handles already open keep their rights.
    registry.keys[canonical].writable = writable;
}

void SetRegistryValue(const std::string& key_path, const std::string& name, const RegistryData& data) {
    const std::string canonical = CanonicalPath(key_path);
    if (canonical.empty()) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    EnsureProfile(registry);
    // The writable flag is not consulted, so a test can fill a read-only key.
    KeyData& key = registry.keys[canonical];
    if (NamedValue* value = FindValue(key, name.c_str()))
        value->data = data;
    else
        key.values.push_back(NamedValue{name, data});
}

void ClearRegistry() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Without this the next open would bring the profile's keys back. Open handles and the
    // observer are kept.
    registry.profile_read = true;
    registry.keys.clear();
}

}  // namespace os
