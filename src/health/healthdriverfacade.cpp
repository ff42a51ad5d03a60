/*
 * Asks the health driver how many fans, temperature sensors and power supplies there are, and
 * keeps one refreshed object for each. A getter such as getFanSlot first asks the count, which
 * goes through queryHealthCommand: that opens a device in a scope, sends one data-type command
 * through a request block and closes the device on return. The count then grows the facade's
 * object list, and the requested object is updated. Code elsewhere reaches the facade through the
 * process's named-object repository, where the first request creates it.
 */
#include "health/healthdriverfacade.h"

#include "common/log.h"
#include "health/catalogue/qevmetadataregistry.h"
#include "health/datarepository.h"
#include "health/fanslot.h"
#include "health/healthfunctions.h"
#include "health/powerslot.h"
#include "health/requestblock.h"
#include "health/resilientmemory.h"
#include "health/temp.h"
#include "health/windowshealthdriverfacade.h"
#include "platform/healthrequest.h"
#include "platform/osdevice.h"

// The data-type commands of the environmental queries: their command, reply length and the lines
// logged when the device does not open or the request fails (null: nothing).
struct HealthCommandQuery {
    uint32_t command;
    uint32_t length;
    const char* openFailure;
    const char* requestFailure;
};

namespace {

constexpr const char* kFacadeKey = "healthDriverFacade";

// The length of 4 is needed because fanSlotCount reads byte 3 of the reply as well as byte 0.
constexpr HealthCommandQuery kFanCount = {
    351, 4, "FAN unable to openDevice RWN\n",
    "     HealthDriverFacadeImpl::fanSlotCount() IOCTL failed to retrieve the fan Slot Count\n"};
constexpr HealthCommandQuery kTempCount = {251, 3, "unable to open driver\n", nullptr};
constexpr HealthCommandQuery kPowerCount = {
    151, 5, "PS unable to openDevice RWN\n",
    "     HealthDriverFacadeImpl::powerSlotCount() IOCTL failed to retrieve the power Slot Count\n"};
constexpr HealthCommandQuery kPowerStatus = {159, 3, "unable to open driver\n", nullptr};
// Sizes the reply buffers of the query methods, so it must be at least the largest length in the
// rows above; kPowerCount's 5 sets it. A longer row needs this raised too, or the reply would not
// fit its buffer.
constexpr uint32_t kLongestQueryReply = 5;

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

// The two header bytes of a slot count's reply and the count taken from them.
void LogSlotCount(const char* operation, const char* header, int highestId, int supported, int count) {
    LogMessage("     HealthDriverFacadeImpl::%s() %s->ucMaximum_ucID: %d\n", operation, header, highestId);
    LogMessage("     HealthDriverFacadeImpl::%s() %s->ucNumSupportedByChassis: %d\n", operation, header,
               supported);
    LogMessage("     HealthDriverFacadeImpl::%s() %s: %d\n", operation, operation, count);
}

}  // namespace

HealthDriverFacade::~HealthDriverFacade() = default;

HealthDriverFacadeImpl::HealthDriverFacadeImpl() : registry_(std::make_unique<QEVMetaDataRegistry>()) {
    CreateProcessMutex(mutex_);
    SetQEVMetaDataRegistry(registry_.get());
}

HealthDriverFacadeImpl::~HealthDriverFacadeImpl() {
    registry_.reset();
    // Records go before the classes and the default class, which own the record types. Left to
    // member destruction, defaultClass_ would go before records_, since it is declared later.
    records_.clear();
    classes_.clear();
    fanSlots_.clear();
    temps_.clear();
    powerSlots_.clear();
    resilientMemory_.reset();
    defaultClass_.reset();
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
    // This is the size of the list, so null entries, which are skipped, and repeated codes count
    // too.
    return static_cast<uint32_t>(classes.size());
}

void HealthDriverFacadeImpl::registerQEVClass(QEVClass* qevClass) {
    if (qevClass == nullptr) return;
    // For a code not seen before, the lookup itself creates an empty slot, which the next line
    // fills.
    std::unique_ptr<QEVClass>& slot = classes_[qevClass->getCode()];
    // Registering the same object again must change nothing: reset with the pointer already held
    // would delete the class and leave the slot pointing at freed memory.
    if (slot.get() != qevClass) slot.reset(qevClass);
}

bool HealthDriverFacadeImpl::queryHealthCommand(const HealthCommandQuery& query, uint32_t argument1,
                                                unsigned char* reply) {
    if (qorIsHealthAvailable() == 0) return false;
    // The scope closes the device on every return below, so no path needs its own closeDevice.
    FacadeDeviceScope device(*this, kDeviceKindHealthCommand);
    if (!device) {
        if (query.openFailure != nullptr) LogMessage("%s", query.openFailure);
        return false;
    }
    if (!SubmitDataTypeCommand(*device.get(), query.command, argument1, reply, query.length)) {
        if (query.requestFailure != nullptr) LogMessage("%s", query.requestFailure);
        return false;
    }
    return true;
}

uint8_t HealthDriverFacadeImpl::fanSlotCount() {
    unsigned char reply[kLongestQueryReply] = {};
    // A failed query returns before the driver kind is decided, so the next successful count still
    // makes that choice.
    if (!queryHealthCommand(kFanCount, 0, reply)) return 0;
    NewDriverAnswer& newDriver = NewDriverAnswerOfThisProcess();
    if (!newDriver.decided) {
        newDriver.isNew = isNewDriver();
        newDriver.decided = true;
    }
    // For a reply of 6, 0, 0, 4 a new driver gives 4 and an older one gives 6.
    const uint8_t count = newDriver.isNew ? reply[3] : reply[0];
    LogSlotCount("fanSlotCount", "fanHeader", reply[3], reply[0], count);
    return count;
}

