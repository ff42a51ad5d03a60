// The in-place event parser of the xml:: model and the document's handling of its events.
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/xmldocument.h"

namespace {

// Walks an XML text in a writable, zero-ended buffer and turns it into events, which reach either
// an event handler or the document's own tree. RunParser resets the shared XmlParserState and runs
// Parser, whose steps move the state's cursor and call a sink: HandlerSink for the virtual
// handler, TreeBuilder for a plain XmlDocument. A step that finds an error throws ParseFailure,
// which RunParser turns into OnError once the column is set. On the tree side, open_elements_
// holds the path from the root to the innermost open element, and current_node_ says who receives
// the next attribute.
enum : uint16_t {
    kXmlChar = 1 << 0,
    kSpace = 1 << 1,
    kLetter = 1 << 2,
    kIdeographic = 1 << 3,
    kCombining = 1 << 4,
    kDigit = 1 << 5,
    kExtender = 1 << 6,
    // The bytes that may begin a name and those that may follow, each in one bit for the loops
    // that pass over names.
    kNameStart = 1 << 7,
    kName = 1 << 8,
};

struct CharacterClasses {
    uint16_t flags[256];
    // Byte 0 gets no flag, so a loop that runs while a class holds also stops at the buffer's
    // terminator without a test of its own.
    constexpr CharacterClasses() : flags() {
        for (int c = 0; c < 256; ++c) {
            uint16_t f = 0;
            if (c == 0x09 || c == 0x0A || c == 0x0D || c >= 0x20) f |= kXmlChar;
            if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20) f |= kSpace;
            // Bytes are classed one at a time. D7h and F7h are left out of the upper ranges, so
            // they are XML characters but not letters and cannot stand in a name.
            if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0xD6) ||
                (c >= 0xD8 && c <= 0xF6) || c >= 0xF8) {
                f |= kLetter;
            }
            if (c >= 0x30 && c <= 0x39) f |= kDigit;
            if (c == 0xB7) f |= kExtender;
            // Built from the flags set above, so it has to come after them. A hyphen, for example,
            // ends up with kXmlChar and kName but not kNameStart: "a-b" passes as a name and "-ab"
            // does not.
            if ((f & (kLetter | kIdeographic)) != 0 || c == '_' || c == ':') f |= kNameStart;
            if ((f & (kLetter | kIdeographic | kDigit | kCombining | kExtender)) != 0 || c == '-' ||
                c == '.' || c == ':' || c == '_') {
                f |= kName;
            }
            flags[c] = f;
        }
    }
};

constexpr CharacterClasses kClasses;

// Bytes that a run of text or of a value passes over without a second look: in a text the XML
// characters other than blanks and "<"; in a value also the blank, but not "&" nor the quotes.
struct PlainClasses {
    bool text[256];
    bool value[256];
    constexpr PlainClasses() : text(), value() {
        // Starting at the blank leaves zero, tab, line feed and the other control bytes false in
        // both tables. Runs therefore halt at a line feed, which must be counted, and at the
        // terminator.
        for (int c = 0x20; c < 256; ++c) {
            const bool plain = c != 0x20 && c != '<';
            text[c] = plain;
            value[c] = c == 0x20 || (plain && c != '&' && c != '"' && c != '\'');
        }
    }
};

constexpr PlainClasses kPlain;

inline bool IsPlainInValue(char c) { return kPlain.value[static_cast<unsigned char>(c)]; }
// The cast matters where char is signed: a byte of 80h or above would otherwise be a negative
// index into the table.
inline uint16_t ClassOf(char c) { return kClasses.flags[static_cast<unsigned char>(c)]; }
inline bool IsXmlChar(char c) { return (ClassOf(c) & kXmlChar) != 0; }
inline bool IsXmlSpace(char c) { return (ClassOf(c) & kSpace) != 0; }
inline bool IsNameStartChar(char c) { return (ClassOf(c) & kNameStart) != 0; }
inline bool IsNameChar(char c) { return (ClassOf(c) & kName) != 0; }
inline bool IsCharData(char c) { return IsXmlChar(c) && c != '<' && c != '&'; }
inline bool IsDigit(char c) { return (ClassOf(c) & kDigit) != 0; }

// Stops at the first difference, and the terminator of a shorter text is such a difference, so
// nothing behind the end of the buffer is read.
inline bool StartsWith(const char* text, const char* prefix) {
    while (*prefix != '\0') {
        if (*text++ != *prefix++) return false;
    }
    return true;
}

// The text is a piece of the buffer without a zero of its own, hence the explicit length.
// Comparing sizes first rejects most names without touching their bytes.
bool SameText(const std::string& known, const char* text, size_t length) {
    if (known.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (known[i] != text[i]) return false;
    }
    return true;
}

const char* const kEntityTexts[] = {"&lt;",  "&gt;",  "&amp;", "&apos;", "&quot;",
                                    "&#10;", "&#13;", "&#09;", "&#96;"};

