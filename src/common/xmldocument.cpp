/*
 * Holds an XML tree in memory and writes it back as text, escaped and indented, to a stream, a
 * string or a file. Elements own their children and delete them, while parent and owner pointers
 * only lead back up; copying, swapping and erasing disturb these links, so relinking follows.
 * Depth, namespaces and the choice of UTF-8 output are found by walking up the links, the last of
 * them at the topmost node when that is a document. Loading checks the file, descrambles it if
 * asked and parses it; saving prints everything first, scrambles it if asked and then replaces the
 * file.
 */
#include "common/xmldocument.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <typeinfo>
#include <vector>

#include "common/atomicfile.h"
#include "common/log.h"
#include "common/scramblekey.h"
#include "common/textbuffer.h"
#include "common/windows/files.h"

namespace {

const char kSourceFile[] = "src/common/xmldocument";

[[noreturn]] void ThrowFileError(int line, const std::string& message) {
    throw std::runtime_error(FormatString("%s(line %d), ", kSourceFile, line) + message);
}

}  // namespace

namespace {

// The entity each byte is written as, or null for a byte written as it is (or, with UTF-8 output,
// checked as part of a sequence when it is 80h or above).
struct EntityTable {
    const char* attribute[256];
    const char* text[256];
    constexpr EntityTable() : attribute(), text() {
        Both('<', "&lt;");
        Both('>', "&gt;");
        Both('&', "&amp;");
        // An XML parser turns a raw line feed, carriage return or tab in an attribute value into a
        // blank; written as a reference, the character survives being read back.
        Both('\n', "&#10;");
        Both('\r', "&#13;");
        Both('\t', "&#09;");
        Both('`', "&#96;");
        // Quotes matter only in attribute values, which are written between double quotes; in
        // element text they stay as they are.
        attribute[static_cast<unsigned char>('\'')] = "&apos;";
        attribute[static_cast<unsigned char>('"')] = "&quot;";
    }
    constexpr void Both(char c, const char* entity) {
        attribute[static_cast<unsigned char>(c)] = text[static_cast<unsigned char>(c)] = entity;
    }
};
constexpr EntityTable kEntities;

// No byte becomes more than this many: the longest entity, a stray byte's "&#NNN;", and a UTF-8
// sequence of n bytes stays n bytes.
constexpr size_t kLongestEscape = 6;

// The length of the UTF-8 sequence that starts at bytes when it is whole, else 0. bytes must be
// zero-terminated: the zero is no continuation byte, so the test stops there.
size_t Utf8SequenceLength(const char* bytes) {
    // The count of leading one bits in the first byte is the length of the sequence: E3h is
    // 11100011, so three bytes, and two continuation bytes (80h to BFh) must follow. A single
    // leading one marks a continuation byte out of place, and seven or eight start no sequence;
    // these give 0.
    const unsigned char lead = static_cast<unsigned char>(bytes[0]);
    size_t ones = 0;
    while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
    if (ones < 2 || ones > 6) return 0;
    size_t i = 1;
    while (i < ones && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
    return i == ones ? ones : 0;
}

// Writes the byte at in (80h or above) at out, as the whole UTF-8 sequence it starts or as
// "&#NNN;"; answers the input bytes taken and moves out past what it wrote.
size_t PutNonAsciiByte(char*& out, const char* in) {
    const size_t sequence = Utf8SequenceLength(in);
    if (sequence > 0) {
        std::memcpy(out, in, sequence);
        out += sequence;
        return sequence;
    }
    // E9h, for example, is 233, so the digits are 2, 3 and 3 and the output is "&#233;". The byte
    // is at least 128, so there are always exactly three digits.
    const unsigned lead = static_cast<unsigned char>(in[0]);
    out[0] = '&';
    out[1] = '#';
    out[2] = static_cast<char>('0' + lead / 100);
    out[3] = static_cast<char>('0' + lead / 10 % 10);
    out[4] = static_cast<char>('0' + lead % 10);
    out[5] = ';';
    out += 6;
    return 1;
}

// Escapes the bytes from in up to end into out, which has room for kLongestEscape bytes per byte,
// and moves out past them. A UTF-8 sequence that starts before end is taken whole: answers where
// the input stopped, which may lie past end within the zero-terminated text.
const char* EscapeBytes(char*& out, const char* in, const char* end, bool utf8, const char* const* entities) {
    // Bytes that need no change are gathered into a run and copied in one go; what follows deals
    // with the byte that stopped the run. Without UTF-8 output, bytes of 80h and above belong to
    // the run and go out unchanged.
    while (in < end) {
        const char* const run = in;
        while (in < end && entities[static_cast<unsigned char>(*in)] == nullptr &&
               (static_cast<unsigned char>(*in) < 0x80 || !utf8))
            ++in;
        std::memcpy(out, run, static_cast<size_t>(in - run));
        out += in - run;
        if (in == end) break;
        if (const char* const entity = entities[static_cast<unsigned char>(*in)]) {
            const size_t length = std::strlen(entity);
            std::memcpy(out, entity, length);
            out += length;
            ++in;
        } else {
            in += PutNonAsciiByte(out, in);
        }
    }
    return in;
}

// Appends the escaped text to the buffer, in slices that fit a step of it.
void PutEscaped(TextBuffer& buffer, const std::string& text, bool utf8, const char* const* entities) {
    // Chosen so that kSlice + 1 bytes, at six output bytes each, stay within the largest step.
    // With a step of 600, say, the slice is 600 / 6 - 1 = 99 bytes and the room asked for is 100 *
    // 6 = 600.
    constexpr size_t kSlice = TextBuffer::kLargestStep / kLongestEscape - 1;
    const char* in = text.c_str();
    const char* const end = in + text.size();
    while (in < end) {
        const char* const slice_end = in + std::min(kSlice, static_cast<size_t>(end - in));
        // Room for a sequence begun at the slice's last byte as well.
        char* const start = buffer.Room((kSlice + 1) * kLongestEscape);
        char* out = start;
        in = EscapeBytes(out, in, slice_end, utf8, entities);
        buffer.Advance(static_cast<size_t>(out - start));
    }
}

std::string Escape(const std::string& text, bool utf8, const char* const* entities) {
    // Sized once for the worst case, so the writing needs no checks for room; the text is then cut
    // to what was written.
    std::string out((text.size() + 1) * kLongestEscape, '\0');
    char* end = &out[0];
    EscapeBytes(end, text.c_str(), text.c_str() + text.size(), utf8, entities);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// A stream buffer that appends what is written to a string, so that a text printed through a
// stream is built in place.
class StringAppendBuffer : public std::streambuf {
  public:
    explicit StringAppendBuffer(std::string& text) : text_(text) {}

  protected:
    // No put area is set up, so single characters arrive here and blocks in xsputn, and the string
    // is up to date without a flush. An end-of-file argument adds nothing and still answers
    // success.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        text_.append(bytes, static_cast<size_t>(n));
        return n;
    }

  private:
    std::string& text_;
};

}  // namespace

// Appends the character at bytes and answers how many input bytes it took, by which the caller
// must step on. An ASCII byte goes out as it is, even a markup character. The text must be
// zero-terminated, since the sequence test reads ahead.
size_t EscapeNonAsciiByte(std::string& output, const char* bytes) {
    if (static_cast<unsigned char>(bytes[0]) < 0x80) {
        output += bytes[0];
        return 1;
    }
    char escaped[kLongestEscape];
    char* out = escaped;
    const size_t taken = PutNonAsciiByte(out, bytes);
    output.append(escaped, static_cast<size_t>(out - escaped));
    return taken;
}

namespace xml {

const std::string kXmlnsAttributeName = "xmlns";

// ---------------------------------------------------------------------------------------------
// XmlObject

void XmlObject::Clear() { parent_ = nullptr; }

int XmlObject::GetDepth() const {
    int depth = 0;
    for (const XmlElement* node = parent_; node != nullptr; node = node->parent_) ++depth;
    return depth;
}

// A node without a parent is its own top, but only if it is an element: a lone comment gives null.
// For an element the answer is therefore never null, which CountRemoval relies on.
XmlElement* XmlObject::GetTopmostAncestor() {
    if (parent_ == nullptr) return dynamic_cast<XmlElement*>(this);
    XmlElement* node = parent_;
    while (node->parent_ != nullptr) node = node->parent_;
    return node;
}

const XmlElement* XmlObject::GetTopmostAncestor() const {
    return const_cast<XmlObject*>(this)->GetTopmostAncestor();
}

// Null when the top of the tree is a plain element, not a document.
XmlDocument* XmlObject::GetDocument() { return dynamic_cast<XmlDocument*>(GetTopmostAncestor()); }

const XmlDocument* XmlObject::GetDocument() const { return const_cast<XmlObject*>(this)->GetDocument(); }

// Outside a document the answer is false, and bytes of 80h and above are then written unchanged.
bool XmlObject::PrintsUtf8() const {
    const XmlDocument* document = GetDocument();
    return document != nullptr && document->GetUtf8Output();
}

void XmlObject::PrintIndent(std::ostream& out) const {
    if (parent_ != nullptr && !parent_->GetText().empty() && parent_->ChildCount() > 0 &&
        *parent_->ChildrenBegin() == this) {
        return;  // the first child follows its parent's text on the same line
    }
    const int depth = GetDepth();
    for (int i = 0; i < depth; ++i) out << "  ";
}

std::string XmlObject::ToString() const {
    std::string text;
    StringAppendBuffer buffer(text);
    std::ostream out(&buffer);
    Print(out);
    return text;
}

std::ostream& operator<<(std::ostream& out, const XmlObject& node) {
    node.Print(out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// XmlAttribute

XmlAttribute& XmlAttribute::operator=(const XmlAttribute& other) {
    if (this != &other) {
        name_ = other.name_;
        value_ = other.value_;
    }
    // The owner is the tag that holds this attribute, so the source's owner would be wrong here.
    // Whoever assigns must link it again; erasing from or inserting into a vector shifts the
    // attributes by assignment and so clears their owners too.
    owner_ = nullptr;
    return *this;
}

XmlAttribute& XmlAttribute::operator=(XmlAttribute&& other) noexcept {
    if (this != &other) {
        name_ = std::move(other.name_);
        value_ = std::move(other.value_);
    }
    owner_ = nullptr;
    return *this;
}

XmlAttribute::~XmlAttribute() {
    name_.clear();
    value_.clear();
    owner_ = nullptr;
}

void XmlAttribute::Print(std::ostream& out) const {
    const bool utf8 = owner_ != nullptr && owner_->PrintsUtf8();
    out << ' ' << name_ << "=\"" << EscapeXmlAttribute(value_, utf8) << '"';
}

std::string XmlAttribute::GetPrefix() const {
    const size_t colon = name_.find(':');
    return colon == std::string::npos ? std::string() : name_.substr(0, colon);
}

std::string XmlAttribute::GetNamespaceUri() const {
    const std::string prefix = GetPrefix();
    // A declaration such as xmlns:a answers the word xmlns itself and is not looked up.
    if (prefix == kXmlnsAttributeName) return kXmlnsAttributeName;
    if (owner_ == nullptr) return std::string();
    if (prefix.empty()) return owner_->GetDefaultNamespaceUri();
    return owner_->LookupNamespaceUri(prefix);
}

// ---------------------------------------------------------------------------------------------
// XmlTagObject

XmlTagObject::XmlTagObject(const XmlTagObject& other)
    : XmlObject(other), name_(other.name_), attributes_(other.attributes_) {
    LinkAttributes();
}

void XmlTagObject::Clear() {
    XmlObject::Clear();
    name_.clear();
    attributes_.clear();
}

bool XmlTagObject::IsEmpty() const { return name_.empty() && attributes_.empty(); }

void XmlTagObject::Relink() { LinkAttributes(); }

void XmlTagObject::LinkAttributes() {
    for (XmlAttribute& attribute : attributes_) attribute.SetOwner(this);
}

// Takes over the other tag's name and attributes but not its place in a tree: the parent is
// cleared, and the copied attributes get this tag as their owner.
void XmlTagObject::AssignTag(const XmlTagObject& other) {
    name_ = other.name_;
    attributes_ = other.attributes_;
    parent_ = nullptr;
    LinkAttributes();
}

// The match is exact and case-sensitive, from the front, so where a name occurs twice, the first
// one is read, changed or removed.
XmlTagObject::AttributeIterator XmlTagObject::FindAttribute(const std::string& name) {
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
        if (it->GetName() == name) return it;
    }
    return attributes_.end();
}

XmlTagObject::ConstAttributeIterator XmlTagObject::FindAttribute(const std::string& name) const {
    return const_cast<XmlTagObject*>(this)->FindAttribute(name);
}

bool XmlTagObject::HasAttribute(const std::string& name) const {
    return FindAttribute(name) != AttributesEnd();
}

std::string XmlTagObject::GetAttributeValue(const std::string& name, const std::string& default_value) const {
    const auto it = FindAttribute(name);
    return it == AttributesEnd() ? default_value : it->GetValue();
}

XmlTagObject::AttributeIterator XmlTagObject::SetAttribute(const std::string& name, const char* value) {
    auto it = FindAttribute(name);
    if (it == attributes_.end()) {
        attributes_.emplace_back(name, value);
        // The append may have moved the list, so the iterator is taken afresh.
        it = attributes_.end() - 1;
    } else {
        it->SetValue(value);
    }
    it->SetOwner(this);
    return it;
}

// The value passes through as a zero-terminated text, so one with a null byte inside is cut there.
XmlTagObject::AttributeIterator XmlTagObject::SetAttribute(const std::string& name,
                                                           const std::string& value) {
    return SetAttribute(name, value.c_str());
}

XmlTagObject::AttributeIterator XmlTagObject::SetBoolAttribute(const std::string& name, bool flag) {
    return SetAttribute(name, flag ? "1" : "0");
}

XmlTagObject::AttributeIterator XmlTagObject::RemoveAttribute(const std::string& name) {
    auto it = FindAttribute(name);
    if (it == attributes_.end()) return it;
    it = attributes_.erase(it);
    LinkAttributes();  // the attributes behind were assigned over, which cleared their owner
    return it;
}

// An XML declaration must begin with its version. When only an encoding is present, a version of
// "1.0" is put in front of it; a version that stands later moves to the front with its value,
// which is copied before the removal destroys the attribute. A tag without attributes gets none.
void XmlTagObject::MoveVersionFirst() {
    if (attributes_.empty() || attributes_.front().GetName() == "version") return;
    const std::string version = GetAttributeValue("version", "1.0");
    RemoveAttribute("version");
    attributes_.insert(attributes_.begin(), XmlAttribute("version", version));
    LinkAttributes();
}

std::string XmlTagObject::GetPrefix() const {
    const size_t colon = name_.find(':');
    return colon == std::string::npos ? std::string() : name_.substr(0, colon);
}

std::string XmlTagObject::GetNamespaceUri() const {
    const std::string prefix = GetPrefix();
    return prefix.empty() ? GetDefaultNamespaceUri() : LookupNamespaceUri(prefix);
}

// The nearest declaration wins: this tag's attributes are searched first, then those of each
// ancestor in turn. An undeclared prefix gives an empty text.
std::string XmlTagObject::LookupNamespaceUri(const std::string& prefix) const {
    const auto it = FindAttribute(kXmlnsAttributeName + ":" + prefix);
    if (it != AttributesEnd()) return it->GetValue();
    return parent_ != nullptr ? parent_->LookupNamespaceUri(prefix) : std::string();
}

std::string XmlTagObject::GetDefaultNamespaceUri() const {
    const auto it = FindAttribute(kXmlnsAttributeName);
    if (it != AttributesEnd()) return it->GetValue();
    return parent_ != nullptr ? parent_->GetDefaultNamespaceUri() : std::string();
}

// The way back from a URI to its prefix. For an attribute xmlns:a with the wanted value, ":a" is
// left after xmlns and the answer is "a". A default namespace gives an empty prefix, which is also
// the answer for a URI that is declared nowhere, so the result alone does not tell these apart.
std::string XmlTagObject::LookupPrefix(const std::string& uri) const {
    for (const XmlAttribute& attribute : attributes_) {
        const std::string& name = attribute.GetName();
        if (attribute.GetValue() != uri ||
            name.compare(0, kXmlnsAttributeName.size(), kXmlnsAttributeName) != 0) {
            continue;
        }
        std::string prefix = name.substr(kXmlnsAttributeName.size());
        if (!prefix.empty() && prefix[0] == ':') prefix.erase(0, 1);
        return prefix;
    }
    return parent_ != nullptr ? parent_->LookupPrefix(uri) : std::string();
}

void XmlTagObject::PrintAttributes(std::ostream& out) const {
    for (const XmlAttribute& attribute : attributes_) attribute.Print(out);
}

// ---------------------------------------------------------------------------------------------
// XmlProcessingInstruction

XmlProcessingInstruction& XmlProcessingInstruction::operator=(const XmlProcessingInstruction& other) {
    if (this != &other) AssignTag(other);
    return *this;
}

void XmlProcessingInstruction::Print(std::ostream& out) const {
    // A nameless instruction writes nothing, not even its indent.
    if (name_.empty()) return;
    PrintIndent(out);
    out << "<?" << name_;
    PrintAttributes(out);
    out << "?>\n";
}

// ---------------------------------------------------------------------------------------------
// XmlComment, XmlCDATA

XmlComment& XmlComment::operator=(const XmlComment& other) {
    if (this != &other) text_ = other.text_;
    parent_ = nullptr;
    return *this;
}

void XmlComment::Clear() {
    XmlObject::Clear();
    text_.clear();
}

void XmlComment::Print(std::ostream& out) const {
    PrintIndent(out);
    // The text goes out unescaped: XML knows no entities inside a comment, so escaping would
    // change what is read back.
    out << "<!--" << text_ << "-->\n";
}

XmlCDATA& XmlCDATA::operator=(const XmlCDATA& other) {
    if (this != &other) text_ = other.text_;
    parent_ = nullptr;
    return *this;
}

void XmlCDATA::Clear() {
    XmlObject::Clear();
    text_.clear();
}

void XmlCDATA::Print(std::ostream& out) const {
    PrintIndent(out);
    // As in a comment, entities mean nothing inside a CDATA section, so nothing is escaped.
    out << "<![CDATA[" << text_ << "]]>\n";
}

// ---------------------------------------------------------------------------------------------
// XmlElement

XmlElement::XmlElement(const XmlElement& other) : XmlTagObject(other), text_(other.text_) {
    children_.reserve(other.children_.size());
    // The two trees share no node, so each can be destroyed on its own. The clones do not have
    // this element as their parent until Relink below.
    for (const XmlObject* child : other.children_) children_.push_back(child->Clone());
    Relink();
}

XmlElement& XmlElement::operator=(const XmlElement& other) {
    if (this == &other) return *this;
    // The source may lie inside this element's own subtree: copy it whole before anything here is
    // destroyed.
    XmlElement copy(other);
    TakeElementContent(copy);
    return *this;
}

XmlElement::~XmlElement() {
    for (XmlObject* child : children_) delete child;
}

// Swaps in the content of other without copying it and leaves this element's old children there,
// to be deleted with it. The removal is counted while parent_ is still set, so that it reaches the
// top of the tree this element stood in. The parent is then cleared, even if a parent's child list
// still holds this element; Relink on that parent sets it again. The Relink at the end is needed
// because the children and attributes taken over still point to other.
void XmlElement::TakeElementContent(XmlElement& other) {
    ChildList old_children;
    old_children.swap(children_);
    name_.swap(other.name_);
    attributes_.swap(other.attributes_);
    text_.swap(other.text_);
    children_.swap(other.children_);
    other.children_.swap(old_children);  // destroyed with the source
    if (!other.children_.empty()) CountRemoval();
    parent_ = nullptr;
    DropQueryResults();
    Relink();
}

// Made on first use, so an element that needs no query state carries only a null pointer.
XmlElement::QueryState& XmlElement::Query() {
    if (query_ == nullptr) query_ = std::make_unique<QueryState>();
    return *query_;
}

// Counted at the top of the tree, so that one number covers removals at different depths.
void XmlElement::CountRemoval() { ++GetTopmostAncestor()->Query().removals; }

// The count of removals stays as it is; only the results and the position in them are dropped.
void XmlElement::DropQueryResults() {
    if (query_ == nullptr) return;
    query_->results.clear();
    query_->cursor = 0;
}

void XmlElement::Clear() {
    XmlTagObject::Clear();
    text_.clear();
    ClearChildren();
    DropQueryResults();
}

bool XmlElement::IsEmpty() const { return XmlTagObject::IsEmpty() && text_.empty() && children_.empty(); }

void XmlElement::Relink() {
    LinkAttributes();
    for (XmlObject* child : children_) {
        child->SetParent(this);
        // Comments and CDATA sections have neither attributes nor children, so for them the parent
        // is the only link to set.
        if (XmlTagObject* tag = dynamic_cast<XmlTagObject*>(child)) tag->Relink();
    }
}

// Takes ownership: the child must come from new and stand in no other child list, because the
// destructor deletes it.
void XmlElement::AdoptChild(XmlObject* child) {
    children_.push_back(child);
    child->SetParent(this);
}

// The clone goes in before position. Inserting may move the list, so go on with the returned
// iterator and not with an older one.
XmlElement::ChildIterator XmlElement::AppendClone(const XmlObject& node, ChildIterator position) {
    XmlObject* clone = node.Clone();
    clone->SetParent(this);
    return children_.insert(position, clone);
}

XmlElement::ChildIterator XmlElement::AppendClone(const XmlObject& node) {
    return AppendClone(node, children_.end());
}

// The copy is finished before the child list changes, so the element may be this one or lie below
// it. It is a plain element: of a document passed in, the declaration and prolog are left out.
XmlElement* XmlElement::AppendCopy(const XmlElement& element) {
    XmlElement* copy = new XmlElement(element);
    AdoptChild(copy);
    return copy;
}

// position must refer to a child, not to the end. The child leaves the list before it is deleted,
// so the list never holds a dead pointer, and the answer is the child that followed it, or the
// end.
XmlElement::ChildIterator XmlElement::EraseChild(ChildIterator position) {
    XmlObject* child = *position;
    position = children_.erase(position);
    delete child;
    CountRemoval();
    return position;
}

void XmlElement::ClearChildren() {
    if (children_.empty()) return;
    ChildList doomed;
    // The list is emptied before the first child is deleted, so no destructor runs while a deleted
    // child is still listed.
    doomed.swap(children_);
    for (XmlObject* child : doomed) delete child;
    CountRemoval();
}

// Searches depth first for the node by its address, not its content, and deletes it, so after true
// the caller's pointer must not be used. It returns right after the erase, which has invalidated
// the iterator. Only elements are compared, and a null node is never found.
bool XmlElement::RemoveNode(const XmlElement* node) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        XmlElement* element = dynamic_cast<XmlElement*>(*it);
        if (element == nullptr) continue;
        if (element == node) {
            EraseChild(it);
            return true;
        }
        if (element->RemoveNode(node)) return true;
    }
    return false;
}

void XmlElement::Print(std::ostream& out) const { PrintElement(out); }

void XmlElement::PrintElement(std::ostream& out) const {
    TextBuffer text(out);
    WriteElementText(text, out, GetDepth(), PrintsUtf8());
    text.Flush();
}

// The text Print writes, built in the buffer and handed to the stream in large pieces. Plain
// elements below are written here with the depth and UTF-8 flag handed down; any other node prints
// itself.
void XmlElement::WriteElementText(TextBuffer& text, std::ostream& out, int depth, bool utf8) const {
    // The first child follows its parent's text on the same line.
    const bool follows_text = parent_ != nullptr && !parent_->GetText().empty() &&
                              parent_->ChildCount() > 0 && *parent_->ChildrenBegin() == this;
    if (!follows_text) text.PutBlanks(2 * static_cast<size_t>(depth));
    // A nameless element writes no tags, only its text, its children and a line feed.
    if (!name_.empty()) {
        text.Put('<');
        text.Put(name_);
        for (const XmlAttribute& attribute : attributes_) {
            const XmlTagObject* owner = attribute.GetOwner();
            // The flag handed down holds for attributes that this element owns. One linked to
            // another tag asks that tag, and one without an owner is written as without UTF-8
            // output.
            const bool attribute_utf8 = owner == this ? utf8 : owner != nullptr && owner->PrintsUtf8();
            text.Put(' ');
            text.Put(attribute.GetName());
            text.Put("=\"", 2);
            PutEscaped(text, attribute.GetValue(), attribute_utf8, kEntities.attribute);
            text.Put('"');
        }
        if (text_.empty() && children_.empty()) {
            text.Put("/>\n", 3);
            return;
        }
        text.Put('>');
    }
    // After text the first child follows on the same line; without text a line feed closes the
    // start tag's line, and the first child begins its own line with its indent.
    if (!text_.empty()) {
        PutEscaped(text, text_, utf8, kEntities.text);
    } else if (!name_.empty() && !children_.empty()) {
        text.Put('\n');
    }
    const size_t count = children_.size();
    for (size_t i = 0; i < count; ++i) {
        // The children and their attribute lists lie apart in memory: ask for the next ones early.
        if (i + 2 < count) __builtin_prefetch(children_[i + 2]);
        if (i + 1 < count && typeid(*children_[i + 1]) == typeid(XmlElement))
            __builtin_prefetch(static_cast<const XmlElement*>(children_[i + 1])->attributes_.data());
        const XmlObject* const child = children_[i];
        // The type must be exactly XmlElement: a document among the children is an element as
        // well, but has a Print of its own, which only the virtual call reaches.
        if (typeid(*child) == typeid(XmlElement)) {
            const XmlElement& element = static_cast<const XmlElement&>(*child);
            // The depth and flag handed down are right only for a child that is linked to this
            // element; any other works out both from its own parent links, as PrintElement does.
            if (element.parent_ == this)
                element.WriteElementText(text, out, depth + 1, utf8);
            else
                element.WriteElementText(text, out, element.GetDepth(), element.PrintsUtf8());
        } else {
            // The child writes straight to the stream, so the text gathered so far must go out
            // first or the two would change places.
            text.Flush();
            child->Print(out);
        }
    }
    if (!name_.empty()) {
        // The last child ended its line, so the end tag needs an indent; after text alone it
        // follows directly.
        if (!children_.empty()) text.PutBlanks(2 * static_cast<size_t>(depth));
        text.Put("</", 2);
        text.Put(name_);
        text.Put('>');
    }
    text.Put('\n');
}

// The parser takes a writable, zero-terminated buffer, so it gets a private copy and the caller's
// text stays unchanged.
void XmlElement::ParseText(const std::string& text, bool strict, bool flat) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ParseBuffer(buffer.data(), strict, flat);
}

