/*
 * Checks that device properties and registry values stored in the machine's narrow code page come
 * back as UTF-8, with missing nulls supplied and sizes given for the converted text. Device tests
 * build a one-node tree through FixtureDevice and read it with GetDeviceRegistryProperty, which
 * joins multi-texts with newlines. Registry tests plant values and walk them with
 * EnumRegistryValue, which keeps the nulls between texts instead. The code page follows the
 * translator's language, so the Japanese cases run in a process of their own.
 */
#include "common/windows/registryhelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/translator.h"
#include "os/system.h"
#include "support/freshprocess.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Keeps the bytes exactly as given, embedded nulls included and with no null added, which lets a
// test store text that lacks its terminator.
os::RegistryData Raw(uint32_t type, const std::string& bytes) {
    return os::RegistryData{type, BytesOf(bytes)};
}

// "Contrôleur" in Windows-1252 and "ネットワーク" in Shift-JIS, as the narrow calls hand them out.
const std::string kAccented1252 = "Contr\xF4leur";
// One byte, F4, becomes two, C3 B4, so the 10-byte word takes 11 bytes in UTF-8; the buffer size
// cases below rest on that difference.
const std::string kAccentedUtf8 = "Contr\xC3\xB4leur";
// Second bytes such as 6C and 5B are also ASCII characters, so the text converts properly only
// when read in pairs: 12 bytes here become 18 in UTF-8.
const std::string kKatakanaSjis = "\x83\x6C\x83\x62\x83\x67\x83\x8F\x81\x5B\x83\x4E";
const std::string kKatakanaUtf8 = "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88\xE3\x83\xAF\xE3\x83\xBC\xE3\x82\xAF";

// One fixture device in a set of its own.
struct FixtureDevice {
    explicit FixtureDevice(std::map<uint32_t, os::RegistryData> properties) {
        // Nodes left by an earlier test would shift the index, and item 0 below has to be this
        // device.
        os::ClearDeviceTree();
        os::AddDeviceNode(
            os::DeviceNode{"PCI\\VEN_8086&DEV_1521\\4&2A5B1C3D&0&0010", true, std::move(properties)});
        set = os::SetupDiGetClassDevs(nullptr, nullptr, nullptr, os::kDigcfAllClasses | os::kDigcfPresent);
        EXPECT_TRUE(os::SetupDiEnumDeviceInfo(set, 0, &device));
    }
    ~FixtureDevice() {
        os::SetupDiDestroyDeviceInfoList(set);
        os::ClearDeviceTree();
    }
    // The caller owns the returned array, and the array form of unique_ptr frees it with delete[].
    std::unique_ptr<char[]> Property(uint32_t code) {
        return std::unique_ptr<char[]>(GetDeviceRegistryProperty(set, &device, code));
    }
    os::DeviceInfoSet set = nullptr;
    os::DeviceInfoData device;
};

struct PropertyCase {
    const char* name;
    os::RegistryData stored;
    std::string expected;  // the text up to the array's first null
};

// Each case gets a fresh device holding one property. The fatal assertion leaves this helper at
// the first null result, so later cases are then not run.
void CheckProperties(const PropertyCase* begin, const PropertyCase* end) {
    for (const PropertyCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        FixtureDevice fixture({{os::kSpdrpLocationInformation, c->stored}});
        std::unique_ptr<char[]> text = fixture.Property(os::kSpdrpLocationInformation);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.get()), c->expected);
    }
}

TEST(DeviceProperty, TextsComeBackInUtf8FromTheAnsiCodePage) {
    const std::string long_accented(1000, '\xE9');  // 1001 bytes here, 2001 in UTF-8
    std::string long_utf8;
    for (int i = 0; i < 1000; ++i) long_utf8 += "\xC3\xA9";
    // A multi-text comes back with a newline after each text. A missing closing null is made up
    // for, so the three bytes A, null, B give "A\nB\n". A lone null counts as one empty text and
    // gives one newline, while zero bytes give no text at all.
    const PropertyCase cases[] = {
        {"plain text", os::TextData("PCI bus 2, device 0, function 0"), "PCI bus 2, device 0, function 0"},
        {"accented text", os::TextData(kAccented1252), kAccentedUtf8},
        {"unexpanded text", os::TextData("%SystemRoot%\\x", os::kRegExpandSz), "%SystemRoot%\\x"},
        {"longer than the first reading", os::TextData(std::string(1500, 'x')), std::string(1500, 'x')},
        {"UTF-8 form outgrows the first reading", os::TextData(long_accented), long_utf8},
        {"text without its null", Raw(os::kRegSz, "ABC"), "ABC"},
        {"two texts", os::MultiTextData({"A", "B"}), "A\nB\n"},
        {"accented texts", os::MultiTextData({kAccented1252, "x"}), kAccentedUtf8 + "\nx\n"},
        {"texts without their nulls", Raw(os::kRegMultiSz, std::string("A\0B", 3)), "A\nB\n"},
        {"list of one empty text", Raw(os::kRegMultiSz, std::string(1, '\0')), "\n"},
        {"empty multi-text", Raw(os::kRegMultiSz, ""), ""},
    };
    CheckProperties(std::begin(cases), std::end(cases));
}