// Accepts the listed texts and decimal references of whatever length: "&#65;" passes, while "&#;"
// fails for want of a digit and "&#x41;" because "x" is none. The tests run left to right and end
// at a zero, so a text cut off after "&" is not read further.
bool IsEntityAt(const char* text) {
    for (const char* entity : kEntityTexts) {
        if (StartsWith(text, entity)) return true;
    }
    if (text[0] != '&' || text[1] != '#' || !IsDigit(text[2])) return false;
    const char* p = text + 3;
    while (IsDigit(*p)) ++p;
    return *p == ';';
}

// How a step of the parser reports an error to ParseXmlBuffer.
struct ParseFailure {
    const char* message;
};

// The exception leaves however many parser steps are active, with the cursor still at the point of
// the error; RunParser derives the reported column from it. The message is kept as a bare pointer,
// which suits the string literals passed here.
[[noreturn]] void Fail(const char* message) { throw ParseFailure{message}; }

// Ends a piece of the buffer with a zero for the length of a callback and puts the byte back after,
// also when the callback throws.
class TemporaryTerminator {
  public:
    // The byte must be put back because the parser reads on from it: the end of a text is the "<"
    // of the next tag, and the end of a value is the quote that Advance steps over. Were the zero
    // left there, Advance would take it for the end of the text.
    explicit TemporaryTerminator(char* at) : at_(at), saved_(*at) { *at_ = '\0'; }
    ~TemporaryTerminator() { *at_ = saved_; }
    TemporaryTerminator(const TemporaryTerminator&) = delete;
    TemporaryTerminator& operator=(const TemporaryTerminator&) = delete;

  private:
    char* at_;
    char saved_;
};

// Counts bytes from 1: a cursor on the first byte of a line gives column 1, one four bytes further
// gives 5.
void SetColumn(xml::XmlParserState& state) {
    state.column = static_cast<int32_t>(state.cursor - state.line_start) + 1;
}

// Hands each event to the state's handler, its text ended by a zero in the buffer for the length of
// the call.
class HandlerSink {
  public:
    explicit HandlerSink(xml::XmlEventHandler* handler) : handler_(handler) {}

    void XmlDeclaration(xml::XmlParserState& s) { Deliver(&xml::XmlEventHandler::OnXmlDeclaration, s); }
    void DocumentStart(xml::XmlParserState& s) { Deliver(&xml::XmlEventHandler::OnDocumentStart, s); }
    void DocumentEnd(xml::XmlParserState& s) { Deliver(&xml::XmlEventHandler::OnDocumentEnd, s); }
    void ProcessingInstruction(xml::XmlParserState& s, char* target, char* end) {
        DeliverText(&xml::XmlEventHandler::OnProcessingInstruction, s, target, end);
    }
    void Comment(xml::XmlParserState& s, char* text, char* end) {
        DeliverText(&xml::XmlEventHandler::OnComment, s, text, end);
    }
    void CData(xml::XmlParserState& s, char* text, char* end) {
        DeliverText(&xml::XmlEventHandler::OnCData, s, text, end);
    }
    void Text(xml::XmlParserState& s, char* text, char* end) {
        DeliverText(&xml::XmlEventHandler::OnText, s, text, end);
    }
    void StartElement(xml::XmlParserState& s, const std::string& name) {
        Deliver(&xml::XmlEventHandler::OnStartElement, s, name.c_str());
    }
    void EndElement(xml::XmlParserState& s, const std::string& name) {
        Deliver(&xml::XmlEventHandler::OnEndElement, s, name.c_str());
    }
    // Name and value are both ended in the buffer at once, the name at its "=" or blank and the
    // value at its closing quote. The last argument, whether the value may hold entities, is
    // dropped here, since the handler gets the raw value without it.
    void Attribute(xml::XmlParserState& s, char* name, char* name_end, char* value, char* value_end, bool) {
        if (handler_ == nullptr) return;
        SetColumn(s);
        TemporaryTerminator end_of_name(name_end);
        TemporaryTerminator end_of_value(value_end);
        handler_->OnAttribute(s, name, value);
    }

  private:
    // The parser's loops leave the column stale, so it is brought up to date here, just before a
    // handler can read the state.
    template <typename Event, typename... Texts>
    void Deliver(Event event, xml::XmlParserState& s, Texts... texts) {
        if (handler_ == nullptr) return;
        SetColumn(s);
        (handler_->*event)(s, texts...);
    }
    template <typename Event>
    void DeliverText(Event event, xml::XmlParserState& s, char* text, char* end) {
        if (handler_ == nullptr) return;
        TemporaryTerminator terminator(end);
        Deliver(event, s, static_cast<const char*>(text));
    }

    xml::XmlEventHandler* const handler_;
};

template <typename Sink>
class Parser {
  public:
    Parser(xml::XmlParserState& state, Sink& sink, bool flat) : s_(state), sink_(sink), flat_(flat) {}

