/*
 * pcisummary_once: one process that loads libtervox_dl.so from its own directory, takes the PCI
 * summary once and exits, as a suite program that asks for it would. The benchmark of the cold
 * summary runs it.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return 2;
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == NULL || (size_t)(slash - path) + sizeof "/libtervox_dl.so" > sizeof path) return 2;
    strcpy(slash, "/libtervox_dl.so");
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "pcisummary_once: %s\n", dlerror());
        return 2;
    }
    const char* (*get)(void) = (const char* (*)(void))dlsym(library, "GetPCISummary");
    void (*release)(void) = (void (*)(void))dlsym(library, "FreeLastPCISummaryResult");
    if (get == NULL || release == NULL) return 2;
    const char* text = get();
    const int ok = text != NULL && strstr(text, "pciSummary") != NULL;
    release();
    return ok ? 0 : 1;
}
