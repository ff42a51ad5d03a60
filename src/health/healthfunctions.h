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

// The hardware queries. Each asks qorIsHealthAvailable first and answers 0 without health (but
// qorIsResidentMemoryAvailable, which answers 1), opens its own device and gives it back before it
// returns; failures are reported by the result and a log line. A null output answers 0 at once.

// The memory module data (SPD) of the module a, b: 638 bytes into out.
constexpr uint32_t kSpdInfoLength = 638;
int qorGetSPDInfo(uint32_t a, uint32_t b, unsigned char* out);
// The health byte register addressed by b3 (index) and b2 (sub-index). The driver takes the address
// and, for a set, the length byte only: b0 and b1 do not reach it. A get answers the register in b0.
int qorSetHealthByte(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
int qorGetHealthByte(uint8_t* b0, uint8_t b1, uint8_t b2, uint8_t b3);
// The health LED's register.
int qorGetHealthLEDStatus(uint8_t flag, uint8_t* out);
// The basic indicator data, len bytes.
int qorGetIndicatorInfo(unsigned char* out, uint8_t len);
// Whether the driver reports its indicator and status flags set.
int qorQueryIndicatorFlag();
int qorQueryStatusFlag();
// The memory protection configuration (116 bytes), the resilient-memory status (24 bytes), one
// cartridge's status (60 bytes; the cartridge may not be above the driver's count) and one module's
// status (56 bytes).
constexpr uint32_t kQloConfigurationLength = 116;
constexpr uint32_t kResMemStatusLength = 24;
constexpr uint32_t kResMemCartStatusLength = 60;
constexpr uint32_t kResMemDimmStatusLength = 56;
int qorGetQloConfiguration(unsigned char* out);
int qorGetResMemStatus(unsigned char* out);
int qorGetResMemCartStatus(unsigned char* out, uint8_t cartridge);
int qorGetResMemDimmStatus(unsigned char* out, uint8_t a, uint8_t b);
// The cartridge and module counts (written when the driver reports modules) and the spare state
// (0, or -1 when command 1702 reports it so; written when a command gives it). 1 when the driver's
// resilient-memory data say the spare state outright, which then is 0.
int qorGetResMemSummary(int32_t* cartridges, int32_t* modules, int32_t* spareState);
// Whether the driver has resilient-memory data; 1 also when there is no health driver at all.
int qorIsResidentMemoryAvailable();
// The driver's sensor-data-record information, len bytes.
int qorGetSdrInfo(unsigned char* out, uint8_t len);
// Sends the inLen request bytes as an SDR extension and answers the first len bytes of the reply.
int qorGetSdrExtension(const unsigned char* in, uint8_t inLen, unsigned char* out, uint8_t len);
// The state and on/off requests: the submit's result (the state requests always answer 0 here, as
// the device layer has no shape for them).
int qorStateRequestOff();
int qorStateRequestOn();
int qorOnOffRequest(uint8_t flag);
// 0 when the ROM's MVSBKT variable, read through IPMI, has bit 7 of byte 7 set; 1 otherwise (also
// when it cannot be read).
int qorIsSbktFlagClear();
// A byte of the process, 0 at load.
uint8_t qorSetHealthFlag(uint8_t value);
uint8_t qorGetHealthFlag();

// Waits until the driver reports its own initialisation complete: up to two passes of four tries,
// 10 s apart while the driver has data but is not done, 10 ms apart otherwise (at most 80 s in
// all). True once it is complete, or when the driver does not know the query; each call asks anew.
bool WaitForHealthInit();

// The "structure" texts of the health information; empty without health.
// "Resilient Memory Info": the facade's resilient-memory object, the counts as numbers and every
// other property Yes or No.
std::string qorGetResilientMemoryInfoXml();
// "ASR Info": the automatic server recovery variables that IPMI can read.
std::string qorGetAsrInfoXml();
// "APIC Info": the APIC mode from the MVSBKT variable, when IPMI can read it.
std::string qorGetApicInfoXml();
