/*
 * Checks object paths as values, and the association list that is searched with them. A
 * WbemObjectPath turns a text or a fetched object into a class name and a sorted set of keys; a
 * text that does not parse leaves both empty and raises no error. Equality and ordering must
 * agree, because paths serve as entries of sorted sets. A WmiAssociationList is first loaded
 * through a connected WmiConnection and then answers, for the path at one end of a link, which
 * object stands at the other.
 */
#include "platform/wmiobjectpath.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "wmitestrepository.h"

namespace {

using Keys = std::vector<std::pair<std::wstring, std::wstring>>;

std::string Narrow(const std::wstring& text) { return WideToCodePage(text, CP_UTF8); }

// Copies the keys in the container's own order, so comparing the result checks the sorting as well
// as the values. Keys() is called twice for one iterator range, which is valid only if both calls
// refer to the same container.
Keys KeysOf(const WbemObjectPath& path) { return Keys(path.Keys().begin(), path.Keys().end()); }

TEST(WbemObjectPath, ParsesEveryFormOfPath) {
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring class_name;
        Keys keys;  // in key-name order, ignoring case
    };
    // C++ escaping sits on top of the path's own: four backslashes in the source are two in the
    // path and one in the parsed value. One level is removed, so a path nested in a key comes out
    // ready to be parsed itself. Server and namespace are dropped, and numbers and booleans stay
    // texts. For the repeated key, K="1",k="2", the first spelling K survives with the later value
    // 2.
    const Case cases[] = {
        {"a class", L"Win32_Bus", L"Win32_Bus", {}},
        {"one key", L"Win32_Bus.DeviceID=\"PCI_BUS_0\"", L"Win32_Bus", {{L"DeviceID", L"PCI_BUS_0"}}},
        {"server and namespace, escapes resolved",
         L"\\\\RACKSRV01\\root\\cimv2:Win32_PnPEntity.DeviceID=\"PCI\\\\VEN_8086&DEV_2020\\\\3&2411E6FE&0&"
         L"00\"",
         L"Win32_PnPEntity",
         {{L"DeviceID", L"PCI\\VEN_8086&DEV_2020\\3&2411E6FE&0&00"}}},
        {"forward slashes",
         L"//./root/cimv2:Win32_Bus.DeviceID=\"PCI_BUS_3\"",
         L"Win32_Bus",
         {{L"DeviceID", L"PCI_BUS_3"}}},
        {"namespace without server",
         L"root\\cimv2:Win32_IRQResource.IRQNumber=16",
         L"Win32_IRQResource",
         {{L"IRQNumber", L"16"}}},
        {"a quoted number",
         L"Win32_PortResource.StartingAddress=\"8272\"",
         L"Win32_PortResource",
         {{L"StartingAddress", L"8272"}}},
        {"two keys, a path inside a key",
         L"Win32_PnPDevice.SystemElement=\"\\\\\\\\SRV\\\\root\\\\cimv2:Win32_PnPEntity.DeviceID=\\\"X\\\"\","
         L"SameElement=\"Win32_Bus.DeviceID=\\\"PCI_BUS_1\\\"\"",
         L"Win32_PnPDevice",
         {{L"SameElement", L"Win32_Bus.DeviceID=\"PCI_BUS_1\""},
          {L"SystemElement", L"\\\\SRV\\root\\cimv2:Win32_PnPEntity.DeviceID=\"X\""}}},
        {"an escaped quote", L"Win32_Share.Name=\"a\\\"b\"", L"Win32_Share", {{L"Name", L"a\"b"}}},
        {"the unnamed key", L"Win32_Bus=\"PCI_BUS_0\"", L"Win32_Bus", {{L"", L"PCI_BUS_0"}}},
        {"a singleton", L"Win32_WMISetting=@", L"Win32_WMISetting", {}},
        {"a boolean key", L"Test_Flag.On=TRUE", L"Test_Flag", {{L"On", L"TRUE"}}},
        {"a later key of the same name wins", L"C.K=\"1\",k=\"2\"", L"C", {{L"K", L"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WbemObjectPath path(c.text);
        EXPECT_EQ(path.ClassName(), c.class_name);
        EXPECT_EQ(KeysOf(path), c.keys);
    }
}

// Parsing is all or nothing: Class.Key="a"tail has a good class and key before the stray text, yet
// neither is kept.
TEST(WbemObjectPath, TextsThatDoNotParseLeaveItEmpty) {
    for (const wchar_t* text :
         {L"", L".", L"=1", L"Class.", L"Class.Key", L"Class.Key=", L"Class.Key=\"open",
          L"Class.Key=\"a\"tail", L"Class.Key=1 2", L"Class.=1", L"Class.Key=1,", L"\\\\server",
          L"\\\\server\\root", L"root\\:Class", L"Class=@x", L"Cla ss"}) {
        SCOPED_TRACE(Narrow(text));
        // Starts from a path that parses, so a failed assignment that left the old class or key
        // behind would show.
        WbemObjectPath path(L"Old.Key=\"1\"");
        path = text;
        EXPECT_EQ(path.ClassName(), L"");
        EXPECT_TRUE(path.Keys().empty());
    }
}

TEST(WbemObjectPath, KeysAreFoundIgnoringCase) {
    const WbemObjectPath path(L"Test_Pair.zeta=\"z\",Alpha=\"a\",DeviceID=\"PCI_BUS_0\"");
    EXPECT_EQ(path.GetKeyValue(L"deviceid"), L"PCI_BUS_0");
    EXPECT_EQ(path.GetKeyValue(L"ALPHA"), L"a");
    EXPECT_EQ(path.GetKeyValue(L"Missing"), L"");
    // Positions follow the sorted key names and not the text: zeta is written first but comes
    // last, at index 2. An index past the end gives the empty text, just as a missing name does.
    EXPECT_EQ(path.GetKeyValueAt(0), L"a");
    EXPECT_EQ(path.GetKeyValueAt(1), L"PCI_BUS_0");
    EXPECT_EQ(path.GetKeyValueAt(2), L"z");
    EXPECT_EQ(path.GetKeyValueAt(3), L"");
}

TEST(WbemObjectPath, EqualityAndOrderAgree) {
    struct Case {
        const char* name;
        std::wstring a;
        std::wstring b;
        bool equal;
    };
    // Class names compare without regard to case, but key names and values compare exactly. Two
    // paths whose keys are spelled deviceid and DeviceID are therefore unequal, although
    // GetKeyValue finds either spelling. Server and namespace take no part.
    const Case cases[] = {
        {"class names differ in case", L"Win32_Bus.DeviceID=\"PCI_BUS_0\"",
         L"WIN32_BUS.DeviceID=\"PCI_BUS_0\"", true},
        {"with and without server", L"\\\\SRV\\root\\cimv2:Win32_Bus.DeviceID=\"X\"",
         L"Win32_Bus.DeviceID=\"X\"", true},
        {"key values differ in case", L"Win32_Bus.DeviceID=\"pci_bus_0\"",
         L"Win32_Bus.DeviceID=\"PCI_BUS_0\"", false},
        {"key names differ in case", L"Win32_Bus.deviceid=\"X\"", L"Win32_Bus.DeviceID=\"X\"", false},
        {"other classes", L"b_Class.K=\"1\"", L"A_Class.K=\"1\"", false},
        {"more keys", L"C.A=\"1\"", L"C.A=\"1\",B=\"2\"", false},
        {"other values", L"C.A=\"1\"", L"C.A=\"2\"", false},
        {"classes", L"Win32_Bus", L"win32_bus", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WbemObjectPath a(c.a), b(c.b);
        EXPECT_EQ(a.Equals(b), c.equal);
        EXPECT_EQ(b.Equals(a), c.equal);
        // Equivalent under the order exactly when equal, and ordered one way otherwise.
        EXPECT_EQ(!(a < b) && !(b < a), c.equal);
        EXPECT_FALSE(a < b && b < a);
    }
    // A class name's case no longer splits one object into two entries of a sorted set.
    std::set<WbemObjectPath> paths = {WbemObjectPath(L"Win32_Bus.DeviceID=\"X\""),
                                      WbemObjectPath(L"win32_bus.DeviceID=\"X\""),
                                      WbemObjectPath(L"A_Class.DeviceID=\"X\"")};
    // Three paths go in and the two spellings of Win32_Bus count as one, which leaves two.
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.begin()->ClassName(), L"A_Class");
}

TEST(WbemObjectPath, IsMadeFromTextCopyOrObject) {
    tervox::test::InstallDeviceNamespace();
    WmiConnection connection;
    ASSERT_EQ(connection.Connect(L"root\\test"), 0);
    auto gamma = connection.GetObjectByPath(L"Test_Special.Name=\"gamma\"");
    ASSERT_NE(gamma, nullptr);
    const WbemObjectPath empty;
    const WbemObjectPath from_object(*gamma);
    const WbemObjectPath copy(from_object);
    WbemObjectPath assigned;
    assigned = copy;
    EXPECT_EQ(empty.ClassName(), L"");
    EXPECT_TRUE(empty.Keys().empty());
    // The cast gives the list's three pointers one type; with a mix of const and non-const
    // pointers the element type could not be deduced.
    for (const WbemObjectPath* path : {&from_object, &copy, static_cast<const WbemObjectPath*>(&assigned)}) {
        EXPECT_EQ(path->ClassName(), L"Test_Special");
        EXPECT_EQ(path->GetKeyValue(L"name"), L"gamma");
    }
    // Assigning a text replaces the earlier content: the Name key copied from gamma must be gone,
    // leaving Id alone.
    assigned = L"Other.Id=5";
    EXPECT_EQ(assigned.ClassName(), L"Other");
    EXPECT_EQ(KeysOf(assigned), (Keys{{L"Id", L"5"}}));
}

TEST(WmiAssociationList, FindsEitherEnd) {
    tervox::test::InstallDeviceNamespace();
    WmiAssociationList list;
    // A null connection is refused with an error code, so Load can be called without checking the
    // pointer first.
    EXPECT_EQ(list.Load(nullptr, L"Test_Link", L"Antecedent", L"Dependent"), os::wmi::kEFail);
    WmiConnection connection;
    ASSERT_EQ(connection.Connect(L"root\\test"), 0);
    ASSERT_EQ(list.Load(&connection, L"Test_Link", L"Antecedent", L"Dependent"), 0);
    // The namespace holds two links, alpha to beta and alpha to gamma, and the checks by index
    // rely on their being loaded in that order.
    ASSERT_EQ(list.Triples().size(), 2u);
    EXPECT_EQ(list.Triples()[0].FirstEndClass(), L"Test_Device");
    EXPECT_EQ(list.Triples()[1].SecondEndClass(), L"Test_Special");
    EXPECT_FALSE(list.Triples()[0].path.empty());

    const std::wstring alpha = L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\"";
    const std::wstring beta = L"\\\\TESTSRV\\root\\test:Test_Device.Name=\"beta\"";
    const std::wstring gamma = L"\\\\TESTSRV\\root\\test:Test_Special.Name=\"gamma\"";
    struct Case {
        const char* name;
        bool first;  // FindFirstEnd, else FindSecondEnd
        std::wstring path;
        std::wstring filter;
        std::wstring found;
    };
    // The filter applies to the class of the end being returned, not to the path passed in: from
    // gamma, Test_Device matches because alpha is one. Alpha has two second ends, and without a
    // filter the first one loaded, beta, is returned. The path is matched with the class name's
    // case ignored, while the filter must match exactly.
    const Case cases[] = {
        {"first end, no filter", true, L"test_device.Name=\"beta\"", L"", alpha},
        {"first end, filter matches", true, gamma, L"Test_Device", alpha},
        {"first end, filter does not match", true, gamma, L"Test_Special", L""},
        {"first end of an object at no second end", true, alpha, L"", L""},
        {"second end, no filter", false, alpha, L"", beta},
        {"second end, filtered", false, alpha, L"Test_Special", gamma},
        {"second end, filter compared exactly", false, alpha, L"test_special", L""},
        {"second end, unknown object", false, L"Test_Device.Name=\"nobody\"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.first ? list.FindFirstEnd(c.path, c.filter) : list.FindSecondEnd(c.path, c.filter),
                  c.found);
    }
    // A failed Load also discards the triples of the earlier one, so the list does not go on
    // answering from old data.
    EXPECT_EQ(list.Load(&connection, L"Test_Nothing", L"Antecedent", L"Dependent"),
              os::wmi::kWbemEInvalidClass);
    EXPECT_TRUE(list.Triples().empty());
}

}  // namespace
