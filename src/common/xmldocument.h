// The library's own small XML document model: elements with attributes and text, comments, CDATA
// sections and processing instructions, and a document that adds the XML declaration, the nodes in
// front of the root element, a file name and the state of its in-place event parser. Elements answer
// path and predicate queries. The document is an element: its name, attributes, text and children
// are the root element's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TextBuffer;

namespace xml {

class XmlAttribute;
class XmlDocument;
class XmlElement;
class XmlEventHandler;
class XmlTagObject;

using XmlNodeList = std::vector<XmlElement*>;

// The name of namespace declarations ("xmlns" and "xmlns:prefix").
extern const std::string kXmlnsAttributeName;

class XmlObject {
  public:
    XmlObject() = default;
    XmlObject(const XmlObject&) {}  // a copy starts detached
    XmlObject& operator=(const XmlObject&) = delete;

    virtual XmlObject* Clone() const = 0;
    virtual ~XmlObject() = default;
    virtual void Clear();
    virtual void Print(std::ostream& out) const = 0;
    virtual bool IsEmpty() const = 0;

    XmlElement* GetParent() const { return parent_; }
    void SetParent(XmlElement* parent) { parent_ = parent; }

    int GetDepth() const;
    // The outermost ancestor; for a node without parent the node itself when it is an element.
    XmlElement* GetTopmostAncestor();
    const XmlElement* GetTopmostAncestor() const;
    // The topmost ancestor when it is a document, else none.
    XmlDocument* GetDocument();
    const XmlDocument* GetDocument() const;
    // The UTF-8 output flag of the node's document (off without one).
    bool PrintsUtf8() const;

    void PrintIndent(std::ostream& out) const;
    std::string ToString() const;

  protected:
    XmlElement* parent_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const XmlObject& node);

class XmlAttribute {
  public:
    XmlAttribute() = default;
    XmlAttribute(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    XmlAttribute(const XmlAttribute& other) = default;
    // The list of attributes moves its elements as it grows; a moved attribute keeps its owner.
    XmlAttribute(XmlAttribute&& other) noexcept = default;
    // Name and value only: the target belongs to no tag until that tag relinks.
    XmlAttribute& operator=(const XmlAttribute& other);
    XmlAttribute& operator=(XmlAttribute&& other) noexcept;
    virtual ~XmlAttribute();
    virtual void Print(std::ostream& out) const;

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetValue() const { return value_; }
    void SetValue(const std::string& value) { value_ = value; }
    XmlTagObject* GetOwner() const { return owner_; }
    void SetOwner(XmlTagObject* owner) { owner_ = owner; }

    std::string GetPrefix() const;
    std::string GetNamespaceUri() const;

    // Built straight from the bytes of a parsed text; only the document's parser holds the key.
    class ParsedKey {
        ParsedKey() {}
        friend class XmlDocument;
    };
    XmlAttribute(ParsedKey, const char* name, size_t name_length, const char* value, size_t value_length,
                 XmlTagObject* owner)
        : name_(name, name_length), value_(value, value_length), owner_(owner) {}

  private:
    std::string name_;
    std::string value_;
    XmlTagObject* owner_ = nullptr;
};

using XmlAttributeList = std::vector<XmlAttribute>;

class XmlTagObject : public XmlObject {
  public:
    using AttributeIterator = XmlAttributeList::iterator;
    using ConstAttributeIterator = XmlAttributeList::const_iterator;

    XmlTagObject() = default;
    explicit XmlTagObject(const std::string& name) : name_(name) {}
    XmlTagObject(const XmlTagObject& other);

    void Clear() override;
    bool IsEmpty() const override;
    // Points every attribute (and, for elements, every node of the subtree) at its holder again.
    virtual void Relink();

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    AttributeIterator AttributesBegin() { return attributes_.begin(); }
    AttributeIterator AttributesEnd() { return attributes_.end(); }
    ConstAttributeIterator AttributesBegin() const { return attributes_.begin(); }
    ConstAttributeIterator AttributesEnd() const { return attributes_.end(); }
    size_t AttributeCount() const { return attributes_.size(); }