// Parsing goes into a separate document, so an exception from the parser leaves this element as it
// was. Only the name, attributes, text and children are taken over; the declaration and prolog end
// with the temporary document, and so do this element's old children.
void XmlElement::ParseBuffer(char* text, bool strict, bool flat) {
    XmlDocument parsed;
    parsed.ParseBuffer(text, strict, flat);
    TakeElementContent(parsed);
}

// ---------------------------------------------------------------------------------------------
// XmlDocument

XmlDocument::XmlDocument() { parser_state_.handler = this; }

XmlDocument::XmlDocument(const XmlElement& element) : XmlElement(element) { parser_state_.handler = this; }

XmlDocument::XmlDocument(const std::string& file_name) : file_name_(file_name) {
    parser_state_.handler = this;
}

XmlDocument::XmlDocument(const XmlDocument& other)
    : XmlElement(other),
      XmlEventHandler(other),
      file_name_(other.file_name_),
      declaration_(other.declaration_),
      utf8_output_(other.utf8_output_),
      parser_state_(other.parser_state_) {
    for (const XmlObject* node : other.prolog_) prolog_.push_back(node->Clone());
    // The state copied above still names the other document as its handler.
    parser_state_.handler = this;
}

XmlDocument::~XmlDocument() { DestroyProlog(); }

