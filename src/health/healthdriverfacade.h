// The health-driver facade: the one object through which the library talks to the maker's health
// driver. It opens the health device for each operation and closes it before the operation returns,
// answers how many fans, temperature sensors and power supplies the server has, keeps the QEV
// classes of the catalogue, and hands out the shared metadata of the registry.
//
// The interface (HealthDriverFacade) says what callers may ask; HealthDriverFacadeImpl holds the
// state and the request logic; the platform class (windowshealthdriverfacade.h) supplies the device.
// There is one facade per process, made by the first GetHealthDriverFacade and never destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/windows/processmutex.h"
#include "health/enumeration.h"
#include "health/metadata.h"
#include "health/qevmodel.h"

class FanSlot;
class FanSlotImpl;
class OsDevice;
class PowerSlot;
class PowerSlotImpl;
class QEVMetaDataRegistry;
class QEVRequest;
class ResilientMemory;
class ResilientMemoryImpl;
class Temp;
class TempImpl;
struct HealthCommandQuery;

// What a device is opened for. The health driver serves every kind on its one device.
enum DeviceKind : int32_t {
    kDeviceKindQev = 0,
    kDeviceKindHealthCommand = 1,
    kDeviceKindEnvironmentVariable = 2,
    kDeviceKindState = 3,
};

class HealthDriverFacade {
  public:
    // The QEV. The record list holds the records of the last loadQEVRecords, in the log's order; an
    // append, a severity change or a count changes the log on the server, not the list. The
    // operations that read the list or the classes build the catalogue first.
    virtual void loadQEVRecords() = 0;
    // index counts from the log's first entry (0 names it); an Info entry keeps its severity.
    virtual void changeSeverity(int32_t index, int32_t severity) = 0;
    virtual uint32_t getQEVRecordCount() = 0;
    // Null when the index is not one of the list's; the record lives until the next loadQEVRecords.
    virtual QEVRecord* getQEVRecord(int32_t index) = 0;
    virtual uint32_t getQEVClassCount() = 0;
    // In ascending code; the default record type's class "Unknown" is not among them.
    virtual Enumeration<const QEVClass*> getQEVClasses() = 0;
    // The text is cut to 192 characters; codes are stored as 16 bits, the severity as 8.
    virtual void appendQEVRecord(int32_t classCode, int32_t recordCode, std::string text,
                                 int32_t severity) = 0;
    // index is the driver's number of the entry.
    virtual void incrementQEVRecordCount(int32_t index) = 0;
    // The class filed under the code, or null; builds nothing.
    virtual const QEVClass* getQEVClass(int32_t code) const = 0;
    // The registry's metadata, in registration order.
    virtual uint32_t getMetaDataCount() const = 0;
    virtual Enumeration<const MetaData*> getMetaData() const = 0;

    // What the driver reports; 0 when health is not available or the query fails.
    virtual uint8_t fanSlotCount() = 0;
    virtual uint8_t tempCount() = 0;
    // Bit 0 of the power status of the index: 1 or 0.
    virtual uint8_t getPowerStatusFlag(uint32_t index) = 0;
    virtual uint8_t powerSlotCount() = 0;

    // The device object of the 0-based index, refreshed with its 1-based number; null when the index
    // is not one of the facade's objects. Each call asks the count anew and makes objects up to it;
    // none is ever removed. Fans and power supplies are refreshed only once the driver reports its
    // own initialisation complete (else they keep the values of their last refresh); a refresh may
    // wait up to 150 s while the management controller initialises its IPMI. The objects live as
    // long as the facade.
    virtual FanSlot* getFanSlot(int32_t index) = 0;
    virtual Temp* getTemp(int32_t index) = 0;
    virtual PowerSlot* getPowerSlot(int32_t index) = 0;
    // The one resilient-memory object, made on the first call and refreshed on every call.
    virtual ResilientMemory* getResilientMemory() = 0;

    // Handed out for callers that serialise their own use of the facade; the facade never takes it.
    virtual ProcessMutex* getMutex() = 0;
    virtual ~HealthDriverFacade();
};

class HealthDriverFacadeImpl : public HealthDriverFacade {
  public:
    // Makes the metadata registry and makes it the process's registry; touches no hardware.
    HealthDriverFacadeImpl();
    // Destroys the registry this facade made, then the records, the classes, the device objects and
    // the default record type, then closes the mutex.
    ~HealthDriverFacadeImpl() override;
    HealthDriverFacadeImpl(const HealthDriverFacadeImpl&) = delete;
    HealthDriverFacadeImpl& operator=(const HealthDriverFacadeImpl&) = delete;

    void loadQEVRecords() override;
    void changeSeverity(int32_t index, int32_t severity) override;
    uint32_t getQEVRecordCount() override;
    QEVRecord* getQEVRecord(int32_t index) override;
    uint32_t getQEVClassCount() override;
    Enumeration<const QEVClass*> getQEVClasses() override;
    void appendQEVRecord(int32_t classCode, int32_t recordCode, std::string text, int32_t severity) override;
    void incrementQEVRecordCount(int32_t index) override;
    const QEVClass* getQEVClass(int32_t code) const override;
    uint32_t getMetaDataCount() const override;
    Enumeration<const MetaData*> getMetaData() const override;
    uint8_t fanSlotCount() override;
    uint8_t tempCount() override;
    uint8_t getPowerStatusFlag(uint32_t index) override;
    uint8_t powerSlotCount() override;
    FanSlot* getFanSlot(int32_t index) override;
    Temp* getTemp(int32_t index) override;
    PowerSlot* getPowerSlot(int32_t index) override;
    ResilientMemory* getResilientMemory() override;
    ProcessMutex* getMutex() override;

