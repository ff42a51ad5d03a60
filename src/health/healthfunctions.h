// The health C functions of the library's internal interface (not exported): the rest of the suite
// reaches the health driver through them, each asking qorIsHealthAvailable first.
#pragma once

#include <cstdint>
#include <string>

// Whether the library may use the health driver: 1 only when the system configuration does not
// switch the health controller off, the run-mode settings allow the health driver, the machine
// identifier is known and not 0, and the health device opens. Decided at the first call and kept
// for the process; every call logs the answer. Never throws.
int qorIsHealthAvailable();

// The QEV functions report their failures only by a log line.

// Clears the whole log.
void qorQevClear();
// Appends an Info "Maintenance" "Note" entry with the text.
void qorQevAppendNote(std::string text);
// Appends a "Diags" entry whose record code is the diagnostics' device type (1 "Processor",
// 2 "Memory", 17 "Hard Drive", 255 "Diagnostic Note", ...): "Failed" when the status is 1, else
// "Info".
void qorQevAppendDiagsResult(int32_t deviceType, std::string text, int32_t status);
// One more occurrence of the entry of that number, with its last-update stamp of now.
void qorQevIncrementCount(int32_t index);
// The severity of the entry at that place counted from the log's first entry; an Info entry keeps
// its own.
void qorQevChangeSeverity(int32_t index, int32_t severity);

// Where a corrected memory fault lies, and whether health could be asked at all.
struct MemoryFaultLocation {
    int32_t slot;
    int32_t module;
    int32_t healthAvailable;  // 1 when the health check passed, else 0
};

// Reads the whole log and looks for a "Main Memory" "Corrected" entry of severity "Failed" or
// "Caution" that names its module (above 0) and slot, or says both are unknown (-1, from FFh);
// true when one is found. The location keeps the module and slot of the last entry examined.
bool qorQevFindCorrectedMemoryFault(MemoryFaultLocation* location);