void XmlDocument::DestroyProlog() {
    for (XmlObject* node : prolog_) delete node;
    prolog_.clear();
}

void XmlDocument::CopyDocumentPart(const XmlDocument& other) {
    file_name_ = other.file_name_;
    declaration_ = other.declaration_;
    utf8_output_ = other.utf8_output_;
    PrologList copies;
    // The clones are made before the old prolog is destroyed, so an exception while cloning leaves
    // that prolog in place.
    for (const XmlObject* node : other.prolog_) copies.push_back(node->Clone());
    DestroyProlog();
    prolog_.swap(copies);
    parser_state_ = other.parser_state_;
    parser_state_.handler = this;
    open_elements_.clear();
    current_node_ = nullptr;
}

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
    if (this == &other) return *this;
    // Copy the source whole first: it may be a node of this document.
    XmlDocument copy(other);
    TakeElementContent(copy);
    CopyDocumentPart(copy);
    return *this;
}

// A document that arrives as an element goes to the other operator and so brings its declaration
// and prolog along. A plain element has neither, so the document part, the file name included,
// becomes that of a new document. The element is copied first because it may lie in this
// document's own tree.
XmlDocument& XmlDocument::operator=(const XmlElement& element) {
    if (this == &element) return *this;
    if (const XmlDocument* document = dynamic_cast<const XmlDocument*>(&element)) return *this = *document;
    XmlElement copy(element);
    TakeElementContent(copy);
    CopyDocumentPart(XmlDocument());
    return *this;
}

