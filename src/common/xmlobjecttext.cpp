// The text form of XmlObject: the writer, whose bytes callers reproduce exactly, and the
// single-pass parser with its filter and fragment modes.
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/log.h"
#include "common/xmlobject.h"

namespace {

// What each byte becomes in attribute values and in texts; null for a byte written as it is.
struct EscapeTable {
    const char* attribute[256];
    const char* text[256];
    constexpr EscapeTable() : attribute(), text() {
        Both('\t', "&#09;");
        Both('\n', "&#10;");
        Both('\r', "&#13;");
        Both('&', "&amp;");
        Both('<', "&lt;");
        Both('>', "&gt;");
        attribute[static_cast<unsigned char>('"')] = "&quot;";
    }
    constexpr void Both(char c, const char* escape) {
        attribute[static_cast<unsigned char>(c)] = text[static_cast<unsigned char>(c)] = escape;
    }
};
constexpr EscapeTable kEscapes;

}  // namespace

// Builds the text in a buffer and hands it to the stream in large pieces.
class XmlTextWriter {
  public:
    explicit XmlTextWriter(std::string& text, std::ostream* stream = nullptr)
        : text_(text), stream_(stream) {}

    void Write(XmlObject& node) {
        if (node.parent_ == nullptr && !node.declaration_.empty()) {
            node.PutVersionFirst();
            text_ += "<?xml";
            for (const XmlAttribute& attribute : node.declaration_) {
                text_ += ' ';
                WriteAttribute(attribute);
            }
            text_ += "?>\n";
        }
        for (const std::string& line : node.extra_lines_) {
            if (line.empty()) continue;
            Indent(node.depth_);
            text_ += line;
            text_ += '\n';
        }
        const bool named = !node.name_.empty();
        if (named) {
            Indent(node.depth_);
            text_ += '<';
            text_ += node.name_;
        }
        for (const XmlAttribute& attribute : node.attributes_) {
            text_ += ' ';
            WriteAttribute(attribute);
        }
        if (named && node.children_.empty() && node.text_.empty()) {
            text_ += "/>\n";
            FlushIfFull();
            return;
        }
        if (named) text_ += '>';
        if (!node.text_.empty()) Escape(node.text_, kEscapes.text);
        if (!node.children_.empty() && node.text_.empty()) text_ += '\n';
        FlushIfFull();
        for (XmlObject& child : node.children_) Write(child);
        if (named) {
            if (!node.children_.empty()) Indent(node.depth_);
            text_ += "</";
            text_ += node.name_;
            text_ += ">\n";
        }
    }

