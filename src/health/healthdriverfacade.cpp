#include "health/healthdriverfacade.h"

#include "common/log.h"
#include "health/catalogue/qevmetadataregistry.h"
#include "health/datarepository.h"
#include "health/healthfunctions.h"
#include "health/windowshealthdriverfacade.h"
#include "platform/healthrequest.h"
#include "platform/osdevice.h"

namespace {

constexpr const char* kFacadeKey = "healthDriverFacade";

// The driver's data-type commands for the environmental counts, with their reply lengths.
enum : uint32_t {
    kCommandFanCount = 351,
    kCommandTempCount = 251,
    kCommandPowerCount = 151,
    kCommandPowerStatus = 159,
};
constexpr uint32_t kFanCountLength = 4;
constexpr uint32_t kTempCountLength = 3;
constexpr uint32_t kPowerCountLength = 5;
constexpr uint32_t kPowerStatusLength = 3;

// Drivers up to 3.3 give the fan count as the number the chassis supports (byte 0); later ones as
// the highest fan identifier (byte 3). Which kind is installed is decided at the first fan count that
// succeeds and kept for the process, whatever facade asks later.
struct NewDriverAnswer {
    bool decided = false;
    bool isNew = false;
};

NewDriverAnswer& NewDriverAnswerOfThisProcess() {
    static NewDriverAnswer new_driver_answer_of_this_process;
    return new_driver_answer_of_this_process;
}

}  // namespace

HealthDriverFacade::~HealthDriverFacade() = default;

HealthDriverFacadeImpl::HealthDriverFacadeImpl() : registry_(std::make_unique<QEVMetaDataRegistry>()) {
    CreateProcessMutex(mutex_);
    SetQEVMetaDataRegistry(registry_.get());
}

HealthDriverFacadeImpl::~HealthDriverFacadeImpl() {
    registry_.reset();
    classes_.clear();
    CloseProcessMutex(mutex_);
}

const QEVClass* HealthDriverFacadeImpl::getQEVClass(int32_t code) const {
    const auto found = classes_.find(code);
    return found != classes_.end() ? found->second.get() : nullptr;
}

uint32_t HealthDriverFacadeImpl::getMetaDataCount() const { return registry_->getMetaDataCount(); }

Enumeration<const MetaData*> HealthDriverFacadeImpl::getMetaData() const { return registry_->getMetaData(); }

uint32_t HealthDriverFacadeImpl::registerQEVClasses(const std::vector<QEVClass*>& classes) {
    for (QEVClass* qevClass : classes) registerQEVClass(qevClass);
    return static_cast<uint32_t>(classes.size());
}

void HealthDriverFacadeImpl::registerQEVClass(QEVClass* qevClass) {
    if (qevClass == nullptr) return;
    std::unique_ptr<QEVClass>& slot = classes_[qevClass->getCode()];
    if (slot.get() != qevClass) slot.reset(qevClass);
}

bool HealthDriverFacadeImpl::queryHealthCommand(uint32_t command, uint32_t argument1, unsigned char* reply,
                                                uint32_t length, const char* openFailure,
                                                const char* requestFailure) {
    if (qorIsHealthAvailable() == 0) return false;
    FacadeDeviceScope device(*this, kDeviceKindHealthCommand);
    if (!device) {
        if (openFailure != nullptr) LogMessage("%s", openFailure);
        return false;
    }
    if (!SubmitDataTypeCommand(*device.get(), command, argument1, reply, length)) {
        if (requestFailure != nullptr) LogMessage("%s", requestFailure);
        return false;
    }
    return true;
}

