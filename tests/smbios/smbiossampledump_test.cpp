// The sample server's table is what its builder makes: the committed dump can always be regenerated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/testenvironment.h"

namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SmbiosSampleDump, CommittedDumpIsTheBuildersOutput) {
    const std::string builder = tervox::test::BinaryPath("smbios_sample_builder");
    const std::string out = tervox::test::TestDirectory() + "/smbios.bin";
    ASSERT_EQ(std::system(("'" + builder + "' '" + out + "'").c_str()), 0) << builder;
    const std::vector<char> committed =
        ReadAll(tervox::test::SourcePath("samples/machines/rack-server/smbios.bin"));
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(ReadAll(out) == committed)
        << "regenerate with: smbios_sample_builder samples/machines/rack-server/smbios.bin";
}

// The physical road reads the table from the F0000h window and WMI from the dump: the builder patches
// both, and a dump regenerated without its window would give the two roads different tables.
TEST(SmbiosSampleDump, CommittedWindowHoldsTheBuildersTable) {
    const std::string builder = tervox::test::BinaryPath("smbios_sample_builder");
    const std::string dump = tervox::test::TestDirectory() + "/smbios.bin";
    const std::string window = tervox::test::TestDirectory() + "/f0000.bin";
    const std::vector<char> committed =
        ReadAll(tervox::test::SourcePath("samples/machines/rack-server/f0000.bin"));
    ASSERT_EQ(committed.size(), 0x10000u);
    {
        std::ofstream out(window, std::ios::binary);
        out.write(committed.data(), static_cast<std::streamsize>(committed.size()));
    }
    ASSERT_EQ(std::system(("'" + builder + "' '" + dump + "' '" + window + "'").c_str()), 0) << builder;
    EXPECT_TRUE(ReadAll(window) == committed)
        << "regenerate with: smbios_sample_builder samples/machines/rack-server/smbios.bin "
           "samples/machines/rack-server/f0000.bin";
}

}  // namespace
