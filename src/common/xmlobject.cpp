/*
 * Holds XML as a tree of nodes that own their children by value in a vector, with case-insensitive
 * lookup of names and attributes. Because the children live in the vector itself, growing, erasing
 * or moving changes their addresses, so the operations that edit the list copy or take out the
 * incoming node first and then renew parent links and depths through the subtree. The declaration
 * and extra lines sit in a separately allocated prolog that exists when needed, and relinking
 * strips the declaration from nodes below the root. The same tree can be written to and read from
 * an object stream, where reading must keep element addresses stable until the stream is done.
 */
#include "common/xmlobject.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The byte count of value up to its first byte that is not an XML character.
size_t XmlCharacterPrefix(const char* value, size_t length) {
    // Stops at the first rejected byte: if the third of five bytes is refused, the result is 2.
    // With length 0 the pointer is not read, so it may then be null.
    size_t i = 0;
    while (i < length && IsXmlCharacter(static_cast<unsigned char>(value[i]))) ++i;
    return i;
}

inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// CompareNoCase(a, b) == 0, with the common miss decided on the first letters alone.
bool SameNameNoCase(const std::string& a, const std::string& b) {
    // c_str() ends in a null character, so the first letter can be read from an empty name too.
    const char first_a = *a.c_str();
    const char first_b = *b.c_str();
    // The shortcut applies when both first bytes are ASCII, where folding is plain: "Name" and
    // "id" differ at 'n' and 'i'. Other bytes are left to the full comparison, which may depend on
    // the locale.
    if (static_cast<unsigned char>(first_a | first_b) < 0x80 && FoldAscii(first_a) != FoldAscii(first_b))
        return false;
    return CompareNoCase(a, b) == 0;
}

template <class List>
typename List::iterator FindByName(List& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(),
                        [&](const XmlAttribute& a) { return SameNameNoCase(a.GetName(), name); });
}

XmlAttribute& SetInList(XmlObject::AttributeList& list, const std::string& name, std::string value) {
    auto found = FindByName(list, name);
    if (found != list.end()) {
        // An existing attribute keeps its place and the spelling of its name: setting "ID" where
        // "id" exists changes just the value. The returned reference holds until the list is next
        // changed.
        found->SetValue(value);
        return *found;
    }
    // Elements mostly carry a few attributes (a property four): room for them at once spares the
    // list its first regrowths.
    if (list.empty()) list.reserve(4);
    list.emplace_back(name, std::move(value));
    return list.back();
}

void RemoveFromList(XmlObject::AttributeList& list, const std::string& name) {
    // Removes every attribute with a matching name, not just the first; lists read from a stream
    // are filled without a duplicate check. The others keep their order.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const XmlAttribute& a) { return SameNameNoCase(a.GetName(), name); }),
               list.end());
}

const XmlObject::AttributeList& NoAttributes() {
    static const XmlObject::AttributeList empty;
    return empty;
}

const std::vector<std::string>& NoLines() {
    static const std::vector<std::string> empty;
    return empty;
}

const PersistentClassRegistrar<XmlAttribute> kXmlAttributeRegistrar;
const PersistentClassRegistrar<XmlObject> kXmlObjectRegistrar;

}  // namespace

int CompareNoCase(const char* a, const char* b, int n) {
    // A positive n limits the comparison to n bytes, so "abc" and "abd" are equal for n = 2; zero
    // or a negative n compares the whole strings.
    if (n > 0) return strncasecmp(a, b, static_cast<size_t>(n));
    return strcasecmp(a, b);
}

int CompareNoCase(const std::string& a, const std::string& b, int n) {
    return CompareNoCase(a.c_str(), b.c_str(), n);
}

// XmlAttribute

XmlAttribute& XmlAttribute::operator=(const XmlAttribute& other) {
    if (this != &other) {
        name_ = other.name_;
        value_ = other.value_;
    }
    return *this;
}

void XmlAttribute::Stream(ObjectStream& stream, bool writing, uint32_t) {
    if (writing) {
        WriteStreamString(stream, name_);
        WriteStreamString(stream, value_);
    } else {
        ReadStreamString(stream, name_);
        ReadStreamString(stream, value_);
    }
}

void XmlAttribute::Assign(const Persistent& other) {
    const auto* attribute = dynamic_cast<const XmlAttribute*>(&other);
    if (attribute != nullptr && attribute != this) *this = *attribute;
}