    AttributeIterator FindAttribute(const std::string& name);
    ConstAttributeIterator FindAttribute(const std::string& name) const;
    bool HasAttribute(const std::string& name) const;
    std::string GetAttributeValue(const std::string& name, const std::string& default_value) const;
    AttributeIterator SetAttribute(const std::string& name, const char* value);
    AttributeIterator SetAttribute(const std::string& name, const std::string& value);
    AttributeIterator SetBoolAttribute(const std::string& name, bool flag);
    AttributeIterator RemoveAttribute(const std::string& name);

    std::string GetPrefix() const;
    std::string GetNamespaceUri() const;
    std::string LookupNamespaceUri(const std::string& prefix) const;
    std::string GetDefaultNamespaceUri() const;
    std::string LookupPrefix(const std::string& uri) const;

    void PrintAttributes(std::ostream& out) const;

  protected:
    void AssignTag(const XmlTagObject& other);
    void LinkAttributes();
    // Puts the attribute "version" in front, as a declaration must begin.
    void MoveVersionFirst();

    std::string name_;
    XmlAttributeList attributes_;

    friend class XmlDocument;
};

class XmlProcessingInstruction : public XmlTagObject {
  public:
    explicit XmlProcessingInstruction(const std::string& target = std::string()) : XmlTagObject(target) {}
    XmlProcessingInstruction(const XmlProcessingInstruction& other) = default;
    XmlProcessingInstruction& operator=(const XmlProcessingInstruction& other);

    XmlObject* Clone() const override { return new XmlProcessingInstruction(*this); }
    void Print(std::ostream& out) const override;
};

class XmlElement : public XmlTagObject {
  public:
    using ChildList = std::vector<XmlObject*>;
    using ChildIterator = ChildList::iterator;
    using ConstChildIterator = ChildList::const_iterator;

    XmlElement() = default;
    XmlElement(const std::string& name, const std::string& text) : XmlTagObject(name), text_(text) {}
    XmlElement(const XmlElement& other);
    XmlElement& operator=(const XmlElement& other);
    ~XmlElement() override;

    XmlObject* Clone() const override { return new XmlElement(*this); }
    void Clear() override;
    void Print(std::ostream& out) const override;
    bool IsEmpty() const override;
    void Relink() override;
    virtual void ParseText(const std::string& text, bool strict, bool flat);
    virtual void ParseBuffer(char* text, bool strict, bool flat);

    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text) { text_ = text; }

    ChildIterator ChildrenBegin() { return children_.begin(); }
    ChildIterator ChildrenEnd() { return children_.end(); }
    ConstChildIterator ChildrenBegin() const { return children_.begin(); }
    ConstChildIterator ChildrenEnd() const { return children_.end(); }
    size_t ChildCount() const { return children_.size(); }

    ChildIterator AppendClone(const XmlObject& node, ChildIterator position);
    ChildIterator AppendClone(const XmlObject& node);
    XmlElement* AppendCopy(const XmlElement& element);
    ChildIterator EraseChild(ChildIterator position);
    void ClearChildren();
    bool RemoveNode(const XmlElement* node);

    XmlNodeList EvaluatePath(const std::string& path, bool descendants);
    bool MatchesPredicate(const std::string& filter);
    XmlElement* SelectFirst(const std::string& path);
    XmlElement* SelectNext();
    std::string GetValueByPath(const std::string& path, const std::string& default_value);
    void RemoveNodes(const std::string& path);

  protected:
    // Takes over another element's name, attributes, text and children without copying them.
    void TakeElementContent(XmlElement& other);
    void DropQueryResults();
    // Appends a node the element now owns.
    void AdoptChild(XmlObject* child);
    void PrintElement(std::ostream& out) const;
    void WriteElementText(TextBuffer& text, std::ostream& out, int depth, bool utf8) const;

    std::string text_;
    ChildList children_;

  private:
    // The results SelectFirst stored and the removal count: few elements of a tree ever hold
    // either, so they live apart and every other element carries one pointer for them.
    struct QueryState {
        XmlNodeList results;
        size_t cursor = 0;
        // The tree and its removal count that the stored results were taken at.
        const XmlElement* tree = nullptr;
        uint64_t tree_removals = 0;
        // Kept by the topmost ancestor: nodes removed anywhere in its tree, so that results stored
        // in the tree are known to be stale, and only in it.
        uint64_t removals = 0;
    };
    QueryState& Query();
    uint64_t Removals() const { return query_ != nullptr ? query_->removals : 0; }