    // Whether the installed driver is later than 3.3.
    virtual bool isNewDriver() = 0;
    virtual void doNothing();
    // A new open health device, or null when it does not open (always null here: the platform class
    // supplies the device). Give it back with closeDevice.
    virtual OsDevice* openDevice(DeviceKind kind);
    // Closes and destroys the device; null is ignored.
    virtual void closeDevice(OsDevice* device) = 0;

    // Files every class with registerQEVClass, in order, and answers how many there were.
    virtual uint32_t registerQEVClasses(const std::vector<QEVClass*>& classes);
    // Files the class under its code and owns it from the call on; a class filed there before is
    // destroyed, as a class destroys a record type it replaces.
    virtual void registerQEVClass(QEVClass* qevClass);

    // An empty record of the class's record type, owned by the caller and written nowhere; null when
    // the catalogue has no such type.
    virtual QEVRecordImpl* newQEVRecord(int32_t classCode, int32_t recordCode);

    // Files the catalogue's classes and makes the default record type, once.
    void buildQEVCatalogue();

  private:
    // One entry by its number; the entry's length is kept as the last entry length either way.
    bool readQEVEntry(OsDevice* device, QEVRequest& request, uint32_t index);
    // Writes the entry back under the number with the last-update stamp of now; not reported.
    void rewriteQEVEntry(OsDevice* device, QEVRequest& request, uint32_t index);
    // The whole log's size in bytes; once the query is sent the output holds the driver's answer, 0
    // when there is none.
    bool getQEVSize(OsDevice* device, uint32_t* size);
    // The number of the log's first entry, read on a device of its own; 0 when it cannot be read.
    uint32_t firstQEVEntryNumber();
    // A new record for the entry of that number, of its record type or the default one; null when the
    // read fails.
    QEVRecordImpl* decodeQEVEntry(OsDevice* device, uint32_t index);

    // One data-type command of the query's table row on a device of its own, after the availability
    // check; the reply fills the row's length.
    bool queryHealthCommand(const HealthCommandQuery& query, uint32_t argument1, unsigned char* reply);

    std::map<int32_t, std::unique_ptr<QEVClass>> classes_;
    std::vector<std::unique_ptr<QEVRecordImpl>> records_;
    std::vector<std::unique_ptr<FanSlotImpl>> fanSlots_;
    std::vector<std::unique_ptr<TempImpl>> temps_;
    std::vector<std::unique_ptr<PowerSlotImpl>> powerSlots_;
    std::unique_ptr<ResilientMemoryImpl> resilientMemory_;
    // "Unknown", owned through its class, which is filed nowhere; set once the catalogue is built.
    QEVRecordTypeImpl* defaultRecordType_ = nullptr;
    std::unique_ptr<const QEVClass> defaultClass_;
    ProcessMutex mutex_;
    // The walk's bytes still to read and the length of the entry last read.
    int32_t remainingBytes_ = 0;
    uint16_t lastEntryLength_ = 0;
    std::unique_ptr<QEVMetaDataRegistry> registry_;
};

// A device of the facade for one operation: opened when the scope starts, given back with
// closeDevice when it ends. Holds null when the device does not open.
class FacadeDeviceScope {
  public:
    FacadeDeviceScope(HealthDriverFacadeImpl& facade, DeviceKind kind);
    ~FacadeDeviceScope();
    FacadeDeviceScope(const FacadeDeviceScope&) = delete;
    FacadeDeviceScope& operator=(const FacadeDeviceScope&) = delete;

    OsDevice* get() const { return device_; }
    explicit operator bool() const { return device_ != nullptr; }

  private:
    HealthDriverFacadeImpl& facade_;
    OsDevice* device_;
};

// A device of the process's facade for one operation, given back when the scope ends. Holds null
// when there is no facade or the device does not open, after logging openFailure (unless null).
class HealthDeviceScope {
  public:
    HealthDeviceScope(DeviceKind kind, const char* openFailure);
    ~HealthDeviceScope();
    HealthDeviceScope(const HealthDeviceScope&) = delete;
    HealthDeviceScope& operator=(const HealthDeviceScope&) = delete;

    OsDevice* get() const { return device_; }
    explicit operator bool() const { return device_ != nullptr; }

  private:
    HealthDriverFacadeImpl* facade_;
    OsDevice* device_;
};

// Sends a data-type command (request type 1); the reply's first `length` bytes land in reply. The
// driver receives the low bytes of both arguments.
bool SubmitDataTypeCommand(OsDevice& device, uint32_t command, uint32_t argument1, unsigned char* reply,
                           uint32_t length, uint32_t argument2 = 0);

// The process's facade, kept in the named-object repository under "healthDriverFacade" and made by
// the first call; null only when the repository is null.
HealthDriverFacade* GetHealthDriverFacade();
// The same as the implementation, which opens devices; null when there is no facade or the
// repository holds a facade of another kind.
HealthDriverFacadeImpl* GetHealthDriverFacadeImpl();
