// The identity module's machine probes, each on the source it reads: the product name, the kernel
// version text, the health driver's SDR extensions (a scripted source), the system configuration,
// the summaries the library's own file answers (the own-module fixture) and diagconfig.xml.
#include "inventory/machineprobes.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/smbios/smbiostablebuilder.h"
#include "os/wmimodel.h"
#include "os/wmismbios.h"
#include "smbios/smbiosdocument.h"
#include "support/freshprocess.h"
#include "support/logcapture.h"
#include "support/ownmodulefixture.h"
#include "support/smbiosidentity.h"
#include "tervox_dl.h"

namespace {

// The run modes and the library's own file are read once per process: a test that needs them as it
// sets them runs in a process of its own.

using tervox::test::Identity;
using tervox::test::LogCapture;
using tervox::test::PrepareOwnModule;
using tervox::test::UseSmbios;

// Zero is the answer for a name that does not pass as a whole. A lower-case g passes ("g7") and
// the n may repeat ("Genn11" gives 11), but "GEN9" does not pass, nor does text before or after
// the generation. The digits of "Gen99999999999" are too large for a 32-bit int, and the expected
// result is 0 rather than an exception.
TEST(MachineProbes, TheProductGenerationIsAWholeNameOfItsOwn) {
    struct Case {
        const char* name;
        int generation;
    } const cases[] = {
        {"Gen8", 8},    {"G10", 10},         {"g7", 7},         {"GEN9", 0},           {"Gen", 0},
        {"Genn11", 11}, {"RS2400 Gen10", 0}, {"Gen10 Plus", 0}, {"Gen99999999999", 0}, {"", 0},
    };
    // Each pass installs a fresh identity before the probe is called, so the cases also rely on
    // the product name being read again at each call within one process.
    for (const Case& c : cases) {
        Identity identity;
        identity.product_name = c.name;
        UseSmbios(identity);
        EXPECT_EQ(GetProductGeneration(), c.generation) << c.name;
    }
}

// The parts of the version compare as whole numbers, not as a decimal fraction: "3.10" is above
// 3.4 because 10 exceeds 4. A second part is required, so "4" alone is false although 4 exceeds 3,
// while the doubled dot of "3..5" still lets the 5 count.
TEST(MachineProbes, TheKernelVersionTest) {
    struct Case {
        const char* text;
        bool above;
    } const cases[] = {
        {"4.1", true},       {"3.10", true}, {"3.4", false}, {"2.6", false}, {"3..5", true},
        {"5.15.0-91", true}, {"", false},    {"4", false},   {".", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsKernelVersionTextAbove34(c.text), c.above) << c.text;
    // Text that is not a number is not turned into false: the conversion's exception reaches the
    // caller, unlike the empty text above.
    EXPECT_THROW(IsKernelVersionTextAbove34("x.1"), boost::bad_lexical_cast);
    // Where no version text can be had, the getter returns an empty string, the check answers
    // false without throwing, and the log tells that the version was not obtained.
    LogCapture log;
    EXPECT_EQ(GetKernelVersionText(), "");
    EXPECT_FALSE(IsKernelVersionAbove34());
    EXPECT_TRUE(log.Has("Could not get the kernel version\n"));
}

// A scripted SDR-extension source: the requests it was given, and a reply whose bytes are set.
struct SdrExtensions {
    // The installed callback holds this object's address, so the object has to stay where it was
    // built while the source is in use.
    SdrExtensions() {
        SetSdrExtensionSource(
            [this](const uint8_t* request, uint8_t length, uint8_t* reply, uint8_t reply_length) {
                // The request is copied, since the caller's buffer need not outlive the call.
                requests.emplace_back(request, request + length);
                EXPECT_EQ(reply_length, 64);
                // The bytes are written even when the source is about to answer false, so a probe
                // has to go by the return value and not by what the buffer holds. Offsets are not
                // checked here and must stay below the reply length of 64.
                for (const auto& [at, value] : bytes) reply[at] = value;
                return answers;
            });
    }
    // The source is shared by the whole process, so two of these objects must not overlap: the
    // first one destroyed would take away the other's source as well.
    ~SdrExtensions() { SetSdrExtensionSource({}); }
    std::vector<std::vector<uint8_t>> requests;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    bool answers = true;
};

// Kind 3 needs bit 0 of both byte 42 and byte 47: 0x01 with 0x03 is on, while 0x01 with 0x02 or
// 0x02 with 0x01 is off. Kinds 5, 6 and 7 go by bit 2 of byte 42, hence 0xFC is on and 0xFB, every
// bit but that one, is off. Kind 4 is false even with all bits set.
TEST(MachineProbes, PowerSuppliesAndIndicatorsFromTheirSdrExtension) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        bool answers, status;
    } const cases[] = {
        {"a supply with both bits", 3, {{42, 0x01}, {47, 0x03}}, true, true},
        {"a supply without its feature bit", 3, {{42, 0x01}, {47, 0x02}}, true, false},
        {"a supply that is off", 3, {{42, 0x02}, {47, 0x01}}, true, false},
        {"an indicator that is on", 5, {{42, 0x04}}, true, true},
        {"another indicator that is on", 7, {{42, 0xFC}}, true, true},
        {"an indicator that is off", 6, {{42, 0xFB}}, true, false},
        {"kind 4", 4, {{42, 0xFF}, {47, 0xFF}}, true, false},
        {"no extension", 5, {{42, 0x04}}, false, false},
    };
    for (const Case& c : cases) {
        SdrExtensions extensions;
        extensions.bytes = c.bytes;
        extensions.answers = c.answers;
        EXPECT_EQ(GetPowerOrLedStatus(0x1234, c.kind), c.status) << c.name;
        // An assertion that ends the test, because the next check indexes the first request. The
        // count holds for kind 4 and for the failing source too, so the request is sent in those
        // cases as well.
        ASSERT_EQ(extensions.requests.size(), 1u) << c.name;
        EXPECT_EQ(extensions.requests[0], (std::vector<uint8_t>{0x02, 0x34, 0x00}))
            << "the record's low byte";
    }

