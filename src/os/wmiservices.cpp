/*
 * Serves the COM setup and WMI calls of a program from a Repository held in this process. A thread
 * first calls CoInitializeEx, without which CreateLocator and CreateContext fail; the locator's
 * ConnectServer then gives a Services object tied to one namespace, which finds, lists, stores and
 * deletes objects there. Searches run under the repository's lock, and lists are handed out as an
 * Enumerator that no longer needs it. Calls tell a process-wide observer about themselves before
 * they check their arguments, so failed calls are seen too.
 */
#include "os/wmiservices.h"

#include <atomic>

#include "os/wmipath.h"

namespace os::wmi {
namespace {

// The COM state of one thread. The mode has a meaning only while the count is above zero; the next
// first initialisation overwrites it.
struct ThreadCom {
    int initialisations = 0;
    bool multithreaded = true;
};

// Being thread-local, the state starts at zero in each new thread, so initialising COM in one
// thread does not make another ready.
ThreadCom& ComOfThisThread() {
    thread_local ThreadCom com_of_this_thread;
    return com_of_this_thread;
}

// One flag for the whole process, unlike the count per thread. CoUninitialize leaves it set.
std::atomic<bool>& ProcessSecuritySet() {
    static std::atomic<bool> security_of_this_process{false};
    return security_of_this_process;
}

bool ComReady() { return ComOfThisThread().initialisations > 0; }

struct ObserverSlot {
    std::mutex lock;
    WmiCallObserver observer;
};

// A local static is built on first use, so the slot exists even when a call is made during the
// start-up of other static objects.
ObserverSlot& ObserverOfThisProcess() {
    static ObserverSlot observer_of_this_process;
    return observer_of_this_process;
}

// Copies the observer under the lock and calls it after the lock is released. The observer may
// therefore make WMI calls or replace itself without a deadlock. In return, an observer that has
// just been replaced can still receive a call already under way.
void Report(const char* operation, const std::wstring& text, int64_t flags, int64_t extra = 0) {
    ObserverSlot& slot = ObserverOfThisProcess();
    WmiCallObserver observer;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        observer = slot.observer;
    }
    if (observer) observer(WmiCall{operation, text, flags, extra});
}

// The namespace part of a connection text, or why it names none here.
HRESULT LocalNamespace(const Repository& repository, std::wstring text, std::wstring* name) {
    // Works on its own copy of the text, so after this loop just backslashes need to be looked
    // for.
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    // A prefix has to name this machine: a dot, localhost or the repository's server name. For
    // \\.\root\cimv2 the search from index 2 finds the separator at 3, the server is the one
    // character between, and root\cimv2 remains. A text without a prefix is passed on whole.
    if (text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\') {
        const size_t end = text.find(L'\\', 2);
        if (end == std::wstring::npos) return kWbemEInvalidNamespace;
        const std::wstring server = text.substr(2, end - 2);
        if (server != L"." && !EqualsNoCase(server, L"localhost") &&
            !EqualsNoCase(server, repository.server())) {
            return kRpcSServerUnavailable;
        }
        text = text.substr(end + 1);
    }
    *name = text;
    return kSOk;
}

// The WQL subset of the library.
struct WqlQuery {
    std::wstring class_name;
    // The class in filter_class has a meaning only when the filter is not None.
    enum class Filter { None, ClassEquals, ClassDiffers } filter = Filter::None;
    std::wstring filter_class;
};

// Reads SELECT * FROM class, optionally followed by WHERE __CLASS, a comparison and a quoted name.
// Other columns, conditions or trailing text make Read return false. The helpers share one
// position and skip leading blanks themselves.
class WqlReader {
  public:
    explicit WqlReader(const std::wstring& text) : text_(text) {}

