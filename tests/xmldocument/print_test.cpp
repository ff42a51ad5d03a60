/*
 * Builds small trees in memory, prints them and compares the whole output byte for byte, so
 * indentation, line breaks and escaping all count as behaviour to preserve. Expected strings are
 * mostly literals. The long-value test instead gets its expected text from the escape functions,
 * so it relies on the table test having pinned those down first. Printing goes through ToString,
 * Print or a stream, and whether bytes above ASCII are checked as UTF-8 depends on the document
 * that holds the node.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/xmldocument.h"

namespace {

using xml::XmlCDATA;
using xml::XmlComment;
using xml::XmlDocument;
using xml::XmlElement;
using xml::XmlProcessingInstruction;

TEST(XmlPrint, ElementShapes) {
    XmlElement empty("empty", "");
    empty.SetAttribute("a", "1");
    EXPECT_EQ(empty.ToString(), "<empty a=\"1\"/>\n");

    EXPECT_EQ(XmlElement("VALUE", "x < y & 'z'").ToString(), "<VALUE>x &lt; y &amp; 'z'</VALUE>\n");

    // An element's own text suppresses the line break before its first child, so first follows
    // lead directly; later children and the closing tag go back to their own lines.
    XmlElement mixed("p", "lead");
    mixed.AppendCopy(XmlElement("first", ""));
    mixed.AppendCopy(XmlElement("second", "t"));
    EXPECT_EQ(mixed.ToString(), "<p>lead<first/>\n  <second>t</second>\n</p>\n");

    XmlElement nested("a", "");
    // AppendCopy returns the copy held by the tree, so what is added through b below shows up when
    // nested is printed.
    XmlElement* b = nested.AppendCopy(XmlElement("b", ""));
    b->AppendCopy(XmlElement("c", ""));
    b->AppendCopy(XmlElement("", "loose"));
    // Nameless elements print as bare text at the current indent. With empty text, that leaves a
    // line of four spaces, not a skipped line.
    b->AppendCopy(XmlElement("", ""));
    b->AppendClone(XmlComment(" note "));
    b->AppendClone(XmlCDATA("<raw>"));
    b->AppendClone(XmlProcessingInstruction("pi"));
    // A processing instruction without a name contributes nothing, not even a line break, which is
    // why the closing b tag directly follows the pi line.
    b->AppendClone(XmlProcessingInstruction(""));
    EXPECT_EQ(nested.ToString(),
              "<a>\n"
              "  <b>\n"
              "    <c/>\n"
              "    loose\n"
              "    \n"
              "    <!-- note -->\n"
              "    <![CDATA[<raw>]]>\n"
              "    <?pi?>\n"
              "  </b>\n"
              "</a>\n");

    std::ostringstream out;
    out << XmlComment("c");
    EXPECT_EQ(out.str(), "<!--c-->\n");
}

TEST(XmlPrint, EscapeTablesAndUtf8Flag) {
    // Each row gives one input and its two escaped forms, which differ only for quotes: attributes
    // escape them, element text keeps them. With utf8 set, complete sequences pass through and any
    // other high byte becomes its decimal reference, so 0xE9 gives &#233;. With it off, high bytes
    // pass unchanged.
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
        std::string attribute;
        std::string element_text;
    } const cases[] = {
        {"markup", "<>&", false, "&lt;&gt;&amp;", "&lt;&gt;&amp;"},
        {"quotes", "'\"", false, "&apos;&quot;", "'\""},
        {"controls", "\n\r\t`", false, "&#10;&#13;&#09;&#96;", "&#10;&#13;&#09;&#96;"},
        {"utf8 sequence kept", "\xC3\xA9", true, "\xC3\xA9", "\xC3\xA9"},
        {"lone lead byte", "\xE9", true, "&#233;", "&#233;"},
        {"stray continuation", "\x80z", true, "&#128;z", "&#128;z"},
        {"cut sequence", "\xE2\x82", true, "&#226;&#130;", "&#226;&#130;"},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"FE and FF", "\xFE\xFF", true, "&#254;&#255;", "&#254;&#255;"},
        {"flag off passes bytes", "\xC3\xA9\xE9\x80", false, "\xC3\xA9\xE9\x80", "\xC3\xA9\xE9\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeXmlAttribute(c.text, c.utf8), c.attribute) << c.name;
        EXPECT_EQ(EscapeXmlText(c.text, c.utf8), c.element_text) << c.name;
    }
}

TEST(XmlPrint, DocumentFlagReachesEveryNode) {
    XmlDocument document;
    document.SetName("cimLogicalDevices");
    document.SetDeclarationAttribute("encoding", "UTF-8");
    XmlElement* device = document.AppendCopy(XmlElement("INSTANCE", ""));
    // The value holds a complete two-byte sequence followed by a lone 0xE9, so one string shows
    // both outcomes: under the UTF-8 declaration the pair stays and the last byte turns into
    // &#233;.
    device->SetAttribute("NAME", "caf\xC3\xA9\xE9");
    device->AppendCopy(XmlElement("Caption", "\xC3\xA9\xE9"));
    EXPECT_EQ(document.ToString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<cimLogicalDevices>\n"
              "  <INSTANCE NAME=\"caf\xC3\xA9&#233;\">\n"
              "    <Caption>\xC3\xA9&#233;</Caption>\n"
              "  </INSTANCE>\n"
              "</cimLogicalDevices>\n");
    // Outside the document the same element has no flag.
    EXPECT_EQ(XmlElement(*device).ToString(),
              "<INSTANCE NAME=\"caf\xC3\xA9\xE9\">\n  <Caption>\xC3\xA9\xE9</Caption>\n</INSTANCE>\n");
}

TEST(XmlPrint, DeclarationAndProlog) {
    XmlDocument only_encoding;
    only_encoding.SetName("r");
    only_encoding.SetDeclarationAttribute("encoding", "UTF-8");
    EXPECT_EQ(only_encoding.ToString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n");
    // Only encoding was set, yet version comes first with the value 1.0, since an XML declaration
    // must begin with it.
    EXPECT_EQ(only_encoding.GetDeclaration().AttributesBegin()->GetName(), "version") << "the order is kept";

    XmlDocument reordered;
    reordered.SetName("r");
    reordered.SetDeclarationAttribute("encoding", "ISO-8859-1");
    reordered.SetDeclarationAttribute("standalone", "yes");
    // Setting version last still prints it first, with 1.1 in place of the default, while encoding
    // and standalone keep the order in which they were set.
    reordered.SetDeclarationAttribute("version", "1.1");
    reordered.AppendPrologNode(XmlComment("p"));
    reordered.AppendPrologNode(XmlProcessingInstruction("xml-stylesheet"));
    EXPECT_EQ(reordered.ToString(),
              "<?xml version=\"1.1\" encoding=\"ISO-8859-1\" "
              "standalone=\"yes\"?>\n<!--p-->\n<?xml-stylesheet?>\n<r/>\n");

    XmlDocument bare;
    bare.SetName("r");
    bare.AppendPrologNode(XmlComment("p"));
    EXPECT_EQ(bare.ToString(), "<!--p-->\n<r/>\n") << "no declaration without declaration attributes";

    XmlElement holder("h", "");
    // As a child, the clone drops its declaration and both prolog nodes and is indented like any
    // other element; a declaration in the middle of a document would be malformed XML.
    holder.AppendClone(reordered);
    EXPECT_EQ(holder.ToString(), "<h>\n  <r/>\n</h>\n") << "a document inside a tree prints as its element";
}

// The writer escapes long values in slices and hands its text on in pieces: a sequence, an entity or
// a stray byte at a slice's end, and a document many pieces long, come out as the whole-value
// escaping and the one-element shapes give them.
TEST(XmlPrint, LongValuesAndDocumentsAcrossTheWritersPieces) {
    struct Case {
        const char* name;
        std::string piece;
    } const cases[] = {
        {"two-byte sequence", "\xC3\xA9"},
        {"four-byte sequence", "\xF0\x9F\x98\x80"},
        {"entity", "&"},
        {"quote", "\""},
        {"stray lead byte", "\xE9"},
        {"cut sequence", "\xE2\x82"},
    };
    for (const Case& c : cases) {
        // Every position around the first slice ends (5460 bytes) and around the third.
        for (size_t at : {5455u, 5456u, 5457u, 5458u, 5459u, 5460u, 5461u, 16380u, 16381u, 16382u}) {
            // The padding decides where the piece falls. With 5459 bytes in front, a two-byte
            // sequence occupies offsets 5459 and 5460, one on each side of the first slice end.
            // The trailing y bytes keep the piece away from the end of the value and leave the cut
            // sequence incomplete.
            std::string value(at, 'x');
            value += c.piece;
            value += std::string(40, 'y');
            XmlDocument document;
            document.SetName("v");
            document.SetDeclarationAttribute("encoding", "UTF-8");
            document.SetAttribute("a", value);
            document.SetText(value);
            // Escaping the whole value in one call gives the reference that the sliced output must
            // equal, for the attribute and for the text.
            const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<v a=\"" +
                                         EscapeXmlAttribute(value, true) + "\">" +
                                         EscapeXmlText(value, true) + "</v>\n";
            EXPECT_EQ(document.ToString(), expected) << c.name << " at " << at;
        }
    }

    XmlElement root("root", "");
    // The expected text grows alongside the tree to more than 200,000 bytes, with one comment
    // after entry 3000 so that another node type appears midway.
    std::string expected = "<root>\n";
    for (int i = 0; i < 6000; ++i) {
        XmlElement* entry = root.AppendCopy(XmlElement("entry", "t<" + std::to_string(i)));
        entry->SetAttribute("n", std::to_string(i));
        expected += "  <entry n=\"" + std::to_string(i) + "\">t&lt;" + std::to_string(i) + "</entry>\n";
        if (i == 3000) {
            root.AppendClone(XmlComment("half"));
            expected += "  <!--half-->\n";
        }
    }
    expected += "</root>\n";
    EXPECT_EQ(root.ToString(), expected);
    std::ostringstream out;
    // Print must deliver the same bytes to a stream as ToString returns.
    root.Print(out);
    EXPECT_EQ(out.str(), expected);
}

}  // namespace
