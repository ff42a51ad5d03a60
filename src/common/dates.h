// Durations, times of day and dates in the display language's style: "fr", "it", "de", "es",
// "ja", "zh" or the default (English) style for any other language. Day and month names are
// English texts passed through Translate.
#pragma once

#include <cstdint>
#include <string>

std::string FormatDuration(uint32_t seconds);
// Below a millisecond "< 1 ms", below a second the whole milliseconds, else FormatDuration of the
// whole seconds.
std::string FormatElapsedTime(double seconds);

// Calendar times are seconds since 1970 in local time; 0 means now. A time that cannot be converted
// gives an empty text.
std::string FormatTimeOfDay(int64_t calendar_time);
std::string FormatShortDate(int64_t calendar_time);
std::string FormatLongDate(int64_t calendar_time);
std::string FormatShortDateTime(int64_t calendar_time);
std::string FormatLongDateTime(int64_t calendar_time);
