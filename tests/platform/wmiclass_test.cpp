/*
 * Checks the WMI client by installing a small repository with known contents and reading it back
 * through the client's calls. The client is given only a namespace, so the repository reaches it
 * through state shared by the process and has to be installed before the client connects. A read
 * then goes in a fixed order: query, step to an object, fetch a property, and convert the value
 * fetched last. Installed contents are either an SMBIOS table, taken from dumps or sysfs files, or
 * one instance with values of many types. COM state belongs to the thread or the process, so tests
 * that depend on it run in their own.
 */
#include "platform/wmiclass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "os/linux/dmitables.h"
#include "os/machine.h"
#include "os/wmismbios.h"
#include "support/freshprocess.h"
#include "support/testenvironment.h"
#include "wmitestrepository.h"

namespace {

using os::wmi::Variant;
using tervox::test::WmiProperty;
using tervox::test::WmiTestRepository;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(os::ReadWholeFile(path, &bytes)) << path;
    return bytes;
}

// Opening the stream truncates an existing file, so a shorter text can replace a longer one. The
// directory must exist already, since the stream does not create it.
void WriteBytes(const std::string& path, const uint8_t* bytes, size_t count) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// Reads the table the way the SMBIOS reader does.
struct ReadTable {
    // The start values are ones the tests do not expect, so a step that was not reached shows up
    // in the comparison.
    int query = -1;
    int next = -1;
    uint32_t size = 0;
    std::vector<uint8_t> data;
    uint32_t copied = 0;
    uint8_t major = 0xEE;
    uint8_t minor = 0xEE;
};

ReadTable ReadRawSmbios() {
    ReadTable read;
    WmiClass wmi("root\\wmi");
    read.query = wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables");
    // Stepping is tried only after a query that succeeded. With no object the function returns
    // early, leaving data empty and both versions at 0xEE.
    read.next = read.query == 0 ? wmi.Next() : 0;
    if (read.next != 1) return read;
    EXPECT_EQ(wmi.GetUInt32Property("Size", &read.size), 0);
    read.data.resize(read.size);
    EXPECT_EQ(wmi.GetByteArrayProperty("SMBiosData", read.data.data(), read.size, &read.copied), 0);
    EXPECT_EQ(wmi.GetUInt8Property("SmbiosMajorVersion", &read.major), 0);
    EXPECT_EQ(wmi.GetUInt8Property("SmbiosMinorVersion", &read.minor), 0);
    return read;
}

// The builder is a local that is gone when a test starts its query, so what Install puts in place
// must not depend on it.
void InstallTable(const os::wmi::RawSmbiosTable& table) {
    WmiTestRepository repository;
    os::wmi::AddRawSmbiosTables(*repository.repository(), table);
    repository.Install();
}

struct DumpCase {
    const char* file;
    uint8_t major;
    uint8_t minor;
};

// Two tests share this list. A dump added here needs its table at offset 0x20, because both
// compare against the file from there on.
constexpr DumpCase kDumps[] = {
    {"aic-ha401-lb2.bin", 2, 8},
    {"supermicro-x10sll-f.bin", 2, 7},
    {"asus-rs520-e9-rs8.bin", 3, 2},
    {"dell-poweredge-anon-smbios32.bin", 3, 2},
};

TEST(WmiClass, ReadsTheRawTableAndVersionOfDumps) {
    for (const DumpCase& c : kDumps) {
        SCOPED_TRACE(c.file);
        const std::string path = tervox::test::SourcePath(std::string("tests/fixtures/smbios/") + c.file);
        const std::vector<uint8_t> bytes = FileBytes(path);
        os::wmi::RawSmbiosTable table;
        ASSERT_TRUE(os::wmi::ReadSmbiosDumpFile(path, &table));
        InstallTable(table);
        const ReadTable read = ReadRawSmbios();
        ASSERT_EQ(read.next, 1);
        EXPECT_EQ(read.major, c.major);
        EXPECT_EQ(read.minor, c.minor);
        // dmidecode writes the table right after the 32 bytes of the entry point.
        EXPECT_EQ(read.size, bytes.size() - 0x20);
        EXPECT_EQ(read.copied, read.size);
        // The whole table must match, not only its length: a file of 4128 bytes has to give back
        // its last 4096.
        EXPECT_EQ(read.data, std::vector<uint8_t>(bytes.begin() + 0x20, bytes.end()));
    }
}

