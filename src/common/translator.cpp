#include "common/translator.h"

namespace {

struct TranslatorState {
    std::string language;
};

TranslatorState& Translator() {
    static TranslatorState state;
    return state;
}

}  // namespace

const std::string& GetTranslatorLanguage() { return Translator().language; }