uint8_t HealthDriverFacadeImpl::fanSlotCount() {
    unsigned char reply[kFanCountLength] = {};
    if (!queryHealthCommand(
            kCommandFanCount, 0, reply, sizeof reply, "FAN unable to openDevice RWN\n",
            "     HealthDriverFacadeImpl::fanSlotCount() IOCTL failed to retrieve the fan Slot Count\n"))
        return 0;
    NewDriverAnswer& newDriver = NewDriverAnswerOfThisProcess();
    if (!newDriver.decided) {
        newDriver.isNew = isNewDriver();
        newDriver.decided = true;
    }
    const uint8_t count = newDriver.isNew ? reply[3] : reply[0];
    LogMessage("     HealthDriverFacadeImpl::fanSlotCount() fanHeader->ucMaximum_ucID: %d\n", reply[3]);
    LogMessage("     HealthDriverFacadeImpl::fanSlotCount() fanHeader->ucNumSupportedByChassis: %d\n",
               reply[0]);
    LogMessage("     HealthDriverFacadeImpl::fanSlotCount() fanSlotCount: %d\n", count);
    return count;
}

uint8_t HealthDriverFacadeImpl::tempCount() {
    unsigned char reply[kTempCountLength] = {};
    if (!queryHealthCommand(kCommandTempCount, 0, reply, sizeof reply, "unable to open driver\n", nullptr))
        return 0;
    return reply[0];
}

uint8_t HealthDriverFacadeImpl::powerSlotCount() {
    unsigned char reply[kPowerCountLength] = {};
    if (!queryHealthCommand(
            kCommandPowerCount, 0, reply, sizeof reply, "PS unable to openDevice RWN\n",
            "     HealthDriverFacadeImpl::powerSlotCount() IOCTL failed to retrieve the power Slot Count\n"))
        return 0;
    LogMessage("     HealthDriverFacadeImpl::powerSlotCount() powHeader->ucMaximum_ucID: %d\n", reply[4]);
    LogMessage("     HealthDriverFacadeImpl::powerSlotCount() powHeader->ucNumSupportedByChassis: %d\n",
               reply[0]);
    LogMessage("     HealthDriverFacadeImpl::powerSlotCount() powerSlotCount: %d\n", reply[0]);
    return reply[0];
}

uint8_t HealthDriverFacadeImpl::getPowerStatusFlag(uint32_t index) {
    unsigned char reply[kPowerStatusLength] = {};
    if (!queryHealthCommand(kCommandPowerStatus, index, reply, sizeof reply, "unable to open driver\n",
                            nullptr))
        return 0;
    return reply[1] & 1;
}

ProcessMutex* HealthDriverFacadeImpl::getMutex() { return &mutex_; }

void HealthDriverFacadeImpl::doNothing() {}

OsDevice* HealthDriverFacadeImpl::openDevice(DeviceKind) { return nullptr; }

FacadeDeviceScope::FacadeDeviceScope(HealthDriverFacadeImpl& facade, DeviceKind kind)
    : facade_(facade), device_(facade.openDevice(kind)) {}

FacadeDeviceScope::~FacadeDeviceScope() { facade_.closeDevice(device_); }

bool SubmitDataTypeCommand(OsDevice& device, uint32_t command, uint32_t argument1, unsigned char* reply,
                           uint32_t length) {
    namespace field = health::request;
    HealthRequest request{};
    unsigned char* block = reinterpret_cast<unsigned char*>(&request);
    health::StoreU32(block, field::kType, kHealthRequestDataType);
    health::StoreU32(block, field::kCommand, command);
    health::StoreU32(block, field::kArgument1, argument1);
    health::StoreU32(block, field::kLength, length);
    health::StorePointer(block, field::kBuffer, reply);
    return device.submitIoctl(&request, nullptr);
}

HealthDriverFacade* GetHealthDriverFacade() {
    DataRepository* repository = DataRepository::instance();
    if (repository == nullptr) return nullptr;
    if (void* stored = repository->getObject(kFacadeKey)) return static_cast<HealthDriverFacade*>(stored);
    HealthDriverFacade* facade = CreateWindowsHealthDriverFacade();
    repository->setObject(kFacadeKey, facade);
    return facade;
}

HealthDriverFacadeImpl* GetHealthDriverFacadeImpl() {
    return dynamic_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
}
