/*
 * Turns second counts and calendar times into text whose order, separators and clock follow the
 * translator's language. The calendar functions first have LocalTime fill a struct tm, then hand
 * it to TimeOfDay, ShortDate or LongDate, and give an empty text when the conversion fails. The
 * style is looked up again on every formatting call and not cached here, so a change of language
 * shows in the next text. Durations skip the calendar step and split the seconds directly.
 */
#include "common/dates.h"

#include <time.h>

#include <cstring>

#include "common/log.h"
#include "common/translator.h"

namespace {

enum class Style { kFrench, kItalian, kGerman, kSpanish, kJapanese, kChinese, kDefault };

// The language must match a table entry exactly, so "de" gives kGerman while "de-AT" or "DE" falls
// through to kDefault.
Style CurrentStyle() {
    struct Entry {
        const char* language;
        Style style;
    };
    static constexpr Entry kStyles[] = {
        {"fr", Style::kFrench},  {"it", Style::kItalian},  {"de", Style::kGerman},
        {"es", Style::kSpanish}, {"ja", Style::kJapanese}, {"zh", Style::kChinese},
    };
    const std::string& language = GetTranslatorLanguage();
    for (const Entry& entry : kStyles) {
        if (language == entry.language) return entry.style;
    }
    return Style::kDefault;
}

// Indexed by tm_wday, where 0 is Sunday, so the order must stay; the English words are also the
// texts handed to Translate.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Because 0 is replaced by the current time, the moment 0 itself cannot be shown. False means
// localtime_r could not express the time, for example when its year does not fit in an int.
bool LocalTime(int64_t calendar_time, struct tm& local) {
    const time_t when = static_cast<time_t>(calendar_time != 0 ? calendar_time : CurrentTime());
    return localtime_r(&when, &local) != nullptr;
}

// Maps 0 and 12 to 12 and 13 to 1; a plain remainder would show midnight and noon as 0.
int Hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

std::string TimeOfDay(const struct tm& t) {
    switch (CurrentStyle()) {
        case Style::kFrench:
        case Style::kGerman:
            return FormatString("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        case Style::kItalian:
            return FormatString("%d.%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec);
        case Style::kSpanish:
            // The suffix is taken from the 24-hour value, since Hour12 gives 12 for both ends of
            // the day: hour 0 becomes "12:00:00 a.m." and hour 12 "12:00:00 p.m.".
            return FormatString("%02d:%02d:%02d", Hour12(t.tm_hour), t.tm_min, t.tm_sec) +
                   (t.tm_hour >= 12 ? " p.m." : " a.m.");
        case Style::kJapanese:
        case Style::kChinese:
            return FormatString("%d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        case Style::kDefault:
            break;
    }
    return FormatString("%d:%02d:%02d", Hour12(t.tm_hour), t.tm_min, t.tm_sec) +
           (t.tm_hour >= 12 ? " PM" : " AM");
}

// For 5 March 2024 this gives 05/03/2024 in French, 05.03.2024 in German, 2024/03/05 in Japanese,
// 2024/3/5 in Chinese and 3/5/2024 by default.
std::string ShortDate(const struct tm& t) {
    // struct tm counts months from 0 and years from 1900, so tm_mon 2 and tm_year 124 mean March
    // 2024.
    const int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
    switch (CurrentStyle()) {
        case Style::kFrench:
        case Style::kItalian:
        case Style::kSpanish:
            return FormatString("%02d/%02d/%04d", day, month, year);
        case Style::kGerman:
            return FormatString("%02d.%02d.%04d", day, month, year);
        case Style::kJapanese:
            return FormatString("%04d/%02d/%02d", year, month, day);
        case Style::kChinese:
            return FormatString("%04d/%d/%d", year, month, day);
        case Style::kDefault:
            break;
    }
    return FormatString("%d/%d/%04d", month, day, year);
}

std::string LongDate(const struct tm& t) {
    const int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
    // Both fields index the name tables below, so a value outside them ends in an empty text
    // instead of a read past the array.
    if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) return std::string();
    const std::string weekday = Translate(kWeekdays[t.tm_wday]);
    const std::string month_name = Translate(kMonths[t.tm_mon]);
    switch (CurrentStyle()) {
        case Style::kFrench:
        case Style::kItalian:
            return FormatString("%s %d %s %04d", weekday.c_str(), day, month_name.c_str(), year);
        case Style::kGerman:
            return FormatString("%s, %d. %s %04d", weekday.c_str(), day, month_name.c_str(), year);
        case Style::kSpanish:
            return FormatString("%s, %02d de %s de %04d", weekday.c_str(), day, month_name.c_str(), year);
        case Style::kJapanese:
        case Style::kChinese:
            // A hex escape runs on for as long as hex digits follow. Here each one ends at a
            // backslash, a percent sign or the closing quote; a digit or a letter from a to f
            // placed straight after one would be swallowed by it.
            return FormatString("%04d\xe5\xb9\xb4%d\xe6\x9c\x88%d\xe6\x97\xa5", year, month, day);
        case Style::kDefault:
            break;
    }
    return FormatString("%s, %s %02d, %04d", weekday.c_str(), month_name.c_str(), day, year);
}

}  // namespace

// Hours are not wrapped into days: 90000 seconds gives 25 hours. The largest uint32_t gives
// 1193046 hours, which still fits an int.
std::string FormatDuration(uint32_t seconds) {
    const int hours = static_cast<int>(seconds / 3600);
    // Whole minutes first, then what is left over from full hours: 3725 / 60 is 62, and 62 % 60
    // leaves 2, so 3725 seconds reads 01:02:05 in French.
    const int minutes = static_cast<int>(seconds / 60 % 60);
    const int rest = static_cast<int>(seconds % 60);
    switch (CurrentStyle()) {
        case Style::kFrench:
        case Style::kGerman:
        case Style::kSpanish:
            return FormatString("%02d:%02d:%02d", hours, minutes, rest);
        case Style::kItalian:
            return FormatString("%d.%02d.%02d", hours, minutes, rest);
        case Style::kJapanese:
        case Style::kChinese:
            return FormatString("%d:%02d:%02d", hours, minutes, rest);
        case Style::kDefault:
            break;
    }
    // Hours below ten are padded with a space, not a zero, so 3725 seconds gives " 1:02:05".
    return FormatString("%2d:%02d:%02d", hours, minutes, rest);
}

std::string FormatElapsedTime(double seconds) {
    // Written so that a NaN lands in the first branch and a huge value is held to what a u32 holds,
    // rather than converting out of range.
    if (!(seconds >= 0.001)) return "< 1 " + Translate("ms");
    // The fraction is cut, not rounded: 0.2509 seconds shows as 250 ms.
    if (seconds < 1) return FormatString("%d %s", static_cast<int>(seconds * 1000), Translate("ms").c_str());
    return FormatDuration(seconds < 4294967295.0 ? static_cast<uint32_t>(seconds) : UINT32_MAX);
}

std::string FormatTimeOfDay(int64_t calendar_time) {
    struct tm local {};
    return LocalTime(calendar_time, local) ? TimeOfDay(local) : std::string();
}

std::string FormatShortDate(int64_t calendar_time) {
    struct tm local {};
    return LocalTime(calendar_time, local) ? ShortDate(local) : std::string();
}

std::string FormatLongDate(int64_t calendar_time) {
    struct tm local {};
    return LocalTime(calendar_time, local) ? LongDate(local) : std::string();
}

std::string FormatShortDateTime(int64_t calendar_time) {
    struct tm local {};
    // One conversion serves both halves. Joining FormatShortDate(0) and FormatTimeOfDay(0) would
    // read the clock twice and could pair one day's date with the next day's time around midnight.
    if (!LocalTime(calendar_time, local)) return std::string();
    return ShortDate(local) + " " + TimeOfDay(local);
}

std::string FormatLongDateTime(int64_t calendar_time) {
    struct tm local {};
    if (!LocalTime(calendar_time, local)) return std::string();
    return LongDate(local) + " " + TimeOfDay(local);
}