    bool Read(WqlQuery* query) {
        if (!Keyword(L"SELECT") || !Symbol(L"*") || !Keyword(L"FROM")) return false;
        query->class_name = Word();
        if (query->class_name.empty()) return false;
        SkipSpace();
        if (AtEnd()) return true;
        if (!Keyword(L"WHERE") || !Keyword(L"__CLASS")) return false;
        SkipSpace();
        // Both spellings of inequality mean the same filter.
        if (Symbol(L"!=") || Symbol(L"<>")) {
            query->filter = WqlQuery::Filter::ClassDiffers;
        } else if (Symbol(L"=")) {
            query->filter = WqlQuery::Filter::ClassEquals;
        } else {
            return false;
        }
        if (!QuotedText(&query->filter_class)) return false;
        SkipSpace();
        return AtEnd();
    }

  private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    void SkipSpace() {
        while (!AtEnd() && (text_[pos_] == L' ' || text_[pos_] == L'\t' || text_[pos_] == L'\r' ||
                            text_[pos_] == L'\n')) {
            ++pos_;
        }
    }
    static bool IsWordChar(wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L'_' || c >= 0x80;
    }
    std::wstring Word() {
        SkipSpace();
        std::wstring word;
        while (!AtEnd() && IsWordChar(text_[pos_])) word += text_[pos_++];
        return word;
    }
    // Compares a whole word, so SELECTED does not pass for SELECT. On a mismatch the position goes
    // back to where it was, and the text can be tried as something else.
    bool Keyword(const wchar_t* keyword) {
        const size_t start = pos_;
        if (EqualsNoCase(Word(), keyword)) return true;
        pos_ = start;
        return false;
    }
    bool Symbol(const std::wstring& symbol) {
        SkipSpace();
        // The position does not pass the end of the text, so compare does not throw; at the end it
        // sees an empty piece, which does not match. Symbols need no blanks around them:
        // SELECT*FROM reads like the spaced form.
        if (text_.compare(pos_, symbol.size(), symbol) != 0) return false;
        pos_ += symbol.size();
        return true;
    }
    bool QuotedText(std::wstring* value) {
        SkipSpace();
        if (AtEnd() || (text_[pos_] != L'"' && text_[pos_] != L'\'')) return false;
        // The closing quote must be the same character as the opening one, so the other kind can
        // stand inside the text. A backslash makes the next character literal. The text is
        // appended to the value, which has to start out empty.
        const wchar_t quote = text_[pos_++];
        while (!AtEnd() && text_[pos_] != quote) {
            if (text_[pos_] == L'\\' && pos_ + 1 < text_.size()) ++pos_;
            *value += text_[pos_++];
        }
        if (AtEnd()) return false;
        ++pos_;
        return true;
    }