    std::unique_ptr<QueryState> query_;

    void CountRemoval();
    void AppendPathResults(const std::string& path, bool descendants, XmlNodeList& result);
    XmlNodeList EvaluateStep(const std::string& step);
    bool MatchesTerm(const XmlAttribute& term);

    friend class XmlDocument;
};

class XmlComment : public XmlObject {
  public:
    explicit XmlComment(const std::string& text = std::string()) : text_(text) {}
    XmlComment(const XmlComment& other) = default;
    XmlComment& operator=(const XmlComment& other);

    XmlObject* Clone() const override { return new XmlComment(*this); }
    void Clear() override;
    void Print(std::ostream& out) const override;
    bool IsEmpty() const override { return text_.empty(); }

    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text) { text_ = text; }

  protected:
    std::string text_;
};

class XmlCDATA : public XmlObject {
  public:
    explicit XmlCDATA(const std::string& text = std::string()) : text_(text) {}
    XmlCDATA(const XmlCDATA& other) = default;
    XmlCDATA& operator=(const XmlCDATA& other);

    XmlObject* Clone() const override { return new XmlCDATA(*this); }
    void Clear() override;
    void Print(std::ostream& out) const override;
    bool IsEmpty() const override { return text_.empty(); }

    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text) { text_ = text; }

  protected:
    std::string text_;
};

// Where the parser stands in the text it walks in place.
struct XmlParserState {
    XmlParserState() { Reset(); }
    void Reset();

    bool strict;
    char* buffer_start;
    char* cursor;
    char* document_start;
    char* root_end;
    char* comment_start;
    char* cdata_start;
    char* text_start;
    char* line_start;
    bool declaration_seen;
    bool in_cdata;
    uint32_t comment_depth;
    int32_t line;
    int32_t column;
    std::vector<std::string> name_stack;
    XmlEventHandler* handler;
};

class XmlEventHandler {
  public:
    virtual ~XmlEventHandler() = default;
    virtual void OnXmlDeclaration(XmlParserState& state) = 0;
    virtual void OnDocumentStart(XmlParserState& state) = 0;
    virtual void OnProcessingInstruction(XmlParserState& state, const char* target) = 0;
    virtual void OnComment(XmlParserState& state, const char* text) = 0;
    virtual void OnCData(XmlParserState& state, const char* text) = 0;
    virtual void OnStartElement(XmlParserState& state, const char* name) = 0;
    virtual void OnAttribute(XmlParserState& state, const char* name, const char* value) = 0;
    virtual void OnText(XmlParserState& state, const char* text) = 0;
    virtual void OnEndElement(XmlParserState& state, const char* name) = 0;
    virtual void OnDocumentEnd(XmlParserState& state) = 0;
    virtual void OnError(XmlParserState& state, const char* message) = 0;
};

class XmlParsingError : public std::runtime_error {
  public:
    XmlParsingError(const std::string& message, const XmlDocument& document);
    ~XmlParsingError() override = default;

    int32_t GetLine() const { return line_; }
    int32_t GetColumn() const { return column_; }
    const std::string& GetFileName() const { return file_name_; }
    const std::string& GetLineText() const { return line_text_; }

  private:
    int32_t line_;
    int32_t column_;
    std::string file_name_;
    std::string line_text_;
};

class XmlDocument : public XmlElement, public XmlEventHandler {
  public:
    using PrologList = std::vector<XmlObject*>;
    using PrologIterator = PrologList::iterator;

    XmlDocument();
    explicit XmlDocument(const XmlElement& element);
    explicit XmlDocument(const std::string& file_name);
    explicit XmlDocument(const char* file_name) : XmlDocument(std::string(file_name)) {}
    XmlDocument(const XmlDocument& other);
    XmlDocument& operator=(const XmlDocument& other);
    XmlDocument& operator=(const XmlElement& element);
    ~XmlDocument() override;

