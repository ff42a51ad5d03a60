/*
 * Exercises the WMI wrappers against a small device namespace, root\test, which most tests install
 * before connecting. Control runs from a connected WmiConnection either to a WmiEnumerator, which
 * hands out query results one object at a time, or to a WmiObjectRef fetched by path, whose
 * readers turn variants into texts, integers and arrays. Failure and absence often show as a null
 * pointer, an empty text or a zero, so the expectations pin those values as closely as the
 * HRESULTs. The repository, the call observer and COM security are shared by the whole process,
 * while COM initialisation belongs to the thread, which is why some cases run on threads of their
 * own.
 */
#include "platform/wmiconnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "wmitestrepository.h"

namespace {

namespace w = os::wmi;

// Besides labelling traces, this supplies the expected bytes for GetPropertyString. That
// comparison therefore leans on WideToCodePage, which is checked against literal bytes in
// TextConversionAndWqlEscapes.
std::string Narrow(const std::wstring& text) { return WideToCodePage(text, CP_UTF8); }

// Drains the enumerator until Next gives null, so the caller finds it at its end afterwards. The
// set drops order and duplicates: an object delivered twice would go unnoticed. Next's raw pointer
// is read before the following call and not freed here, unlike the unique_ptr that GetObjectByPath
// hands over.
std::set<std::wstring> Names(WmiEnumerator& enumerator, const wchar_t* property = L"Name") {
    std::set<std::wstring> names;
    while (WmiObjectRef* object = enumerator.Next()) names.insert(object->GetPropertyText(property));
    return names;
}

// COM security can be set once per process and outlives Disconnect. The second Connect must
// therefore return 0 even though setting security again would answer kRpcETooLate.
TEST(WmiConnection, TwoConnectionsInARowConnectAndKeepTheFirstSecurity) {
    tervox::test::InstallDeviceNamespace();
    WmiConnection first;
    EXPECT_EQ(first.Connect(L"root\\test"), 0);
    EXPECT_EQ(first.ServerName(), L"TESTSRV");
    EXPECT_EQ(first.CodePage(), 65001);
    EXPECT_EQ(first.CodePageName(), "UTF-8");
    // The first connection set the process's security; nobody can set it again.
    EXPECT_EQ(w::CoInitializeSecurity(w::kRpcCAuthnLevelDefault, w::kRpcCImpLevelImpersonate, 0),
              w::kRpcETooLate);
    first.Disconnect();
    EXPECT_EQ(first.ServerName(), L"");
    WmiConnection second;
    EXPECT_EQ(second.Connect(L"root\\test"), 0);
    EXPECT_EQ(second.ServerName(), L"TESTSRV");
    // Declared after the connection whose address it is given, so it is destroyed first.
    WmiEnumerator enumerator(&second);
    EXPECT_EQ(enumerator.ExecQuery(L"SELECT * FROM Test_Single"), 0);
    EXPECT_NE(enumerator.Next(), nullptr);
}

// Owns copies of one observed call's fields, so the records can be compared after the call has
// ended. Equality takes in all four fields, and comparing whole vectors also catches a missing,
// extra or reordered call.
struct RecordedCall {
    std::string operation;
    std::wstring text;
    int64_t flags;
    int64_t extra;
    bool operator==(const RecordedCall& o) const {
        return operation == o.operation && text == o.text && flags == o.flags && extra == o.extra;
    }
};

// gtest prints mismatching records through this operator. It has to stand in the same namespace as
// RecordedCall, because gtest finds it by argument-dependent lookup; without it a failure would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
    return out << call.operation << "(" << Narrow(call.text) << ", " << call.flags << ", " << call.extra
               << ")";
}