void XmlDocument::Clear() {
    XmlElement::Clear();
    file_name_.clear();
    declaration_.Clear();
    // Clear has wiped the name as well, and a nameless declaration would print nothing.
    declaration_.SetName("xml");
    DestroyProlog();
    open_elements_.clear();
    current_node_ = nullptr;
    parser_state_.Reset();
    parser_state_.handler = this;
}

bool XmlDocument::IsEmpty() const {
    return XmlElement::IsEmpty() && declaration_.IsEmpty() && prolog_.empty();
}

bool XmlDocument::IsElementEmpty() const { return XmlElement::IsEmpty(); }

void XmlDocument::SetDeclarationAttribute(const std::string& name, const std::string& value) {
    declaration_.SetAttribute(name, value);
    // Only the exact spelling "UTF-8" turns UTF-8 output on; setting any other encoding turns it
    // off again.
    if (name == "encoding") utf8_output_ = value == "UTF-8";
}

std::string XmlDocument::GetDeclarationAttribute(const std::string& name,
                                                 const std::string& default_value) const {
    return declaration_.GetAttributeValue(name, default_value);
}

void XmlDocument::AppendPrologNode(const XmlObject& node) { prolog_.push_back(node.Clone()); }

XmlDocument::PrologIterator XmlDocument::ErasePrologNode(PrologIterator position) {
    XmlObject* node = *position;
    position = prolog_.erase(position);
    delete node;
    return position;
}

