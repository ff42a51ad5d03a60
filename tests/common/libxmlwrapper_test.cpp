/*
 * Checks the helpers around libxml2: parsing text and files, selecting nodes by XPath, reading
 * attributes, creating a document and validating against a schema. The tests also pin down who
 * frees what: parsed and created documents and the selected nodes are released here by the caller.
 * Failures are compared by their exact message, except where validation answers false instead of
 * throwing.
 */
#include "common/libxmlwrapper.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Answers the message of the std::runtime_error that the call throws, or "" when it throws
// nothing. It takes a plain function pointer, so the lambdas passed in cannot capture anything.
std::string Failure(void (*call)()) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Allows a single element r with a required integer attribute n, so n='5' is valid and n='five' is
// not.
const char* const kSchema =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='r'><xs:complexType><xs:attribute name='n' type='xs:int' use='required'/>"
    "</xs:complexType></xs:element></xs:schema>";

TEST(LibxmlWrapper, ParseSelectAndReadAttributes) {
    xmlDocPtr document = ParseXmlText("<r><a k='1' k2='x'>t</a><b/><a k='2'/></r>");
    std::vector<xmlNodePtr> nodes = SelectXPathNodes("//a", document);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(GetXmlNodeAttribute("k", nodes[0]), "1");
    EXPECT_EQ(GetXmlNodeAttribute("k", nodes[1]), "2");
    // Attribute names are matched by case, and a missing attribute reads as "".
    EXPECT_EQ(GetXmlNodeAttribute("K", nodes[0]), "");
    EXPECT_EQ(GetXmlNodeAttribute("missing", nodes[1]), "");
    xmlFreeDoc(document);  // the copies do not depend on their source
    EXPECT_EQ(GetXmlNodeAttribute("k2", nodes[0]), "x");
    // Each selected node is a separate copy owned by the caller, so each is freed on its own,
    // after the document has gone.
    for (xmlNodePtr node : nodes) xmlFreeNode(node);

    document = ParseXmlText("<r a='1'>text</r>");
    // Attributes, text nodes and a number give an empty list and no error; an expression that
    // cannot be parsed throws.
    EXPECT_TRUE(SelectXPathNodes("/r/@a", document).empty());
    EXPECT_TRUE(SelectXPathNodes("/r/text()", document).empty());
    EXPECT_TRUE(SelectXPathNodes("count(/r)", document).empty());
    EXPECT_THROW(SelectXPathNodes("/r[", document), std::runtime_error);
    xmlFreeDoc(document);
}

// libxml2 keeps an attribute that uses a document's own entity as several nodes: the value is all
// of them, not the first.
TEST(LibxmlWrapper, AttributeValueOfSeveralNodesIsReadWhole) {
    xmlDocPtr document = ParseXmlText(
        "<!DOCTYPE r [<!ENTITY maker 'Maker Inc'>]><r><a k='by &maker; for &lt;you&gt;' e=''/></r>");
    // The root's first child is the element a because no white space stands between the two tags.
    xmlNodePtr a = xmlDocGetRootElement(document)->children;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetXmlNodeAttribute("k", a), "by Maker Inc for <you>");
    EXPECT_EQ(GetXmlNodeAttribute("e", a), "");
    // A null node is allowed and reads as having no attribute.
    EXPECT_EQ(GetXmlNodeAttribute("k", nullptr), "");
    xmlFreeDoc(document);
}

TEST(LibxmlWrapper, ParseFailures) {
    EXPECT_EQ(Failure([] { ParseXmlText("<r><unclosed></r>"); }), "failed to read the .xml file");
    EXPECT_EQ(Failure([] { ParseXmlFile("missing.xml"); }), "failed to read the .xml file");
}

TEST(LibxmlWrapper, CreateAndSaveDocuments) {
    // The call both writes the file and returns the document, which has to be freed before the
    // file is parsed anew.
    xmlDocPtr document = CreateXmlDocument("created.xml", "root");
    xmlFreeDoc(document);
    xmlDocPtr loaded = ParseXmlFile("created.xml");
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(loaded)->name), "root");
    xmlFreeDoc(loaded);
    // The first line is read as plain text because the parsed tree does not show how the
    // declaration was written.
    std::ifstream file("created.xml");
    std::string first_line;
    std::getline(file, first_line);
    EXPECT_EQ(first_line, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

TEST(LibxmlWrapper, SchemaValidation) {
    WriteFile("schema.xsd", kSchema);
    WriteFile("good.xml", "<r n='5'/>");
    WriteFile("bad.xml", "<r n='five'/>");
    // "notschema.xsd" is well-formed XML but no schema, while "broken.xsd" is not even
    // well-formed. The first makes validation answer false with a message on stderr, the second
    // makes it throw.
    WriteFile("notschema.xsd", "<x/>");
    WriteFile("broken.xsd", "<x");
    EXPECT_TRUE(ValidateXmlAgainstSchema("schema.xsd", "good.xml"));
    EXPECT_FALSE(ValidateXmlAgainstSchema("schema.xsd", "bad.xml"));

    // Capturing has to start before the call, since the message is written to stderr during it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ValidateXmlAgainstSchema("notschema.xsd", "good.xml"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Exception occured:Error due to invalid schema.\n"),
              std::string::npos);

    EXPECT_EQ(Failure([] { ValidateXmlAgainstSchema("schema.xsd", "missing.xml"); }),
              "Error loading xml _document.");
    EXPECT_EQ(Failure([] { ValidateXmlAgainstSchema("broken.xsd", "good.xml"); }), "Error loading schema.");
    EXPECT_EQ(Failure([] { ValidateXmlAgainstSchema("missing.xsd", "good.xml"); }), "Error loading schema.");
}

TEST(LibxmlWrapper, ValidatorExceptionCopiesItsMessage) {
    const zqt::ValidatorException original("message");
    const zqt::ValidatorException copy(original);
    // Compares the characters, not the pointers, so the copy may hold its text in storage of its
    // own.
    EXPECT_STREQ(copy.what(), "message");
}

}  // namespace