// Makes one call of each kind on a fresh connection and compares the complete sequence that
// reaches the WMI layer. Changing a flag, or adding a round trip to any of these methods, needs a
// matching change in the expected list.
TEST(WmiConnection, CallsCarryTheFlagsTheClientIsToPass) {
    tervox::test::InstallDeviceNamespace();
    std::vector<RecordedCall> calls;
    w::SetWmiCallObserver([&calls](const w::WmiCall& call) {
        calls.push_back({call.operation, call.text, call.flags, call.extra});
    });
    {
        WmiConnection connection;
        ASSERT_EQ(connection.Connect(L"root\\test"), 0);
        WmiEnumerator enumerator(&connection);
        enumerator.ExecQuery(L"SELECT * FROM Test_Single");
        enumerator.Next();
        enumerator.EnumerateInstances(L"Test_Single");
        enumerator.EnumerateClasses(L"Test_Base");
        connection.GetObjectByPath(L"Test_Single=@");
        connection.DeleteInstance(L"Test_Device.Name=\"gamma\"");
        connection.ExecMethod(L"Test_Single=@", L"Reset", nullptr);
    }
    // Detached after the inner block has destroyed the enumerator and the connection, so calls
    // observed during their destruction would be recorded as well. The expected list ends with
    // ExecMethod, so none may appear.
    w::SetWmiCallObserver(nullptr);
    // The text field differs by operation: a query carries its language as a prefix, WQL:, and
    // ExecMethod joins object path and method name with a dot. For CoInitializeSecurity, flags
    // holds the authentication level and extra the impersonation level. ExecQuery passes no flags,
    // whereas both Create...Enum calls ask for forward-only enumeration.
    const std::vector<RecordedCall> expected = {
        {"CoInitializeEx", L"", w::kCoinitMultithreaded | w::kCoinitSpeedOverMemory, 0},
        {"CoInitializeSecurity", L"2", w::kRpcCAuthnLevelPktPrivacy, w::kRpcCImpLevelImpersonate},
        {"ConnectServer", L"root\\test", 0, 0},
        {"GetObject", L"__SystemClass", 0, 0},
        {"ExecQuery", L"WQL:SELECT * FROM Test_Single", 0, 0},
        {"Next", L"", 1, 0},  // one object, no waiting
        {"CreateInstanceEnum", L"Test_Single", w::kWbemFlagForwardOnly, 0},
        {"CreateClassEnum", L"Test_Base", w::kWbemFlagForwardOnly, 0},
        {"GetObject", L"Test_Single=@", 0, 0},
        {"DeleteInstance", L"Test_Device.Name=\"gamma\"", 0, 0},
        {"ExecMethod", L"Test_Single=@.Reset", w::kWbemFlagReturnImmediately, 0},
    };
    EXPECT_EQ(calls, expected);
}

// The server part may be absent, a dot, localhost or the machine's own name, written with
// backslashes or forward slashes. Case does not matter: testsrv matches the server that calls
// itself TESTSRV. A name such as farhost is refused, as the failure cases below show.
TEST(WmiConnection, NamesThisMachineInEveryForm) {
    tervox::test::InstallDeviceNamespace();
    for (const wchar_t* name : {L"root\\test", L"ROOT\\TEST", L"\\\\.\\root\\test", L"//./root/test",
                                L"\\\\localhost\\root\\test", L"\\\\testsrv\\root\\test"}) {
        WmiConnection connection;
        EXPECT_EQ(connection.Connect(name), 0) << Narrow(name);
    }
}

