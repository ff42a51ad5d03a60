/*
 * Tests the translator: which catalogue files a language loads, how texts are looked up, and what
 * happens when loading fails, is repeated or overlaps between threads. The usual path is to write
 * small catalogues into the current directory, call InitializeQRNTranslator, and compare what
 * Translate returns. Lower-level tests set the language and load a catalogue by hand. Language and
 * tables belong to the process, so the tests that touch them first move to a fresh one.
 */
#include "common/translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/dates.h"
#include "common/errors.h"
#include "support/freshprocess.h"
#include "support/inthreads.h"
#include "support/testenvironment.h"
#include "tervox_dl.h"

namespace {

// The language is set once per process: a test that sets it, or needs it unset, runs in a process of
// its own.

void CopyCatalogue(const std::string& name) {
    // The fixture is read from the source tree and copied under its bare name into the current
    // directory, which is where the loader looks. Binary mode keeps the bytes as they are.
    std::ifstream in(tervox::test::SourcePath("tests/fixtures/catalogues/" + name), std::ios::binary);
    std::ofstream out(name, std::ios::binary);
    out << in.rdbuf();
}

void WriteFile(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the caller goes on to load it.
    std::ofstream(name, std::ios::binary) << text;
}

TEST(Translator, WithoutALanguageTextsPassUnchanged) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan's speed"), "Fan's speed");
    EXPECT_EQ(LookupTranslation("Fan"), nullptr);
    // Without a language nothing is interned either, so a caller has to be ready for a null
    // pointer.
    EXPECT_EQ(InternText("Fan"), nullptr);
}

TEST(Translator, ALanguageTurnsApostrophesIntoBackquotes) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    SetTranslatorLanguage("", false);  // an empty code is a language too
    EXPECT_EQ(Translate("Fan's speed"), "Fan`s speed");
    const TranslatorEntry* interned = InternText("Power supply");
    ASSERT_NE(interned, nullptr);
    EXPECT_EQ(interned->first, "Power supply");
    EXPECT_EQ(interned->second, "");
    // Compares the pointers: interning the same text again must hand back the same entry, not an
    // equal one.
    EXPECT_EQ(InternText("Power supply"), interned) << "one lasting entry per text";
    EXPECT_EQ(LookupTranslation("Power supply"), nullptr) << "interned texts are not translations";
}

TEST(Translator, LanguageCodesThatMayNameFiles) {
    struct Case {
        const char* code;
        bool valid;
    };
    // The code becomes the middle of a file name such as nebo.fr.xml, so separators, dots, blanks
    // and bytes outside ASCII are refused. The empty code passes, and a later test loads a
    // catalogue for it.
    const Case cases[] = {
        {"fr", true},   {"zh-TW", true}, {"pt_BR", true}, {"", true},          {"../x", false},
        {"a/b", false}, {"fr.x", false}, {"fr ", false},  {"\xc3\xa9", false}, {"fr\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidLanguageCode(c.code), c.valid) << c.code;
}

TEST(InitializeQRNTranslator, LoadsTheCataloguesOfTheLanguage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Both catalogues hold a text for Fan, so the first row below also shows which of them takes
    // precedence.
    for (const char* name : {"nebo.fr.xml", "tervox.fr.xml"}) CopyCatalogue(name);
    InitializeQRNTranslator("fr");
    EXPECT_EQ(GetTranslatorLanguage(), "fr");
    struct Case {
        const char* english;
        const char* shown;
    };
    const Case cases[] = {
        {"Fan", "Ventilateur"},  // nebo wins over tervox
        {"Port access refused", "Acc\xc3\xa8s au port refus\xc3\xa9"},
        {"Check the driver", "V\xc3\xa9rifiez l`installation du pilote"},
        {"Empty value", "Empty value"},  // entries without a value are passed over
        {"fan", "fan"},                  // exact keys only
        {"Fan ", "Fan "},
        {"Fan's speed", "Fan`s speed"},
    };
    for (const Case& c : cases) EXPECT_EQ(Translate(c.english), c.shown) << c.english;
    // Day and month names of the long date come from the catalogue too.
    EXPECT_EQ(FormatLongDate(1457524800), "mercredi 9 mars 2016");

    // A German call after a successful French one changes neither the language nor the texts
    // already loaded.
    InitializeQRNTranslator("de");
    EXPECT_EQ(GetTranslatorLanguage(), "fr") << "only the first call counts";
    EXPECT_EQ(Translate("Fan"), "Ventilateur");
}

TEST(InitializeQRNTranslator, AnEmptyLanguageIsALanguage) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The double dot is right: "nebo." followed by an empty code and ".xml".
    WriteFile("nebo..xml", "<c><e><key>Fan</key><value>Fan (empty)</value></e></c>");
    InitializeQRNTranslator("");
    EXPECT_EQ(Translate("Fan"), "Fan (empty)");
    EXPECT_EQ(Translate("it's"), "it`s");
}

TEST(InitializeQRNTranslator, WithoutALanguageLaterCallsChangeNothing) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    CopyCatalogue("nebo.fr.xml");
    // A null language counts as the first call. The French one after it comes too late, though its
    // catalogue lies ready in the directory.
    InitializeQRNTranslator(nullptr);
    InitializeQRNTranslator("fr");
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan's"), "Fan's");
}

