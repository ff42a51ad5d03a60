// The health-driver facade on a simulated driver: one facade per process, a device per operation,
// the environmental counts, the driver version, the QEV classes and the shared metadata.
#include "health/healthdriverfacade.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facadesupport.h"
#include "health/catalogue/qevmetadataregistry.h"
#include "health/datarepository.h"
#include "health/healthfunctions.h"
#include "health/mapper.h"
#include "health/windowshealthdriverfacade.h"
#include "platform/healthsupport.h"
#include "platform/osdevice.h"
#include "support/childprocess.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"
#include "support/smbiosidentity.h"

namespace {

// The facade, the health-availability answer and the driver's kind are decided once per process: a
// test of them runs in a process of its own.

using os::sim::HealthDriver;
using tervox::test::Bytes;
using tervox::test::HealthyMachine;
using tervox::test::Hex;
using tervox::test::LogCapture;
using tervox::test::TheFacade;
using Query = std::function<int(HealthDriverFacade&)>;

TEST(HealthDriverFacade, MadeOnceKeptUnderItsNameWithTheRegistryAndNoHardware) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    ASSERT_EQ(GetQEVMetaDataRegistry(), nullptr);
    HealthDriverFacade* const facade = GetHealthDriverFacade();
    ASSERT_NE(facade, nullptr);
    const QEVMetaDataRegistry* const registry = GetQEVMetaDataRegistry();
    ASSERT_NE(registry, nullptr) << "made with the facade";
    EXPECT_EQ(GetHealthDriverFacade(), facade);
    EXPECT_EQ(GetQEVMetaDataRegistry(), registry) << "made once";
    EXPECT_EQ(DataRepository::instance()->getObject("healthDriverFacade"), facade);
    EXPECT_EQ(driver->Opens(), 0) << "making the facade touches no hardware";

    // The registry's list, in registration order.
    ASSERT_EQ(facade->getMetaDataCount(), kQevMetaDataCount);
    Enumeration<const MetaData*> metaData = facade->getMetaData();
    // The index is cast to the identifier, so the list must follow the values of QevMetaDataId
    // from 0 without gaps. hasMore is asked before each next and once more after the last, so a
    // list that is too short or too long fails here and not inside next.
    for (size_t i = 0; i < kQevMetaDataCount; ++i) {
        ASSERT_TRUE(metaData.hasMore());
        EXPECT_EQ(metaData.next(), registry->member(static_cast<QevMetaDataId>(i))) << i;
    }
    EXPECT_FALSE(metaData.hasMore());

    ProcessMutex* const mutex = facade->getMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_FALSE(mutex->IsEmpty());
    EXPECT_EQ(facade->getMutex(), mutex);
    MutexLock lock(mutex, 0, __LINE__);
    EXPECT_TRUE(lock.IsHeld()) << "the facade itself never holds it";
}

DataRepository* hook_repository = nullptr;

TEST(HealthDriverFacade, LivesInWhateverRepositoryTheHookAnswers) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // A local repository: the hook has to be taken out before this goes out of scope, or later
    // lookups would be sent to a dead object.
    DataRepository replacement;
    hook_repository = &replacement;
    setDataRepositoryFactory([] { return hook_repository; });
    HealthDriverFacade* const facade = GetHealthDriverFacade();
    EXPECT_EQ(replacement.getObject("healthDriverFacade"), facade);
    setDataRepositoryFactory(nullptr);
    EXPECT_NE(GetHealthDriverFacade(), facade) << "the built-in repository gets a facade of its own";
    // The test destroys this facade itself, and does so after the hook is gone, when
    // GetHealthDriverFacade no longer looks in the repository that still holds the pointer.
    delete static_cast<HealthDriverFacade*>(facade);
}

