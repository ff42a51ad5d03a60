/*
 * Answers English texts from an in-memory table filled from per-language XML catalogues, and gives
 * out pointers to the table's entries. A language has to be set first: until then texts come back
 * unchanged, and loading, lookups and interning do nothing. InitializeQRNTranslator runs the whole
 * sequence once: it sets the language, resets the error catalogue, then loads each name's
 * translations before its errors.
 */
#include "common/translator.h"

#include <map>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "common/xmlobject.h"

namespace {

struct TranslatorState {
    std::string language;
    bool initialised = false;
    // Only ever switched on: a later SetTranslatorLanguage with false leaves it as it is.
    bool utf8_to_sjis = false;
    // Node-based maps: entries never move, as the error catalogue points at them.
    std::map<std::string, std::string> translations;
    // Texts handed to InternText, each with an empty value, until a loaded catalogue supplies a
    // translation and the entry is dropped.
    std::map<std::string, std::string> interned;
    bool export_done = false;
};

TranslatorState& Translator() {
    static TranslatorState state;
    return state;
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockTranslatorState() {
    // The returned lock owns the mutex, so a caller has to keep it in a variable; a discarded
    // result would unlock at once.
    static std::recursive_mutex translator_lock_of_this_process;
    return std::unique_lock<std::recursive_mutex>(translator_lock_of_this_process);
}

std::string Translate(const std::string& text) {
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    if (!state.initialised) return text;
    const auto found = state.translations.find(text);
    std::string result = found != state.translations.end() ? found->second : text;
    // Works on a copy, so the table keeps its apostrophes and LookupTranslation still shows them.
    for (char& c : result) {
        if (c == '\'') c = '`';
    }
    return result;
}

std::string GetTranslatorLanguage() {
    const auto lock = LockTranslatorState();
    return Translator().language;
}

void SetTranslatorLanguage(const std::string& language, bool utf8_to_sjis) {
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    // Destroys the entries, so pointers taken earlier from LookupTranslation or InternText no
    // longer hold. The export calls ResetErrorCatalog right after this, still under its lock.
    state.translations.clear();
    state.interned.clear();
    state.language = language;
    if (utf8_to_sjis) state.utf8_to_sjis = true;
    state.initialised = true;
}

void LoadTranslationCatalog(const std::string& name) {
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    if (!state.initialised) return;
    XmlObject catalog;
    catalog.LoadXmlFile(name + "." + state.language + ".xml", false, false, -1);
    for (auto entry = catalog.ChildrenBegin(); entry != catalog.ChildrenEnd(); ++entry) {
        const std::string key = entry->GetNodeValue("key", "");
        std::string translation = entry->GetNodeValue("value", "");
        if (state.utf8_to_sjis) translation = Utf8ToSjis(translation);
        // Tested after the conversion, so a text that converts to nothing leaves its key free for
        // a later catalogue.
        if (key.empty() || translation.empty()) continue;
        const auto inserted = state.translations.emplace(key, translation);
        if (!inserted.second) continue;
        const auto interned = state.interned.find(key);
        if (interned != state.interned.end()) {
            // The pointers move to the new entry before the old one is erased; the other order
            // would leave them on freed memory.
            RepointErrorTexts(&*inserted.first, &*interned);
            state.interned.erase(interned);
        }
    }
}

const TranslatorEntry* LookupTranslation(const std::string& text) {
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    if (!state.initialised) return nullptr;
    const auto found = state.translations.find(text);
    return found != state.translations.end() ? &*found : nullptr;
}

const TranslatorEntry* InternText(const std::string& text) {
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    if (!state.initialised) return nullptr;
    // emplace keeps an existing entry, so interning the same text again gives the same pointer.
    return &*state.interned.emplace(text, std::string()).first;
}

bool IsValidLanguageCode(const std::string& language) {
    for (const char c : language) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

extern "C" TERVOX_EXPORT void InitializeQRNTranslator(const char* language) {
    // Held for the whole call: a call that overlaps this one waits, then finds it done, or starts
    // again when a catalogue made it throw.
    const auto lock = LockTranslatorState();
    TranslatorState& state = Translator();
    if (state.export_done) return;
    // The code becomes part of file names: one that could leave the current directory or name some
    // other file leaves the texts in English, as no language does.
    if (language != nullptr && !IsValidLanguageCode(language)) {
        LogMessage("InitializeQRNTranslator: language code refused: %s\n", language);
        language = nullptr;
    }
    // A null or refused language skips this but still sets export_done below, so a later call with
    // a valid code changes nothing.
    if (language != nullptr) {
        SetTranslatorLanguage(language, false);
        ResetErrorCatalog();
    }
    for (const char* name : {"nebo", "tervox"}) {
        LoadTranslationCatalog(name);
        LoadErrorCatalog(name);
    }
    state.export_done = true;
}