TEST(InitializeQRNTranslator, ALanguageCodeThatWouldNameAnotherFileLeavesEnglish) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // "nebo." + "/../sub/x" + ".xml" would reach sub/x.xml.
    ASSERT_EQ(system("mkdir -p nebo. sub"), 0);
    // With the directory "nebo." in place the path nebo./../sub/x.xml really leads to this file.
    // English below therefore means the code was refused, not that the file could not be found.
    WriteFile("sub/x.xml", "<c><e><key>Fan</key><value>Escaped</value></e></c>");
    InitializeQRNTranslator("/../sub/x");
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan"), "Fan");
    EXPECT_EQ(Translate("it's"), "it's");
}

TEST(InitializeQRNTranslator, AMalformedCatalogueThrowsAndTheNextCallStartsAgain) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The closing tag of the outer element is left out, which makes the parser throw.
    WriteFile("nebo.fr.xml", "<c><e><key>Fan</key><value>Ventilateur</value></e>");
    EXPECT_THROW(InitializeQRNTranslator("fr"), std::runtime_error);
    CopyCatalogue("tervox.fr.xml");
    CopyCatalogue("nebo.fr.xml");
    // A call that threw does not count as the first one: with good files in place the same
    // language now loads.
    InitializeQRNTranslator("fr");
    EXPECT_EQ(Translate("Fan"), "Ventilateur");
}

TEST(LoadTranslationCatalog, TheShiftJisFlagConvertsTextsAsTheyLoad) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    WriteFile("nebo.ja.xml",
              "<c><e><key>Fan</key><value>\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xb3</value></e></c>");
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "Fan") << "nothing is loaded without a language";
    // The flag asks for Shift-JIS, so the UTF-8 value written above comes back as the six bytes 83
    // 74 83 40 83 93.
    SetTranslatorLanguage("ja", true);
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "\x83\x74\x83\x40\x83\x93");
    SetTranslatorLanguage("ja", false);
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "\x83\x74\x83\x40\x83\x93") << "the flag is never cleared";
}

// A catalogue of many texts, "Text <n>" shown as "<shown> <n>", so that loading it takes a while.
void WriteLongCatalogue(const std::string& file, const std::string& shown, int texts) {
    std::ofstream out(file, std::ios::binary);
    out << "<catalog>\n";
    for (int n = 0; n < texts; ++n)
        out << "<entry><key>Text " << n << "</key><value>" << shown << " " << n << "</value></entry>\n";
    out << "</catalog>\n";
}