// The reply data of every count, as a driver later than 3.3 gives them.
void AnswerTheCounts(HealthDriver& driver) {
    // The replies use different numbers for the two figures of a header, 6 supported and 8 as
    // highest identifier for fans, 2 and 3 for power supplies, so a count taken from the wrong
    // byte shows. A test that wants another driver version must set it after this call.
    driver.SetVersion(4, 10, 3);
    driver.SetCommandReply(351, HealthDriver::kAnyArgument, HealthDriver::kAnyArgument, Hex("06 00 00 08"));
    driver.SetCommandReply(251, HealthDriver::kAnyArgument, HealthDriver::kAnyArgument, Hex("04 00 00"));
    driver.SetCommandReply(151, HealthDriver::kAnyArgument, HealthDriver::kAnyArgument,
                           Hex("02 00 00 00 03"));
    // The power status replies depend on the first argument: the middle byte is even for 1 and odd
    // for 2, which gives the flags 0 and 1. A query that passed the wrong argument would get the
    // other flag.
    driver.SetCommandReply(159, 1, HealthDriver::kAnyArgument, Hex("00 02 00"));
    driver.SetCommandReply(159, 2, HealthDriver::kAnyArgument, Hex("00 03 00"));
}

TEST(HealthDriverFacade, CountsAndThePowerStatusFlagComeFromTheDriversReplies) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    AnswerTheCounts(*driver);
    HealthDriverFacade& facade = TheFacade();
    struct Case {
        const char* name;
        Query query;
        uint16_t command;
        uint8_t argument1;
        uint16_t length;
        int expected;
    } const cases[] = {
        {"fans: the highest identifier", [](HealthDriverFacade& f) { return f.fanSlotCount(); }, 351, 0, 4,
         8},
        {"temperature sensors", [](HealthDriverFacade& f) { return f.tempCount(); }, 251, 0, 3, 4},
        {"power supplies: the number supported", [](HealthDriverFacade& f) { return f.powerSlotCount(); },
         151, 0, 5, 2},
        {"power status 2: odd", [](HealthDriverFacade& f) { return f.getPowerStatusFlag(2); }, 159, 2, 3, 1},
        {"power status 1: even", [](HealthDriverFacade& f) { return f.getPowerStatusFlag(1); }, 159, 1, 3, 0},
    };
    // The availability check opens the device itself. Asking here settles the answer for the
    // process, so the differences measured below belong to the queries alone.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearCalls();
        const int opens = driver->Opens(), closes = driver->Closes();
        EXPECT_EQ(c.query(facade), c.expected);
        std::vector<os::sim::HealthDriverCall> commands;
        // Other requests are left out: the first fan count also asks for the driver version, which
        // would spoil the expected number of one.
        for (const auto& call : driver->Calls())
            if (call.code == HealthDriver::kCodeDataType) commands.push_back(call);
        ASSERT_EQ(commands.size(), 1u);
        const Bytes& input = commands[0].input;
        // Byte 8 is the last one read below, so nine bytes are needed. Command and length are
        // stored low byte first: 351 arrives as 95 and 1, and 95 + 1 * 256 = 351. The expected
        // length is the size of the reply prepared for that command, 4 bytes for the fans.
        ASSERT_GE(input.size(), 9u);
        EXPECT_EQ(input[0] | input[1] << 8, c.command);
        EXPECT_EQ(input[2] | input[3] << 8, c.length);
        EXPECT_EQ(input[8], c.argument1);
        EXPECT_EQ(driver->Closes() - closes, driver->Opens() - opens) << "every device is given back";
    }
}

