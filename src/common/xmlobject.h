// XmlObject, the result document: one class that is at once an XML element and a whole document,
// with its attributes, text form, queries, property elements and files; and XmlAttribute, its
// name/value pair. Both stream themselves as persistent objects.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/persistent.h"

// Case-insensitive comparison of A to Z (the C run-time's): at most n characters when n > 0, else
// the whole texts. Negative, zero or positive.
int CompareNoCase(const char* a, const char* b, int n = 0);
int CompareNoCase(const std::string& a, const std::string& b, int n = 0);

// 09h, 0Ah, 0Dh and 20h to FEh.
inline bool IsXmlCharacter(unsigned char c) {
    return (c >= 0x20 && c <= 0xFE) || c == 0x09 || c == 0x0A || c == 0x0D;
}
// 09h, 0Ah, 0Dh and 20h.
inline bool IsXmlBlank(unsigned char c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// The deepest nesting of elements that the text parser and the object-stream reader take: the tree's
// walks are recursive, and this keeps them well within a thread's stack.
constexpr int kMaxXmlObjectNesting = 1000;

struct XmlParseCounters;

class XmlAttribute : public Persistent {
    // Only the text parser can name it.
    struct ParsedBytes {};

  public:
    XmlAttribute() = default;
    XmlAttribute(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    // The name and value copied once, straight from the parsed text.
    XmlAttribute(ParsedBytes, const char* name, size_t name_length, const char* value, size_t value_length)
        : name_(name, name_length), value_(value, value_length) {}
    XmlAttribute(const XmlAttribute&) = default;
    XmlAttribute(XmlAttribute&&) noexcept = default;
    XmlAttribute& operator=(const XmlAttribute& other);
    XmlAttribute& operator=(XmlAttribute&&) noexcept = default;
    ~XmlAttribute() override = default;

    void Stream(ObjectStream& stream, bool writing, uint32_t version) override;
    void Assign(const Persistent& other) override;
    const char* ClassName() const override { return "XmlAttribute"; }
    Persistent* Clone() const override { return new XmlAttribute(*this); }

    const std::string& GetName() const { return name_; }
    const std::string& GetValue() const { return value_; }
    void SetName(const std::string& name) { name_ = name; }
    void SetValue(const std::string& value) { value_ = value; }
    // The int in base 8 or 16 (lower-case, no prefix), else decimal.
    void SetValue(int value, int base);
    // Six significant digits, fixed or exponent form as the general format chooses.
    void SetValue(double value);

    // Names alone, without regard to case.
    bool operator==(const XmlAttribute& other) const;
    bool operator<(const XmlAttribute& other) const;

  private:
    // The text parser decodes a value straight into its attribute.
    friend class XmlObject;

    std::string name_;
    std::string value_;
};

class XmlObject : public Persistent {
  public:
    using AttributeList = std::vector<XmlAttribute>;
    using ChildList = std::vector<XmlObject>;
    using NodeList = std::vector<XmlObject*>;
    using AttributeIterator = AttributeList::iterator;
    using ConstAttributeIterator = AttributeList::const_iterator;
    using ChildIterator = ChildList::iterator;
    using ConstChildIterator = ChildList::const_iterator;

    XmlObject() = default;
    // Parses the text; a parse error passes out of the constructor.
    explicit XmlObject(const std::string& text);
    explicit XmlObject(const char* text);
    // A detached deep copy: no parent, depth 0, descendants relinked under the copy.
    XmlObject(const XmlObject& other);
    // A move keeps the parent link and depth (a children list relocating its elements) and points
    // the moved children at their new holder.
    XmlObject(XmlObject&& other) noexcept;
    // When not the same node: this node becomes a detached copy of the other. The other may lie in
    // this node's own subtree.
    XmlObject& operator=(const XmlObject& other);
    XmlObject& operator=(XmlObject&& other) noexcept;
    ~XmlObject() override = default;

    void Stream(ObjectStream& stream, bool writing, uint32_t version) override;
    void Assign(const Persistent& other) override;
    const char* ClassName() const override { return "XmlObject"; }
    Persistent* Clone() const override { return new XmlObject(*this); }

    // Clears the node, detaches it at depth 0 and parses the text into it.
    void SetXmlText(const std::string& text);

    const std::string& SetName(const std::string& name);
    const std::string& GetName() const { return name_; }
    const std::string& GetText() const { return text_; }
    // place 1 appends, place 0 puts the text in front; any other place does nothing.
    void AddText(const std::string& text, int place);
    int CompareName(const std::string& name) const;

    XmlObject* GetParent() const { return parent_; }
    uint32_t GetDepth() const { return depth_; }
    const std::vector<std::string>& GetExtraLines() const;
    const AttributeList& GetDeclarationAttributes() const;

    // Attributes. Names compare without regard to case; the first match counts. A value is cut
    // before its first byte that is not an XML character. The reference stays valid until the
    // attribute list changes.
    XmlAttribute& SetAttribute(const std::string& name, const char* value);
    XmlAttribute& SetAttribute(const std::string& name, const std::string& value);
    XmlAttribute* FindAttribute(const std::string& name);
    const XmlAttribute* FindAttribute(const std::string& name) const;
    std::string GetAttributeValue(const std::string& name, const std::string& default_value) const;
    // -1 without such an attribute, else CompareNoCase of its value and value.
    int CompareAttribute(const std::string& name, const std::string& value) const;
    void RemoveAttribute(const std::string& name);
    AttributeIterator EraseAttribute(AttributeIterator position);
    void ClearAttributes();
    AttributeIterator AttributesBegin() { return attributes_.begin(); }
    AttributeIterator AttributesEnd() { return attributes_.end(); }
    ConstAttributeIterator AttributesBegin() const { return attributes_.begin(); }
    ConstAttributeIterator AttributesEnd() const { return attributes_.end(); }
    AttributeList GetAttributes() const { return attributes_; }

    // The pseudo-attributes of the XML declaration; values are not cut.
    XmlAttribute& SetDeclarationAttribute(const std::string& name, const std::string& value);
    XmlAttribute* FindDeclarationAttribute(const std::string& name);
    std::string GetDeclarationAttributeValue(const std::string& name, const std::string& default_value) const;
    void RemoveDeclarationAttribute(const std::string& name);

    // Children are values: positions and pointers into the list stay valid only until the list
    // next changes. Every change renews the depths and parent links of this node's subtree.
    ChildIterator AddChild(const XmlObject& node);
    // The same, taking the node over instead of copying it; the node is left empty.
    ChildIterator AddChild(XmlObject&& node);
    ChildIterator InsertChild(ChildIterator position, const XmlObject& node);
    ChildIterator AddChildren(const ChildList& nodes);
    ChildIterator EraseChild(ChildIterator position);
    void RemoveChildren(const std::string& name);
    void ClearChildren();
    ChildIterator ChildrenBegin() { return children_.begin(); }
    ChildIterator ChildrenEnd() { return children_.end(); }
    ConstChildIterator ChildrenBegin() const { return children_.begin(); }
    ConstChildIterator ChildrenEnd() const { return children_.end(); }
    size_t ChildCount() const { return children_.size(); }
    NodeList ChildrenByName(const std::string& name);
    // Sets this depth and gives each descendant its parent's depth plus one.
    void SetDepth(uint32_t depth);
    // Points every descendant at its holder and empties every descendant's declaration list.
    void Relink();

    // Empties everything but the parent link and the depth.
    void Clear();
    // Declaration attributes are not looked at.
    bool IsEmpty() const;
    // Names alone, without regard to case.
    bool operator==(const XmlObject& other) const;
    bool operator<(const XmlObject& other) const;

    // Text form. ToString may put the declaration's version first in this node, as WriteXml does.
    std::string ToString() const;
    // Parses one element, with the prolog before it, into this node without clearing it first.
    // Answers the position just after the element, or null when the text held no element; throws
    // std::runtime_error on malformed text. Filter mode accepts any attribute name; fragment mode
    // only finds where the element ends (nested elements' attributes, texts and children are not
    // kept).
    const char* ParseXml(const char* text, XmlObject* parent, bool filter, bool fragment);

    // Queries; pointers point into this document and stay valid until it changes.
    NodeList SelectNodes(const std::string& path, const std::string& filter);
    XmlObject* SelectFirstNode(const std::string& path, const std::string& filter);
    bool MatchesFilter(const std::string& filter);
    std::string GetNodeValue(const std::string& value_path, const std::string& default_value,
                             bool xpath = false);
    // The first non-empty value of a property child of that name, or the empty string.
    std::string GetPropertyValue(const std::string& name) const;

    // Property elements: name, caption, value, then at most one display kind (1 logical,
    // 3 techDetail, 4 hexData).
    void AddPropertyChild(const std::string& name, const std::string& caption, const std::string& value,
                          int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, const char* value, int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, int value, int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, unsigned char value, int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, unsigned int value, int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, unsigned long value, int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, unsigned long long value,
                          int kind);
    void AddPropertyChild(const std::string& name, const std::string& caption, float value, int kind);
    void SetPropertyKind(int kind);

    // Files (xmlobjectfile.cpp). Callers load whole documents: record index mode off, index -1.
    bool LoadXmlFile(const std::string& path, bool scrambled = false, bool record_index_mode = false,
                     int record_index = -1);
    bool SaveXmlFile(const std::string& path, bool scrambled = false);

  private:
    friend class XmlTextWriter;

    void SetParent(XmlObject* parent) { parent_ = parent; }
    const char* ParseElement(const char* text, XmlObject* parent, bool filter, bool fragment,
                             XmlParseCounters& counters);
    // SetAttribute with a name of the text (no zero byte in it) and the decoded value between begin
    // and end; without care the bytes are the value as they stand.
    // care: the value may hold an entity or a byte to cut at.
    void SetParsedAttribute(const char* name, size_t name_length, const char* begin, const char* end,
                            bool care);
    // Moves the parse's pending children from first on to the end of this node's list.
    void AdoptPendingChildren(XmlParseCounters& counters, size_t first);
    void CopyFrom(const XmlObject& other, XmlObject* parent, uint32_t depth);
    void TakeFrom(XmlObject&& other) noexcept;
    void RenewChildren();
    void PutVersionFirst() const;

    // The declaration and the processing instructions in front of the element: a root's, seldom
    // another node's, so they live apart and every other node carries one pointer for them.
    struct Prolog {
        AttributeList declaration;
        std::vector<std::string> extra_lines;
    };
    Prolog& TakeProlog();
    void DropDeclaration();

    std::string name_;
    std::string text_;
    XmlObject* parent_ = nullptr;
    uint32_t depth_ = 0;
    AttributeList attributes_;
    // Writing a root puts its version first, also through a read-only reference.
    std::unique_ptr<Prolog> prolog_;
    ChildList children_;
};

// Writes the node and its subtree as text; may put the node's declaration version first.
std::ostream& WriteXml(std::ostream& out, XmlObject& node);

// Replaces &lt; &gt; &amp; &apos; &quot; &#10; &#13; &#09; in one pass; any other & stays.
std::string DecodeXmlEntities(const std::string& text);
// Appends DecodeXmlEntities of the bytes from begin to end to out.
void AppendDecodedXmlEntities(std::string& out, const char* begin, const char* end);

// Cuts the next token off text: delimiters in front are skipped; a special character alone is a
// token; else the run up to the next delimiter or special.
std::string TakeToken(std::string& text, const std::string& delimiters, const std::string& specials);

// Sets the attribute to the value written in base 8 or 16 (lower-case, no prefix), else decimal;
// a text is written as it is.
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, int value, int base);
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, uint16_t value, int base);
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, uint32_t value, int base);
XmlAttribute& SetNumericAttribute(XmlObject& node, const std::string& name, const char* value, int base);

// A detached "TextItem" element with the attributes name, caption and description.
XmlObject MakeTextItem(const std::string& name, const std::string& caption, const std::string& description);

// Multi-record files and the file scrambler (xmlobjectfile.cpp).
bool RemoveXmlRecord(const std::string& path, int record_number, bool scrambled);
void ScrambleText(char* text);
void UnscrambleText(char* text);
