// The message translator: the display language, set once per process by InitializeQRNTranslator,
// and the tables that Translate answers from. Catalogue "nebo" is loaded before "tervox", and the
// first text loaded for a key wins.
#pragma once

#include <mutex>
#include <string>
#include <utility>

// A (key, translation) pair of the translator's tables. The error catalogue keeps pointers to
// entries, so they stay where they are for the life of the process.
using TranslatorEntry = std::pair<const std::string, std::string>;

// One lock over the translator's state and the error catalogue that points into its tables.
// InitializeQRNTranslator holds it for its whole run and every operation of the translator and of the
// catalogue takes it, so that a host thread sees them as before a call or after it, never half loaded,
// and overlapping calls run one after the other. It is recursive: the loading operations take it
// again under the export.
std::unique_lock<std::recursive_mutex> LockTranslatorState();

// The catalogue text of an English text once a language is set, else the text itself; with a
// language set, every apostrophe of the answer becomes a backquote.
std::string Translate(const std::string& text);

// The language, or empty while none is set.
std::string GetTranslatorLanguage();
// Empties both tables and sets the language; the Shift-JIS flag, once set, converts catalogue texts
// to code page 932 as they are loaded.
void SetTranslatorLanguage(const std::string& language, bool utf8_to_sjis);
// Loads "<name>.<language>.xml" from the current directory; nothing while no language is set. A
// file that is not well-formed XML throws the parser's std::runtime_error.
void LoadTranslationCatalog(const std::string& name);

// The table's entry for the text; null when no language is set or the text has no translation.
const TranslatorEntry* LookupTranslation(const std::string& text);
// A lasting entry for a text no translation covers (yet), with an empty translation; null while no
// language is set.
const TranslatorEntry* InternText(const std::string& text);

// Whether a language code may name catalogue files: letters, digits, "-" and "_" only (the empty
// code too).
bool IsValidLanguageCode(const std::string& language);
