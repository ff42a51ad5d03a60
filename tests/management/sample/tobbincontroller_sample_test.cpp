// The sample server's management processor reached through its I2C controller: the I/O base found in
// the server's PCI summary, the buses laid out as its SMBIOS records say (the board's segments
// behind the multiplexer of type 228, the backplane FRU of type 236 behind the bus multiplexer
// port, the power supplies of type 230 with their microcontrollers), the system board's FRU read
// into a FRU document, and configuration scripts through the XML pass-through.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "management/tobbincontroller.h"
#include "management/varnfruparser.h"
#include "os/library.h"
#include "os/sim/managementprocessor.h"
#include "os/system.h"
#include "platform/portio.h"
#include "sampleprocessor.h"
#include "smbios/smbiosdocument.h"
#include "support/freshprocess.h"
#include "support/ownmodulefixture.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"

namespace {

std::string Smbios(const std::string& path) {
    XmlObject smbios = GetSmbiosXml();
    return smbios.GetNodeValue(path, "<none>");
}

uint8_t SmbiosByte(const std::string& path) { return static_cast<uint8_t>(std::stoi(Smbios(path))); }

// The value of the first property of that name anywhere below the element.
std::string PropertyBelow(const XmlObject& element, const std::string& name) {
    for (auto child = element.ChildrenBegin(); child != element.ChildrenEnd(); ++child) {
        if (child->GetName() == "property" && child->GetAttributeValue("name", "") == name)
            return child->GetAttributeValue("value", "");
        const std::string below = PropertyBelow(*child, name);
        if (below != "<absent>") return below;
    }
    return "<absent>";
}

// The processor's configuration on this server: the bus multiplexer port at I/O base + 10h.
XmlObject SampleConfiguration() {
    XmlObject element;
    element.SetName("controller");
    const std::pair<const char*, const char*> attributes[] = {
        {"pciid", "1F3A3306"}, {"method", "SCAN CHAIN"}, {"register", "10"}, {"bus4", "01"},
        {"bus5", "02"},        {"bus6", "03"},           {"slave", "no"},    {"isolate", "no"}};
    for (const auto& [name, value] : attributes) element.SetAttribute(name, value);
    return element;
}

// The library's own file stands in by a fixture that answers a summary of the processor's function as
// its configuration space gives it.
class SampleController : public SampleProcessor {
  protected:
    void SetUp() override {
        SampleProcessor::SetUp();
        // Dwords 0 and 4 of the processor's configuration space: its identifiers and BAR0.
        const uint32_t ids = ReadPciConfigDword(4, 0, 0, 0);
        tervox::test::PrepareOwnModule(FormatString(
            "<structure name=\"pciSummary\"><structure name=\"pciDevice\">"
            "<property name=\"vendorID\" value=\"%04X\"/><property name=\"deviceID\" value=\"%04X\"/>"
            "<property name=\"function\" value=\"0\"/><property name=\"BAR0\" value=\"%08X\"/>"
            "</structure></structure>",
            ids & 0xFFFF, ids >> 16, ReadPciConfigDword(4, 0, 0, 4)));
        mux_port_ = static_cast<uint16_t>((ReadPciConfigDword(4, 0, 0, 4) & 0xFFFC) + 0x10);
        mux_selection_ = IoportIn8(mux_port_);
    }
    // Reading a bus behind the bus multiplexer port leaves that bus selected on the server.
    void TearDown() override {
        IoportOut8(mux_port_, mux_selection_);
        SampleProcessor::TearDown();
    }
    uint16_t mux_port_ = 0;
    uint8_t mux_selection_ = 0;
};

// The whole road: the library's own file is the real shared library, whose GetPCISummary scans this
// server; the controller takes the processor's I/O base from it and switches the bus multiplexer
// port there before it reads the backplane's FRU on bus 4.
using SampleThroughTheLibrary = SampleProcessor;

TEST_F(SampleThroughTheLibrary, TheIoBaseComesFromTheLibrarysOwnPciSummary) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    tervox::test::CopySuiteFiles();
    testing::internal::CaptureStderr();
    TobbinController controller(SampleConfiguration());
    testing::internal::GetCapturedStderr();
    void* ipmi = nullptr;
    ASSERT_TRUE(ResolveProcAddress(OwnModuleHandle(), ipmi, "GetIPMISummary")) << "the real library";
    EXPECT_EQ(controller.GetIOBase(), ReadPciConfigDword(4, 0, 0, 4) & 0xFFFC);
    EXPECT_EQ(controller.GetIOBase(), 0x1000);
    const uint8_t address = SmbiosByte("structure[@type='236']/property[@name='I2CAddress']/@value");
    EXPECT_EQ(controller.ReadRegisterByte(4, address, 0), 0x01) << "the FRU header's version";
    EXPECT_EQ(IoportIn8(0x1010) & 0x03, 0x01) << "bus 4 selected";
}