TEST(HealthDriverFacade, TheFanCountReadsTheByteOfTheInstalledDriver) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The major number decides first: 2.9 counts as old although its minor number is above 3, and
    // 4.0 as new although its minor number is below it.
    struct Case {
        const char* name;
        int major, minor;  // -1: the version cannot be read
        int expected;
    } const cases[] = {
        {"3.3: the number the chassis supports", 3, 3, 6},
        {"3.4: the highest identifier", 3, 4, 8},
        {"4.0", 4, 0, 8},
        {"2.9", 2, 9, 6},
        {"unreadable: as an old driver", -1, -1, 6},
    };
    int row = 0;
    for (const Case& c : cases) {
        // The driver's kind is decided once per process.
        const int count = tervox::test::RunInChildProcess("row" + std::to_string(++row), [&c] {
            auto driver = HealthyMachine();
            AnswerTheCounts(*driver);
            // AnswerTheCounts has put version 4.10.3 in place, so the row's version or failure
            // must be set after it. The -1 of the unreadable row stops at the first branch and is
            // not cast to uint16_t, where it would become 65535 and pass for a very new driver.
            if (c.major < 0)
                driver->FailCode(HealthDriver::kCodeVersion, os::kErrorInvalidFunction);
            else
                driver->SetVersion(static_cast<uint16_t>(c.major), static_cast<uint16_t>(c.minor), 0);
            return static_cast<int>(GetHealthDriverFacade()->fanSlotCount());
        });
        EXPECT_EQ(count, c.expected) << c.name;
    }
}

int VersionQueries(const HealthDriver& driver) {
    int queries = 0;
    for (const auto& call : driver.Calls()) queries += call.code == HealthDriver::kCodeVersion;
    return queries;
}

TEST(HealthDriverFacade, TheFirstFanCountThatSucceedsDecidesTheDriverKindForTheProcess) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    AnswerTheCounts(*driver);
    driver->SetVersion(3, 3, 0);
    HealthDriverFacade& facade = TheFacade();
    // With the data request failing, the count ends before the driver is asked for its version, so
    // a failure at this point does not fix the kind.
    driver->FailCode(HealthDriver::kCodeDataType, os::kErrorNotSupported);
    EXPECT_EQ(facade.fanSlotCount(), 0);
    EXPECT_EQ(VersionQueries(*driver), 0) << "a failed count decides nothing";

    // Code 0 lifts the failure. The next count takes the supported figure 6 because the driver is
    // 3.3 at that moment; once it turns to 4.0, a fresh decision would give 8.
    driver->FailCode(HealthDriver::kCodeDataType, 0);
    EXPECT_EQ(facade.fanSlotCount(), 6);
    driver->SetVersion(4, 0, 0);
    EXPECT_EQ(facade.fanSlotCount(), 6) << "kept for the process";
    // A second facade made outside the repository shows that the kind is not kept in a facade
    // object. One version request for three successful counts confirms it.
    std::unique_ptr<HealthDriverFacade> other(CreateWindowsHealthDriverFacade());
    EXPECT_EQ(other->fanSlotCount(), 6) << "whatever facade asks";
    EXPECT_EQ(VersionQueries(*driver), 1);
}

TEST(HealthDriverFacade, TheFanCountLogsBothHeaderBytesAndTheAnswer) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    AnswerTheCounts(*driver);
    HealthDriverFacade& facade = TheFacade();
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    LogCapture log;
    ASSERT_EQ(facade.fanSlotCount(), 8);
    ASSERT_EQ(facade.powerSlotCount(), 2);
    const std::string fan = "     HealthDriverFacadeImpl::fanSlotCount() ";
    const std::string power = "     HealthDriverFacadeImpl::powerSlotCount() ";
    const std::string expected = fan + "fanHeader->ucMaximum_ucID: 8\n" + fan +
                                 "fanHeader->ucNumSupportedByChassis: 6\n" + fan + "fanSlotCount: 8\n" +
                                 power + "powHeader->ucMaximum_ucID: 3\n" + power +
                                 "powHeader->ucNumSupportedByChassis: 2\n" + power + "powerSlotCount: 2\n";
    std::string lines;
    // Picks the whole lines that contain Slot, since other lines may stand between them. rfind
    // gives npos when the match is on the first line, and npos + 1 wraps to 0, the start of the
    // text. Moving on to the end of the line keeps one that contains Slot twice, such as the one
    // ending in fanSlotCount: 8, from being taken twice.
    for (size_t at = 0; (at = log.lines.find("Slot", at)) != std::string::npos;) {
        const size_t start = log.lines.rfind('\n', at) + 1;
        const size_t end = log.lines.find('\n', at) + 1;
        lines += log.lines.substr(start, end - start);
        at = end;
    }
    EXPECT_EQ(lines, expected);
}

