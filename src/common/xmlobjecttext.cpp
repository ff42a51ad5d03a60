// The text form of XmlObject: the writer, whose bytes callers reproduce exactly, and the
// single-pass parser with its filter and fragment modes.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "common/log.h"
#include "common/textbuffer.h"
#include "common/xmlobject.h"

namespace {

// What a byte becomes in attribute values and in texts: its escape, or the byte itself when the
// length is 0.
struct Escape {
    char text[7] = {};
    unsigned char length = 0;
};

struct EscapeTable {
    Escape attribute[256];
    Escape text[256];
    constexpr EscapeTable() : attribute(), text() {
        Both('\t', "&#09;");
        Both('\n', "&#10;");
        Both('\r', "&#13;");
        Both('&', "&amp;");
        Both('<', "&lt;");
        Both('>', "&gt;");
        Set(attribute[static_cast<unsigned char>('"')], "&quot;");
    }
    static constexpr void Set(Escape& escape, const char* text) {
        unsigned char length = 0;
        while (text[length] != '\0') {
            escape.text[length] = text[length];
            ++length;
        }
        escape.length = length;
    }
    constexpr void Both(char c, const char* escape) {
        Set(attribute[static_cast<unsigned char>(c)], escape);
        Set(text[static_cast<unsigned char>(c)], escape);
    }
};
constexpr EscapeTable kEscapes;
// The longest escape: room for a value is reserved at this many bytes per byte.
constexpr size_t kLongestEscape = 6;

}  // namespace

// Writes a node's text into a buffer of its own, which hands it on in large pieces to the text or
// the stream.
class XmlTextWriter {
  public:
    explicit XmlTextWriter(std::string& text) : buffer_(text) {}
    explicit XmlTextWriter(std::ostream& stream) : buffer_(stream) {}

    void Write(XmlObject& node) {
        if (node.parent_ == nullptr && node.prolog_ != nullptr && !node.prolog_->declaration.empty()) {
            node.PutVersionFirst();
            Put("<?xml", 5);
            for (const XmlAttribute& attribute : node.prolog_->declaration) {
                Put(' ');
                WriteAttribute(attribute);
            }
            Put("?>\n", 3);
        }
        if (node.prolog_ != nullptr) {
            for (const std::string& line : node.prolog_->extra_lines) {
                if (line.empty()) continue;
                Indent(node.depth_);
                Put(line);
                Put('\n');
            }
        }
        // A node's children lie in a block of their own: ask for the first of them while the start
        // tag is written.
        if (!node.children_.empty()) Prefetch(node.children_.data());
        const bool named = !node.name_.empty();
        if (named) {
            Indent(node.depth_);
            Put('<');
            Put(node.name_);
        }
        for (const XmlAttribute& attribute : node.attributes_) {
            Put(' ');
            WriteAttribute(attribute);
        }
        if (named && node.children_.empty() && node.text_.empty()) {
            Put("/>\n", 3);
            return;
        }
        if (named) Put('>');
        if (!node.text_.empty()) PutEscaped(node.text_, kEscapes.text);
        if (!node.children_.empty() && node.text_.empty()) Put('\n');
        const size_t count = node.children_.size();
        for (size_t i = 0; i < count; ++i) {
            // Ask for the children after this one early, and for the next one's attributes, which lie
            // apart from it.
            if (i + 2 < count) Prefetch(&node.children_[i + 2]);
            if (i + 1 < count) __builtin_prefetch(node.children_[i + 1].attributes_.data());
            Write(node.children_[i]);
        }
        if (named) {
            if (!node.children_.empty()) Indent(node.depth_);
            Put("</", 2);
            Put(node.name_);
            Put(">\n", 2);
        }
    }

    // Hands on what the buffer holds.
    void Flush() { buffer_.Flush(); }

  private:
    // Every cache line of the node.
    static void Prefetch(const XmlObject* node) {
        const char* const bytes = reinterpret_cast<const char*>(node);
        for (size_t offset = 0; offset < sizeof(XmlObject); offset += 64) __builtin_prefetch(bytes + offset);
    }

    void Put(char c) { buffer_.Put(c); }
    void Put(const char* bytes, size_t n) { buffer_.Put(bytes, n); }
    void Put(const std::string& bytes) { buffer_.Put(bytes); }
    void Indent(uint32_t depth) { buffer_.PutBlanks(2 * static_cast<size_t>(depth)); }

