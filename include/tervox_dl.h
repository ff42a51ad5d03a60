/*
 * tervox_dl: hardware inventory and server health.
 *
 * The exported C interface. Every function runs on the caller's thread. The summary functions return
 * XML text allocated in the library's heap; release it with the matching FreeLast...Result function
 * (or with JuxFree). Exceptions that the library lets pass reach a C++ host as C++ exceptions.
 *
 * A host may call any of them from several threads at once:
 * - A FreeLast...Result function releases the text that its summary function handed last to the
 *   calling thread (a thread's texts go latest first). It never releases a text that another thread
 *   got, and does nothing when the calling thread holds none. Release each text on the thread that
 *   got it; a thread that hands its texts to other threads lets them release all of them with
 *   JuxFree and calls no FreeLast...Result itself. Texts a thread still holds when it ends are not
 *   released.
 * - Overlapping calls of InitializeQRNTranslator run one after the other; only the first that
 *   completes has an effect. A thread that translates a text while such a call runs waits for the
 *   call to end, so it sees the catalogues as they were before the call or after it, never half
 *   loaded. A summary built meanwhile may still hold texts from before and from after: call it
 *   before the summaries.
 * - The run-mode settings file, diagconfig.xml, is read once, by whichever query comes first, and
 *   every thread's queries answer from that one reading (a file that is not well-formed is tried
 *   again at the next query).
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
