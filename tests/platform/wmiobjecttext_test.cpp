// Object text in CIM-XML, read back with the library's own xml:: model.
#include <gtest/gtest.h>

#include <memory>

#include "common/xmldocument.h"
#include "platform/wmiconnection.h"
#include "wmitestrepository.h"

namespace {

// Reads WMI objects from a simulated repository, turns them into CIM-XML and checks the result
// element by element. SetUp installs the repository and connects, then Parse fetches an object by
// path, asks it for its text and parses that text into an element. The tests select from that
// element, mostly through Value. The expected values come from what InstallDeviceNamespace stores,
// so the two have to change together. The markup test works on the raw text instead, because
// parsing would turn the entities back into characters.
class WmiObjectText : public testing::Test {
  protected:
    void SetUp() override {
        // The repository goes in first, since the namespace that the next statement connects to
        // lives in it.
        tervox::test::InstallDeviceNamespace();
        ASSERT_EQ(connection.Connect(L"root\\test"), 0);
    }

    // The object's text parsed into an element.
    xml::XmlElement Parse(const std::wstring& path, bool exclude_system, bool qualifiers) {
        auto object = connection.GetObjectByPath(path);
        // An EXPECT is used because gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns an element.
        EXPECT_NE(object, nullptr);
        xml::XmlElement element;
        // A missing object gives an empty element, so the caller's own checks fail too instead of
        // a null pointer being followed.
        if (object == nullptr) return element;
        const std::string text = object->GetObjectText(CP_UTF8, exclude_system, qualifiers);
        EXPECT_FALSE(text.empty());
        element.ParseText(text, true, false);
        return element;
    }

    // The marker returned for a missing element keeps it apart from an element that is there with
    // empty text. The null property case relies on that difference.
    static std::string Value(xml::XmlElement& element, const std::string& path) {
        xml::XmlElement* found = element.SelectFirst(path);
        return found == nullptr ? "<none>" : found->GetText();
    }