    const std::wstring& text_;
    size_t pos_ = 0;
};

// Whether a stored value matches a key value written in a path.
bool KeyMatches(const Variant& value, const ObjectPathParts::Key& key) {
    // A null value matches no key, not even an empty quoted one.
    if (value.IsEmptyOrNull()) return false;
    if (value.vt == kVtBstr) return EqualsNoCase(value.text, key.value);
    if (value.vt == kVtBool) {
        const bool set = (value.bits & 0xFFFF) != 0;
        // A boolean may be written in the path as a word or as a digit: a true value matches TRUE
        // in any letter case, and 1.
        return EqualsNoCase(key.value, set ? L"TRUE" : L"FALSE") || key.value == (set ? L"1" : L"0");
    }
    std::wstring text;
    // Other values are compared as text, not as numbers, so a value that reads 5 is not matched by
    // 05. Whether the path had quotes around the value plays no part.
    return Succeeded(VariantToText(value, &text)) && text == key.value;
}

// Whether the instance is the one the path's keys name.
bool InstanceMatches(const ResolvedClass& cls, const InstanceData& instance, const ObjectPathParts& path) {
    const std::vector<std::wstring> keys = cls.KeyNames();
    // The singleton form fits just a class that has no keys. The keyed form must give as many keys
    // as the class has, so a path with part of the keys finds nothing.
    if (path.singleton) return keys.empty();
    if (keys.size() != path.keys.size() || keys.empty()) return false;
    for (const ObjectPathParts::Key& key : path.keys) {
        std::wstring name = key.name;
        if (name.empty()) {
            // An unnamed key is clear only when the class has a single key, whose name it then
            // takes.
            if (keys.size() != 1) return false;
            name = keys.front();
        }
        bool is_key = false;
        for (const std::wstring& k : keys) is_key = is_key || EqualsNoCase(k, name);
        if (!is_key) return false;
        // The stored value wins, then the default of the class. If there is neither, the value
        // stays null and the comparison fails.
        Variant value = Variant::Null();
        const auto stored = instance.values.find(name);
        if (stored != instance.values.end()) {
            value = stored->second;
        } else {
            const int index = cls.FindProperty(name);
            if (index >= 0) value = cls.properties[index].decl.default_value;
        }
        if (!KeyMatches(value, key)) return false;
    }
    return true;
}

// Looks at the qualifiers of the given declaration alone, without going up to its superclass. The
// first one of that name decides, and its value counts: abstract set to false means not abstract.
bool IsAbstractDecl(const ClassDecl& decl) {
    for (const Qualifier& q : decl.qualifiers) {
        if (EqualsNoCase(q.name, L"abstract")) return (q.value.bits & 0xFFFF) != 0;
    }
    return false;
}

}  // namespace

// Returns the observer that was set before, so a caller can put it back later. An empty observer
// turns the reports off.
WmiCallObserver SetWmiCallObserver(WmiCallObserver observer) {
    ObserverSlot& slot = ObserverOfThisProcess();
    std::lock_guard<std::mutex> guard(slot.lock);
    std::swap(slot.observer, observer);
    return observer;
}

HRESULT CoInitializeEx(uint32_t flags) {
    Report("CoInitializeEx", {}, flags);
    ThreadCom& com = ComOfThisThread();
    // Multithreaded is the absence of the apartment flag, so flags of 0 ask for it.
    const bool multithreaded = (flags & kCoinitApartmentThreaded) == 0;
    if (com.initialisations > 0) {
        // A request for the other mode fails and does not raise the count, so it must not be
        // paired with a CoUninitialize. A repeat in the same mode does count: after two successful
        // calls, two CoUninitialize calls are needed.
        if (com.multithreaded != multithreaded) return kRpcEChangedMode;
        ++com.initialisations;
        return kSFalse;
    }
    com.initialisations = 1;
    com.multithreaded = multithreaded;
    return kSOk;
}

void CoUninitialize() {
    ThreadCom& com = ComOfThisThread();
    // The count stops at zero, so a surplus call does not spoil the next initialisation.
    if (com.initialisations > 0) --com.initialisations;
}

HRESULT CoInitializeSecurity(uint32_t authentication_level, uint32_t impersonation_level,
                             uint32_t capabilities) {
    // The observer gets the capabilities as text, the authentication level in the flags and the
    // impersonation level as the extra number.
    Report("CoInitializeSecurity", std::to_wstring(capabilities), authentication_level, impersonation_level);
    // Tested before the flag is touched, so a call made too early does not use up the one setting
    // the process has.
    if (!ComReady()) return kCoENotInitialized;
    bool expected = false;
    // Test and set are one atomic step: of two threads calling at once, exactly one succeeds and
    // the other is told it is too late.
    return ProcessSecuritySet().compare_exchange_strong(expected, true) ? kSOk : kRpcETooLate;
}

HRESULT Context::SetValue(const std::wstring& name, const Variant& value) {
    if (name.empty()) return kWbemEInvalidParameter;
    // A second value under the same name replaces the first.
    values_[name] = value;
    return kSOk;
}

// The result points at the context's own entry, so it must not be used after the context is gone.
// Null means the name was not set.
const Variant* Context::Find(const std::wstring& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
}