TEST(HealthDriverFacade, AFailedQueryAnswersZeroWithItsLogLine) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = HealthyMachine();
    AnswerTheCounts(*driver);
    HealthDriverFacade& facade = TheFacade();
    // A first decision made while the device refuses to open would be 0 for the whole process, and
    // the queries would then answer 0 without trying the device or logging the expected lines.
    ASSERT_EQ(qorIsHealthAvailable(), 1);
    struct Case {
        const char* name;
        Query query;
        const char* open_failure;
        const char* request_failure;  // "": none
    } const cases[] = {
        {"fans", [](HealthDriverFacade& f) { return f.fanSlotCount(); }, "FAN unable to openDevice RWN\n",
         "     HealthDriverFacadeImpl::fanSlotCount() IOCTL failed to retrieve the fan Slot Count\n"},
        {"temperature sensors", [](HealthDriverFacade& f) { return f.tempCount(); },
         "unable to open driver\n", ""},
        {"power supplies", [](HealthDriverFacade& f) { return f.powerSlotCount(); },
         "PS unable to openDevice RWN\n",
         "     HealthDriverFacadeImpl::powerSlotCount() IOCTL failed to retrieve the power Slot Count\n"},
        {"power status", [](HealthDriverFacade& f) { return f.getPowerStatusFlag(2); },
         "unable to open driver\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            driver->RefuseOpen(os::kErrorAccessDenied);
            LogCapture log;
            EXPECT_EQ(c.query(facade), 0);
            EXPECT_EQ(log.Count(c.open_failure), 1) << log.lines;
            driver->RefuseOpen(0);
        }
        {
            driver->FailCode(HealthDriver::kCodeDataType, os::kErrorNotSupported);
            const int opens = driver->Opens();
            LogCapture log;
            EXPECT_EQ(c.query(facade), 0);
            if (*c.request_failure != '\0') {
                EXPECT_EQ(log.Count(c.request_failure), 1) << log.lines;
            }
            // The shorter text is counted as well: it must be missing for the queries without a
            // line of their own, and must not turn up a second time for the others.
            EXPECT_EQ(log.Count("IOCTL failed to retrieve"), *c.request_failure != '\0' ? 1 : 0);
            EXPECT_EQ(driver->Opens() - opens, 1);
            EXPECT_EQ(driver->Closes(), driver->Opens()) << "the device is given back after a failure";
            driver->FailCode(HealthDriver::kCodeDataType, 0);
        }
    }
}

TEST(HealthDriverFacade, WithoutHealthEveryQueryAnswersZeroWithoutTheDevice) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Identifier 0 makes health unavailable. The device is mounted and the replies are ready, so
    // each 0 below comes from that answer and not from a failed request.
    tervox::test::UseSmbios({"SRV-2U-0000"});
    auto driver = tervox::test::MountHealthDriver();
    AnswerTheCounts(*driver);
    HealthDriverFacade& facade = TheFacade();
    EXPECT_EQ(facade.fanSlotCount(), 0);
    EXPECT_EQ(facade.tempCount(), 0);
    EXPECT_EQ(facade.powerSlotCount(), 0);
    EXPECT_EQ(facade.getPowerStatusFlag(2), 0);
    EXPECT_EQ(driver->Opens(), 0);
}