    // One piece of markup is handled per turn until the text or the root element ends; whatever
    // follows the root's end tag is not looked at. An empty text, or one of blanks alone, passes
    // without an error because nothing was left open.
    void Run() {
        while (*s_.cursor != '\0' && s_.root_end == nullptr) ParseMarkup();
        // A text cut off inside the root element, a comment or a CDATA section is no document.
        if (s_.root_end == nullptr && (!s_.name_stack.empty() || s_.comment_depth > 0 || s_.in_cdata)) {
            Fail("Missing end tag");
        }
    }

  private:
    // The column is the cursor's distance from the line's start, so the loops keep only the cursor
    // and the line; the column is set where anyone reads the state.
    void Advance(int n) {
        // Checks each byte for a line feed and for the terminator, so n may reach beyond the end
        // of the text. Skip is the cheaper way where the bytes are already known to be neither.
        for (; n > 0 && *s_.cursor != '\0'; --n) {
            if (*s_.cursor == '\n') {
                ++s_.line;
                s_.line_start = s_.cursor + 1;
            }
            ++s_.cursor;
        }
    }

    // Moves the cursor n bytes on, none of them a line feed or the end of the text.
    void Skip(size_t n) { s_.cursor += n; }

    // Stops at "<" or at the end. A run of blanks alone leaves text_start null and so yields no
    // text event, but once another character turns up the text begins at scan_start, with its
    // leading blanks: "\n  ab <" gives "\n  ab ".
    void ScanText() {
        char* const scan_start = s_.cursor;
        for (char c = *s_.cursor; c != '\0' && c != '<'; c = *s_.cursor) {
            if (!IsXmlSpace(c)) {
                if (!IsXmlChar(c)) Fail("Illegal XML character");
                // Outside the root element blanks are the sole text allowed.
                if (s_.name_stack.empty()) Fail("Missing left bracket character ('>')");
                if (s_.text_start == nullptr) s_.text_start = scan_start;
                // The rest of a run of such characters needs no second look.
                const char* p = s_.cursor + 1;
                while (kPlain.text[static_cast<unsigned char>(*p)]) ++p;
                // The plain table excludes blanks, "<" and zero, so the run holds no line feed and
                // the cursor can jump without counting lines.
                Skip(static_cast<size_t>(p - s_.cursor));
                continue;
            }
            SkipBlanks();
        }
    }

    // Passes over a run of blanks at the cursor, counting its lines; documents are indented, so a
    // line feed is mostly followed by spaces.
    void SkipBlanks() {
        // The cursor must already be on a blank, as the first byte is taken untested. For "\n
        // <" the line goes up by one, line_start lands on the first space, and the cursor stops on
        // "<", which makes column 5.
        char* p = s_.cursor;
        do {
            if (*p == '\n') {
                ++s_.line;
                s_.line_start = ++p;
                while (*p == ' ') ++p;
            } else {
                ++p;
            }
        } while (IsXmlSpace(*p));
        s_.cursor = p;
    }

    // The text reaches up to the cursor, so this has to run before the cursor moves into the
    // markup that follows. With no text pending it does nothing.
    void FlushText() {
        if (s_.text_start == nullptr) return;
        char* const start = s_.text_start;
        s_.text_start = nullptr;
        sink_.Text(s_, start, s_.cursor);
    }

    // Passes over the inside of a comment or CDATA section up to the next character that may begin
    // or end one.
    void SkipInside(const char* stops) {
        // The first step is unconditional because the cursor may stand on a stop character that
        // turned out to begin nothing, such as a lone "-" in a comment. Without it the same byte
        // would be met again forever. Advance is used since line feeds may lie inside.
        Advance(1);
        while (*s_.cursor != '\0' && std::strchr(stops, *s_.cursor) == nullptr) Advance(1);
    }

    // Does one step and returns, keeping in the state whether it is inside a comment or a CDATA
    // section. The order of the tests makes the rules: comment marks mean nothing inside CDATA,
    // and CDATA marks nothing inside a comment.
    void ParseMarkup() {
        if (*s_.cursor == '\0') return;
        const bool in_comment = s_.comment_depth > 0;
        if (!in_comment && !s_.in_cdata) ScanText();
        const char* const at = s_.cursor;
        if (!s_.in_cdata && StartsWith(at, "<!--")) {
            FlushText();  // text before the comment is its own run
            Advance(4);
            if (s_.comment_depth == 0) s_.comment_start = s_.cursor;
            // Comments nest here. "<!-- a <!-- b --> c -->" raises the depth to 2 and yields a
            // single comment, " a <!-- b --> c ", when the depth is back at 0.
            ++s_.comment_depth;
            return;
        }
        if (in_comment && !s_.in_cdata && StartsWith(at, "-->")) {
            --s_.comment_depth;
            if (s_.comment_depth == 0 && s_.comment_start != nullptr) {
                char* const start = s_.comment_start;
                s_.comment_start = nullptr;
                // Delivered before the cursor passes "-->", because the cursor is the end of the
                // comment's text.
                sink_.Comment(s_, start, s_.cursor);
            }
            Advance(3);
            return;
        }
        if (s_.comment_depth == 0 && StartsWith(at, "<![CDATA[")) {
            FlushText();
            Advance(9);
            // CDATA sections do not nest: a second opening mark inside one keeps the first start
            // and stays part of the data, and the first "]]>" closes the section.
            // "<![CDATA[a<![CDATA[b]]>" yields "a<![CDATA[b".
            if (!s_.in_cdata) s_.cdata_start = s_.cursor;
            s_.in_cdata = true;
            return;
        }
        if (s_.in_cdata && StartsWith(at, "]]>")) {
            if (s_.cdata_start != nullptr) sink_.CData(s_, s_.cdata_start, s_.cursor);
            Advance(3);
            s_.cdata_start = nullptr;
            s_.in_cdata = false;
            return;
        }
        if (s_.comment_depth > 0) return SkipInside("<-");
        if (s_.in_cdata) return SkipInside("<]");
        FlushText();
        // ScanText stops at "<" or at the terminator, so past this test the cursor is on a "<", as
        // ParseTag requires.
        if (*s_.cursor == '\0') return;
        ParseTag();
        // ParseTag returns only with the cursor on ">", so one byte can be passed without a look.
        Skip(1);
    }