// Takes over a finished list, so instances added or deleted later do not change what this
// enumerator returns.
Enumerator::Enumerator(std::vector<std::shared_ptr<ClassObject>> objects) : objects_(std::move(objects)) {}

// Hands out the next batch and replaces the content of the caller's list. With 5 objects and a
// count of 3, the first call gives 3 and S_OK, the second gives 2 and the third none, both with
// WBEM_S_FALSE. That status can thus come with objects, and the caller has to look at the returned
// number. The objects are already at hand, so the timeout is just reported.
HRESULT Enumerator::Next(int32_t timeout, uint32_t count, std::vector<std::shared_ptr<ClassObject>>* objects,
                         uint32_t* returned) {
    Report("Next", {}, count, timeout);
    if (objects == nullptr || returned == nullptr) return kWbemEInvalidParameter;
    objects->clear();
    while (objects->size() < count && position_ < objects_.size()) objects->push_back(objects_[position_++]);
    *returned = static_cast<uint32_t>(objects->size());
    return *returned == count ? kSOk : kWbemSFalse;
}

HRESULT Enumerator::Reset() {
    position_ = 0;
    return kSOk;
}

CallResult::CallResult(HRESULT status, std::shared_ptr<ClassObject> result)
    : status_(status), result_(std::move(result)) {}

// The outcome is fixed when the object is made, so there is nothing to wait for and the timeout is
// just reported. A failed status comes first; success without an object reads as not found. In
// both cases the caller's pointer is left alone.
HRESULT CallResult::GetResultObject(int32_t timeout, std::shared_ptr<ClassObject>* result) {
    Report("GetResultObject", {}, 0, timeout);
    if (Failed(status_)) return status_;
    if (result_ == nullptr) return kWbemENotFound;
    *result = result_;
    return kSOk;
}

Services::Services(std::shared_ptr<Repository> repository, std::wstring namespace_name)
    : repository_(std::move(repository)), namespace_name_(std::move(namespace_name)) {}

// Reports and leaves the work to Find, which ExecMethod also uses; this way one outer call gives
// one report.
HRESULT Services::GetObject(const std::wstring& path, int32_t flags, const Context*,
                            std::shared_ptr<ClassObject>* object) {
    Report("GetObject", path, flags);
    return Find(path, object);
}

HRESULT Services::Find(const std::wstring& path, std::shared_ptr<ClassObject>* object) {
    if (object == nullptr) return kWbemEInvalidParameter;
    // Cleared before the other checks, so a failure does not leave an earlier object in the
    // caller's hands.
    object->reset();
    if (path.empty()) return kWbemEInvalidParameter;
    ObjectPathParts parts;
    if (Failed(ParseObjectPath(path, &parts))) return kWbemEInvalidObjectPath;
    if (!parts.server.empty() && parts.server != L"." && !EqualsNoCase(parts.server, L"localhost") &&
        !EqualsNoCase(parts.server, repository_->server())) {
        return kRpcSServerUnavailable;
    }
    // Held to the end of the method, because the namespace pointer and the instances walked below
    // belong to the repository.
    std::lock_guard<std::mutex> guard(repository_->lock());
    // A namespace in the path takes precedence over the one this object was connected to.
    Namespace* ns =
        repository_->FindNamespace(parts.namespace_path.empty() ? namespace_name_ : parts.namespace_path);
    if (ns == nullptr) return kWbemEInvalidNamespace;
    auto cls = repository_->Resolve(*ns, parts.class_name);
    if (cls == nullptr) return kWbemENotFound;
    // Without keys or a singleton mark the path names the class itself.
    if (parts.keys.empty() && !parts.singleton) {
        *object = std::make_shared<ClassObject>(cls, Genus::Class);
        return kSOk;
    }
    for (const InstanceData& instance : ns->instances) {
        // An instance of a derived class is found through the name of a base class as well. The
        // keys are then checked against the instance's own class, which may not be the one in the
        // path.
        if (!repository_->IsA(*ns, instance.class_name, parts.class_name)) continue;
        auto instance_class = repository_->Resolve(*ns, instance.class_name);
        if (instance_class != nullptr && InstanceMatches(*instance_class, instance, parts)) {
            *object = repository_->InstanceObject(*ns, instance);
            return *object != nullptr ? kSOk : kWbemEFailed;
        }
    }
    return kWbemENotFound;
}

