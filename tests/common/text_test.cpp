/*
 * Checks the free text functions: code page conversion, number parsing, natural ordering,
 * trimming, splitting and searching, and the StringTokenizer. Most tests are tables of inputs with
 * exact results, and a failing row names itself in the message. Conversion of local text depends
 * on the translator's language, which is state of the whole process. Tests that set it therefore
 * run in a fresh process, and the others rely on it being unset.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/stringtokenizer.h"
#include "common/translator.h"
#include "support/freshprocess.h"

namespace {

TEST(CodePages, ConvertBetweenTheAnsiCodePageShiftJisAndUtf8) {
    struct Case {
        const char* name;
        std::string from;
        unsigned int from_page;
        unsigned int to_page;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii stays", "PCI Device", CP_ACP, CP_UTF8, "PCI Device"},
        {"cp1252 e acute and euro", "caf\xe9 \x80", CP_ACP, CP_UTF8, "caf\xc3\xa9 \xe2\x82\xac"},
        {"utf8 to cp1252", "\xc3\xa9t\xc3\xa9", CP_UTF8, CP_ACP, "\xe9t\xe9"},
        {"katakana to shift-jis", "\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xb3", CP_UTF8, kCodePageShiftJis,
         "\x83\x74\x83\x40\x83\x93"},
        {"shift-jis to utf8", "\x83\x74\x83\x40\x83\x93", kCodePageShiftJis, CP_UTF8,
         "\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xb3"},
        {"what cp1252 cannot hold becomes ?", "a\xe3\x83\x95z", CP_UTF8, CP_ACP, "a?z"},
        {"what shift-jis cannot hold becomes ?", "\xe2\x82\xac", CP_UTF8, kCodePageShiftJis, "?"},
        {"stops at the first null", std::string("ab\0cd", 5), CP_UTF8, CP_UTF8, "ab"},
        {"empty", "", CP_ACP, CP_UTF8, ""},
    };
    // Both directions go through wide text, so a row tests the decoding from one page and the
    // encoding to the other. For "caf\xe9 \x80" the byte 80h becomes U+20AC in between and leaves
    // as the three bytes e2 82 ac.
    for (const Case& c : cases) {
        EXPECT_EQ(WideToMultiByteText(MultiByteToWideText(c.from, c.from_page), c.to_page), c.expected)
            << c.name;
    }
    EXPECT_EQ(Utf8ToSjis("\xe3\x83\x95"), "\x83\x74");
    EXPECT_EQ(SjisToUtf8("\x83\x74"), "\xe3\x83\x95");
    EXPECT_EQ(WideToUtf8(L"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(MultiByteToWideText("x", 99999), L"") << "an unknown code page converts nothing";
}

// This one runs in the shared process, so it holds only as long as no test there sets the language
// to ja.
TEST(CodePages, LocalTextIsTheAnsiCodePageWithoutJapanese) {
    EXPECT_EQ(LocalTextToUtf8("Broadcom NetXtreme"), "Broadcom NetXtreme");
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the b, e and c of "bec" would be read as part of \xe9.
    EXPECT_EQ(LocalTextToUtf8("Qu\xe9"
                              "bec"),
              "Qu\xc3\xa9"
              "bec");
}

// ASCII is the same text in either local code page, the back slash and tilde included, and a NUL
// ends the text whatever follows it.
TEST(CodePages, AsciiTextsStayAsTheyAre) {
    // The translator's language is the process's own.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    const std::string ascii = "PCI\\VEN_8086~1 \x01\x7f";
    // The length 12 counts the ten characters of "ISA bridge", the NUL and the byte after it.
    // Without it the string would end at the NUL and the cut would not be tested.
    const std::string cut = std::string("ISA bridge\0\xe9", 12);
    for (const char* language : {"en", "ja"}) {
        SetTranslatorLanguage(language, false);
        EXPECT_EQ(LocalTextToUtf8(ascii), ascii) << language;
        EXPECT_EQ(LocalTextToUtf8(cut), "ISA bridge") << language;
        EXPECT_EQ(LocalTextToUtf8(""), "") << language;
    }
    SetTranslatorLanguage("en", false);
    // One byte above 7Fh at the end is enough to need the real conversion for the whole text, and
    // that byte reads differently under the two languages.
    EXPECT_EQ(LocalTextToUtf8("ASCII, then \xe9"), "ASCII, then \xc3\xa9");
    SetTranslatorLanguage("ja", false);
    EXPECT_EQ(LocalTextToUtf8("ASCII, then \x83\x74"), "ASCII, then \xe3\x83\x95");
}

TEST(CodePages, LocalTextIsShiftJisForJapanese) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    SetTranslatorLanguage("ja", false);
    EXPECT_EQ(LocalTextToUtf8("\x83\x74\x83\x40\x83\x93"), "\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xb3");
    SetTranslatorLanguage("jA", false);
    // Read as code page 1252, byte 83h is U+0192, in UTF-8 c6 92, and 74h is a plain t. As
    // Shift-JIS the same two bytes are one katakana character.
    EXPECT_EQ(LocalTextToUtf8("\x83\x74"), "\xc6\x92t") << "only exactly ja selects Shift-JIS";
}

TEST(ParseNumbers, AcceptWholeTextsWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        int base;
        int32_t expected;
    };
    const Case cases[] = {
        {"42", 10, 42},
        {"2A", 16, 42},
        {"0x2a", 16, 42},
        {"  -17", 10, -17},
        {"2147483647", 10, INT32_MAX},
        {"-2147483648", 10, INT32_MIN},
        {"7fffffff", 16, INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(parselong(c.text, c.base), c.expected) << c.text;

    struct UnsignedCase {
        const char* text;
        uint32_t expected;
    };
    // Values past 32 bits stop at UINT32_MAX, whichever sign they carry. A small negative number
    // wraps instead: -5 gives 4294967296 - 5 = 4294967291.
    const UnsignedCase unsigned_cases[] = {
        {"4294967295", UINT32_MAX},  {"4294967296", UINT32_MAX}, {"99999999999999999999999", UINT32_MAX},
        {"-1", UINT32_MAX},          {"-5", 4294967291u},        {"-4294967296", UINT32_MAX},
        {"3000000000", 3000000000u},
    };
    for (const UnsignedCase& c : unsigned_cases) EXPECT_EQ(parseulong(c.text, 10), c.expected) << c.text;
    EXPECT_EQ(parseulong("ff", 16), 255u);
    // Unlike parselong, parsedouble takes the number at the front and ignores what follows; a text
    // without a number gives 0.
    EXPECT_DOUBLE_EQ(parsedouble("2.5 volts"), 2.5);
    EXPECT_DOUBLE_EQ(parsedouble("volts"), 0.0);
}

TEST(ParseNumbers, RefuseWithTheirMessages) {
    // Says which exception type a row expects. The catch clauses below compare it with the type
    // that really arrived, so a right message in the wrong exception still fails.
    enum Kind { kInvalid, kOverflow, kUnderflow };
    struct Case {
        const char* name;
        std::function<void()> parse;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"empty", [] { parselong("", 10); }, kInvalid, "parselong string to parse has size 0"},
        {"trailing blank", [] { parselong("42 ", 10); }, kInvalid, "parselong invalid argument 42 "},
        {"not a number", [] { parselong("x", 10); }, kInvalid, "parselong invalid argument x"},
        {"above 32 bits", [] { parselong("2147483648", 10); }, kOverflow,
         "parselong overflow argument 2147483648"},
        {"far above", [] { parselong("99999999999999999999", 10); }, kOverflow,
         "parselong overflow argument 99999999999999999999"},
        {"below 32 bits", [] { parselong("-2147483649", 10); }, kUnderflow,
         "parselong underflow argument -2147483649"},
        {"unsigned empty", [] { parseulong("", 10); }, kInvalid, "parseulong string size 0"},
        {"unsigned trailing", [] { parseulong("12k", 10); }, kInvalid, "parselong invalid argument 12k"},
        {"double empty", [] { parsedouble(""); }, kInvalid, "parsedouble string size 0"},
    };
    for (const Case& c : cases) {
        try {
            c.parse();
            // ADD_FAILURE records the failure without throwing, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.kind, kInvalid) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
        } catch (const std::overflow_error& e) {
            EXPECT_EQ(c.kind, kOverflow) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
        } catch (const std::underflow_error& e) {
            EXPECT_EQ(c.kind, kUnderflow) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(NaturalCompare, OrdersNumbersByValueThenByCharacters) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"a9", "a10", -1},
        {"a10", "a9", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"", "", 0},
        {"10", "010", 1},  // equal values, then the characters
        {"slot2 bay10", "slot2 bay9", 1},
        // Runs longer than any integer: compared digit by digit, never by an overflowing difference.
        {"x99999999999999999999", "x100000000000000000000", -1},
        {"x4294967296", "x4294967295", 1},
        {"x2147483648", "x1", 1},
        {"b", "a", 1},
        {"a\xe9", "ab", -1},  // bytes as signed chars
    };
    for (const Case& c : cases) {
        const int result = NaturalCompare(c.a, c.b);
        // Only the sign of the result is laid down in the table; the subtraction brings any result
        // to -1, 0 or 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        // The overload for std::string must return the very same number, not just the same sign.
        EXPECT_EQ(NaturalCompare(std::string(c.a), std::string(c.b)), result) << c.a << " vs " << c.b;
    }
}

TEST(TextHelpers, TrimConvertSplitAndSearch) {
    EXPECT_EQ(TrimWhitespace(" \t\r\n"), "");
    EXPECT_EQ(TrimWhitespace("\t Fan 1 \n"), "Fan 1");
    // The second argument limits how much is read: the first four characters are " ab ", which
    // trim to "ab". A limit beyond the end, as in the next line, does no harm.
    EXPECT_EQ(TrimWhitespace(" ab cd", 4), "ab");
    EXPECT_EQ(TrimWhitespace("ab", 10), "ab");
    EXPECT_FALSE(IsWhitespaceChar('\v'));
    EXPECT_EQ(IntToText(255, 16), "ff");
    EXPECT_EQ(IntToText(255, 10), "255");
    // In base 16 a negative number shows its 32-bit pattern, while base 8 in the next line keeps
    // the minus sign.
    EXPECT_EQ(IntToText(-1, 16), "ffffffff");
    EXPECT_EQ(IntToText(-7, 8), "-7");

    // The vector starts with an entry to show that SplitText appends and does not clear. Runs of
    // delimiters, and those at either end, give no empty pieces.
    std::vector<std::string> pieces{"kept"};
    SplitText(",,a,b;;c,", pieces, ",;");
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b", "c"}));

    EXPECT_EQ(HexTextToInteger("ff"), 255u);
    // A character that is no hex digit still takes up a place and counts as 0, so "1G" is 1 * 16 +
    // 0.
    EXPECT_EQ(HexTextToInteger("1G"), 16u);
    EXPECT_EQ(HexTextToInteger("123456789"), 0x23456789u) << "only the last eight digits count";

    const char* text = "PCI Device";
    // The result points into the searched text: the match starts after the four characters "PCI ".
    EXPECT_EQ(FindNoCase(text, "device"), text + 4);
    EXPECT_EQ(FindNoCase(text, ""), text);
    EXPECT_EQ(FindNoCase(text, "devices"), nullptr);
    // An empty pattern matches at the start of a text, but not when the text is empty as well.
    EXPECT_EQ(FindNoCase("", ""), nullptr);
    EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(FindNoCase(text, nullptr), nullptr);
}

TEST(StringTokenizer, CutsAtRunsOfDelimiters) {
    // The leading comma is skipped before the first token. Taking "a" also passes over the whole
    // run ",,", so the remaining text starts at "b".
    StringTokenizer tokens(",a,,b;", ",;");
    ASSERT_TRUE(tokens.HasMoreTokens());
    EXPECT_EQ(tokens.NextToken(), "a");
    EXPECT_EQ(tokens.LastDelimiter(), ',');
    EXPECT_EQ(tokens.RemainingText(), "b;");
    EXPECT_EQ(tokens.NextToken(), "b");
    EXPECT_EQ(tokens.LastDelimiter(), ';');
    EXPECT_FALSE(tokens.HasMoreTokens());
    EXPECT_EQ(tokens.NextToken(), "");
    // Asking for a token when none is left gives an empty text and also resets the last delimiter,
    // which was ';' until then.
    EXPECT_EQ(tokens.LastDelimiter(), 0);

    StringTokenizer last("x y", " ");
    EXPECT_EQ(last.NextToken(), "x");
    EXPECT_EQ(last.NextToken(), "y");
    EXPECT_EQ(last.LastDelimiter(), 0) << "nothing was skipped after the last token";
    StringTokenizer only(";;;", ";");
    EXPECT_FALSE(only.HasMoreTokens());
}

}  // namespace
