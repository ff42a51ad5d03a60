/*
 * Checks the XML parser at three levels: the stream of events, the tree a document builds from it,
 * and the decoding of references. ParseXmlBuffer reports to the handler set in the parser state,
 * errors included, while ParseText and ParseBuffer throw XmlParsingError, so the tests turn either
 * kind of outcome into one string with line and column. The first tests fix what is reported and
 * where. The later ones compare the quick ways through runs of bytes with results known byte by
 * byte, and the direct building of a tree with building through virtual handlers, over many cuts
 * and offsets.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/xmldocument.h"

namespace {

using xml::XmlDocument;
using xml::XmlElement;
using xml::XmlParserState;
using xml::XmlParsingError;

// Writes each event as one short line, so a whole parse compares as one text.
class EventRecorder : public xml::XmlEventHandler {
  public:
    // Grows with each event and is not reset, so a recorder serves one parse.
    std::string events;
    void OnXmlDeclaration(XmlParserState&) override { events += "decl;"; }
    void OnDocumentStart(XmlParserState&) override { events += "start;"; }
    // The attributes of an instruction are not part of this event; they follow as attribute
    // events, just as after a start tag.
    void OnProcessingInstruction(XmlParserState&, const char* target) override {
        events += std::string("pi ") + target + ";";
    }
    void OnComment(XmlParserState&, const char* text) override {
        events += std::string("comment ") + text + ";";
    }
    void OnCData(XmlParserState&, const char* text) override { events += std::string("cdata ") + text + ";"; }
    void OnStartElement(XmlParserState&, const char* name) override {
        events += std::string("<") + name + ";";
    }
    void OnAttribute(XmlParserState&, const char* name, const char* value) override {
        events += std::string("@") + name + "=" + value + ";";
    }
    void OnText(XmlParserState&, const char* text) override { events += std::string("text ") + text + ";"; }
    void OnEndElement(XmlParserState&, const char* name) override { events += std::string(">") + name + ";"; }
    void OnDocumentEnd(XmlParserState&) override { events += "end;"; }
    // Records the error in place of throwing, so the events before it stay available and the
    // caller sees the whole sequence. The position comes from the state, where the parser stands
    // at this moment.
    void OnError(XmlParserState& state, const char* message) override {
        events += FormatError(message, state.line, state.column);
    }
    // Static, so that the table of malformed texts can build its expected endings in the very
    // format the recorder writes.
    static std::string FormatError(const std::string& message, int line, int column) {
        return "error " + message + " " + std::to_string(line) + ":" + std::to_string(column) + ";";
    }
};

std::string Events(const std::string& text, bool strict = true, bool flat = false) {
    EventRecorder recorder;
    XmlParserState state;
    state.handler = &recorder;
    std::vector<char> buffer(text.begin(), text.end());
    // The parser is given a bare pointer and no length, so the zero byte is what ends the text.
    // The vector gives it memory that it may write to while it works.
    buffer.push_back('\0');
    ParseXmlBuffer(state, buffer.data(), strict, flat);
    // The comparison reads the buffer up to its first zero, so a terminator left behind inside the
    // text would make it come out shorter than the input.
    EXPECT_EQ(std::string(buffer.data()), text) << "the buffer is restored";
    return recorder.events;
}

// The order of the rows' events shows when the document starts: at the root tag or at an ordinary
// instruction, but not at a declaration or a comment before them. An empty text gives no event at
// all, not even start and end. A run of blanks alone is dropped, while a run with any other
// character keeps its blanks on both sides. An empty element still gives both a start and an end
// event.
TEST(XmlParserEvents, WellFormedTexts) {
    struct Case {
        const char* name;
        const char* text;
        const char* events;
    } const cases[] = {
        {"empty text", "", ""},
        {"one empty root", "<a/>", "start;<a;>a;end;"},
        {"declaration, comment, root", "<?xml version=\"1.0\"?><!--c--><root id='1'>some<child/></root>",
         "decl;@version=1.0;comment c;start;<root;@id=1;text some;<child;>child;>root;end;"},
        {"text after the root is not read", "<a></a> junk <<", "start;<a;>a;end;"},
        {"spaces before the root", " \n\t<a/>", "start;<a;>a;end;"},
        {"text keeps its spaces", "<a> x\n </a>", "start;<a;text  x\n ;>a;end;"},
        {"spaces alone are dropped", "<a>  <b/>\n</a>", "start;<a;<b;>b;>a;end;"},
        {"nested comment reported once", "<a><!-- x <!-- y --> z --></a>",
         "start;<a;comment  x <!-- y --> z ;>a;end;"},
        {"comment end outside a comment is text", "<a>--></a>", "start;<a;text -->;>a;end;"},
        {"declaration after a comment", "<!--c--><?xml version='1.0'?><a/>",
         "comment c;decl;@version=1.0;start;<a;>a;end;"},
        {"target beginning with xml", "<?xml-stylesheet href='s.xsl'?><a/>",
         "start;pi xml-stylesheet;@href=s.xsl;<a;>a;end;"},
        {"raw values in events", "<a v='&lt;&#65;'/>", "start;<a;@v=&lt;&#65;;>a;end;"},
        {"cdata", "<a><![CDATA[<x>&]]></a>", "start;<a;cdata <x>&;>a;end;"},
        {"text around a comment in separate runs", "<a>x<!--c-->y</a>",
         "start;<a;text x;comment c;text y;>a;end;"},
        {"end tag name checked", "<a><b></b></a>", "start;<a;<b;>b;>a;end;"},
        {"flat start tag needs a second bracket", "<a>>", "start;<a;>a;end;"},
    };
    for (const Case& c : cases) {
        // The mode is taken from the row's name: a name with the word flat in it switches flat
        // parsing on, so renaming a row can change what it tests. In flat mode a start tag has to
        // be followed by a second right bracket, which also ends the element.
        const bool flat = std::string(c.name).find("flat") != std::string::npos;
        EXPECT_EQ(Events(c.text, true, flat), c.events) << c.name;
    }
}

TEST(XmlParserEvents, MalformedTexts) {
    struct Case {
        const char* name;
        const char* text;
        bool strict;
        const char* message;
        int line;
        int column;
    } const cases[] = {
        {"letter before the root", "\n  x<a/>", true, "Missing left bracket character ('>')", 2, 3},
        {"comment end before the root", "--><a/>", true, "Missing left bracket character ('>')", 1, 1},
        {"space after bracket", "<a>< b/></a>", true, "Missing element tagname", 1, 5},
        {"bad first name character", "<1a/>", true,
         "Illegal first character in element tagname or attribute name", 1, 2},
        {"doctype", "<!DOCTYPE a><a/>", true, "Illegal first character in element tagname or attribute name",
         1, 2},
        {"bad name character", "<a%/>", true, "Illegal character in element name or attribute name", 1, 3},
        {"target right before ?>", "<?pi?><a/>", true, "Illegal character in element name or attribute name",
         1, 5},
        {"end tag with space", "<a></a ></a>", true, "Missing right bracket character ('>')", 1, 7},
        {"wrong close tag", "<a><b></a></b>", true, "Wrong element tagname in close tag", 1, 10},
        {"second declaration", "<?xml version='1'?><?xml version='1'?><a/>", true,
         "Multiple XML declarations", 1, 25},
        {"declaration after instruction", "<?pi a='1'?><?xml version='1'?><a/>", true,
         "XML declaration not at the beginning of document", 1, 18},
        {"declaration inside root", "<a><?xml version='1'?></a>", true,
         "XML declaration not at the beginning of document", 1, 9},
        {"instruction not closed by ?", "<?pi a='1'><a/>", true,
         "Incorrect closing to processing instruction", 1, 11},
        {"instruction without attributes", "<?pi a b?><a/>", true, "Missing equal character ('=')", 1, 8},
        {"unquoted value", "<a b=c/>", true, "Missing open quote (' or \")", 1, 6},
        {"raw < in strict value", "<a b='<'/>", true, "Illegal XML character", 1, 7},
        {"raw & in strict value", "<a b='x&y'/>", true, "Illegal XML character", 1, 8},
        {"control byte in text", "<a>\x01</a>", true, "Illegal XML character", 1, 4},
        {"unterminated tag", "<a b='1'", true, "Missing right bracket character ('>')", 1, 9},
        {"flat start tag without second bracket", "<a></a>", true, "Missing right bracket character ('>')", 1,
         4},
        // A cut text is no document.
        {"root still open", "<a><b/>", true, "Missing end tag", 1, 8},
        {"child still open", "<a>\n<b>text", true, "Missing end tag", 2, 8},
        {"inside a comment", "<!-- c", true, "Missing end tag", 1, 7},
        {"inside cdata", "<a><![CDATA[x", true, "Missing end tag", 1, 14},
    };
    for (const Case& c : cases) {
        const bool flat = std::string(c.name).find("flat") != std::string::npos;
        const std::string events = Events(c.text, c.strict, flat);
        const std::string expected = EventRecorder::FormatError(c.message, c.line, c.column);
        // Without this check the subtraction below would wrap around for a shorter string, and
        // substr would throw instead of showing the events.
        ASSERT_GE(events.size(), expected.size()) << c.name << ": " << events;
        // Comparing the tail leaves the events before the error free, but demands that nothing is
        // reported after it.
        EXPECT_EQ(events.substr(events.size() - expected.size()), expected) << c.name << ": " << events;
    }
}

// Where the parser stands as each event reaches a handler, over lines, and after the parse.
TEST(XmlParserEvents, HandlersSeeWhereTheParserStands) {
    // Replaces the recorded names and values by positions. Instructions and errors keep the
    // inherited form; the text below has none of them, so one of those in the result would stand
    // out.
    class PositionRecorder : public EventRecorder {
      public:
        void Add(const char* event, XmlParserState& state) {
            events += std::string(event) + " " + std::to_string(state.line) + ":" +
                      std::to_string(state.column) + ";";
        }
        void OnXmlDeclaration(XmlParserState& s) override { Add("decl", s); }
        void OnDocumentStart(XmlParserState& s) override { Add("start", s); }
        void OnComment(XmlParserState& s, const char*) override { Add("comment", s); }
        void OnCData(XmlParserState& s, const char*) override { Add("cdata", s); }
        void OnStartElement(XmlParserState& s, const char*) override { Add("<", s); }
        void OnAttribute(XmlParserState& s, const char*, const char*) override { Add("@", s); }
        void OnText(XmlParserState& s, const char*) override { Add("text", s); }
        void OnEndElement(XmlParserState& s, const char*) override { Add(">", s); }
        void OnDocumentEnd(XmlParserState& s) override { Add("end", s); }
    } recorder;
    std::string text =
        "<?xml version='1.0'?>\n<!-- c\n -->\n<r a='1'\n   b=\"2\">\n  t\n  <c/><![CDATA[x\n]]>\n</r>";
    XmlParserState state;
    state.handler = &recorder;
    ParseXmlBuffer(state, text.data(), true, false);
    // A declaration or start tag is reported on the byte after its name, so the root stands at
    // 4:3, behind the bracket and the one-letter name. An attribute is reported on its closing
    // quote: version takes columns 7 to 13, the equal sign 14, the quotes 15 and 19, which gives
    // 1:19. Text is reported on the bracket that ends it, comments and CDATA on the first byte of
    // their closing mark, and an end tag on its right bracket.
    EXPECT_EQ(recorder.events,
              "decl 1:6;@ 1:19;comment 3:2;start 4:3;< 4:3;@ 4:8;@ 5:8;text 7:3;< 7:5;> 7:6;cdata 8:1;> "
              "9:4;end 9:4;");
    // After the parse the state stands one byte behind the last right bracket, which was at 9:4.
    EXPECT_EQ(state.line, 9);
    EXPECT_EQ(state.column, 5);
}

TEST(XmlParserEvents, LenientModeTakesRawValues) {
    // With strict off, a less-than sign or an ampersand inside quotes is an ordinary byte of the
    // value.
    EXPECT_EQ(Events("<a b='<x&y'/>", false), "start;<a;@b=<x&y;>a;end;");
    // Complete references pass the strict check, and the event hands them on undecoded; decoding
    // happens when the tree is built.
    EXPECT_EQ(Events("<a b='&amp;&#10;&#123;'/>", true), "start;<a;@b=&amp;&#10;&#123;;>a;end;");
}

TEST(XmlParserDocument, BuildsTheTree) {
    XmlDocument document;
    document.ParseText(
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<!-- made by hand -->\n"
        "<?app mode='x'?>\n"
        "<CIM CIMVERSION='2.0' a='1' a='&lt;2&gt;'>first<VALUE> v </VALUE>second<?inner "
        "k='v'?><![CDATA[c]]></CIM>",
        true, false);
    EXPECT_EQ(document.GetName(), "CIM");
    EXPECT_EQ(document.GetDeclarationAttribute("encoding", ""), "UTF-8");
    EXPECT_TRUE(document.GetUtf8Output());
    // The comment and the instruction before the root; the declaration is held apart and not
    // counted.
    EXPECT_EQ(document.PrologCount(), 2u);
    EXPECT_EQ(document.AttributeCount(), 2u) << "a repeated attribute keeps one entry";
    // The later of the two values wins, and its references have been decoded on the way into the
    // tree.
    EXPECT_EQ(document.GetAttributeValue("a", ""), "<2>");
    // The first text goes into the element itself. Text that comes after a child becomes a child
    // element without a name, which keeps its place among the others, as the third check below
    // shows.
    EXPECT_EQ(document.GetText(), "first");
    // In order: the VALUE element, the nameless one holding the second text, the instruction and
    // the CDATA section.
    ASSERT_EQ(document.ChildCount(), 4u);
    auto child = document.ChildrenBegin();
    EXPECT_EQ(static_cast<XmlElement*>(*child)->GetText(), " v ");
    const XmlElement* loose = static_cast<XmlElement*>(*++child);
    EXPECT_EQ(loose->GetName(), "");
    EXPECT_EQ(loose->GetText(), "second");
    const auto* inner = dynamic_cast<xml::XmlProcessingInstruction*>(*++child);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetAttributeValue("k", ""), "v");
    EXPECT_NE(dynamic_cast<xml::XmlCDATA*>(*++child), nullptr);
    for (auto it = document.ChildrenBegin(); it != document.ChildrenEnd(); ++it)
        EXPECT_EQ((*it)->GetParent(), &document);

    // The declaration keeps raw values.
    XmlDocument raw;
    raw.ParseText("<?xml version='&#49;'?><a/>", true, false);
    EXPECT_EQ(raw.GetDeclarationAttribute("version", ""), "&#49;");
}

TEST(XmlParserDocument, ErrorCarriesPositionAndKeepsWhatWasBuilt) {
    XmlDocument document;
    document.SetFileName("objects.xml");
    try {
        document.ParseText("<a>\n  <b x='1'/>\n  <c y=z/>\n</a>", true, false);
        FAIL() << "no error";
    } catch (const XmlParsingError& error) {
        EXPECT_STREQ(error.what(), "Missing open quote (' or \")");
        EXPECT_EQ(error.GetLine(), 3);
        // Two blanks, the bracket, the name, a blank, y and the equal sign take columns 1 to 7, so
        // the unquoted z stands at column 8.
        EXPECT_EQ(error.GetColumn(), 8);
        EXPECT_EQ(error.GetFileName(), "objects.xml");
        // The line is given up to and including the byte at the error column, not to its end.
        EXPECT_EQ(error.GetLineText(), "  <c y=z");
        std::ostringstream out;
        PrintParsingError(out, error);
        // The caret line begins with as many blanks as the column number, eight here and one in
        // the second error below.
        EXPECT_EQ(out.str(),
                  "XML parsing error: Missing open quote (' or \")\nobjects.xml\nLine 3, Column 8\n  <c "
                  "y=z\n        ^\n");
        const XmlParsingError copy(error);
        EXPECT_EQ(copy.GetLineText(), error.GetLineText());
    }
    // A failed parse is not rolled back. The element c was added when its start tag was reported,
    // before its attribute turned out to be wrong, so it counts as a child.
    EXPECT_EQ(document.GetName(), "a");
    EXPECT_EQ(document.ChildCount(), 2u) << "b and the started c stay";

    try {
        // A second parse on the same document still reports the file name set before the first
        // one.
        document.ParseText("x", true, false);
        FAIL() << "no error";
    } catch (const XmlParsingError& error) {
        std::ostringstream out;
        PrintParsingError(out, error);
        EXPECT_EQ(out.str(),
                  "XML parsing error: Missing left bracket character ('>')\nobjects.xml\nLine 1, Column "
                  "1\nx\n ^\n");
    }
}

TEST(XmlParserDocument, ElementParseTakesTheRootAndDropsTheRest) {
    XmlElement holder("holder", "");
    XmlElement* element = holder.AppendCopy(XmlElement("old", "text"));
    // The text replaces the element's own name, text and children with those of the parsed root,
    // while the declaration and the comment before the root are dropped. The element also loses
    // its link to the holder, which the next check pins down.
    element->ParseText("<?xml version='1.0'?><!--p--><INSTANCE CLASSNAME='Win32_Fan'><PROPERTY/></INSTANCE>",
                       true, false);
    EXPECT_EQ(element->GetParent(), nullptr);
    EXPECT_EQ(element->GetName(), "INSTANCE");
    EXPECT_EQ(element->GetText(), "");
    EXPECT_EQ(element->ChildCount(), 1u);
    EXPECT_EQ((*element->ChildrenBegin())->GetParent(), element);
    EXPECT_EQ(element->ToString(), "<INSTANCE CLASSNAME=\"Win32_Fan\">\n  <PROPERTY/>\n</INSTANCE>\n");

    XmlElement untouched("u", "t");
    // Unlike a document, which keeps what was built before an error, an element keeps its old name
    // when the parse fails.
    EXPECT_THROW(untouched.ParseText("<a>", true, false), XmlParsingError);
    EXPECT_EQ(untouched.GetName(), "u");
}

// A text cut anywhere is a document or the parser's error, never a read past the cut.
TEST(XmlParserDocument, EveryCutOfADocumentParsesOrFails) {
    const std::string text =
        "<?xml version='1.0' encoding='UTF-8'?>\n<?pi data?><!-- note <x/> -->"
        "<r a='1' b=\"two &amp; &#233;\">text &gt; more<![CDATA[ <raw> ]]>\n  <c v='x'/>"
        "<d>in<e/>after</d>\n</r>\n";
    // Length 0 is the empty text and the last round is the whole one, so both ends are covered.
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        for (const bool strict : {true, false}) {
            XmlDocument document;
            try {
                // Each cut is a string of its own with its zero byte right behind the cut, so no
                // later part of the text lies there to be read by mistake. The outcome is not
                // compared; the test fails if another kind of exception gets out or the process
                // dies.
                document.ParseText(text.substr(0, length), strict, false);
            } catch (const XmlParsingError&) {
            }
        }
    }
}

// Codes up to 255 become one byte of that value, higher ones the UTF-8 sequence. So 233 gives the
// single byte E9, while 321 = 5 * 64 + 1 gives C0 + 5 = C5 and 80 + 1 = 81 in hexadecimal.
TEST(XmlParserUnescape, References) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } const cases[] = {
        {"decimal", "&#65;", "A"},
        {"named", "&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"leading zero", "a&#09;b", "a\tb"},
        {"byte values stay bytes", "&#233;&#128;&#255;", "\xE9\x80\xFF"},
        {"above a byte becomes UTF-8", "&#321;&#8364;&#128512;", "\xC5\x81\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"unknown entity", "a & b &foo; c", "a & b &foo; c"},
        {"no semicolon keeps the rest", "&#65 and more; text", "&#65 and more; text"},
        {"no digits", "&#;x", "&#;x"},
        {"sign is no digit", "&#+65;", "&#+65;"},
        {"hexadecimal is not decoded", "&#x41;", "&#x41;"},
        {"zero is not decoded", "&#0;", "&#0;"},
        {"beyond Unicode", "&#1114112;&#99999999999999999999;", "&#1114112;&#99999999999999999999;"},
        {"surrogate", "&#55296;", "&#55296;"},
        {"cut at the end", "x&#6", "x&#6"},
        {"ampersand at the end", "x&", "x&"},
    };
    // What cannot be decoded has to stay as written, byte for byte. The number 1114112 is one
    // above the last Unicode code point, and the twenty nines exceed 64 bits, so a sum that
    // wrapped around could pass for a valid code.
    for (const Case& c : cases) EXPECT_EQ(UnescapeXml(c.text), c.expected) << c.name;
}

TEST(XmlParserUnescape, WrittenTextReadsBack) {
    XmlDocument document;
    document.SetName("r");
    // Mixes markup characters, both quotes, line breaks and a tab with high bytes, some of which
    // do not form valid UTF-8, so neither output encoding may lose or merge any of them.
    const std::string text = "a<b>&'\"\n\r\t`\xE9\xC3\xA9\x80";
    document.SetAttribute("v", text);
    document.SetText(text);
    for (bool utf8 : {false, true}) {
        // The encoding attribute is also the switch for UTF-8 output, so the same tree is printed
        // in two ways and must read back to the same bytes.
        document.SetDeclarationAttribute("encoding", utf8 ? "UTF-8" : "ISO-8859-1");
        XmlDocument parsed;
        parsed.ParseText(document.ToString(), true, false);
        EXPECT_EQ(parsed.GetAttributeValue("v", ""), text) << utf8;
        EXPECT_EQ(parsed.GetText(), text) << utf8;
    }
}

}  // namespace

// The parser passes over texts and names in runs and takes a plain attribute in one step; each row
// leaves that path somewhere, and must come out as the byte-by-byte reading does.
TEST(XmlParser, RunsKeepWhatTheBytesSay) {
    struct Case {
        const char* name;
        const char* text;
        bool strict;
        // "ok " and the printed document, or "error ", the message, line and column.
        const char* result;
    };
    // An attribute's name is checked after its value has been read, so a bad name is reported at
    // the closing quote: in the row with the digit 9 the name is at column 10 and the error at
    // column 14. A bad byte in an element's name is reported where it stands. Line feeds inside a
    // value or a run of blanks still count as lines, while a carriage return alone does not.
    const Case cases[] = {
        {"a blank and the other quote in values", "<a x=\"1 2\" y='3\"4'/>", true,
         "ok <a x=\"1 2\" y=\"3&quot;4\"/>\n"},
        {"an entity and a bare ampersand, strict", "<a x=\"a&amp;b\" y=\"a&b\"/>", true,
         "error Illegal XML character 1:20"},
        {"an entity and a bare ampersand, lax", "<a x=\"a&amp;b\" y=\"a&b\"/>", false,
         "ok <a x=\"a&amp;b\" y=\"a&amp;b\"/>\n"},
        {"a less-than sign in a value", "<a x=\"a<b\"/>", true, "error Illegal XML character 1:8"},
        {"a bad name after a value of two lines", "<a x=\"one\ntwo\" 1=\"2\"/>", true,
         "error Illegal first character in element tagname or attribute name 2:10"},
        {"tabs and returns in a value",
         "<a\n x=\"\x09"
         "1\x0d"
         "\"/>",
         true, "ok <a x=\"&#09;1&#13;\"/>\n"},
        {"a text run with an entity", "<a>hello &amp; world\n  <b/></a>", true,
         "ok <a>hello &amp; world&#10;  <b/>\n</a>\n"},
        {"a control byte in a text",
         "<a>ab\x01"
         "c</a>",
         true, "error Illegal XML character 1:6"},
        {"name characters", "<abc.d-e:f x=\"1\"/>", true, "ok <abc.d-e:f x=\"1\"/>\n"},
        {"a byte that is no name character",
         "<ab\xa0"
         "c/>",
         true, "error Illegal character in element name or attribute name 1:4"},
        {"a control byte in a lax value",
         "<a x=\"a\x01"
         "b\"/>",
         false,
         "ok <a x=\"a\x01"
         "b\"/>\n"},
        {"runs of blanks over lines before an error", "<a>\n  \n\t \r\n   <b x='1'\n     y=z/></a>", true,
         "error Missing open quote (' or \") 5:8"},
        {"blanks over lines between attributes", "<a  \n  b='1'\n\n  c=\"2\"   />", true,
         "ok <a b=\"1\" c=\"2\"/>\n"},
        {"every kind of name character in an attribute name", "<a b.c-d:e_f9='1' _b='2' :c='3'/>", true,
         "ok <a b.c-d:e_f9=\"1\" _b=\"2\" :c=\"3\"/>\n"},
        {"no name character in an attribute name, strict", "<a b%c='1'/>", true,
         "error Illegal character in element name or attribute name 1:10"},
        {"no name character in an attribute name, lax", "<a b%c='1'/>", false, "ok <a b%c=\"1\"/>\n"},
        {"an attribute name beginning with a digit", "<a b='1' 9='2'/>", true,
         "error Illegal first character in element tagname or attribute name 1:14"},
        {"a tag beginning with an exclamation mark", "<a><!b/></a>", true,
         "error Illegal first character in element tagname or attribute name 1:5"},
        {"a close tag of the same length", "<ab><cd></ce></ab>", true,
         "error Wrong element tagname in close tag 1:13"},
    };
    // In the strict row with two ampersands the first, at column 8, begins an entity and passes;
    // the bare one at column 20 is the error. The lax row takes both, and the printed document
    // then shows both as entities.
    for (const Case& c : cases) {
        // The extra byte copies the terminating zero along, which the parser needs to find the
        // end. The copy is made because the literal itself must not be written to.
        std::vector<char> buffer(c.text, c.text + std::string(c.text).size() + 1);
        XmlDocument document;
        std::string result;
        try {
            document.ParseBuffer(buffer.data(), c.strict, false);
            result = "ok " + document.ToString();
        } catch (const xml::XmlParsingError& error) {
            result = std::string("error ") + error.what() + " " + std::to_string(error.GetLine()) + ":" +
                     std::to_string(error.GetColumn());
        }
        EXPECT_EQ(result, c.result) << c.name;
    }
}

namespace {

// A derived document may take the parser's events itself, so it is built through the virtual
// handlers, the way any handler is.
class HandledDocument : public XmlDocument {};

// The nodes of the tree whose parent or whose attributes' owner is not the node holding them.
int WrongLinks(const xml::XmlTagObject& tag) {
    int wrong = 0;
    // The comparison counts as 1 when the owner is another object and as 0 when it is the tag.
    for (auto it = tag.AttributesBegin(); it != tag.AttributesEnd(); ++it) wrong += it->GetOwner() != &tag;
    // Instructions have attributes but no children, so they stop here with the attribute count.
    // Nodes before the root are not in the child list and are not visited.
    if (const auto* element = dynamic_cast<const XmlElement*>(&tag)) {
        for (auto it = element->ChildrenBegin(); it != element->ChildrenEnd(); ++it) {
            wrong += (*it)->GetParent() != element;
            // Comments and other nodes without attributes have had their parent checked above and
            // need no descent.
            if (const auto* child = dynamic_cast<const xml::XmlTagObject*>(*it)) wrong += WrongLinks(*child);
        }
    }
    return wrong;
}

// "ok" and the printed document, or "error", the message, line and column.
std::string ParseResult(XmlDocument& document, const std::string& text, bool strict, bool flat) {
    try {
        document.ParseText(text, strict, flat);
        return "ok " + document.ToString();
    } catch (const XmlParsingError& error) {
        return std::string("error ") + error.what() + " " + std::to_string(error.GetLine()) + ":" +
               std::to_string(error.GetColumn());
    }
}

// The result, and the tree as it stands, also after an error.
std::string ParseOutcome(XmlDocument& document, const std::string& text, bool strict, bool flat) {
    // The parse has to be finished before the tree is read, so its result is taken in a statement
    // of its own rather than inside the long expression below.
    const std::string result = ParseResult(document, text, strict, flat);
    // After an error the last part prints the partly built tree, so two parses that fail alike but
    // leave different trees do not compare equal.
    return result + " | " + std::to_string(document.PrologCount()) + " nodes before the root, " +
           std::to_string(WrongLinks(document)) + " wrong links | " + document.ToString();
}

}  // namespace

// A plain document takes the events into its tree straight; each text, cut at every byte, must build
// the tree, or fail at the place, that the handlers build.
TEST(XmlParser, DocumentTakesWhatItsHandlersTake) {
    struct Case {
        const char* name;
        const char* text;
    } const cases[] = {
        {"prolog, root, children",
         "<?xml version='1.0' encoding='UTF-8'?>\n<?pi a='1'?><!-- c -->\n<r x=\"\xC3\xA9\" y='a&amp;b'>t<c/>"
         "u<![CDATA[d]]><?q?>v</r>"},
        {"repeated and spread attributes", "<a b='1' c = \"2\"\n d='&#65;' b='3' e='x\"y'/>"},
        {"records", "<records>\n  <entry a=\"entry-1\" b=\"0x2\" c=\"node-3\">text</entry>\n</records>"},
        {"entities in texts and values", "<a v='&lt;&#233;&#8364;&bad;'>x &gt; y &#9; &amp;</a>"},
        {"lax values",
         "<a v='<&x' w='a\x01"
         "b'>z</a>"},
        {"long names and values",
         "<an-element-name-longer-than-sixteen attribute-name-longer-than-sixteen="
         "'a value longer than sixteen bytes'>a text longer than sixteen bytes</an-element-name-longer-than-"
         "sixteen>"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        for (size_t length = 0; length <= text.size(); ++length) {
            // The two low bits choose the mode: bit 0 is strict and bit 1 is flat, so 2 means lax
            // and flat, and the four values cover all combinations.
            for (int mode = 0; mode < 4; ++mode) {
                const bool strict = (mode & 1) != 0;
                const bool flat = (mode & 2) != 0;
                // Both documents are new for each cut and mode, so nodes kept after an earlier
                // error cannot leak into this comparison.
                XmlDocument straight;
                HandledDocument handled;
                const std::string cut = text.substr(0, length);
                const std::string outcome = ParseOutcome(straight, cut, strict, flat);
                ASSERT_EQ(outcome, ParseOutcome(handled, cut, strict, flat))
                    << c.name << ", " << length << " bytes, strict " << strict << ", flat " << flat;
                // Two equal outcomes could still be wrong in the same way, so the links are
                // checked by themselves. The blank before the zero matters: without it 10 wrong
                // links would match as well.
                ASSERT_NE(outcome.find(" 0 wrong links"), std::string::npos) << c.name << ": " << outcome;
            }
        }
    }
}

namespace {

// Puts text in place of the placeholder byte, where the expectation has one.
void Fill(std::string& expected, char placeholder, const std::string& text) {
    // A row without this placeholder is left alone, so the caller can fill in all four marks
    // without knowing which of them the row uses. One occurrence is replaced.
    const size_t at = expected.find(placeholder);
    if (at != std::string::npos) expected.replace(at, 1, text);
}

}  // namespace

// A value is passed over four bytes a step: a byte that ends the run or the text at each offset of
// such a step, after values of every length, stops it where the bytes say.
TEST(XmlParser, ValueRunsStopAtEveryOffset) {
    struct Case {
        const char* name;
        const char* stop;  // between the run's bytes; none for a text cut after them
        const char* result;
    } const cases[] = {
        {"a less-than sign", "<", "error Illegal XML character 1:@"},
        {"an entity", "&amp;", "ok <a x=\"V&amp;W\"/>\n"},
        {"the other quote", "'", "ok <a x=\"V&apos;W\"/>\n"},
        {"a line feed", "\n", "ok <a x=\"V&#10;W\"/>\n"},
        {"the end of the text", nullptr, "error Missing right bracket character ('>') 1:$"},
    };
    for (const Case& c : cases) {
        // Ten lengths before the stop and six after it bring the stop to each of the four offsets
        // in a step, in the first step as well as in later ones, and let the rest of the value end
        // at each offset too.
        for (size_t before = 0; before < 10; ++before) {
            for (size_t after = 0; after < 6; ++after) {
                const std::string v(before, 'v');
                const std::string w(after, 'w');
                // For the cut row the text ends inside the value, with no closing quote and no
                // bracket, so the run has to stop at the terminating zero.
                const std::string text =
                    c.stop != nullptr ? "<a x=\"" + v + c.stop + w + "\"/>" : "<a x=\"" + v + w;
                std::string expected = c.result;
                Fill(expected, 'V', v);
                Fill(expected, 'W', w);
                // The opening up to and including the quote is six bytes, so the value begins at
                // column 7. With three bytes before it, the less-than sign stands at column 10.
                Fill(expected, '@', std::to_string(7 + before));
                // The column one past the last byte: three bytes and two more after the six of the
                // opening make eleven, and the error is at 12.
                Fill(expected, '$', std::to_string(7 + before + after));
                XmlDocument document;
                EXPECT_EQ(ParseResult(document, text, true, false), expected)
                    << c.name << ", " << before << " bytes before, " << after << " after";
            }
        }
    }
}
