/*
 * Chooses the scrambler key on the first call of ScramblerKey and hands out the same string from
 * then on, so a later change of the environment has no effect.
 */
#include "common/scramblekey.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kBuiltInKey[] = "Tq7#Rv2!mZ8kLw4$Xe9pNc3&Hb6@Ju1*Fs5%Gd0^Ya8+Ko2=Pi7~Wt4?Ml9<Qr3>Vn6";
// sizeof also counts the terminating NUL, hence the minus one.
static_assert(sizeof(kBuiltInKey) - 1 == kScramblerKeyLength, "the key has 67 characters");

bool IsUsableKey(const std::string& key) {
    if (key.size() != kScramblerKeyLength) return false;
    for (unsigned char c : key) {
        // The unsigned type puts bytes from 0x80 up above the limit instead of below zero.
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

std::string ReadKey() {
    const char* setting = std::getenv("TERVOX_SCRAMBLE_KEY");
    if (setting != nullptr) {
        if (IsUsableKey(setting)) return setting;
        std::fprintf(stderr, "tervox: TERVOX_SCRAMBLE_KEY is not 67 printable characters; using the default\n");
    }
    return kBuiltInKey;
}

}  // namespace

const std::string& ScramblerKey() {
    static const std::string key_of_this_process = ReadKey();
    return key_of_this_process;
}
