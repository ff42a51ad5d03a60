/*
 * tervox_dl: hardware inventory and server health.
 *
 * The exported C interface. Every function runs on the caller's thread. The summary functions return
 * XML text allocated in the library's heap; release it with the matching FreeLast...Result function
 * (or with JuxFree). Exceptions that the library lets pass reach a C++ host as C++ exceptions.
 */
#ifndef TERVOX_DL_H
#define TERVOX_DL_H

#include <stddef.h>

#if defined(__GNUC__)
#define TERVOX_EXPORT __attribute__((visibility("default")))
#else
#define TERVOX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Memory of the library's heap. */
TERVOX_EXPORT void* JuxAlloc(size_t size);
TERVOX_EXPORT void JuxFree(void* pointer);

/* Display language of the texts; only the first call that completes has an effect. */
TERVOX_EXPORT void InitializeQRNTranslator(const char* language);

/* Run modes: each answers 0 or 1. */
TERVOX_EXPORT int qorIsHarrow(void);
TERVOX_EXPORT int qorIsPelmoraCD(void);
TERVOX_EXPORT int qorIsOnline(void);
TERVOX_EXPORT int qorIsFactory(void);
TERVOX_EXPORT int qorIsSlingby(void);
TERVOX_EXPORT int qorIsSurveyOnly(void);
TERVOX_EXPORT int qorUseHealthDriver(void);
TERVOX_EXPORT int qorIsWinPE(void);

/* Summaries. */
TERVOX_EXPORT const char* GetPCISummary(void);
TERVOX_EXPORT void FreeLastPCISummaryResult(void);
TERVOX_EXPORT const char* GetCimLogicalDevices(void);
TERVOX_EXPORT void FreeLastCimLogicalDevicesResult(void);
TERVOX_EXPORT const char* GetIPMISummary(void);
TERVOX_EXPORT void FreeLastIPMISummaryResult(void);

#ifdef __cplusplus
}
#endif

#endif /* TERVOX_DL_H */
