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

}  // namespace