TEST_F(SampleController, TheBoardsSegmentsAreBehindTheMultiplexerOfItsSmbiosRecords) {
    const uint8_t mux = SmbiosByte("structure[@type='228']/property[@name='I2CMuxAddress']/@value");
    ASSERT_EQ(mux, 0xE0);
    XmlObject smbios = GetSmbiosXml();
    const XmlObject::NodeList segments = smbios.SelectNodes("structure[@type='228']", "");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0]->GetPropertyValue("SegmentNumber"), "1") << "the system board's FRU is behind it";
    EXPECT_EQ(segments[1]->GetPropertyValue("SegmentNumber"), "2") << "the board's CPLD is behind it";
    TobbinController controller(SampleConfiguration());
    constexpr uint8_t kTree = 2;
    EXPECT_FALSE(controller.isEepromInstall(kTree, 0xA0)) << "no segment connected after reset";

    const uint8_t segment1 = 0x01;
    controller.WriteBlock(kTree, mux, 1, &segment1);
    const XmlObject fru(controller.GetFruData(kTree, 0xA0, 0, "SystemBoard", 0));
    auto value = [&fru](const char* name) { return PropertyBelow(fru, name); };
    EXPECT_EQ(fru.GetName(), "device");
    EXPECT_EQ(value("boardProductName"), Smbios("structure[@type='2']/property[@name='product']/@value"));
    EXPECT_EQ(value("boardSerialNumber"),
              Smbios("structure[@type='2']/property[@name='serialNumber']/@value"));
    EXPECT_EQ(value("productProductName"),
              Smbios("structure[@type='1']/property[@name='productName']/@value"));
    EXPECT_EQ(value("productSerialNumber"),
              Smbios("structure[@type='1']/property[@name='serialNumber']/@value"));
    EXPECT_EQ(value("chassisSerialNumber"),
              Smbios("structure[@type='3']/property[@name='serialNumber']/@value"));
    EXPECT_EQ(value("fruStatus"), "FRU EEPROM parsed OK...");

    const uint8_t segment2 = 0x02;
    controller.WriteBlock(kTree, mux, 1, &segment2);
    EXPECT_FALSE(controller.isEepromInstall(kTree, 0xA0));
    EXPECT_EQ(controller.ReadRegisterByte(kTree, 0x40, 0), 0x03) << "the board revision in the CPLD";
    controller.WriteRegisterByte(kTree, 0x40, 0x0F, 0xA5);
    EXPECT_EQ(controller.ReadByte(kTree, 0x40, 0x0F), 0xA5);
    controller.WriteRegisterByte(kTree, 0x40, 0x0F, 0x00);
    const uint8_t none = 0x00;
    controller.WriteBlock(kTree, mux, 1, &none);
}

TEST_F(SampleController, TheBackplaneFruIsOnBusFourBehindTheMultiplexerPort) {
    const uint8_t address = SmbiosByte("structure[@type='236']/property[@name='I2CAddress']/@value");
    TobbinController controller(SampleConfiguration());
    std::array<uint8_t, 256> image{};
    std::array<uint8_t, 128> half{};
    for (uint8_t upper : {0, 1}) {
        controller.ReadBlock128(4, address, upper, half);
        std::copy(half.begin(), half.end(), image.begin() + upper * 128);
    }
    VarnFruParser parser;
    parser.ParseFru(image.data(), static_cast<uint32_t>(image.size()), 0, false);
    EXPECT_EQ(parser.Texts().board_product_name, "8SFF Drive Backplane");
    EXPECT_EQ(parser.Texts().board_manufacturer, "Varn");
}

TEST_F(SampleController, ThePowerSuppliesAndTheirMicrocontrollers) {
    XmlObject smbios = GetSmbiosXml();
    const XmlObject::NodeList records = smbios.SelectNodes("structure[@type='230']", "");
    const XmlObject::NodeList supplies = smbios.SelectNodes("structure[@type='39']", "");
    ASSERT_EQ(records.size(), 2u);
    TobbinController controller(SampleConfiguration());
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t bus = static_cast<uint8_t>(std::stoi(records[i]->GetPropertyValue("FRUI2CBus")));
        const uint8_t address =
            static_cast<uint8_t>(std::stoi(records[i]->GetPropertyValue("FRUI2CAddress")));
        std::array<uint8_t, 256> image{};
        std::array<uint8_t, 128> half{};
        for (uint8_t upper : {0, 1}) {
            controller.ReadBlock128(bus, address, upper, half);
            std::copy(half.begin(), half.end(), image.begin() + upper * 128);
        }
        VarnFruParser parser;
        parser.ParseFru(image.data(), static_cast<uint32_t>(image.size()), 0, false);
        EXPECT_EQ(parser.Texts().product_serial_number, supplies[i]->GetPropertyValue("SerialNumber"));

        // 20h below the FRU EEPROM: two fifths of the supply's 800 W, at 12 V.
        const uint8_t micro = static_cast<uint8_t>(address - 0x20);
        EXPECT_EQ(controller.ReadPicBytes(bus, micro, 0x88, 2, 3), 230);
        EXPECT_EQ(controller.ReadPicBytes(bus, micro, 0x8B, 2, 3), 12);
        const uint16_t watts = controller.ReadPicBytes(bus, micro, 0x96, 2, 3);
        EXPECT_EQ(watts, 320);
        EXPECT_EQ(controller.ReadPicBytes(bus, micro, 0x8C, 2, 3), watts / 12);
    }
}

TEST_F(SampleController, ConfigurationScriptsReadTheProcessorsSettings) {
    TobbinController controller;
    std::string response;
    controller.SendXmlPassThrough(
        "<SERVER_INFO><GET_SETTING NAME=\"PRODUCT_NAME\"/><GET_SETTING "
        "NAME=\"SERIAL_NUMBER\"/></SERVER_INFO>",
        response);
    XmlObject answer("<answer>" + response + "</answer>");
    EXPECT_EQ(answer.GetNodeValue("SETTING[@NAME='PRODUCT_NAME']/@VALUE", ""),
              Smbios("structure[@type='1']/property[@name='productName']/@value"));
    EXPECT_EQ(answer.GetNodeValue("SETTING[@NAME='SERIAL_NUMBER']/@VALUE", ""),
              Smbios("structure[@type='1']/property[@name='serialNumber']/@value"));
    EXPECT_EQ(answer.SelectNodes("RESPONSE[@STATUS='0x0000']", "").size(), 2u);
}

}  // namespace
