#include "common/translator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Translator, WithoutALanguageTextsPassUnchanged) {
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(Translate("Fan's speed"), "Fan's speed");
    EXPECT_EQ(LookupTranslation("Fan"), nullptr);
    EXPECT_EQ(InternText("Fan"), nullptr);
}

TEST(Translator, ALanguageTurnsApostrophesIntoBackquotes) {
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

}  // namespace