    // The loop's objects are gone by now, so this one's source stays installed. Byte 11 is handed
    // over whole, while byte 12 keeps its top bit alone: 0xC1 becomes 0x80.
    SdrExtensions extensions;
    extensions.bytes = {{11, 0x5A}, {12, 0xC1}};
    // Starting values that match no expected result show that both outputs are really written.
    uint8_t status = 9, flag = 9;
    EXPECT_TRUE(GetSdrStatusBytes(0x0107, status, flag));
    EXPECT_EQ(status, 0x5A);
    EXPECT_EQ(flag, 0x80);
    // On failure both outputs are set to zero, so the 0x5A and 0x80 of the previous call do not
    // linger.
    extensions.answers = false;
    EXPECT_FALSE(GetSdrStatusBytes(0x0107, status, flag));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flag, 0);
}

// Any sysconf.dat is removed so that it cannot stand beside the new XML. The stream is a
// temporary, so the file is flushed and closed before the function returns.
void UseSysconf(const std::string& entry) {
    std::remove("sysconf.dat");
    std::ofstream("sysconf.xml") << "<SYSCONF><SYSTEM key='RS2400 Gen10'>" << entry << "</SYSTEM></SYSCONF>";
}

TEST(MachineProbes, TheUidLight) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    UseSmbios({});
    SdrExtensions extensions;
    extensions.bytes = {{42, 0x04}};
    bool ipmi = false;
    // The callback reads the local flag by reference, which lets each case switch IPMI on or off;
    // it has to be removed before the flag goes out of scope.
    SetIpmiAvailabilitySource([&ipmi] { return ipmi; });
    // Existence and light are separate answers: a configured light exists yet is not lit here, and
    // no record is requested for it. With IPMI and no UIDLight entry the record is read, and bit 2
    // of byte 42 lights it.
    struct Case {
        const char* name;
        const char* entry;
        bool ipmi, exists, lit;
        const char* log;
    } const cases[] = {
        {"described by the configuration", "<APPARATUS name='UIDLight' type='LED' desc='UID light'/>", true,
         true, false, "unprobedevice line 261,  Found UID Light entry in sysconf\n"},
        {"without IPMI", "", false, false, false, "unprobedevice line 256,  No UID Light entry in sysconf\n"},
        {"read from its record", "<APPARATUS name='Health' desc='Health light'/>", true, false, true,
         "Led->bLEDStatus is 4"},
    };
    for (const Case& c : cases) {
        UseSysconf(c.entry);
        ipmi = c.ipmi;
        // One scripted source serves all the cases, so the requests of the previous one have to be
        // dropped before counting.
        extensions.requests.clear();
        LogCapture log;
        EXPECT_EQ(qorDoesUIDDeviceExist(), c.exists) << c.name;
        EXPECT_EQ(GetUidLightStatus(0x0042), c.lit) << c.name;
        EXPECT_TRUE(log.Has("Inside qorDoesUIDDeviceExist()\n")) << c.name;
        EXPECT_TRUE(log.Has(c.log)) << c.name << ": " << log.lines;
        EXPECT_EQ(extensions.requests.size(), c.lit ? 1u : 0u) << c.name;
    }
    SetIpmiAvailabilitySource({});
}

