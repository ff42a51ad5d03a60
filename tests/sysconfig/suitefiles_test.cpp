// The suite's files that the library reads from the current directory, planted as FIFOs by another
// user of a directory that they share: each reads as a missing file, at once, instead of holding the
// caller (and, inside the PCI summary's build, its semaphore) for ever. Each row runs in a process of
// its own, since the run-mode settings and the vendor list are read once per process.
#include <gtest/gtest.h>

#include <string>

#include "support/plantedfiles.h"
#include "sysconfig/boardlist.h"
#include "sysconfig/pcivendorlist.h"
#include "sysconfig/unprobedevice.h"
#include "tervox_dl.h"

namespace {

TEST(SuiteFiles, AFifoReadsAsAMissingFileAtOnce) {
    struct Case {
        const char* name;
        const char* file;
        bool (*answers_as_missing)();
    } const cases[] = {
        {"run-mode settings", "diagconfig.xml",
         [] { return qorUseHealthDriver() == 1 && qorIsFactory() == 0; }},
        {"vendor list", "pcivendors.txt",
         [] {
             std::string name = "unchanged";
             return !LookupPciVendorName(0x8086, name) && name == "unchanged";
         }},
        {"all-boards list", "allboards.xml",
         [] {
             std::string name;
             return !LookupPciBoardName("name", name, 0x8086, 0x100E, 0, 0) && name.empty();
         }},
        {"system configuration", "sysconf.xml", [] { return LoadSystemConfiguration().GetName().empty(); }},
    };
    const Case* c = tervox::test::RowInFreshProcess(cases);
    if (c == nullptr) return;
    tervox::test::MakeFifo(c->file);
    EXPECT_TRUE(c->answers_as_missing());
}

}  // namespace