void XmlDocument::Print(std::ostream& out) const {
    // Inside another tree a document prints as an element only, because a declaration may stand
    // only at the very start of an XML text.
    if (parent_ == nullptr) {
        if (declaration_.AttributeCount() > 0) {
            // This reorders the stored declaration itself, not a copy, although Print is const.
            declaration_.MoveVersionFirst();
            declaration_.Print(out);
        }
        for (const XmlObject* node : prolog_) node->Print(out);
    }
    PrintElement(out);
}

// ---------------------------------------------------------------------------------------------
// Document files

void XmlDocument::Load(const std::string& file_name, bool descramble, bool strict) {
    file_name_ = file_name;
    Load(descramble, strict);
}

void XmlDocument::Load(const char* file_name, bool descramble, bool strict) {
    Load(std::string(file_name != nullptr ? file_name : ""), descramble, strict);
}

void XmlDocument::Load(bool descramble, bool strict) {
    // Kept aside because Clear wipes the name too. From there on the old content is gone, whatever
    // happens: an empty name, a missing file or one with a Unicode mark throws, while a file that
    // cannot be opened, is not a regular file or has no bytes leaves the document empty without an
    // exception.
    const std::string file_name = file_name_;
    Clear();
    file_name_ = file_name;
    if (file_name_.empty()) ThrowFileError(__LINE__, "missing filename");
    // A directory opens for reading here, where the original platform refuses it: it is no file.
    if (!FileExists(file_name_))
        ThrowFileError(__LINE__, FormatString("%s does not exist", file_name_.c_str()));
    if (StartsWithUnicodeMark(file_name_)) {
        ThrowFileError(__LINE__, file_name_ + " is unicode format, but should not be");
    }
    FILE* file = std::fopen(file_name_.c_str(), "rb");
    if (file == nullptr) return;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        std::fclose(file);
        return;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // One byte more than the file has, so that the text ends in a zero even when every byte is
    // read.
    std::vector<char> buffer(size + 1, '\0');
    const size_t got = std::fread(buffer.data(), 1, size, file);
    std::fclose(file);
    // A scrambled zero byte must not cut the text short: descramble all that was read, then the
    // text ends at its first zero.
    if (descramble) DescrambleXmlText(buffer.data(), got);
    ParseBuffer(buffer.data(), strict, false);
}

