// The one log function, the verbose flag, message formatting, the hex dump, the memory exports'
// internal side and the small sleep and time wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tervox_dl.h"

// Writes the formatted text to standard error (flushed) and to the debugger output while the
// verbose flag is set; answers what the write to standard error answered, 0 when the flag is off.
int LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool SetVerbose(bool verbose);  // answers the previous value
bool IsVerbose();

// While verbose, waits for one character on standard input and answers it; else 0 at once.
int PauseIfVerbose();

// Logs each byte as "%02x ", a line end after every bytes_per_line bytes and one at the end.
void LogHexDump(const unsigned char* bytes, uint32_t count, uint32_t bytes_per_line);

// A place for a debugger breakpoint: the result-document parser calls it after logging a text it
// could not parse.
void DebugHook();

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A copy of text in JuxAlloc's heap, so that JuxFree or the library's free functions release it.
char* DuplicateResultString(const char* text);

// Sleeps for the count widened with its sign (callers pass 1 to 10000).
void SleepMilliseconds(int16_t milliseconds);

// Seconds since 1 January 1970 UTC.
int64_t CurrentTime();