// Bases 8 and 16 are honoured and any other value gives decimal, without a prefix: 255 in base 16
// is "ff". Octal and hex output show a negative number by its unsigned bit pattern.
void XmlAttribute::SetValue(int value, int base) {
    std::ostringstream text;
    if (base == 8)
        text << std::oct;
    else if (base == 16)
        text << std::hex;
    text << value;
    value_ = text.str();
}

void XmlAttribute::SetValue(double value) {
    std::ostringstream text;
    // Default stream formatting keeps six significant digits, so 3.14159265 is stored as "3.14159"
    // and 1234567.0 as "1.23457e+06".
    text << value;
    value_ = text.str();
}

bool XmlAttribute::operator==(const XmlAttribute& other) const {
    // Equality and order look at the name alone; two attributes with different values are equal if
    // their names match.
    return CompareNoCase(name_, other.name_) == 0;
}

bool XmlAttribute::operator<(const XmlAttribute& other) const {
    return CompareNoCase(name_, other.name_) < 0;
}

// XmlObject: construction and copying

XmlObject::XmlObject(const std::string& text) : XmlObject(text.c_str()) {}

// The parser links each child under its holder as it goes, so the parsed tree needs no relinking.
XmlObject::XmlObject(const char* text) { ParseXml(text, nullptr, false, false); }

// A copy is a root of its own, with no parent and depth 0, wherever the source stood in its tree.
XmlObject::XmlObject(const XmlObject& other) : Persistent(other) { CopyFrom(other, nullptr, 0); }

// A move is how a children list relocates its elements, so the moved node keeps its parent link.
XmlObject::XmlObject(XmlObject&& other) noexcept
    : Persistent(),
      name_(std::move(other.name_)),
      text_(std::move(other.text_)),
      parent_(other.parent_),
      depth_(other.depth_),
      attributes_(std::move(other.attributes_)),
      prolog_(std::move(other.prolog_)),
      children_(std::move(other.children_)) {
    other.parent_ = nullptr;
    // The vector's storage changes hands without moving the children, so grandchildren still point
    // at the right parents. Just the direct children have to learn this node's new address.
    for (XmlObject& child : children_) child.parent_ = this;
}

XmlObject& XmlObject::operator=(const XmlObject& other) {
    if (this == &other) return *this;
    // The source may lie inside this node's subtree: copy it before anything here is destroyed.
    XmlObject copy(other);
    TakeFrom(std::move(copy));
    return *this;
}

XmlObject& XmlObject::operator=(XmlObject&& other) noexcept {
    if (this == &other) return *this;
    // The source may be a descendant of this node. Taking it out first keeps its contents alive
    // when TakeFrom replaces children_ and so destroys the old subtree.
    XmlObject taken(std::move(other));
    TakeFrom(std::move(taken));
    return *this;
}

void XmlObject::CopyFrom(const XmlObject& other, XmlObject* parent, uint32_t depth) {
    name_ = other.name_;
    text_ = other.text_;
    parent_ = parent;
    depth_ = depth;
    attributes_ = other.attributes_;
    prolog_.reset();
    if (other.prolog_ != nullptr) {
        // Only a root keeps its declaration.
        if (parent == nullptr && !other.prolog_->declaration.empty())
            TakeProlog().declaration = other.prolog_->declaration;
        if (!other.prolog_->extra_lines.empty()) TakeProlog().extra_lines = other.prolog_->extra_lines;
    }
    // The list gets its final size before any child is filled, because each child passes its own
    // address down as the parent of the next level.
    children_.resize(other.children_.size());
    for (size_t i = 0; i < children_.size(); ++i) children_[i].CopyFrom(other.children_[i], this, depth + 1);
}

void XmlObject::TakeFrom(XmlObject&& other) noexcept {
    name_ = std::move(other.name_);
    text_ = std::move(other.text_);
    // The parent link is cleared, not taken over. Erasing from a children list shifts the later
    // siblings by move assignment and so passes through here, which is why those operations end
    // with RenewChildren.
    parent_ = nullptr;
    depth_ = other.depth_;
    attributes_ = std::move(other.attributes_);
    prolog_ = std::move(other.prolog_);
    children_ = std::move(other.children_);
    other.parent_ = nullptr;
    for (XmlObject& child : children_) child.parent_ = this;
}

XmlObject::Prolog& XmlObject::TakeProlog() {
    // A null prolog means neither declaration nor extra lines, so it is made on first use and
    // readers must check for null.
    if (prolog_ == nullptr) prolog_ = std::make_unique<Prolog>();
    return *prolog_;
}