    void WriteAttribute(const XmlAttribute& attribute) {
        const std::string& name = attribute.GetName();
        if (name.empty()) return;
        Put(name);
        Put("=\"", 2);
        PutEscaped(attribute.GetValue(), kEscapes.attribute);
        Put('"');
    }

    void PutEscaped(const std::string& value, const Escape* table) {
        constexpr size_t kSlice = TextBuffer::kLargestStep / kLongestEscape;
        for (size_t offset = 0; offset < value.size(); offset += kSlice)
            PutEscaped(value.data() + offset, std::min(kSlice, value.size() - offset), table);
    }

    void PutEscaped(const char* in, size_t size, const Escape* table) {
        char* out = buffer_.Room(size * kLongestEscape);
        char* const start = out;
        size_t i = 0;
        // Eight bytes at a time while none of them can need an escape.
        for (; i + 8 <= size; i += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, in + i, 8);
            if (!MayNeedEscape(chunk)) {
                std::memcpy(out, &chunk, 8);
                out += 8;
                continue;
            }
            for (size_t k = i; k < i + 8; ++k) out = PutByte(out, in[k], table);
        }
        for (; i < size; ++i) out = PutByte(out, in[i], table);
        buffer_.Advance(static_cast<size_t>(out - start));
    }

    static char* PutByte(char* out, char c, const Escape* table) {
        const Escape& escape = table[static_cast<unsigned char>(c)];
        if (escape.length == 0) {
            *out = c;
            return out + 1;
        }
        std::memcpy(out, escape.text, kLongestEscape);
        return out + escape.length;
    }

    // Whether one of the eight bytes may be one that is escaped: below 20h, or "&", "<", ">", '"'.
    static bool MayNeedEscape(uint64_t bytes) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        const uint64_t below_space = (bytes - kOnes * 0x20) & ~bytes & kHighs;
        return (below_space | has_zero(bytes ^ (kOnes * '&')) | has_zero(bytes ^ (kOnes * '<')) |
                has_zero(bytes ^ (kOnes * '>')) | has_zero(bytes ^ (kOnes * '"'))) != 0;
    }

    TextBuffer buffer_;
};

void XmlObject::PutVersionFirst() const {
    if (prolog_ == nullptr) return;
    AttributeList& declaration = prolog_->declaration;
    if (declaration.empty() || declaration.front().GetName() == "version") return;
    std::string version = "1.0";
    for (const XmlAttribute& attribute : declaration) {
        if (CompareNoCase(attribute.GetName(), "version") == 0) {
            version = attribute.GetValue();
            break;
        }
    }
    AttributeList reordered;
    reordered.reserve(declaration.size() + 1);
    reordered.emplace_back("version", version);
    for (XmlAttribute& attribute : declaration) {
        if (CompareNoCase(attribute.GetName(), "version") != 0) reordered.push_back(std::move(attribute));
    }
    declaration = std::move(reordered);
}

std::ostream& WriteXml(std::ostream& out, XmlObject& node) {
    XmlTextWriter writer(out);
    writer.Write(node);
    writer.Flush();
    out.flush();
    return out;
}

