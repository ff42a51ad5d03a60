/*
 * Exercises XmlObject as a tree that is parsed from text, edited, copied and written back. Most
 * tests parse a short document and compare the written text, or walk the children and check names,
 * values and depths. ExpectLinked follows the operations that move nodes about, because parent
 * pointers and depths have to be renewed whenever children are copied or relocated. ParseError
 * turns a failed parse into its message, so that tables can compare errors as text. The later
 * parser and writer tests aim at the lengths and positions where a faster path hands over to the
 * ordinary one.
 */
#include "common/xmlobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks every node of a subtree: its parent is its holder and its depth the holder's plus one.
void ExpectLinked(const XmlObject& node) {
    // The starting node's own parent and depth are not judged, since callers pass roots with a
    // depth of their own choosing. From there down, a child's parent must be the address of the
    // node that holds it now.
    for (auto child = node.ChildrenBegin(); child != node.ChildrenEnd(); ++child) {
        EXPECT_EQ(child->GetParent(), &node) << child->GetName();
        EXPECT_EQ(child->GetDepth(), node.GetDepth() + 1) << child->GetName();
        EXPECT_TRUE(child->GetDeclarationAttributes().empty()) << child->GetName();
        ExpectLinked(*child);
    }
}

std::string ParseError(const std::string& text, bool filter = false) {
    XmlObject node;
    try {
        // The node is local, so whatever was read before the failure is dropped and the message
        // alone remains. An empty result means that the text parsed.
        node.ParseXml(text.c_str(), nullptr, filter, false);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(XmlCharacters, ClassesOfEveryByte) {
    // FFh is the one high byte that is not an XML character. The cast in the checks keeps the
    // bytes from 80h upwards from arriving as negative values.
    for (int c = 0; c < 256; ++c) {
        const bool xml = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xFE);
        const bool blank = c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
        EXPECT_EQ(IsXmlCharacter(static_cast<unsigned char>(c)), xml) << c;
        EXPECT_EQ(IsXmlBlank(static_cast<unsigned char>(c)), blank) << c;
    }
    EXPECT_EQ(CompareNoCase("Structure", "STRUCTURE"), 0);
    EXPECT_LT(CompareNoCase("abc", "abd"), 0);
    EXPECT_EQ(CompareNoCase("abcX", "ABCY", 3), 0);
}

TEST(XmlAttribute, ValuesAndNameOrder) {
    struct Case {
        const char* name;
        int value;
        int base;
        const char* expected;
    } cases[] = {
        {"octal", 8, 8, "10"},
        {"hex", 255, 16, "ff"},
        {"decimal", -12, 10, "-12"},
        {"other base", 255, 7, "255"},
    };
    for (const Case& c : cases) {
        XmlAttribute attribute("a", "");
        attribute.SetValue(c.value, c.base);
        EXPECT_EQ(attribute.GetValue(), c.expected) << c.name;
    }
    XmlAttribute real("r", "");
    real.SetValue(3.25);
    EXPECT_EQ(real.GetValue(), "3.25");
    real.SetValue(1234567.0);
    // Doubles are written with six significant digits, as a stream does by default, so 1234567
    // loses its last digit and turns to exponent form.
    EXPECT_EQ(real.GetValue(), "1.23457e+06");
    // Equality and order look at the name without case and ignore the value. In the next line
    // alpha comes before BETA, though by byte value 'B' is less than 'a'.
    EXPECT_TRUE(XmlAttribute("Name", "1") == XmlAttribute("NAME", "2"));
    EXPECT_TRUE(XmlAttribute("alpha", "") < XmlAttribute("BETA", ""));
}

TEST(XmlObjectAttributes, ValuesAreCutAtTheFirstNonXmlByte) {
    struct Case {
        const char* name;
        std::string value;
        std::string stored;
    } cases[] = {
        {"control byte", std::string("x\x01y"), "x"},
        {"FFh first", std::string("\xFFz"), ""},
        {"tab, line feed, return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"embedded NUL", std::string("ab\0cd", 5), "ab"},
        {"high bytes kept", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        XmlObject node;
        node.SetAttribute("a", c.value);
        // The fallback "?" tells an attribute stored with an empty value, as in the FFh row, from
        // one that was not stored at all.
        EXPECT_EQ(node.GetAttributeValue("a", "?"), c.stored) << c.name;
        // The same value as a C string ends at its first NUL before the method sees it, so the
        // expected text is cut there too. Without a NUL, find returns npos and substr keeps the
        // whole text.
        node.SetAttribute("b", c.value.c_str());
        EXPECT_EQ(node.GetAttributeValue("b", "?"), c.stored.substr(0, c.stored.find('\0'))) << c.name;
    }
}

TEST(XmlObjectAttributes, SameNameReplacesKeepingSpellingAndPlace) {
    XmlObject node;
    node.SetAttribute("Name", "1");
    node.SetAttribute("other", "x");
    // The name matches without regard to case: the value is replaced, while the spelling "Name"
    // and the first place in the list stay.
    node.SetAttribute("NAME", "2");
    const auto attributes = node.GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].GetName(), "Name");
    EXPECT_EQ(attributes[0].GetValue(), "2");
    EXPECT_EQ(node.CompareAttribute("name", "2"), 0);
    // A missing attribute compares as -1 even against an empty text, so it cannot be mistaken for
    // an empty value.
    EXPECT_EQ(node.CompareAttribute("missing", ""), -1);
    EXPECT_EQ(node.GetAttributeValue("missing", "dflt"), "dflt");

    node.SetAttribute("name", "3");
    node.RemoveAttribute("NAME");
    EXPECT_EQ(node.FindAttribute("name"), nullptr);
    // After the removal only "other" is left, and erasing the first attribute empties the list.
    node.EraseAttribute(node.AttributesBegin());
    EXPECT_EQ(node.AttributesBegin(), node.AttributesEnd());
}

TEST(XmlObjectChildren, AddChildLinksAndDepths) {
    XmlObject root;
    root.SetName("root");
    // Starting at depth 1 shows that the depths of an added subtree are counted from its new
    // parent: the child gets 2 and its own child 3.
    root.SetDepth(1);
    XmlObject child("<child><grand/></child>");
    child.SetDeclarationAttribute("version", "1.0");
    auto added = root.AddChild(child);
    EXPECT_EQ(added->GetName(), "child");
    EXPECT_EQ(added->GetParent(), &root);
    EXPECT_EQ(added->GetDepth(), 2u);
    EXPECT_EQ(added->ChildrenBegin()->GetDepth(), 3u);
    EXPECT_TRUE(added->GetDeclarationAttributes().empty());
    EXPECT_EQ(child.GetDeclarationAttributes().size(), 1u);  // the source keeps its declaration
    // Relocating children changes their addresses, so the parent pointers of the grandchildren
    // have to be set anew each time.
    for (int i = 0; i < 40; ++i) root.AddChild(child);       // growth relocates the children
    ExpectLinked(root);

    XmlObject list("<n><a/><b/><c/><B/></n>");
    // Names match without case, so both b and B go, and c moves up into second place.
    list.RemoveChildren("b");
    ASSERT_EQ(list.ChildCount(), 2u);
    EXPECT_EQ((list.ChildrenBegin() + 1)->GetName(), "c");
    ExpectLinked(list);
    // Erasing returns the position of the next child. Iterators taken earlier should not be used
    // after the list has changed.
    auto after = list.EraseChild(list.ChildrenBegin());
    EXPECT_EQ(after->GetName(), "c");
    auto inserted = list.InsertChild(list.ChildrenBegin(), XmlObject("<first/>"));
    EXPECT_EQ(inserted->GetName(), "first");
    ExpectLinked(list);
    // Adding several children returns the position of the last one, y, not of the first.
    auto last = list.AddChildren({XmlObject("<x/>"), XmlObject("<y/>")});
    EXPECT_EQ(last->GetName(), "y");
    ExpectLinked(list);

    XmlObject items("<n><item/><Item/><ITEMS/></n>");
    // Case is ignored but the whole name has to match: item and Item count, ITEMS does not.
    EXPECT_EQ(items.ChildrenByName("ITEM").size(), 2u);
}

// A node handed over whole becomes the same child a copy of it would, and is left empty.
TEST(XmlObjectChildren, AddingANodeTakenOverMatchesAddingACopy) {
    const char kChild[] =
        "<?xml version='1.0'?><?note kept?><child a='1'><grand>text</grand><grand/></child>";
    XmlObject by_copy;
    by_copy.SetName("root");
    by_copy.SetDepth(1);
    XmlObject by_move(by_copy);
    // Copying does not carry the depth along, so the second root needs its own call to stand at 1
    // like the first.
    by_move.SetDepth(1);
    XmlObject copied(kChild);
    XmlObject moved(kChild);
    // A depth set on the source must not survive the adding: under a parent of depth 1 the node
    // has to end up at 2.
    copied.SetDepth(4);
    moved.SetDepth(4);
    by_copy.AddChild(copied);
    auto added = by_move.AddChild(std::move(moved));
    EXPECT_EQ(added->GetParent(), &by_move);
    EXPECT_EQ(added->GetDepth(), 2u);
    EXPECT_EQ(added->GetExtraLines(), by_copy.ChildrenBegin()->GetExtraLines());
    EXPECT_EQ(by_move.ToString(), by_copy.ToString());
    EXPECT_TRUE(moved.IsEmpty());
    for (int i = 0; i < 40; ++i) by_move.AddChild(XmlObject(kChild));  // growth relocates the children
    ExpectLinked(by_move);
    // Index 40 is the last of 41 children: one added before the loop and forty within it.
    EXPECT_EQ((by_move.ChildrenBegin() + 40)->ToString(), by_copy.ChildrenBegin()->ToString());
}

TEST(XmlObjectChildren, AddingANodeOfItsOwnSubtree) {
    XmlObject root("<r><a><b/></a></r>");
    // The argument lives in the very list that grows, so it has to be copied before the list
    // relocates, or the source would be gone while it is read.
    for (int i = 0; i < 20; ++i) root.AddChild(*root.ChildrenBegin());
    EXPECT_EQ(root.ChildCount(), 21u);
    ExpectLinked(root);
    // The last of the 21 still has its b child, so the later copies were taken from an intact
    // source.
    EXPECT_EQ((root.ChildrenBegin() + 20)->ChildrenBegin()->GetName(), "b");
}

TEST(XmlObjectCopy, CopiesAreDetachedRoots) {
    XmlObject root("<?xml version='1.0'?><r><a x='1'><b/></a></r>");
    root.SetDepth(3);
    // A reference into root, not a copy: this node has a parent and a depth above 0, which the
    // copies below must not inherit.
    const XmlObject& child = *root.ChildrenBegin();
    XmlObject copy(child);
    EXPECT_EQ(copy.GetParent(), nullptr);
    EXPECT_EQ(copy.GetDepth(), 0u);
    EXPECT_EQ(copy.GetAttributeValue("x", ""), "1");
    ExpectLinked(copy);

    XmlObject document(root);
    EXPECT_EQ(document.GetDeclarationAttributeValue("version", ""), "1.0");  // a copy keeps its own
    EXPECT_EQ(document.GetDepth(), 0u);
    ExpectLinked(document);

    // Assigning from a child gives the same detached tree as constructing from it. Assigning a
    // node to itself afterwards must not empty it.
    XmlObject assigned;
    assigned = child;
    EXPECT_EQ(assigned.ToString(), copy.ToString());
    assigned = assigned;
    EXPECT_EQ(assigned.GetName(), "a");
}

TEST(XmlObjectCopy, AssignmentFromItsOwnSubtree) {
    // The source lives inside the target: it is copied before the target is replaced.
    XmlObject root("<r><a x='1'><b y='2'><c/></b></a><z/></r>");
    // The right side is a grandchild owned by the target, so clearing the target first would
    // destroy the source. The depths are counted anew, and b is written without indentation.
    root = *root.ChildrenBegin()->ChildrenBegin();
    EXPECT_EQ(root.ToString(), "<b y=\"2\">\n  <c/>\n</b>\n");
    ExpectLinked(root);

    XmlObject other("<r><a><b/></a></r>");
    other.Assign(*other.ChildrenBegin());
    EXPECT_EQ(other.ToString(), "<a>\n  <b/>\n</a>\n");
    other.Assign(XmlAttribute("n", "v"));  // another class changes nothing
    EXPECT_EQ(other.GetName(), "a");
}

TEST(XmlObjectNode, TextClearAndEmptiness) {
    XmlObject node;
    EXPECT_TRUE(node.IsEmpty());
    // The second argument selects the place: 1 appends and 0 puts the text in front, so "b" and
    // then "a" make "ab". The value 2 adds nothing.
    node.AddText("b", 1);
    node.AddText("a", 0);
    node.AddText("x", 2);
    EXPECT_EQ(node.GetText(), "ab");
    node.SetName("n");
    EXPECT_EQ(node.CompareName("N"), 0);
    node.Clear();
    EXPECT_TRUE(node.IsEmpty());
    // Declaration attributes do not count as content: a node holding nothing else is still empty.
    node.SetDeclarationAttribute("encoding", "UTF-8");
    EXPECT_TRUE(node.IsEmpty());
    // As with attributes, equality of nodes goes by the name without case.
    EXPECT_TRUE(XmlObject("<a/>") == XmlObject("<A/>"));
    EXPECT_EQ(std::string(node.ClassName()), "XmlObject");
    // The caller owns the clone, hence the unique_ptr. It comes back as the base class and needs
    // the cast to be read as a node.
    std::unique_ptr<Persistent> clone(XmlObject("<q a='1'/>").Clone());
    EXPECT_EQ(dynamic_cast<XmlObject&>(*clone).GetAttributeValue("a", ""), "1");
}

TEST(WriteXml, ExactText) {
    struct Case {
        const char* name;
        std::string xml;
        std::string expected;
    } cases[] = {
        {"attribute escapes", "<a v='&lt;&amp;&quot;&#09;&#10;&#13;&gt;&apos;'/>",
         "<a v=\"&lt;&amp;&quot;&#09;&#10;&#13;&gt;'\"/>\n"},
        {"text escapes keep quotes", "<a>\"'&lt;&gt;&amp;&#09;</a>", "<a>\"'&lt;&gt;&amp;&#09;</a>\n"},
        {"nested", "<a x='1'><b>t</b><c/></a>", "<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n"},
        {"text and children", "<a>hi<b/></a>", "<a>hi  <b/>\n</a>\n"},
        {"instructions first", "<?xml-stylesheet href='s'?><a/>", "<?xml-stylesheet href='s'?>\n<a/>\n"},
    };
    for (const Case& c : cases) {
        // Entities are decoded on reading and chosen afresh on writing. Values are written in
        // double quotes, so an apostrophe stays plain there, while in text both kinds of quote
        // stay. After a text the first child follows on the same line with its indentation.
        XmlObject node(c.xml);
        EXPECT_EQ(node.ToString(), c.expected) << c.name;
        std::ostringstream out;
        // ToString and writing to a stream must give the same bytes, so both are held against one
        // expected text.
        WriteXml(out, node);
        EXPECT_EQ(out.str(), c.expected) << c.name;
    }
}

TEST(WriteXml, DeclarationPutsVersionFirst) {
    XmlObject root;
    root.SetName("r");
    root.SetDeclarationAttribute("encoding", "UTF-8");
    // With only an encoding set, a version of 1.0 is supplied, because an XML declaration has to
    // begin with one.
    EXPECT_EQ(root.ToString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n");
    // The version stands first in the node's own list too, not just in the written text.
    EXPECT_EQ(root.GetDeclarationAttributes().front().GetName(), "version");

    XmlObject moved;
    moved.SetName("r");
    moved.SetDeclarationAttribute("standalone", "yes");
    // A version given late and in other spelling keeps its value 1.1, but is written in lower case
    // and ahead of standalone.
    moved.SetDeclarationAttribute("Version", "1.1");
    EXPECT_EQ(moved.ToString(), "<?xml version=\"1.1\" standalone=\"yes\"?>\n<r/>\n");

    XmlObject kept;
    kept.SetName("r");
    kept.SetDeclarationAttribute("version", "1.0");
    kept.SetDeclarationAttribute("encoding", "x");
    EXPECT_EQ(kept.ToString(), "<?xml version=\"1.0\" encoding=\"x\"?>\n<r/>\n");

    // A child never writes a declaration, whatever its list holds.
    XmlObject parent("<p><c/></p>");
    parent.ChildrenBegin()->SetDeclarationAttribute("version", "1.0");
    EXPECT_EQ(parent.ToString(), "<p>\n  <c/>\n</p>\n");
}

TEST(WriteXml, NamelessNodes) {
    XmlObject holder;
    XmlObject doc("<doc><item/></doc>");
    holder.AddChild(doc);
    // A node without a name writes no tags of its own, only a line break, and its children are
    // still indented by their depth, here two blanks for doc.
    EXPECT_EQ(holder.ToString(), "\n  <doc>\n    <item/>\n  </doc>\n");
    EXPECT_EQ(XmlObject().ToString(), "");
    XmlObject text_only;
    text_only.AddText("a<b", 1);
    // Text alone is escaped like other text, but gets no line break after it.
    EXPECT_EQ(text_only.ToString(), "a&lt;b");
    XmlObject attributes_only;
    attributes_only.SetAttribute("x", "1");
    // An attribute with an empty name leaves no trace in the output, which holds only x between
    // its two blanks.
    attributes_only.SetAttribute("", "ignored");
    EXPECT_EQ(attributes_only.ToString(), " x=\"1\" ");
}

TEST(ParseXml, Elements) {
    XmlObject node;
    const char* text = "<a x='1' y=\"2\">hi</a>tail";
    // The parser stops behind the end tag of the first element and returns that place, so a caller
    // can go on reading from there.
    const char* end = node.ParseXml(text, nullptr, false, false);
    EXPECT_STREQ(end, "tail");
    EXPECT_EQ(node.GetName(), "a");
    const auto attributes = node.GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].GetName(), "x");
    EXPECT_EQ(attributes[1].GetValue(), "2");
    EXPECT_EQ(node.GetText(), "hi");

    struct Case {
        const char* name;
        const char* xml;
        size_t children;
        const char* text;
    } cases[] = {
        {"comment holds markup", "<a><!-- <b/> --></a>", 0, ""},
        {"entity in text", "<a>1 &lt; 2</a>", 0, "1 < 2"},
        {"layout only", "<a>\n  <b/>\n</a>", 1, ""},
        {"end tag names not compared", "<a></b>", 0, ""},
        {"empty forms", "<a><b/><c /><d x='1'/></a>", 3, ""},
        {"blanks around equals", "<a><b x = '1'  y='2' /></a>", 1, ""},
        {"text after a child", "<a>\n  <b/>x</a>", 1, "x"},
        {"value holds markup", "<a><b v='1>2 <!-- -->'/></a>", 1, ""},
    };
    // Blanks that only lay out the children leave the text empty, while characters after a child
    // still count as text. Markup inside a quoted value starts neither a comment nor a tag.
    for (const Case& c : cases) {
        XmlObject parsed(c.xml);
        EXPECT_EQ(parsed.ChildCount(), c.children) << c.name;
        EXPECT_EQ(parsed.GetText(), c.text) << c.name;
    }
    EXPECT_EQ(XmlObject("<a><b v='1>2 <!-- -->'/></a>").ChildrenBegin()->GetAttributeValue("v", ""),
              "1>2 <!-- -->");
    // Decoding is a single pass: "&amp;lt;" gives "&lt;" and is not decoded again. "&#9;" is not
    // among the known entities and stays as written; the tab has to be spelled "&#09;".
    EXPECT_EQ(XmlObject("<a v='&amp;lt;&#9;'/>").GetAttributeValue("v", ""), "&lt;&#9;");
}