    void Flush() {
        if (stream_ == nullptr || text_.empty()) return;
        stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

  private:
    void FlushIfFull() {
        if (stream_ != nullptr && text_.size() >= 64 * 1024) Flush();
    }

    void Indent(uint32_t depth) { text_.append(2 * static_cast<size_t>(depth), ' '); }

    void WriteAttribute(const XmlAttribute& attribute) {
        if (attribute.GetName().empty()) return;
        text_ += attribute.GetName();
        text_ += "=\"";
        Escape(attribute.GetValue(), kEscapes.attribute);
        text_ += '"';
    }

    void Escape(const std::string& value, const char* const* table) {
        const char* run = value.data();
        const char* const end = run + value.size();
        for (const char* p = run; p != end; ++p) {
            const char* escape = table[static_cast<unsigned char>(*p)];
            if (escape == nullptr) continue;
            text_.append(run, p);
            text_ += escape;
            run = p + 1;
        }
        text_.append(run, end);
    }

    std::string& text_;
    std::ostream* stream_;
};

void XmlObject::PutVersionFirst() const {
    if (declaration_.empty() || declaration_.front().GetName() == "version") return;
    std::string version = "1.0";
    for (const XmlAttribute& attribute : declaration_) {
        if (CompareNoCase(attribute.GetName(), "version") == 0) {
            version = attribute.GetValue();
            break;
        }
    }
    AttributeList reordered;
    reordered.reserve(declaration_.size() + 1);
    reordered.emplace_back("version", version);
    for (XmlAttribute& attribute : declaration_) {
        if (CompareNoCase(attribute.GetName(), "version") != 0) reordered.push_back(std::move(attribute));
    }
    declaration_ = std::move(reordered);
}

std::ostream& WriteXml(std::ostream& out, XmlObject& node) {
    std::string buffer;
    XmlTextWriter writer(buffer, &out);
    writer.Write(node);
    writer.Flush();
    out.flush();
    return out;
}

std::string XmlObject::ToString() const {
    std::string text;
    XmlTextWriter writer(text);
    writer.Write(const_cast<XmlObject&>(*this));
    return text;
}

namespace {

// Entities in the order they are tried, with the character each stands for.
struct Entity {
    const char* text;
    size_t length;
    char character;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'},   {"&gt;", 4, '>'},   {"&amp;", 5, '&'},  {"&apos;", 6, '\''},
    {"&quot;", 6, '"'}, {"&#10;", 5, '\n'}, {"&#13;", 5, '\r'}, {"&#09;", 5, '\t'},
};

void AppendDecoded(std::string& out, const char* begin, const char* end) {
    const char* run = begin;
    const char* p = static_cast<const char*>(std::memchr(begin, '&', static_cast<size_t>(end - begin)));
    if (p == nullptr) {
        out.append(begin, end);
        return;
    }
    out.reserve(out.size() + static_cast<size_t>(end - begin));
    while (p != nullptr) {
        const size_t left = static_cast<size_t>(end - p);
        const char* next = p + 1;
        for (const Entity& entity : kEntities) {
            if (left >= entity.length && std::memcmp(p, entity.text, entity.length) == 0) {
                out.append(run, p);
                out += entity.character;
                run = next = p + entity.length;
                break;
            }
        }
        p = static_cast<const char*>(std::memchr(next, '&', static_cast<size_t>(end - next)));
    }
    out.append(run, end);
}

// An error inside one element's loop, turned into the full message at the end of that element.
struct ParseFailure {
    std::string message;
};

[[noreturn]] void Fail(std::string message) { throw ParseFailure{std::move(message)}; }

// Tag names, and attribute names outside filter mode, must not begin with a digit or with ASCII
// punctuation (the underscore included).
bool IsBadNameStart(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

inline bool Blank(char c) { return IsXmlBlank(static_cast<unsigned char>(c)); }

}  // namespace

std::string DecodeXmlEntities(const std::string& text) {
    std::string out;
    AppendDecoded(out, text.data(), text.data() + text.size());
    return out;
}

// The counters of one parse, shared by its nested elements (and by the declaration's own parse,
// which restarts them), so that parses on other threads never disturb them.
struct XmlParseCounters {
    int line = 1;
    int position = 0;
    // Elements open at the current character; the parser recurses once per level.
    int nesting = 0;
};

namespace {

// Keeps the count of open elements right also when a nested parse throws.
class NestingLevel {
  public:
    explicit NestingLevel(XmlParseCounters& counters) : counters_(counters) { ++counters_.nesting; }
    ~NestingLevel() { --counters_.nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

  private:
    XmlParseCounters& counters_;
};

}  // namespace

const char* XmlObject::ParseXml(const char* text, XmlObject* parent, bool filter, bool fragment) {
    XmlParseCounters counters;
    return ParseElement(text, parent, filter, fragment, counters);
}

const char* XmlObject::ParseElement(const char* text, XmlObject* parent, bool filter, bool fragment,
                                    XmlParseCounters& counters) {
    if (text == nullptr || *text == '\0') return text;
    if (parent == nullptr) {
        counters.line = 1;
        counters.position = 0;
    }
    const NestingLevel level(counters);
    const bool read_attributes = parent == nullptr || !fragment;
    const char* element_start = nullptr;
    const char* name_start = nullptr;
    bool name_ended = false;
    const char* attribute_start = nullptr;
    bool attribute_ended = false;
    bool equals = false;
    char quote = '\0';
    bool start_tag_ended = false;
    const char* text_start = nullptr;
    bool text_ended = false;
    const char* element_end = nullptr;
    std::string attribute_name;
    int comment_depth = 0;
    bool non_blank = false;

    const char* p = text;
    try {
        while (*p != '\0' && element_end == nullptr) {
            const char c = *p;
            if (c == '\n') {
                ++counters.line;
                counters.position = 0;
            }
            ++counters.position;

            if (c == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
                ++comment_depth;
                p += 4;
                counters.position += 4;
                continue;
            }
            // Only an open comment ends: elsewhere "-->" is plain text or name characters.
            if (comment_depth > 0 && c == '-' && p[1] == '-' && p[2] == '>') {
                --comment_depth;
                p += 3;
                counters.position += 3;
                continue;
            }
            if (comment_depth > 0) {
                ++p;
                continue;
            }

            if (element_start == nullptr) {
                if (Blank(c)) {
                    ++p;
                    continue;
                }
                if (c != '<') Fail("Left angle bracket character expected");
                if (p[1] == '?') {
                    const char* close = std::strstr(p + 2, "?>");
                    if (close == nullptr) Fail("Missing end tag: <?");
                    std::string instruction(p, close);
                    if (instruction.size() > 5 && CompareNoCase(instruction.c_str(), "<?xml", 5) == 0 &&
                        Blank(instruction[5])) {
                        instruction.erase(1, 1);
                        instruction += "/>";
                        XmlObject declaration;
                        declaration.ParseElement(instruction.c_str(), nullptr, false, false, counters);
                        declaration_ = std::move(declaration.attributes_);
                    } else {
                        instruction += "?>";
                        extra_lines_.push_back(std::move(instruction));
                    }
                    p = close + 2;
                    continue;
                }
                element_start = p;
                ++p;
                continue;
            }

            if (c == '>') {
                if (!start_tag_ended) {
                    if (!name_ended) {
                        if (name_start == nullptr) Fail("Invalid tag name");
                        const char* end = p[-1] == '/' && p - 1 > name_start ? p - 1 : p;
                        name_.assign(name_start, end);
                        name_ended = true;
                    }
                    if (name_.empty() || IsBadNameStart(static_cast<unsigned char>(name_[0])))
                        Fail("Invalid tag name");
                    start_tag_ended = true;
                }
                if (p[-1] == '/') element_end = p + 1;
                ++p;
                continue;
            }

            if (!start_tag_ended) {
                if (name_start == nullptr) {
                    if (!Blank(c)) name_start = p;
                } else if (!name_ended) {
                    if (Blank(c)) {
                        name_.assign(name_start, p);
                        name_ended = true;
                        if (IsBadNameStart(static_cast<unsigned char>(name_[0])))
                            Fail("Invalid tag name: " + name_);
                    }
                } else if (read_attributes) {
                    if (attribute_start == nullptr) {
                        if (!Blank(c) && c != '/') attribute_start = p;
                    } else if (!attribute_ended) {
                        if (Blank(c) || c == '=') {
                            attribute_name.assign(attribute_start, p);
                            attribute_ended = true;
                            if (!filter && IsBadNameStart(static_cast<unsigned char>(attribute_name[0])))
                                Fail("Invalid attribute name: " + attribute_name);
                            if (c == '=') equals = true;
                        }
                    } else if (!equals) {
                        if (!Blank(c)) {
                            if (c != '=')
                                Fail(std::string("Equal chracter expected: ") + c +
                                     " attribute value: " + attribute_name + " tag value: " + name_);
                            equals = true;
                        }
                    } else if (quote == '\0' && !Blank(c)) {
                        if (c != '\'' && c != '"')
                            Fail(std::string("Single or double quote expected: ") + c +
                                 " attribute: " + attribute_name + " tag value: " + name_ + "\n\n\n");
                        quote = c;
                        // The value runs to the same quote; markup characters inside it belong to
                        // the value.
                        const char* const value_start = p + 1;
                        const char* q = value_start;
                        while (*q != '\0' && *q != quote) {
                            if (*q == '\n') {
                                ++counters.line;
                                counters.position = 0;
                            }
                            ++counters.position;
                            ++q;
                        }
                        if (*q == '\0') {
                            p = q;
                            continue;
                        }
                        ++counters.position;
                        std::string value;
                        AppendDecoded(value, value_start, q);
                        if (attributes_.empty()) attributes_.reserve(4);
                        SetAttribute(attribute_name, value);
                        attribute_start = nullptr;
                        attribute_ended = false;
                        equals = false;
                        quote = '\0';
                        p = q + 1;
                        continue;
                    }
                }
                ++p;
                continue;
            }

            if (c == '<') {
                const bool child = p[1] != '/';
                if (!fragment && text_start != nullptr && !text_ended && non_blank && text_start < p) {
                    const char* text_end = p;
                    // The writer puts a child's indentation right after its parent's text: those
                    // blanks are layout, not text.
                    if (child) {
                        while (text_end > text_start && Blank(text_end[-1])) --text_end;
                    }
                    text_.clear();
                    AppendDecoded(text_, text_start, text_end);
                    text_ended = true;
                }
                if (child) {
                    // Each level is a call deeper into the parser, and every later walk of the tree
                    // (writer, copy, relink, destructor) recurses as deep: keep them within the stack.
                    if (counters.nesting >= kMaxXmlObjectNesting)
                        Fail("Elements nested deeper than " + std::to_string(kMaxXmlObjectNesting) +
                             " levels");
                    // Blanks before a child are layout; a text starts after it.
                    if (!non_blank) text_start = nullptr;
                    const char* next = nullptr;
                    if (fragment) {
                        XmlObject skipped;
                        skipped.depth_ = depth_ + 1;
                        next = skipped.ParseElement(p, this, filter, fragment, counters);
                    } else {
                        children_.emplace_back();
                        XmlObject& added = children_.back();
                        added.parent_ = this;
                        added.depth_ = depth_ + 1;
                        try {
                            next = added.ParseElement(p, this, filter, fragment, counters);
                        } catch (...) {
                            children_.pop_back();
                            throw;
                        }
                        added.declaration_.clear();
                        if (next == nullptr) children_.pop_back();
                    }
                    // A child that held only instructions ran to the end of the text.
                    p = next != nullptr ? next : p + std::strlen(p);
                    continue;
                }
                const char* close = std::strchr(p, '>');
                if (close == nullptr) Fail("Missing Right Angle Bracket Character");
                element_end = close + 1;
                ++p;
                continue;
            }

            if (text_start == nullptr) text_start = p;
            if (!Blank(c)) non_blank = true;
            ++p;
        }
        if (element_start != nullptr && element_end == nullptr) Fail("Missing end tag: " + name_);
    } catch (const ParseFailure& failure) {
        LogMessage("XML:'%s'\n", element_start != nullptr ? element_start : text);
        DebugHook();
        throw std::runtime_error("XML Parsing Error (line " + std::to_string(counters.line) + ", position " +
                                 std::to_string(counters.position) + ") " + failure.message + ToString());
    }
    return element_end;
}
