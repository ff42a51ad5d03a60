/*
 * Maps names to raw pointers and hands out one repository for the whole process. The mutex, the
 * repository pointer and the factory hook sit together in one function-local static, and both
 * instance() and setDataRepositoryFactory lock the mutex before they touch the other two. The map
 * operations themselves take no lock.
 */
#include "health/datarepository.h"

#include "common/windows/processmutex.h"

namespace {

constexpr int kInstanceLockMilliseconds = 9999;

struct RepositoryState {
    RepositoryState() { CreateProcessMutex(mutex); }
    ~RepositoryState() { CloseProcessMutex(mutex); }
    ProcessMutex mutex;
    DataRepository* instance = nullptr;
    DataRepositoryFactory factory = nullptr;
};

RepositoryState& RepositoryOfThisProcess() {
    static RepositoryState repository_of_this_process;
    return repository_of_this_process;
}

}  // namespace

void* DataRepository::getObject(const std::string& name) {
    const auto found = objects_.find(name);
    return found != objects_.end() ? found->second : nullptr;
}

void DataRepository::setObject(const std::string& name, void* object) { objects_[name] = object; }

void DataRepository::removeObject(const std::string& name) { objects_.erase(name); }

DataRepository::~DataRepository() = default;

DataRepository* DataRepository::instance() {
    RepositoryState& state = RepositoryOfThisProcess();
    MutexLock lock(&state.mutex, kInstanceLockMilliseconds, __LINE__);
    // The hook runs with the mutex still held. Its answer is not stored, so removing the hook
    // brings back the own repository made earlier.
    if (state.factory != nullptr) return state.factory();
    if (state.instance == nullptr) state.instance = new DataRepository;
    return state.instance;
}

void setDataRepositoryFactory(DataRepositoryFactory factory) {
    RepositoryState& state = RepositoryOfThisProcess();
    MutexLock lock(&state.mutex, kInstanceLockMilliseconds, __LINE__);
    state.factory = factory;
}
