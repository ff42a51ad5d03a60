/*
 * Builds the XML form of warnings and errors, and keeps one process-wide catalogue that gives an
 * error its translated message, code and repair action. ResetErrorCatalog has to come first,
 * because loading and filling do nothing until it has switched the catalogue on. Loading resolves
 * texts to pointers into the translator's entries instead of copying them, so RepointErrorTexts
 * must run before an interned entry disappears. The catalogue functions hold the translator's
 * state lock while they work, since the catalogue and those entries have to change together.
 */
#include "common/errors.h"

#include <time.h>

#include <map>
#include <set>
#include <sstream>

#include "common/log.h"
#include "common/text.h"

JuxWarning::JuxWarning(const std::string& message, const std::string& text)
    : message_(message), text_(text) {}

XmlObject JuxWarning::ToXml() const {
    XmlObject element;
    element.SetName("warning");
    // Translated at the time of the call; message_ itself is left alone, because
    // FillErrorFromCatalog matches on it.
    element.SetAttribute("caption", Translate(message_));
    if (!text_.empty()) element.AddText(text_, 1);
    return element;
}

// ToXml is virtual, so an error printed through a JuxWarning reference, including with operator<<,
// still comes out in its error form.
std::string JuxWarning::ToString() const { return ToXml().ToString(); }

std::ostream& WriteJuxWarning(std::ostream& out, const JuxWarning& warning) {
    return out << warning.ToString();
}

std::ostream& operator<<(std::ostream& out, const JuxWarning& warning) {
    return WriteJuxWarning(out, warning);
}

JuxError::JuxError(const std::string& message, const std::string& text, const std::string& seed)
    : JuxWarning(message, text), seed_(seed) {}

XmlObject JuxError::ToXml() const {
    // The base builds the caption and detail text, and only the element's name is then replaced,
    // so both kinds follow the same rules for those parts.
    XmlObject element = JuxWarning::ToXml();
    element.SetName("error");
    // This is the moment the XML is built, not the moment the error arose, so two calls on the
    // same error can carry different times.
    const time_t now = static_cast<time_t>(CurrentTime());
    char stamp[64] = {};
    // ctime_r ends its text with a newline, which the trim removes. It needs at least 26 bytes of
    // buffer, and when it fails the attribute is left out.
    if (ctime_r(&now, stamp) != nullptr) element.SetAttribute("time", TrimWhitespace(stamp));
    if (!errorCode_.empty()) element.SetAttribute("errorCode", errorCode_);
    if (!seed_.empty()) element.SetAttribute("Seed", seed_);
    if (!repairAction_.empty()) {
        XmlObject repair;
        repair.SetName("repairAction");
        repair.AddText(repairAction_, 1);
        element.AddChild(repair);
    }
    return element;
}

namespace {

// Points at an entry of the translator's tables (a translation, or an interned text), or is null.
using TextReference = const TranslatorEntry*;

// The translation when there is one, else the English text.
std::string ShownText(TextReference reference) {
    // In a translator entry, first is the English text and second its translation; a null
    // reference yields an empty text, which callers take as nothing to set.
    if (reference == nullptr) return std::string();
    return reference->second.empty() ? reference->first : reference->second;
}

// One error of a test. Either pointer is null when the name the file gave was not in the matching
// text table.
struct ErrorCatalogEntry {
    // Repointed in place when a translation arrives for an interned text; the key text, and with it
    // the entry's place in its set, does not change.
    mutable TextReference message;
    mutable TextReference repair;
    std::string code;
};

// By the English message text; an entry without a message comes first.
struct EntryOrder {
    // Entries that compare equal count as duplicates in the set: two with the same English
    // message, or two without any, leave only the first, even if their codes differ.
    bool operator()(const ErrorCatalogEntry& a, const ErrorCatalogEntry& b) const {
        if (a.message == nullptr || b.message == nullptr) return a.message == nullptr && b.message != nullptr;
        return a.message->first < b.message->first;
    }
};

struct ErrorCatalogTest {
    std::set<ErrorCatalogEntry, EntryOrder> errors;
};

struct ErrorCatalogDevice {
    std::map<std::string, ErrorCatalogTest> tests;
};

struct ErrorCatalog {
    // Stays false until ResetErrorCatalog is called, and nothing here sets it back.
    bool on = false;
    std::map<std::string, TextReference> messages;
    std::map<std::string, TextReference> repairs;
    std::map<std::string, ErrorCatalogDevice> devices;
};

ErrorCatalog& Catalog() {
    static ErrorCatalog catalog;
    return catalog;
}

// The first text for a name wins.
void AddCatalogText(std::map<std::string, TextReference>& table, const std::string& name,
                    const std::string& text) {
    // Checked before the lookup so that a text which would be dropped anyway is not interned.
    if (table.count(name) != 0) return;
    TextReference reference = LookupTranslation(text);
    if (reference == nullptr) reference = InternText(text);
    table.emplace(name, reference);
}

TextReference FindCatalogText(const std::map<std::string, TextReference>& table, const std::string& name) {
    const auto found = table.find(name);
    return found != table.end() ? found->second : nullptr;
}

}  // namespace