TEST(InitializeQRNTranslator, OverlappingCallsLeaveOneLanguageWhole) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // Large enough that loading takes longer than the few milliseconds between two callers.
    constexpr int kTexts = 5000;
    const std::vector<std::string> languages = {"fr", "de", "it", "es", "nl", "pt", "sv", "da"};
    for (const std::string& language : languages) {
        WriteLongCatalogue("nebo." + language + ".xml", language, kTexts);
        std::ofstream("tervox." + language + ".xml")
            << "<c><e><key>Port access refused</key><value>" << language << " refused</value></e>"
            << "<e><key>Check the driver</key><value>" << language << " driver</value></e></c>";
    }
    CopyCatalogue("nebo.err.xml");
    CopyCatalogue("tervox.err.xml");

    // Each call starts while the ones before it still load their catalogues.
    tervox::test::StartLine start(static_cast<int>(languages.size()));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < languages.size(); ++i) {
        callers.emplace_back([&start, &languages, i] {
            start.Wait();
            // The starts are spread over 0 to 14 ms, so a later call meets the earlier ones at
            // different stages of their loading.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * i));
            InitializeQRNTranslator(languages[i].c_str());
        });
    }
    for (std::thread& caller : callers) caller.join();

    // One language, with all its texts and the error catalogue in it.
    const std::string language = GetTranslatorLanguage();
    // Which thread wins is left open. The test asks only that the result is one of the eight
    // languages, and then holds all texts against that one.
    ASSERT_NE(std::find(languages.begin(), languages.end(), language), languages.end()) << language;
    int wrong = 0;
    for (int n = 0; n < kTexts; ++n) {
        const std::string text = "Text " + std::to_string(n);
        if (Translate(text) != language + " " + std::to_string(n)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "texts not in " << language;
    JuxError error("Port access refused", "", "");
    // Filling the error needs the error catalogue and the translations together: the code comes
    // out as PIO002, and message and repair action must be in the winning language.
    FillErrorFromCatalog(error, "PCI", "PortIO");
    EXPECT_EQ(error.Message(), language + " refused");
    EXPECT_EQ(error.ErrorCode(), "PIO002");
    EXPECT_EQ(error.RepairAction(), language + " driver");
}

// Threads that translate while the catalogues load see them as they were before or after, never a
// language with its tables half filled.
TEST(InitializeQRNTranslator, ThreadsTranslatingMeanwhileSeeTheCataloguesWholeOrNotAtAll) {
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    constexpr int kTexts = 20000;
    WriteLongCatalogue("nebo.fr.xml", "fr", kTexts);
    std::ofstream("tervox.fr.xml") << "<c><e><key>Check the driver</key><value>fr driver</value></e></c>";
    // The first and the last text of the long catalogue mark the two ends of its loading: a table
    // being filled in view of others would show the first without the last.
    const std::string first = "Text 0", last = "Text " + std::to_string(kTexts - 1);

    std::atomic<int> half_loaded{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            // A reader leaves only once all three texts are translated, so if the catalogues never
            // became visible this test would hang and not fail.
            for (;;) {
                // Read in the order the call loads, so that only a load in progress can answer an
                // earlier text (or the language) translated and a later one not.
                const bool language_set = !GetTranslatorLanguage().empty();
                const bool first_shown = Translate(first) != first;
                const bool last_shown = Translate(last) != last;
                const bool tervox_shown = Translate("Check the driver") == "fr driver";
                // Counts only the telling order, something early translated and something later
                // not. If the tables appear between two reads, the early text is plain and the
                // later one shown, which is allowed.
                if ((language_set || first_shown) && !(last_shown && tervox_shown)) ++half_loaded;
                if (first_shown && last_shown && tervox_shown) return;
            }
        });
    }
    go = true;
    InitializeQRNTranslator("fr");
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(half_loaded.load(), 0);
}

}  // namespace
