// The bundled sample server through the kernel access driver: a full configuration-space scan against
// its lspci file and against lspci itself, its ROM window, and its service table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "common/errors.h"
#include "os/machine.h"
#include "os/services.h"
#include "os/sim/hardware.h"
#include "platform/driver.h"
#include "platform/osdevice.h"
#include "platform/portio.h"
#include "platform/rombuffer.h"
#include "support/commandoutput.h"

namespace {

using os::sim::LspciFunction;
using os::sim::ParseLspciText;
using os::sim::PciAddress;

// Binary mode keeps the ROM image's bytes unchanged, which the 64 KiB size check below depends on.
// A file that does not open reads as an empty string, so callers check the size or the number of
// parsed functions.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string SamplePciFile() { return os::ProfileFilePath("pci.lspci"); }

// Every function a scan of buses 0-255 finds, with its 256-byte space as the library reads it.
std::vector<LspciFunction> ScanAllBuses() {
    std::vector<LspciFunction> found;
    // The bus counter is wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    for (unsigned bus = 0; bus < 256; ++bus) {
        for (uint8_t device = 0; device < 32; ++device) {
            for (uint8_t function = 0; function < 8; ++function) {
                // Dword 0 holds the vendor and device identifiers, and all ones means that no
                // function answers. Functions 1 to 7 are tried even when function 0 is absent.
                if (ReadPciConfigDword(bus, device, function, 0) == 0xFFFFFFFFu) continue;
                LspciFunction f{{static_cast<uint8_t>(bus), device, function}, std::vector<uint8_t>(256)};
                // The index counts dwords, not bytes: 64 dwords of 4 bytes fill the 256, and index
                // 3 fills bytes 12 to 15.
                for (uint8_t index = 0; index < 64; ++index) {
                    const uint32_t dword = ReadPciConfigDword(bus, device, function, index);
                    std::memcpy(f.space.data() + 4 * index, &dword, 4);
                }
                found.push_back(f);
            }
        }
    }
    // The result is in ascending order of bus, device and function, which the comparison with
    // lspci by position relies on.
    return found;
}

std::string Name(const PciAddress& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", a.bus, a.device, a.function);
    return text;
}

TEST(SampleServer, AScanOfEveryBusFindsExactlyTheFunctionsOfItsPciFile) {
    ASSERT_TRUE(IsPhysicalHardwareOpen());
    std::vector<std::string> problems;
    const std::vector<LspciFunction> listed = ParseLspciText(ReadText(SamplePciFile()), &problems);
    EXPECT_TRUE(problems.empty());
    // The bounds keep an empty or badly parsed file from passing as a match with an equally empty
    // scan.
    ASSERT_GE(listed.size(), 30u);
    ASSERT_LE(listed.size(), 60u);

    const std::vector<LspciFunction> scanned = ScanAllBuses();
    // The scan yields an address once, so equal counts together with the lookups below mean that
    // neither side has a function the other lacks.
    ASSERT_EQ(scanned.size(), listed.size());
    std::map<PciAddress, const LspciFunction*> by_address;
    for (const LspciFunction& f : listed) by_address[f.address] = &f;
    for (const LspciFunction& f : scanned) {
        auto found = by_address.find(f.address);
        ASSERT_NE(found, by_address.end()) << Name(f.address);
        // The scanned space sets the length, so 256 bytes are compared even where the file lists a
        // longer, extended space.
        EXPECT_TRUE(std::equal(f.space.begin(), f.space.end(), found->second->space.begin()))
            << Name(f.address);
    }
}