uint8_t HealthDriverFacadeImpl::tempCount() {
    unsigned char reply[kLongestQueryReply] = {};
    return queryHealthCommand(kTempCount, 0, reply) ? reply[0] : 0;
}

uint8_t HealthDriverFacadeImpl::powerSlotCount() {
    unsigned char reply[kLongestQueryReply] = {};
    if (!queryHealthCommand(kPowerCount, 0, reply)) return 0;
    // Unlike the fan count, the count is byte 0 for every driver; byte 4 is only logged.
    LogSlotCount("powerSlotCount", "powHeader", reply[4], reply[0], reply[0]);
    return reply[0];
}

uint8_t HealthDriverFacadeImpl::getPowerStatusFlag(uint32_t index) {
    unsigned char reply[kLongestQueryReply] = {};
    // Only the lowest bit counts: a status byte of 3 gives 1 and 2 gives 0. A failed query also
    // gives 0, so callers cannot tell it from a clear bit.
    return queryHealthCommand(kPowerStatus, index, reply) ? reply[1] & 1 : 0;
}

namespace {

// Makes objects up to the count (never fewer than the facade holds) and refreshes the one asked for.
template <typename Impl>
Impl* RefreshedDeviceObject(std::vector<std::unique_ptr<Impl>>& objects, uint8_t count, int32_t index,
                            bool afterHealthInit) {
    while (objects.size() < count) objects.push_back(std::make_unique<Impl>());
    // The bound is the number of objects held, not the fresh count. With 4 objects held and a
    // count query that failed with 0, index 2 still gets its object.
    if (index < 0 || static_cast<size_t>(index) >= objects.size()) return nullptr;
    // The list holds pointers, so an object handed out earlier stays where it is when the list
    // grows.
    Impl* object = objects[static_cast<size_t>(index)].get();
    // Without afterHealthInit the wait is never called. If the wait fails, the object is still
    // returned, just not updated.
    if (!afterHealthInit || WaitForHealthInit())
        object->update(index + 1);
    else
        LogMessage("Health Driver is not yet initialized..Retrying.. \n");
    return object;
}

}  // namespace

FanSlot* HealthDriverFacadeImpl::getFanSlot(int32_t index) {
    return RefreshedDeviceObject(fanSlots_, fanSlotCount(), index, true);
}

Temp* HealthDriverFacadeImpl::getTemp(int32_t index) {
    return RefreshedDeviceObject(temps_, tempCount(), index, false);
}

PowerSlot* HealthDriverFacadeImpl::getPowerSlot(int32_t index) {
    return RefreshedDeviceObject(powerSlots_, powerSlotCount(), index, true);
}

ResilientMemory* HealthDriverFacadeImpl::getResilientMemory() {
    if (!resilientMemory_) resilientMemory_ = std::make_unique<ResilientMemoryImpl>();
    resilientMemory_->update();
    return resilientMemory_.get();
}

ProcessMutex* HealthDriverFacadeImpl::getMutex() { return &mutex_; }

void HealthDriverFacadeImpl::doNothing() {}

// With this default each scope holds null, so queryHealthCommand fails and the counts are 0 until
// a derived class overrides it.
OsDevice* HealthDriverFacadeImpl::openDevice(DeviceKind) { return nullptr; }

FacadeDeviceScope::FacadeDeviceScope(HealthDriverFacadeImpl& facade, DeviceKind kind)
    : facade_(facade), device_(facade.openDevice(kind)) {}

FacadeDeviceScope::~FacadeDeviceScope() { facade_.closeDevice(device_); }

// facade_ must stay declared before device_, because members are initialised in declaration order
// and device_ is opened through facade_.
HealthDeviceScope::HealthDeviceScope(DeviceKind kind, const char* openFailure)
    : facade_(GetHealthDriverFacadeImpl()),
      device_(facade_ != nullptr ? facade_->openDevice(kind) : nullptr) {
    if (device_ == nullptr && openFailure != nullptr) LogMessage("%s", openFailure);
}

HealthDeviceScope::~HealthDeviceScope() {
    if (facade_ != nullptr) facade_->closeDevice(device_);
}

bool SubmitDataTypeCommand(OsDevice& device, uint32_t command, uint32_t argument1, unsigned char* reply,
                           uint32_t length, uint32_t argument2) {
    // The reply buffer must have room for length bytes and stay alive until submit returns its
    // result.
    return RequestBlock(kHealthRequestDataType)
        .command(command)
        .argument1(argument1)
        .argument2(argument2)
        .length(length)
        .buffer(reply)
        .submit(device);
}

HealthDriverFacade* GetHealthDriverFacade() {
    DataRepository* repository = DataRepository::instance();
    if (repository == nullptr) return nullptr;
    // The repository hands back an untyped pointer, so what is stored under this key must be
    // exactly a HealthDriverFacade pointer, as it is below; the cast checks nothing.
    if (void* stored = repository->getObject(kFacadeKey)) return static_cast<HealthDriverFacade*>(stored);
    HealthDriverFacade* facade = CreateWindowsHealthDriverFacade();
    repository->setObject(kFacadeKey, facade);
    return facade;
}

HealthDriverFacadeImpl* GetHealthDriverFacadeImpl() {
    // The cast gives null for a null facade as well as for one of another kind, so no separate
    // check is needed.
    return dynamic_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
}
