// The maker's management-agent, hood, embedded NIC, power and power-supply records: types 198, 207,
// 209, 210, 221 and 230.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oemtesting.h"

namespace {

using oemtest::Caption;
using oemtest::Case;
using oemtest::Decode;
using oemtest::ExpectCases;
using oemtest::kNotAvailable;
using oemtest::Prop;
using oemtest::Props;
using smbiosbuild::Structure;
using smbiostest::Attribute;
using smbiostest::Children;

// Builds six of the maker's record types byte by byte and checks the properties the decoders make
// of them. Small builders lay out the bytes, matching helpers spell out the expected name, value
// and raw code in output order, and ExpectCases takes both together. Where an element's name or
// captions matter, a test calls Decode itself and looks at the single element it returns. The
// tests share no state, so their order does not matter.
std::vector<Prop> Join(std::vector<Prop> a, const std::vector<Prop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flags at 04h, a reserved byte, the ECC threshold and interval words at 06h and 08h, and the
// system type at 0Ah when the record is 11 bytes long.
Structure Agent(uint8_t flags, int system_type) {
    Structure s(198, 0xC600);
    // The header takes the first four bytes, so the flags land at 04h. EEh in the reserved byte
    // exposes a misplaced read: the threshold word taken one byte early would be 0AEEh, or 2798,
    // and not 10.
    s.Byte(flags).Byte(0xEE).Word(10).Word(1440);
    // A negative system_type leaves the byte out, so the record ends at 10 bytes instead of 11.
    if (system_type >= 0) s.Byte(static_cast<uint8_t>(system_type));
    return s;
}

std::vector<Prop> AgentProps(std::vector<const char*> yes_no, Prop system_type) {
    const char* names[] = {"PowerOnPasswordSupported", "NetworkServerModeSupported",
                           "FloppyBootDisableSupported", "QuickBlankSupported", "QuickLockSupported"};
    std::vector<Prop> props;
    // Entry i stands for flag bit i, counted from bit 0: 15h is 10101b and gives Yes, No, Yes, No,
    // Yes. yes_no must hold five entries, since the index is not checked.
    for (size_t i = 0; i < 5; ++i) props.push_back({names[i], yes_no[i], kNotAvailable});
    props.push_back({"ECCErrorThreshold", "10", kNotAvailable});
    props.push_back({"ECCWarrantyThresholdInterval", "1440", kNotAvailable});
    props.push_back(system_type);
    return props;
}

TEST(OemAgentRecords, ManagementAgentFeaturesAndSystemType) {
    // E0h sets only bits 5 to 7, which none of the five features uses, so they read No. In the
    // 10-byte case the string text starts at 0Ah, where a longer record has its system type;
    // Server must still come out, and without a raw code.
    ExpectCases({
        {"flags 15h", Agent(0x15, 1),
         AgentProps({"Yes", "No", "Yes", "No", "Yes"}, {"SystemType", "Server", "1"})},
        {"length 10 is a server whatever follows", Agent(0x0A, -1).ExtraString("Desktop"),
         AgentProps({"No", "Yes", "No", "Yes", "No"}, {"SystemType", "Server", kNotAvailable})},
        {"desktop", Agent(0, 3), AgentProps({"No", "No", "No", "No", "No"}, {"SystemType", "Desktop", "3"})},
        {"unknown", Agent(0, 0), AgentProps({"No", "No", "No", "No", "No"}, {"SystemType", "Unknown", "0"})},
        {"a code past the table is reserved", Agent(0xE0, 7),
         AgentProps({"No", "No", "No", "No", "No"}, {"SystemType", "Reserved", kNotAvailable})},
    });
}

Structure Hood(uint8_t status, uint32_t stamp) {
    Structure s(207, 0xCF00);
    s.Byte(status).Dword(stamp);
    return s;
}

std::vector<Prop> HoodProps(Prop status, std::vector<const char*> when) {
    const char* names[] = {"hood_year", "hood_month", "hood_day", "hood_hour", "hood_minute", "hood_second"};
    std::vector<Prop> props = {status};
    // The values run from year to second in the order of the names, and all six must be given.
    for (size_t i = 0; i < 6; ++i) props.push_back({names[i], when[i], kNotAvailable});
    return props;
}

TEST(OemAgentRecords, HoodSensorStatusAndTimeStamp) {
    // From bit 30 down the stamp packs year (7 bits), month (4), day (5), hour (5), minute (6) and
    // second (4, in steps of two): the last digit of 0D7231E5h is 5 and gives second 10. Fields
    // pass without a range check, hence month 15 and minute 63 in the widest case.
    ExpectCases({
        {"notify user; 13-07-04 12:30:10", Hood(1, 0x0D7231E5),
         HoodProps({"HOODsensorstatus", "Notify User", "1"}, {"13", "7", "4", "12", "30", "10"})},
        {"all fields at their widest", Hood(4, 0x7FFFFFFF),
         HoodProps({"HOODsensorstatus", "Hood Not Supported", "4"}, {"127", "15", "31", "31", "63", "30"})},
        {"bit 31 is no part of the year", Hood(0, 0x80000000),
         HoodProps({"HOODsensorstatus", "Disabled", "0"}, {"0", "0", "0", "0", "0", "0"})},
        {"a status past the table", Hood(5, 0),
         HoodProps({"HOODsensorstatus", "Undetermined", "5"}, {"0", "0", "0", "0", "0", "0"})},
    });
}

std::vector<Prop> Nic(const char* number, const char* device, const char* function, const char* bus,
                      const char* mac) {
    return {{"macEmbDev", number, kNotAvailable},
            {"macDev", device, kNotAvailable},
            {"macFcn", function, kNotAvailable},
            {"macBus", bus, kNotAvailable},
            {"macMacAdr", mac, kNotAvailable}};
}

TEST(OemAgentRecords, EmbeddedNicMacAddresses) {
    Structure two(209, 0xD100);
    // An item is eight bytes: device and function, bus, then the six address bytes. 18h splits
    // into device 3 (18h >> 3) and function 0 (the low three bits), 0Fh into device 1 and function
    // 7.
    two.Bytes({0x18, 0x03, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC})
        .Bytes({0x0F, 0x01, 0xA4, 0xBF, 0x01, 0x3C, 0x5E, 0x11});
    Structure partial(209, 0xD100);
    // Twelve bytes after the header hold one whole item, 12 / 8 = 1; the last four must not become
    // a second controller.
    partial.Bytes({0x00, 0x01, 0xA4, 0xBF, 0x01, 0x3C, 0x5E, 0x10}).Bytes({0x01, 0x01, 0xA4, 0xBF});
    ExpectCases({
        {"length 4: no controller", Structure(209, 0xD100), {{"numberOfEmbeddedNICs", "0", kNotAvailable}}},
        {"length 20: two controllers, each at its PCI device/function byte", two,
         Join({{"numberOfEmbeddedNICs", "2", kNotAvailable}},
              Join(Nic("1", "3", "0", "3", "00-11-22-AA-BB-CC"),
                   Nic("2", "1", "7", "1", "A4-BF-01-3C-5E-11")))},
        {"a part of an item is no controller", partial,
         Join({{"numberOfEmbeddedNICs", "1", kNotAvailable}}, Nic("1", "0", "0", "1", "A4-BF-01-3C-5E-10"))},
        {"iSCSI controllers: their own count",
         Structure(221, 0xDD00).Bytes({0x18, 0x03, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}),
         Join({{"numberOfEmbeddediSCSINICs", "1", kNotAvailable}},
              Nic("1", "3", "0", "3", "00-11-22-AA-BB-CC"))},
    });
    const std::vector<XmlObject> plain = Decode(two);
    const std::vector<XmlObject> iscsi = Decode(Structure(221, 0xDD00).Bytes({0, 0, 0, 0, 0, 0, 0, 0}));
    // The assertions end the test here if an element is missing, since the lines below index the
    // first one unchecked.
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(iscsi.size(), 1u);
    EXPECT_EQ(Attribute(plain[0], "name"), "varnMACAddress209D100");
    EXPECT_EQ(Caption(plain[0], "macEmbDev"), "Embedded NIC #");
    EXPECT_EQ(Attribute(iscsi[0], "name"), "varniSCSIMACAddress221DD00");
    EXPECT_EQ(Attribute(iscsi[0], "caption"), "MAC Address - Embedded iSCSI NICs - Type 221");
    EXPECT_EQ(Caption(iscsi[0], "numberOfEmbeddediSCSINICs"), "Number of Embedded iSCSI NICs");
    EXPECT_EQ(Caption(iscsi[0], "macEmbDev"), "Embedded iSCSI NIC #");
    EXPECT_EQ(Caption(iscsi[0], "macBus"), "Bus Address");
}

TEST(OemAgentRecords, PowerConsumptionAndPowerSupply) {
    Structure supply(230, 0xE600);
    // The two strings take one byte each in the formatted area, the number of the string. B0h is
    // expected in decimal, 176, while the handle word 0027h stays hexadecimal.
    supply.Word(0x0027).String("Varn").String("A00").Byte(1).Byte(3).Byte(0xB0);
    ExpectCases({
        {"power in hexadecimal",
         Structure(210, 0xD200).Word(0x0123).Word(0x00A0).Word(0x0FFF).Word(0),
         {{"Power usage", "0123h", kNotAvailable},
          {"Power Usage Low Pstate", "00A0h", kNotAvailable},
          {"Power Usage High PROCHOT", "0FFFh", kNotAvailable},
          {"Power Usage Low PROCHOT", "0000h", kNotAvailable}}},
        {"power supply",
         supply,
         {{"PowerSupplyHandle", "0027h", kNotAvailable},
          {"PowerSupplyManufacturer", "Varn", kNotAvailable},
          {"PowerSupplyRevisionLevel", "A00", kNotAvailable},
          {"FRUAccessMethod", "1", kNotAvailable},
          {"FRUI2CBus", "3", kNotAvailable},
          {"FRUI2CAddress", "176", kNotAvailable}}},
    });
    const std::vector<XmlObject> e = Decode(supply);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Caption(e[0], "PowerSupplyRevisionLevel"), "PowerSupply RevisonLevel");
    EXPECT_EQ(Attribute(e[0], "caption"), "OEM PowerSupply - Type 230");
}

}  // namespace
