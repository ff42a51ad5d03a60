// The message translator: the display language, set once per process by InitializeQRNTranslator,
// and the catalogue of translations that Translate answers from.
#pragma once

#include <string>

// The language, or empty while none is set.
const std::string& GetTranslatorLanguage();