void XmlDocument::Save(bool scramble) {
    if (file_name_.empty()) ThrowFileError(__LINE__, "missing filename");
    // Printed in full before the file is touched, so an exception while printing leaves the old
    // file alone.
    std::string text = ToString();
    if (scramble) ScrambleXmlText(text);
    if (!ReplaceFileContents(file_name_, text.data(), text.size(), 0600)) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        ThrowFileError(__LINE__, file_name_ + ": open failed, " + std::strerror(error));
    }
}

void XmlDocument::SaveAs(const std::string& file_name, bool scramble) {
    // The new name stays even when saving fails, and a later Save uses it.
    file_name_ = file_name;
    Save(scramble);
}

void XmlDocument::SaveAs(const char* file_name, bool scramble) {
    SaveAs(std::string(file_name != nullptr ? file_name : ""), scramble);
}

}  // namespace xml

// -------------------------------------------------------------------------------------------------
// Escaping, scrambling

std::string EscapeXmlAttribute(const std::string& text, bool utf8) {
    return Escape(text, utf8, kEntities.attribute);
}

std::string EscapeXmlText(const std::string& text, bool utf8) { return Escape(text, utf8, kEntities.text); }

// FFh FEh is the byte order mark of little-endian UTF-16, and no other mark is recognised. A file
// that cannot be opened or has fewer than two bytes answers false.
bool StartsWithUnicodeMark(const std::string& file_name) {
    FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char mark[2] = {0, 0};
    const size_t read = std::fread(mark, 1, 2, file);
    std::fclose(file);
    return read == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

// Adds the key's bytes to the text's modulo 256, starting the key again when it ends, so the key
// must not be empty. Descrambling subtracts the same bytes and must begin at the same place in the
// text. With a key byte of 200, 'A' (65) becomes 265 - 256 = 9, and 9 - 200 + 256 gives 65 back. A
// scrambled byte can come out as zero, so scrambled text has to be handled by its length.
void ScrambleXmlText(std::string& text) {
    const std::string& key = ScramblerKey();
    size_t k = 0;
    for (char& c : text) {
        c = static_cast<char>(static_cast<unsigned char>(c) + static_cast<unsigned char>(key[k]));
        if (++k == key.size()) k = 0;
    }
}

void DescrambleXmlText(char* buffer, size_t length) {
    const std::string& key = ScramblerKey();
    size_t k = 0;
    for (size_t i = 0; i < length; ++i) {
        buffer[i] =
            static_cast<char>(static_cast<unsigned char>(buffer[i]) - static_cast<unsigned char>(key[k]));
        if (++k == key.size()) k = 0;
    }
}

// Suits only scrambled text without a zero byte inside: the length is taken up to the first zero,
// and what lies behind it stays scrambled.
void DescrambleXmlText(char* buffer) { DescrambleXmlText(buffer, std::strlen(buffer)); }