TEST(SampleServer, LspciReadsThePciFileAsTheLibraryDoes) {
    if (std::system("lspci --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "lspci is not installed";
    // With -F lspci decodes the file instead of the machine's own bus, and -xxx makes it print the
    // bytes that ParseLspciText needs.
    const std::string command = "lspci -n -xxx -F '" + SamplePciFile() + "' 2>/dev/null";
    std::string output;
    ASSERT_TRUE(tervox::test::RunCommand(command, output));
    std::vector<std::string> problems;
    const std::vector<LspciFunction> decoded = ParseLspciText(output, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();

    const std::vector<LspciFunction> scanned = ScanAllBuses();
    ASSERT_EQ(decoded.size(), scanned.size());
    // Entries are paired by position, so lspci must list the functions in the scan's order as
    // well.
    for (size_t i = 0; i < scanned.size(); ++i) {
        EXPECT_EQ(decoded[i].address, scanned[i].address) << i;
        EXPECT_TRUE(std::equal(scanned[i].space.begin(), scanned[i].space.end(), decoded[i].space.begin()))
            << Name(scanned[i].address);
    }
}

TEST(SampleServer, BridgesLeadToTheBusesBehindThem) {
    // Every bus with functions, but 0 and the processors' stack buses, is some bridge's secondary bus,
    // and each bridge's subordinate bus is not below its secondary.
    const std::set<unsigned> roots = {0x00, 0x17, 0x3a, 0x5d, 0xae, 0xd7};
    std::set<unsigned> secondary;
    std::set<unsigned> populated;
    for (const LspciFunction& f : ScanAllBuses()) {
        populated.insert(f.address.bus);
        // The low seven bits of the header type are 1 for a PCI-to-PCI bridge. Bit 7 flags a
        // multi-function device, so 81h counts as a bridge too.
        if ((f.space[0x0E] & 0x7F) != 1) continue;
        // Bytes 18h, 19h and 1Ah are the primary, secondary and subordinate bus numbers; the
        // primary must be the bus the bridge itself sits on.
        EXPECT_EQ(f.space[0x18], f.address.bus) << Name(f.address);
        EXPECT_GE(f.space[0x1A], f.space[0x19]) << Name(f.address);
        EXPECT_GT(f.space[0x19], f.address.bus) << Name(f.address);
        secondary.insert(f.space[0x19]);
    }
    for (unsigned bus : populated) {
        if (roots.count(bus) == 0) {
            EXPECT_EQ(secondary.count(bus), 1u) << std::hex << bus;
        }
    }
}

TEST(SampleServer, TheRomWindowIsCopiedFromItsImage) {
    static ROMBuffer rom(true);
    ASSERT_TRUE(rom.CopyPhysicalMemory());
    const std::string image = ReadText(os::ProfileFilePath("f0000.bin"));
    ASSERT_EQ(image.size(), 0x10000u);
    const unsigned char* window = rom.PhysicalToPointer(0xF0000);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(window), 0x10000), image);
    // FFFF0h is offset FFF0h of the window, 16 bytes before its end.
    EXPECT_EQ(rom.PhysicalToPointer(0xFFFF0)[0], 0xEA);  // the reset vector's far jump
}

TEST(SampleServer, BothRoadsSeeOneMachine) {
    // The health device copies the ROM window; the kernel access driver maps the same bytes.
    ASSERT_TRUE(IsHealthDevicePresent());
    std::vector<uint8_t> through_health(64);
    // The 64 bytes from FFFC0h end exactly at FFFFFh, the last byte of the ROM window.
    ASSERT_EQ(CopyPhysicalMemory(through_health.data(), 0xFFFC0, 64), 64u);
    PhysicalMemoryMapBlock block{0xFFFC0, 64, 0, {0, 0}};
    void* mapped = nullptr;
    ASSERT_EQ(MapPhysicalMemory(&mapped, &block), 0u);
    // The comparison comes before the unmapping, as the pointer is valid only while the block is
    // mapped.
    EXPECT_EQ(std::memcmp(mapped, through_health.data(), 64), 0);
    EXPECT_EQ(UnMapPhysicalMemory(&block), 0u);
}

TEST(SampleServer, PortsGoThroughTheKernelDriverAndTheClockPortsAreRefused) {
    ASSERT_TRUE(IsPhysicalHardwareOpen());
    EXPECT_EQ(IoportIn8(0xCA3), 0x00);  // the BMC's KCS status: idle
    IoportOut8(0xCA2, 0x61);
    EXPECT_EQ(IoportIn8(0xCA2), 0x61);
    EXPECT_THROW(IoportIn8(0x70), JuxError);
    // A 16-bit write at 6Fh also covers port 70h, so the check has to look at the whole width of
    // an access and not just its first port.
    EXPECT_THROW(IoportOut16(0x6F, 0), JuxError);
    const auto writes = os::sim::MachineHardware::OfProfile()->PortWrites();
    // One recorded write, the one to CA2h, shows that the refused write did not reach the
    // simulated ports. Another port write on this machine object would change the count.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].port, 0xCA2u);
}

TEST(SampleServer, TheDriverServiceIsInstalledAndRunning) {
    EXPECT_TRUE(IsDriverInstalled("varnqorkd"));
    InstallAndStartDriver("varnqorkd", "varnqorkd");  // running already: nothing to do
    bool running = false;
    for (const os::ServiceEntry& service : os::Services())
        running |= service.name == "varnqorkd" && service.state == os::kServiceRunning;
    EXPECT_TRUE(running);
    StopAndUninstallDriver("varnqorkd");
    EXPECT_FALSE(IsDriverInstalled("varnqorkd"));
    // Installing again leaves the service as the test found it, for whatever runs later in the
    // same process.
    InstallAndStartDriver("varnqorkd", "varnqorkd");
    EXPECT_TRUE(IsDriverInstalled("varnqorkd"));
}

}  // namespace
