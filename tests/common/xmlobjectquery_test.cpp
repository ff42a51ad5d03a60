/*
 * Pins how XmlObject answers queries: paths that walk from node to node, filters that test a
 * single node, and the value read at the end. SelectNodes takes a path and a filter separately,
 * while a step may also carry a filter of its own in brackets. Node and attribute names compare
 * without case; whether text does depends on the kind of term. TakeToken, which cuts tokens off a
 * string, is tested on its own.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/xmlobject.h"

namespace {

// The neighbours are wrong answers: a path that ignored the structure filter would read "nine",
// one that ignored the name filter "x", and one that took the last match "second". Only both
// filters and the first match give 0x0A.
const char* const kSmbiosLike =
    "<smbios>"
    "<structure type='9'><property name='ServerSystemID' value='nine'/></structure>"
    "<structure type='195'>"
    "<property name='Other' value='x'/>"
    "<property name='ServerSystemID' value='0x0A'/>"
    "<property name='ServerSystemID' value='second'/>"
    "</structure>"
    "</smbios>";

TEST(GetNodeValue, PathsToAttributesAndTexts) {
    XmlObject document(kSmbiosLike);
    // <empty> is a node without text and <mode/> one without attributes: in this mode the default
    // stands for an absent node or attribute, not for empty text.
    XmlObject settings(
        "<settings><version>2.1</version><version>3</version><empty></empty><mode/></settings>");
    struct Case {
        const char* name;
        XmlObject* node;
        const char* path;
        const char* expected;
    } cases[] = {
        {"bracket filters", &document, "structure[@type='195']/property[@name='ServerSystemID']/@value",
         "0x0A"},
        {"no match", &document, "structure[@type='1']/property/@value", "default"},
        {"own attribute", &document, "@missing", "default"},
        {"missing child", &settings, "mode/@surveyOnly", "default"},
        {"child text", &settings, "version", "2.1"},
        {"empty text is not the default", &settings, "empty", ""},
        {"missing step", &settings, "nothing", "default"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.node->GetNodeValue(c.path, "default"), c.expected) << c.name;
}

TEST(SelectNodes, StepsAndFilters) {
    // In c/../x each of the three c nodes leads back to the root, so the root's own x is listed
    // three times: results are not deduplicated.
    XmlObject root("<r><x id='1'/><c><x id='2'/></c><c><x id='3'/><x id='4'/></c><c/></r>");
    struct Case {
        const char* name;
        const char* path;
        const char* filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"children by name", "c/x", "", {"2", "3", "4"}},
        {"filter on the last step", "c/x", "@id='3'", {"3"}},
        {"a filter held by several candidates", "c/x", "@!id='3'", {"2", "4"}},
        {"bracket and filter", "c[@*nothing='']/x", "", {}},
        {"parent steps repeat", "c/../x", "", {"1", "1", "1"}},
        {"case of names", "C/X", "@ID='4'", {"4"}},
        {"dot with bracket", "c/.[@!id='']", "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (XmlObject* node : root.SelectNodes(c.path, c.filter))
            ids.push_back(node->GetAttributeValue("id", "?"));
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    EXPECT_TRUE(root.SelectNodes("..", "").empty());
    EXPECT_EQ(root.SelectFirstNode(".", ""), &root);
    EXPECT_EQ(root.SelectFirstNode("missing", ""), nullptr);
    // The empty step selects nameless children.
    XmlObject holder;
    holder.AddChild(XmlObject());
    EXPECT_EQ(holder.SelectNodes("/", "").size(), 0u);
    EXPECT_EQ(holder.SelectNodes("", "").size(), 1u);
}

TEST(MatchesFilter, Terms) {
    XmlObject node(
        "<structure type='abc' name='TcUsb-2' slot=''>"
        "<property name='bus' value='0'/><property name='device' value='1F'/>"
        "<DeviceID>PCI\\A</DeviceID><Name>n</Name>plain</structure>");
    XmlObject lower("<structure><DeviceID>pci\\a</DeviceID></structure>");
    // A missing attribute reads as empty, so @type='' and @!type='9' both hold here. Only the *
    // operator tells absent from empty: @*slot fails on this node but holds on the first one,
    // where slot=''.
    XmlObject bare("<structure/>");
    // In the row with zz, pasting the value between apostrophes would form a second term,
    // @!value='zz', which O'Brien satisfies. The expected false shows that the value is compared
    // as one piece.
    XmlObject quoted("<structure><property name='owner' value=\"O'Brien\"/></structure>");
    struct Case {
        const char* name;
        XmlObject* node;
        const char* filter;
        bool holds;
    } cases[] = {
        {"empty", &bare, "", true},
        {"attribute without case", &node, "@type='ABC'", true},
        {"attribute differs", &node, "@type='abd'", false},
        {"missing attribute is empty", &bare, "@type=''", true},
        {"contains", &node, "@#name='usb'", true},
        {"contains nothing", &bare, "@#name=''", true},
        {"does not contain", &node, "@#name='pci'", false},
        {"differs on missing", &bare, "@!type='9'", true},
        {"differs on equal", &node, "@!type='ABC'", false},
        {"has attribute", &node, "@*slot='ignored'", true},
        {"lacks attribute", &bare, "@*slot=''", false},
        {"properties", &node, "$bus='0' $device='1f'", true},
        {"a property missing", &node, "$bus='0' $function='0'", false},
        {"property contains", &node, "$#device='f'", true},
        {"property differs", &node, "$!device='1E'", true},
        {"property exists", &node, "$*bus=''", true},
        {"a property value with an apostrophe", &quoted, "$owner=\"O'Brien\"", true},
        {"a value that would add a term", &quoted, "$owner=\"x' @!value='zz\"", false},
        {"a contained value with an apostrophe", &quoted, "$#owner=\"'B\"", true},
        {"a differing value with an apostrophe", &quoted, "$!owner=\"O'Brien\"", false},
        {"child text without case", &lower, "DeviceID='PCI\\A'", true},
        {"child text contains with case", &node, "#DeviceID='\\A'", true},
        {"child text contains, wrong case", &lower, "#DeviceID='\\A'", false},
        {"no such child", &bare, "!Name='x'", true},
        {"child lacks the text", &node, "!Name='n'", false},
        {"has child", &node, "*Name=''", true},
        {"lacks child", &bare, "*Name=''", false},
        {"later term replaces", &node, "@type='x' @TYPE='abc'", true},
        {"text equality", &node, "plain", true},
        {"text equality has case", &node, "Plain", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.node->MatchesFilter(c.filter), c.holds) << c.name;
}

TEST(MatchesFilter, MalformedFiltersFail) {
    XmlObject node("<a name='x'/>");
    for (const char* filter : {"@name=x", "@name='x"}) {
        try {
            node.MatchesFilter(filter);
            ADD_FAILURE() << filter;
        } catch (const std::runtime_error& error) {
            // rfind from position 0 can match only at the start, so this is a prefix test that
            // leaves the line number and the rest of the message open.
            EXPECT_EQ(std::string(error.what()).rfind("XML Parsing Error (line ", 0), 0u) << filter;
        }
    }
    EXPECT_THROW(node.SelectNodes(".", "@name=x"), std::runtime_error);
    // Without a candidate the filter is never read.
    EXPECT_TRUE(node.SelectNodes("missing", "@name=x").empty());
}

TEST(GetPropertyValue, FirstNonEmptyMatch) {
    XmlObject structure(
        "<structure><property name='SlotID' value=''/><property name='slotid'/>"
        "<Property name='SLOTID' value='7'/><property name='SlotID' value='8'/></structure>");
    // The first property has an empty value and the second none, so the search goes on to the
    // third, whose tag and name differ in case; 8 comes too late.
    EXPECT_EQ(structure.GetPropertyValue("SlotID"), "7");
    EXPECT_EQ(structure.GetPropertyValue("missing"), "");
}

TEST(GetNodeValue, XPathMode) {
    XmlObject document("<r><s type='1' v='a'/><s type='2' v='b'/></r>");
    EXPECT_EQ(document.GetNodeValue("/r/s[@type='2']/@v", "d", true), "b");
    EXPECT_EQ(document.GetNodeValue("/r/t/@v", "d", true), "d");
    // The modes differ on what is absent: here a missing attribute of a found element gives an
    // empty string and an element without text the default, whereas the tests without the third
    // argument expect the reverse.
    EXPECT_EQ(document.GetNodeValue("/r/s/@missing", "d", true), "");
    EXPECT_EQ(document.GetNodeValue("/r/s", "d", true), "d");
    EXPECT_THROW(document.GetNodeValue("/r/s[/@v", "d", true), std::runtime_error);
}

TEST(TakeToken, Tokens) {
    struct Case {
        const char* name;
        const char* text;
        const char* token;
        const char* rest;
    } cases[] = {
        {"word", "  abc  def", "abc", "def"},
        {"special alone", "(abc", "(", "abc"},
        {"word up to a special", "ab(c", "ab", "(c"},
        {"delimiters only", "   ", "", "   "},
        {"empty", "", "", ""},
        {"special among delimiters", "(  ", "(", "  "},
    };
    for (const Case& c : cases) {
        // TakeToken shortens its argument, so each row works on a copy. Delimiters after a word go
        // with it, those after a special character stay. Delimiters alone come back unchanged with
        // an empty token, so a loop has to stop on the empty token, not on empty text.
        std::string text = c.text;
        EXPECT_EQ(TakeToken(text, " ", "()"), c.token) << c.name;
        EXPECT_EQ(text, c.rest) << c.name;
    }
}

}  // namespace