void XmlObject::DropDeclaration() {
    if (prolog_ == nullptr) return;
    // Extra lines may stay on any node; the prolog is released if the declaration was all it could
    // hold.
    if (prolog_->extra_lines.empty())
        prolog_.reset();
    else
        prolog_->declaration.clear();
}

const std::vector<std::string>& XmlObject::GetExtraLines() const {
    return prolog_ != nullptr ? prolog_->extra_lines : NoLines();
}

const XmlObject::AttributeList& XmlObject::GetDeclarationAttributes() const {
    return prolog_ != nullptr ? prolog_->declaration : NoAttributes();
}

void XmlObject::Assign(const Persistent& other) {
    const auto* node = dynamic_cast<const XmlObject*>(&other);
    if (node != nullptr && node != this) *this = *node;
}

void XmlObject::SetXmlText(const std::string& text) {
    Clear();
    // Clear leaves the parent link and depth alone, so they are reset here to make the parsed text
    // a root.
    parent_ = nullptr;
    depth_ = 0;
    ParseXml(text.c_str(), nullptr, false, false);
}

// Name and text

const std::string& XmlObject::SetName(const std::string& name) {
    name_ = name;
    return name_;
}

void XmlObject::AddText(const std::string& text, int place) {
    // Place 1 appends and 0 prepends; any other value leaves the text unchanged.
    if (place == 1)
        text_ += text;
    else if (place == 0)
        text_.insert(0, text);
}

int XmlObject::CompareName(const std::string& name) const { return CompareNoCase(name_, name); }

// Attributes

XmlAttribute& XmlObject::SetAttribute(const std::string& name, const char* value) {
    // A null value is stored as an empty string. Otherwise the value is cut at its first byte that
    // is not an XML character.
    const size_t length = value == nullptr ? 0 : std::strlen(value);
    return SetInList(attributes_, name,
                     std::string(value == nullptr ? "" : value, XmlCharacterPrefix(value, length)));
}

XmlAttribute& XmlObject::SetAttribute(const std::string& name, const std::string& value) {
    return SetInList(attributes_, name, value.substr(0, XmlCharacterPrefix(value.data(), value.size())));
}

XmlAttribute* XmlObject::FindAttribute(const std::string& name) {
    auto found = FindByName(attributes_, name);
    // The pointer leads into the attribute vector and holds until an attribute is added or
    // removed.
    return found == attributes_.end() ? nullptr : &*found;
}

const XmlAttribute* XmlObject::FindAttribute(const std::string& name) const {
    return const_cast<XmlObject*>(this)->FindAttribute(name);
}

std::string XmlObject::GetAttributeValue(const std::string& name, const std::string& default_value) const {
    const XmlAttribute* attribute = FindAttribute(name);
    return attribute == nullptr ? default_value : attribute->GetValue();
}

int XmlObject::CompareAttribute(const std::string& name, const std::string& value) const {
    const XmlAttribute* attribute = FindAttribute(name);
    // A missing attribute gives -1, so 0 means that it is present and equal apart from case.
    return attribute == nullptr ? -1 : CompareNoCase(attribute->GetValue(), value);
}

void XmlObject::RemoveAttribute(const std::string& name) { RemoveFromList(attributes_, name); }

XmlObject::AttributeIterator XmlObject::EraseAttribute(AttributeIterator position) {
    return attributes_.erase(position);
}

void XmlObject::ClearAttributes() { attributes_.clear(); }

XmlAttribute& XmlObject::SetDeclarationAttribute(const std::string& name, const std::string& value) {
    // Creates the prolog if needed and stores the value uncut. On a node below a root the
    // declaration lasts until the next relinking.
    return SetInList(TakeProlog().declaration, name, value);
}

XmlAttribute* XmlObject::FindDeclarationAttribute(const std::string& name) {
    if (prolog_ == nullptr) return nullptr;
    auto found = FindByName(prolog_->declaration, name);
    return found == prolog_->declaration.end() ? nullptr : &*found;
}

std::string XmlObject::GetDeclarationAttributeValue(const std::string& name,
                                                    const std::string& default_value) const {
    const XmlAttribute* attribute = const_cast<XmlObject*>(this)->FindDeclarationAttribute(name);
    return attribute == nullptr ? default_value : attribute->GetValue();
}

void XmlObject::RemoveDeclarationAttribute(const std::string& name) {
    if (prolog_ != nullptr) RemoveFromList(prolog_->declaration, name);
}