// Appends to the list the instances that CreateInstanceEnum and ExecQuery ask for. Shallow takes
// the named class alone, otherwise derived classes count too. An unknown class is an error,
// whereas a known class without instances succeeds and adds nothing.
HRESULT Services::Instances(const std::wstring& class_name, bool shallow, const std::wstring* only_class,
                            const std::wstring* except_class,
                            std::vector<std::shared_ptr<ClassObject>>* objects) {
    std::lock_guard<std::mutex> guard(repository_->lock());
    Namespace* ns = repository_->FindNamespace(namespace_name_);
    if (ns == nullptr) return kWbemEInvalidNamespace;
    if (ns->FindClass(class_name) == nullptr) return kWbemEInvalidClass;
    for (const InstanceData& instance : ns->instances) {
        const bool member = shallow ? EqualsNoCase(instance.class_name, class_name)
                                    : repository_->IsA(*ns, instance.class_name, class_name);
        if (!member) continue;
        // Both filters compare the exact class of the instance and ignore inheritance: excluding a
        // base class still leaves the instances of its subclasses in.
        if (only_class != nullptr && !EqualsNoCase(instance.class_name, *only_class)) continue;
        if (except_class != nullptr && EqualsNoCase(instance.class_name, *except_class)) continue;
        if (auto object = repository_->InstanceObject(*ns, instance)) objects->push_back(std::move(object));
    }
    return kSOk;
}

HRESULT Services::ExecQuery(const std::wstring& language, const std::wstring& query, int32_t flags,
                            const Context*, std::shared_ptr<Enumerator>* enumerator) {
    Report("ExecQuery", language + L":" + query, flags);
    if (enumerator == nullptr) return kWbemEInvalidParameter;
    enumerator->reset();
    if (!EqualsNoCase(language, L"WQL")) return kWbemEInvalidQueryType;
    WqlQuery parsed;
    if (!WqlReader(query).Read(&parsed)) return kWbemEInvalidQuery;
    std::vector<std::shared_ptr<ClassObject>> objects;
    // Both pointers refer to the parsed query, which outlives the call below. At most one of them
    // is set, and null means no such condition.
    const std::wstring* only =
        parsed.filter == WqlQuery::Filter::ClassEquals ? &parsed.filter_class : nullptr;
    const std::wstring* except =
        parsed.filter == WqlQuery::Filter::ClassDiffers ? &parsed.filter_class : nullptr;
    // A query is always deep, so instances of derived classes are among the results unless the
    // condition drops them.
    const HRESULT result = Instances(parsed.class_name, false, only, except, &objects);
    if (Failed(result)) return result;
    *enumerator = std::make_shared<Enumerator>(std::move(objects));
    return kSOk;
}

HRESULT Services::CreateInstanceEnum(const std::wstring& class_name, int32_t flags, const Context*,
                                     std::shared_ptr<Enumerator>* enumerator) {
    Report("CreateInstanceEnum", class_name, flags);
    if (enumerator == nullptr) return kWbemEInvalidParameter;
    enumerator->reset();
    std::vector<std::shared_ptr<ClassObject>> objects;
    // The shallow flag alone affects the result; the other flags are just reported.
    const HRESULT result = Instances(class_name, (flags & kWbemFlagShallow) != 0, nullptr, nullptr, &objects);
    if (Failed(result)) return result;
    *enumerator = std::make_shared<Enumerator>(std::move(objects));
    return kSOk;
}