    XmlObject* Clone() const override { return new XmlDocument(*this); }
    void Clear() override;
    void Print(std::ostream& out) const override;
    bool IsEmpty() const override;
    void ParseText(const std::string& text, bool strict, bool flat) override;
    void ParseBuffer(char* text, bool strict, bool flat) override;
    virtual bool IsElementEmpty() const;

    void OnXmlDeclaration(XmlParserState& state) override;
    void OnDocumentStart(XmlParserState& state) override;
    void OnProcessingInstruction(XmlParserState& state, const char* target) override;
    void OnComment(XmlParserState& state, const char* text) override;
    void OnCData(XmlParserState& state, const char* text) override;
    void OnStartElement(XmlParserState& state, const char* name) override;
    void OnAttribute(XmlParserState& state, const char* name, const char* value) override;
    void OnText(XmlParserState& state, const char* text) override;
    void OnEndElement(XmlParserState& state, const char* name) override;
    void OnDocumentEnd(XmlParserState& state) override;
    void OnError(XmlParserState& state, const char* message) override;

    void SetDeclarationAttribute(const std::string& name, const std::string& value);
    std::string GetDeclarationAttribute(const std::string& name, const std::string& default_value) const;
    const XmlProcessingInstruction& GetDeclaration() const { return declaration_; }
    bool GetUtf8Output() const { return utf8_output_; }

    void AppendPrologNode(const XmlObject& node);
    PrologIterator ErasePrologNode(PrologIterator position);
    PrologIterator PrologBegin() { return prolog_.begin(); }
    PrologIterator PrologEnd() { return prolog_.end(); }
    size_t PrologCount() const { return prolog_.size(); }

    const std::string& GetFileName() const { return file_name_; }
    void SetFileName(const std::string& file_name) { file_name_ = file_name; }
    const XmlParserState& GetParserState() const { return parser_state_; }

    void Load(bool descramble, bool strict);
    void Load(const std::string& file_name, bool descramble, bool strict);
    void Load(const char* file_name, bool descramble, bool strict);
    void Save(bool scramble);
    void SaveAs(const std::string& file_name, bool scramble);
    void SaveAs(const char* file_name, bool scramble);

  private:
    class TreeBuilder;

    void CopyDocumentPart(const XmlDocument& other);
    void DestroyProlog();
    // The tree's side of the parser's events.
    void AddParsedNode(XmlObject* node);
    void AddParsedInstruction(const std::string& target);
    void StartParsedElement(const char* name, size_t length);
    // entities: whether the value may hold an ampersand.
    void AddParsedAttribute(const char* name, size_t name_length, const char* value, size_t value_length,
                            bool entities);
    void AddParsedText(const char* text, size_t length);

    std::string file_name_;
    // Printing puts "version" first in place, so the declaration's order changes even when printed.
    mutable XmlProcessingInstruction declaration_{"xml"};
    bool utf8_output_ = false;
    PrologList prolog_;
    XmlParserState parser_state_;
    std::vector<XmlElement*> open_elements_;
    XmlTagObject* current_node_ = nullptr;
};

}  // namespace xml

// Text output.
std::string EscapeXmlAttribute(const std::string& text, bool utf8);
std::string EscapeXmlText(const std::string& text, bool utf8);
// Copies one UTF-8 sequence at bytes to output, or writes a stray byte as "&#NNN;"; answers the
// bytes consumed. bytes must be zero-terminated.
size_t EscapeNonAsciiByte(std::string& output, const char* bytes);

// Parsing.
void ParseXmlBuffer(xml::XmlParserState& state, char* text, bool strict, bool flat);
std::string UnescapeXml(const std::string& text);
std::ostream& PrintParsingError(std::ostream& out, const xml::XmlParsingError& error);

// Queries.
xml::XmlNodeList ConcatNodeLists(const xml::XmlNodeList& first, const xml::XmlNodeList& second);

// Document files.
bool StartsWithUnicodeMark(const std::string& file_name);
void ScrambleXmlText(std::string& text);
void DescrambleXmlText(char* buffer);
// Descrambles exactly length bytes, zero bytes included.
void DescrambleXmlText(char* buffer, size_t length);