TEST(ParseXml, PrologAndBlankTexts) {
    XmlObject declared("<?xml version='1.0'?><a/>");
    EXPECT_EQ(declared.GetDeclarationAttributes().size(), 1u);
    EXPECT_EQ(declared.GetDeclarationAttributeValue("version", ""), "1.0");

    XmlObject styled("<?xml-stylesheet type='text/xsl'?>\n<a><?pi one?><b/></a>");
    ASSERT_EQ(styled.GetExtraLines().size(), 1u);
    // rfind with a start of 0 can match only at the front, so this asks whether the line begins
    // with the instruction.
    EXPECT_EQ(styled.GetExtraLines()[0].rfind("<?xml-stylesheet", 0), 0u);
    ASSERT_EQ(styled.ChildCount(), 1u);
    EXPECT_EQ(styled.ChildrenBegin()->GetExtraLines()[0], "<?pi one?>");  // belongs to the next child

    XmlObject untouched;
    untouched.SetName("kept");
    // A text of blanks holds no element: the result is null and the node keeps what it had. An
    // empty text below returns a pointer to its end instead, so callers have to tell the two
    // apart.
    EXPECT_EQ(untouched.ParseXml("  \n\t ", nullptr, false, false), nullptr);
    EXPECT_EQ(untouched.GetName(), "kept");
    EXPECT_EQ(untouched.ParseXml("", nullptr, false, false), std::string(""));
}