TEST(WmiClass, ReadsTablesInTheSysfsLayout) {
    for (const DumpCase& c : kDumps) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes =
            FileBytes(tervox::test::SourcePath(std::string("tests/fixtures/smbios/") + c.file));
        const std::string dir = tervox::test::TestDirectory() + "/dmi-" + c.file;
        mkdir(dir.c_str(), 0700);
        // The 64-bit entry point starts with "_SM3_", with a '3' at index 3, and is 0x18 bytes
        // long; the older "_SM_" has an underscore there and takes 0x1F. The padding up to 0x20
        // goes into neither file.
        const size_t entry_length = bytes[0] == '_' && bytes[3] == '3' ? 0x18 : 0x1F;
        WriteBytes(dir + "/smbios_entry_point", bytes.data(), entry_length);
        WriteBytes(dir + "/DMI", bytes.data() + 0x20, bytes.size() - 0x20);
        os::wmi::RawSmbiosTable table;
        ASSERT_TRUE(os::ReadDmiTables(dir, &table));
        InstallTable(table);
        const ReadTable read = ReadRawSmbios();
        ASSERT_EQ(read.next, 1);
        EXPECT_EQ(read.major, c.major);
        EXPECT_EQ(read.minor, c.minor);
        EXPECT_EQ(read.data, std::vector<uint8_t>(bytes.begin() + 0x20, bytes.end()));
    }
}

TEST(WmiClass, MissingOrForeignDmiFilesGiveNoTable) {
    const std::string dir = tervox::test::TestDirectory() + "/dmi-bad";
    mkdir(dir.c_str(), 0700);
    os::wmi::RawSmbiosTable table;
    EXPECT_FALSE(os::ReadDmiTables(dir, &table));
    const uint8_t junk[] = {'_', 'X', 'X', '_', 0, 0, 0, 0};
    WriteBytes(dir + "/smbios_entry_point", junk, sizeof junk);
    WriteBytes(dir + "/DMI", junk, sizeof junk);
    EXPECT_FALSE(os::ReadDmiTables(dir, &table));
    // This time the anchor is right and the length byte says 0x1F, but the file ends after 7
    // bytes. DMI is still there from the step before, so the refusal is not for a missing file.
    const uint8_t short_entry[] = {'_', 'S', 'M', '_', 0x1F, 0x1F, 2};
    WriteBytes(dir + "/smbios_entry_point", short_entry, sizeof short_entry);
    EXPECT_FALSE(os::ReadDmiTables(dir, &table));
}

TEST(WmiClass, ReadsThisMachinesSysfsTable) {
    struct stat st;
    if (stat((std::string(os::kSysfsDmiTablesDirectory) + "/DMI").c_str(), &st) != 0) {
        GTEST_SKIP() << "this machine exports no SMBIOS tables";
    }
    os::wmi::RawSmbiosTable table;
    // A separate check from the one above, because stat succeeds on a file that the user may not
    // read, and Linux normally lets only root read these tables.
    if (!os::ReadDmiTables(os::kSysfsDmiTablesDirectory, &table))
        GTEST_SKIP() << "the tables are not readable";
    InstallTable(table);
    const ReadTable read = ReadRawSmbios();
    ASSERT_EQ(read.next, 1);
    EXPECT_GE(read.major, 2);
    EXPECT_EQ(read.data, FileBytes(std::string(os::kSysfsDmiTablesDirectory) + "/DMI"));
}

// A namespace with values of the types the readers meet.
void InstallValues() {
    // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. The byte array test recomputes it,
    // and both formulas must stay the same.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    // The getter tests rely on these exact values. "Missing" is declared but given no value, so it
    // reads as null, while "Empty" is an array that has no elements. "Count" is an unsigned 32-bit
    // property held as a signed -2, and the 16-bit arrays hold 32-bit elements, because WMI hands
    // these types over in the wider signed form.
    WmiTestRepository()
        .Class(L"root\\test", L"Test_Values", L"",
               {WmiProperty(L"Name", os::wmi::kCimString, true), WmiProperty(L"Byte", os::wmi::kCimUint8),
                WmiProperty(L"Missing", os::wmi::kCimUint8), WmiProperty(L"Count", os::wmi::kCimUint32),
                WmiProperty(L"Ratio", os::wmi::kCimReal32), WmiProperty(L"Flag", os::wmi::kCimBoolean),
                WmiProperty(L"Data", os::wmi::kCimUint8 | os::wmi::kCimFlagArray),
                WmiProperty(L"Empty", os::wmi::kCimUint16 | os::wmi::kCimFlagArray),
                WmiProperty(L"Words", os::wmi::kCimUint16 | os::wmi::kCimFlagArray),
                WmiProperty(L"Names", os::wmi::kCimString | os::wmi::kCimFlagArray)})
        .Instance(L"root\\test", L"Test_Values",
                  {{L"Name", tervox::test::WmiText(L"Gr\u00fcn")},
                   {L"Byte", Variant::Integer(os::wmi::kVtUi1, 0xA5)},
                   {L"Count", tervox::test::WmiI4(-2)},
                   {L"Ratio", Variant::Real32(1.5f)},
                   {L"Flag", Variant::Bool(true)},
                   {L"Data", Variant::Array(os::wmi::SafeArray::OfBytes(bytes))},
                   {L"Empty", Variant::Array(os::wmi::SafeArray::OfIntegers(os::wmi::kVtI4, {}))},
                   {L"Words", Variant::Array(os::wmi::SafeArray::OfIntegers(os::wmi::kVtI4, {1, 0xFFFF, 3}))},
                   {L"Names", Variant::Array(os::wmi::SafeArray::OfTexts({L"a", L"b"}))}})
        .Install();
}

