// The WMI repository of each kind of machine, chosen in this one place.
#include <unistd.h>

#include <cctype>

#include "os/linux/dmitables.h"
#include "os/machine.h"
#include "os/sim/wmiprofile.h"
#include "os/wmimodel.h"
#include "os/wmismbios.h"

namespace os::wmi {
namespace {

// Windows computer names are upper case.
std::wstring UpperWide(const std::string& text) {
    std::wstring wide;
    // The unsigned char matters: toupper is undefined for negative values other than EOF.
    for (unsigned char c : text) wide += static_cast<wchar_t>(std::toupper(c));
    return wide;
}

// Cuts the host name at its first dot, so racksrv01.lab becomes RACKSRV01. The last byte of the
// buffer is kept zero, as gethostname may leave a cut name unterminated.
std::wstring HostServerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return L"LOCALHOST";
    std::string host = name;
    const size_t dot = host.find('.');
    if (dot != std::string::npos) host.resize(dot);
    return UpperWide(host);
}

// The server name is settled first because the repository takes it at construction and object
// paths are built from it.
std::shared_ptr<Repository> BuildMachineRepository() {
    const MachineSelection& machine = CurrentMachine();
    std::shared_ptr<Repository> repository;
    if (machine.kind == MachineKind::Simulated) {
        const xmlNode* section = MachineProfileSection("wmi");
        std::string name;
        if (xmlDocPtr document = MachineProfileDocument()) {
            name = AttributeText(xmlDocGetRootElement(document), "name");
        }
        // The section's server attribute goes first, then the machine's name in upper case, then
        // LOCALHOST.
        repository = std::make_shared<Repository>(
            ProfileWmiServer(section, name.empty() ? L"LOCALHOST" : UpperWide(name)));
    } else {
        repository = std::make_shared<Repository>(HostServerName());
    }
    {
        // WMI's own namespaces exist on every machine, even without instances.
        std::lock_guard<std::mutex> guard(repository->lock());
        repository->AddNamespace(L"root\\cimv2");
        repository->AddNamespace(L"root\\wmi");
    }
    // The lock has been released by now, since LoadProfileWmi takes it again. A host whose tables
    // cannot be read, like no machine at all, keeps the bare namespaces.
    switch (machine.kind) {
        case MachineKind::Host: {
            RawSmbiosTable table;
            if (ReadDmiTables(kSysfsDmiTablesDirectory, &table)) AddRawSmbiosTables(*repository, table);
            break;
        }
        case MachineKind::Simulated:
            LoadProfileWmi(MachineProfileSection("wmi"), *repository);
            break;
        case MachineKind::None:
            break;
    }
    return repository;
}

struct MachineRepositorySlot {
    std::mutex lock;
    std::shared_ptr<Repository> repository;
};

MachineRepositorySlot& RepositoryOfThisProcess() {
    static MachineRepositorySlot repository_of_this_process;
    return repository_of_this_process;
}

}  // namespace

// Built on first use with the slot locked, so concurrent callers wait and share one repository;
// nothing in the build may call back here. A caller's pointer stays valid after a replacement.
std::shared_ptr<Repository> MachineRepository() {
    MachineRepositorySlot& slot = RepositoryOfThisProcess();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.repository == nullptr) slot.repository = BuildMachineRepository();
    return slot.repository;
}

// A null pointer makes the next MachineRepository call build afresh.
void ReplaceMachineRepository(std::shared_ptr<Repository> repository) {
    MachineRepositorySlot& slot = RepositoryOfThisProcess();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.repository = std::move(repository);
}

}  // namespace os::wmi
