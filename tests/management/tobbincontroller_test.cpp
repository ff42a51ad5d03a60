// TobbinController's object: its configuration, the I/O base it finds in the PCI summary, the bus
// selection on the machine's ports, copies, and its part in the persistence scheme.
#include "management/tobbincontroller.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/persistent.h"
#include "common/settings.h"
#include "controllertesting.h"
#include "management/pktlpackets.h"
#include "os/sim/managementprocessor.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"

namespace {

// The library's own file is loaded, and the kernel access driver's handle opened, once per process:
// a test on a machine of its own runs in a process of its own.

using tervox::test::Configuration;
using tervox::test::LogCapture;
using tervox::test::PciSummaryOf;
using tervox::test::PrepareOwnModule;
using tervox::test::ProcessorMachine;
using tervox::test::SummaryFunction;

// The four parsers read from the front of the text, taking one, two, four or eight digits. Missing
// digits count as zeros on the right, so "5" as a byte is 0x50 and not 0x05. A character that is
// not an upper-case digit counts as zero in its place: "1G2" gives 0x1020 as a word. Digits beyond
// the width are ignored.
TEST(TobbinController, HexadecimalDigitsAreTheUpperCaseOnes) {
    struct Case {
        const char* text;
        uint8_t digit, byte;
        uint16_t word;
        uint32_t dword;
    } const cases[] = {
        {"", 0, 0x00, 0x0000, 0x00000000},
        {"5", 5, 0x50, 0x5000, 0x50000000},
        {"a0", 0, 0x00, 0x0000, 0x00000000},
        {"A0", 0xA, 0xA0, 0xA000, 0xA0000000},
        {"0000E001", 0, 0x00, 0x0000, 0x0000E001},
        {"E101", 0xE, 0xE1, 0xE101, 0xE1010000},
        {"1G2", 1, 0x10, 0x1020, 0x10200000},
        {"n/a", 0, 0x00, 0x0000, 0x00000000},
        {"FFFFFFFF12", 0xF, 0xFF, 0xFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHexDigit(c.text), c.digit) << c.text;
        EXPECT_EQ(ParseHexByte(c.text), c.byte) << c.text;
        EXPECT_EQ(ParseHexWord(c.text), c.word) << c.text;
        EXPECT_EQ(ParseHexDword(c.text), c.dword) << c.text;
    }
}

// The keep mask is the complement of all bus masks together: 0C and 30 make 3C, so C3 is kept, and
// with no masks at all it is FF. The method is matched without regard to case, but hexadecimal
// values are not, so register "a0" reads as 0. The bus takes only the first digit, B out of "B3",
// and a mask of "n/a" counts as 0.
TEST(TobbinController, TheConfigurationElementSetsTheFields) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // An empty summary is enough here: the constructor looks for the processor, finds none, and
    // the fields under test come from the configuration element alone.
    PrepareOwnModule(PciSummaryOf({}));
    struct Case {
        const char* name;
        XmlObject configuration;
        BusSelectionMethod method;
        uint8_t reg, keep, bus;
        std::vector<uint8_t> masks;
        bool slave_no, isolate_no;
    } const cases[] = {
        {"empty",
         Configuration({}),
         BusSelectionMethod::kNone,
         0x00,
         0xFF,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         false},
        {"scan chain in lower case",
         Configuration({{"method", "scan chain"}, {"bus0", "0C"}, {"bus1", "30"}}),
         BusSelectionMethod::kScanChain,
         0x00,
         0xC3,
         0,
         {0x0C, 0x30, 0, 0, 0, 0, 0, 0},
         false,
         false},
        {"GPIO, one-digit register",
         Configuration({{"method", "GPIO"}, {"register", "5"}, {"bus", "B3"}}),
         BusSelectionMethod::kGpio,
         0x50,
         0xFF,
         0xB,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         false},
        {"NONE, lower-case register",
         Configuration({{"method", "NONE"}, {"register", "a0"}}),
         BusSelectionMethod::kNone,
         0x00,
         0xFF,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         false},
        {"masks n/a and given",
         Configuration({{"bus2", "n/a"}, {"bus7", "80"}, {"slave", "NO"}, {"isolate", "yes"}}),
         BusSelectionMethod::kNone,
         0x00,
         0x7F,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0x80},
         true,
         false},
    };
    for (const Case& c : cases) {
        const TobbinController controller(c.configuration);
        EXPECT_EQ(controller.Method(), c.method) << c.name;
        EXPECT_EQ(controller.Register(), c.reg) << c.name;
        EXPECT_EQ(controller.KeepMask(), c.keep) << c.name;
        EXPECT_EQ(controller.BusDigit(), c.bus) << c.name;
        // All eight masks are compared, so a mask stored under the wrong bus is noticed even when
        // the keep mask still comes out right.
        for (size_t bus = 0; bus < 8; ++bus)
            EXPECT_EQ(controller.BusMask(bus), c.masks[bus]) << c.name << bus;
        EXPECT_EQ(controller.SlaveIsNo(), c.slave_no) << c.name;
        EXPECT_EQ(controller.IsolateIsNo(), c.isolate_no) << c.name;
        EXPECT_EQ(controller.PciId(), c.configuration.GetAttributeValue("pciid", "n/a")) << c.name;
    }
}