TEST(MachineProbes, TheUidLightIsDarkInFactoryMode) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The file has to be in place before the first probe, since the run modes are read once. IPMI
    // and the lit byte are set as in the case that reads the record, leaving the factory element
    // to account for the darkness.
    std::ofstream("diagconfig.xml") << "<diag><factory/></diag>";
    UseSmbios({});
    UseSysconf("");
    SdrExtensions extensions;
    extensions.bytes = {{42, 0x04}};
    SetIpmiAvailabilitySource([] { return true; });
    EXPECT_FALSE(GetUidLightStatus(0x0042));
    EXPECT_TRUE(extensions.requests.empty());
    SetIpmiAvailabilitySource({});
}

TEST(MachineProbes, ASensorsExtensionByItsName) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    PrepareOwnModule("", "tests/ownmodule");  // its canned IPMI summary
    SdrExtensions extensions;
    // The first and last of the 64 bytes, so a reply that is copied short would show.
    extensions.bytes = {{0, 0x11}, {63, 0x22}};
    SdrExtension extension{};
    EXPECT_TRUE(qorGetIpmiDeviceSdrExtension("UID Light", extension));
    ASSERT_EQ(extensions.requests.size(), 1u);
    EXPECT_EQ(extensions.requests[0], (std::vector<uint8_t>{0x02, 12, 0x00})) << "the summary's recordId 12";
    EXPECT_EQ(extension[0], 0x11);
    EXPECT_EQ(extension[63], 0x22);
    EXPECT_FALSE(qorGetIpmiDeviceSdrExtension("uid light", extension)) << "names compare exactly";
    // Still one request: a name that is not found in the summary ends the call before the source
    // is asked.
    EXPECT_EQ(extensions.requests.size(), 1u);
    extensions.answers = false;
    EXPECT_FALSE(qorGetIpmiDeviceSdrExtension("UID Light", extension));
}

TEST(MachineProbes, SlotNumbersAndTheIoBaseFromThePciSummary) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    auto function = [](int bus, int device, int function, const char* slot) {
        return "<structure name='pciDevice'><property name='bus' value='" + std::to_string(bus) +
               "'/><property name='device' value='" + std::to_string(device) +
               "'/><property name='function' value='" + std::to_string(function) +
               "'/><property name='slotNumber' value='" + slot + "'/></structure>";
    };
    // The third device's slot number does not fit the 8-bit result: 300 comes back as 300 - 256 =
    // 44. Bus, device and function must all match, so 0:31.0 and 1:3.1 find nothing and give 0.
    PrepareOwnModule("<structure name='pciSummary'>" + function(0, 3, 1, "2") + function(0, 31, 2, "7") +
                     function(5, 0, 0, "300") + "</structure>");
    struct Case {
        uint8_t bus, device, function, slot;
    } const cases[] = {{0, 31, 2, 7}, {0, 3, 1, 2}, {0, 31, 0, 0}, {5, 0, 0, 44}, {1, 3, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetSlotNumberFromPciSummary(c.bus, c.device, c.function), c.slot)
            << int(c.bus) << ":" << int(c.device) << "." << int(c.function);

    // Starts at 1 to show that a failed search writes 0 to the output.
    uint16_t io_base = 1;
    EXPECT_FALSE(FindTobbinIoBase(io_base));
    EXPECT_EQ(io_base, 0);
    PrepareOwnModule(
        "<structure name='pciSummary'><structure><property name='vendorID' value='1F3A'/>"
        "<property name='deviceID' value='3306'/><property name='function' value='0'/>"
        "<property name='BAR0' value='00001001'/></structure></structure>");
    EXPECT_TRUE(FindTobbinIoBase(io_base));
    // The BAR text is read as hexadecimal and its lowest bit, which marks I/O space in a PCI base
    // address register, is dropped: 0x1001 gives 0x1000.
    EXPECT_EQ(io_base, 0x1000);
}