// Children

// SetDepth from this node's own depth and Relink, in one walk of the subtree.
void XmlObject::RenewChildren() {
    // Every edit of the list calls this, as siblings may have moved and an added node still
    // carries the depth and declaration it had as a root. Under a node of depth 2 the children get
    // 3 and their children 4.
    for (XmlObject& child : children_) {
        child.parent_ = this;
        child.depth_ = depth_ + 1;
        child.DropDeclaration();
        child.RenewChildren();
    }
}

XmlObject::ChildIterator XmlObject::AddChild(const XmlObject& node) {
    // Copy first: the node may be one of this node's own descendants, which the list's growth moves.
    XmlObject copy(node);
    children_.push_back(std::move(copy));
    RenewChildren();
    return children_.end() - 1;
}

XmlObject::ChildIterator XmlObject::AddChild(XmlObject&& node) {
    // Taken out first, like the copy: the list's growth may move the node.
    XmlObject taken;
    taken.TakeFrom(std::move(node));
    // The source is emptied before push_back, while the reference is still good: if the node lies
    // in this subtree, growth may move it.
    node.Clear();
    children_.push_back(std::move(taken));
    RenewChildren();
    return children_.end() - 1;
}

XmlObject::ChildIterator XmlObject::InsertChild(ChildIterator position, const XmlObject& node) {
    // The position is kept as an index because an insertion can reallocate the list and invalidate
    // the iterator.
    const auto offset = position - children_.begin();
    XmlObject copy(node);
    children_.insert(children_.begin() + offset, std::move(copy));
    RenewChildren();
    return children_.begin() + offset;
}

XmlObject::ChildIterator XmlObject::AddChildren(const ChildList& nodes) {
    // The copy allows nodes to be this node's own children list, which would otherwise change
    // while it was being read.
    ChildList copies(nodes);
    children_.reserve(children_.size() + copies.size());
    for (XmlObject& copy : copies) children_.push_back(std::move(copy));
    RenewChildren();
    // Points at the last child, which is an older one if nodes was empty; with no children at all
    // it is end().
    return children_.empty() ? children_.end() : children_.end() - 1;
}

XmlObject::ChildIterator XmlObject::EraseChild(ChildIterator position) {
    const auto offset = position - children_.begin();
    children_.erase(position);
    RenewChildren();
    // The index now belongs to the sibling after the erased child, or to end() if the last one
    // went, so a loop can continue from it.
    return children_.begin() + offset;
}

void XmlObject::RemoveChildren(const std::string& name) {
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [&](const XmlObject& child) { return child.CompareName(name) == 0; }),
                    children_.end());
    // remove_if closes the gaps by move assignment, which clears the parent links of the shifted
    // children; this sets them again.
    RenewChildren();
}

void XmlObject::ClearChildren() { children_.clear(); }

XmlObject::NodeList XmlObject::ChildrenByName(const std::string& name) {
    NodeList found;
    for (XmlObject& child : children_) {
        // The pointers lead into the children vector, so adding or erasing a child can make them
        // invalid. Deeper descendants are not searched.
        if (child.CompareName(name) == 0) found.push_back(&child);
    }
    return found;
}

void XmlObject::SetDepth(uint32_t depth) {
    depth_ = depth;
    for (XmlObject& child : children_) child.SetDepth(depth + 1);
}

void XmlObject::Relink() {
    // Restores links and drops declarations without touching depths; RenewChildren does both where
    // the depth may have changed too.
    for (XmlObject& child : children_) {
        child.parent_ = this;
        child.DropDeclaration();
        child.Relink();
    }
}

// Whole node

void XmlObject::Clear() {
    // The parent link and depth stay, so a node cleared inside a tree keeps its place there.
    attributes_.clear();
    prolog_.reset();
    children_.clear();
    name_.clear();
    text_.clear();
}

bool XmlObject::IsEmpty() const {
    // The declaration is not asked about: a node that holds nothing else still counts as empty.
    return attributes_.empty() && GetExtraLines().empty() && children_.empty() && name_.empty() &&
           text_.empty();
}

bool XmlObject::operator==(const XmlObject& other) const { return CompareNoCase(name_, other.name_) == 0; }

bool XmlObject::operator<(const XmlObject& other) const { return CompareNoCase(name_, other.name_) < 0; }

// Persistence