TEST(DeviceProperty, TextsComeBackInUtf8FromShiftJisWhenTheLanguageIsJapanese) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    SetTranslatorLanguage("ja", false);
    const PropertyCase cases[] = {
        {"katakana", os::TextData(kKatakanaSjis), kKatakanaUtf8},
        {"katakana list", os::MultiTextData({kKatakanaSjis, "PCI"}), kKatakanaUtf8 + "\nPCI\n"},
        {"ASCII unchanged", os::TextData("PCI bus 2"), "PCI bus 2"},
    };
    CheckProperties(std::begin(cases), std::end(cases));
}

TEST(DeviceProperty, OtherTypesAsReadAndFailuresAsNull) {
    FixtureDevice fixture({{os::kSpdrpUiNumber, os::DwordData(0x01020304)},
                           {os::kSpdrpAddress, Raw(os::kRegBinary, std::string(2000, '\x5A'))}});
    std::unique_ptr<char[]> number = fixture.Property(os::kSpdrpUiNumber);
    ASSERT_NE(number, nullptr);
    // The number is stored low byte first, so 0x01020304 reads 04 03 02 01. The fifth byte
    // compared is a null that follows the data.
    EXPECT_EQ(std::string(number.get(), 5), std::string("\x04\x03\x02\x01\0", 5));
    std::unique_ptr<char[]> binary = fixture.Property(os::kSpdrpAddress);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(std::string(binary.get()), std::string(2000, '\x5A'));

    EXPECT_EQ(fixture.Property(os::kSpdrpFriendlyName), nullptr);
    os::DeviceInfoData stranger;
    stranger.device_instance = 99;
    EXPECT_EQ(GetDeviceRegistryProperty(fixture.set, &stranger, os::kSpdrpUiNumber), nullptr);
}

TEST(DeviceProperty, QueryReportsTheConvertedSizeWhenTheBufferIsShort) {
    FixtureDevice fixture({{os::kSpdrpDeviceDesc, os::TextData(kAccented1252)}});
    // Sizes of 0, 11 and 12 bytes are tried. Eleven holds the local word and its null but not the
    // UTF-8 form, so the call still fails with 122, insufficient buffer, and asks for 12.
    struct Case {
        const char* name;
        int buffer_size;
        bool read;
        int error;
    } const cases[] = {
        {"no buffer", 0, false, 122},
        {"room for the local form only", static_cast<int>(kAccented1252.size() + 1), false, 122},
        {"room for the UTF-8 form", static_cast<int>(kAccentedUtf8.size() + 1), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buffer(64, 0xEE);
        uint32_t type = 0, required = 0;
        int error = -1;
        EXPECT_EQ(QueryDeviceRegistryProperty(fixture.set, &fixture.device, os::kSpdrpDeviceDesc, &type,
                                              c.buffer_size > 0 ? buffer.data() : nullptr, c.buffer_size,
                                              &required, &error),
                  c.read);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(type, os::kRegSz);
        EXPECT_EQ(required, kAccentedUtf8.size() + 1);
        if (c.read) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), kAccentedUtf8);
        } else if (c.buffer_size > 0) {
            // After a failure for lack of room the buffer still holds the local bytes; no part of
            // the UTF-8 form has been written over them.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), kAccented1252.size()),
                      kAccented1252);
        }
    }
}

TEST(DeviceProperty, ReadingsAreLoggedWhileVerbose) {
    FixtureDevice fixture({{os::kSpdrpUiNumber, os::DwordData(3)}});
    std::string log;
    os::SetDebugOutputSink([&](const char* text) { log += text; });
    SetVerbose(true);
    std::unique_ptr<char[]>(fixture.Property(os::kSpdrpUiNumber));
    std::unique_ptr<char[]>(fixture.Property(os::kSpdrpMfg));
    SetVerbose(false);
    os::SetDebugOutputSink({});
    // The first two lines come from the number, which has type 4 (REG_DWORD) and is 4 bytes long.
    // The last comes from the property the device lacks, and its system text brings its own line
    // ending inside the brackets.
    EXPECT_EQ(log,
              "PropertyRegDataType is something else(4)\nRequiredSize is 4\n"
              "SetupDiGetDeviceRegistryProperty for b result is FALSE: (The data is invalid.\r\n)\n");
}

