/*
 * tervox_host: loads libtervox_dl.so at run time, as the suite's programs do, calls the exports the
 * library has and prints their answers.
 *
 *   tervox_host [library-path]
 *
 * Without a path the library is taken from this program's own directory. The machine the library
 * sees is chosen by TERVOX_MACHINE (see the README).
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Signatures the exports are called through. dlsym yields a bare address, so no compiler check
   ties these to the library; a mismatch would only show when the call is made. */
typedef int (*ModeQuery)(void);
typedef const char* (*SummaryQuery)(void);
typedef void (*FreeResult)(void);
typedef void (*Translator)(const char*);

static const char* const kModeQueries[] = {
    "qorIsHarrow",   "qorIsPelmoraCD",   "qorIsOnline",        "qorIsFactory",
    "qorIsSlingby",  "qorIsSurveyOnly",  "qorUseHealthDriver", "qorIsWinPE",
};

static const struct {
    const char* get;
    const char* release;
} kSummaries[] = {
    {"GetPCISummary", "FreeLastPCISummaryResult"},
    {"GetCimLogicalDevices", "FreeLastCimLogicalDevicesResult"},
    {"GetIPMISummary", "FreeLastIPMISummaryResult"},
};

/* Returns 1 with the full path in the buffer, or 0 on failure. For /opt/t/tervox_host, the text is
   cut after the last slash to /opt/t/, then the library name is appended. */
static int DefaultLibraryPath(char* path, size_t size) {
    /* readlink writes no terminator, so one byte is held back for the one added below. */
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == NULL) return 0;
    slash[1] = '\0';
    /* The extra 1 counts the terminator, which keeps strcat inside the buffer. */
    if (strlen(path) + strlen("libtervox_dl.so") + 1 > size) return 0;
    strcat(path, "libtervox_dl.so");
    return 1;
}

static void* Export(void* library, const char* name) {
    /* Clears any earlier error, so the check after dlsym reflects this lookup alone. A missing
       export comes back as NULL and main skips it. */
    dlerror();
    void* symbol = dlsym(library, name);
    return dlerror() == NULL ? symbol : NULL;
}

int main(int argc, char** argv) {
    char path[PATH_MAX];
    if (argc > 1) {
        snprintf(path, sizeof path, "%s", argv[1]);
    } else if (!DefaultLibraryPath(path, sizeof path)) {
        fprintf(stderr, "tervox_host: cannot find the library beside this program\n");
        return 2;
    }
    /* RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "tervox_host: %s\n", dlerror());
        return 2;
    }

    const char* machine = getenv("TERVOX_MACHINE");
    /* Only a label: unset and empty both print as host. */
    printf("machine: %s\n", machine != NULL && *machine != '\0' ? machine : "host");

    void* (*alloc)(size_t) = (void* (*)(size_t))Export(library, "JuxAlloc");
    void (*release)(void*) = (void (*)(void*))Export(library, "JuxFree");
    /* Needs both exports, so that a block is never allocated without the matching call to give it
       back. */
    if (alloc != NULL && release != NULL) {
        void* block = alloc(64);
        printf("JuxAlloc(64): %s\n", block != NULL ? "ok" : "null");
        release(block);
    }

    Translator translator = (Translator)Export(library, "InitializeQRNTranslator");
    if (translator != NULL) translator(getenv("TERVOX_LANGUAGE"));

    printf("\nrun modes:\n");
    for (size_t i = 0; i < sizeof kModeQueries / sizeof kModeQueries[0]; ++i) {
        ModeQuery query = (ModeQuery)Export(library, kModeQueries[i]);
        if (query != NULL) printf("  %-20s %d\n", kModeQueries[i], query());
    }

    for (size_t i = 0; i < sizeof kSummaries / sizeof kSummaries[0]; ++i) {
        SummaryQuery get = (SummaryQuery)Export(library, kSummaries[i].get);
        FreeResult free_result = (FreeResult)Export(library, kSummaries[i].release);
        if (get == NULL) continue;
        printf("\n%s:\n", kSummaries[i].get);
        const char* text = get();
        printf("%s\n", text != NULL ? text : "(null)");
        /* Must follow the printf, since the text may live in storage this call releases. */
        if (free_result != NULL) free_result();
    }

    dlclose(library);
    return 0;
}