namespace {

template <class Element>
void WriteList(ObjectStream& stream, std::vector<Element>& list) {
    // The count goes first because ReadList needs it to reserve the space before it reads an
    // element.
    WriteStreamCount(stream, list.size());
    for (Element& element : list) WriteObject(stream, element);
}

// The list is reserved before it is read, so that every element keeps the address under which
// the stream's table holds it while the stream is read.
template <class Element>
void ReadList(ObjectStream& stream, std::vector<Element>& list) {
    uint64_t count = 0;
    ReadStreamCount(stream, count);
    // A by-value element takes at least a tag and an index.
    stream.CheckFits(count, 5);
    list.reserve(list.size() + static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        // The element is created in the list and filled there. Reading into a local and moving it
        // in would leave the stream's table with the local's address.
        list.emplace_back();
        ReadObjectInto(stream, list.back());
    }
}

}  // namespace

void XmlObject::Stream(ObjectStream& stream, bool writing, uint32_t) {
    if (writing) {
        // The read branch below takes the fields in this same order, so a change here needs the
        // matching change there.
        WriteStreamString(stream, name_);
        WriteStreamString(stream, text_);
        WriteObjectPointer(stream, parent_);
        WriteStreamU32(stream, depth_);
        WriteList(stream, attributes_);
        // WriteList takes a list that is not const, so the shared empty list cannot be passed. A
        // count of zero is still written, which keeps the layout the same with and without a
        // prolog.
        AttributeList none;
        WriteList(stream, prolog_ != nullptr ? prolog_->declaration : none);
        const std::vector<std::string>& extra_lines = GetExtraLines();
        WriteStreamCount(stream, extra_lines.size());
        for (const std::string& line : extra_lines) WriteStreamString(stream, line);
        WriteList(stream, children_);
        return;
    }
    // Each level is a call deeper into the reader, and every later walk of the tree recurses as
    // deep: the same bound as the text parser's.
    struct Level {
        // The counter lives in the stream because the recursion passes through it: ReadList reads
        // each child, which enters this method again. The destructor lowers it on return and on an
        // exception alike.
        int& nesting;
        explicit Level(int& n) : nesting(++n) {}
        ~Level() { --nesting; }
    } level(stream.ReadNesting());
    if (level.nesting > kMaxXmlObjectNesting)
        throw std::runtime_error("Object stream nests elements deeper than " +
                                 std::to_string(kMaxXmlObjectNesting) + " levels");
    ReadStreamString(stream, name_);
    ReadStreamString(stream, text_);
    // The parent link is the holder's to give: a child is relinked by its parent below, and a node
    // read on its own keeps the link it had.
    Persistent* link = nullptr;
    // The link is read to move past it in the stream, and the result is not used.
    ReadObjectLink(stream, link);
    // The depth follows the node's place, whatever the stream says: the writer indents by it.
    uint32_t streamed_depth = 0;
    ReadStreamU32(stream, streamed_depth);
    // A child has no parent link yet while it is read, so it starts at 0. A grandchild gets 1 when
    // its parent finishes and 2 when the root does, as each level renews its whole subtree.
    depth_ = parent_ != nullptr ? parent_->depth_ + 1 : 0;
    ReadList(stream, attributes_);
    // The prolog is made up front so that declaration attributes are read at the address where
    // they stay; it is released below if nothing arrived.
    Prolog& prolog = TakeProlog();
    ReadList(stream, prolog.declaration);
    uint64_t count = 0;
    ReadStreamCount(stream, count);
    stream.CheckFits(count, 4);
    prolog.extra_lines.reserve(prolog.extra_lines.size() + static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        std::string line;
        ReadStreamString(stream, line);
        prolog.extra_lines.push_back(std::move(line));
    }
    if (prolog.declaration.empty() && prolog.extra_lines.empty()) prolog_.reset();
    ReadList(stream, children_);
    // Only a root keeps its declaration, and relinking drops the children's; the stream's table may
    // still name those attributes, so they stay with the stream.
    for (XmlObject& child : children_) {
        if (child.prolog_ != nullptr && !child.prolog_->declaration.empty()) {
            // Moving the vector hands over its buffer, so the attributes keep the addresses that
            // the stream may refer to.
            stream.KeepUntilEnd(std::make_shared<AttributeList>(std::move(child.prolog_->declaration)));
            child.prolog_->declaration.clear();
        }
    }
    // This must follow the loop above, since it drops the children's declarations and would
    // destroy attributes the stream may still name.
    RenewChildren();
}