std::string XmlObject::ToString() const {
    std::string text;
    XmlTextWriter writer(text);
    writer.Write(const_cast<XmlObject&>(*this));
    writer.Flush();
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

// The bytes that end a run the parser passes over in one go: the zero that ends the text, "<" (a
// comment or a tag may begin) and ">" end every run; blanks also end a name, "=" an attribute name,
// the quote a value. A line feed stops the counting scans, which go on after counting it.
enum : unsigned char {
    kEndsContent = 1 << 0,
    kEndsName = 1 << 1,
    kEndsAttributeName = 1 << 2,
    kIsBlank = 1 << 3,
    kStopsText = 1 << 4,
    kStopsDoubleQuoted = 1 << 5,
    kStopsSingleQuoted = 1 << 6,
    // In a value: "&" (an entity may follow) and the bytes SetAttribute cuts a value at.
    kNeedsCare = 1 << 7,
};

struct RunClasses {
    unsigned char flags[256];
    constexpr RunClasses() : flags() {
        for (int c = 0; c < 256; ++c) {
            unsigned char f = 0;
            if (c == '\0' || c == '<' || c == '>')
                f |= kEndsContent | kEndsName | kEndsAttributeName | kStopsText;
            if (c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D)
                f |= kIsBlank | kEndsName | kEndsAttributeName;
            if (c == '=') f |= kEndsAttributeName;
            if (c == '\0' || c == '\n') f |= kStopsText | kStopsDoubleQuoted | kStopsSingleQuoted;
            if (c == '"') f |= kStopsDoubleQuoted;
            if (c == '\'') f |= kStopsSingleQuoted;
            const bool xml_character = (c >= 0x20 && c <= 0xFE) || c == 0x09 || c == 0x0A || c == 0x0D;
            if (c == '&' || (c != '\0' && !xml_character)) f |= kNeedsCare;
            flags[c] = f;
        }
    }
};
constexpr RunClasses kRuns;

inline unsigned char RunClass(char c) { return kRuns.flags[static_cast<unsigned char>(c)]; }

// Passes over the run of bytes that do not end it and answers where it stops.
inline const char* SkipRun(const char* p, unsigned char ends) {
    // Four bytes a step, each looked at only after the one before it passed.
    for (;; p += 4) {
        if ((RunClass(p[0]) & ends) != 0) return p;
        if ((RunClass(p[1]) & ends) != 0) return p + 1;
        if ((RunClass(p[2]) & ends) != 0) return p + 2;
        if ((RunClass(p[3]) & ends) != 0) return p + 3;
    }
}

// CompareNoCase(existing, name) == 0 for a name of the text, which holds no zero byte.
bool SameParsedName(const std::string& existing, const char* name, size_t length) {
    if (existing.size() < length) return false;
    // A longer name matches only when it holds a zero byte right after the shared part.
    if (existing.size() > length && existing[length] != '\0') return false;
    if (length == 0) return true;
    const char a = existing[0];
    const char b = name[0];
    if (static_cast<unsigned char>(a | b) < 0x80 && a != b) {
        const char fold_a = a >= 'A' && a <= 'Z' ? static_cast<char>(a + ('a' - 'A')) : a;
        const char fold_b = b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : b;
        if (fold_a != fold_b) return false;
    }
    return strncasecmp(existing.data(), name, length) == 0;
}

}  // namespace

void XmlObject::SetParsedAttribute(const char* name, size_t name_length, const char* begin, const char* end,
                                   bool care) {
    XmlAttribute* attribute = nullptr;
    for (XmlAttribute& existing : attributes_) {
        if (SameParsedName(existing.name_, name, name_length)) {
            attribute = &existing;
            break;
        }
    }
    std::string* value = nullptr;
    if (attribute != nullptr) {
        value = &attribute->value_;
        value->clear();
        AppendDecodedXmlEntities(*value, begin, end);
    } else {
        if (attributes_.empty()) attributes_.reserve(4);
        if (!care) {
            attributes_.emplace_back(XmlAttribute::ParsedBytes(), name, name_length, begin,
                                     static_cast<size_t>(end - begin));
            return;
        }
        value = &attributes_.emplace_back(XmlAttribute::ParsedBytes(), name, name_length, begin, 0).value_;
        AppendDecodedXmlEntities(*value, begin, end);
    }
    if (!care) return;
    // As SetAttribute cuts it.
    size_t kept = 0;
    while (kept < value->size() && IsXmlCharacter(static_cast<unsigned char>((*value)[kept]))) ++kept;
    if (kept < value->size()) value->resize(kept);
}