// A connection that failed stays usable and behaves like one to an empty namespace. Queries and
// DeleteInstance return 0 and lookups give null, so a caller learns of the failure from Connect's
// result and not from those calls. PutInstance, given null here, is the one later call that
// reports an error.
TEST(WmiConnection, AFailedConnectionAnswersEmptyEverywhere) {
    tervox::test::InstallDeviceNamespace();
    struct Case {
        const char* name;
        const wchar_t* ns;
        bool apartment_thread;  // the thread already runs COM in the other model
        HRESULT result;
    };
    // The last case names a namespace that exists, so the changed apartment model is the sole
    // cause of its failure.
    const Case cases[] = {
        {"no such namespace", L"root\\nowhere", false, w::kWbemEInvalidNamespace},
        {"another server", L"\\\\farhost\\root\\test", false, w::kRpcSServerUnavailable},
        {"COM in another apartment model", L"root\\test", true, w::kRpcEChangedMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a thread of its own, as COM's state belongs to the thread.
        std::thread([&c] {
            if (c.apartment_thread) {
                // Inside the lambda a failed ASSERT leaves just this thread's function; the loop
                // goes on with the next case.
                ASSERT_EQ(w::CoInitializeEx(w::kCoinitApartmentThreaded), w::kSOk);
            }
            WmiConnection connection;
            EXPECT_EQ(connection.Connect(c.ns), c.result);
            EXPECT_EQ(connection.services(), nullptr);
            EXPECT_EQ(connection.ServerName(), L"");
            WmiEnumerator enumerator(&connection);
            EXPECT_EQ(enumerator.ExecQuery(L"SELECT * FROM Test_Device"), 0);
            EXPECT_EQ(enumerator.Next(), nullptr);
            EXPECT_EQ(enumerator.EnumerateInstances(L"Test_Device"), 0);
            EXPECT_EQ(enumerator.Next(), nullptr);
            EXPECT_EQ(connection.GetObjectByPath(L"Test_Device.Name=\"alpha\""), nullptr);
            EXPECT_EQ(connection.DeleteInstance(L"Test_Device.Name=\"alpha\""), 0);
            EXPECT_EQ(connection.PutInstance(nullptr), w::kWbemEFailed);
            EXPECT_EQ(connection.ExecMethod(L"Test_Single=@", L"Reset", nullptr), nullptr);
            // A failed connection gives back the COM initialisation it took, and only that.
            const HRESULT again =
                w::CoInitializeEx(c.apartment_thread ? uint32_t{w::kCoinitApartmentThreaded} : 0u);
            // CoInitializeEx answers S_OK for a thread's first initialisation and S_FALSE for a
            // further one in the same model. In the apartment case the thread's own initialisation
            // must still stand, hence S_FALSE; in the other two nothing may be left over, hence
            // S_OK. The connection is still in scope here, so the give-back has to happen within
            // the failed Connect and not in the destructor.
            EXPECT_EQ(again, c.apartment_thread ? w::kSFalse : w::kSOk);
        }).join();
    }
}

// No explicit Disconnect is made: leaving the inner block has to do the work through the
// destructor. Were one initialisation left over, starting the apartment model would answer
// kRpcEChangedMode instead of S_OK.
TEST(WmiConnection, DisconnectGivesBackTheThreadsCom) {
    tervox::test::InstallDeviceNamespace();
    std::thread([] {
        {
            WmiConnection connection;
            ASSERT_EQ(connection.Connect(L"root\\test"), 0);
        }
        // COM is no longer initialised here: the other model is free to start.
        EXPECT_EQ(w::CoInitializeEx(w::kCoinitApartmentThreaded), w::kSOk);
        w::CoUninitialize();
    }).join();
}

// Pins the WQL subset the repository understands: SELECT * with an optional condition on __CLASS,
// using =, != or <> and either kind of quote. A property list, a condition on another property, an
// unclosed quote or a missing class name gives kWbemEInvalidQuery; a well-formed query on an
// unknown class gives kWbemEInvalidClass.
TEST(WmiEnumerator, QueriesAreDeepAndFilterByClass) {
    tervox::test::InstallDeviceNamespace();
    WmiConnection connection;
    ASSERT_EQ(connection.Connect(L"root\\test"), 0);
    struct Case {
        const wchar_t* wql;
        HRESULT result;
        std::set<std::wstring> names;
    };
    // A query also returns instances of derived classes: gamma is a Test_Special, which derives
    // from Test_Device, which derives from Test_Base, so all three class names find it. The
    // __CLASS condition looks at the instance's own class instead, so <> 'Test_Device' drops alpha
    // and beta and keeps gamma.
    const Case cases[] = {
        {L"SELECT * FROM Test_Device", 0, {L"alpha", L"beta", L"gamma"}},
        {L"SELECT * FROM Test_Base", 0, {L"alpha", L"beta", L"gamma"}},
        {L"select * from test_device where __class = \"Test_Special\"", 0, {L"gamma"}},
        {L"SELECT * FROM Test_Device WHERE __CLASS != \"test_special\"", 0, {L"alpha", L"beta"}},
        {L"SELECT * FROM Test_Device WHERE __CLASS <> 'Test_Device'", 0, {L"gamma"}},
        {L"  SELECT  *  FROM  Test_Special  ", 0, {L"gamma"}},
        {L"SELECT Name FROM Test_Device", w::kWbemEInvalidQuery, {}},
        {L"SELECT * FROM Test_Device WHERE Name = 'alpha'", w::kWbemEInvalidQuery, {}},
        {L"SELECT * FROM Test_Device WHERE __CLASS = \"Test_Special", w::kWbemEInvalidQuery, {}},
        {L"SELECT * FROM", w::kWbemEInvalidQuery, {}},
        {L"", w::kWbemEInvalidQuery, {}},
        {L"SELECT * FROM Test_Nothing", w::kWbemEInvalidClass, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.wql));
        WmiEnumerator enumerator(&connection);
        EXPECT_EQ(enumerator.ExecQuery(c.wql), c.result);
        // For the failing queries this expects an empty set: after an error Next gives null at
        // once.
        EXPECT_EQ(Names(enumerator), c.names);
        enumerator.Close();
        EXPECT_EQ(enumerator.Next(), nullptr) << "closed";
    }
}