TEST(HealthDriverFacade, TheDriverVersionAndWhetherTheDriverIsNew) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    WindowsHealthDriverFacadeImpl& facade = TheFacade();
    struct Case {
        uint16_t major, minor, build;
        bool is_new;
    } const cases[] = {
        {3, 3, 99, false}, {3, 4, 0, true},  {4, 0, 0, true},
        {2, 9, 0, false},  {0, 0, 0, false}, {10, 0, 1, true},
    };
    // The rows share one process while the version changes, so isNewDriver has to ask the driver
    // again each time; the kind that fanSlotCount keeps does not apply to it. The build number
    // plays no part: 3.3.99 is still old.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        driver->SetVersion(c.major, c.minor, c.build);
        LogCapture log;
        // No row has a 7 in its version, so an output left unwritten would show.
        uint16_t major = 7, minor = 7, build = 7;
        facade.getDriverVersion(&major, &minor, &build);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(build, c.build);
        const std::string version = FormatString("%d.%d.%d\n", c.major, c.minor, c.build);
        EXPECT_EQ(log.lines, "Inside getWindowsHealthDriverVersion:: Health driver version " + version +
                                 "Health driver version " + version);
        EXPECT_EQ(facade.isNewDriver(), c.is_new);
    }
    EXPECT_EQ(driver->Opens(), driver->Closes());

    // What cannot be read leaves the outputs alone; a version query that fails counts as not new.
    driver->SetVersion(4, 0, 0);
    driver->FailCode(HealthDriver::kCodeVersion, os::kErrorInvalidFunction);
    uint16_t major = 7, minor = 7, build = 7;
    facade.getDriverVersion(&major, &minor, &build);
    EXPECT_EQ(major + minor + build, 21);
    EXPECT_FALSE(facade.isNewDriver());
    driver->RefuseOpen(os::kErrorAccessDenied);
    LogCapture log;
    facade.getDriverVersion(&major, &minor, &build);
    EXPECT_EQ(major + minor + build, 21);
    EXPECT_EQ(log.lines, "Unable to get health driver version\n");
}

TEST(HealthDriverFacade, OpensAWindowsDevicePerRequestAndClosesIt) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto driver = tervox::test::MountHealthDriver();
    WindowsHealthDriverFacadeImpl& facade = TheFacade();
    for (DeviceKind kind :
         {kDeviceKindQev, kDeviceKindHealthCommand, kDeviceKindEnvironmentVariable, kDeviceKindState}) {
        // The pointer is raw and stays with the caller until it goes back through closeDevice;
        // until then the open count is one ahead of the close count.
        OsDevice* device = facade.openDevice(kind);
        ASSERT_NE(dynamic_cast<WindowsOsDevice*>(device), nullptr) << kind;
        EXPECT_EQ(driver->Opens() - driver->Closes(), 1);
        facade.closeDevice(device);
        EXPECT_EQ(driver->Opens(), driver->Closes());
    }
    facade.closeDevice(nullptr);
    driver->RefuseOpen(os::kErrorAccessDenied);
    EXPECT_EQ(facade.openDevice(kDeviceKindQev), nullptr);
    {
        // A scope whose device could not be opened still exists, so its user has to test it first.
        // Leaving the block then has no device to give back.
        const FacadeDeviceScope scope(facade, kDeviceKindHealthCommand);
        EXPECT_FALSE(scope);
    }
    os::MountDevice(HealthDriver::kDeviceName, nullptr);
    EXPECT_EQ(facade.openDevice(kDeviceKindQev), nullptr);
}

// A class that says when it is destroyed.
class WatchedClass : public QEVClassImpl {
  public:
    // The counter is borrowed: it must outlive the class, whose destructor writes to it.
    WatchedClass(int32_t code, const char* name, int* destroyed)
        : QEVClassImpl(code, name), destroyed_(destroyed) {}
    ~WatchedClass() override { ++*destroyed_; }

  private:
    int* destroyed_;
};