void AppendDecodedXmlEntities(std::string& out, const char* begin, const char* end) {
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

std::string DecodeXmlEntities(const std::string& text) {
    std::string out;
    AppendDecodedXmlEntities(out, text.data(), text.data() + text.size());
    return out;
}

// The children parsed so far of the open elements, each element's after its parent's, held until
// their element ends so that its list is made once at its final size. A node keeps its place while
// it is parsed, since its own children point at it.
class PendingNodes {
  public:
    PendingNodes() = default;
    PendingNodes(const PendingNodes&) = delete;
    PendingNodes& operator=(const PendingNodes&) = delete;
    ~PendingNodes() {
        while (size_ > 0) Pop();
    }

    size_t size() const { return size_; }
    XmlObject& operator[](size_t i) { return *Slot(i); }

    // A new empty node at the end.
    XmlObject& Push() {
        if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Storage[]>(kBlock));
        XmlObject* node = new (Slot(size_)) XmlObject();
        ++size_;
        return *node;
    }

    void Pop() {
        --size_;
        Slot(size_)->~XmlObject();
    }

  private:
    static constexpr size_t kBlock = 32;
    struct alignas(XmlObject) Storage {
        unsigned char bytes[sizeof(XmlObject)];
    };

    XmlObject* Slot(size_t i) { return reinterpret_cast<XmlObject*>(&blocks_[i / kBlock][i % kBlock]); }

    std::vector<std::unique_ptr<Storage[]>> blocks_;
    size_t size_ = 0;
};

// The counters of one parse, shared by its nested elements (and by the declaration's own parse,
// which restarts them), so that parses on other threads never disturb them.
struct XmlParseCounters {
    int line = 1;
    int position = 0;
    // Elements open at the current character; the parser recurses once per level.
    int nesting = 0;
    PendingNodes pending;

    // Counts the bytes from begin to end one by one, as the parser's loop counts what it examines.
    void Count(const char* begin, const char* end) {
        for (const char* p = begin; p != end; ++p) {
            if (*p == '\n') {
                ++line;
                position = 0;
            }
            ++position;
        }
    }

    // Passes over the bytes up to the first one of the class stops (its line feeds aside),
    // counting them, and answers where it stopped.
    const char* CountedScan(const char* p, unsigned char stops) {
        for (;;) {
            const char* const run = p;
            p = SkipRun(p, stops);
            position += static_cast<int>(p - run);
            if (*p != '\n') return p;
            ++line;
            position = 1;
            ++p;
        }
    }

    // CountedScan of a value up to its quote; care tells whether the value holds a byte that
    // decoding or cutting must look at.
    const char* ScanValue(const char* p, unsigned char stops, bool& care) {
        p = CountedScan(p, stops | kNeedsCare);
        care = (kRuns.flags[static_cast<unsigned char>(*p)] & kNeedsCare) != 0;
        return care ? CountedScan(p, stops) : p;
    }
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

// Past this many children a list grows in place: holding them all apart until their element ends
// would take room for them twice over.
constexpr size_t kMostPendingChildren = 1024;

}  // namespace

