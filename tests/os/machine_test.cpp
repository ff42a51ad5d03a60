/*
 * Runs a table of texts through os::ParseProfileNumber and checks both its result and its output:
 * decimal and 0x-prefixed numbers pass up to and including the given maximum, while signs, leading
 * space, trailing text, missing digits and larger numbers are refused.
 */
#include "os/machine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ProfileNumber, TakesWholeUnsignedNumbersWithinTheirLimit) {
    struct Case {
        const char* name;
        const char* text;
        uint64_t maximum;
        bool ok;
        uint64_t value;
    } const cases[] = {
        {"decimal", "4096", UINT32_MAX, true, 4096},
        {"hexadecimal", "0xF0000", UINT32_MAX, true, 0xF0000},
        {"the limit itself", "0xFF", 0xFF, true, 0xFF},
        {"above the limit", "256", 0xFF, false, 0},
        {"the widest value", "0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
        {"past 64 bits", "0x10000000000000000", UINT64_MAX, false, 0},
        {"a sign, which strtoull would wrap", "-1", UINT64_MAX, false, 0},
        {"a plus sign", "+1", UINT64_MAX, false, 0},
        {"leading white space", " 1", UINT64_MAX, false, 0},
        {"trailing text", "12ab", UINT64_MAX, false, 0},
        {"a prefix without digits", "0x", UINT64_MAX, false, 0},
        {"empty", "", UINT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 7, which no case expects, so a refused text has to leave the output as it was.
        uint64_t value = 7;
        EXPECT_EQ(os::ParseProfileNumber(c.text, c.maximum, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 7u);
    }
}

}  // namespace
