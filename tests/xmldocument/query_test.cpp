/*
 * Parses one fixed tree, runs path expressions against it and compares the ids of the selected
 * elements or the value read. EvaluatePath returns its matches directly, while SelectFirst stores
 * them on the element it is called on and SelectNext hands out the rest. Those stored lists hold
 * pointers into the tree, so several tests check that removing nodes discards them and that
 * removals in a separate tree do not. The remaining tests cover search time, malformed filters and
 * lookup by values full of markup characters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/log.h"
#include "common/xmldocument.h"

namespace {

using xml::XmlDocument;
using xml::XmlElement;
using xml::XmlNodeList;

// The cases depend on details of this tree. In a1, one is the element's own text, whereas two
// follows a child and becomes a nameless child element. Size appears twice in a2 so that a test
// can tell which one counts, and the root ends with three nodes that are not elements.
const char kTree[] =
    "<root id='root'>"
    "<a id='a1' x='1/2' kind='disk drive'>one<b id='b1'>B</b>two<b id='b2'>C</b></a>"
    "<a id='a2' x='2'><b id='b3'>B</b><property name='Size' value='512'/><property name='Size' "
    "value='9'/></a>"
    "<c id='c1'>text with spaces</c>"
    "<!-- comment --><?pi k='v'?><![CDATA[data]]>"
    "</root>";

// The ids of the elements, "-" for one without.
std::string Ids(const XmlNodeList& nodes) {
    std::string ids;
    for (const XmlElement* node : nodes) {
        if (!ids.empty()) ids += ",";
        ids += node->GetAttributeValue("id", "-");
    }
    return ids;
}

// Searches the descendants of from, not from itself, and returns the tree's own node, which stays
// valid until that node is removed.
XmlElement* FindById(XmlElement& from, const std::string& id) {
    for (XmlElement* element : from.EvaluatePath("*", true)) {
        if (element->GetAttributeValue("id", "") == id) return element;
    }
    return nullptr;
}

TEST(XmlQueryPaths, SelectsElements) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    XmlElement* b1 = FindById(document, "b1");
    ASSERT_NE(b1, nullptr);
    // Filters treat a missing attribute as empty: a2 has no kind, so it passes @!kind='x' but
    // fails @!kind=''. For a repeated property the first one decides, so $!Size='512' rejects a2
    // despite its second Size of 9. For child text one fitting child is enough: !b='B' accepts a1
    // because its second b holds C. Results are not deduplicated, so a/b/.. lists a1 once for each
    // of its b children.
    struct Case {
        const char* name;
        XmlElement* from;
        const char* path;
        const char* ids;
    } const cases[] = {
        {"children by name", &document, "a", "a1,a2"},
        {"self", &document, ".", "root"},
        {"parent of the root", &document, "..", ""},
        {"every child element, no other nodes", &document, "*", "a1,a2,c1"},
        {"nameless children included", &document, "a/*", "b1,-,b2,b3,-,-"},
        {"empty name selects text holders", &document, "a/", "-"},
        {"slash inside brackets", &document, "a[@x='1/2']/b", "b1,b2"},
        {"bracket never closed", &document, "a[@x='1/2'", ""},
        {"absolute from a leaf", b1, "/a", "a1,a2"},
        {"double slash", b1, "//c", "c1"},
        {"parent steps repeat", &document, "a/b/..", "a1,a1,a2"},
        {"text without =", &document, "c[text with spaces]", "c1"},
        {"attribute equals", &document, "a[@x='2']", "a2"},
        {"attribute contains", &document, "a[@#kind='disk']", "a1"},
        {"attribute differs", &document, "a[@!x='1/2']", "a2"},
        {"attribute differs, absent", &document, "a[@!kind='x']", "a1,a2"},
        {"attribute differs, empty value", &document, "a[@!kind='']", "a1"},
        {"attribute present ignores value", &document, "a[@*kind='zzz']", "a1"},
        {"property equals", &document, "a[$Size='512']", "a2"},
        {"property contains", &document, "a[$#Size='1']", "a2"},
        {"property differs", &document, "a[$!Size='512']", "a1"},
        {"property present", &document, "a[$*Size='']", "a2"},
        {"child text", &document, "a[b='C']", "a1"},
        {"child text contains", &document, "a[#b='B']", "a1,a2"},
        {"child text differs", &document, "a[!b='B']", "a1"},
        {"no such child", &document, "a[!zz='q']", "a1,a2"},
        {"child exists", &document, "a[*b='']", "a1,a2"},
        {"two terms", &document, "a[@x='1/2' b='C']", "a1"},
        {"two terms, one fails", &document, "a[@x='2' b='C']", ""},
        {"repeated term keeps the last", &document, "a[b='B' b='C']", "a1"},
        {"double-quoted value with spaces", &document, "a[@kind=\"disk drive\"]", "a1"},
        {"entities resolved", &document, "a[@kind='disk&#32;drive']", "a1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.from->EvaluatePath(c.path, false)), c.ids) << c.name;
    EXPECT_EQ(Ids(document.EvaluatePath("b", true)), "b1,b2,b3") << "descendants, depth first";
    EXPECT_EQ(Ids(ConcatNodeLists(document.EvaluatePath("a", false), document.EvaluatePath("c", false))),
              "a1,a2,c1");
}

TEST(XmlQueryPaths, ValuesByPath) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    // The path is divided at its last slash, even one inside brackets. So a[@x='1/2'] yields the
    // default, while a[@x='1/2']/@kind has a later slash and reads disk drive. Where several
    // elements match, the first supplies the value.
    struct Case {
        const char* name;
        const char* path;
        const char* value;
    } const cases[] = {
        {"attribute of a child", "a/@x", "1/2"},
        {"no such child", "zz/@x", "default"},
        {"absent attribute", "a/@zz", "default"},
        {"own attribute", "@id", "root"},
        {"text of the first child", "a", "one"},
        {"text below", "a/b", "B"},
        {"property of the first match", "a[@x='2']/$Size", "512"},
        {"no property", "$Size", "default"},
        {"filtered attribute", "a[@x='1/2']/@kind", "disk drive"},
        {"last step split inside its brackets", "a[@x='1/2']", "default"},
    };
    for (const Case& c : cases) EXPECT_EQ(document.GetValueByPath(c.path, "default"), c.value) << c.name;
}

TEST(XmlQueryPaths, SelectNextWalksTheStoredResults) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    XmlElement* first = document.SelectFirst("a/b");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetAttributeValue("id", ""), "b1");
    EXPECT_EQ(document.SelectNext()->GetAttributeValue("id", ""), "b2");
    EXPECT_EQ(document.SelectNext()->GetAttributeValue("id", ""), "b3");
    EXPECT_EQ(document.SelectNext(), nullptr);
    EXPECT_EQ(document.SelectNext(), nullptr);
    // A search without matches replaces the earlier list, so SelectNext has nothing to return
    // afterwards.
    EXPECT_EQ(document.SelectFirst("nothing"), nullptr);
    EXPECT_EQ(document.SelectNext(), nullptr);

    // This leaves a2 waiting in the document's list, so a copy that took the list along would
    // return it.
    document.SelectFirst("a");
    const XmlElement copy(document);
    EXPECT_EQ(const_cast<XmlElement&>(copy).SelectNext(), nullptr) << "copies start without results";
}

TEST(XmlQueryPaths, RemovedNodesLeaveNoStoredResults) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    ASSERT_NE(document.SelectFirst("a/b"), nullptr);
    XmlElement* a2 = FindById(document, "a2");
    // Two lists are now in use: the document still has b2 and b3 to hand out, and a2 has its own
    // list, whose one entry was just returned.
    ASSERT_NE(a2->SelectFirst("b"), nullptr);

    document.RemoveNodes("a/b");
    EXPECT_EQ(Ids(document.EvaluatePath("a/b", false)), "");
    EXPECT_EQ(document.SelectNext(), nullptr) << "b2 was freed";
    EXPECT_EQ(a2->SelectNext(), nullptr);

    ASSERT_NE(document.SelectFirst("*"), nullptr);
    // The removal discards the document's whole list, so c1 is not returned either, although it is
    // still in the tree. The a2 pointer dangles from here on.
    document.RemoveNode(FindById(document, "a2"));
    EXPECT_EQ(document.SelectNext(), nullptr) << "a2 was freed";

    // Selection outside the subtree stays in place.
    XmlElement* c1 = FindById(document, "c1");
    // These three paths select the root, c1 itself and a1. RemoveNodes deletes only what lies
    // below the element it is called on, so a1 and c1 are both still there.
    c1->RemoveNodes("..");
    c1->RemoveNodes(".");
    c1->RemoveNodes("/a");
    EXPECT_EQ(Ids(document.EvaluatePath("*", false)), "a1,c1");
    // This path leads back to the root, which is the element being called on, so nothing goes. The
    // star below then removes a1 and c1, as it matches elements only.
    document.RemoveNodes("a/..");
    document.RemoveNodes("*");
    EXPECT_EQ(document.ChildCount(), 3u) << "comment, instruction and CDATA stay";
}

TEST(XmlQueryPaths, RemovalsElsewhereLeaveStoredResultsInPlace) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    XmlDocument other;
    other.ParseText(kTree, true, false);
    ASSERT_NE(document.SelectFirst("a/b"), nullptr);
    // Both ways of removing are tried on the other tree, and the document must still go on from b1
    // to b2 and b3.
    other.RemoveNodes("a/b");
    XmlElement* a1 = FindById(other, "a1");
    ASSERT_NE(a1, nullptr);
    other.RemoveNode(a1);
    ASSERT_NE(document.SelectNext(), nullptr) << "another document's removals are not this one's";
    EXPECT_EQ(document.SelectNext()->GetAttributeValue("id", ""), "b3");

    // A subtree that leaves its tree takes its own count along: a removal inside it still counts.
    XmlElement* a2 = FindById(document, "a2");
    ASSERT_NE(a2->SelectFirst("b"), nullptr);
    // This is a copy, so a2 stays in the document and moved is the root of a tree of its own.
    XmlElement moved(*a2);
    ASSERT_NE(moved.SelectFirst("*"), nullptr);
    // Two property elements were still waiting in the list and survive the removal, but the list
    // is dropped as a whole, so SelectNext returns null.
    moved.RemoveNodes("b");
    EXPECT_EQ(moved.SelectNext(), nullptr) << "b3 of the copy was freed";
}

TEST(XmlQueryPaths, DescendantSearchOfAWideTreeTakesLinearTime) {
    // Copying the results at every node made this quadratic: billions of copies for these nodes.
    XmlElement root("root", "");
    XmlElement item("x", "");
    constexpr size_t kItems = 50000;
    for (size_t i = 0; i < kItems; ++i) root.AppendCopy(item);
    // The last child gets a child of its own, making kItems + 1 matches directly under the root
    // and one a level deeper, hence kItems + 2 in total.
    const XmlElement* grandchild = root.AppendCopy(item)->AppendCopy(item);
    // Timing starts once the tree is built, so only the search counts towards the limit.
    const auto start = std::chrono::steady_clock::now();
    const XmlNodeList found = root.EvaluatePath("x", true);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(found.size(), kItems + 2);
    EXPECT_EQ(found.back(), grandchild) << "the matches at a node first, then each child's, depth first";
    EXPECT_LT(elapsed.count(), 3000);
}

TEST(XmlQueryPaths, MalformedFilterThrows) {
    XmlDocument document;
    document.ParseText(kTree, true, false);
    // The try block is there to check the message as well as the type. FAIL returns from the test,
    // so without an exception the checks below do not run.
    try {
        document.SelectFirst("a[@x=2]");
        FAIL() << "no error";
    } catch (const xml::XmlParsingError& error) {
        EXPECT_STREQ(error.what(), "Missing open quote (' or \")");
    }
    // A filter may be plain text without an equals sign, as in c[text with spaces], but a bare
    // word after a complete term is an error. The next line leaves a quote open, which throws too,
    // whereas a bracket left open merely selects nothing.
    EXPECT_THROW(document.GetValueByPath("a[b='1' c]/@x", ""), xml::XmlParsingError);
    EXPECT_THROW(document.RemoveNodes("a[@x='1]"), xml::XmlParsingError);
}

TEST(XmlQueryPaths, FindsCimInstancesByEscapedDeviceId) {
    const char* const ids[] = {
        "PCI\\VEN_8086&DEV_1533&SUBSYS_00008086&REV_03\\3&11583659&0&E0",
        "ACME O'Brien \"disk\" <1>",
        "USB\\VID_0557&PID_2419/5&1A2B",
        "ROOT\\LEGACY_BEEP\\0000",
    };
    XmlDocument document;
    document.SetName("cimLogicalDevices");
    document.SetDeclarationAttribute("encoding", "UTF-8");
    for (const char* id : ids) {
        // A fresh element for each id keeps an earlier DeviceID child from carrying over into the
        // next instance.
        XmlElement instance("INSTANCE", "");
        instance.SetAttribute("CLASSNAME", "Win32_PnPEntity");
        instance.AppendCopy(XmlElement("DeviceID", id));
        document.AppendCopy(instance);
    }
    XmlDocument reread;
    reread.ParseText(document.ToString(), true, false);
    for (const char* id : ids) {
        // Each lookup runs on the tree as built and on the one printed and parsed again, so
        // escaping on output and decoding on input must cancel out.
        for (XmlDocument* tree : {&document, &reread}) {
            // Escaping keeps a quote in the id from ending the quoted filter value: O'Brien
            // becomes O&apos;Brien, and the filter resolves the entity before comparing. The
            // escaped temporary lives until the end of this statement, so its c_str pointer is
            // valid during the call.
            const std::string path = FormatString("INSTANCE[@CLASSNAME='%s' DeviceID='%s']",
                                                  "Win32_PnPEntity", EscapeXmlAttribute(id, false).c_str());
            XmlElement* found = tree->SelectFirst(path);
            ASSERT_NE(found, nullptr) << id;
            EXPECT_EQ(found->GetValueByPath("DeviceID", ""), id);
            EXPECT_EQ(tree->SelectNext(), nullptr) << id;
            // The same id with a different class must find nothing, which shows that both terms of
            // the filter have to hold.
            const std::string other = FormatString("INSTANCE[@CLASSNAME='%s' DeviceID='%s']",
                                                   "Win32_DiskDrive", EscapeXmlAttribute(id, false).c_str());
            EXPECT_EQ(tree->SelectFirst(other), nullptr) << id;
        }
    }
}

}  // namespace
