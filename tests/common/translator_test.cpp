#include "common/translator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "common/dates.h"
#include "support/freshprocess.h"
#include "support/testenvironment.h"
#include "tervox_dl.h"

namespace {

// The language is set once per process: a test that sets it, or needs it unset, runs in a process of
// its own.

void CopyCatalogue(const std::string& name) {
    std::ifstream in(tervox::test::SourcePath("tests/fixtures/catalogues/" + name), std::ios::binary);
    std::ofstream out(name, std::ios::binary);
    out << in.rdbuf();
}

void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

TEST(Translator, WithoutALanguageTextsPassUnchanged) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan's speed"), "Fan's speed");
    EXPECT_EQ(LookupTranslation("Fan"), nullptr);
    EXPECT_EQ(InternText("Fan"), nullptr);
}

TEST(Translator, ALanguageTurnsApostrophesIntoBackquotes) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    SetTranslatorLanguage("", false);  // an empty code is a language too
    EXPECT_EQ(Translate("Fan's speed"), "Fan`s speed");
    const TranslatorEntry* interned = InternText("Power supply");
    ASSERT_NE(interned, nullptr);
    EXPECT_EQ(interned->first, "Power supply");
    EXPECT_EQ(interned->second, "");
    EXPECT_EQ(InternText("Power supply"), interned) << "one lasting entry per text";
    EXPECT_EQ(LookupTranslation("Power supply"), nullptr) << "interned texts are not translations";
}

TEST(Translator, LanguageCodesThatMayNameFiles) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"fr", true},   {"zh-TW", true}, {"pt_BR", true}, {"", true},          {"../x", false},
        {"a/b", false}, {"fr.x", false}, {"fr ", false},  {"\xc3\xa9", false}, {"fr\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidLanguageCode(c.code), c.valid) << c.code;
}

TEST(InitializeQRNTranslator, LoadsTheCataloguesOfTheLanguage) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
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

    InitializeQRNTranslator("de");
    EXPECT_EQ(GetTranslatorLanguage(), "fr") << "only the first call counts";
    EXPECT_EQ(Translate("Fan"), "Ventilateur");
}

TEST(InitializeQRNTranslator, AnEmptyLanguageIsALanguage) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    WriteFile("nebo..xml", "<c><e><key>Fan</key><value>Fan (empty)</value></e></c>");
    InitializeQRNTranslator("");
    EXPECT_EQ(Translate("Fan"), "Fan (empty)");
    EXPECT_EQ(Translate("it's"), "it`s");
}

TEST(InitializeQRNTranslator, WithoutALanguageLaterCallsChangeNothing) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    CopyCatalogue("nebo.fr.xml");
    InitializeQRNTranslator(nullptr);
    InitializeQRNTranslator("fr");
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan's"), "Fan's");
}

TEST(InitializeQRNTranslator, ALanguageCodeThatWouldNameAnotherFileLeavesEnglish) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    // "nebo." + "/../sub/x" + ".xml" would reach sub/x.xml.
    ASSERT_EQ(system("mkdir -p nebo. sub"), 0);
    WriteFile("sub/x.xml", "<c><e><key>Fan</key><value>Escaped</value></e></c>");
    InitializeQRNTranslator("/../sub/x");
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan"), "Fan");
    EXPECT_EQ(Translate("it's"), "it's");
}

TEST(InitializeQRNTranslator, AMalformedCatalogueThrowsAndTheNextCallStartsAgain) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    WriteFile("nebo.fr.xml", "<c><e><key>Fan</key><value>Ventilateur</value></e>");
    EXPECT_THROW(InitializeQRNTranslator("fr"), std::runtime_error);
    CopyCatalogue("tervox.fr.xml");
    CopyCatalogue("nebo.fr.xml");
    InitializeQRNTranslator("fr");
    EXPECT_EQ(Translate("Fan"), "Ventilateur");
}

TEST(LoadTranslationCatalog, TheShiftJisFlagConvertsTextsAsTheyLoad) {
    if (!tervox::test::InFreshProcess()) {
        EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(), 0);
        return;
    }
    WriteFile("nebo.ja.xml",
              "<c><e><key>Fan</key><value>\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xb3</value></e></c>");
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "Fan") << "nothing is loaded without a language";
    SetTranslatorLanguage("ja", true);
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "\x83\x74\x83\x40\x83\x93");
    SetTranslatorLanguage("ja", false);
    LoadTranslationCatalog("nebo");
    EXPECT_EQ(Translate("Fan"), "\x83\x74\x83\x40\x83\x93") << "the flag is never cleared";
}

}  // namespace
