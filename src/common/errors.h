// The library's warning and error objects, and the error catalogue that completes an error with
// its translated message, error code and repair action.
#pragma once

#include <ostream>
#include <string>

#include "common/translator.h"
#include "common/xmlobject.h"

// A warning: an English message (also the key of the catalogue lookup) and a detail text. Thrown
// and copied by value; it is not a std::exception.
class JuxWarning {
  public:
    JuxWarning(const std::string& message, const std::string& text);
    JuxWarning(const JuxWarning&) = default;
    JuxWarning& operator=(const JuxWarning&) = default;

    // A `warning` element: caption = the translated message, text = the detail text when there is
    // one.
    virtual XmlObject ToXml() const;
    virtual ~JuxWarning() = default;

    // The text of this object's own element (the error form for an error).
    std::string ToString() const;

    const std::string& Message() const { return message_; }
    const std::string& Text() const { return text_; }
    void SetMessage(const std::string& message) { message_ = message; }

  protected:
    std::string message_;
    std::string text_;
};

std::ostream& WriteJuxWarning(std::ostream& out, const JuxWarning& warning);
std::ostream& operator<<(std::ostream& out, const JuxWarning& warning);

class JuxError : public JuxWarning {
  public:
    JuxError(const std::string& message, const std::string& text, const std::string& seed);
    JuxError(const JuxError&) = default;
    JuxError& operator=(const JuxError&) = default;

    // An `error` element: caption, time (local, ctime form), errorCode and Seed when not empty, and a
    // `repairAction` child when there is a repair action.
    XmlObject ToXml() const override;
    ~JuxError() override = default;
    virtual std::string Kind() const { return "error"; }

    void SetErrorCode(const std::string& code) { errorCode_ = code; }
    void SetRepairAction(const std::string& action) { repairAction_ = action; }
    const std::string& ErrorCode() const { return errorCode_; }
    const std::string& RepairAction() const { return repairAction_; }
    const std::string& Seed() const { return seed_; }

  private:
    std::string errorCode_ = "000000";
    std::string repairAction_;
    std::string seed_;
};

// Declared for the front end; the library creates none.
class FrontendError : public JuxError {
  public:
    FrontendError(const std::string& message, const std::string& text) : JuxError(message, text, "") {}
};

// Empties the catalogue and switches it on (when the host names a language).
void ResetErrorCatalog();
// Reads "<name>.err.xml" from the current directory; nothing while the catalogue is off. A file that
// is not well-formed XML throws the parser's std::runtime_error.
void LoadErrorCatalog(const std::string& name);
// Completes the error from the catalogue's entry for the class (else the class "frontEnd"), the test
// (else that class's test "frontEnd") and the error's English message; nothing while it is off.
void FillErrorFromCatalog(JuxError& error, const std::string& class_name, const std::string& test_name);
// Points every catalogue text that shows the interned entry at the new translation instead; the
// translator calls it before it drops the interned entry.
void RepointErrorTexts(const TranslatorEntry* translation, const TranslatorEntry* interned);