    enum class TagKind { kStart, kEnd, kInstruction };

    // The cursor is at "<"; it ends at the tag's ">".
    void ParseTag() {
        char* const tag_start = s_.cursor;
        Skip(1);
        if (IsXmlSpace(*s_.cursor)) Fail("Missing element tagname");
        TagKind kind = TagKind::kStart;
        if (*s_.cursor == '/') {
            kind = TagKind::kEnd;
            Skip(1);
        } else if (*s_.cursor == '?') {
            kind = TagKind::kInstruction;
            Skip(1);
        }
        if (!IsNameStartChar(*s_.cursor))
            Fail("Illegal first character in element tagname or attribute name");
        char* const name = s_.cursor;
        Skip(1);
        {
            // Name characters are neither blanks nor the end: pass over them at once.
            const char* p = s_.cursor;
            while (IsNameChar(*p)) ++p;
            Skip(static_cast<size_t>(p - s_.cursor));
        }
        // A slash ends the name only with ">" right behind it: "<a/>" names "a", whereas "<a/b>"
        // is refused.
        for (char c = *s_.cursor;
             c != '\0' && !IsXmlSpace(c) && c != '>' && !(c == '/' && s_.cursor[1] == '>'); c = *s_.cursor) {
            if (!IsNameChar(c)) Fail("Illegal character in element name or attribute name");
            Advance(1);
        }
        char* const name_end = s_.cursor;
        const size_t name_length = static_cast<size_t>(name_end - name);
        // The length is part of the test, so an instruction such as "xml-stylesheet" is not taken
        // for the declaration.
        const bool declaration =
            kind == TagKind::kInstruction && name_length == 3 && std::memcmp(name, "xml", 3) == 0;
        // The first tag other than the declaration starts the document. This must come before the
        // tag's own event, since the document clears current_node_ and open_elements_ on it.
        if (!declaration && s_.document_start == nullptr) {
            s_.document_start = tag_start;
            sink_.DocumentStart(s_);
        }
        // An end tag takes nothing after its name, not even a blank: "</a >" fails.
        if (kind == TagKind::kEnd && *s_.cursor != '>') Fail("Missing right bracket character ('>')");

        if (declaration) {
            if (s_.declaration_seen) Fail("Multiple XML declarations");
            if (s_.document_start != nullptr) Fail("XML declaration not at the beginning of document");
            s_.declaration_seen = true;
            sink_.XmlDeclaration(s_);
        } else if (kind == TagKind::kInstruction) {
            sink_.ProcessingInstruction(s_, name, name_end);
        } else if (kind == TagKind::kStart) {
            // The name is copied out of the buffer and kept until the element ends, where it is
            // compared with the end tag and handed to the end event.
            s_.name_stack.emplace_back(name, name_length);
            sink_.StartElement(s_, s_.name_stack.back());
        } else {
            // The empty stack is tested first because back() needs an entry; an end tag before the
            // root's start tag fails here.
            if (s_.name_stack.empty() || s_.name_stack.back().size() != name_length ||
                std::memcmp(s_.name_stack.back().data(), name, name_length) != 0) {
                Fail("Wrong element tagname in close tag");
            }
            EndElement();
        }

        // Runs after the start, instruction or declaration event, which has made that node the
        // receiver of the attributes. For an end tag the cursor is already on ">" and it returns
        // at once.
        ParseAttributes();

        if (kind == TagKind::kStart && (flat_ || *s_.cursor == '/')) {
            Advance(1);
            EndElement();
        }
        if (kind == TagKind::kInstruction) {
            if (*s_.cursor != '?') Fail("Incorrect closing to processing instruction");
            Advance(1);
        }
        // Also catches a text that ends inside a tag: ParseAttributes stops at the terminator,
        // even within an unclosed value, and leaves the error to this test. A start tag closed by
        // "?>" fails here too.
        if (*s_.cursor != '>') Fail("Missing right bracket character ('>')");
    }