// The tc element's name is matched as contained text without regard to case, so "TCUSB2" counts.
// The switch must sit on that same element: the one on tcpci does not carry over to tcusb.
TEST(MachineProbes, DiagconfigCanForceTheProcFileSystemForUsb) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        const char* file;  // null: none
        bool forced;
    } const cases[] = {
        {"no file", nullptr, false},
        {"forced", "<diag><tc name='tcusb' useProcFs='1'/></diag>", true},
        {"a name that holds the text", "<diag><tc name='TCUSB2' useProcFs='1'/></diag>", true},
        {"not forced", "<diag><tc name='tcusb' useProcFs='0'/></diag>", false},
        {"another test's switch", "<diag><tc name='tcpci' useProcFs='1'/><tc name='tcusb'/></diag>", false},
    };
    for (const Case& c : cases) {
        // Removed first so that the case without a file does not see one left in the directory.
        std::remove("diagconfig.xml");
        if (c.file != nullptr) std::ofstream("diagconfig.xml") << c.file;
        LogCapture log;
        EXPECT_EQ(UseProcFsForUsb(), c.forced) << c.name;
        EXPECT_EQ(log.Has("USING PROC/BUS/USB forcing from diagconfig\n"), c.forced) << c.name;
    }
}

// The BIOS's ACPI bit as the SMBIOS document shows it, compared with "Yes" exactly: the document and
// the display language are made once per process, so each case runs in a process of its own, on a
// table that WMI hands over.
TEST(MachineProbes, AcpiIsSupportedWhenTheBiosStructureSaysYesInTheDocumentsWords) {
    struct Case {
        const char* name;
        bool bios;                // a BIOS structure in the table
        uint8_t extension;        // its first characteristics extension byte: bit 0 is ACPI
        const char* translation;  // the display language's word for "Yes"; null: no language
        bool supported;
    } const cases[] = {
        {"a BIOS with ACPI", true, 0x01, nullptr, true},
        {"a BIOS without ACPI", true, 0xFE, nullptr, false},
        {"no BIOS structure", false, 0x01, nullptr, false},
        {"a language that keeps the word", true, 0x01, "Yes", true},
        {"a language whose word differs", true, 0x01, "Oui", false},
        {"a language whose word differs only in case", true, 0x01, "YES", false},
    };
    const char* const kCaseVariable = "TERVOX_TEST_ACPI_CASE";
    // The parent starts one child per case, passing the case's index in the environment, and
    // returns; the code below runs in the children alone. An exit code of 0 means that the child's
    // checks passed.
    if (!tervox::test::InFreshProcess()) {
        for (size_t n = 0; n < std::size(cases); ++n)
            EXPECT_EQ(tervox::test::RunThisTestInFreshProcess({{kCaseVariable, std::to_string(n)}}), 0)
                << cases[n].name;
        return;
    }
    const Case& c = cases[std::stoul(std::getenv(kCaseVariable))];
    SCOPED_TRACE(c.name);
    smbiosbuild::Table table;
    if (c.bios) {
        // The calls append the fields in the order in which the BIOS structure lays them out, so
        // moving one would shift the extension byte away from its place.
        table.Add(0, 0x0000)
            .String("Varn")
            .String("1.0")
            .Word(0xF000)
            .String("01/01/2024")
            .Byte(0)
            .Qword(0x80)  // PCI; the characteristics are supported
            .Byte(c.extension)
            .Byte(0);
    }
    table.Add(127, 0x7F00);
    os::wmi::RawSmbiosTable raw;
    raw.major_version = 2;
    raw.minor_version = 7;
    raw.data = table.Bytes();
    auto repository = std::make_shared<os::wmi::Repository>(L"TESTSRV");
    os::wmi::AddRawSmbiosTables(*repository, raw);
    // The repository has to be replaced, and the translator started below, before the first
    // request for the document, which is then kept for the life of the process.
    os::wmi::ReplaceMachineRepository(repository);
    if (c.translation != nullptr) {
        std::ofstream("tervox.fr.xml")
            << "<catalog><entry><key>Yes</key><value>" << c.translation << "</value></entry></catalog>";
        InitializeQRNTranslator("fr");
    }
    // The word expected in the document. With "Oui" the ACPI bit is set and the document shows
    // "Oui", so the exact comparison with "Yes" makes the probe answer false. Checking the
    // document first separates a wrong table or translation from a wrong probe.
    const std::string shown = !c.bios              ? ""
                              : !(c.extension & 1) ? "No"
                              : c.translation      ? c.translation
                                                   : "Yes";
    EXPECT_EQ(GetSmbiosXml().GetNodeValue("structure[@type='0']/structure[@name='bioscharacteristics']/"
                                          "property[@name='acpi_support']/@value",
                                          ""),
              shown)
        << "the document's word";
    EXPECT_EQ(IsAcpiSupported(), c.supported);
}

}  // namespace
