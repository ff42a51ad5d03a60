/*
 * Wraps libxml2 calls for parsing, XPath selection, saving and schema validation, and reports
 * failed parsing or selection as std::runtime_error. Results are raw libxml2 pointers that the
 * caller owns: a returned document is released with xmlFreeDoc, a selected node with xmlFreeNode.
 * Validation instead loads and releases its own documents. Saving and setting the error handler
 * also change libxml2 settings that outlast the call.
 */
#include "common/libxmlwrapper.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <climits>
#include <iostream>
#include <stdexcept>

#include "os/machine.h"

xmlDocPtr ParseXmlText(std::string text) {
    // xmlParseMemory takes its length as an int, so a larger text would reach it with a wrong size
    // after the cast.
    if (text.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("failed to read the .xml file");
    xmlDocPtr document = xmlParseMemory(text.data(), static_cast<int>(text.size()));
    if (document == nullptr) throw std::runtime_error("failed to read the .xml file");
    xmlDocGetRootElement(document);
    return document;
}

xmlDocPtr ParseXmlFile(std::string path) {
    xmlDocPtr document = xmlParseFile(path.c_str());
    if (document == nullptr) throw std::runtime_error("failed to read the .xml file");
    return document;
}

// The context refers to the document without owning it: the caller frees the context, and the
// document must live at least as long.
xmlXPathContextPtr NewXPathContext(xmlDocPtr document) {
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    if (context == nullptr) throw std::runtime_error("failed to create the xpath context");
    return context;
}

std::vector<xmlNodePtr> SelectXPathNodes(std::string expression, xmlDocPtr document) {
    xmlXPathContextPtr context = NewXPathContext(document);
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
    if (result == nullptr) {
        xmlXPathFreeContext(context);
        throw std::runtime_error("failed to evaluate xpath");
    }
    std::vector<xmlNodePtr> copies;
    const xmlNodeSetPtr nodes = result->nodesetval;
    // An expression such as count(//a) yields a number and not a node set; it is no error and
    // gives an empty vector.
    if (result->type == XPATH_NODESET && nodes != nullptr) {
        for (int i = 0; i < nodes->nodeNr; ++i) {
            xmlNodePtr node = nodes->nodeTab[i];
            // Only elements are returned, so //a/@b, which selects attributes, also gives an empty
            // vector.
            if (node == nullptr || node->type != XML_ELEMENT_NODE) continue;
            // The 1 asks for a deep copy with attributes and children. The copies do not belong to
            // the document, so they stay valid after it is freed, and changing them does not
            // change it.
            xmlNodePtr copy = xmlCopyNode(node, 1);
            if (copy != nullptr) copies.push_back(copy);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return copies;
}

std::string GetXmlNodeAttribute(std::string name, xmlNodePtr node) {
    return os::AttributeText(node, name.c_str());
}

void SaveXmlDocument(std::string path, xmlDocPtr document) {
    // Lets the format flag below indent the output. The setting remains after the save, so later
    // parses that use the default drop blank text nodes between elements.
    xmlKeepBlanksDefault(0);
    xmlSaveFormatFileEnc(path.c_str(), document, "UTF-8", 1);
}

xmlDocPtr CreateXmlDocument(std::string path, std::string root_name) {
    xmlDocPtr document = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>(root_name.c_str()));
    // The document owns the root from here on, so freeing the document frees both.
    xmlDocSetRootElement(document, root);
    // The file holds just the empty root at this point; whatever the caller adds to the returned
    // document needs another SaveXmlDocument.
    SaveXmlDocument(path, document);
    return document;
}

// The null context is what the handler receives as its first argument. A null handler brings back
// libxml2's default one.
void SetXmlErrorHandler(xmlGenericErrorFunc handler) { xmlSetGenericErrorFunc(nullptr, handler); }

// A document, schema file or parser context that cannot be set up throws. An invalid schema or a
// failed validation context is printed to std::cerr and answered with false, as is, without that
// message, a document that does not match.
bool ValidateXmlAgainstSchema(std::string schema_path, std::string document_path) {
    xmlDocPtr document = nullptr;
    xmlDocPtr schema_document = nullptr;
    xmlSchemaParserCtxtPtr parser_context = nullptr;
    xmlSchemaPtr schema = nullptr;
    xmlSchemaValidCtxtPtr validation_context = nullptr;
    // Captures by reference, so it sees whatever has been created by the time it runs and skips
    // what is still null. It frees in reverse order of creation, users before what they refer to;
    // the schema document needs its own xmlFreeDoc because freeing the parser context does not
    // release it.
    auto release = [&]() {
        if (validation_context != nullptr) xmlSchemaFreeValidCtxt(validation_context);
        if (schema != nullptr) xmlSchemaFree(schema);
        if (parser_context != nullptr) xmlSchemaFreeParserCtxt(parser_context);
        if (schema_document != nullptr) xmlFreeDoc(schema_document);
        if (document != nullptr) xmlFreeDoc(document);
    };
    bool valid = false;
    try {
        document = xmlParseFile(document_path.c_str());
        if (document == nullptr) throw std::runtime_error("Error loading xml _document.");
        schema_document = xmlReadFile(schema_path.c_str(), nullptr, XML_PARSE_NONET);
        if (schema_document == nullptr) throw std::runtime_error("Error loading schema.");
        parser_context = xmlSchemaNewDocParserCtxt(schema_document);
        if (parser_context == nullptr) throw std::runtime_error("Error creating parser context.");
        try {
            schema = xmlSchemaParse(parser_context);
            if (schema == nullptr) throw zqt::ValidatorException("Error due to invalid schema.");
            validation_context = xmlSchemaNewValidCtxt(schema);
            if (validation_context == nullptr)
                throw zqt::ValidatorException("Error creating schema validation context.");
            // Zero means valid; a positive result is a validation error and a negative one an
            // internal failure, and both count as not valid.
            valid = xmlSchemaValidateDoc(validation_context, document) == 0;
        } catch (const zqt::ValidatorException& exception) {
            std::cerr << "Exception occured:" << exception.what() << std::endl;
            valid = false;
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    return valid;
}
