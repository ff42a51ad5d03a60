#include "common/translator.h"

#include <map>

namespace {

struct TranslatorState {
    std::string language;
    bool initialised = false;
    bool utf8_to_sjis = false;
    // Node-based maps: entries never move, as the error catalogue points at them.
    std::map<std::string, std::string> translations;
    std::map<std::string, std::string> interned;
    bool export_done = false;
};

TranslatorState& Translator() {
    static TranslatorState state;
    return state;
}

}  // namespace

std::string Translate(const std::string& text) {
    TranslatorState& state = Translator();
    if (!state.initialised) return text;
    const auto found = state.translations.find(text);
    std::string result = found != state.translations.end() ? found->second : text;
    for (char& c : result) {
        if (c == '\'') c = '`';
    }
    return result;
}

const std::string& GetTranslatorLanguage() { return Translator().language; }

void SetTranslatorLanguage(const std::string& language, bool utf8_to_sjis) {
    TranslatorState& state = Translator();
    state.translations.clear();
    state.interned.clear();
    state.language = language;
    if (utf8_to_sjis) state.utf8_to_sjis = true;
    state.initialised = true;
}

const TranslatorEntry* LookupTranslation(const std::string& text) {
    TranslatorState& state = Translator();
    if (!state.initialised) return nullptr;
    const auto found = state.translations.find(text);
    return found != state.translations.end() ? &*found : nullptr;
}

const TranslatorEntry* InternText(const std::string& text) {
    TranslatorState& state = Translator();
    if (!state.initialised) return nullptr;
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
