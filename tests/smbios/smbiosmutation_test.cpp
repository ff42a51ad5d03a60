// Damaged tables: truncations, byte flips and changed lengths over real tables must never make the
// walk or a decoder read outside the bytes it was given (the sanitizers watch), and the walk always
// ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "smbios/smbioswalk.h"
#include "smbios/smbioswriters.h"
#include "support/testenvironment.h"

namespace {

std::vector<uint8_t> TableOfDump(const std::string& relative) {
    std::ifstream in(tervox::test::SourcePath(relative), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every dump here keeps its table at 20h, up to the end of the file.
    return file.size() > 0x20 ? std::vector<uint8_t>(file.begin() + 0x20, file.end())
                              : std::vector<uint8_t>();
}

// Walks the bytes from a heap block of exactly their size, so that a read past them is caught.
void WalkBothRoads(const std::vector<uint8_t>& bytes, uint16_t count) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    XmlObject wmi_root;
    wmi_root.SetName("structure");
    WalkSmbiosTableBytes(exact.get(), bytes.size(), wmi_root);
    XmlObject root;
    root.SetName("structure");
    SmbiosEntryPointFields entry;
    entry.table_length = static_cast<uint16_t>(bytes.size());
    entry.structure_count = count;
    WalkSmbiosStructures(entry, exact.get(), bytes.size(), root);
}

// Rounds of one kind each: truncation, byte flips, changed lengths, changed lengths with truncation.
void MutateAndWalk(const char* dump, uint32_t seed) {
    const std::vector<uint8_t> table = TableOfDump(dump);
    ASSERT_GT(table.size(), 100u) << dump;
    std::mt19937 random(seed);
    const uint8_t versions[][2] = {{2, 0}, {2, 3}, {2, 6}, {2, 8}, {3, 0}, {3, 4}};
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> bytes = table;
        const int kind = round % 4;
        if (kind == 0) {
            bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(random));
        } else if (kind == 1) {
            for (int flips = 1 + round % 8; flips > 0; --flips) {
                bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)] ^=
                    static_cast<uint8_t>(1u << (random() % 8));
            }
        } else {
            // Small values make lengths below the header's size; any value may land on a length byte.
            for (int changes = 1 + round % 3; changes > 0; --changes) {
                const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
                bytes[at] = static_cast<uint8_t>(random() % 2 ? random() % 8 : random() % 256);
            }
            if (kind == 3)
                bytes.resize(std::uniform_int_distribution<size_t>(bytes.size() / 2, bytes.size())(random));
        }
        const uint8_t* v = versions[round % std::size(versions)];
        SetSmbiosVersion(v[0], v[1]);
        WalkBothRoads(bytes, static_cast<uint16_t>(random() % 200));
    }
}

TEST(SmbiosMutation, AicTable) { MutateAndWalk("tests/fixtures/smbios/aic-ha401-lb2.bin", 1); }
TEST(SmbiosMutation, SupermicroTable) { MutateAndWalk("tests/fixtures/smbios/supermicro-x10sll-f.bin", 2); }
TEST(SmbiosMutation, AsusTable) { MutateAndWalk("tests/fixtures/smbios/asus-rs520-e9-rs8.bin", 3); }
TEST(SmbiosMutation, DellTable) {
    MutateAndWalk("tests/fixtures/smbios/dell-poweredge-anon-smbios32.bin", 4);
}
TEST(SmbiosMutation, SampleServerTable) { MutateAndWalk("samples/machines/rack-server/smbios.bin", 5); }

}  // namespace