// The first entry of the summary that matches on vendor, device and function 0 decides. An entry
// with no function property or an unreadable vendor is passed over and the search goes on. Vendor
// and device must match as a pair: B203 counts under 1F39 but not under 1F3A.
TEST(TobbinController, TheIoBaseIsTheFirstManagementProcessorsOfTheSummary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    SummaryFunction wrem3;
    // In a PCI base address the lowest bit marks I/O space and is not part of the address, so
    // 00002001 stands for port base 0x2000.
    SummaryFunction wrem2{"1F39", "B203", "0", "00002001", ""};
    // BAR0 is all zeros here, so the base comes from the port base property instead, again without
    // its marker bit: E101 becomes 0xE100.
    SummaryFunction windows_path{"1F3A", "3306", "0", "00000000", "E101"};
    struct Case {
        const char* name;
        std::string summary;
        uint16_t io_base;
        const char* log;
    } const cases[] = {
        {"Wrem 3", PciSummaryOf({{"8086", "2030"}, wrem3}), 0xE000, "found Wrem 3 device\nBAR0 = e000\n"},
        {"Wrem 2", PciSummaryOf({wrem2}), 0x2000, "found Wrem 2 device\nBAR0 = 2000\n"},
        {"the Windows path's port base", PciSummaryOf({windows_path}), 0xE100,
         "found Wrem 3 device\nioPortBaseAddress0 = e100\n"},
        {"the first of two", PciSummaryOf({wrem2, wrem3}), 0x2000, "found Wrem 2 device"},
        {"a lower-case identifier is hexadecimal too", PciSummaryOf({{"1f3a", "3306"}}), 0xE000, "Wrem 3"},
        {"another function", PciSummaryOf({{"1F3A", "3306", "1"}}), 0, "Tobbin controller not found\n"},
        {"no function property", PciSummaryOf({{"1F3A", "3306", ""}}), 0, "Tobbin controller not found\n"},
        {"a vendor that is no number", PciSummaryOf({{"1F3A-", "3306"}, wrem3}), 0xE000, "Wrem 3"},
        {"Wrem 2's device under the new vendor", PciSummaryOf({{"1F3A", "B203"}}), 0, "not found"},
        {"the export missing", "<error>Failed to load GetPCISummary function in tervox_dl.dll!!!</error>", 0,
         "not found"},
    };
    for (const Case& c : cases) {
        // The summary has to be in place before the controller is constructed, because the lookup
        // happens in the constructor that takes a configuration.
        PrepareOwnModule(c.summary);
        LogCapture log;
        const TobbinController controller(Configuration({}));
        TobbinController unconfigured;
        EXPECT_EQ(controller.MainChannel(), 0u);
        EXPECT_EQ(const_cast<TobbinController&>(controller).GetIOBase(), c.io_base) << c.name;
        EXPECT_TRUE(log.Has(c.log)) << c.name << ": " << log.lines;
        EXPECT_EQ(unconfigured.GetIOBase(), 0) << "the default object looks nothing up";
    }
    // The second tag opens another element instead of closing the first, so parsing fails and the
    // constructor throws. The error element in the table above does parse and simply contains no
    // device, which leaves the base at 0.
    PrepareOwnModule("<structure name=\"pciSummary\"><structure>");
    EXPECT_THROW(TobbinController{Configuration({})}, std::runtime_error) << "a summary that does not parse";
}

