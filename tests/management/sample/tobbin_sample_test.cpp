// The sample server's management processor, reached as the library reaches it: the channel library
// stand-in loaded by name over the profile's simulated processor, on the machine's own ports. What it
// holds agrees with the SMBIOS table and the PCI capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "management/tobbininterface.h"
#include "management/varnfruparser.h"
#include "os/library.h"
#include "os/sim/managementprocessor.h"
#include "os/system.h"
#include "platform/portio.h"
#include "sampleprocessor.h"
#include "smbios/smbiosdocument.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

namespace {

using tervox::test::LogCapture;

// The I/O space of the processor's function 04:00.0: its BAR0.
uint16_t ProcessorIoBase() { return static_cast<uint16_t>(ReadPciConfigDword(4, 0, 0, 4) & 0xFFFC); }

// A FRU EEPROM's 256 bytes, one byte read at a time through the processor.
std::vector<uint8_t> ReadEeprom(TobbinInterface& tobbin, uint8_t engine, uint8_t address) {
    // The image is complete or empty: one failed byte read discards what was gathered, so a caller
    // that checks for 256 bytes never parses a partial FRU.
    std::vector<uint8_t> image;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end; each offset is narrowed only for the call.
    for (int offset = 0; offset < 256; ++offset) {
        uint8_t value = 0;
        if (!tobbin.ReadI2cByte(address, engine, static_cast<uint8_t>(offset), value)) return {};
        image.push_back(value);
    }
    return image;
}

TEST_F(SampleProcessor, TheProbesReadTheFirmwareAndHardwareVersions) {
    TobbinInterface tobbin;
    EXPECT_EQ(tobbin.GetFirmwareMajor(), 2u);
    EXPECT_EQ(tobbin.GetFirmwareMinor(), 30u);
    EXPECT_EQ(tobbin.GetHardwareVersion(), 3u) << "the Wrem 3 of the PCI capture";
    EXPECT_TRUE(tobbin.IsFirmwareLevel11A());
    EXPECT_FALSE(tobbin.IsHardware4Application4());
    EXPECT_TRUE(tobbin.GetStatusFlag70());
    // The I/O-bit command reads the processor's ports as the port road does.
    const uint16_t base = ProcessorIoBase();
    // The low bits of an I/O BAR are flags, so the helper masks them off before the value serves
    // as a port base.
    EXPECT_EQ(base, 0x1000);
    // Both sides read port 1010h, once through the processor's command and once directly, so a
    // wrong port or a garbled answer shows as a difference.
    EXPECT_EQ(tobbin.IoBitsRead3(0x10, base), IoportIn8(base + 0x10));
}

// Records of type 230 and type 39 are paired by position, the first with the first, which is why
// their counts must match before the loop indexes both lists.
TEST_F(SampleProcessor, ThePowerSupplyFrusAreWhereAndWhatSmbiosSays) {
    XmlObject smbios = GetSmbiosXml();
    const XmlObject::NodeList records = smbios.SelectNodes("structure[@type='230']", "");
    const XmlObject::NodeList supplies = smbios.SelectNodes("structure[@type='39']", "");
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(supplies.size(), records.size());
    TobbinInterface tobbin(0);
    for (size_t i = 0; i < records.size(); ++i) {
        // The properties hold decimal text, which std::stoi reads in base 10: "160" becomes A0h.
        // The record's bus number is then passed as the I2C engine.
        const uint8_t bus = static_cast<uint8_t>(std::stoi(records[i]->GetPropertyValue("FRUI2CBus")));
        const uint8_t address =
            static_cast<uint8_t>(std::stoi(records[i]->GetPropertyValue("FRUI2CAddress")));
        EXPECT_TRUE(tobbin.isDsEepromInstall(bus, address));
        const std::vector<uint8_t> image = ReadEeprom(tobbin, bus, address);
        ASSERT_EQ(image.size(), 256u);
        VarnFruParser parser;
        parser.ParseFru(image.data(), static_cast<uint32_t>(image.size()), 0, false);
        EXPECT_EQ(parser.Texts().product_serial_number, supplies[i]->GetPropertyValue("SerialNumber"));
        EXPECT_EQ(parser.Texts().product_name, supplies[i]->GetPropertyValue("DeviceName"));
    }
}

TEST_F(SampleProcessor, TheBackplaneFruIsBehindTheMultiplexer) {
    XmlObject smbios = GetSmbiosXml();
    // The default "0" keeps std::stoi from throwing when the record is absent; the comparison with
    // A0h then fails instead.
    const uint8_t address = static_cast<uint8_t>(
        std::stoi(smbios.GetNodeValue("structure[@type='236']/property[@name='I2CAddress']/@value", "0")));
    EXPECT_EQ(address, 0xA0);
    TobbinInterface tobbin(0);
    const uint16_t mux = ProcessorIoBase() + 0x10;
    // This has to come before the port is written, since selecting bus 4 makes the EEPROM answer
    // on the same engine.
    EXPECT_FALSE(tobbin.isDsEepromInstall(0, address)) << "engine 0 is on bus 0 while no bus is selected";
    // Only bits 1-0 select the bus, so the other six are read and written back unchanged: F4h
    // would become F5h.
    IoportOut8(mux, (IoportIn8(mux) & 0xFC) | 0x01);  // bus 4
    const std::vector<uint8_t> image = ReadEeprom(tobbin, 0, address);
    ASSERT_EQ(image.size(), 256u);
    VarnFruParser parser;
    parser.ParseFru(image.data(), static_cast<uint32_t>(image.size()), 0, false);
    EXPECT_EQ(parser.Texts().board_product_name, "8SFF Drive Backplane");
    EXPECT_EQ(parser.Texts().board_manufacturer, "Varn");
    // Clearing the two bits deselects the bus again, the state that the absence check above starts
    // from.
    IoportOut8(mux, IoportIn8(mux) & 0xFC);
}

TEST_F(SampleProcessor, TheAssetTagGoesThroughTheBiosPassThrough) {
    TobbinInterface tobbin(0);
    EXPECT_TRUE(tobbin.IsDovraSupported());
    EXPECT_TRUE(tobbin.IsUefiBootSupported());
    // The read returns only success or failure and puts the tag in the log, so the capture must
    // exist before it runs.
    LogCapture log;
    EXPECT_TRUE(tobbin.WriteAssetTagThrough_Dovra("RACK-B4-21"));
    EXPECT_TRUE(tobbin.ReadAssetTagThrough_Dovra());
    EXPECT_NE(log.lines.find("Dovra asset tag: RACK-B4-21"), std::string::npos);
    // The processor's own copy is compared too, which shows that the write reached it and that the
    // log line is not the only evidence.
    EXPECT_EQ(os::sim::ManagementProcessor::OfProfile()->AssetTag(), "RACK-B4-21");
}

TEST_F(SampleProcessor, ThePlatformDefinitionHoldsAFanRecordPerCoolingDevice) {
    XmlObject smbios = GetSmbiosXml();
    const size_t fans = smbios.SelectNodes("structure[@type='27']", "").size();
    const size_t probes = smbios.SelectNodes("structure[@type='28']", "").size();
    // With no fans at all, the fan counts below could agree at zero and prove nothing.
    ASSERT_GT(fans, 0u);
    TobbinInterface tobbin(0);
    std::array<uint8_t, 112> header{};
    ASSERT_TRUE(tobbin.GetAPMLPlatDefTableData(header));
    // Six fans and four probes, for example, would give 6 + 4 + 2 = 12.
    EXPECT_EQ(header[72], fans + probes + 2) << "the records, the header and the end record included";
    std::vector<uint16_t> by_offset, by_handle, temperatures;
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByType(0x02, by_offset));
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByTypeAlt(0x02, by_handle));
    EXPECT_TRUE(tobbin.GetAPMLDeviceRecordIDByTypeAlt(0x01, temperatures));
    EXPECT_EQ(by_offset.size(), fans);
    // The two lookups must return the same fan IDs in the same order, not merely equally many.
    EXPECT_EQ(by_handle, by_offset);
    EXPECT_EQ(temperatures.size(), probes);
    std::array<uint8_t, 128> record{};
    ASSERT_TRUE(tobbin.GetFanPWMDevicePlatDef(by_offset[0], record));
    // The name starts at byte 16 and is read up to its terminating NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 16)), "Fan 1");
    EXPECT_TRUE(tobbin.PatchFanPWMPlatDefValue(by_offset[0], 0x20, 75));
    // Reading the record again overwrites the local buffer, so the 75 checked next comes from the
    // processor and not from an earlier copy.
    ASSERT_TRUE(tobbin.GetFanPWMDevicePlatDef(by_offset[0], record));
    EXPECT_EQ(record[0x20], 75);
}

}  // namespace
