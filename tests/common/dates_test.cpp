/*
 * Checks the text forms of durations, times and dates, with the time zone set to UTC so that the
 * results do not depend on the machine. One table gives the expected texts per translator language
 * and is run through the formatters row by row; the combined date-and-time forms are built from
 * its columns. The other tests cover the style without a language, short elapsed times and the
 * argument 0, for which a hook replaces the wall clock.
 */
#include "common/dates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "common/translator.h"
#include "os/system.h"
#include "support/freshprocess.h"

namespace {

class DatesTest : public ::testing::Test {
  protected:
    // tzset makes the C library take up the changed TZ at once.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// 9 March 2016 (a Wednesday) at the given time of day, UTC.
int64_t March9(int hour, int minute, int second) { return 1457481600 + hour * 3600 + minute * 60 + second; }

struct StyleCase {
    const char* language;
    const char* duration;       // 3725 s
    const char* long_duration;  // 25 h 0 min 7 s
    const char* morning;        // 00:05:09
    const char* afternoon;      // 13:00:00
    const char* short_date;
    const char* long_date;
};

// 3725 s is 1 h 2 min 5 s, and 25 hours stay 25 instead of wrapping at a day. "FR" gets the same
// texts as "en", so the language code is matched by case. The year, month and day pieces are
// separate literals because a hex escape swallows the hex digits after it: "\xb4" followed
// directly by "3" would be read as one escape.
const StyleCase kStyles[] = {
    {"fr", "01:02:05", "25:00:07", "00:05:09", "13:00:00", "09/03/2016", "Wednesday 9 March 2016"},
    {"it", "1.02.05", "25.00.07", "0.05.09", "13.00.00", "09/03/2016", "Wednesday 9 March 2016"},
    {"de", "01:02:05", "25:00:07", "00:05:09", "13:00:00", "09.03.2016", "Wednesday, 9. March 2016"},
    {"es", "01:02:05", "25:00:07", "12:05:09 a.m.", "01:00:00 p.m.", "09/03/2016",
     "Wednesday, 09 de March de 2016"},
    {"ja", "1:02:05", "25:00:07", "0:05:09", "13:00:00", "2016/03/09",
     "2016\xe5\xb9\xb4"
     "3\xe6\x9c\x88"
     "9\xe6\x97\xa5"},
    {"zh", "1:02:05", "25:00:07", "0:05:09", "13:00:00", "2016/3/9",
     "2016\xe5\xb9\xb4"
     "3\xe6\x9c\x88"
     "9\xe6\x97\xa5"},
    {"en", " 1:02:05", "25:00:07", "12:05:09 AM", "1:00:00 PM", "3/9/2016", "Wednesday, March 09, 2016"},
    {"FR", " 1:02:05", "25:00:07", "12:05:09 AM", "1:00:00 PM", "3/9/2016", "Wednesday, March 09, 2016"},
};

TEST_F(DatesTest, EachLanguageHasItsStyle) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    for (const StyleCase& c : kStyles) {
        SetTranslatorLanguage(c.language, false);
        EXPECT_EQ(FormatDuration(3725), c.duration) << c.language;
        EXPECT_EQ(FormatDuration(25 * 3600 + 7), c.long_duration) << c.language;
        EXPECT_EQ(FormatTimeOfDay(March9(0, 5, 9)), c.morning) << c.language;
        EXPECT_EQ(FormatTimeOfDay(March9(13, 0, 0)), c.afternoon) << c.language;
        EXPECT_EQ(FormatShortDate(March9(10, 0, 0)), c.short_date) << c.language;
        EXPECT_EQ(FormatLongDate(March9(10, 0, 0)), c.long_date) << c.language;
        // The combined forms are the date, one space and the time, each in the language's own
        // style.
        EXPECT_EQ(FormatShortDateTime(March9(13, 0, 0)), std::string(c.short_date) + " " + c.afternoon)
            << c.language;
        EXPECT_EQ(FormatLongDateTime(March9(0, 5, 9)), std::string(c.long_date) + " " + c.morning)
            << c.language;
    }
}

TEST_F(DatesTest, WithoutALanguageTheDefaultStyleApplies) {
    // The translator's language is set once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The premise of this test: no language has been set in this process. The texts below then
    // match the "en" row.
    EXPECT_EQ(GetTranslatorLanguage(), "");
    EXPECT_EQ(FormatDuration(3725), " 1:02:05");
    EXPECT_EQ(FormatLongDate(March9(12, 0, 0)), "Wednesday, March 09, 2016");
    EXPECT_EQ(FormatTimeOfDay(March9(12, 0, 0)), "12:00:00 PM");
}

TEST_F(DatesTest, ElapsedTimes) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // 61.9 s loses its fraction and gives 1 min 1 s. 1e12 s is held at 4294967295 s, the largest
    // 32-bit value: 1193046 h, 28 min and 15 s. A negative time reads like one under a
    // millisecond.
    const Case cases[] = {
        {0.0005, "< 1 ms"}, {0.0, "< 1 ms"},         {0.25, "250 ms"}, {0.999, "999 ms"},
        {61.9, " 0:01:01"}, {1e12, "1193046:28:15"}, {-3.0, "< 1 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatElapsedTime(c.seconds), c.expected) << c.seconds;
}

TEST_F(DatesTest, ZeroMeansNow) {
    // The previous hook is put back at the end; EXPECT_EQ does not leave the test, so this happens
    // after a mismatch too.
    const auto previous = os::SetWallClockHook([] { return March9(13, 0, 0); });
    EXPECT_EQ(FormatShortDateTime(0), "3/9/2016 1:00:00 PM");
    os::SetWallClockHook(previous);
}

}  // namespace