void ResetErrorCatalog() {
    const auto lock = LockTranslatorState();
    ErrorCatalog& catalog = Catalog();
    catalog.messages.clear();
    catalog.repairs.clear();
    catalog.devices.clear();
    catalog.on = true;
}

void LoadErrorCatalog(const std::string& name) {
    const auto lock = LockTranslatorState();
    ErrorCatalog& catalog = Catalog();
    if (!catalog.on) return;
    XmlObject file;
    // Parsed before any table is touched, so a file that throws here leaves the catalogue as it
    // was.
    file.LoadXmlFile(name + ".err.xml", false, false, -1);
    // Repairs and messages are read before the devices, whose errors refer to them by name. The
    // tables also keep the names from files loaded earlier, so an error may use those too.
    for (XmlObject* repair : file.ChildrenByName("repair")) {
        const std::string text = repair->GetText();
        if (!text.empty()) AddCatalogText(catalog.repairs, repair->GetAttributeValue("name", ""), text);
    }
    for (XmlObject* message : file.ChildrenByName("message")) {
        const std::string text = message->GetText();
        if (!text.empty()) AddCatalogText(catalog.messages, message->GetAttributeValue("name", ""), text);
    }
    for (XmlObject* device_element : file.ChildrenByName("device")) {
        // Each device is built whole and then offered to the map. If its class is already there,
        // all its tests are dropped; they are not merged into the earlier device.
        ErrorCatalogDevice device;
        for (XmlObject* test_element : device_element->ChildrenByName("test")) {
            ErrorCatalogTest test;
            for (XmlObject* error : test_element->ChildrenByName("error")) {
                test.errors.insert(
                    {FindCatalogText(catalog.messages, error->GetAttributeValue("message", "")),
                     FindCatalogText(catalog.repairs, error->GetAttributeValue("repair", "")),
                     error->GetAttributeValue("code", "")});
            }
            device.tests.emplace(test_element->GetAttributeValue("name", ""), std::move(test));
        }
        // The first device element of a class, over all catalogue files, wins.
        catalog.devices.emplace(device_element->GetAttributeValue("class", ""), std::move(device));
    }
}

void FillErrorFromCatalog(JuxError& error, const std::string& class_name, const std::string& test_name) {
    const auto lock = LockTranslatorState();
    const ErrorCatalog& catalog = Catalog();
    if (!catalog.on) return;
    auto device = catalog.devices.find(class_name);
    if (device == catalog.devices.end()) device = catalog.devices.find("frontEnd");
    if (device == catalog.devices.end()) return;
    auto test = device->second.tests.find(test_name);
    // The fallback stays inside the device already chosen. A class that is listed but has neither
    // this test nor a "frontEnd" test gets nothing, even if the "frontEnd" device has a match.
    if (test == device->second.tests.end()) test = device->second.tests.find("frontEnd");
    if (test == device->second.tests.end()) return;
    for (const ErrorCatalogEntry& entry : test->second.errors) {
        if (entry.message == nullptr || entry.message->first != error.Message()) continue;
        const std::string message = ShownText(entry.message);
        // From here on the message is the shown text and no longer the English key, so a second
        // fill of the same error finds no entry unless the two texts are equal.
        if (!message.empty()) error.SetMessage(message);
        if (!entry.code.empty()) error.SetErrorCode(entry.code);
        const std::string repair = ShownText(entry.repair);
        if (!repair.empty()) error.SetRepairAction(repair);
        return;
    }
}

// Compares addresses, not texts. The interned pointer must not be null, since null marks an
// unresolved text here and would match all of those. Both entries must have the same English text,
// because the sets are ordered by it and are changed in place.
void RepointErrorTexts(const TranslatorEntry* translation, const TranslatorEntry* interned) {
    const auto lock = LockTranslatorState();
    ErrorCatalog& catalog = Catalog();
    for (auto* table : {&catalog.messages, &catalog.repairs}) {
        for (auto& named : *table) {
            if (named.second == interned) named.second = translation;
        }
    }
    for (auto& device : catalog.devices) {
        for (auto& test : device.second.tests) {
            for (const ErrorCatalogEntry& entry : test.second.errors) {
                if (entry.message == interned) entry.message = translation;
                if (entry.repair == interned) entry.repair = translation;
            }
        }
    }
}