// One enumerator serves the whole sequence, so starting an enumeration has to work whatever the
// last one returned. EnumerateClasses leaves out the class it is given but goes down through all
// levels: Test_Base yields its child Test_Device and its grandchild Test_Special. An empty name
// lists the whole namespace, __SystemClass included.
TEST(WmiEnumerator, EnumeratesInstancesAndClassesBelowAClass) {
    tervox::test::InstallDeviceNamespace();
    WmiConnection connection;
    ASSERT_EQ(connection.Connect(L"root\\test"), 0);
    WmiEnumerator enumerator(&connection);
    EXPECT_EQ(enumerator.EnumerateInstances(L"Test_Device"), 0);
    EXPECT_EQ(Names(enumerator), (std::set<std::wstring>{L"alpha", L"beta", L"gamma"}));
    EXPECT_EQ(enumerator.EnumerateInstances(L"Test_Nothing"), w::kWbemEInvalidClass);
    EXPECT_EQ(enumerator.Next(), nullptr);
    EXPECT_EQ(enumerator.EnumerateClasses(L"Test_Base"), 0);
    EXPECT_EQ(Names(enumerator, L"__CLASS"), (std::set<std::wstring>{L"Test_Device", L"Test_Special"}));
    EXPECT_EQ(enumerator.EnumerateClasses(L""), 0);
    EXPECT_EQ(Names(enumerator, L"__CLASS"),
              (std::set<std::wstring>{L"__SystemClass", L"Test_Base", L"Test_Device", L"Test_Special",
                                      L"Test_Single", L"Test_Link"}));
    EXPECT_EQ(enumerator.EnumerateClasses(L"Test_Nothing"), w::kWbemEInvalidClass);
    // A new query replaces the one before, wherever that stood.
    ASSERT_EQ(enumerator.ExecQuery(L"SELECT * FROM Test_Device"), 0);
    // Stops after one of three devices, so the rest are still pending when the next query starts.
    // The null after the single Test_Single shows that none of them leaked into the new results.
    ASSERT_NE(enumerator.Next(), nullptr);
    ASSERT_EQ(enumerator.ExecQuery(L"SELECT * FROM Test_Single"), 0);
    WmiObjectRef* single = enumerator.Next();
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetPropertyText(L"__CLASS"), L"Test_Single");
    EXPECT_EQ(enumerator.Next(), nullptr);
}

// Gives each reader test a live connection and the instance alpha, whose properties cover the
// value types. A failed ASSERT in SetUp makes gtest skip the test body, so the bodies may use
// alpha without a null check.
class WmiObjectReaders : public testing::Test {
  protected:
    void SetUp() override {
        tervox::test::InstallDeviceNamespace();
        ASSERT_EQ(connection.Connect(L"root\\test"), 0);
        alpha = connection.GetObjectByPath(L"Test_Device.Name=\"alpha\"");
        ASSERT_NE(alpha, nullptr);
    }
    // Members are destroyed in reverse order: alpha is released first, while the connection and
    // the thread's COM initialisation still stand. Swapping the two would release the object after
    // the connection has gone.
    WmiConnection connection;
    std::unique_ptr<WmiObjectRef> alpha;
};