    // The sink gets a reference to the stack's last name, so the entry is popped after the call.
    // Once the stack is empty the root has ended: root_end makes Run stop, and the end of the
    // document follows the end of the root element.
    void EndElement() {
        sink_.EndElement(s_, s_.name_stack.back());
        s_.name_stack.pop_back();
        if (s_.name_stack.empty()) {
            s_.root_end = s_.cursor;
            sink_.DocumentEnd(s_);
        }
    }

    void CheckAttributeName(const char* name, const char* name_end) {
        if (!IsNameStartChar(*name)) Fail("Illegal first character in element tagname or attribute name");
        for (const char* p = name + 1; p < name_end; ++p) {
            if (!IsNameChar(*p)) Fail("Illegal character in element name or attribute name");
        }
    }

    // The locals are the state of a small machine: no name_start means between attributes, no
    // name_end inside a name, equals unset before the "=", quote zero before the opening quote,
    // and otherwise inside the value. In a = "1" the blank ends the name, "=" sets equals, the
    // first quote sets value_start and the second delivers the attribute and resets them.
    void ParseAttributes() {
        char* name_start = nullptr;
        char* name_end = nullptr;
        bool equals = false;
        char quote = '\0';
        char* value_start = nullptr;
        for (char c = *s_.cursor; c != '\0'; c = *s_.cursor) {
            if (name_start == nullptr) {
                if (!IsXmlSpace(c)) {
                    // A "/" or "?" ends the list only when ">" follows; the caller decides whether
                    // that ending fits the kind of tag.
                    if (c == '>' || ((c == '/' || c == '?') && s_.cursor[1] == '>')) return;
                    if (!IsXmlChar(c)) Fail("Illegal XML character");
                    // On success the cursor is already behind the closing quote, so the loop goes
                    // on without the Advance below, which would swallow the next byte, perhaps the
                    // tag's ">".
                    if (TakeWholeAttribute()) continue;
                    name_start = s_.cursor;
                }
            } else if (name_end == nullptr) {
                if (IsXmlSpace(c) || c == '=') {
                    name_end = s_.cursor;
                    equals = c == '=';
                } else if (s_.strict && !IsXmlChar(c)) {
                    Fail("Illegal XML character");
                }
            } else if (!equals) {
                if (c == '=') {
                    equals = true;
                } else if (!IsXmlSpace(c)) {
                    Fail("Missing equal character ('=')");
                }
            } else if (quote == '\0') {
                if (c == '\'' || c == '"') {
                    quote = c;
                    value_start = s_.cursor + 1;
                } else if (!IsXmlSpace(c)) {
                    Fail("Missing open quote (' or \")");
                }
            } else if (c == quote) {
                // In strict parsing the name is checked only now, with the cursor on the closing
                // quote. TakeWholeAttribute checks at the same point, so both ways report a bad
                // name at the same column.
                if (s_.strict) CheckAttributeName(name_start, name_end);
                // This loop does not track entities, so it passes true, which means "may have
                // some"; the tree builder then looks for itself.
                sink_.Attribute(s_, name_start, name_end, value_start, s_.cursor, true);
                name_start = name_end = value_start = nullptr;
                equals = false;
                quote = '\0';
            } else if (s_.strict && !IsCharData(c) && !(c == '&' && IsEntityAt(s_.cursor))) {
                Fail("Illegal XML character");
            }
            Advance(1);
        }
    }

    // The common attribute, name="value" with the name and the value each on one line and nothing
    // in them that the byte loop would refuse, in one step from its first byte at the cursor. Else
    // nothing moves and the byte loop takes the attribute.
    bool TakeWholeAttribute() {
        char* const name = s_.cursor;
        char* name_end = name + 1;
        // Name characters are none of the bytes that end a name here.
        while (IsNameChar(*name_end)) ++name_end;
        // Remembers how far the bytes were proven to be name characters. If the name ends right
        // there, just its first byte is still unproven, and the full check below can be left out.
        const char* const name_characters_end = name_end;
        while (!IsXmlSpace(*name_end) && *name_end != '=' && *name_end != '\0' &&
               (!s_.strict || IsXmlChar(*name_end))) {
            ++name_end;
        }
        // Anything between name, "=" and quote is left to the byte loop, so a ="1" is given back
        // with the cursor unmoved.
        if (*name_end != '=' || (name_end[1] != '"' && name_end[1] != '\'')) return false;
        const char quote = name_end[1];
        char* const value = name_end + 2;
        char* end = value;
        bool entities = false;
        for (;;) {
            // Four bytes a step: a byte is read only after the one before it proved plain, so
            // never past the terminator.
            while (IsPlainInValue(end[0]) && IsPlainInValue(end[1]) && IsPlainInValue(end[2]) &&
                   IsPlainInValue(end[3])) {
                end += 4;
            }
            while (IsPlainInValue(*end)) ++end;
            const char c = *end;
            if (c == quote) break;
            // Noted for every "&", so false proves that the value needs no decoding.
            entities |= c == '&';
            // Out of strict parsing the remaining bytes are accepted as they are, except the
            // terminator, which ends the text, and a line feed, which the byte loop must count.
            if (c == '"' || c == '\'' || (!s_.strict && c != '\0' && c != '\n')) {
                ++end;
                continue;
            }
            // Passing the "&" is enough: the rest of an entity, such as "lt;" or "#10;", consists
            // of plain bytes.
            if (c == '&' && IsEntityAt(end)) {
                ++end;
                continue;
            }
            if (c == '\t' || c == '\r') {
                ++end;
                continue;
            }
            // Reached on a line feed, the terminator, or a byte that strict parsing refuses. Only
            // locals have changed, so the byte loop starts afresh and finds the exact place of an
            // error.
            return false;
        }
        Skip(static_cast<size_t>(end - s_.cursor));
        if (s_.strict && (name_characters_end != name_end || !IsNameStartChar(*name))) {
            CheckAttributeName(name, name_end);
        }
        sink_.Attribute(s_, name, name_end, value, end, entities);
        Skip(1);  // the closing quote
        return true;
    }