HRESULT Services::CreateClassEnum(const std::wstring& superclass, int32_t flags, const Context*,
                                  std::shared_ptr<Enumerator>* enumerator) {
    Report("CreateClassEnum", superclass, flags);
    if (enumerator == nullptr) return kWbemEInvalidParameter;
    enumerator->reset();
    const bool shallow = (flags & kWbemFlagShallow) != 0;
    std::vector<std::shared_ptr<ClassObject>> objects;
    {
        std::lock_guard<std::mutex> guard(repository_->lock());
        Namespace* ns = repository_->FindNamespace(namespace_name_);
        if (ns == nullptr) return kWbemEInvalidNamespace;
        if (!superclass.empty() && ns->FindClass(superclass) == nullptr) return kWbemEInvalidClass;
        for (const ClassDecl& decl : ns->classes) {
            bool member;
            // An empty superclass means the whole namespace: all classes when deep, just those
            // without a superclass when shallow. With a name, shallow gives the direct subclasses
            // and deep all descendants. For A, B under A and C under B, asking for A gives B when
            // shallow, and B and C when deep.
            if (superclass.empty()) {
                member = !shallow || decl.superclass.empty();
            } else if (shallow) {
                member = EqualsNoCase(decl.superclass, superclass);
            } else {
                // The named class is excluded explicitly, so that it is not listed among its own
                // subclasses.
                member = !EqualsNoCase(decl.name, superclass) && repository_->IsA(*ns, decl.name, superclass);
            }
            if (!member) continue;
            if (auto cls = repository_->Resolve(*ns, decl.name)) {
                objects.push_back(std::make_shared<ClassObject>(cls, Genus::Class));
            }
        }
    }
    *enumerator = std::make_shared<Enumerator>(std::move(objects));
    return kSOk;
}

HRESULT Services::DeleteInstance(const std::wstring& path, int32_t flags, const Context*) {
    Report("DeleteInstance", path, flags);
    ObjectPathParts parts;
    if (path.empty()) return kWbemEInvalidParameter;
    if (Failed(ParseObjectPath(path, &parts))) return kWbemEInvalidObjectPath;
    // A path that names a class is refused, since this call deletes one instance.
    if (parts.keys.empty() && !parts.singleton) return kWbemEInvalidParameter;
    std::lock_guard<std::mutex> guard(repository_->lock());
    Namespace* ns =
        repository_->FindNamespace(parts.namespace_path.empty() ? namespace_name_ : parts.namespace_path);
    if (ns == nullptr) return kWbemEInvalidNamespace;
    if (ns->FindClass(parts.class_name) == nullptr) return kWbemEInvalidClass;
    for (auto it = ns->instances.begin(); it != ns->instances.end(); ++it) {
        if (!repository_->IsA(*ns, it->class_name, parts.class_name)) continue;
        auto cls = repository_->Resolve(*ns, it->class_name);
        if (cls != nullptr && InstanceMatches(*cls, *it, parts)) {
            // Erasing makes the iterator unusable, so the method has to leave at once. At most one
            // instance is deleted per call.
            ns->instances.erase(it);
            return kSOk;
        }
    }
    return kWbemENotFound;
}