    // gtest builds a new fixture for each test, so a connection is not carried over from one test
    // to the next.
    WmiConnection connection;
};

TEST_F(WmiObjectText, FlagsLeaveOutSystemPropertiesAndAddQualifiers) {
    struct Case {
        const char* name;
        bool exclude_system;
        bool qualifiers;
        // Counts the properties whose names begin with two underscores, scalars and arrays
        // together.
        size_t system_properties;
        bool has_qualifiers;
    };
    const Case cases[] = {
        {"as it is", false, false, 10, false},
        {"without system properties", true, false, 0, false},
        {"with qualifiers", false, true, 10, true},
        {"both", true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml::XmlElement instance = Parse(L"Test_Device.Name=\"alpha\"", c.exclude_system, c.qualifiers);
        EXPECT_EQ(instance.GetName(), "INSTANCE");
        EXPECT_EQ(instance.GetAttributeValue("CLASSNAME", ""), "Test_Device");
        size_t system = 0;
        // Arrays are written under an element name of their own. Asking for PROPERTY alone would
        // miss __DERIVATION and leave the count short of 10.
        for (const char* kind : {"PROPERTY", "PROPERTY.ARRAY"}) {
            for (xml::XmlElement* p : instance.EvaluatePath(kind, false)) {
                // Searching backwards from position 0 can match at the start alone, which makes
                // this a prefix test: __PATH gives 0 and is counted, Name gives npos and is not.
                if (p->GetAttributeValue("NAME", "").rfind("__", 0) == 0) ++system;
            }
        }
        EXPECT_EQ(system, c.system_properties);
        // Description is a qualifier of the class. It reaches the instance because the repository
        // marks it as passing to instances, and it is written when qualifiers are asked for.
        EXPECT_EQ(instance.SelectFirst("QUALIFIER[@NAME='Description']") != nullptr, c.has_qualifiers);
        // The key qualifier of the property comes with the qualifiers too.
        EXPECT_EQ(instance.SelectFirst("PROPERTY[@NAME='Name']/QUALIFIER[@NAME='key']") != nullptr,
                  c.has_qualifiers);
        // Checked in all four cases, so asking for qualifiers does not bring in one that the class
        // keeps from its instances.
        EXPECT_EQ(instance.SelectFirst("QUALIFIER[@NAME='Locale']"), nullptr) << "does not flow to instances";
    }
}

TEST_F(WmiObjectText, ValuesAreWrittenByTheirCimTypes) {
    // System properties are kept here because several cases read them, such as __CLASS and __PATH.
    xml::XmlElement instance = Parse(L"Test_Device.Name=\"alpha\"", false, false);
    struct Case {
        // Scalars are found under PROPERTY and array elements under PROPERTY.ARRAY. A path that
        // matches several elements yields the first one, so Words, stored as 1, 2 and 65535, is
        // expected to give 1.
        const char* path;
        std::string value;
    };
    // The expected texts follow the declared type and not the stored one. Dword is stored as the
    // 32-bit integer -1, whose bits are all set, and as a uint32 it reads 4294967295. Signed is
    // stored the same way as -5 and keeps its sign.
    const Case cases[] = {
        {"PROPERTY[@NAME='__CLASS']/VALUE", "Test_Device"},
        {"PROPERTY[@NAME='__PATH']/VALUE", "\\\\TESTSRV\\root\\test:Test_Device.Name=\"alpha\""},
        {"PROPERTY[@NAME='__GENUS']/VALUE", "2"},
        {"PROPERTY[@NAME='Name']/VALUE", "alpha"},
        {"PROPERTY[@NAME='Caption']/VALUE", "Disk <0> & \"main\" 'A'"},
        {"PROPERTY[@NAME='Byte']/VALUE", "200"},
        {"PROPERTY[@NAME='Word']/VALUE", "65535"},
        {"PROPERTY[@NAME='Dword']/VALUE", "4294967295"},  // uint32, though delivered as a signed value
        {"PROPERTY[@NAME='Signed']/VALUE", "-5"},
        {"PROPERTY[@NAME='Big']/VALUE", "18446744073709551615"},
        {"PROPERTY[@NAME='Flag']/VALUE", "TRUE"},
        {"PROPERTY[@NAME='Ratio']/VALUE", "2.5"},
        {"PROPERTY[@NAME='When']/VALUE", "20240131120000.000000+060"},
        {"PROPERTY.ARRAY[@NAME='Words']/VALUE.ARRAY/VALUE", "1"},
        {"PROPERTY.ARRAY[@NAME='__DERIVATION']/VALUE.ARRAY/VALUE", "Test_Base"},
        {"PROPERTY[@NAME='Nothing']/VALUE", "<none>"},  // null: no value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Value(instance, c.path), c.value);
    }
    xml::XmlElement* words = instance.SelectFirst("PROPERTY.ARRAY[@NAME='Words']");
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->GetAttributeValue("TYPE", ""), "uint16");
    // Value sees the first element of an array alone, so the length is checked separately.
    EXPECT_EQ(words->EvaluatePath("VALUE.ARRAY/VALUE", false).size(), 3u);
    xml::XmlElement* caption = instance.SelectFirst("PROPERTY[@NAME='Caption']");
    ASSERT_NE(caption, nullptr);
    // Caption is declared in Test_Base and inherited by Test_Device, so the origin names the
    // declaring class and not the class of the instance.
    EXPECT_EQ(caption->GetAttributeValue("CLASSORIGIN", ""), "Test_Base");
    EXPECT_EQ(caption->GetAttributeValue("TYPE", ""), "string");
}

// The markup characters of a value are written as entities, an apostrophe too, in both the wide
// and the narrow text: a reader that parses the text back cannot tell a raw apostrophe from one.
TEST_F(WmiObjectText, MarkupCharactersOfAValueAreWrittenAsEntities) {
    const std::unique_ptr<WmiObjectRef> object(connection.GetObjectByPath(L"Test_Device.Name=\"alpha\""));
    ASSERT_NE(object, nullptr);
    const std::string text = object->GetObjectText(CP_UTF8, true, false);
    const std::wstring wide = object->GetObjectTextWide(true, false);
    EXPECT_NE(text.find("<VALUE>Disk &lt;0&gt; &amp; &quot;main&quot; &apos;A&apos;</VALUE>"),
              std::string::npos)
        << text;
    EXPECT_NE(wide.find(L"<VALUE>Disk &lt;0&gt; &amp; &quot;main&quot; &apos;A&apos;</VALUE>"),
              std::wstring::npos);
    // The whole text is searched, so attributes must be delimited by double quotes as well.
    EXPECT_EQ(text.find('\''), std::string::npos) << "a raw apostrophe";
}

TEST_F(WmiObjectText, ReferencesAreInstancePaths) {
    xml::XmlElement beta = Parse(L"Test_Device.Name=\"beta\"", true, false);
    xml::XmlElement* owner = beta.SelectFirst("PROPERTY.REFERENCE[@NAME='Owner']");
    ASSERT_NE(owner, nullptr);
    // The class name comes from the reference_class that the repository sets on Owner, not from
    // the path stored in the value.
    EXPECT_EQ(owner->GetAttributeValue("REFERENCECLASS", ""), "Test_Device");
    EXPECT_EQ(Value(*owner, "VALUE.REFERENCE/INSTANCEPATH/NAMESPACEPATH/HOST"), "TESTSRV");
    // The namespace root\test is split at the backslash into one element for root and one for
    // test.
    EXPECT_EQ(
        owner->EvaluatePath("VALUE.REFERENCE/INSTANCEPATH/NAMESPACEPATH/LOCALNAMESPACEPATH/NAMESPACE", false)
            .size(),
        2u);
    xml::XmlElement* name = owner->SelectFirst("VALUE.REFERENCE/INSTANCEPATH/INSTANCENAME");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetAttributeValue("CLASSNAME", ""), "Test_Device");
    EXPECT_EQ(Value(*name, "KEYBINDING[@NAME='Name']/KEYVALUE"), "alpha");
    xml::XmlElement alpha = Parse(L"Test_Device.Name=\"alpha\"", true, false);
    xml::XmlElement* null_owner = alpha.SelectFirst("PROPERTY.REFERENCE[@NAME='Owner']");
    // The property is still written when its value is null, but with no children. The test would
    // stop here if the element were left out altogether.
    ASSERT_NE(null_owner, nullptr);
    EXPECT_EQ(null_owner->ChildCount(), 0u);
}

TEST_F(WmiObjectText, ClassesAreWrittenAsClasses) {
    // A path without a key names the class itself, so the text describes Test_Special and not one
    // of its instances.
    xml::XmlElement cls = Parse(L"Test_Special", true, true);
    EXPECT_EQ(cls.GetName(), "CLASS");
    EXPECT_EQ(cls.GetAttributeValue("NAME", ""), "Test_Special");
    EXPECT_EQ(cls.GetAttributeValue("SUPERCLASS", ""), "Test_Device");
    EXPECT_NE(cls.SelectFirst("QUALIFIER[@NAME='Locale']"), nullptr) << "inherited by a subclass";
    // Test_Special declares no properties of its own, so finding Dword shows that inherited ones
    // are written too.
    EXPECT_NE(cls.SelectFirst("PROPERTY[@NAME='Dword']"), nullptr);
}

}  // namespace