    xml::XmlParserState& s_;
    Sink& sink_;
    const bool flat_;
};

// Meant for codes from 80h up; the one caller passes 256 and above. Code 8364 (20ACh) takes the
// middle branch and gives E2h, 82h and, from the shared last line, ACh.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// Decodes "&#" digits ";" at text and answers its length, or 0 when the text there is no usable
// character reference (it is then copied as it stands).
size_t DecodeCharacterReference(const char* text, size_t size, std::string& out) {
    // The caller has already seen "&#", so the digits begin at index 2. For "&#65;" the loop ends
    // with i at 4, on the ";", and 5 is returned.
    size_t i = 2;
    unsigned long code = 0;
    while (i < size && IsDigit(text[i])) {
        // Once the code is above 10FFFFh further digits are passed but not added. The value thus
        // stays below about 11.2 million, cannot overflow however long the digits run, and is
        // still refused below.
        if (code <= 0x10FFFF) code = code * 10 + static_cast<unsigned long>(text[i] - '0');
        ++i;
    }
    if (i == 2 || i >= size || text[i] != ';') return 0;
    // Zero, codes beyond the Unicode range and the surrogates are refused, which leaves the
    // reference in the result as written.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code < 256) {
        // The writer puts stray bytes of 80h and above out as "&#NNN;": they come back as bytes.
        out += static_cast<char>(code);
    } else {
        AppendUtf8(out, code);
    }
    return i + 1;
}

struct NamedEntity {
    const char* text;
    size_t length;
    char character;
};

// The lengths must match the texts, as Unescape compares and skips by them.
constexpr NamedEntity kNamedEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

// Decodes in one pass and does not look at its own output again: "&amp;lt;" becomes "&lt;", not
// "<". A text without "&" is copied at once.
std::string Unescape(const char* text, size_t size) {
    const char* amp = static_cast<const char*>(std::memchr(text, '&', size));
    if (amp == nullptr) return std::string(text, size);
    std::string out;
    // A decoded character is shorter than its reference, so the result fits in the input's size
    // and the string need not grow.
    out.reserve(size);
    out.append(text, amp);
    for (size_t i = static_cast<size_t>(amp - text); i < size;) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        size_t used = 0;
        if (i + 1 < size && text[i + 1] == '#') {
            used = DecodeCharacterReference(text + i, size - i, out);
        } else {
            for (const NamedEntity& entity : kNamedEntities) {
                if (size - i >= entity.length && std::memcmp(text + i, entity.text, entity.length) == 0) {
                    out += entity.character;
                    used = entity.length;
                    break;
                }
            }
        }
        // Nothing known begins here, so the "&" is kept and the scan goes on with the very next
        // byte: "&foo;" comes out unchanged, and "&&lt;" gives "&<".
        if (used == 0) {
            out += '&';
            used = 1;
        }
        i += used;
    }
    return out;
}

// Gives the line up to and including the byte at the cursor: column 5 means five bytes, fewer if
// the terminator comes first. It reads the buffer itself, which must therefore still exist.
std::string CurrentLineText(const xml::XmlParserState& state) {
    if (state.line_start == nullptr || state.column <= 0) return std::string();
    return std::string(state.line_start, strnlen(state.line_start, static_cast<size_t>(state.column)));
}

}  // namespace

namespace {

template <typename Sink>
void RunParser(xml::XmlParserState& state, Sink& sink, char* text, bool strict, bool flat) {
    state.strict = strict;
    state.buffer_start = state.cursor = state.line_start = text;
    state.document_start = state.root_end = state.comment_start = state.cdata_start = state.text_start =
        nullptr;
    state.declaration_seen = state.in_cdata = false;
    state.comment_depth = 0;
    state.line = 1;
    state.column = 1;
    state.name_stack.clear();
    if (text == nullptr) return;
    try {
        Parser<Sink>(state, sink, flat).Run();
    } catch (const ParseFailure& failure) {
        SetColumn(state);
        // Errors go to the state's handler whichever sink is in use, so TreeBuilder needs no error
        // call. If the handler returns instead of throwing, or there is none, the parse simply
        // ends here.
        if (state.handler != nullptr) state.handler->OnError(state, failure.message);
        return;
    } catch (...) {
        SetColumn(state);
        throw;
    }
    SetColumn(state);
}

}  // namespace