// The new port value is the old one with the kept bits preserved and the bus's mask added. From FF
// with keep mask C3, bus 1 gives C3 | 30 = F3. Bus 9 has no mask, so only C3 remains and no bus is
// selected.
TEST(TobbinController, TheBusIsSelectedThroughTheMultiplexerPort) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    // All bits start set, so the written value shows both which bits were cleared and which were
    // left as they were.
    machine.hardware->SetPort(ProcessorMachine::kMuxPort, 1, 0xFF);
    struct Case {
        const char* name;
        XmlObject configuration;
        uint8_t bus;
        int writes;
        uint32_t written;
    } const cases[] = {
        {"bus 1 of two masks",
         Configuration({{"method", "SCAN CHAIN"}, {"register", "10"}, {"bus0", "0C"}, {"bus1", "30"}}), 1, 1,
         0xF3},
        {"a bus without a mask clears them all",
         Configuration({{"method", "SCAN CHAIN"}, {"register", "10"}, {"bus0", "0C"}, {"bus1", "30"}}), 9, 1,
         0xC3},
        {"GPIO touches no port", Configuration({{"method", "GPIO"}, {"register", "10"}, {"bus0", "0C"}}), 0,
         0, 0},
        {"no method touches no port", Configuration({}), 1, 0, 0},
    };
    for (const Case& c : cases) {
        machine.hardware->ClearPortWrites();
        TobbinController controller(c.configuration);
        ASSERT_EQ(controller.GetIOBase(), 0xE000) << c.name;
        controller.SetI2CBus(c.bus);
        const auto writes = machine.hardware->PortWrites();
        ASSERT_EQ(static_cast<int>(writes.size()), c.writes) << c.name;
        // Rows that expect no write have no first entry to look at.
        if (c.writes == 0) continue;
        EXPECT_EQ(writes[0].port, ProcessorMachine::kMuxPort) << c.name;
        EXPECT_EQ(writes[0].value, c.written) << c.name;
    }
}

TEST(TobbinController, WithoutTheProcessorsFunctionNoBusIsSelected) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    // This replaces the machine's summary with an empty one, so the ports and the processor still
    // exist but the controller cannot find its I/O base.
    PrepareOwnModule(PciSummaryOf({}));
    // The multiplexer port is the I/O base plus the register. With a base of 0, register 70 would
    // mean port 70h itself, which on a PC belongs to the CMOS clock, so the call must fail before
    // it touches a port.
    TobbinController controller(
        Configuration({{"method", "SCAN CHAIN"}, {"register", "70"}, {"bus1", "01"}}));
    ASSERT_EQ(controller.GetIOBase(), 0);
    machine.hardware->ClearPortWrites();
    try {
        controller.SetI2CBus(1);
        ADD_FAILURE() << "selected a bus at port 70h";
    } catch (const JuxError& error) {
        EXPECT_EQ(error.Message(), "I2C bus multiplexer port not found");
    }
    EXPECT_TRUE(machine.hardware->PortWrites().empty());
    // And no transaction starts on whatever bus happens to be selected.
    EXPECT_THROW(controller.ReadRegisterByte(1, 0xA0, 0), JuxError);
    EXPECT_TRUE(machine.Processor().Requests().empty());
    // No channel opened and no request seen means that the read gave up at the bus selection,
    // before it talked to the processor.
    EXPECT_EQ(machine.Processor().ChannelsOpened(), 0);
}

// A configured controller with something in every buffer and area: a transaction went through it.
std::unique_ptr<TobbinController> UsedController(ProcessorMachine& machine) {
    machine.Processor().AddI2cDevice(5, 0x50, {0x11, 0x22, 0x33}, 1);
    auto controller = std::make_unique<TobbinController>(tervox::test::ScanChainConfiguration());
    EXPECT_EQ(controller->ReadRegisterByte(5, 0x50, 1), 0x22);
    return controller;
}

TEST(TobbinController, AStreamReproducesTheObject) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    const std::unique_ptr<TobbinController> original = UsedController(machine);
    std::ostringstream written;
    {
        ObjectStream out(written);
        WriteObject(out, *original);
    }
    std::istringstream bytes(written.str());
    // The last request stays, but not the firmware's guard token in it.
    EXPECT_EQ(original->RequestBuffer().U16(pktl_i2c::kDeviceAddress), 0x50);
    // The token is used in requests but must not reach the stream, so the written bytes are
    // searched for it while the device address is still found in the buffer.
    EXPECT_EQ(written.str().find(settings::I2cGuardToken()), std::string::npos);
    TobbinController read;
    // The fresh object has to differ from the original first, otherwise the equality after reading
    // would prove nothing.
    ASSERT_FALSE(read.SameStreamedState(*original));
    {
        ObjectStream in(bytes);
        ReadObjectInto(in, read);
    }
    EXPECT_TRUE(read.SameStreamedState(*original));
    EXPECT_EQ(read.PciId(), "1F3A3306");
    // A default object does not look up its base, so this value can only have come from the
    // stream.
    EXPECT_EQ(read.GetIOBase(), 0xE000);
    EXPECT_EQ(read.KeepMask(), 0xFC);
    EXPECT_EQ(read.MainChannel(), 0u);

    // By pointer, the registry's factory makes the object.
    std::ostringstream pointer_written;
    {
        ObjectStream out(pointer_written);
        WriteObjectPointer(out, original.get());
    }
    std::istringstream pointed(pointer_written.str());
    Persistent* created = nullptr;
    {
        ObjectStream in(pointed);
        ReadObjectPointer(in, created);
    }
    // The object made by the factory belongs to the caller. The owner is set up before the first
    // assertion that could leave the test, so the object is freed on that path too.
    std::unique_ptr<Persistent> owned(created);
    auto* controller = dynamic_cast<TobbinController*>(created);
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->SameStreamedState(*original));
}