TEST(ParseXml, TextAndChildrenSurviveWriteThenParse) {
    XmlObject root("<r>lead<a>inner<b>leaf</b><c/></a></r>");
    const std::string written = root.ToString();
    // The writer puts indentation between "lead" and the child. The parser has to drop those
    // blanks, or the text would grow with every round of writing and reading.
    XmlObject again(written);
    EXPECT_EQ(again.GetText(), "lead");
    EXPECT_EQ(again.ChildrenBegin()->GetText(), "inner");
    EXPECT_EQ(again.ToString(), written);
    // Blanks inside a text, and before an end tag, are the text's own.
    EXPECT_EQ(XmlObject("<a>x  y  </a>").GetText(), "x  y  ");
}

TEST(ParseXml, Errors) {
    struct Case {
        const char* name;
        const char* xml;
        bool filter;
        const char* contains;
    } cases[] = {
        {"unquoted value", "<a x=1/>", false,
         "Single or double quote expected: 1 attribute: x tag value: a\n\n\n"},
        {"digit tag", "<1a/>", false, ") Invalid tag name"},
        {"digit tag before blank", "<1a x='1'/>", false, "Invalid tag name: 1a"},
        {"digit attribute", "<a 1x='2'/>", false, "Invalid attribute name: 1x"},
        {"no equals", "<a x y='1'/>", false, "Equal chracter expected: y attribute value: x tag value: a"},
        {"inner end tag closes the child", "<a><b></a>", false, "Missing end tag: a"},
        {"text first", "x<a/>", false, "Left angle bracket character expected"},
        {"open instruction", "<?pi <a/>", false, "Missing end tag: <?"},
        {"open end tag", "<a></a", false, "Missing Right Angle Bracket Character"},
        {"doctype", "<!DOCTYPE a><a/>", false, "Invalid tag name"},
        {"underscore", "<_a/>", false, "Invalid tag name"},
    };
    // The message has to start with the line and position and to hold the row's fragment
    // somewhere. The full wording is compared further below.
    for (const Case& c : cases) {
        const std::string message = ParseError(c.xml, c.filter);
        EXPECT_EQ(message.rfind("XML Parsing Error (line ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.contains), std::string::npos) << c.name << ": " << message;
    }
    // With the filter on, an attribute name may start with a digit; the same text is refused in
    // the table above.
    EXPECT_EQ(ParseError("<a 1x='2'/>", true), "");
    // Positions count from 1: in "<a x=1/>" the character found in place of the quote is the
    // sixth.
    EXPECT_EQ(ParseError("<a x=1/>").rfind("XML Parsing Error (line 1, position 6) ", 0), 0u);
    // Both outer elements are still open here, and the line number must be that of the failing
    // inner one.
    EXPECT_NE(ParseError("<a>\n<b>\n<c x=1/>").find("(line 3, position "), std::string::npos);
    // The message ends with what the failing element held so far.
    EXPECT_NE(ParseError("<a><b k='v' 1x='2'/></a>").find("<b k=\"v\"/>"), std::string::npos);
    // The constructor taking a text reports errors by throwing as well.
    EXPECT_THROW(XmlObject("<a><b>"), std::runtime_error);
}

TEST(ParseXml, OnlyAnOpenCommentEnds) {
    struct Case {
        const char* name;
        const char* xml;
        const char* text;
        const char* children;  // the children's names, joined by blanks
    } cases[] = {
        {"an end marker in text drops no later element", "<a>x --> y<c/><!-- <b/> --><d/></a>", "x --> y",
         "c d"},
        {"an end marker in a tag's name", "<a><o-- k='1'>t</o--></a>", "", "o--"},
        {"a comment still ends", "<a><!-- <b/> --><c/></a>", "", "c"},
        {"a comment inside a comment", "<a><!-- <!-- --> <b/> --><c/></a>", "", "c"},
    };
    // Comments nest: in the last row the first end marker closes only the inner comment, so b is
    // still inside the outer one and c is the only child. An end marker with no comment open is
    // ordinary text, or part of a name.
    for (const Case& c : cases) {
        XmlObject node(c.xml);
        EXPECT_EQ(node.GetText(), c.text) << c.name;
        std::string names;
        for (auto child = node.ChildrenBegin(); child != node.ChildrenEnd(); ++child)
            names += (names.empty() ? "" : " ") + child->GetName();
        EXPECT_EQ(names, c.children) << c.name;
        // What the writer makes of it reads back the same.
        EXPECT_EQ(XmlObject(node.ToString()).ToString(), node.ToString()) << c.name;
    }
}

TEST(ParseXml, NestingIsBoundedAtAThousandLevels) {
    // Builds properly closed elements, one inside the other, so that depth is the only reason for
    // a failure.
    auto chain = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<e>";
        for (int i = 0; i < levels; ++i) text += "</e>";
        return text;
    };
    // Both modes are tried because fragment mode also walks through the nested elements to find
    // the end, and has to keep to the same limit.
    for (const bool fragment : {false, true}) {
        XmlObject deepest;
        const std::string text = chain(kMaxXmlObjectNesting);
        EXPECT_NE(deepest.ParseXml(text.c_str(), nullptr, false, fragment), nullptr) << fragment;
        XmlObject deeper;
        try {
            // The text is a temporary that lives until the end of this statement, long enough for
            // the parse. One level above the limit must throw, while the limit itself passed just
            // before.
            deeper.ParseXml(chain(kMaxXmlObjectNesting + 1).c_str(), nullptr, false, fragment);
            ADD_FAILURE() << "a nesting of 1001 levels parsed, fragment " << fragment;
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // Only the first 80 characters are shown on failure, since the message also carries
            // the deeply nested element.
            EXPECT_EQ(message.rfind("XML Parsing Error (line 1, position ", 0), 0u) << message.substr(0, 80);
            EXPECT_NE(message.find("Elements nested deeper than 1000 levels"), std::string::npos);
        }
    }
}

TEST(ParseXml, ThreadsKeepTheirOwnLinesAndPositions) {
    // Each thread's messages name its own text's place, however the parses interleave.
    struct Case {
        std::string xml;
        std::string place;
    } cases[] = {
        {std::string(40, '\n') + "<a x=1/>", "(line 41, position 7) "},
        {"<b>\n<c>\n</c>\n<d y=2/></b>", "(line 4, position 8) "},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&c, &wrong] {
            // Many short parses make it likely that the two threads are inside the parser at the
            // same time.
            for (int i = 0; i < 300; ++i) {
                if (ParseError(c.xml).find(c.place) == std::string::npos) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ParseXml, AFailedParseKeepsWhatWasComplete) {
    XmlObject node;
    EXPECT_THROW(node.ParseXml("<r a='1'>text<ok/><bad x=1/></r>", nullptr, false, false),
                 std::runtime_error);
    EXPECT_EQ(node.GetName(), "r");
    EXPECT_EQ(node.GetText(), "text");
    // The element ok had ended before the error and stays, while bad failed within its own tag and
    // is not attached. Callers may thus find a partly filled node after an exception.
    ASSERT_EQ(node.ChildCount(), 1u);
    EXPECT_EQ(node.ChildrenBegin()->GetName(), "ok");
}

// An element's children wait until it ends, so that its list is made at its final size; a long
// list goes on in place. Lists on either side of that length, one below another that is still open,
// and texts cut inside such lists, give the tree and message the element-by-element reading gives.
TEST(ParseXml, ChildListsOfEveryLength) {
    struct Case {
        const char* name;
        // The lengths lie around 1024, where the list changes over to growing in place.
        int children;
        bool cut;  // the text ends after the children
    } cases[] = {
        {"one child", 1, false},
        {"just below the in-place length", 1023, false},
        {"at the in-place length", 1024, false},
        {"just above it", 1025, false},
        {"well above it", 2600, false},
        {"cut among the waiting children", 600, true},
        {"cut right after the list went in place", 1025, true},
        {"cut far into the list in place", 3000, true},
    };
    for (const Case& c : cases) {
        std::string text = "<r><first/><m k='v'>";
        // Grandchildren are included because their parent pointers are what goes wrong when
        // finished children move into the final list.
        for (int i = 0; i < c.children; ++i) text += "<c i='" + std::to_string(i) + "'><g/><g/></c>";
        if (!c.cut) text += "</m><last/></r>";
        XmlObject root;
        // Parsing adds to the children a node already has, so "old" has to stay in front of those
        // read from the text.
        root.AddChild(XmlObject("<old/>"));
        std::string message;
        try {
            root.ParseXml(text.c_str(), nullptr, false, false);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        // Checked after a failed parse too: what was kept must be as soundly linked as a complete
        // tree.
        ExpectLinked(root);
        std::string names;
        for (auto child = root.ChildrenBegin(); child != root.ChildrenEnd(); ++child)
            names += (names.empty() ? "" : " ") + child->GetName();
        if (c.cut) {
            // The unended element's message holds every child it had read; the root keeps what was
            // complete.
            EXPECT_NE(message.find("Missing end tag: m  <m k=\"v\">\n    <c i=\"0\">"), std::string::npos)
                << c.name;
            // Counts the children written into the message, since a long unended list must report
            // all it had read, not only the first and the last.
            size_t written = 0;
            for (size_t at = message.find("<c i="); at != std::string::npos;
                 at = message.find("<c i=", at + 1))
                ++written;
            EXPECT_EQ(written, static_cast<size_t>(c.children)) << c.name;
            EXPECT_NE(message.find("<c i=\"" + std::to_string(c.children - 1) + "\">"), std::string::npos)
                << c.name;
            // The element m never ended, so it is not attached to the root, however many children
            // it had collected.
            EXPECT_EQ(names, "old first") << c.name;
            continue;
        }
        EXPECT_EQ(message, "") << c.name;
        ASSERT_EQ(names, "old first m last") << c.name;
        // Index 2 is m, after old and first.
        const XmlObject& list = *(root.ChildrenBegin() + 2);
        ASSERT_EQ(list.ChildCount(), static_cast<size_t>(c.children)) << c.name;
        int i = 0;
        for (auto child = list.ChildrenBegin(); child != list.ChildrenEnd(); ++child, ++i) {
            EXPECT_EQ(child->GetAttributeValue("i", ""), std::to_string(i)) << c.name;
            EXPECT_EQ(child->ChildCount(), 2u) << c.name;
        }
        EXPECT_EQ(XmlObject(root.ToString()).ToString(), root.ToString()) << c.name;
    }
}

TEST(ParseXml, FragmentModeOnlyFindsTheEnd) {
    XmlObject record;
    const char* text = "<?pi?><rec id='7'>text<child a='1'><x/></child></rec><next/>";
    // Only the element's name, its attributes and the instructions before it are stored. Text and
    // children are passed over to find the matching end tag, and the result points behind it.
    const char* end = record.ParseXml(text, nullptr, false, true);
    EXPECT_STREQ(end, "<next/>");
    EXPECT_EQ(record.GetName(), "rec");
    EXPECT_EQ(record.GetAttributeValue("id", ""), "7");
    EXPECT_EQ(record.GetText(), "");
    EXPECT_EQ(record.ChildCount(), 0u);
    EXPECT_EQ(record.GetExtraLines().size(), 1u);
}

// A file cut anywhere (a full disk, a crash while copying) parses or fails with the parser's error;
// each prefix sits in a buffer of its own size, so a read past its end is seen by the sanitizer.
TEST(ParseXml, EveryCutOfADocumentParsesOrFails) {
    const std::string document =
        "<?xml version=\"1.0\"?>\n<?pi data?>\n<!-- note <x/> -->\n"
        "<r a='1' b=\"two &amp; &lt;\">text &gt; more\n  <c v='x&#10;y'/>\n  <d>in<e/>after</d>\n</r>\n";
    // Goes from the empty text to the whole document, so the cuts fall inside the declaration,
    // instructions, comments, entities, tags and text.
    for (size_t length = 0; length <= document.size(); ++length) {
        SCOPED_TRACE(length);
        for (const bool fragment : {false, true}) {
            std::vector<char> cut(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(length));
            cut.push_back('\0');
            XmlObject node;
            try {
                const char* end = node.ParseXml(cut.data(), nullptr, false, fragment);
                // Null is allowed, as it means that no element was found. Any other result must
                // point into the buffer, at the latest to its closing NUL.
                if (end != nullptr) {
                    EXPECT_GE(end, cut.data());
                    EXPECT_LE(end, cut.data() + length);
                }
            } catch (const std::runtime_error&) {
            }
        }
    }
}

TEST(DecodeXmlEntities, OnePassOfEightEntities) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&lt;&gt;&amp;&apos;&quot;&#10;&#13;&#09;", "<>&'\"\n\r\t"},
        {"&amp;lt;", "&lt;"},
        {"&#9;&#x41;&nbsp;&", "&#9;&#x41;&nbsp;&"},
        {"&LT;a&&lt;", "&LT;a&<"},
    };
    // What comes out of an entity is not looked at again, names are matched with their case, and
    // anything unknown, such as a lone ampersand, is copied as it stands.
    for (const Case& c : cases) EXPECT_EQ(DecodeXmlEntities(c.text), c.decoded) << c.text;
}

TEST(XmlObjectText, SetXmlTextReplacesAndDetaches) {
    XmlObject root("<r><a/></r>");
    XmlObject& child = *root.ChildrenBegin();
    child.SetXmlText("<n><m/></n>");
    // The child is still stored in root but no longer reports it as its parent. It counts as a
    // root of depth 0 and is therefore written without indentation.
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_EQ(child.GetDepth(), 0u);
    EXPECT_EQ(child.ToString(), "<n>\n  <m/>\n</n>\n");
}

}  // namespace

// The parser passes over names, values and texts in runs and takes a plain attribute in one step;
// each row leaves that path somewhere, and must come out as the byte-by-byte reading does.
TEST(ParseXml, RunsKeepWhatTheBytesSay) {
    struct Case {
        const char* name;
        const char* text;
        bool filter;
        // "ok " and the written tree, or "error " and the message.
        const char* result;
    };
    // In the row with a text between indentation, the line break and blanks before "text" belong
    // to it, those before b do not. The two blanks written ahead of b are the indentation added by
    // the writer. In the row with names differing only in case, the second value lands under the
    // first spelling.
    const Case cases[] = {
        {"blanks around the equals sign", "<a x = \"1\" y='2'/>", false, "ok <a x=\"1\" y=\"2\"/>\n"},
        {"entities in values", "<a x=\"1&amp;2\" y=\"&#10;&lt;\"/>", false,
         "ok <a x=\"1&amp;2\" y=\"&#10;&lt;\"/>\n"},
        {"a bad name after a value of two lines", "<a x=\"one\ntwo\" 1y=\"3\"/>", false,
         "error XML Parsing Error (line 2, position 9) Invalid attribute name: 1y<a x=\"one&#10;two\"/>\n"},
        {"a value cut at a control byte",
         "<a x=\"b\x01"
         "c\" y=\"d\"/>",
         false, "ok <a x=\"b\" y=\"d\"/>\n"},
        {"filter names", "<a $v=\"1\" @n='2'/>", true, "ok <a $v=\"1\" @n=\"2\"/>\n"},
        {"no blank between attributes", "<a x=\"1\"y=\"2\"/>", false, "ok <a x=\"1\" y=\"2\"/>\n"},
        {"a value that runs to the end", "<a x=\"1", false,
         "error XML Parsing Error (line 1, position 7) Missing end tag: a<a/>\n"},
        {"a text between indentation", "<a>\n  text\n  <b x=\"1\"/>\n</a>", false,
         "ok <a>&#10;  text  <b x=\"1\"/>\n</a>\n"},
        {"a greater-than sign in content", "<a>x\n>y</a>", false, "ok <a>x&#10;&gt;y</a>\n"},
        {"names that differ in case", "<a X=\"1\" x=\"2\"/>", false, "ok <a X=\"2\"/>\n"},
        {"an end missing after lines of content", "<a>\n\n  abc\n  <b>\n</a>", false,
         "error XML Parsing Error (line 5, position 2) Missing end tag: a<a>&#10;&#10;  abc  <b/>\n</a>\n"},
        {"a quote missing after blanks", "<a x=\n 1/>", false,
         "error XML Parsing Error (line 2, position 3) Single or double quote expected: 1 attribute: x tag "
         "value: a\n\n\n<a/>\n"},
    };
    for (const Case& c : cases) {
        XmlObject node;
        std::string result;
        try {
            node.ParseXml(c.text, nullptr, c.filter, false);
            // The prefix keeps a written tree and a message apart, so a row cannot pass with the
            // wrong kind of outcome.
            result = "ok " + node.ToString();
        } catch (const std::runtime_error& error) {
            result = std::string("error ") + error.what();
        }
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// Runs are passed over four bytes a step: names, values and texts that end at every place in such
// a step, and texts cut right after them, each in a buffer of its own size for the sanitizer.
TEST(ParseXml, RunsEndingAtEveryPlaceOfAStep) {
    // Lengths up to 9 cover two full steps of four bytes and one byte more, so a run ends at each
    // remainder at least twice.
    for (size_t name_length = 1; name_length <= 9; ++name_length) {
        for (size_t value_length = 0; value_length <= 9; ++value_length) {
            const std::string name = "e" + std::string(name_length - 1, 'n');
            const std::string value(value_length, 'v');
            // The same name serves as tag and attribute, and the same value as attribute value and
            // text, so the runs share their lengths. Name length 2 and value length 1 give <en
            // en="v">v</en>.
            const std::string text =
                "<" + name + " " + name + "=\"" + value + "\">" + value + "</" + name + ">";
            SCOPED_TRACE(text);
            std::vector<char> whole(text.begin(), text.end());
            whole.push_back('\0');
            XmlObject node;
            node.ParseXml(whole.data(), nullptr, false, false);
            EXPECT_EQ(node.GetName(), name);
            EXPECT_EQ(node.GetAttributeValue(name, "missing"), value);
            EXPECT_EQ(node.GetText(), value);
            // Starts at 1 because an empty text parses without an error. The longest cut lacks
            // just the final '>', which has to fail too.
            for (size_t cut = 1; cut < text.size(); ++cut) {
                std::vector<char> part(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
                part.push_back('\0');
                XmlObject cut_node;
                EXPECT_THROW(cut_node.ParseXml(part.data(), nullptr, false, false), std::runtime_error)
                    << cut;
            }
        }
    }
}

// The writer copies eight bytes at a time where none needs an escape: escapes at the ends and inside
// of such words.
TEST(WriteXml, EscapesAtWordBoundaries) {
    struct Case {
        const char* value;
        const char* written;
    };
    // In the first row the escape is the last of the first eight bytes, in the second the & opens
    // the next eight. The tab and carriage return row has escapes at both outer ends.
    const Case cases[] = {
        {"abcdefg<", "<a v=\"abcdefg&lt;\">abcdefg&lt;</a>\n"},
        {"abcdefgh&ijklmnop\"", "<a v=\"abcdefgh&amp;ijklmnop&quot;\">abcdefgh&amp;ijklmnop\"</a>\n"},
        {"\x09"
         "1234567\n89abcdef\x0d"
         "",
         "<a v=\"&#09;1234567&#10;89abcdef&#13;\">&#09;1234567&#10;89abcdef&#13;</a>\n"},
        {"plain value of 16", "<a v=\"plain value of 16\">plain value of 16</a>\n"},
        {"12345678>", "<a v=\"12345678&gt;\">12345678&gt;</a>\n"},
        {"'quoted'\"double\"", "<a v=\"'quoted'&quot;double&quot;\">'quoted'\"double\"</a>\n"},
    };
    for (const Case& c : cases) {
        XmlObject node;
        node.SetName("a");
        node.SetAttribute("v", c.value);
        // The same bytes go in as attribute value and as text, which differ only in the double
        // quote: it becomes &quot; in the value and stays plain in the text.
        node.AddText(c.value, 1);
        EXPECT_EQ(node.ToString(), c.written) << c.value;
    }
}