// The buffer must be writable and end with a zero, since text and attribute events put temporary
// zeros into it.
void ParseXmlBuffer(xml::XmlParserState& state, char* text, bool strict, bool flat) {
    HandlerSink sink(state.handler);
    RunParser(state, sink, text, strict, flat);
}

std::string UnescapeXml(const std::string& text) { return Unescape(text.data(), text.size()); }

std::ostream& PrintParsingError(std::ostream& out, const xml::XmlParsingError& error) {
    out << "XML parsing error"
        << ": " << error.what() << std::endl;
    out << error.GetFileName() << std::endl;
    out << "Line " << error.GetLine() << ", Column " << error.GetColumn() << std::endl;
    out << error.GetLineText() << std::endl;
    out << std::string(error.GetColumn() > 0 ? static_cast<size_t>(error.GetColumn()) : 0, ' ') << "^"
        << std::endl;
    return out;
}

namespace xml {

// Unlike the reset in RunParser, this also drops the handler and sets line and column to 0. With
// line_start null, CurrentLineText then answers an empty string.
void XmlParserState::Reset() {
    strict = true;
    buffer_start = cursor = document_start = root_end = comment_start = cdata_start = text_start =
        line_start = nullptr;
    declaration_seen = in_cdata = false;
    comment_depth = 0;
    line = 0;
    column = 0;
    name_stack.clear();
    handler = nullptr;
}

// Copies position, file name and line text out of the document, so the error can still be printed
// once the parsed buffer is gone.
XmlParsingError::XmlParsingError(const std::string& message, const XmlDocument& document)
    : std::runtime_error(message),
      line_(document.GetParserState().line),
      column_(document.GetParserState().column),
      file_name_(document.GetFileName()),
      line_text_(CurrentLineText(document.GetParserState())) {}

// Takes the parser's events into the document's tree straight, with the lengths the parser knows:
// no virtual call, no terminator written into the buffer, no length counted again.
class XmlDocument::TreeBuilder {
  public:
    explicit TreeBuilder(XmlDocument& document) : document_(document) {}

    // Naming the class in the call bypasses virtual dispatch. That is right because ParseBuffer
    // uses this builder only when the object is exactly an XmlDocument.
    void XmlDeclaration(XmlParserState& s) { document_.XmlDocument::OnXmlDeclaration(s); }
    void DocumentStart(XmlParserState& s) { document_.XmlDocument::OnDocumentStart(s); }
    void DocumentEnd(XmlParserState& s) { document_.XmlDocument::OnDocumentEnd(s); }
    void ProcessingInstruction(XmlParserState&, char* target, char* end) {
        document_.AddParsedInstruction(std::string(target, end));
    }
    void Comment(XmlParserState&, char* text, char* end) {
        document_.AddParsedNode(new XmlComment(std::string(text, end)));
    }
    void CData(XmlParserState&, char* text, char* end) {
        document_.AddParsedNode(new XmlCDATA(std::string(text, end)));
    }
    void Text(XmlParserState&, char* text, char* end) {
        document_.AddParsedText(text, static_cast<size_t>(end - text));
    }
    void StartElement(XmlParserState&, const std::string& name) {
        document_.StartParsedElement(name.data(), name.size());
    }
    void EndElement(XmlParserState& s, const std::string& name) {
        document_.XmlDocument::OnEndElement(s, name.c_str());
    }
    void Attribute(XmlParserState&, char* name, char* name_end, char* value, char* value_end, bool entities) {
        document_.AddParsedAttribute(name, static_cast<size_t>(name_end - name), value,
                                     static_cast<size_t>(value_end - value), entities);
    }

  private:
    XmlDocument& document_;
};

// The parser wants a zero-ended buffer it may write to, so it works on a copy and the caller's
// string stays as it is. A zero byte within the text ends the parse there.
void XmlDocument::ParseText(const std::string& text, bool strict, bool flat) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ParseBuffer(buffer.data(), strict, flat);
}

void XmlDocument::ParseBuffer(char* text, bool strict, bool flat) {
    // A copy, put back after Clear, so that the document keeps its file name and errors of this
    // parse can report it.
    const std::string file_name = file_name_;
    Clear();
    file_name_ = file_name;
    // A class derived from the document may take the events itself.
    if (typeid(*this) != typeid(XmlDocument)) {
        ParseXmlBuffer(parser_state_, text, strict, flat);
        return;
    }
    TreeBuilder builder(*this);
    RunParser(parser_state_, builder, text, strict, flat);
}

// From here on AddParsedAttribute sends attributes to the declaration, until OnDocumentStart
// clears current_node_.
void XmlDocument::OnXmlDeclaration(XmlParserState&) { current_node_ = &declaration_; }