TEST_F(WmiObjectReaders, PropertyTextsAreTheVariantConversion) {
    struct Case {
        const wchar_t* property;
        std::wstring text;
    };
    // Dword stores 0xFFFFFFFF and so reads as -1; Flag reads as -1 because that is automation's
    // value for true. A null property, an unknown name and an array all give the empty text, so an
    // empty result does not tell a caller which of them it met.
    const Case cases[] = {
        {L"Byte", L"200"},
        {L"Word", L"65535"},
        {L"Dword", L"-1"},  // uint32 comes as a signed 32-bit value, as WMI delivers it
        {L"Signed", L"-5"},
        {L"Short", L"-2"},
        {L"Big", L"18446744073709551615"},
        {L"Flag", L"-1"},
        {L"Ratio", L"2.5"},
        {L"When", L"20240131120000.000000+060"},
        {L"Caption", L"Disk <0> & \"main\" 'A'"},
        {L"Nothing", L""},  // null
        {L"NoSuchProperty", L""},
        {L"Words", L""},  // an array does not convert
        {L"__CLASS", L"Test_Device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.property));
        EXPECT_EQ(alpha->GetPropertyText(c.property), c.text);
        EXPECT_EQ(alpha->GetPropertyString(c.property, CP_UTF8), Narrow(c.text));
    }
    auto beta = connection.GetObjectByPath(L"Test_Device.Name=\"beta\"");
    ASSERT_NE(beta, nullptr);
    // A reference property reads as a full path with server and namespace, not as the short form
    // used for the lookup.
    EXPECT_EQ(beta->GetPropertyText(L"Owner"), L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\"");
}

// Zero serves both as a value and as the answer for a null, missing or unsupported property, so
// callers cannot tell them apart through these readers.
TEST_F(WmiObjectReaders, IntegerReadersTakeOnlyTheirTypes) {
    struct Case {
        const wchar_t* property;
        uint16_t uint16;
        int32_t int32;
        uint32_t integer;
    };
    // The uint16 reader keeps the low 16 bits of a 32-bit value: Signed is -5, or 0xFFFFFFFB, and
    // comes out as 0xFFFB. The int32 reader returns the same bits as -5, and the integer reader
    // returns them unsigned.
    const Case cases[] = {
        {L"Word", 0xFFFF, 0xFFFF, 0xFFFF},
        {L"Dword", 0xFFFF, -1, 0xFFFFFFFF},
        {L"Signed", 0xFFFB, -5, 0xFFFFFFFB},
        {L"Short", 0, 0, 0xFFFFFFFE},  // sint16: sign-extended by the integer reader only
        {L"Byte", 0, 0, 0},            // an unsigned byte is none of these
        {L"Big", 0, 0, 0},             // 64-bit values are texts
        {L"Caption", 0, 0, 0},
        {L"Nothing", 0, 0, 0},
        {L"NoSuchProperty", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.property));
        EXPECT_EQ(alpha->GetUInt16Property(c.property), c.uint16);
        EXPECT_EQ(alpha->GetInt32Property(c.property), c.int32);
        EXPECT_EQ(alpha->GetIntegerProperty(c.property), c.integer);
    }
}