void XmlObject::AdoptPendingChildren(XmlParseCounters& counters, size_t first) {
    PendingNodes& pending = counters.pending;
    if (pending.size() == first) return;
    children_.reserve(children_.size() + (pending.size() - first));
    for (size_t i = first; i < pending.size(); ++i) children_.push_back(std::move(pending[i]));
    while (pending.size() > first) pending.Pop();
}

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
    const size_t first_pending = counters.pending.size();
    bool children_in_place = false;

    const char* p = text;
    try {
        while (*p != '\0' && element_end == nullptr) {
            // Outside comments, the runs of bytes that change nothing but the marks set at their
            // first byte are passed over whole, and counted as the byte loop below counts them.
            if (comment_depth == 0 && element_start != nullptr) {
                if (start_tag_ended) {
                    if ((RunClass(*p) & kEndsContent) == 0) {
                        if (text_start == nullptr) text_start = p;
                        if (!non_blank) {
                            const char* const run = p;
                            while ((RunClass(*p) & (kEndsContent | kIsBlank)) == kIsBlank) ++p;
                            counters.Count(run, p);
                            if ((RunClass(*p) & kEndsContent) == 0) non_blank = true;
                        }
                        p = counters.CountedScan(p, kStopsText);
                        continue;
                    }
                } else if (name_start != nullptr && !name_ended) {
                    if ((RunClass(*p) & kEndsName) == 0) {
                        const char* const run = p;
                        p = SkipRun(p, kEndsName);
                        counters.position += static_cast<int>(p - run);
                        continue;
                    }
                } else if (name_ended && !read_attributes) {
                    if ((RunClass(*p) & kEndsContent) == 0) {
                        p = counters.CountedScan(p, kStopsText);
                        continue;
                    }
                } else if (name_ended && attribute_start != nullptr && !attribute_ended) {
                    if ((RunClass(*p) & kEndsAttributeName) == 0) {
                        const char* const run = p;
                        p = SkipRun(p, kEndsAttributeName);
                        counters.position += static_cast<int>(p - run);
                        continue;
                    }
                } else if (name_ended && attribute_start == nullptr) {
                    if (Blank(*p) || *p == '/') {
                        const char* const run = p;
                        while (Blank(*p) || *p == '/') ++p;
                        counters.Count(run, p);
                        continue;
                    }
                    // The common attribute, name="value" with a good name and its closing quote,
                    // in one step; anything else goes through the byte loop.
                    const char* const name = p;
                    if ((RunClass(*name) & kEndsAttributeName) == 0 && *name != '/') {
                        const char* const equals_sign = SkipRun(name + 1, kEndsAttributeName);
                        // A text cut after the name ends at its terminator: read no further.
                        const char opening = *equals_sign == '=' ? equals_sign[1] : '\0';
                        if (*equals_sign == '=' && (opening == '"' || opening == '\'') &&
                            (filter || !IsBadNameStart(static_cast<unsigned char>(*name)))) {
                            const char* const value_start = equals_sign + 2;
                            const unsigned char stops =
                                opening == '"' ? kStopsDoubleQuoted : kStopsSingleQuoted;
                            const int line_before = counters.line;
                            const int position_before = counters.position;
                            counters.position += static_cast<int>(value_start - name);
                            bool care = false;
                            const char* const value_end = counters.ScanValue(value_start, stops, care);
                            if (*value_end == opening) {
                                ++counters.position;
                                SetParsedAttribute(name, static_cast<size_t>(equals_sign - name), value_start,
                                                   value_end, care);
                                p = value_end + 1;
                                continue;
                            }
                            counters.line = line_before;
                            counters.position = position_before;
                        }
                    }
                }
            }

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
                        if (!declaration.attributes_.empty() || prolog_ != nullptr)
                            TakeProlog().declaration = std::move(declaration.attributes_);
                    } else {
                        instruction += "?>";
                        TakeProlog().extra_lines.push_back(std::move(instruction));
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
                        const char* const q = counters.CountedScan(
                            value_start, quote == '"' ? kStopsDoubleQuoted : kStopsSingleQuoted);
                        if (*q == '\0') {
                            p = q;
                            continue;
                        }
                        ++counters.position;
                        SetParsedAttribute(attribute_name.data(), attribute_name.size(), value_start, q,
                                           true);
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
                    if (std::memchr(text_start, '&', static_cast<size_t>(text_end - text_start)) == nullptr) {
                        text_ = std::string(text_start, text_end);
                    } else {
                        text_.clear();
                        AppendDecodedXmlEntities(text_, text_start, text_end);
                    }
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
                    } else if (children_in_place) {
                        XmlObject& added = children_.emplace_back();
                        added.parent_ = this;
                        added.depth_ = depth_ + 1;
                        try {
                            next = added.ParseElement(p, this, filter, fragment, counters);
                        } catch (...) {
                            children_.pop_back();
                            throw;
                        }
                        added.DropDeclaration();
                        if (next == nullptr) children_.pop_back();
                    } else {
                        XmlObject& added = counters.pending.Push();
                        added.parent_ = this;
                        added.depth_ = depth_ + 1;
                        try {
                            next = added.ParseElement(p, this, filter, fragment, counters);
                        } catch (...) {
                            counters.pending.Pop();
                            throw;
                        }
                        added.DropDeclaration();
                        if (next == nullptr) {
                            counters.pending.Pop();
                        } else if (counters.pending.size() - first_pending == kMostPendingChildren) {
                            AdoptPendingChildren(counters, first_pending);
                            children_in_place = true;
                        }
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
        AdoptPendingChildren(counters, first_pending);
    } catch (const ParseFailure& failure) {
        // The children read so far are part of the node, in the message and after the throw.
        AdoptPendingChildren(counters, first_pending);
        LogMessage("XML:'%s'\n", element_start != nullptr ? element_start : text);
        DebugHook();
        throw std::runtime_error("XML Parsing Error (line " + std::to_string(counters.line) + ", position " +
                                 std::to_string(counters.position) + ") " + failure.message + ToString());
    } catch (...) {
        AdoptPendingChildren(counters, first_pending);
        throw;
    }
    return element_end;
}
