/*
 * Checks the XML tree in memory: attribute lists, links from nodes to their holders, copies, the
 * document's declaration and namespace lookups. The tests build small trees with AppendCopy and
 * AppendClone, change them, and then compare pointers as well as names, because copying, removing
 * or assigning must leave parent and owner links pointing at the present holder. AppendCopy hands
 * back the new element itself, while AppendClone hands back a position in the child list that has
 * to be dereferenced and cast. Pointers into a tree are read only while the node they point to is
 * still part of it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/xmldocument.h"

namespace {

using xml::XmlAttribute;
using xml::XmlComment;
using xml::XmlDocument;
using xml::XmlElement;

// Joins the attributes in list order, so one comparison checks order, values and the absence of
// duplicates.
std::string AttributeNames(const xml::XmlTagObject& tag) {
    std::string names;
    for (auto it = tag.AttributesBegin(); it != tag.AttributesEnd(); ++it)
        names += it->GetName() + "=" + it->GetValue() + ";";
    return names;
}

// Stops at the first attribute that names another owner or none; a tag without attributes passes.
bool OwnersAreLinked(const xml::XmlTagObject& tag) {
    for (auto it = tag.AttributesBegin(); it != tag.AttributesEnd(); ++it) {
        if (it->GetOwner() != &tag) return false;
    }
    return true;
}

TEST(XmlModelAttributes, SetRemoveAndOwnership) {
    XmlElement element("INSTANCE", "");
    element.SetAttribute("CLASSNAME", "Win32_DiskDrive");
    element.SetAttribute("a", std::string("1"));
    element.SetAttribute("b", "2");
    // Setting a name that exists replaces the value in its old place, so CLASSNAME stays first in
    // the list.
    element.SetAttribute("CLASSNAME", "Win32_Processor");
    EXPECT_EQ(AttributeNames(element), "CLASSNAME=Win32_Processor;a=1;b=2;");
    EXPECT_EQ(element.GetAttributeValue("classname", "none"), "none") << "names compare exactly";

    EXPECT_EQ(element.RemoveAttribute("missing"), element.AttributesEnd());
    EXPECT_EQ(AttributeNames(element), "CLASSNAME=Win32_Processor;a=1;b=2;");

    // The result stands at the attribute after the removed one, so a loop over the list can go on
    // from it.
    auto next = element.RemoveAttribute("CLASSNAME");
    ASSERT_NE(next, element.AttributesEnd());
    EXPECT_EQ(next->GetName(), "a");
    EXPECT_TRUE(OwnersAreLinked(element)) << "attributes moved up by the removal still belong to the tag";

    element.SetBoolAttribute("on", true);
    element.SetBoolAttribute("off", false);
    EXPECT_EQ(element.GetAttributeValue("on", ""), "1");
    EXPECT_EQ(element.GetAttributeValue("off", ""), "0");
    EXPECT_TRUE(OwnersAreLinked(element));
}

TEST(XmlModelAttributes, AssignedAttributeHasNoOwner) {
    XmlElement element("a", "");
    element.SetAttribute("xmlns", "urn:default");
    element.SetAttribute("x", "\xC3\xA9");
    XmlAttribute copy = *element.FindAttribute("x");
    EXPECT_EQ(copy.GetOwner(), &element) << "copy construction keeps the owner";
    XmlAttribute assigned("y", "");
    // Assignment takes the name over but not the owner. With no tag to search from, the namespace
    // comes out empty although the source element declares a default one.
    assigned = *element.FindAttribute("x");
    EXPECT_EQ(assigned.GetOwner(), nullptr);
    EXPECT_EQ(assigned.GetName(), "x");
    EXPECT_EQ(assigned.GetNamespaceUri(), "");
    XmlAttribute declaration("xmlns:q", "urn:q");
    EXPECT_EQ(declaration.GetNamespaceUri(), "xmlns");
}

TEST(XmlModelTree, CloneCopyAndParents) {
    XmlDocument document;
    document.SetName("root");
    document.AppendPrologNode(XmlComment("prolog"));
    XmlElement child("child", "text");
    child.AppendCopy(XmlElement("grandchild", ""));
    auto position = document.AppendClone(child);
    XmlElement* clone = static_cast<XmlElement*>(*position);
    EXPECT_EQ(child.GetParent(), nullptr) << "the source stays where it was";
    EXPECT_EQ(clone->GetParent(), &document);
    EXPECT_EQ((*clone->ChildrenBegin())->GetParent(), clone);
    EXPECT_EQ((*clone->ChildrenBegin())->GetDocument(), &document);
    // Depth counts the steps up to the root: the document is 0, the clone 1 and the grandchild 2.
    EXPECT_EQ((*clone->ChildrenBegin())->GetDepth(), 2);
    EXPECT_EQ(document.GetDepth(), 0);

    // The second argument is the place to insert before; without it the clone goes to the end.
    document.AppendClone(XmlComment("first"), document.ChildrenBegin());
    EXPECT_NE(dynamic_cast<XmlComment*>(*document.ChildrenBegin()), nullptr);

    XmlElement holder("holder", "");
    XmlElement* copy = holder.AppendCopy(document);
    EXPECT_EQ(dynamic_cast<XmlDocument*>(copy), nullptr) << "a plain element, no declaration or prolog";
    EXPECT_EQ(copy->GetName(), "root");
    // The two are the comment inserted in front and the cloned child; the prolog comment is not a
    // child.
    EXPECT_EQ(copy->ChildCount(), 2u);
    EXPECT_EQ(copy->GetParent(), &holder);
    EXPECT_EQ(copy->GetDocument(), nullptr);

    XmlComment loose("x");
    EXPECT_EQ(loose.GetDocument(), nullptr);
    EXPECT_EQ(loose.GetTopmostAncestor(), nullptr);
    EXPECT_EQ(holder.GetTopmostAncestor(), &holder);
    EXPECT_EQ(holder.GetDocument(), nullptr);
}

TEST(XmlModelTree, ClearDetachesButStaysListed) {
    XmlElement parent("p", "");
    XmlElement* child = parent.AppendCopy(XmlElement("c", "t"));
    child->SetAttribute("a", "1");
    child->Clear();
    // The links come apart here: the child no longer names its parent, while the parent's list
    // still holds the child.
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(parent.ChildCount(), 1u);
    EXPECT_EQ(*parent.ChildrenBegin(), child);
    EXPECT_TRUE(child->IsEmpty());
}

TEST(XmlModelTree, RemoveNodeFindsElementsByIdentityOnly) {
    XmlElement root("r", "");
    XmlElement* a = root.AppendCopy(XmlElement("a", ""));
    XmlElement* b = a->AppendCopy(XmlElement("b", ""));
    XmlElement stranger("b", "");
    EXPECT_FALSE(root.RemoveNode(&stranger));
    EXPECT_FALSE(root.RemoveNode(&root)) << "the starting element is never removed";
    // The search goes below the direct children, since b hangs under a. It is removed before a
    // because taking a out takes its subtree along.
    EXPECT_TRUE(root.RemoveNode(b));
    EXPECT_EQ(a->ChildCount(), 0u);
    EXPECT_TRUE(root.RemoveNode(a));
    EXPECT_EQ(root.ChildCount(), 0u);
}

TEST(XmlModelTree, AssignmentFromOwnSubtreeCopiesFirst) {
    XmlElement root("root", "");
    XmlElement* child = root.AppendCopy(XmlElement("child", "kept"));
    child->SetAttribute("id", "7");
    child->AppendCopy(XmlElement("leaf", "deep"));
    // The assignment replaces the children of root, and the source is one of them, so it has to be
    // copied before the old ones go. The child pointer is not used after this line.
    root = *child;
    EXPECT_EQ(root.GetName(), "child");
    EXPECT_EQ(root.GetText(), "kept");
    EXPECT_EQ(root.GetAttributeValue("id", ""), "7");
    ASSERT_EQ(root.ChildCount(), 1u);
    EXPECT_EQ(static_cast<XmlElement*>(*root.ChildrenBegin())->GetText(), "deep");
    EXPECT_EQ((*root.ChildrenBegin())->GetParent(), &root);
    EXPECT_TRUE(OwnersAreLinked(root));

    XmlDocument document;
    document.ParseText("<a><b x='1'><c/></b></a>", true, false);
    XmlElement* b = static_cast<XmlElement*>(*document.ChildrenBegin());
    document = *b;
    EXPECT_EQ(document.ToString(), "<b x=\"1\">\n  <c/>\n</b>\n");

    XmlElement self("s", "t");
    self = self;
    EXPECT_EQ(self.GetText(), "t");
}

TEST(XmlModelDocument, EmptinessDeclarationAndCopies) {
    XmlDocument document;
    EXPECT_FALSE(document.IsEmpty()) << "the declaration keeps its target";
    EXPECT_TRUE(document.IsElementEmpty());

    struct Case {
        const char* name;
        const char* value;
        bool utf8_after;
    } const cases[] = {
        {"encoding", "UTF-8", true}, {"version", "1.0", true},          {"encoding", "utf-8", false},
        {"encoding", "UTF-8", true}, {"encoding", "ISO-8859-1", false},
    };
    // The rows run in order on one document. Setting the version leaves the UTF-8 switch as the
    // row before set it, and the lower-case spelling turns it off because the value is compared
    // exactly.
    for (const Case& c : cases) {
        document.SetDeclarationAttribute(c.name, c.value);
        EXPECT_EQ(document.GetUtf8Output(), c.utf8_after) << c.name << "=" << c.value;
    }
    EXPECT_EQ(document.GetDeclarationAttribute("version", ""), "1.0");

    document.SetName("root");
    document.SetFileName("some.xml");
    document.AppendPrologNode(XmlComment("c"));
    XmlDocument copy(document);
    EXPECT_EQ(copy.GetFileName(), "some.xml");
    EXPECT_EQ(copy.PrologCount(), 1u);
    EXPECT_EQ(copy.ToString(), document.ToString());
    // A handler pointer copied as it stands would send the events of a parse into the copy to the
    // source document.
    EXPECT_EQ(copy.GetParserState().handler, &copy);

    copy.Clear();
    EXPECT_EQ(copy.GetFileName(), "");
    EXPECT_EQ(copy.PrologCount(), 0u);
    EXPECT_EQ(copy.GetDeclaration().GetName(), "xml");
    EXPECT_EQ(copy.GetDeclaration().AttributeCount(), 0u);
}

TEST(XmlModelNamespaces, LookupsWalkUpTheTree) {
    XmlElement root("r", "");
    root.SetAttribute("xmlns:cim", "urn:cim");
    root.SetAttribute("xmlns", "urn:default");
    XmlElement* parent = root.AppendCopy(XmlElement("p", ""));
    XmlElement* child = parent->AppendCopy(XmlElement("cim:c", ""));
    child->SetAttribute("cim:a", "1");
    child->SetAttribute("b", "2");

    EXPECT_EQ(child->LookupNamespaceUri("cim"), "urn:cim");
    EXPECT_EQ(child->LookupNamespaceUri("none"), "");
    EXPECT_EQ(child->GetPrefix(), "cim");
    // The prefix is declared two levels up, on root, and is found by climbing through the parents.
    EXPECT_EQ(child->GetNamespaceUri(), "urn:cim");
    EXPECT_EQ(parent->GetNamespaceUri(), "urn:default");
    EXPECT_EQ(child->FindAttribute("cim:a")->GetNamespaceUri(), "urn:cim");
    // An attribute without a prefix takes the default namespace of the tree, as an element does.
    EXPECT_EQ(child->FindAttribute("b")->GetNamespaceUri(), "urn:default");
    EXPECT_EQ(child->LookupPrefix("urn:cim"), "cim");
    // An empty result has two meanings: the URI is bound to the default namespace, or it is not
    // bound at all, as in the next line.
    EXPECT_EQ(child->LookupPrefix("urn:default"), "");
    EXPECT_EQ(child->LookupPrefix("urn:nowhere"), "");
}

}  // namespace