TEST(WmiClass, QueriesAnswerAsTheCallerTestsThem) {
    InstallValues();
    struct Case {
        const char* name;
        const char* ns;
        std::string query;
        int result;
        int next;
    };
    // A client that could not connect answers 1, while a query that is refused gives a WMI error
    // code. The long text has 25 + 1100 = 1125 characters. The last case holds only while the
    // process is in the C locale, where bytes above 0x7F do not convert. Next must give 0 after
    // each failure.
    const Case cases[] = {
        {"a query of a class with an instance", "root\\test", "SELECT * FROM Test_Values", 0, 1},
        {"no such namespace", "root\\nowhere", "SELECT * FROM Test_Values", 1, 0},
        {"no such class", "root\\test", "SELECT * FROM Test_None", os::wmi::kWbemEInvalidClass, 0},
        {"a text that is not the WQL used", "root\\test", "SELECT Name FROM Test_Values",
         os::wmi::kWbemEInvalidQuery, 0},
        {"a text longer than the buffer", "root\\test", "SELECT * FROM Test_Values" + std::string(1100, ' '),
         os::wmi::kWbemEInvalidParameter, 0},
        {"a text the C locale cannot convert", "root\\test", "SELECT * FROM Test_Gr\xc3\xbcn",
         os::wmi::kWbemEInvalidParameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmiClass wmi(c.ns);
        EXPECT_EQ(wmi.ExecQuery(c.query.c_str()), c.result);
        EXPECT_EQ(wmi.Next(), c.next);
        EXPECT_EQ(wmi.Next(), 0);
    }
}

TEST(WmiClass, CallsCarryTheFlagsTheClientIsToPass) {
    InstallValues();
    std::vector<std::string> calls;
    os::wmi::SetWmiCallObserver([&calls](const os::wmi::WmiCall& call) {
        // Joins operation, text, flags and extra with single spaces, so an empty text leaves two
        // spaces in a row, as after CoInitializeEx in the expected list.
        calls.push_back(call.operation + " " + WideToMultiByteText(call.text, CP_UTF8) + " " +
                        std::to_string(call.flags) + " " + std::to_string(call.extra));
    });
    {
        // The inner block destroys the client while the observer is still set, so a call reported
        // during its teardown would also appear in the list.
        WmiClass wmi("root\\test");
        wmi.ExecQuery("SELECT * FROM Test_Values");
        wmi.Next();
    }
    // The observer holds a reference to calls, so it has to be removed before that vector goes out
    // of scope.
    os::wmi::SetWmiCallObserver(nullptr);
    const std::vector<std::string> expected = {
        "CoInitializeEx  8 0",         // multithreaded, speed over memory
        "CoInitializeSecurity 2 6 3",  // secure references; packet privacy; impersonate
        "ConnectServer root\\test 0 0", "ExecQuery WQL:SELECT * FROM Test_Values 0 0", "Next  1 0",
    };
    EXPECT_EQ(calls, expected);
}

TEST(WmiClass, ConnectsWhenTheHostSetTheSecurityFirst) {
    // COM's security is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    InstallValues();
    // The test plays the host and sets COM up before a client exists. The client's own attempt to
    // set the security then comes too late, and it must connect all the same.
    ASSERT_EQ(os::wmi::CoInitializeEx(os::wmi::kCoinitMultithreaded), os::wmi::kSOk);
    ASSERT_EQ(
        os::wmi::CoInitializeSecurity(os::wmi::kRpcCAuthnLevelDefault, os::wmi::kRpcCImpLevelImpersonate, 0),
        os::wmi::kSOk);
    // The second round shows that the first client's teardown left the host's COM in place. The
    // class name in lower case also has to match Test_Values.
    for (int round = 0; round < 2; ++round) {
        WmiClass wmi("root\\test");
        EXPECT_EQ(wmi.ExecQuery("select * from test_values"), 0);
        EXPECT_EQ(wmi.Next(), 1);
    }
    os::wmi::CoUninitialize();
}

// Once the client is gone, the thread initialises COM again to see what is left: S_OK means
// nothing was, S_FALSE means the thread's own initialisation still stands. A multithreaded one
// left behind by the client would give an error instead, as the models differ.
TEST(WmiClass, AClientWithoutConnectionHoldsNothing) {
    InstallValues();
    struct Case {
        const char* name;
        const char* ns;
        bool apartment_thread;  // the thread already runs COM in the other model
    };
    const Case cases[] = {
        {"no such namespace", "root\\nowhere", false},
        {"a namespace text that does not convert", "root\\Gr\xc3\xbcn", false},
        {"COM in another apartment model", "root\\test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a thread of its own, as COM's state belongs to the thread.
        std::thread([&c] {
            if (c.apartment_thread) {
                ASSERT_EQ(os::wmi::CoInitializeEx(os::wmi::kCoinitApartmentThreaded), os::wmi::kSOk);
            }
            {
                WmiClass wmi(c.ns);
                EXPECT_EQ(wmi.ExecQuery("SELECT * FROM Test_Values"), 1);
                EXPECT_EQ(wmi.Next(), 0);
            }
            // Whatever the client took it gave back: only the thread's own initialisation is left.
            EXPECT_EQ(os::wmi::CoInitializeEx(os::wmi::kCoinitApartmentThreaded),
                      c.apartment_thread ? os::wmi::kSFalse : os::wmi::kSOk);
        }).join();
    }
}

TEST(WmiClass, ScalarGettersLeaveTheOutputAloneOnFailure) {
    InstallValues();
    WmiClass wmi("root\\test");
    // Both variables start with values that no property holds, so a getter that writes before it
    // fails is noticed.
    uint8_t byte = 0x11;
    uint32_t word = 0x22;
    EXPECT_EQ(wmi.GetUInt8Property("Byte", &byte), os::wmi::kWbemEFailed) << "no current object yet";
    ASSERT_EQ(wmi.ExecQuery("SELECT * FROM Test_Values"), 0);
    ASSERT_EQ(wmi.Next(), 1);
    struct Case {
        const char* name;
        std::string property;
    };
    const Case failing[] = {
        {"null value", "Missing"},
        {"no such property", "Nothing"},
        {"a name longer than the buffer", std::string(1025, 'N')},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wmi.GetUInt8Property(c.property.c_str(), &byte), os::wmi::kWbemEFailed);
        EXPECT_EQ(wmi.GetUInt32Property(c.property.c_str(), &word), os::wmi::kWbemEFailed);
        EXPECT_EQ(byte, 0x11);
        EXPECT_EQ(word, 0x22u);
    }
    EXPECT_EQ(wmi.GetUInt8Property("Byte", &byte), 0);
    EXPECT_EQ(byte, 0xA5);
    // The ValueAs readers take no name: they convert the value fetched by the latest getter, so
    // each must directly follow its own.
    EXPECT_EQ(wmi.ValueAsUInt8(), 0xA5);
    // The bits are kept and only the type changes: -2 becomes 0xFFFFFFFE in the unsigned output
    // and is -2 again when read as signed.
    EXPECT_EQ(wmi.GetUInt32Property("Count", &word), 0);
    EXPECT_EQ(word, 0xFFFFFFFEu);
    EXPECT_EQ(wmi.ValueAsInt32(), -2);
    EXPECT_EQ(wmi.ValueAsInt16(), -2);
    // This call serves to fetch the value for the float reader; what lands in word is not checked.
    EXPECT_EQ(wmi.GetUInt32Property("Ratio", &word), 0);
    EXPECT_FLOAT_EQ(wmi.ValueAsFloat(), 1.5f);
    EXPECT_EQ(wmi.GetUInt8Property("Flag", &byte), 0);
    EXPECT_TRUE(wmi.ValueAsBool());
}

TEST(WmiClass, ByteArraysAreCopiedWithinTheDestination) {
    InstallValues();
    WmiClass wmi("root\\test");
    ASSERT_EQ(wmi.ExecQuery("SELECT * FROM Test_Values"), 0);
    ASSERT_EQ(wmi.Next(), 1);
    struct Case {
        const char* name;
        const char* property;
        uint32_t capacity;
        int result;
        uint32_t copied;
    };
    // A null value gives a different code from a value of the wrong type, and an array counts only
    // if its elements are bytes.
    const Case cases[] = {
        {"all 300 bytes", "Data", 300, 0, 300},
        {"a destination larger than the array", "Data", 310, 0, 300},
        {"a destination smaller than the array", "Data", 100, 0, 100},
        {"a number is no array", "Count", 300, os::wmi::kWbemETypeMismatch, 0},
        {"an array of words is no byte array", "Words", 300, os::wmi::kWbemETypeMismatch, 0},
        {"a null value", "Missing", 300, os::wmi::kWbemEFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.capacity + 8, 0xCC);  // guard bytes after the capacity
        uint32_t copied = 0;
        EXPECT_EQ(wmi.GetByteArrayProperty(c.property, buffer.data(), c.capacity, &copied), c.result);
        EXPECT_EQ(copied, c.copied);
        for (uint32_t i = 0; i < c.copied; ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7)) << i;
        // Everything past the copied bytes must be untouched, not only the guard. With capacity
        // 310 the buffer has 318 bytes, and 300 to 317 must still be 0xCC.
        for (size_t i = c.copied; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << i;
    }
}

TEST(WmiClass, WordArraysAreCheckedAndBounded) {
    InstallValues();
    WmiClass wmi("root\\test");
    ASSERT_EQ(wmi.ExecQuery("SELECT * FROM Test_Values"), 0);
    ASSERT_EQ(wmi.Next(), 1);
    struct Case {
        const char* name;
        const wchar_t* property;
        uint32_t capacity;
        int result;
        std::vector<uint16_t> expected;  // the destination afterwards
    };
    // When no word is copied, the first element still becomes 7 and the rest stay as they were,
    // even for the empty array, which counts as success. A plain number gives kWbemEFailed here,
    // while the byte array reader answers kWbemETypeMismatch for the same property. Elements are
    // cut to 16 bits, so 0xFFFF arrives unchanged.
    const Case cases[] = {
        {"an array of words", L"Words", 4, 0, {1, 0xFFFF, 3, 0xCCCC}},
        {"a destination smaller than the array", L"Words", 2, 0, {1, 0xFFFF, 0xCCCC, 0xCCCC}},
        {"an empty array", L"Empty", 4, 0, {7, 0xCCCC, 0xCCCC, 0xCCCC}},
        {"no array", L"Count", 4, os::wmi::kWbemEFailed, {7, 0xCCCC, 0xCCCC, 0xCCCC}},
        {"no such property", L"Nothing", 4, os::wmi::kWbemEFailed, {7, 0xCCCC, 0xCCCC, 0xCCCC}},
        {"an array of texts", L"Names", 4, os::wmi::kWbemETypeMismatch, {7, 0xCCCC, 0xCCCC, 0xCCCC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> buffer(4, 0xCCCC);
        uint32_t count = 99;
        EXPECT_EQ(wmi.GetUInt16ArrayProperty(c.property, buffer.data(), c.capacity, &count), c.result);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST(WmiClass, TextReadersTakeOnlyTexts) {
    InstallValues();
    WmiClass wmi("root\\test");
    ASSERT_EQ(wmi.ExecQuery("SELECT * FROM Test_Values"), 0);
    ASSERT_EQ(wmi.Next(), 1);
    uint8_t ignored = 0;
    char buffer[16];
    // The getter succeeds on a text too; it is called only to fetch the value for the readers
    // below.
    ASSERT_EQ(wmi.GetUInt8Property("Name", &ignored), 0);
    EXPECT_EQ(wmi.ValueAsUtf8(), "Gr\xc3\xbcn");
    EXPECT_EQ(wmi.ValueAsUtf8(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Gr\xc3\xbcn");
    // The text is 5 bytes in UTF-8, as its third letter takes two, so with the terminator it needs
    // 6. The count returned above leaves the terminator out.
    EXPECT_EQ(wmi.ValueAsUtf8(buffer, 5), 0) << "no room for the terminator";
    // A number read as text would have been taken for a string pointer.
    ASSERT_EQ(wmi.GetUInt32Property("Count", reinterpret_cast<uint32_t*>(buffer)), 0);
    EXPECT_EQ(wmi.ValueAsUtf8(), "");
    EXPECT_EQ(wmi.ValueAsUtf8(buffer, sizeof buffer), 0);
    uint8_t bytes[4] = {};
    // The current value is still the number from "Count", which yields no bytes either.
    EXPECT_EQ(wmi.ValueAsBytes(bytes, sizeof bytes), 0u);
}

}  // namespace