// A builder holding the "Main Memory" class with its "Corrected" record type: the four header
// properties of the registry as proxies, and a property of its own.
QEVCatalogueBuilder MainMemoryCatalogue(const QEVMetaDataRegistry& registry, int* destroyed) {
    QEVCatalogueBuilder builder;
    // addClass is handed a bare new and nothing here deletes it: the class belongs to the facade
    // once it is registered. The Module property is built on a member of the registry, so that
    // registry has to live as long as the class.
    builder.addClass(new WatchedClass(3, "Main Memory", destroyed))
        .addRecordType(CreateQEVRecordType("Corrected", 1))
        .addProperty(CreatePropertyMetaData("Module", registry.member(QevMetaDataId::kByte),
                                            CreateMapper(MapperKind::kInt8, 40)));
    return builder;
}

TEST(HealthDriverFacade, FilesQevClassesByCodeAndOwnsThem) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    WindowsHealthDriverFacadeImpl& facade = TheFacade();
    const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry();
    ASSERT_NE(registry, nullptr) << "made with the facade";
    int destroyed = 0;
    QEVCatalogueBuilder builder = MainMemoryCatalogue(*registry, &destroyed);
    builder.addClass(new WatchedClass(33, "Maintenance", &destroyed));
    builder.addClass(new WatchedClass(15, "Diags", &destroyed));
    EXPECT_EQ(facade.registerQEVClasses(builder.getClasses()), 3u);
    for (int32_t code : {3, 15, 33}) {
        ASSERT_NE(facade.getQEVClass(code), nullptr) << code;
        EXPECT_EQ(facade.getQEVClass(code)->getCode(), code);
    }
    EXPECT_EQ(facade.getQEVClass(3)->getRecordType(1)->getStructMetaData()->getName(), "Corrected");
    EXPECT_EQ(facade.getQEVClass(200), nullptr);
    EXPECT_EQ(facade.getQEVClass(-3), nullptr);

    const QEVClass* diags = facade.getQEVClass(15);
    // The same pointer is filed under the code it already has. Treating this as a replacement
    // would delete the class and leave the facade pointing at freed memory.
    facade.registerQEVClass(const_cast<QEVClass*>(diags));
    EXPECT_EQ(destroyed, 0) << "filing a class again keeps it";
    // A different object with code 15 takes the place of the old one; diags points to a destroyed
    // class once the next call has run.
    auto* replacement = new WatchedClass(15, "Diagnostics", &destroyed);
    facade.registerQEVClass(replacement);
    EXPECT_EQ(destroyed, 1) << "the class it replaces is destroyed";
    EXPECT_EQ(facade.getQEVClass(15), replacement);
    EXPECT_EQ(facade.registerQEVClasses({}), 0u);
}

TEST(HealthDriverFacade, DestroyingAFacadeDestroysItsOwnRegistryAndClasses) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    std::unique_ptr<HealthDriverFacade> first(CreateWindowsHealthDriverFacade());
    const QEVMetaDataRegistry* const registry = GetQEVMetaDataRegistry();
    int destroyed = 0;
    const QEVCatalogueBuilder builder = MainMemoryCatalogue(*registry, &destroyed);
    dynamic_cast<HealthDriverFacadeImpl&>(*first).registerQEVClasses(builder.getClasses());

    std::unique_ptr<HealthDriverFacade> second(CreateWindowsHealthDriverFacade());
    const QEVMetaDataRegistry* const registry_of_second = GetQEVMetaDataRegistry();
    EXPECT_NE(registry_of_second, registry);
    first.reset();  // its classes hold proxies of its registry's header properties
    EXPECT_EQ(destroyed, 1);
    // The end of a facade may not clear the shared registry pointer when a later facade has set
    // it; ending the second, whose registry is the current one, does clear it.
    EXPECT_EQ(GetQEVMetaDataRegistry(), registry_of_second) << "the later facade's registry stays";
    EXPECT_EQ(second->getMetaDataCount(), kQevMetaDataCount);
    second.reset();
    EXPECT_EQ(GetQEVMetaDataRegistry(), nullptr);
}

}  // namespace