// JoinMultiSz turns each null except a final one into a newline: of the five bytes in the first
// case, those at 1 and 3 change and the one at 4 stays to end the string.
TEST(MultiText, JoinStaysInsideItsBuffer) {
    struct Case {
        const char* name;
        std::string buffer;
        uint32_t size;
        std::string joined;
    } const cases[] = {
        {"two texts", std::string("A\0B\0\0", 5), 5, std::string("A\nB\n\0", 5)},
        {"size one", std::string("\0", 1), 1, std::string("\0", 1)},
        {"size zero", std::string(), 0, std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.buffer.begin(), c.buffer.end());
        // The vector is exactly as long as the size passed. For size zero the pointer is null and
        // must not be followed.
        JoinMultiSz(buffer.empty() ? nullptr : buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.joined);
    }
    std::unique_ptr<char[]> exact(new char[1]());
    JoinMultiSz(exact.get(), 1);
    // Size zero with a real pointer: an unsigned size - 1 would wrap round to 4294967295, so zero
    // needs to be handled before such a sum.
    JoinMultiSz(exact.get(), 0);
    EXPECT_EQ(exact[0], '\0');
}

// Each test sets its keys in the machine's registry; the next finds the empty machine's registry again.
class RegistryValue : public ::testing::Test {
  protected:
    void TearDown() override { os::ClearRegistry(); }
};

TEST_F(RegistryValue, EnumeratedValuesHaveUtf8Texts) {
    const char kKey[] = "HKLM\\SOFTWARE\\Suite\\Values";
    os::SetRegistryKey(kKey);
    // Here nulls stay as separators. The open list A, null, B grows from 3 bytes to 5, as B gets
    // its null and the list its own. An empty text becomes a single null, but an empty list stays
    // at zero bytes, and numbers and binary data pass unchanged.
    struct Case {
        const char* name;
        os::RegistryData stored;
        Bytes expected;
    } const cases[] = {
        {"Accented", os::TextData(kAccented1252), BytesOf(kAccentedUtf8 + '\0')},
        {"Unterminated", Raw(os::kRegSz, "ABC"), BytesOf(std::string("ABC\0", 4))},
        {"Empty", Raw(os::kRegSz, ""), Bytes{0}},
        {"Expand", os::TextData("%TEMP%", os::kRegExpandSz), BytesOf(std::string("%TEMP%\0", 7))},
        {"List", os::MultiTextData({kAccented1252, "B"}), BytesOf(kAccentedUtf8 + '\0' + "B" + '\0' + '\0')},
        {"OpenList", Raw(os::kRegMultiSz, std::string("A\0B", 3)), BytesOf(std::string("A\0B\0\0", 5))},
        {"EmptyList", Raw(os::kRegMultiSz, ""), Bytes{}},
        {"Number", os::DwordData(0x10), Bytes{0x10, 0, 0, 0}},
        {"Binary", Raw(os::kRegBinary, std::string("\0\xff", 2)), Bytes{0, 0xff}},
    };
    // Enumeration follows the order in which values were set, not their names; the loop below
    // pairs index with case on that basis.
    for (const Case& c : cases) os::SetRegistryValue(kKey, c.name, c.stored);
    os::RegistryKey key = nullptr;
    ASSERT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, "SOFTWARE\\Suite\\Values", 0, os::kKeyRead, &key), 0);
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name;
        Bytes data{1, 2, 3};
        uint32_t type = 99;
        EXPECT_EQ(EnumRegistryValue(key, index++, name, data, type), 0);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(type, c.stored.type);
        EXPECT_EQ(data, c.expected);
    }
    std::string name = "old";
    Bytes data{1};
    uint32_t type = 0;
    // index is now 9, one past the last value. The call answers 259 and also empties name and
    // data, so old contents cannot be mistaken for a value.
    EXPECT_EQ(EnumRegistryValue(key, index, name, data, type), 259);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(data.empty());
    os::RegCloseKey(key);
}

TEST_F(RegistryValue, LongestNameFitsAndTooLongOnesFail) {
    const char kKey[] = "HKLM\\SOFTWARE\\Suite\\Names";
    // Setting a value also creates its key, as no SetRegistryKey call comes before.
    os::SetRegistryValue(kKey, std::string(254, 'n'), os::DwordData(1));
    os::SetRegistryValue(kKey, std::string(300, 'm'), os::DwordData(2));
    os::RegistryKey key = nullptr;
    ASSERT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine, "SOFTWARE\\Suite\\Names", 0, os::kKeyRead, &key), 0);
    std::string name;
    Bytes data;
    uint32_t type = 0;
    EXPECT_EQ(EnumRegistryValue(key, 0, name, data, type), 0);
    EXPECT_EQ(name, std::string(254, 'n'));
    // A name of 300 characters is reported as 234, more data, and the data comes back empty.
    EXPECT_EQ(EnumRegistryValue(key, 1, name, data, type), 234);
    EXPECT_TRUE(data.empty());
    os::RegCloseKey(key);
}

}  // namespace