// A wrong element type or a scalar gives an empty vector; a lone value is not wrapped into an
// array of one. The same element reads as 0xFFFFFFFF or -1 depending on the reader's signedness.
// The text reader is the lenient one and converts numbers, so 0xFFFF becomes 65535.
TEST_F(WmiObjectReaders, ArrayReadersTakeOnlyTheirElementTypes) {
    EXPECT_EQ(alpha->GetIntegerArrayProperty(L"Words"), (std::vector<uint32_t>{1, 2, 0xFFFF}));
    EXPECT_EQ(alpha->GetIntegerArrayProperty(L"Dwords"), (std::vector<uint32_t>{0xFFFFFFFF, 7}));
    EXPECT_TRUE(alpha->GetIntegerArrayProperty(L"Texts").empty());
    EXPECT_TRUE(alpha->GetIntegerArrayProperty(L"Dword").empty());
    EXPECT_EQ(alpha->GetInt32ArrayProperty(L"Dwords"), (std::vector<int32_t>{-1, 7}));
    EXPECT_TRUE(alpha->GetInt32ArrayProperty(L"Texts").empty());
    EXPECT_EQ(alpha->GetTextArrayProperty(L"Words"), (std::vector<std::wstring>{L"1", L"2", L"65535"}));
    EXPECT_EQ(alpha->GetStringArrayProperty(L"Texts"), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(alpha->GetTextArrayProperty(L"Caption").empty());
    EXPECT_TRUE(alpha->GetTextArrayProperty(L"NoSuchProperty").empty());
}

TEST_F(WmiObjectReaders, QualifiersKeysAndDerivation) {
    struct Case {
        const char* name;
        std::wstring path;
        bool abstract;
        bool keys;
        bool inherits_base;
        std::wstring description;
    };
    // The rows show what passes down the hierarchy. Being abstract stays with Test_Base, whereas
    // its keys reach the subclasses and their instances, and Test_Device's description reaches
    // gamma through Test_Special. HasKeys looks at the definition and not at the path: Test_Base
    // has keys although its path names none, and the singleton has none.
    const Case cases[] = {
        {"abstract class", L"Test_Base", true, true, false, L""},
        {"concrete subclass", L"Test_Device", false, true, true, L"A device"},
        {"instance", L"Test_Device.Name=\"alpha\"", false, true, true, L"A device"},
        {"instance of a subclass", L"Test_Special.Name=\"gamma\"", false, true, true, L"A device"},
        {"singleton", L"Test_Single=@", false, false, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = connection.GetObjectByPath(c.path);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->IsAbstract(), c.abstract);
        EXPECT_EQ(object->HasKeys(), c.keys);
        // The lower-case name checks that ancestors are matched without regard to case.
        EXPECT_EQ(object->InheritsFrom(L"test_base"), c.inherits_base);
        EXPECT_EQ(object->GetQualifierText(L"Description"), c.description);
    }
    auto device_class = connection.GetObjectByPath(L"Test_Device");
    EXPECT_EQ(device_class->GetQualifierString(L"Locale"), "1033");
    EXPECT_EQ(alpha->GetQualifierText(L"Locale"), L"") << "a qualifier that does not flow to instances";
    EXPECT_FALSE(alpha->InheritsFrom(L"Test_Device")) << "a class is not its own ancestor";
}

TEST_F(WmiObjectReaders, SystemPropertiesAreComputed) {
    // Class and key are spelled in other cases than the stored ones. The __CLASS and __RELPATH
    // rows below expect the stored spelling, so those values must come from the object and not
    // echo the requested path.
    auto gamma = connection.GetObjectByPath(L"test_special.name=\"GAMMA\"");
    ASSERT_NE(gamma, nullptr) << "paths find instances whatever the case";
    auto device_class = connection.GetObjectByPath(L"Test_Device");
    struct Case {
        const wchar_t* property;
        std::wstring instance;
        std::wstring cls;
    };
    // __GENUS is 2 for an instance and 1 for a class. __DYNASTY names the topmost ancestor, so it
    // is Test_Base in both columns, while __SUPERCLASS goes up one level and differs.
    const Case cases[] = {
        {L"__GENUS", L"2", L"1"},
        {L"__CLASS", L"Test_Special", L"Test_Device"},
        {L"__SUPERCLASS", L"Test_Device", L"Test_Base"},
        {L"__DYNASTY", L"Test_Base", L"Test_Base"},
        {L"__RELPATH", L"Test_Special.Name=\"gamma\"", L"Test_Device"},
        {L"__PROPERTY_COUNT", L"16", L"16"},
        {L"__SERVER", L"TESTSRV", L"TESTSRV"},
        {L"__NAMESPACE", L"root\\test", L"root\\test"},
        {L"__PATH", L"\\\\TESTSRV\\root\\test:Test_Special.Name=\"gamma\"",
         L"\\\\TESTSRV\\root\\test:Test_Device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.property));
        EXPECT_EQ(gamma->GetPropertyText(c.property), c.instance);
        EXPECT_EQ(device_class->GetPropertyText(c.property), c.cls);
    }
    // Ancestors come nearest first, and the object's own class is left out.
    EXPECT_EQ(gamma->GetTextArrayProperty(L"__DERIVATION"),
              (std::vector<std::wstring>{L"Test_Device", L"Test_Base"}));
    auto single = connection.GetObjectByPath(L"Test_Single=@");
    EXPECT_EQ(single->GetPropertyText(L"__RELPATH"), L"Test_Single=@");
    EXPECT_EQ(single->GetPropertyText(L"__SUPERCLASS"), L"") << "null for a root class";
}

// Follows one object through its life, and the steps depend on each other: spawn, fill in the key,
// put, change, put again, delete. The repository changes only at PutInstance and DeleteInstance,
// so the test fetches the object again to see what was stored.
TEST_F(WmiObjectReaders, InstancesAreSpawnedPutAndDeleted) {
    auto device_class = connection.GetObjectByPath(L"Test_Device");
    ASSERT_NE(device_class, nullptr);
    auto spawned = device_class->SpawnInstance();
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(connection.PutInstance(spawned.get()), w::kWbemEIllegalNull) << "a key is still null";
    ASSERT_EQ(spawned->object()->Put(L"Name", MakeVariant(L"delta")), 0);
    ASSERT_EQ(spawned->object()->Put(L"Word", MakeVariant(uint16_t{7})), 0);
    // The refused text must leave the 7 from the line above in place, as the read-back after the
    // put expects.
    EXPECT_EQ(spawned->object()->Put(L"Word", MakeVariant(L"seven")), w::kWbemETypeMismatch);
    EXPECT_EQ(connection.PutInstance(spawned.get()), 0);
    auto delta = connection.GetObjectByPath(L"Test_Device.Name=\"delta\"");
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->GetUInt16Property(L"Word"), 7);
    EXPECT_EQ(delta->PutNull(L"Word"), 0);
    EXPECT_EQ(delta->GetPropertyText(L"Word"), L"");
    EXPECT_EQ(delta->PutNull(L"NoSuchProperty"), w::kWbemENotFound);
    EXPECT_EQ(connection.GetObjectByPath(L"Test_Device.Name=\"delta\"")->GetUInt16Property(L"Word"), 7)
        << "a holder's change stays in the holder until put";
    EXPECT_EQ(connection.PutInstance(delta.get()), 0);
    EXPECT_EQ(connection.GetObjectByPath(L"Test_Device.Name=\"delta\"")->GetPropertyText(L"Word"), L"");
    EXPECT_EQ(connection.PutInstance(device_class.get()), w::kWbemEInvalidParameter)
        << "a class is no instance";
    EXPECT_EQ(connection.DeleteInstance(L"Test_Device.Name=\"delta\""), 0);
    EXPECT_EQ(connection.GetObjectByPath(L"Test_Device.Name=\"delta\""), nullptr);
    // On a live connection, deleting a missing instance is reported, in contrast to the 0 that a
    // failed connection gives.
    EXPECT_EQ(connection.DeleteInstance(L"Test_Device.Name=\"delta\""), w::kWbemENotFound);
    // Abstract classes spawn, but their instances are not stored.
    auto base = connection.GetObjectByPath(L"Test_Base")->SpawnInstance();
    ASSERT_NE(base, nullptr);
    // The key is filled in so that the refusal below comes from the class being abstract and not
    // from a null key.
    base->object()->Put(L"Name", MakeVariant(L"epsilon"));
    EXPECT_EQ(connection.PutInstance(base.get()), w::kWbemEInvalidOperation);
    EXPECT_EQ(alpha->SpawnInstance(), nullptr) << "only a class spawns";
}

// ExecMethod gives null for an existing object, for a missing one, and with or without an input
// object, so its null does not say what went wrong.
TEST_F(WmiObjectReaders, NoClassHasMethods) {
    EXPECT_EQ(alpha->GetMethodInParameters(L"Reset"), nullptr);
    EXPECT_EQ(alpha->GetMethodOutParameters(L"Reset"), nullptr);
    EXPECT_EQ(connection.ExecMethod(L"Test_Device.Name=\"alpha\"", L"Reset", nullptr), nullptr);
    EXPECT_EQ(connection.ExecMethod(L"Test_Device.Name=\"nobody\"", L"Reset", alpha.get()), nullptr);
}

// Null covers several causes alike: a malformed path, an unknown class or instance, another
// namespace, and a property that is not a key. Owner exists on Test_Device, as beta's reference
// shows, yet it cannot identify an instance.
TEST_F(WmiObjectReaders, MissingObjectsGiveNullHolders) {
    for (const wchar_t* path : {L"", L"Test_Nothing", L"Test_Device.Name=\"nobody\"", L"Test_Device.Name=",
                                L"Test_Device.Owner=\"alpha\"", L"root\\nowhere:Test_Device"}) {
        EXPECT_EQ(connection.GetObjectByPath(path), nullptr) << Narrow(path);
    }
    EXPECT_NE(connection.GetObjectByPath(L"\\\\.\\root\\test:Test_Device=\"alpha\""), nullptr)
        << "the unnamed key";
    EXPECT_NE(connection.GetObjectByPath(L"Test_Base.Name=\"gamma\""), nullptr) << "by a superclass";
}

TEST_F(WmiObjectReaders, AnEmptyHolderAnswersNothing) {
    WmiObjectRef empty(nullptr);
    // This is the holder's own Release, not unique_ptr's release: it drops the object inside,
    // while alpha still owns the holder. The loop can therefore use alpha.get(), and must see the
    // same answers as from a holder built on null.
    alpha->Release();
    for (WmiObjectRef* holder : {&empty, alpha.get()}) {
        EXPECT_EQ(holder->object(), nullptr);
        EXPECT_EQ(holder->Clone(), nullptr);
        EXPECT_FALSE(holder->IsAbstract());
        EXPECT_FALSE(holder->HasKeys());
        EXPECT_FALSE(holder->InheritsFrom(L"Test_Base"));
        EXPECT_EQ(holder->GetPropertyText(L"Name"), L"");
        EXPECT_EQ(holder->GetIntegerProperty(L"Dword"), 0u);
        EXPECT_TRUE(holder->GetTextArrayProperty(L"Texts").empty());
        EXPECT_EQ(holder->GetObjectText(CP_UTF8, false, false), "");
        EXPECT_EQ(holder->PutNull(L"Name"), w::kWbemEFailed);
        EXPECT_EQ(holder->SpawnInstance(), nullptr);
        EXPECT_EQ(connection.PutInstance(holder), w::kWbemEFailed);
    }
}

TEST(WmiValues, BuildersGiveTheAutomationTypes) {
    struct Case {
        const char* name;
        VARIANT value;
        uint16_t vt;
        std::wstring text;
    };
    // The braced types and the casts choose the overload, and so the variant type. Built values
    // keep their unsigned types, so 4000000000 stays positive here, unlike the uint32 property
    // above that is delivered as a signed value.
    const Case cases[] = {
        {"text", MakeVariant(L"abc"), w::kVtBstr, L"abc"},
        {"null text", MakeVariant(static_cast<const wchar_t*>(nullptr)), w::kVtBstr, L""},
        {"true", MakeVariant(true), w::kVtBool, L"-1"},
        {"false", MakeVariant(false), w::kVtBool, L"0"},
        {"int8", MakeVariant(int8_t{-3}), w::kVtI1, L"-3"},
        {"uint8", MakeVariant(uint8_t{250}), w::kVtUi1, L"250"},
        {"int16", MakeVariant(int16_t{-300}), w::kVtI2, L"-300"},
        {"uint16", MakeVariant(uint16_t{65000}), w::kVtUi2, L"65000"},
        {"int32", MakeVariant(int32_t{-70000}), w::kVtI4, L"-70000"},
        {"uint32", MakeVariant(uint32_t{4000000000u}), w::kVtUi4, L"4000000000"},
        {"int64", MakeVariant(int64_t{-5000000000}), w::kVtI8, L"-5000000000"},
        {"uint64", MakeVariant(uint64_t{18000000000000000000u}), w::kVtUi8, L"18000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.vt, c.vt);
        std::wstring text;
        EXPECT_EQ(w::VariantToText(c.value, &text), 0);
        EXPECT_EQ(text, c.text);
    }
    // A null pointer and an empty text both convert to the empty text; null_text marks the variant
    // that was built from a null pointer.
    EXPECT_TRUE(MakeVariant(static_cast<const wchar_t*>(nullptr)).null_text);
    // Automation's true is a 16-bit -1, which is 0xFFFF, with no sign extension into the higher
    // bits.
    EXPECT_EQ(MakeVariant(true).bits, 0xFFFFu);
}

// Escaping puts a backslash before each backslash and double quote and changes nothing else in
// these samples, so PCI\VEN becomes PCI\\VEN.
TEST(WmiValues, TextConversionAndWqlEscapes) {
    EXPECT_EQ(EscapeWqlString(L"PCI\\VEN_8086&DEV_\"1\""), L"PCI\\\\VEN_8086&DEV_\\\"1\\\"");
    EXPECT_EQ(EscapeWqlString(L"plain text"), L"plain text");
    // U+00FC takes two bytes in UTF-8, C3 BC, and the single byte FC in code page 1252. The hex
    // escapes end at the n because it is no hex digit; a letter from a to f there would be
    // swallowed into the escape.
    EXPECT_EQ(WideToCodePage(L"Gr\u00fcn", CP_UTF8), "Gr\xc3\xbcn");
    EXPECT_EQ(WideToCodePage(L"Gr\u00fcn", 1252), "Gr\xfcn");
    EXPECT_EQ(CodePageToWide("Gr\xc3\xbcn", CP_UTF8), L"Gr\u00fcn");
    EXPECT_EQ(WideToCodePage(L"", CP_UTF8), "");
    EXPECT_EQ(CodePageToWide("", CP_UTF8), L"");
}

TEST(WmiConnection, TheEmptyMachineHasWmisNamespacesButNoDevices) {
    // No test repository: the machine's own, which for the empty machine holds no instances.
    os::wmi::ReplaceMachineRepository(nullptr);
    WmiConnection connection;
    ASSERT_EQ(connection.Connect(L"\\\\.\\root\\cimv2"), 0);
    EXPECT_FALSE(connection.ServerName().empty());
    WmiEnumerator enumerator(&connection);
    // The namespace opens but does not define the class, so the caller gets kWbemEInvalidClass and
    // not a successful, empty enumeration.
    EXPECT_EQ(enumerator.EnumerateInstances(L"Win32_PnPEntity"), w::kWbemEInvalidClass);
    EXPECT_EQ(enumerator.Next(), nullptr);
    // Opened while the first connection is still alive on the same thread, so two connections have
    // to coexist and not just follow one another.
    WmiConnection raw;
    ASSERT_EQ(raw.Connect(L"root\\wmi"), 0);
    WmiEnumerator tables(&raw);
    EXPECT_EQ(tables.ExecQuery(L"select * from MSSmBios_RawSMBiosTables"), w::kWbemEInvalidClass);
}

}  // namespace