void XmlDocument::OnDocumentStart(XmlParserState&) {
    open_elements_.clear();
    current_node_ = nullptr;
}

void XmlDocument::OnProcessingInstruction(XmlParserState&, const char* target) {
    AddParsedInstruction(target);
}

void XmlDocument::OnComment(XmlParserState&, const char* text) { AddParsedNode(new XmlComment(text)); }

void XmlDocument::OnCData(XmlParserState&, const char* text) { AddParsedNode(new XmlCDATA(text)); }

void XmlDocument::OnStartElement(XmlParserState&, const char* name) {
    StartParsedElement(name, std::strlen(name));
}

// Passes true for entities because a handler event does not tell; AddParsedAttribute then searches
// the value for "&".
void XmlDocument::OnAttribute(XmlParserState&, const char* name, const char* value) {
    AddParsedAttribute(name, std::strlen(name), value, std::strlen(value), true);
}

void XmlDocument::OnText(XmlParserState&, const char* text) { AddParsedText(text, std::strlen(text)); }

// Attributes go back to the parent's side: current_node_ becomes the enclosing element, or null
// after the root.
void XmlDocument::OnEndElement(XmlParserState&, const char*) {
    if (!open_elements_.empty()) open_elements_.pop_back();
    current_node_ = open_elements_.empty() ? nullptr : open_elements_.back();
}

void XmlDocument::OnDocumentEnd(XmlParserState&) {
    open_elements_.clear();
    current_node_ = nullptr;
}

// Thrown from within RunParser's catch block, so it travels on to the caller of ParseBuffer. The
// nodes added before the error are not taken back here.
void XmlDocument::OnError(XmlParserState&, const char* message) { throw XmlParsingError(message, *this); }

// With no element open the node stands before the root and goes to the prolog; otherwise it
// becomes the last open element's child.
void XmlDocument::AddParsedNode(XmlObject* node) {
    if (open_elements_.empty()) {
        prolog_.push_back(node);
    } else {
        open_elements_.back()->AdoptChild(node);
    }
}

void XmlDocument::AddParsedInstruction(const std::string& target) {
    XmlProcessingInstruction* instruction = new XmlProcessingInstruction(target);
    AddParsedNode(instruction);
    // Set after the node is in place, so that the attributes following the target go to the
    // instruction. It is not pushed on open_elements_, as it gets no end event.
    current_node_ = instruction;
}

void XmlDocument::StartParsedElement(const char* name, size_t length) {
    if (open_elements_.empty()) {
        // The document object is itself the root element. The qualified call clears just its
        // element part, at a point where the declaration and the prolog have already been filled.
        XmlElement::Clear();
        name_.assign(name, length);
        open_elements_.push_back(this);
        current_node_ = this;
        return;
    }
    XmlElement* element = new XmlElement();
    element->name_ = std::string(name, length);
    // The new element is adopted before it is pushed, while back() is still its parent.
    open_elements_.back()->AdoptChild(element);
    open_elements_.push_back(element);
    current_node_ = element;
}

void XmlDocument::AddParsedAttribute(const char* name, size_t name_length, const char* value,
                                     size_t value_length, bool entities) {
    if (current_node_ == nullptr) return;
    if (current_node_ == &declaration_) {
        // The declaration's values are handed over raw, without Unescape.
        SetDeclarationAttribute(std::string(name, name_length), std::string(value, value_length));
        return;
    }
    XmlAttributeList& attributes = current_node_->attributes_;
    // A repeated name is no error: the last value wins and the first place is kept, so a="1" b="2"
    // a="3" leaves a as 3, followed by b as 2.
    for (XmlAttribute& attribute : attributes) {
        if (SameText(attribute.GetName(), name, name_length)) {
            attribute.SetValue(Unescape(value, value_length));
            return;
        }
    }
    // Most elements carry a few attributes: one allocation for them.
    if (attributes.empty()) attributes.reserve(4);
    // The flag being true says only that there may be an entity, so the value is searched before
    // paying for Unescape.
    if (entities && std::memchr(value, '&', value_length) != nullptr) {
        attributes.emplace_back(std::string(name, name_length), Unescape(value, value_length))
            .SetOwner(current_node_);
    } else {
        attributes.emplace_back(XmlAttribute::ParsedKey(), name, name_length, value, value_length,
                                current_node_);
    }
}

void XmlDocument::AddParsedText(const char* text, size_t length) {
    if (open_elements_.empty()) return;
    XmlElement* element = open_elements_.back();
    // The first text goes to the element itself, and later runs become children without a name:
    // "<p>a<b/>c</p>" gives p the text "a" and the children b and a nameless one holding "c". In
    // "<p><b/>c</p>" the "c" is p's own text, so that text does not tell where it stood among the
    // children.
    if (element->text_.empty()) {
        element->text_ = Unescape(text, length);
    } else {
        element->AdoptChild(new XmlElement(std::string(), Unescape(text, length)));
    }
}

}  // namespace xml