// Each area is preceded by its byte count, which has to be checked against the room of 6144 before
// anything is copied. A smaller count is allowed and fills only the front of the buffer.
TEST(TobbinController, AStreamedAreaLargerThanItsRoomIsRefused) {
    struct Case {
        const char* name;
        uint64_t request_count;
        bool fits;
    } const cases[] = {
        {"the whole buffer", 6144, true}, {"fewer bytes", 100, true}, {"one byte more", 6145, false}};
    for (const Case& c : cases) {
        std::ostringstream written;
        {
            ObjectStream out(written);
            WriteStreamU16(out, 7);
            WriteStreamCount(out, c.request_count);
            // The temporary string lives until the end of the statement, so its data stays valid
            // while WriteBytes runs.
            out.WriteBytes(std::string(c.request_count, '\x5A').data(), c.request_count);
        }
        TobbinController controller;
        std::istringstream bytes(written.str());
        ObjectStream in(bytes);
        if (c.fits) {
            // The stream ends after the request buffer.
            EXPECT_THROW(controller.Stream(in, false, 0), std::runtime_error) << c.name;
            EXPECT_EQ(controller.RequestBuffer().U8(c.request_count - 1), 0x5A) << c.name;
        } else {
            try {
                controller.Stream(in, false, 0);
                ADD_FAILURE() << c.name;
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find("does not fit 6144"), std::string::npos)
                    << error.what();
            }
            EXPECT_EQ(controller.RequestBuffer().U8(0), 0) << "nothing read into it";
        }
    }
}

TEST(TobbinController, CopiesAssignAndTheRegistry) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    const std::unique_ptr<TobbinController> original = UsedController(machine);

    const TobbinController copy(*original);
    EXPECT_TRUE(copy.SameStreamedState(*original));
    // Clone is called for its base-class result: the class name and the cast confirm that the
    // whole controller was copied, and the caller owns the copy.
    std::unique_ptr<Persistent> clone(original->Clone());
    EXPECT_STREQ(clone->ClassName(), "TobbinController");
    EXPECT_TRUE(dynamic_cast<TobbinController&>(*clone).SameStreamedState(*original));

    TobbinController assigned;
    // Assign accepts any persistent object, so it has to check the class itself. A different one
    // leaves the target as it was.
    assigned.Assign(XmlObject());  // another class: nothing
    EXPECT_FALSE(assigned.SameStreamedState(*original));
    assigned.Assign(*original);
    EXPECT_TRUE(assigned.SameStreamedState(*original));
    assigned.Assign(assigned);
    EXPECT_TRUE(assigned.SameStreamedState(*original));

    const PersistentClassEntry* entry = FindPersistentClass("TobbinController");
    ASSERT_NE(entry, nullptr);
    // The registry finds the class by its name, and its factory returns a default object that the
    // caller must free. This is how reading by pointer gets an object to fill.
    std::unique_ptr<Persistent> made(entry->factory());
    EXPECT_TRUE(dynamic_cast<TobbinController&>(*made).SameStreamedState(TobbinController()));
    EXPECT_TRUE(machine.channel->Balanced());
}

// The destructor has to deal with a failing close itself: an exception that leaves a destructor
// normally ends the process. It writes the failure to the log instead.
TEST(TobbinController, TheDestructorClosesWhatIsOpenAndNeverThrows) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    ProcessorMachine machine;
    LogCapture log;
    {
        auto controller = std::make_unique<TobbinController>();
        controller->PowerSupplyDiagnosisChannelOpen();
        EXPECT_NE(controller->SecondChannel(), 0u);
        // The fault has to be scripted after the channel is open and before the controller is
        // destroyed, so that it hits the destructor's close.
        machine.Processor().Script(os::sim::MpFault::Close, 1, 7);
        EXPECT_NO_THROW(controller.reset());
    }
    EXPECT_TRUE(log.Has("the second channel did not close: MRVCICLOSE function status returned an error"));
    {
        auto controller = std::make_unique<TobbinController>();
        controller->PowerSupplyDiagnosisChannelOpen();
        controller.reset();
    }
    // Two controllers were destroyed, but only the second one's close went through. The failed
    // close is not counted.
    EXPECT_EQ(machine.Processor().ChannelsClosed(), 1);
}

}  // namespace
