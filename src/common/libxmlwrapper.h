// A thin layer over libxml2: parsing, XPath selection of element copies, attribute reading,
// formatted saving, new documents, the generic error handler and XML Schema validation.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <exception>
#include <string>
#include <vector>

namespace zqt {

class ValidatorException : public std::exception {
  public:
    explicit ValidatorException(const std::string& message) : message_(message) {}
    ValidatorException(const ValidatorException&) = default;
    ~ValidatorException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

}  // namespace zqt

// Documents returned here belong to the caller (xmlFreeDoc); so do the node copies of
// SelectXPathNodes (xmlFreeNode), which are independent of their source document.
xmlDocPtr ParseXmlText(std::string text);
xmlDocPtr ParseXmlFile(std::string path);
xmlXPathContextPtr NewXPathContext(xmlDocPtr document);
// Deep copies of the element nodes that the expression selects, in document order.
std::vector<xmlNodePtr> SelectXPathNodes(std::string expression, xmlDocPtr document);
// The first attribute of exactly that name, or the empty string.
std::string GetXmlNodeAttribute(std::string name, xmlNodePtr node);
// Saves indented, in UTF-8; turns libxml2's process-wide keeping of blank text nodes off.
void SaveXmlDocument(std::string path, xmlDocPtr document);
// A version 1.0 document with a root element of that name, saved to path.
xmlDocPtr CreateXmlDocument(std::string path, std::string root_name);
void SetXmlErrorHandler(xmlGenericErrorFunc handler);
// True when the document file is valid against the schema file. A document or schema that cannot
// be read throws std::runtime_error; a schema that does not compile answers false.
bool ValidateXmlAgainstSchema(std::string schema_path, std::string document_path);
