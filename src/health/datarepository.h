// The process's table of named objects: parts of the library share one instance of an object through
// it without a global of their own (the health-driver facade lives under "healthDriverFacade").
// Keys compare as byte strings, so case matters. The table never owns what it holds: whoever stores
// an object keeps the duty to destroy it.
#pragma once

#include <map>
#include <string>

class DataRepository {
  public:
    DataRepository() = default;
    DataRepository(const DataRepository&) = delete;
    DataRepository& operator=(const DataRepository&) = delete;

    // The object stored under the name, or null; a stored null also reads null.
    virtual void* getObject(const std::string& name);
    // Replaces what the name held, if anything, without destroying it.
    virtual void setObject(const std::string& name, void* object);
    // Forgets the name; an unknown name changes nothing.
    virtual void removeObject(const std::string& name);
    // Frees the table, never the objects.
    virtual ~DataRepository();

    // The factory hook's answer (asked again at every call, and possibly null) while a hook is
    // installed; else the process's own repository, made on first use and never destroyed.
    static DataRepository* instance();

  private:
    std::map<std::string, void*> objects_;
};

using DataRepositoryFactory = DataRepository* (*)();

// Installs the hook that instance() answers from, replacing any earlier one; null removes it.
// Nothing in the library installs one.
void setDataRepositoryFactory(DataRepositoryFactory factory);