HRESULT Services::PutInstance(const ClassObject& instance, int32_t flags, const Context*) {
    Report("PutInstance", instance.RelativePath(), flags);
    if (instance.genus() != Genus::Instance) return kWbemEInvalidParameter;
    const std::wstring relative = instance.RelativePath();
    // An instance whose relative path comes out empty cannot be told apart from others, so it is
    // not stored. The same path serves below to find an earlier version.
    if (relative.empty()) return kWbemEIllegalNull;
    std::lock_guard<std::mutex> guard(repository_->lock());
    Namespace* ns = repository_->FindNamespace(namespace_name_);
    if (ns == nullptr) return kWbemEInvalidNamespace;
    // The class is looked up again in the connected namespace, because the instance brings its own
    // class description, which need not be known there.
    const ClassDecl* decl = ns->FindClass(instance.cls().name);
    if (decl == nullptr) return kWbemEInvalidClass;
    if (IsAbstractDecl(*decl)) return kWbemEInvalidOperation;
    InstanceData data;
    data.class_name = decl->name;
    // Takes over the value of each property of the instance's class, so a stored instance is
    // replaced as a whole and not merged with the new one.
    for (size_t i = 0; i < instance.cls().properties.size(); ++i) {
        data.values[instance.cls().properties[i].decl.name] = instance.ValueAt(i);
    }
    for (InstanceData& existing : ns->instances) {
        // Only an instance of exactly the same class can be replaced. One of a base or derived
        // class with equal keys stays, and the new one is added beside it.
        if (!EqualsNoCase(existing.class_name, data.class_name)) continue;
        auto object = repository_->InstanceObject(*ns, existing);
        // The relative path, compared without regard to letter case, decides identity. If no
        // stored instance has it, the new data goes to the end of the list.
        if (object != nullptr && EqualsNoCase(object->RelativePath(), relative)) {
            existing = std::move(data);
            return kSOk;
        }
    }
    ns->instances.push_back(std::move(data));
    return kSOk;
}

HRESULT Services::ExecMethod(const std::wstring& path, const std::wstring& method, int32_t flags,
                             const Context*, const ClassObject*, std::shared_ptr<ClassObject>* out,
                             std::shared_ptr<CallResult>* call_result) {
    Report("ExecMethod", path + L"." + method, flags);
    // Both outputs are optional and are emptied before anything can fail.
    if (out != nullptr) out->reset();
    if (call_result != nullptr) call_result->reset();
    std::shared_ptr<ClassObject> target;
    // The target is looked up first, so a malformed path or a missing object gives its own status;
    // an existing target gives the status for an invalid method.
    const HRESULT found = Find(path, &target);
    if (Failed(found)) return found;
    return kWbemEInvalidMethod;
}

Locator::Locator(std::shared_ptr<Repository> repository) : repository_(std::move(repository)) {}

HRESULT Locator::ConnectServer(const std::wstring& namespace_path, const std::wstring*, const std::wstring*,
                               const std::wstring*, int32_t flags, const std::wstring*, const Context*,
                               std::shared_ptr<Services>* services) {
    Report("ConnectServer", namespace_path, flags);
    if (services == nullptr) return kWbemEInvalidParameter;
    services->reset();
    std::wstring name;
    const HRESULT local = LocalNamespace(*repository_, namespace_path, &name);
    if (Failed(local)) return local;
    // Covers the lookup and the reading of the found namespace's name. The new object gets that
    // name and not the caller's text, so a server prefix does not reach later lookups.
    std::lock_guard<std::mutex> guard(repository_->lock());
    Namespace* ns = repository_->FindNamespace(name);
    if (ns == nullptr) return kWbemEInvalidNamespace;
    *services = std::make_shared<Services>(repository_, ns->name);
    return kSOk;
}

HRESULT CreateLocator(std::shared_ptr<Locator>* locator) {
    if (locator == nullptr) return kEPointer;
    // Emptied before the COM check, so a thread that has not initialised COM gets a null pointer
    // along with the error.
    locator->reset();
    if (!ComReady()) return kCoENotInitialized;
    *locator = std::make_shared<Locator>(MachineRepository());
    return kSOk;
}

HRESULT CreateContext(std::shared_ptr<Context>* context) {
    if (context == nullptr) return kEPointer;
    context->reset();
    // The check concerns the calling thread alone; a context made earlier is not tested again when
    // values are set or read.
    if (!ComReady()) return kCoENotInitialized;
    *context = std::make_shared<Context>();
    return kSOk;
}

}  // namespace os::wmi
